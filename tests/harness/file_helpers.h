// SPDX-License-Identifier: MIT
// Temporary directories and whole-file reads and writes for the tests.
#pragma once

#include <filesystem>
#include <string>

namespace crtest {

// A fresh, empty directory, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Reads a whole file as bytes; throws if it cannot be read.
std::string read_file(const std::filesystem::path& p);
// Writes bytes to a file, replacing it.
void write_file(const std::filesystem::path& p, const std::string& bytes);

} // namespace crtest
