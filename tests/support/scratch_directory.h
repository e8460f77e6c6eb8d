// A fresh directory per test for the best-times file, removed afterwards, and
// an open descriptor of it for the program's bestTimesDirFd.
#pragma once

#include <filesystem>
#include <string>

namespace toetsrap::testing {

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  // The best-times file in it.
  std::filesystem::path bestTimesFile() const { return path_ / "TOETSRAP.HS"; }
  void write(const std::string& bytes) const;
  std::string read() const;  // "" when the file is missing

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace toetsrap::testing
