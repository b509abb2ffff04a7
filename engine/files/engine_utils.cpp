#include "engine/files/engine_utils.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "engine/files/engine_error.h"
#include "engine/files/file_list.h"
#include "platform/process.h"

namespace ordo {

namespace {

bool IsBlank(char c) noexcept {
  return static_cast<unsigned char>(c) <= ' ';
}

char AsciiUpper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool SameTextAscii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// Position of the extension's "." in Name, or npos when the last "." lies in
// a directory part or there is none.
size_t ExtensionStart(std::string_view name) noexcept {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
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

std::string RemoveFileExt(std::string_view Name, std::string_view Ext) {
  const size_t dot = ExtensionStart(Name);
  if (dot == std::string_view::npos) return std::string(Name);
  if (!Ext.empty() && !SameTextAscii(Name.substr(dot), Ext)) return std::string(Name);
  return std::string(Name.substr(0, dot));
}

std::string ForceFileExt(std::string_view Name, std::string_view OldExt, std::string_view NewExt) {
  const std::string trimmed = TrimBlanks(Name);
  const size_t dot = ExtensionStart(trimmed);
  if (dot != std::string::npos && SameTextAscii(std::string_view(trimmed).substr(dot), OldExt))
    return trimmed.substr(0, dot) + std::string(NewExt);
  return trimmed + std::string(NewExt);
}

std::string AddTrailingBackslash(std::string_view Path) {
  std::string p = TrimBlanks(Path);
  if (!p.empty() && !IsPathDelimiter(p.back())) p.push_back(kPathDelim);
  return p;
}

std::string RemoveTrailingBackslash(std::string_view Name) {
  std::string p = TrimBlanks(Name);
  if (!p.empty() && IsPathDelimiter(p.back())) p.pop_back();
  return p;
}

std::string TrimBackslashes(std::string_view Name) {
  std::string p = RemoveTrailingBackslash(Name);
  if (!p.empty() && IsPathDelimiter(p.front())) p.erase(0, 1);
  return p;
}

bool ContainsPath(std::string_view Name) noexcept {
  if (Name.empty()) return true;
  return Name.find_first_of(":/\\") != std::string_view::npos;
}

std::string ExtractBaseFileName(std::string_view Name, std::string_view Ext) {
  const size_t sep = Name.find_last_of(":/\\");
  const std::string_view file = sep == std::string_view::npos ? Name : Name.substr(sep + 1);
  return RemoveFileExt(file, Ext);
}

std::string MakeTempFileName(std::string_view Directory, std::string_view Ext, bool InMemory) {
  static std::atomic<uint64_t> counter{0};
  const std::string prefix = AddTrailingBackslash(Directory) +
                             std::to_string(platform::GetCurrentProcessIdValue()) + "_" +
                             std::to_string(platform::GetCurrentThreadIdValue()) + "_";
  // Only leftovers of an earlier process with the same id can be in the way;
  // a long run of them means the folder is not usable.
  constexpr int kMaxTries = 100000;
  for (int i = 0; i < kMaxTries; ++i) {
    std::string candidate = prefix + std::to_string(counter.fetch_add(1)) + std::string(Ext);
    if (!EngineFileExists(candidate, InMemory)) return candidate;
  }
  RaiseEngineError(ORDO_OSEACCES, {.Table = prefix});
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

std::string PadLeft(std::string_view S, int Width, char Ch) {
  std::string r;
  if (Width > 0 && static_cast<size_t>(Width) > S.size())
    r.assign(static_cast<size_t>(Width) - S.size(), Ch);
  r.append(S);
  return r;
}

std::string LeftStr(std::string_view S, int N) {
  if (N <= 0) return {};
  return std::string(S.substr(0, static_cast<size_t>(N)));
}

std::string RightStr(std::string_view S, int N) {
  if (N <= 0) return {};
  const size_t n = std::min(S.size(), static_cast<size_t>(N));
  return std::string(S.substr(S.size() - n));
}

int LastPos(std::string_view Sub, std::string_view S) noexcept {
  if (Sub.empty()) return 0;
  const size_t p = S.rfind(Sub);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

void StrTrimRightChar(char* S, char C) noexcept {
  if (S == nullptr) return;
  size_t n = std::strlen(S);
  while (n > 0 && S[n - 1] == C) S[--n] = '\0';
}

std::string GetTableVersionText(int Version) {
  static constexpr const char* kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00"};
  if (Version < 0 || Version >= static_cast<int>(std::size(kTexts))) return {};
  return kTexts[Version];
}

// ---------------------------------------------------------------------------
// Growable buffers
// ---------------------------------------------------------------------------

void ResizeBuffer(int64_t NewSize, int64_t BlockSize, void*& Buffer, int64_t& AllocSize) {
  if (NewSize <= 0) {
    if (AllocSize > 0 || Buffer != nullptr) FreeMemAndNil(Buffer);
    AllocSize = 0;
    return;
  }
  const int64_t block = BlockSize > 0 ? BlockSize : 1;
  if (NewSize > std::numeric_limits<int64_t>::max() - (block - 1)) RaiseEngineError(ORDO_OSENOMEM);
  const int64_t rounded = (NewSize + block - 1) / block * block;
  if (rounded <= AllocSize && Buffer != nullptr) return;
  const int64_t old = Buffer != nullptr ? std::max<int64_t>(AllocSize, 0) : 0;
  void* p = Buffer == nullptr ? std::calloc(1, static_cast<size_t>(rounded))
                              : std::realloc(Buffer, static_cast<size_t>(rounded));
  if (p == nullptr) RaiseEngineError(ORDO_OSENOMEM);
  if (old < rounded && Buffer != nullptr)
    std::memset(static_cast<uint8_t*>(p) + old, 0, static_cast<size_t>(rounded - old));
  Buffer = p;
  AllocSize = rounded;
}

// ---------------------------------------------------------------------------
// Critical sections
// ---------------------------------------------------------------------------

TEngineCriticalSection* AllocCriticalSection() {
  return new TEngineCriticalSection();
}

void InitCriticalSection(TEngineCriticalSection* CS) {
  if (CS == nullptr) RaiseEngineError(ORDO_NOTINITIALIZED);
  if (!CS->Section) CS->Section.emplace();
}

void EnterCritical(TEngineCriticalSection* CS) {
  if (CS == nullptr || !CS->Section) RaiseEngineError(ORDO_NOTINITIALIZED);
  CS->Section->Enter();
}

void LeaveCritical(TEngineCriticalSection* CS) {
  if (CS == nullptr || !CS->Section) RaiseEngineError(ORDO_NOTINITIALIZED);
  CS->Section->Leave();
}

void DeleteCritical(TEngineCriticalSection* CS) noexcept {
  if (CS != nullptr) CS->Section.reset();
}

void FreeCriticalSection(TEngineCriticalSection*& CS) noexcept {
  delete CS;
  CS = nullptr;
}

}  // namespace ordo
