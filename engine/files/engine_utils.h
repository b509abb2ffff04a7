#pragma once
// Small services shared by the whole engine: file-name and path handling,
// temporary names, text helpers, the texts of table format versions, growable
// buffers, the comparators of the file caches and the critical-section
// wrappers.
//
// Paths: "/" is the separator the engine writes. Names stored by the Windows
// program may carry "\" (and a drive "C:"), so every routine that looks for
// the directory part also takes "\" as a separator. The routine names keep
// the word "Backslash" of the engine's interface; they add and remove the
// path separator.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/critical_section.h"

namespace ordo {

inline constexpr char kPathDelim = '/';

// True for "/" and "\".
constexpr bool IsPathDelimiter(char c) noexcept {
  return c == '/' || c == '\\';
}

// The text without leading and trailing blanks (bytes up to 32).
std::string TrimBlanks(std::string_view s);

// ---------------------------------------------------------------------------
// Names and paths
// ---------------------------------------------------------------------------

// Name without its extension: the text from the last "." on, when that "."
// comes after the last separator. With ext not empty (the "." included) the
// extension is only removed when it equals ext ignoring case.
std::string RemoveFileExt(std::string_view name, std::string_view ext = {});
// Name with blanks trimmed; an extension equal to oldExt (ignoring case) is
// replaced by newExt, otherwise newExt is appended: T and T.DAT with ".DAT"
// and ".IBK" both give T.IBK.
std::string ForceFileExt(std::string_view name, std::string_view oldExt, std::string_view newExt);
// Trimmed path with "/" appended unless it is empty or ends with a separator.
std::string AddTrailingBackslash(std::string_view path);
// Trimmed name without one trailing separator.
std::string RemoveTrailingBackslash(std::string_view name);
// As RemoveTrailingBackslash, then without one leading separator.
std::string TrimBackslashes(std::string_view name);
// True when name is empty or holds a directory part (":", "/" or "\"); such
// a name is used as given, with no directory put in front.
bool ContainsPath(std::string_view name) noexcept;
// The file name without its directory (split at "/", "\" and ":") and
// without the extension ext (any extension when ext is empty).
std::string ExtractBaseFileName(std::string_view name, std::string_view ext);

// A name in directory, with extension ext, of a file that does not exist
// yet: on disk, or among the in-memory files when inMemory. The name is made
// of the process id, the thread id and a process-wide counter, so two
// processes or two threads never pick the same name; names left by an
// earlier process with the same id are skipped. No file is created.
std::string MakeTempFileName(std::string_view directory, std::string_view ext, bool inMemory);

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// S preceded by ch until it is width characters long.
std::string PadLeft(std::string_view s, int width, char ch);
// The first or last N characters (all of S when shorter, empty for N <= 0).
std::string LeftStr(std::string_view s, int n);
std::string RightStr(std::string_view s, int n);
// 1-based position of the last occurrence of sub in S; 0 when none (or sub
// is empty).
int LastPos(std::string_view sub, std::string_view s) noexcept;
// Removes every trailing C from the zero-terminated text S, in place.
void StrTrimRightChar(char* s, char c) noexcept;

// The text of a table format version byte: 0..5 give "1.00", "1.02",
// "1.04", "1.08", "2.00", "3.00"; any other value an empty text.
std::string GetTableVersionText(int version);

// ---------------------------------------------------------------------------
// Growable buffers
// ---------------------------------------------------------------------------

// Buffers from ResizeBuffer and the other C-heap blocks of the engine are
// freed with FreeMemAndNil.
//
// newSize <= 0 frees the buffer and sets allocSize to 0. Otherwise newSize is
// rounded up to a multiple of blockSize; when that exceeds allocSize the
// buffer grows (zero-filled from the old end), otherwise nothing changes:
// buffers never shrink while in use. An allocation that cannot be made
// raises ORDO_OSENOMEM and leaves the buffer as it was.
void ResizeBuffer(int64_t newSize, int64_t blockSize, void*& buffer, int64_t& allocSize);
template <class T>
void ResizeBuffer(int64_t newSize, int64_t blockSize, T*& buffer, int64_t& allocSize) {
  void* p = buffer;
  ResizeBuffer(newSize, blockSize, p, allocSize);
  buffer = static_cast<T*>(p);
}

// Frees a C-heap block (nothing for an empty reference) and clears the
// reference.
template <class T>
void FreeMemAndNil(T*& p) noexcept {
  std::free(const_cast<std::remove_const_t<T>*>(p));
  p = nullptr;
}

// ---------------------------------------------------------------------------
// Cache comparators
// ---------------------------------------------------------------------------

// -1, 0 or 1 as the item's number (record, page or block number of a cached
// item) is below, equal to or above number.
constexpr int CompareItemNumber(uint32_t itemNumber, uint32_t number) noexcept {
  return itemNumber < number ? -1 : (itemNumber > number ? 1 : 0);
}
// The same order between two items, for sorting lists of cached items.
constexpr int CompareItemsByNumber(uint32_t item1Number, uint32_t item2Number) noexcept {
  return CompareItemNumber(item1Number, item2Number);
}

// ---------------------------------------------------------------------------
// Critical sections
// ---------------------------------------------------------------------------

// A process-wide critical section as the engine handles it: allocated empty,
// initialised, entered and left (re-entrant for the owning thread), deleted
// and freed. Entering one that is not initialised raises ORDO_NOTINITIALIZED.
struct TEngineCriticalSection {
  std::optional<platform::CriticalSection> Section;
};

TEngineCriticalSection* AllocCriticalSection();
void InitCriticalSection(TEngineCriticalSection* cs);
void EnterCritical(TEngineCriticalSection* cs);
void LeaveCritical(TEngineCriticalSection* cs);
void DeleteCritical(TEngineCriticalSection* cs) noexcept;
void FreeCriticalSection(TEngineCriticalSection*& cs) noexcept;

}  // namespace ordo
