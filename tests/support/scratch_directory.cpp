/*
 * Makes a uniquely named directory under the system's temporary path, keeps a descriptor of it
 * open for the object's lifetime, and reads and writes one file in it by path.
 */
#include "support/scratch_directory.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace toetsrap::testing {

ScratchDirectory::ScratchDirectory() {
  std::string pattern = std::filesystem::temp_directory_path() / "toetsrap-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name only once it has succeeded.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a scratch directory in " + pattern);
  path_ = pattern;
  fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open the scratch directory " + path_.string());
}

ScratchDirectory::~ScratchDirectory() {
  if (fd_ >= 0) close(fd_);
  // With an error_code a failed removal cannot throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string& bytes) const {
  std::ofstream(bestTimesFile(), std::ios::binary) << bytes;
}

std::string ScratchDirectory::read() const {
  std::ifstream in(bestTimesFile(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace toetsrap::testing
