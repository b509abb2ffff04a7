#pragma once
// What the benchmarks share: a scratch folder for the run (created under the
// temporary folder on first use, removed with everything in it at exit),
// elapsed seconds, and a counter of positioned reads through the OS-call seam.

#include <stdlib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/file_io.h"
#include "platform/os_calls.h"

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

inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts pread calls through the OS-call seam while it lives.
class ReadCounter {
 public:
  ReadCounter() : table_(MakeTable()), scope_(table_) { Count() = 0; }
  int64_t Reads() const { return Count(); }

 private:
  static std::atomic<int64_t>& Count() {
    static std::atomic<int64_t> reads{0};
    return reads;
  }
  static ssize_t CountingPread(int fd, void* buffer, size_t count, off_t offset) {
    ++Count();
    return ::pread(fd, buffer, count, offset);
  }
  static platform::OsCallTable MakeTable() {
    platform::OsCallTable table = platform::DefaultOsCalls();
    table.pread = &CountingPread;
    return table;
  }
  platform::OsCallTable table_;
  platform::ScopedOsCalls scope_;
};

}  // namespace bench
