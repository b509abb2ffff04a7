#include "platform/file_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/os_calls.h"

namespace platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return OsCalls().lstat(path.c_str(), &st) == 0;
}

// Listings of the folders searched last, so that names looked for again and
// again while they do not exist (a table's recovery note and journal at
// every open) cost one status call on the folder instead of a listing.
//
// A listing stands while the folder's status is the one taken before it was
// read: adding, removing or renaming an entry changes the folder's
// modification and change times. Those times come from a clock that moves
// in steps (a kernel tick), so a listing is kept only when the folder was
// last changed well before it was read; a change after the read then gets a
// later time. On a file system that ignores case the name as spelled is
// found before a listing is asked, so a kept listing only ever answers for
// names missing in every spelling.
class TListingCache {
 public:
  // The entry of the folder with status Folder equal to Name ignoring case
  // (the first in byte order when there are several); Exact tells whether
  // Name itself is an entry. False when the folder's listing is not kept or
  // no longer stands.
  bool Find(const std::string& folder, const struct stat& status, std::string_view name,
            std::string& best, bool& exact) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const TListing& listing : listings_) {
      if (listing.Folder != folder || !SameStatus(listing.Status, status)) continue;
      best.clear();
      exact = false;
      for (const std::string& entry : listing.Names) {
        if (!SameFileName(entry, name)) continue;
        if (best.empty()) best = entry;  // the names are in byte order
        if (entry == name) exact = true;
      }
      return true;
    }
    return false;
  }

  // Keeps the listing of Folder read after its status was taken at Started
  // (real time), when the folder had been still long enough before.
  void Keep(const std::string& folder, const struct stat& status, const timespec& started,
            std::vector<std::string> names) {
    if (!Settled(status, started) || names.size() > kMaxNames) return;
    std::sort(names.begin(), names.end());
    std::lock_guard<std::mutex> lock(mutex_);
    TListing* slot = nullptr;
    for (TListing& listing : listings_) {
      if (listing.Folder == folder) slot = &listing;
    }
    if (slot == nullptr) {
      slot = &listings_[next_];
      next_ = (next_ + 1) % listings_.size();
    }
    slot->Folder = folder;
    slot->Status = status;
    slot->Names = std::move(names);
  }

 private:
  // Longer than any step of the file times' clock.
  static constexpr int64_t kSettledNanoseconds = 100'000'000;
  static constexpr size_t kMaxNames = 4096;

  struct TListing {
    std::string Folder;
    struct stat Status {};
    std::vector<std::string> Names;
  };

  static int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  }
  static bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
  static bool SameStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_nlink == b.st_nlink && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
  }
  static bool Settled(const struct stat& status, const timespec& started) {
    const int64_t changed =
        std::max(Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim));
    return Nanoseconds(started) - changed >= kSettledNanoseconds;
  }

  std::mutex mutex_;
  std::array<TListing, 4> listings_;
  size_t next_ = 0;
};

TListingCache& ListingCache() {
  static auto* cache = new TListingCache;  // lives until exit
  return *cache;
}

// The entry of Folder ("" for the current folder) equal to Name ignoring
// case (the first in byte order when there are several); empty when there is
// none. Exact tells whether Name itself is an entry. Status, when given, is
// the folder's status taken just before: the folder's listing is then kept
// for the next search (see TListingCache).
std::string FindEntryIgnoringCase(const std::string& folder, std::string_view name,
                                  const struct stat* status = nullptr, bool* exact = nullptr) {
  std::string best;
  bool exactFound = false;
  const bool keep = status != nullptr && S_ISDIR(status->st_mode) && !folder.empty();
  if (keep && ListingCache().Find(folder, *status, name, best, exactFound)) {
    if (exact != nullptr) *exact = exactFound;
    return best;
  }
  timespec started{};
  clock_gettime(CLOCK_REALTIME, &started);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "." : folder.c_str()),
                                          &closedir);
  if (!dir) return {};
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (keep) names.emplace_back(candidate);
    if (!SameFileName(candidate, name)) continue;
    if (best.empty() || candidate < best) best.assign(candidate);
    if (candidate == name) exactFound = true;
  }
  if (keep) ListingCache().Keep(folder, *status, started, std::move(names));
  if (exact != nullptr) *exact = exactFound;
  return best;
}

}  // namespace

bool SameFileName(std::string_view a, std::string_view b) noexcept {
  return SameTextAscii(a, b);
}

bool MatchesMask(std::string_view name, std::string_view mask) noexcept {
  if (mask == "*.*") mask = "*";
  // Iterative wildcard matching with one backtrack point per "*": linear in
  // practice and without recursion depth limits.
  size_t n = 0, m = 0;
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || AsciiUpper(mask[m]) == AsciiUpper(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::string ResolveDiskName(std::string_view name) {
  std::string given(name);
  if (given.empty() || Exists(given)) return given;
  return ResolveMissingDiskName(name);
}

std::string ResolveMissingDiskName(std::string_view name) {
  std::string given(name);
  if (given.empty()) return given;
  // Most names that are not on disk as spelled sit in a folder that is (a
  // file not made yet, another spelling of a table's file): one status
  // call on the folder then stands for one per component below the root.
  const size_t lastSlash = given.rfind('/');
  if (lastSlash != std::string::npos && lastSlash > 0 && lastSlash + 1 < given.size()) {
    const std::string folder = given.substr(0, lastSlash + 1);
    struct stat status;
    if (OsCalls().lstat(folder.c_str(), &status) == 0) {
      const std::string_view last = name.substr(lastSlash + 1);
      if (last == "." || last == "..") return given;
      bool exact = false;
      const std::string found = FindEntryIgnoringCase(folder, last, &status, &exact);
      return found.empty() || exact ? given : folder + found;
    }
  }
  std::string result;
  size_t pos = 0;
  if (name.front() == '/') {
    result = "/";
    pos = 1;
  }
  bool resolving = true;  // once a component is missing, the rest is new
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view part = name.substr(pos, slash - pos);
    if (!part.empty() && part != "." && part != ".." && resolving) {
      std::string exact = result + std::string(part);
      if (!Exists(exact)) {
        std::string found = FindEntryIgnoringCase(result, part);
        if (found.empty()) {
          resolving = false;
        } else {
          part = {};
          result += found;
        }
      }
    }
    result += part;
    if (slash < name.size()) result += '/';
    pos = slash + 1;
  }
  return result;
}

std::string_view FolderOf(std::string_view path) noexcept {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view NameOf(std::string_view path) noexcept {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace platform
