#pragma once
// Names inside a backup archive and the file names derived from them.
//
// An archive stores each file under its full path, ASCII lower-case, in
// Windows-1252 bytes (as the archives of the Windows program hold them), and
// names its volume changes "NEXT:DISK" plus three digits. Volume N of
// "copia.bck" is "copia.00N". A stored name is restored under a target
// folder by its file part, the text after the last "\", "/" or ":" (so
// archives written on Windows restore here), or, for a restore of full
// paths, by its path less the drive and the leading separators; a name that
// would lead outside the target folder is refused.

#include <cstdint>
#include <string>
#include <string_view>

namespace marvolen {

// ASCII letters made lower-case; other bytes stay.
std::string AsciiLowerCase(std::string_view text);

// Path made absolute (against the current folder) with "." and ".." steps
// and doubled "/" removed; a path ending in "/" keeps it.
std::string AbsolutePath(std::string_view path);

// Text (UTF-8) in the archive's code page, Windows-1252. False when the
// code page cannot hold one of its characters.
bool ArchiveTextOf(std::string_view text, std::string& bytes);
// The stored form of a file's path: ASCII lower-case, in Windows-1252. False
// when the code page cannot hold one of its characters.
bool StoredNameOf(std::string_view path, std::string& stored);
// The UTF-8 text of a stored name.
std::string StoredNameText(std::string_view stored);

// The path, relative to the target folder, at which a stored name (UTF-8)
// is restored: its file part, or with FullPath its whole path less a drive
// ("c:") and leading separators, with "\" taken as "/". Empty when the name
// is unsafe: an empty file part or step, ".", "..", a ":" inside a step of a
// full path, or a zero byte.
std::string RestorePathOf(std::string_view name, bool fullPath);

inline constexpr int32_t kMaxVolume = 999;
// "NEXT:DISK" and the volume number in three digits (1 <= Volume <= 999).
std::string VolumeEntryName(int32_t volume);
// The volume number of a "NEXT:DISK" entry name, -1 when the name is not
// "NEXT:DISK" and three digits.
int32_t VolumeOfEntryName(std::string_view name);
// The file of volume Volume (2 and up): Archive with its extension replaced
// by "." and the three digits.
std::string VolumeFileName(std::string_view archive, int32_t volume);

}  // namespace marvolen
