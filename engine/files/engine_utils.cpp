/*
 * Helpers of the file layer that edit file names as plain text, cut and pad strings, grow raw
 * buffers and guard critical sections. The functions that remove or swap an extension share one
 * search for its dot, so they agree on what counts as an extension. Temporary names are tested
 * with EngineFileExists, on disk or in memory as the caller asks. A critical section must pass
 * through InitCriticalSection before it can be entered, and DeleteCritical takes it back to that
 * unusable state. Failures are raised through RaiseEngineError.
 */
#include "engine/files/engine_utils.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "engine/files/engine_error.h"
#include "engine/files/file_list.h"
#include "platform/ascii_case.h"
#include "platform/process.h"

namespace ordo {

namespace {

// Control characters, including NUL, count as blank. Without the unsigned cast, bytes from 0x80 up
// would be negative where char is signed, and accented letters would be trimmed away.
bool IsBlank(char c) noexcept {
  return static_cast<unsigned char>(c) <= ' ';
}

// Position of the extension's "." in Name, or npos when the last "." lies in
// a directory part or there is none.
size_t ExtensionStart(std::string_view name) noexcept {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  // In "a.b/c" the last dot belongs to the directory, so the name has no extension.
  for (size_t i = dot + 1; i < name.size(); ++i)
    if (IsPathDelimiter(name[i])) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// ---------------------------------------------------------------------------
// Names and paths
// ---------------------------------------------------------------------------

std::string RemoveFileExt(std::string_view name, std::string_view ext) {
  const size_t dot = ExtensionStart(name);
  if (dot == std::string_view::npos) return std::string(name);
  // The compared part includes the dot, so ext must be given as ".dat", not "dat". An empty ext
  // accepts whatever extension is there.
  if (!ext.empty() && !platform::SameTextAscii(name.substr(dot), ext)) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string ForceFileExt(std::string_view name, std::string_view oldExt, std::string_view newExt) {
  const std::string trimmed = TrimBlanks(name);
  const size_t dot = ExtensionStart(trimmed);
  // Only oldExt is replaced; another extension stays and newExt follows it. From ".dat" to ".idx",
  // "t.dat" gives "t.idx" but "t.bak" gives "t.bak.idx".
  if (dot != std::string::npos &&
      platform::SameTextAscii(std::string_view(trimmed).substr(dot), oldExt))
    return trimmed.substr(0, dot) + std::string(newExt);
  return trimmed + std::string(newExt);
}

std::string AddTrailingBackslash(std::string_view path) {
  std::string p = TrimBlanks(path);
  // An empty path stays empty; a delimiter added to it would turn the current folder into the
  // root.
  if (!p.empty() && !IsPathDelimiter(p.back())) p.push_back(kPathDelim);
  return p;
}

std::string RemoveTrailingBackslash(std::string_view name) {
  std::string p = TrimBlanks(name);
  // One delimiter goes at most, so a doubled one leaves the first behind.
  if (!p.empty() && IsPathDelimiter(p.back())) p.pop_back();
  return p;
}

std::string TrimBackslashes(std::string_view name) {
  std::string p = RemoveTrailingBackslash(name);
  // Tested again because a name made of a single delimiter is already empty here.
  if (!p.empty() && IsPathDelimiter(p.front())) p.erase(0, 1);
  return p;
}

bool ContainsPath(std::string_view name) noexcept {
  // An empty name counts as having a path.
  if (name.empty()) return true;
  return name.find_first_of(":/\\") != std::string_view::npos;
}

std::string ExtractBaseFileName(std::string_view name, std::string_view ext) {
  const size_t sep = name.find_last_of(":/\\");
  const std::string_view file = sep == std::string_view::npos ? name : name.substr(sep + 1);
  return RemoveFileExt(file, ext);
}

std::string MakeTempFileName(std::string_view directory, std::string_view ext, bool inMemory) {
  // Shared by all threads; each try takes a fresh number, so two callers in this process never
  // test the same candidate.
  static std::atomic<uint64_t> counter{0};
  const std::string prefix = AddTrailingBackslash(directory) +
                             std::to_string(platform::GetCurrentProcessIdValue()) + "_" +
                             std::to_string(platform::GetCurrentThreadIdValue()) + "_";
  // Only leftovers of an earlier process with the same id can be in the way;
  // a long run of them means the folder is not usable.
  constexpr int kMaxTries = 100000;
  for (int i = 0; i < kMaxTries; ++i) {
    std::string candidate = prefix + std::to_string(counter.fetch_add(1)) + std::string(ext);
    if (!EngineFileExists(candidate, inMemory)) return candidate;
  }
  RaiseEngineError(ORDO_OSEACCES, {.Table = prefix});
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

std::string PadLeft(std::string_view s, int width, char ch) {
  std::string r;
  // The sign is tested before the cast, as a negative width would become a huge one. Text longer
  // than width is returned uncut.
  if (width > 0 && static_cast<size_t>(width) > s.size())
    r.assign(static_cast<size_t>(width) - s.size(), ch);
  r.append(s);
  return r;
}

std::string LeftStr(std::string_view s, int n) {
  if (n <= 0) return {};
  return std::string(s.substr(0, static_cast<size_t>(n)));
}

std::string RightStr(std::string_view s, int n) {
  if (n <= 0) return {};
  // Keeps the subtraction below from wrapping when n exceeds the length.
  const size_t count = std::min(s.size(), static_cast<size_t>(n));
  return std::string(s.substr(s.size() - count));
}

int LastPos(std::string_view sub, std::string_view s) noexcept {
  // Positions count from 1, with 0 for not found: "a" in "banana" gives 6. rfind would report an
  // empty sub at the end of s, hence this test.
  if (sub.empty()) return 0;
  const size_t p = s.rfind(sub);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

void StrTrimRightChar(char* s, char c) noexcept {
  if (s == nullptr) return;
  size_t n = std::strlen(s);
  while (n > 0 && s[n - 1] == c) s[--n] = '\0';
}

std::string GetTableVersionText(int version) {
  static constexpr const char* kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00"};
  if (version < 0 || version >= static_cast<int>(std::size(kTexts))) return {};
  return kTexts[version];
}

// ---------------------------------------------------------------------------
// Growable buffers
// ---------------------------------------------------------------------------

void ResizeBuffer(int64_t newSize, int64_t blockSize, void*& buffer, int64_t& allocSize) {
  if (newSize <= 0) {
    if (allocSize > 0 || buffer != nullptr) FreeMemAndNil(buffer);
    allocSize = 0;
    return;
  }
  const int64_t block = blockSize > 0 ? blockSize : 1;
  if (newSize > std::numeric_limits<int64_t>::max() - (block - 1)) RaiseEngineError(ORDO_OSENOMEM);
  // Rounds up to whole blocks: 1000 bytes with a block of 512 give 1024.
  const int64_t rounded = (newSize + block - 1) / block * block;
  // A smaller size keeps the larger block; only a size of zero or less releases it.
  if (rounded <= allocSize && buffer != nullptr) return;
  const int64_t old = buffer != nullptr ? std::max<int64_t>(allocSize, 0) : 0;
  void* p = buffer == nullptr ? std::calloc(1, static_cast<size_t>(rounded))
                              : std::realloc(buffer, static_cast<size_t>(rounded));
  // Raised before buffer and allocSize change, so after a failed realloc they still describe the
  // old, valid block.
  if (p == nullptr) RaiseEngineError(ORDO_OSENOMEM);
  // realloc leaves the added tail undefined, so it is cleared to match what calloc gives a new
  // buffer. Growing from 512 to 1024 clears bytes 512 to 1023.
  if (old < rounded && buffer != nullptr)
    std::memset(static_cast<uint8_t*>(p) + old, 0, static_cast<size_t>(rounded - old));
  buffer = p;
  allocSize = rounded;
}

// ---------------------------------------------------------------------------
// Critical sections
// ---------------------------------------------------------------------------

TEngineCriticalSection* AllocCriticalSection() {
  return new TEngineCriticalSection();
}

void InitCriticalSection(TEngineCriticalSection* cs) {
  if (cs == nullptr) RaiseEngineError(ORDO_NOTINITIALIZED);
  // A repeated call keeps the existing lock, which may be held at that moment.
  if (!cs->Section) cs->Section.emplace();
}

void EnterCritical(TEngineCriticalSection* cs) {
  if (cs == nullptr || !cs->Section) RaiseEngineError(ORDO_NOTINITIALIZED);
  cs->Section->Enter();
}

void LeaveCritical(TEngineCriticalSection* cs) {
  if (cs == nullptr || !cs->Section) RaiseEngineError(ORDO_NOTINITIALIZED);
  cs->Section->Leave();
}

void DeleteCritical(TEngineCriticalSection* cs) noexcept {
  // Only the lock is destroyed; the object remains and can be initialised again.
  if (cs != nullptr) cs->Section.reset();
}

void FreeCriticalSection(TEngineCriticalSection*& cs) noexcept {
  delete cs;
  cs = nullptr;
}

}  // namespace ordo
