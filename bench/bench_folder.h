#pragma once
// A scratch folder for one benchmark run, created under the temporary folder
// on first use and removed with everything in it when the process ends.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/file_io.h"

namespace bench {

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = platform::GetTempDirectory() + "marvolen_bench_XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a bench folder");
    path_ = pattern + "/";
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  std::string File(const std::string& name) const { return path_ + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The run's one scratch folder.
inline BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

}  // namespace bench
