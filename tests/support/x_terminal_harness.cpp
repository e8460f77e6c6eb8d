// Real terminal emulators on Xvfb for tests of the real binary: one display
// per session, so that sessions run side by side and key events go to the
// one window there.
#include "x_terminal_harness.h"

#include "support/terminal_model.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace toetsrap::testing {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

const char* binaryOf(Emulator emulator) {
  switch (emulator) {
    case Emulator::Xterm:
      return "xterm";
    case Emulator::Urxvt:
      return "urxvt";
    case Emulator::St:
      // Debian's name for st until 0.9.3, which (testing) is st again.
      return onPath("stterm") ? "stterm" : "st";
    case Emulator::XfceTerminal:
      return "xfce4-terminal";
    case Emulator::ScreenInXterm:
      return "screen";
  }
  return "";
}

// The environment with these entries put in (or replaced).
std::vector<std::string> environmentWith(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  const auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& added : entries) replaced = replaced || nameOf(added) == nameOf(entry);
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

// Starts args with env in its own process group; stdout to outFd (or
// /dev/null), the rest from /dev/null.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            int outFd = -1, int keepFd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// Runs args to their end; their standard output.
std::string output(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = spawn(args, env, fds[1]);
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; pid > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return text;
}

void endGroup(pid_t& pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long procNumber(pid_t pid, const char* file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.substr(field.size()).c_str());
  return -1;
}

char procState(pid_t pid) {
  const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

}  // namespace

const char* emulatorName(Emulator emulator) {
  switch (emulator) {
    case Emulator::Xterm:
      return "xterm";
    case Emulator::Urxvt:
      return "rxvt-unicode";
    case Emulator::St:
      return "st";
    case Emulator::XfceTerminal:
      return "xfce4-terminal";
    case Emulator::ScreenInXterm:
      return "GNU screen in xterm";
  }
  return "";
}

std::string emulatorMissing(Emulator emulator) {
  for (const char* tool : {"Xvfb", "xdotool"})
    if (!onPath(tool)) return std::string(tool) + " is not installed here";
  if (!onPath(binaryOf(emulator)))
    return std::string(emulatorName(emulator)) + " (" + binaryOf(emulator) +
           ") is not installed here";
  if (emulator == Emulator::ScreenInXterm && !onPath("xterm")) return "xterm is not installed here";
  return {};
}

