#pragma once
// The disk file calls of the table engine, on POSIX descriptors.
//
// Contract shared by every function here:
//  - Nothing raises. Failures come back as the documented value (an invalid
//    handle, -1, false), and the errno of the failing call is stored at once
//    with SetOSLastError (last_error.h), so GetOSLastError() and
//    GetWindowsLastError() (os_error.h) describe that call.
//  - Every kernel call goes through the OsCalls() seam (os_calls.h) and is
//    retried when it fails with EINTR.
//  - Names use "/" as the separator. When a name does not exist exactly as
//    spelled, it is resolved without regard to ASCII case, component by
//    component (file_names.h ResolveDiskName), as on Windows.
//
// Sharing. Windows share modes are emulated with flock on the descriptor: a
// shared open holds LOCK_SH, an exclusive open or a create holds LOCK_EX,
// both taken without waiting. A refused flock is the sharing violation (errno
// EWOULDBLOCK, Windows 32, engine 11013). flock belongs to the open file
// description, so two opens of one file in one process exclude each other as
// two Windows handles do. Create-always, delete and rename take LOCK_EX
// before they touch the file, so a file that another handle holds open is
// never truncated, removed or renamed. Rename never replaces an existing
// target.
//
// Byte-range locks. LockDiskRange takes an open-file-description lock
// (F_OFD_SETLK): it conflicts with locks taken through any other open of the
// file, in this process or another, is kept when another descriptor of the
// file is closed, and goes away when its own description is closed or the
// process dies. Two locks through the same handle do not conflict with each
// other at this level; the file object above keeps the list of ranges it
// holds (locked_ranges.h) for that and for exact-match unlocking. Offsets up
// to 0xFFFFFFFF and beyond work on an empty file: locks lie past the end and
// are never written. On a descriptor opened for reading only the lock is a
// read lock, which still excludes every lock taken through a writable open.
//
// Positions. A handle has one kernel file position, shared by all users of
// the handle: ReadDiskFile/WriteDiskFile/SeekDiskFile use it. The *At
// variants transfer at an explicit offset (pread/pwrite) and leave the
// position alone; they are safe from several threads at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An open disk file: a POSIX descriptor.
using DiskHandle = int32_t;
inline constexpr DiskHandle kInvalidDiskHandle = -1;

// Open modes (the engine's numbers): the low two bits select the access,
// the next four bits the sharing.
inline constexpr uint32_t fmOpenRead = 0x0000;
inline constexpr uint32_t fmOpenWrite = 0x0001;
inline constexpr uint32_t fmOpenReadWrite = 0x0002;
inline constexpr uint32_t fmShareExclusive = 0x0010;  // others may not open
inline constexpr uint32_t fmShareDenyWrite = 0x0020;  // others may read
inline constexpr uint32_t fmShareDenyRead = 0x0030;   // others may write
inline constexpr uint32_t fmShareDenyNone = 0x0040;   // others may read and write
// Only "others may read and write" (fmShareDenyNone) is a shared open; every
// other share value is taken as exclusive, since flock cannot let readers in
// while keeping writers out.

// Seek origins.
inline constexpr int32_t soFromBeginning = 0;
inline constexpr int32_t soFromCurrent = 1;
inline constexpr int32_t soFromEnd = 2;

// Attribute bits of GetDiskFileAttributes.
inline constexpr int32_t faReadOnly = 0x01;  // the owner's write bit is off, or this
                                             // process may not write the file
inline constexpr int32_t faHidden = 0x02;    // the name starts with "."
inline constexpr int32_t faSysFile = 0x04;   // neither a regular file nor a folder
inline constexpr int32_t faDirectory = 0x10;
inline constexpr int32_t faArchive = 0x20;  // a regular file

// Opens an existing file with the access and sharing of Mode. A file opened
// Temporary is removed when such a handle closes while no other handle, in
// any process, holds the file (delete-on-close). A file with the read-only attribute refuses write
// access (EACCES), as on Windows, whoever runs the process. A folder is
// refused with EISDIR. Returns the handle or kInvalidDiskHandle.
DiskHandle OpenDiskFile(std::string_view name, uint32_t mode, bool temporary = false);

// Create-always: opens or creates the file for reading and writing, unshared,
// and empties it. The file is opened without O_TRUNC and emptied only after
// LOCK_EX is held, so a file open elsewhere is refused (sharing violation)
// with its data intact. A read-only file is refused (EACCES). Temporary only
// marks the file (no delete-on-close at creation). Returns the handle or
// kInvalidDiskHandle.
DiskHandle CreateDiskFile(std::string_view name, bool temporary = false);

// Closes the handle; a temporary file opened with delete-on-close is removed
// when no other handle holds it. True on success.
bool CloseDiskFile(DiskHandle handle);

// Reads Count bytes at the handle's position (fewer only at the end of the
// file) and moves the position. Returns the bytes read, -1 on failure.
int32_t ReadDiskFile(DiskHandle handle, void* buffer, int32_t count);
// Writes Count bytes at the handle's position and moves it. Returns the
// bytes written (fewer only when the device takes no more), -1 on failure.
int32_t WriteDiskFile(DiskHandle handle, const void* buffer, int32_t count);
// Positioned forms: as above at Offset, leaving the handle's position alone.
int32_t ReadDiskFileAt(DiskHandle handle, int64_t offset, void* buffer, int32_t count);
int32_t WriteDiskFileAt(DiskHandle handle, int64_t offset, const void* buffer, int32_t count);

