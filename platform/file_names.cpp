#include "platform/file_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/ascii_case.h"
#include "platform/os_calls.h"

namespace platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return OsCalls().lstat(path.c_str(), &st) == 0;
}

// The entry of Folder ("" for the current folder) equal to Name ignoring
// case; empty when there is none.
std::string FindEntryIgnoringCase(const std::string& folder, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "." : folder.c_str()),
                                          &closedir);
  if (!dir) return {};
  std::string best;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (SameFileName(candidate, name) && (best.empty() || candidate < best)) best.assign(candidate);
  }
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
  // Most names that are not on disk as spelled sit in a folder that is (a
  // file not made yet, another spelling of a table's file): one status
  // call on the folder then stands for one per component below the root.
  const size_t lastSlash = given.rfind('/');
  if (lastSlash != std::string::npos && lastSlash > 0 && lastSlash + 1 < given.size()) {
    const std::string folder = given.substr(0, lastSlash + 1);
    if (Exists(folder)) {
      const std::string_view last = name.substr(lastSlash + 1);
      if (last == "." || last == "..") return given;
      const std::string found = FindEntryIgnoringCase(folder, last);
      return found.empty() ? given : folder + found;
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