EmulatorSession::EmulatorSession(Emulator emulator, const std::string& program,
                                 const std::string& dir, const std::vector<std::string>& env)
    : emulator_(emulator) {
  dir_ = (fs::path(dir) / ".emulator").string();
  fs::create_directories(dir_);
  const std::string script = dir_ + "/run.sh";
  {
    std::ofstream s(script);
    s << "cd '" << dir << "'\necho $$ > '" << dir_ << "/shell.pid'\nset -m\n'" << program
      << "'; s=$?\nwhile [ $s = 148 ]; do sleep 0.01; [ -e '" << dir_ << "/resume' ] && { rm -f '"
      << dir_ << "/resume'; fg >/dev/null; s=$?; }; done\nstty -a > '" << dir_
      << "/modes.part'; mv '" << dir_ << "/modes.part' '" << dir_ << "/modes'\necho $s > '" << dir_
      << "/status.part'; mv '" << dir_ << "/status.part' '" << dir_
      << "/status'\nprintf PROMPT\nexec sleep 86400\n";
  }
  std::vector<std::string> entries = {"HOME=" + dir_, "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                      "XDG_CONFIG_HOME=" + dir_ + "/config"};
  entries.insert(entries.end(), env.begin(), env.end());
  std::vector<std::string> args;
  // An 8-bit locale: xterm speaks it itself (without luit), as it does where luit is missing.
  bool eightBit = false;
  for (const std::string& e : env)
    if (e.rfind("LC_ALL=", 0) == 0) eightBit = e.find("UTF-8") == std::string::npos;
  std::vector<std::string> xterm = {
      "xterm",
      "-geometry",
      "80x25",
      "-xrm",
      "XTerm*printFileImmediate: " + dir_ + "/dump",
      "-xrm",
      "XTerm*printAttributes: 0",
      "-xrm",
      "XTerm.VT100.translations: #override <Key>F12: print-immediate()"};
  if (eightBit) xterm.insert(xterm.end(), {"-xrm", "XTerm*locale: false", "+u8"});
  xterm.push_back("-e");
  switch (emulator) {
    case Emulator::Xterm:
      args = xterm;
      break;
    case Emulator::Urxvt: {
      // Its screen dump: an extension of ours on its Perl interface.
      fs::create_directories(dir_ + "/perl");
      std::ofstream(dir_ + "/perl/toetsrap")
          << "sub on_user_command {\n  my ($self, $cmd) = @_;\n"
             "  return () unless $cmd eq 'toetsrap:dump';\n"
             "  open my $f, '>:utf8', '"
          << dir_ << "/urxvt.part' or return 1;\n"
          << "  print $f $self->ROW_t($_), \"\\n\" for 0 .. $self->nrow - 1;\n"
             "  close $f;\n  rename '"
          << dir_ << "/urxvt.part', '" << dir_ << "/dump-urxvt';\n  1\n}\n";
      args = {"urxvt", "-geometry", "80x25",       "-perl-lib",          dir_ + "/perl",
              "-pe",   "toetsrap",  "-keysym.F12", "perl:toetsrap:dump", "-e"};
      break;
    }
    case Emulator::St:
      // Everything the program writes goes to a file as well.
      args = {binaryOf(emulator), "-g", "80x25", "-o", dir_ + "/st-output", "-e"};
      break;
    case Emulator::XfceTerminal:
      args = {"xfce4-terminal", "--disable-server", "--geometry", "80x25", "-x"};
      break;
    case Emulator::ScreenInXterm: {
      std::ofstream(dir_ + "/screenrc") << "startup_message off\naltscreen off\n";
      args = xterm;
      screenSession_ = "toetsrap-" + fs::path(dir).filename().string();
      args.insert(args.end(), {"screen", "-c", dir_ + "/screenrc", "-S", screenSession_});
      break;
    }
  }
  args.insert(args.end(), {"bash", script});
  // A display of its own, with the emulator's window on it; a display that
  // another server on the machine got in the way of is made again.
  for (int attempt = 0; attempt < 3 && window_.empty(); ++attempt) {
    if (!screenSession_.empty())
      output({"screen", "-S", screenSession_, "-X", "quit"}, environmentWith({}));
    endGroup(terminal_);
    endGroup(xvfb_);
    if (!startDisplay()) {
      startFailure_ = "Xvfb did not start";
      return;
    }
    std::vector<std::string> withDisplay = entries;
    withDisplay.push_back("DISPLAY=" + display_);
    terminal_ = spawn(args, environmentWith(withDisplay));
    if (terminal_ <= 0) {
      startFailure_ = std::string(binaryOf(emulator)) + " could not be run";
      return;
    }
    // The window, given the focus and the pointer, so that XTEST's keys reach it.
    const std::vector<std::string> displayEnv = environmentWith({"DISPLAY=" + display_});
    const auto until = Clock::now() + std::chrono::seconds(15);
    while (window_.empty() && Clock::now() < until) {
      std::stringstream found(
          output({"xdotool", "search", "--onlyvisible", "--name", "."}, displayEnv));
      found >> window_;
      if (window_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (window_.empty()) {
    startFailure_ = "no window came up on " + display_;
    return;
  }
  xdotool({"windowfocus", "--sync", window_});
  xdotool({"mousemove", "--window", window_, "20", "20"});
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (programPid() <= 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  started_ = programPid() > 0;
  if (!started_) startFailure_ = "the program did not start in the window";
}

bool EmulatorSession::startDisplay() {
  // Xvfb picks a free number and tells it on a pipe.
  int fds[2];
  if (pipe(fds) != 0) return false;
  xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                environmentWith({}), -1, fds[1]);
  close(fds[1]);
  std::string number;
  char ch;
  while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(fds[0]);
  display_ = ":" + number;
  return xvfb_ > 0 && !number.empty();
}

EmulatorSession::~EmulatorSession() {
  // screen's own server outlives the xterm it was started in.
  if (!screenSession_.empty())
    output({"screen", "-S", screenSession_, "-X", "quit"}, environmentWith({}));
  endGroup(pasteServer_);
  endGroup(terminal_);
  endGroup(xvfb_);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void EmulatorSession::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> full = {"xdotool"};
  full.insert(full.end(), args.begin(), args.end());
  // xdotool reads the text it types in its own locale: under C (a fresh
  // system sets no LANG) it cannot tell what é is.
  output(full, environmentWith({"DISPLAY=" + display_, "LC_ALL=C.UTF-8"}));
}

void EmulatorSession::keys(const std::vector<std::string>& names) {
  std::vector<std::string> args = {"key", "--delay", "30"};
  args.insert(args.end(), names.begin(), names.end());
  xdotool(args);
}

void EmulatorSession::type(const std::string& text) {
  // A character the keyboard map lacks goes through a key that xdotool maps
  // for it and maps back after the delay: long enough for a busy emulator to
  // read the key while it still means that character.
  std::string ascii;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    while (i + length < text.size() &&
           (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
      ++length;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ascii += text[i];
    } else {
      if (!ascii.empty()) xdotool({"type", "--delay", "15", ascii});
      ascii.clear();
      xdotool({"type", "--delay", "300", text.substr(i, length)});
    }
    i += length;
  }
  if (!ascii.empty()) xdotool({"type", "--delay", "15", ascii});
}

void EmulatorSession::paste(const std::string& path) {
  // xclip serves the selection until the paste has taken it, or the display ends.
  endGroup(pasteServer_);
  pasteServer_ = spawn({"xclip", "-loops", "1", "-selection", "primary", "-i", path},
                       environmentWith({"DISPLAY=" + display_}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  keys({"shift+Insert"});
}

void EmulatorSession::resumeFromSuspend() { std::ofstream(dir_ + "/resume") << "\n"; }

pid_t EmulatorSession::programPid() const {
  const std::string shell = readAll(dir_ + "/shell.pid");
  const int pid = std::atoi(shell.c_str());
  if (pid <= 0) return -1;
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  int child = -1;
  children >> child;
  return child;
}

bool EmulatorSession::waitUntilIdle(int timeoutMs) {
  constexpr auto kQuiet = std::chrono::milliseconds(500);
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  long written = -2;
  auto since = Clock::now();
  while (Clock::now() < until) {
    const pid_t pid = programPid();
    if (pid <= 0) return false;
    const long now = procNumber(pid, "io", "wchar: ");
    if (now != written || procState(pid) != 'S') {
      written = now;
      since = Clock::now();
    } else if (Clock::now() - since >= kQuiet) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool EmulatorSession::waitForExit(int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (access((dir_ + "/status").c_str(), R_OK) != 0) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int EmulatorSession::exitStatus() const {
  const std::string text = readAll(dir_ + "/status");
  return text.empty() ? -1 : std::atoi(text.c_str());
}

std::string EmulatorSession::modesAfter() const { return readAll(dir_ + "/modes"); }

std::vector<std::string> EmulatorSession::dump() {
  if (emulator_ == Emulator::XfceTerminal) return {};
  if (emulator_ == Emulator::St) {
    // st records what it was sent: our terminal model reads it as st did.
    TerminalModel model(25, 80);
    model.feed(readAll(dir_ + "/st-output"));
    std::vector<std::string> rows;
    for (int r = 1; r <= 25; ++r) rows.push_back(model.row(r));
    return rows;
  }
  for (const auto& entry : fs::directory_iterator(dir_))
    if (entry.path().filename().string().rfind("dump", 0) == 0) fs::remove(entry.path());
  // On testing (xterm 412, rxvt-unicode 9.31) Ctrl+F12 from xdotool reaches
  // neither emulator's binding: the dumps are on F12 alone, which each keeps
  // from the program.
  keys({"F12"});
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < until) {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind("dump", 0) != 0) continue;
      // xterm writes it in one go, a row a line.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::vector<std::string> rows;
      std::stringstream text(readAll(entry.path().string()));
      for (std::string line; std::getline(text, line);) rows.push_back(line);
      if (rows.size() >= 25) return rows;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

bool EmulatorSession::waitForText(const std::string& needle, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    for (const std::string& row : dump())
      if (row.find(needle) != std::string::npos) return true;
  } while (Clock::now() < until);
  return false;
}

}  // namespace toetsrap::testing
