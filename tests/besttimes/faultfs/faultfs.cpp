// A FUSE file system for the disk-fault tests: it passes every call through to
// a backing directory, but fails the calls that its rules name with the errno
// they name, the way a drive without a disk or a bad medium fails them.
//
// toetsrap_faultfs BACKING MOUNTPOINT READY_FD [RULE...]
//   RULE  op:ERRNO[@n]  fail the n-th call of op (open, read, write, fsync,
//                       close) and every later one (n is 1 when left out)
//         op:ERRNO#n    fail the n-th call of op only
//         op:hang[@n]   never answer the n-th call of op and every later one,
//                       as a dead server of a network mount; an interrupted
//                       call fails with EINTR, as such file systems do: once
//                       the kernel asks, or once the caller has a signal
//                       waiting (libfuse 3.17 turns the kernel's interrupt
//                       requests off unless a file system asks for them)
//         op:slowMS     answer every call of op only after MS milliseconds,
//                       as a slow disk
//         shortwrite:N  take at most N bytes per write, as a busy device may
//         exempt:PID    neither count nor fail the calls of process PID (a
//                       probe beside the program under test)
// READY_FD gets one byte once the file system answers, then is closed.
#define FUSE_USE_VERSION 35
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kHang = -1;  // Rule::error of a call that is never answered

struct Rule {
  int error = 0;
  int fromCall = 1;
  bool onlyThatCall = false;
};

struct State {
  int backingFd = -1;
  int readyFd = -1;
  std::size_t maxWriteBytes = 0;  // 0: no limit
  pid_t exempt = 0;
  std::map<std::string, int> slowMs;
  std::map<std::string, Rule> rules;
  std::map<std::string, int> calls;
  std::mutex lock;  // several threads answer when calls may hang
};

State state;

// The errno a rule names, or 0 for a name it does not know.
int errnoNamed(const std::string& name) {
  static const std::map<std::string, int> names = {
      {"EIO", EIO},
      {"ENOMEDIUM", ENOMEDIUM},
      {"ENXIO", ENXIO},
      {"ENOSPC", ENOSPC},
      {"EROFS", EROFS},
      {"EACCES", EACCES},
      {"EPERM", EPERM},
      {"EDQUOT", EDQUOT},
      {"ENOENT", ENOENT},
      {"EBADF", EBADF},
      {"EINTR", EINTR},
      {"ESPIPE", ESPIPE},
      {"ENOTCONN", ENOTCONN},
      {"ESTALE", ESTALE},
      {"ETIMEDOUT", ETIMEDOUT},
      {"EHOSTDOWN", EHOSTDOWN},
      {"EMFILE", EMFILE},
      {"EINVAL", EINVAL},
      {"hang", kHang},
  };
  const auto it = names.find(name);
  return it == names.end() ? 0 : it->second;
}

// Whether the thread that made a call has a signal waiting that it does not
// block: what the kernel's interrupt request would have told.
bool callerHasSignal(pid_t tid) {
  if (tid <= 0) return false;  // a caller outside our process namespace
  std::ifstream status("/proc/" + std::to_string(tid) + "/status");
  std::uint64_t pending = 0;
  std::uint64_t blocked = 0;
  std::string line;
  while (std::getline(status, line)) {
    const bool ownOrShared = line.starts_with("SigPnd:") || line.starts_with("ShdPnd:");
    if (ownOrShared) pending |= std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16);
  }
  return (pending & ~blocked) != 0;
}

