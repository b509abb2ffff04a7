#include "platform/process.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_names.h"

namespace platform {

int32_t GetCurrentThreadIdValue() noexcept {
  return static_cast<int32_t>(gettid());
}

int32_t GetCurrentProcessIdValue() noexcept {
  return static_cast<int32_t>(getpid());
}

uint64_t GetTickCount64() noexcept {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string GetUserNameStr() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name)
    return found->pw_name;
  const char* env = std::getenv("USER");
  return (env && *env) ? env : std::to_string(geteuid());
}

std::string MakeTempFileName(std::string_view folder, std::string_view prefix,
                             std::string_view extension) {
  static std::atomic<uint64_t> counter{0};
  std::string base = folder.empty() ? GetTempDirectory() : std::string(folder);
  if (base.back() != '/') base += '/';
  for (;;) {
    std::string name = base + std::string(prefix) + std::to_string(GetCurrentProcessIdValue()) +
                       "_" + std::to_string(GetCurrentThreadIdValue()) + "_" +
                       std::to_string(++counter) + std::string(extension);
    // A leftover of an earlier process with the same id is skipped.
    struct stat st;
    if (lstat(ResolveDiskName(name).c_str(), &st) != 0) return name;
  }
}

}  // namespace platform
