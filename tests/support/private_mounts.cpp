/*
 * Gives the calling process a mount namespace of its own and tells whether it can mount FUSE
 * there. The first two public functions return an empty string on success and otherwise the reason
 * as text. Root and normal users take different paths: a normal user needs a user namespace as
 * well, and unmounts through a helper program.
 */
#include "support/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace toetsrap::testing {
namespace {

constexpr const char* kFusermount = "/usr/bin/fusermount3";

bool writeProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return whole;
}

}  // namespace

std::string enterPrivateMounts() {
  if (geteuid() != 0) {
    // Both ids are read before unshare, because in a new user namespace they read as the overflow
    // ids until the maps are written.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("the kernel refuses a normal user a user namespace (") +
             std::strerror(errno) + "); sudo make test runs these";
    // The order matters: the kernel lets an unprivileged process write gid_map only after
    // setgroups is denied. Each map covers one id, mapped to itself.
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return std::string("mapping the user into its namespace refused: ") + std::strerror(errno);
  } else if (unshare(CLONE_NEWNS) != 0) {
    return std::string("private mount namespace refused: ") + std::strerror(errno);
  }
  // A new namespace starts with copies that may still share mount events with the original. Making
  // the whole tree private keeps later mounts from spreading out of it.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // A chroot into a plain folder has a root that no mount stands on.
    if (errno == EINVAL)
      return "the root folder is not a mount point (a chroot into a plain folder?): bind-mount "
             "the folder onto itself (mount --bind DIR DIR) before chroot DIR";
    return std::string("making mounts private refused: ") + std::strerror(errno);
  }
  return "";
}

std::string fuseMountRefused() {
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return geteuid() == 0 ? "no usable /dev/fuse" : "/dev/fuse is open to root only here";
  if (geteuid() == 0) return "";
  struct stat st = {};
  if (stat(kFusermount, &st) != 0 || (st.st_mode & S_ISUID) == 0 || st.st_uid != 0)
    return "a normal user mounts FUSE through fusermount3, which is missing or not set-user-ID "
           "here";
  return "";
}

bool unmountFuse(const std::string& mountPoint) {
  // The detach is lazy, as is -z below, so a mount that is still in use does not make it fail.
  if (geteuid() == 0) return umount2(mountPoint.c_str(), MNT_DETACH) == 0;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, STDERR_FILENO);
    execl(kFusermount, kFusermount, "-u", "-z", "-q", mountPoint.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace toetsrap::testing
