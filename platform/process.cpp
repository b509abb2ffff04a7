/*
 * Answers queries about the running process from the kernel, the C++ clock and the password
 * database, with fallback values where a lookup can fail. The only state kept between calls is the
 * counter behind the temporary names, which is atomic so that threads can share it.
 */
#include "platform/process.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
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

uint64_t FreeFileHandleCount() {
  uint64_t limit = 1024;
  rlimit lim{};
  // The soft limit is used, since that is the one the kernel enforces on open.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    limit = lim.rlim_cur == RLIM_INFINITY ? UINT32_MAX : lim.rlim_cur;
  }
  uint64_t open = 0;
  std::error_code error;
  // The error_code overloads report a failure through error instead of throwing, and a failure
  // halfway ends the loop too.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++open;
  }
  if (error) open = 64;
  // The values are unsigned: with a limit of 200 and 210 open, a plain subtraction would wrap to a
  // huge count.
  return limit > open ? limit - open : 0;
}

std::string GetUserNameStr() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when there is no entry and then leaves found null, so both are
  // tested.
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
    // lstat also finds a dangling link, whose name is taken. Any lstat failure accepts the name,
    // and nothing is created here.
    if (lstat(ResolveDiskName(name).c_str(), &st) != 0) return name;
  }
}

}  // namespace platform
