// tmux sessions for tests of the real binary: each on its own server socket,
// with remain-on-exit so that the exit status can be read after the end.
#include "tmux_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Runs a program in a detached tmux server and reads it back with tmux commands, each a
// short-lived process started by run() and addressed to the session's own socket by
// TmuxSession::tmux. The constructor wraps the program in a bash script that writes its exit
// status to a file, which waitForExit looks for and exitStatus reads, so wait before asking. The
// screen comes only as snapshots, so the waits are polling loops. Each snapshot taken by rows()
// also goes into seen_, which seenSince searches until forgetSeen empties it.
extern char** environ;

namespace toetsrap::testing {

namespace {

constexpr int kPollIntervalMs = 10;

// The status stays -1 when the pipe or the spawn fails, and is -1 for a program killed by a
// signal, so 0 means that it ran and ended well.
struct Output {
  int status = -1;
  std::string text;
};

// Runs a program with arguments (no shell) and collects its standard output.
Output run(const std::vector<std::string>& args) {
  Output out;
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 makes on
  // its standard output.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end must go before the reading starts, or read would never see the end
  // of the output.
  close(pipeFds[1]);
  if (spawned == 0) {
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
      out.text.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    // Waited for only after the output is drained: a child that writes more than the pipe holds
    // would otherwise block, and so would we.
    waitpid(pid, &status, 0);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipeFds[0]);
  return out;
}

bool terminfoExists(const std::string& name) {
  for (const char* dir : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"}) {
    // Entries lie under their first letter, as in /usr/share/terminfo/t/tmux-256color.
    const std::string path = std::string(dir) + "/" + name.substr(0, 1) + "/" + name;
    if (access(path.c_str(), R_OK) == 0) return true;
  }
  return false;
}

std::string trimNewline(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// PC colour number of an ANSI colour 0-15 (the renderer's mapping, reversed).
int pcColour(int ansi) {
  // Red and blue trade places, as ANSI has red in bit 0 and PC numbering has it in bit 2. The
  // bright bit (8) is kept: ANSI 9 gives 4 + 8 = 12.
  static constexpr int kPcOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kPcOf[ansi & 7] + (ansi & 8);
}

// Applies one SGR parameter list to the current colours.
void applySgr(const std::string& params, int& fg, int& bg) {
  // Changes fg and bg in place, left to right, so a later parameter wins; those not handled here,
  // such as bold, leave both as they are.
  std::vector<int> n;
  std::stringstream in(params);
  for (std::string field; std::getline(in, field, ';');)
    n.push_back(field.empty() ? 0 : std::atoi(field.c_str()));
  // An empty list, from ESC[m, gives no field at all, yet it means a reset just as 0 does.
  if (n.empty()) n.push_back(0);
  for (std::size_t i = 0; i < n.size(); ++i) {
    const int v = n[i];
    if (v == 0) {
      fg = bg = -1;
    } else if (v >= 30 && v <= 37) {
      fg = pcColour(v - 30);
    } else if (v == 39) {
      fg = -1;
    } else if (v >= 40 && v <= 47) {
      bg = pcColour(v - 40);
    } else if (v == 49) {
      bg = -1;
    } else if (v >= 90 && v <= 97) {
      fg = pcColour(v - 90 + 8);
    } else if (v >= 100 && v <= 107) {
      bg = pcColour(v - 100 + 8);
    } else if ((v == 38 || v == 48) && i + 2 < n.size() && n[i + 1] == 5) {
      // The 256-colour form, as in 38;5;9: the first 16 are ANSI colours and get mapped (9 becomes
      // 12), while higher numbers stay as they are.
      const int c = n[i + 2];
      (v == 38 ? fg : bg) = c < 16 ? pcColour(c) : c;
      // Skips the 5 and the colour number, or the 31 in 48;5;31 would also be taken for a red
      // foreground.
      i += 2;
    }
  }
}

}  // namespace

bool TmuxSession::available() { return run({"tmux", "-V"}).status == 0; }

const char* programBinary() {
#ifdef TOETSRAP_BINARY
  return TOETSRAP_BINARY;
#else
  return nullptr;
#endif
}

void ProgramInTmux::SetUp() {
  if (programBinary() == nullptr) GTEST_SKIP() << "the terminal program is not built here";
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed here";
}

// Relies on SetUp having skipped the test when programBinary() is null, since a std::string cannot
// be made from that. Sessions started by one test share its scratch directory.
std::unique_ptr<TmuxSession> ProgramInTmux::start(const std::vector<std::string>& env, int columns,
                                                  int rows) {
  return std::make_unique<TmuxSession>(programBinary(), scratch.path().string(), env, columns,
                                       rows);
}

TmuxSession::TmuxSession(const std::string& program, const std::string& dir,
                         const std::vector<std::string>& env, int columns, int rows) {
  // The process id keeps test processes running side by side apart, the counter the sessions
  // within one; the socket, the configuration and the status file all take their names from the
  // two.
  static std::atomic<int> counter{0};
  const std::string id =
      "toetsrap-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  socket_ = id;
  session_ = "main";
  // The options must hold before the program starts, so they come from a file.
  const std::string config = "/tmp/" + id + ".conf";
  {
    // The inner block closes this stream, and so flushes it, before tmux reads the file.
    std::ofstream conf(config);
    conf << "set -g remain-on-exit on\n";
    // A status line would take one of the window's rows from the program.
    conf << "set -g status off\n";
    conf << "set -g escape-time 0\n";
    for (const char* term : {"tmux-256color", "screen-256color"})
      if (terminfoExists(term)) {
        conf << "set -g default-terminal " << term << "\n";
        break;
      }
  }
  std::vector<std::string> args = {
      "-f", config, "new-session", "-d", "-s", session_, "-x", std::to_string(columns), "-y",
      std::to_string(rows), "-c", dir, "-e", "LANG=C.UTF-8", "-e",
      "LC_ALL=C.UTF-8",  // whatever the caller's locale and language
      "-e", "LANGUAGE=",
      // Under the leak checker, what the audio library keeps till its end is not ours.
      "-e",
      "LSAN_OPTIONS=suppressions=" TOETSRAP_SOURCE_DIR "/tests/support/lsan_suppressions.txt"};
  for (const std::string& e : env) {
    args.push_back("-e");
    args.push_back(e);
  }
  // A shell with job control stays in the pane after the program, so that the
  // terminal's state can still be read, and records the exit status in a file.
  // A stopped program (Ctrl+Z or SIGSTOP) is brought back by resumeFromSuspend, as fg.
  statusFile_ = "/tmp/" + id + ".status";
  const std::string resume = "'" + statusFile_ + ".resume'";
  args.push_back("bash");
  args.push_back("-c");
  // The program is $0, the first argument after the script. Statuses 148 and 147 are 128 plus
  // SIGTSTP (20) and SIGSTOP (19): the job is stopped, not ended, so the loop waits for the resume
  // file, and fg gives a new status that may again be a stop. The status is written to a .part
  // file and renamed, so that waitForExit never finds it half written. The final sleep keeps the
  // pane and its terminal open.
  args.push_back("set -m; \"$0\"; s=$?; while [ $s = 148 ] || [ $s = 147 ]; do sleep 0.01; [ -e " +
                 resume + " ] && { rm -f " + resume +
                 "; fg >/dev/null; s=$?; }; done; echo $s > '" + statusFile_ + ".part'; mv '" +
                 statusFile_ + ".part' '" + statusFile_ + "'; exec sleep 86400");
  args.push_back(program);
  tmux(args);
  std::remove(config.c_str());
}

TmuxSession::~TmuxSession() {
  tmux({"kill-server"});
  std::remove(statusFile_.c_str());
}

std::string TmuxSession::tmux(const std::vector<std::string>& args) {
  // Only the text is handed back: a tmux command that fails looks like one with no output, and
  // callers must cope with an empty string.
  std::vector<std::string> full = {"tmux", "-u", "-L", socket_};
  full.insert(full.end(), args.begin(), args.end());
  return run(full).text;
}

void TmuxSession::sendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", session_};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

void TmuxSession::typeText(const std::string& text) {
  // With -l tmux looks up no key names, so "Space" is typed as five letters.
  tmux({"send-keys", "-t", session_, "-l", text});
}

void TmuxSession::pasteFile(const std::string& path) {
  tmux({"load-buffer", "-b", "toetsrap-paste", path});
  // -r keeps line feeds, which tmux would otherwise turn into carriage returns; -d drops the
  // buffer after the paste.
  tmux({"paste-buffer", "-d", "-r", "-b", "toetsrap-paste", "-t", session_});
}

void TmuxSession::resize(int columns, int rows) {
  tmux(
      {"resize-window", "-t", session_, "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

void TmuxSession::signal(int signo) {
  const int p = pid();
  // The check matters: kill with -1 would signal every process we may signal, and with 0 our own
  // process group.
  if (p > 0) kill(p, signo);
}

std::vector<std::string> TmuxSession::rows() {
  std::vector<std::string> out;
  std::stringstream in(tmux({"capture-pane", "-p", "-t", session_}));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  // row() and waitForText come through here and so add to seen_; rowsWithAttributes and colorsAt
  // do not.
  seen_.insert(out.begin(), out.end());
  return out;
}

std::vector<std::string> TmuxSession::rowsWithAttributes() {
  std::vector<std::string> out;
  std::stringstream in(tmux({"capture-pane", "-p", "-e", "-t", session_}));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string TmuxSession::row(int row) {
  const std::vector<std::string> all = rows();
  return row >= 1 && row <= static_cast<int>(all.size()) ? all[row - 1] : std::string();
}

std::pair<int, int> TmuxSession::colorsAt(int row, int column) {
  // tmux numbers the visible lines from 0, hence row - 1 for both the first and the last line.
  const std::string line = tmux({"capture-pane", "-p", "-e", "-t", session_, "-S",
                                 std::to_string(row - 1), "-E", std::to_string(row - 1)});
  // Walks the line with the colours in force so far. In ESC[31mAB, the sequence sets fg to 4, A is
  // column 1 and B column 2, so column 2 gives {4, -1}. Each character counts as one cell.
  int fg = -1, bg = -1, col = 0;
  for (std::size_t i = 0; i < line.size();) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
      // Finds the sequence's final byte, 0x40 to 0x7E; only those ending in m change colours, and
      // the others are stepped over without counting as cells.
      std::size_t end = i + 2;
      while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
      if (end < line.size() && line[end] == 'm') applySgr(line.substr(i + 2, end - i - 2), fg, bg);
      i = end + 1;
      continue;
    }
    if (c == '\n') break;
    if ((c & 0xC0) != 0x80) {  // the first byte of a character
      ++col;
      if (col == column) return {fg, bg};
    }
    ++i;
  }
  return {fg, bg};  // beyond the text: trailing blanks keep the last colours
}

bool TmuxSession::waitForText(const std::string& needle, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The screen is looked at before the clock, so a timeout of 0 still makes one check.
  do {
    for (const std::string& line : rows())
      if (line.find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool TmuxSession::seenSince(const std::string& needle, int watchMs) {
  // The result is not needed: the call is made for the rows its polling adds to seen_. It returns
  // early once the needle shows; otherwise the search below also covers screens from before this
  // call.
  waitForText(needle, watchMs);
  return std::any_of(seen_.begin(), seen_.end(), [&](const std::string& line) {
    return line.find(needle) != std::string::npos;
  });
}

void TmuxSession::forgetSeen() { seen_.clear(); }

// The pane's shell looks for this file only while the program is stopped, then removes it and runs
// fg. Made too early, it would stay and undo the next stop at once.
void TmuxSession::resumeFromSuspend() { std::ofstream(statusFile_ + ".resume") << "\n"; }

bool TmuxSession::waitForExit(int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    if (access(statusFile_.c_str(), R_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

int TmuxSession::exitStatus() {
  std::ifstream in(statusFile_);
  // Stays -1 while there is no status file. A program ended by a signal reads as bash reports it,
  // 128 plus the number: 143 for SIGTERM.
  int status = -1;
  in >> status;
  return status;
}

// The program is the pane shell's child while it runs.
int TmuxSession::pid() {
  const std::string shell =
      trimNewline(tmux({"display-message", "-p", "-t", session_, "#{pane_pid}"}));
  if (shell.empty()) return -1;
  std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
  // Stays -1 when the shell has no child, as after the program's end, when the shell has become
  // the sleep.
  int child = -1;
  children >> child;
  return child;
}

std::pair<int, int> TmuxSession::cursorPosition() {
  std::stringstream in(tmux({"display-message", "-p", "-t", session_, "#{cursor_y} #{cursor_x}"}));
  int row = -1, column = -1;
  in >> row >> column;
  // tmux counts from 0. Without an answer both stay -1, so {0, 0} means that the position is
  // unknown.
  return {row + 1, column + 1};
}

std::string TmuxSession::paneFormat(const std::string& format) {
  return trimNewline(tmux({"display-message", "-p", "-t", session_, format}));
}

bool TmuxSession::terminalRestored() {
  const std::string flags = trimNewline(
      tmux({"display-message", "-p", "-t", session_,
            "#{alternate_on}#{cursor_flag}#{keypad_cursor_flag}#{insert_flag} #{pane_tty}"}));
  // The flags read like "0100 /dev/pts/3": alternate screen off, cursor shown, application cursor
  // keys off, insert mode off, then the terminal's path from index 5.
  if (flags.size() < 6 || flags.substr(0, 5) != "0100 ") return false;
  // Line editing and echo are back, as the shell left them.
  std::stringstream modes(run({"stty", "-F", flags.substr(5), "-a"}).text);
  bool icanon = false, echo = false;
  for (std::string word; modes >> word;) {
    // stty writes a mode that is off with a dash, as -icanon, so only the whole word counts as on.
    icanon = icanon || word == "icanon";
    echo = echo || word == "echo";
  }
  return icanon && echo;
}

bool TmuxSession::reachMenu() {
  // Keys typed while the program starts are discarded: the Space goes only
  // once the marquee moves, when the title reads keys, and again only while
  // the title still shows, so the menu never gets one to refuse.
  if (!waitForText("Druk op de spatiebalk")) return false;
  const std::string marquee = row(21);
  // Sleeps add up to at most 5 seconds (250 times 20 ms); after that the Space is tried even if
  // the row never changed.
  for (int attempt = 0; attempt < 250 && row(21) == marquee; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (cellsOf(row(24), 30, 21) != "Druk op de spatiebalk") break;
    sendKeys({"Space"});
    if (waitForText(kMenuText)) return true;
  }
  // One last look without waiting, for a menu that appeared after the final wait or made the title
  // check end the loop.
  return waitForText(kMenuText, 0);
}

bool TmuxSession::startTypingTest() {
  if (!reachMenu()) return false;
  typeText("1");
  return waitForText("Gemiddeld aantal tekens") && !testLetters().empty();
}

std::string TmuxSession::testLetters() {
  std::string letters;
  // Only exactly 300 letters count. Each row is captured separately, so a screen still being drawn
  // can give too few; every attempt therefore starts from an empty string.
  for (int attempt = 0; attempt < 50 && letters.size() != 300; ++attempt) {
    letters.clear();
    for (int r = 5; r <= 9; ++r)
      for (const char ch : cellsOf(row(r), 5, 72))
        if (ch >= 'A' && ch <= 'Z') letters += ch;
    if (letters.size() != 300) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return letters.size() == 300 ? letters : std::string();
}

std::string cellsOf(const std::string& row, int column, int count) {
  std::string out;
  int cell = 0;
  for (std::size_t i = 0; i < row.size();) {
    std::size_t length = 1;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so they stay with its first byte and
    // a character is never cut.
    while (i + length < row.size() && (static_cast<unsigned char>(row[i + length]) & 0xC0) == 0x80)
      ++length;
    ++cell;
    if (cell >= column && cell < column + count) out += row.substr(i, length);
    i += length;
  }
  // Pads to count cells: "abc" from column 2 for 4 cells gives "bc" and two blanks. The max keeps
  // a row that ends before column from getting more than count blanks.
  for (int c = std::max(cell + 1, column); c < column + count; ++c) out += ' ';
  return out;
}

}  // namespace toetsrap::testing