// Moves the handle's position: Origin 0 from the start, 1 from the current
// position, 2 from the end. Returns the new position, -1 on failure (a
// resulting negative position is refused with EINVAL; the position stays).
int64_t SeekDiskFile(DiskHandle handle, int32_t origin, int64_t offset);
// Cuts the file at the handle's position. True on success.
bool TruncateDiskFile(DiskHandle handle);
// Sets the file's length. True on success.
bool SetDiskFileSize(DiskHandle handle, int64_t size);
// The file's length, -1 on failure.
int64_t GetDiskFileSize(DiskHandle handle);
// Writes the file's data through to the device. True on success.
bool FlushDiskFile(DiskHandle handle);

// Takes / releases the byte range [Offset, Offset + Length - 1] on the
// handle's open file description (see above). Offset >= 0 and Length >= 1,
// else EINVAL. A refused lock stores EWOULDBLOCK with Windows error 33 (lock
// violation). Releasing a range that is not held succeeds at this level.
bool LockDiskRange(DiskHandle handle, int64_t offset, int64_t length);
bool UnlockDiskRange(DiskHandle handle, int64_t offset, int64_t length);

// Renames or moves Name to NewName. Takes LOCK_EX on the source first (a
// file open elsewhere: sharing violation, nothing changes). Never replaces
// an existing target, also one that differs only in case (EEXIST); renaming
// a file to another spelling of its own name works. Across file systems the
// file is copied, flushed, renamed into place and the source deleted.
bool MoveDiskFile(std::string_view name, std::string_view newName);

// Deletes the file after taking LOCK_EX on it (a file open elsewhere: sharing
// violation, file intact). A read-only file is refused (EACCES); a folder is
// refused (EISDIR). A symbolic link is removed itself.
bool DeleteDiskFile(std::string_view name);

// The fa* attributes of a file or folder, -1 when it cannot be reached.
int32_t GetDiskFileAttributes(std::string_view name);
// The modification time of a file in local time as a DOS date-time
// (bits 25-31 year - 1980, 21-24 month, 16-20 day, 11-15 hour, 5-10 minute,
// 0-4 seconds / 2; times outside 1980..2107 are clamped), -1 when the name
// is absent or a folder.
int32_t GetDiskFileDate(std::string_view name);
// True when GetDiskFileDate finds a file.
bool DiskFileExists(std::string_view name);
// Sets the modification time of the open file to the DOS date-time Date
// (local time, as GetDiskFileDate gives it); the access time stays. A date
// whose fields are out of range (month 0 or 13, hour 24, ...) is refused
// with EINVAL. True on success.
bool SetDiskFileDate(DiskHandle handle, int32_t date);

// Renames Name to NewName, replacing NewName when it exists (also when it
// differs only in case: the existing spelling is kept). Both must be regular
// files on one file system (else EISDIR / EXDEV). Takes LOCK_EX on both
// first, so a file that another handle holds open is refused (sharing
// violation) and nothing changes. The replacement is one atomic rename: a
// reader sees the old file or the new one, never neither.
bool ReplaceDiskFile(std::string_view name, std::string_view newName);

// --- Multi-step table operations (recovery note, swap, work folder) ------
// Writes a folder's entries through to the device (fsync of the folder), so
// files created, renamed or deleted in it before stay so after a crash.
// True on success.
bool FlushDiskFolder(std::string_view name);
// Deletes a file the caller itself holds open exclusively (no LOCK_EX is
// taken, which the caller's own open would refuse). True on success.
bool DeleteHeldDiskFile(std::string_view name);
// 1 when both names lie on one file system, 0 when not, -1 when either
// cannot be reached.
int32_t SameDiskFileSystem(std::string_view a, std::string_view b);
// A folder only its owner may enter (0700), made when missing. An existing
// entry must be a folder of this user with no rights for others (else
// EACCES). True when the folder is there as described.
bool EnsurePrivateDiskFolder(std::string_view name);

// Creates one folder (its parent must exist); an existing folder or file of
// that name is refused with EEXIST. True on success.
bool CreateDiskFolder(std::string_view name);
// Removes an empty folder. True on success.
bool RemoveDiskFolder(std::string_view name);

// What a folder entry is. A symbolic link counts as what it leads to, except
// that a link to a folder is a FolderLink, so a walk through subfolders can
// leave it alone; a dangling link, a device, a pipe or a socket is Other.
enum class TDiskEntryKind : uint8_t { File, Folder, FolderLink, Other };
struct TDiskEntry {
  std::string Name;  // without folder
  TDiskEntryKind Kind;
};
// Clears List and adds every entry of the mask's folder (the current folder
// when it has none) whose name matches the mask's last component ("*" and
// "?", without regard to case), hidden names included, "." and ".." left
// out. Entries come sorted by name without regard to case. A folder that
// cannot be read leaves List empty with the error stored.
void GetDiskFolderEntries(std::vector<TDiskEntry>& list, std::string_view mask);

// Clears List and adds the names (without folder) of the regular files that
// match the mask's last component ("*" and "?", without regard to case),
// searched in the mask's folder (the current folder when it has none).
// Hidden files (names starting with ".") and folders are left out. Without
// WithExtension each name loses its extension (from the last "."). Names
// come sorted without regard to case.
void GetDiskFileNames(std::vector<std::string>& list, std::string_view mask, bool withExtension);

// The current folder, the temporary folder ($TMPDIR or /tmp, ending in "/")
// and the computer name (at most 15 characters).
std::string GetCurrentDirectoryName();
std::string GetTempDirectory();
std::string GetComputerNameStr();

inline constexpr const char* PathDelimiterStr = "/";
inline constexpr const char* DriveDelimiterStr = ":";
inline constexpr const char* ExtensionDelimiterStr = ".";
inline constexpr char PathDelimiter = '/';

}  // namespace platform
