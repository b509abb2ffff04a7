/*
 * Turns file paths into the names an archive holds and back again, and builds and reads the names
 * of follow-on volumes. On the way in, a path is lower-cased and then converted to code page
 * bytes; on the way out, StoredNameText gives the text back and RestorePathOf picks the place
 * below the target folder. The functions keep no state between calls, but AbsolutePath depends on
 * the current folder when its path is relative.
 */
#include "app/maint/archive_names.h"

#include <cstdio>
#include <vector>

#include "platform/code_page.h"
#include "platform/file_io.h"
#include "platform/file_names.h"

namespace marvolen {

namespace {

constexpr uint16_t kArchiveCodePage = 1252;
constexpr std::string_view kNextDisk = "NEXT:DISK";

// Splits Text at every character of Delimiters (empty pieces kept).
std::vector<std::string_view> Split(std::string_view text, std::string_view delimiters) {
  // The pieces are views into Text, which must outlive them. An empty text still gives one empty
  // piece, and "a//b" gives "a", "" and "b".
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = text.find_first_of(delimiters, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

bool SafeStep(std::string_view step) {
  return !step.empty() && step != "." && step != ".." && step.find('\0') == std::string_view::npos;
}

}  // namespace

std::string AsciiLowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return lower;
}

std::string AbsolutePath(std::string_view path) {
  std::string full(path);
  if (full.empty() || full.front() != '/') {
    std::string current = platform::GetCurrentDirectoryName();
    full = current + (current.empty() || current.back() != '/' ? "/" : "") + full;
  }
  std::vector<std::string_view> kept;
  for (std::string_view step : Split(full, "/")) {
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      // At the root there is no step to take back, so "/../x" becomes "/x".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(step);
  }
  std::string result;
  for (std::string_view step : kept) {
    result += '/';
    result += step;
  }
  // With no steps left the result is the root itself, as for "/a/..".
  if (result.empty() || full.back() == '/') result += '/';
  return result;
}

bool ArchiveTextOf(std::string_view text, std::string& bytes) {
  return platform::TCodePage::Get(kArchiveCodePage).TryFromUtf8(text, bytes);
}

bool StoredNameOf(std::string_view path, std::string& stored) {
  return ArchiveTextOf(AsciiLowerCase(path), stored);
}

std::string StoredNameText(std::string_view stored) {
  return platform::TCodePage::Get(kArchiveCodePage).ToUtf8(stored);
}

std::string RestorePathOf(std::string_view name, bool fullPath) {
  if (!fullPath) {
    size_t at = name.find_last_of("\\/:");
    std::string_view part = at == std::string_view::npos ? name : name.substr(at + 1);
    return SafeStep(part) ? std::string(part) : std::string();
  }
  // The drive goes first because the leading separators stand behind it: "c:\datos\x.dat" becomes
  // "\datos\x.dat", then "datos\x.dat".
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  std::string path;
  for (std::string_view step : Split(name, "\\/")) {
    // One bad step refuses the whole name; nothing is resolved here as AbsolutePath does, so
    // "/datos//x.dat" gives "".
    if (!SafeStep(step) || step.find(':') != std::string_view::npos) return {};
    if (!path.empty()) path += '/';
    path += step;
  }
  return path;
}

std::string VolumeEntryName(int32_t volume) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(volume % 1000));
  return std::string(kNextDisk) + digits;
}

int32_t VolumeOfEntryName(std::string_view name) {
  // Exactly three characters after the mark keep the number within 0 to 999.
  if (name.size() != kNextDisk.size() + 3 || name.substr(0, kNextDisk.size()) != kNextDisk)
    return -1;
  int32_t volume = 0;
  for (char c : name.substr(kNextDisk.size())) {
    if (c < '0' || c > '9') return -1;
    volume = volume * 10 + (c - '0');
  }
  return volume;
}

std::string VolumeFileName(std::string_view archive, int32_t volume) {
  std::string_view folder = platform::FolderOf(archive);
  std::string_view base = platform::NameOf(archive);
  // Only the file part is searched, so a dot in the folder stays: volume 3 of "/co.pias/copia" is
  // "/co.pias/copia.003".
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(volume % 1000));
  return std::string(folder) + std::string(base) + "." + digits;
}

}  // namespace marvolen