// Counts the call and returns the errno it must fail with, or 0. A call that
// hangs returns only once it is interrupted.
int injected(const std::string& op) {
  const fuse_context* caller = fuse_get_context();
  if (state.exempt != 0 && caller->pid == state.exempt) return 0;
  if (const auto slow = state.slowMs.find(op); slow != state.slowMs.end())
    std::this_thread::sleep_for(std::chrono::milliseconds(slow->second));
  int error = 0;
  {
    const std::lock_guard<std::mutex> hold(state.lock);
    const int call = ++state.calls[op];
    const auto it = state.rules.find(op);
    if (it == state.rules.end() || call < it->second.fromCall) return 0;
    if (it->second.onlyThatCall && call != it->second.fromCall) return 0;
    error = it->second.error;
  }
  if (error != kHang) return error;
  fuse_session* session = fuse_get_session(caller->fuse);
  while (fuse_interrupted() == 0 && !callerHasSignal(caller->pid) &&
         fuse_session_exited(session) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return EINTR;
}

const char* relative(const char* path) { return path[1] == '\0' ? "." : path + 1; }

void* init(fuse_conn_info*, fuse_config* cfg) {
  // Every call must reach us: no cached attributes, names or pages.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->direct_io = 1;
  const char ready = 'r';
  if (write(state.readyFd, &ready, 1) != 1) perror("faultfs: ready");
  close(state.readyFd);
  return nullptr;
}

int getattr(const char* path, struct stat* st, fuse_file_info*) {
  return fstatat(state.backingFd, relative(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int openFile(const char* path, int flags, mode_t mode, fuse_file_info* fi) {
  if (const int error = injected("open")) return -error;
  const int fd = openat(state.backingFd, relative(path), flags, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  fi->direct_io = 1;
  return 0;
}

int open(const char* path, fuse_file_info* fi) { return openFile(path, fi->flags, 0, fi); }

int create(const char* path, mode_t mode, fuse_file_info* fi) {
  return openFile(path, fi->flags | O_CREAT, mode, fi);
}

int read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  if (const int error = injected("read")) return -error;
  const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  if (const int error = injected("write")) return -error;
  if (state.maxWriteBytes != 0 && size > state.maxWriteBytes) size = state.maxWriteBytes;
  const ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

// close(2) reaches a FUSE file system as flush; its answer is close's result.
int flush(const char*, fuse_file_info*) { return -injected("close"); }

int fsync(const char*, int, fuse_file_info* fi) {
  if (const int error = injected("fsync")) return -error;
  return ::fsync(static_cast<int>(fi->fh)) == 0 ? 0 : -errno;
}

int truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : -errno;
  const int fd = openat(state.backingFd, relative(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int result = ftruncate(fd, size) == 0 ? 0 : -errno;
  close(fd);
  return result;
}

int release(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

bool parseRule(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string op = text.substr(0, colon);
  std::string value = text.substr(colon + 1);
  if (op == "shortwrite") {
    state.maxWriteBytes = std::strtoul(value.c_str(), nullptr, 10);
    return state.maxWriteBytes > 0;
  }
  if (op == "exempt") {
    state.exempt = static_cast<pid_t>(std::atoi(value.c_str()));
    return state.exempt > 0;
  }
  if (value.starts_with("slow")) {
    state.slowMs[op] = std::atoi(value.c_str() + 4);
    return state.slowMs[op] > 0;
  }
  Rule rule;
  if (const auto at = value.find_first_of("@#"); at != std::string::npos) {
    rule.fromCall = std::atoi(value.c_str() + at + 1);
    rule.onlyThatCall = value[at] == '#';
    value.resize(at);
  }
  rule.error = errnoNamed(value);
  if (rule.error == 0 || rule.fromCall < 1) return false;
  if (op != "open" && op != "read" && op != "write" && op != "fsync" && op != "close") return false;
  state.rules[op] = rule;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT READY_FD [RULE...]\n", argv[0]);
    return 2;
  }
  state.backingFd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (state.backingFd < 0) {
    std::perror(argv[1]);
    return 2;
  }
  state.readyFd = std::atoi(argv[3]);
  for (int i = 4; i < argc; ++i) {
    if (!parseRule(argv[i])) {
      std::fprintf(stderr, "faultfs: bad rule %s\n", argv[i]);
      return 2;
    }
  }

  fuse_operations ops{};
  ops.init = init;
  ops.getattr = getattr;
  ops.open = open;
  ops.create = create;
  ops.read = read;
  ops.write = write;
  ops.flush = flush;
  ops.fsync = fsync;
  ops.release = release;
  ops.truncate = truncate;

  // Foreground: the test process owns it and ends it by unmounting. One thread,
  // unless a call hangs: then another must read the kernel's interrupt.
  bool hangs = false;
  for (const auto& [op, rule] : state.rules) hangs = hangs || rule.error == kHang;
  char foreground[] = "-f";
  char singleThread[] = "-s";
  char* fuseArgv[] = {argv[0], argv[2], foreground, hangs ? nullptr : singleThread, nullptr};
  return fuse_main(hangs ? 3 : 4, fuseArgv, &ops, nullptr);
}
