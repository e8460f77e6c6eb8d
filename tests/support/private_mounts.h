// Mounts for the tests, as root or as a normal user: a private mount namespace
// (inside a user namespace of its own for a normal user, where the kernel
// allows one) for tmpfs and bind mounts, and FUSE through fusermount3.
#pragma once

#include <string>

namespace toetsrap::testing {

// Puts the calling process, which must be single-threaded, in a mount
// namespace of its own whose mounts nobody else sees. "" on success, else why
// not. A normal user keeps its own uid and gid in the user namespace.
std::string enterPrivateMounts();

// "" when this process may mount a FUSE file system, else why not.
std::string fuseMountRefused();

// Lets go of a FUSE mount, also one whose server has gone; false when it stays.
bool unmountFuse(const std::string& mountPoint);

}  // namespace toetsrap::testing
