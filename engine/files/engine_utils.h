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
// comes after the last separator. With Ext not empty (the "." included) the
// extension is only removed when it equals Ext ignoring case.
std::string RemoveFileExt(std::string_view Name, std::string_view Ext = {});
// Name with blanks trimmed; an extension equal to OldExt (ignoring case) is
// replaced by NewExt, otherwise NewExt is appended: T and T.DAT with ".DAT"
// and ".IBK" both give T.IBK.
std::string ForceFileExt(std::string_view Name, std::string_view OldExt, std::string_view NewExt);
// Trimmed Path with "/" appended unless it is empty or ends with a separator.
std::string AddTrailingBackslash(std::string_view Path);
// Trimmed Name without one trailing separator.
std::string RemoveTrailingBackslash(std::string_view Name);
// As RemoveTrailingBackslash, then without one leading separator.
std::string TrimBackslashes(std::string_view Name);
// True when Name is empty or holds a directory part (":", "/" or "\"); such
// a name is used as given, with no directory put in front.
bool ContainsPath(std::string_view Name) noexcept;
// The file name without its directory (split at "/", "\" and ":") and
// without the extension Ext (any extension when Ext is empty).
std::string ExtractBaseFileName(std::string_view Name, std::string_view Ext);

// A name in Directory, with extension Ext, of a file that does not exist
// yet: on disk, or among the in-memory files when InMemory. The name is made
// of the process id, the thread id and a process-wide counter, so two
// processes or two threads never pick the same name; names left by an
// earlier process with the same id are skipped. No file is created.
std::string MakeTempFileName(std::string_view Directory, std::string_view Ext, bool InMemory);

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// S preceded by Ch until it is Width characters long.
std::string PadLeft(std::string_view S, int Width, char Ch);
// The first or last N characters (all of S when shorter, empty for N <= 0).
std::string LeftStr(std::string_view S, int N);
std::string RightStr(std::string_view S, int N);
// 1-based position of the last occurrence of Sub in S; 0 when none (or Sub
// is empty).
int LastPos(std::string_view Sub, std::string_view S) noexcept;
// Removes every trailing C from the zero-terminated text S, in place.
void StrTrimRightChar(char* S, char C) noexcept;

// The text of a table format version byte: 0..5 give "1.00", "1.02",
// "1.04", "1.08", "2.00", "3.00"; any other value an empty text.
std::string GetTableVersionText(int Version);

// ---------------------------------------------------------------------------
// Growable buffers
// ---------------------------------------------------------------------------

// Buffers from ResizeBuffer and the other C-heap blocks of the engine are
// freed with FreeMemAndNil.
//
// NewSize <= 0 frees the buffer and sets AllocSize to 0. Otherwise NewSize is
// rounded up to a multiple of BlockSize; when that exceeds AllocSize the
// buffer grows (zero-filled from the old end), otherwise nothing changes:
// buffers never shrink while in use. An allocation that cannot be made
// raises ORDO_OSENOMEM and leaves the buffer as it was.
void ResizeBuffer(int64_t NewSize, int64_t BlockSize, void*& Buffer, int64_t& AllocSize);
template <class T>
void ResizeBuffer(int64_t NewSize, int64_t BlockSize, T*& Buffer, int64_t& AllocSize) {
  void* p = Buffer;
  ResizeBuffer(NewSize, BlockSize, p, AllocSize);
  Buffer = static_cast<T*>(p);
}

// Frees a C-heap block (nothing for an empty reference) and clears the
// reference.
template <class T>
void FreeMemAndNil(T*& P) noexcept {
  std::free(const_cast<std::remove_const_t<T>*>(P));
  P = nullptr;
}

// ---------------------------------------------------------------------------
// Cache comparators
// ---------------------------------------------------------------------------

// -1, 0 or 1 as the item's number (record, page or block number of a cached
// item) is below, equal to or above Number.
constexpr int CompareItemNumber(uint32_t ItemNumber, uint32_t Number) noexcept {
  return ItemNumber < Number ? -1 : (ItemNumber > Number ? 1 : 0);
}
// The same order between two items, for sorting lists of cached items.
constexpr int CompareItemsByNumber(uint32_t Item1Number, uint32_t Item2Number) noexcept {
  return CompareItemNumber(Item1Number, Item2Number);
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
void InitCriticalSection(TEngineCriticalSection* CS);
void EnterCritical(TEngineCriticalSection* CS);
void LeaveCritical(TEngineCriticalSection* CS);
void DeleteCritical(TEngineCriticalSection* CS) noexcept;
void FreeCriticalSection(TEngineCriticalSection*& CS) noexcept;

}  // namespace ordo
