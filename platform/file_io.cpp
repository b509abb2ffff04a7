/*
 * Implements disk files for the engine on Linux descriptors: open, create, transfer, lock, rename,
 * delete, date and list them. A failing step stores its error through SetOSLastError, usually by
 * way of Fail, and the caller gets a failure value such as false or -1. Opening takes a flock for
 * the sharing mode and then checks that the name still leads to the locked file; moving and
 * deleting a regular file take the same lock exclusively first, so they fail while another handle
 * has the file open. Byte range locks are a separate mechanism and do not touch the flock.
 * Delete-on-close paths sit in a mutex-guarded map that OpenDiskFile fills and CloseDiskFile
 * empties, so a handle has to be closed through CloseDiskFile.
 */
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/file_names.h"
#include "platform/last_error.h"
#include "platform/lock_wait.h"
#include "platform/os_calls.h"
#include "platform/os_error.h"

namespace platform {

static_assert(sizeof(off_t) == 8, "table files need 64-bit offsets (locks lie near 4 GB)");

namespace {

// Stores the error and gives the failure value of the caller's type.
template <class T>
T Fail(int error, T result) {
  SetOSLastError(error);
  return result;
}

DiskHandle FailHandle(int error) {
  return Fail(error, kInvalidDiskHandle);
}

// Stores the Windows code next to the errno value, where Fail passes on the errno value alone.
DiskHandle FailSharing() {
  SetOSLastError(kSharingViolationErrno, kWinErrorSharingViolation);
  return kInvalidDiskHandle;
}

// Repeats a kernel call while it fails with EINTR.
template <class Call>
auto Retry(Call call) {
  // Suits only calls that report failure as -1 with the reason in errno. The callable runs again
  // from the start, so it must be harmless to repeat.
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Closes a descriptor on every path unless released.
class DescriptorGuard {
 public:
  explicit DescriptorGuard(int fd) noexcept : fd_(fd) {}
  ~DescriptorGuard() {
    if (fd_ >= 0) {
      // close may change errno, so the old value is put back for code that reads it after the
      // guard has gone.
      int saved = errno;
      OsCalls().close(fd_);
      errno = saved;
    }
  }
  DescriptorGuard(const DescriptorGuard&) = delete;
  DescriptorGuard& operator=(const DescriptorGuard&) = delete;
  int Get() const noexcept { return fd_; }
  // Leaves -1 behind, which the destructor skips; from here on the caller has to close the
  // descriptor.
  int Release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Takes a flock without waiting; false with the error stored on failure
// (a held lock elsewhere is the sharing violation).
bool TakeShareLock(int fd, bool exclusive) {
  // A flock belongs to the open file, not to the process, so two opens of one file conflict even
  // within the same process. LOCK_NB makes a conflict fail at once with EWOULDBLOCK.
  int r = Retry([&] { return OsCalls().flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); });
  if (r == 0) return true;
  if (errno == EWOULDBLOCK)
    FailSharing();
  else
    SetOSLastError(errno);
  return false;
}

// True when Path still names the file open on Fd (it was not removed or
// replaced between the open and the flock).
bool StillNamed(const std::string& path, const struct stat& opened) {
  struct stat now;
  if (Retry([&] { return OsCalls().lstat(path.c_str(), &now); }) != 0) return false;
  // The open descriptor keeps its inode number from being reused, so an equal device and inode
  // pair proves that it is the same file.
  return now.st_dev == opened.st_dev && now.st_ino == opened.st_ino;
}

// Looks at the owner's write bit alone, whoever is asking: mode 0444 counts as read-only, and so
// does 0464 although the group may write.
bool ReadOnlyAttribute(const struct stat& st) {
  return (st.st_mode & S_IWUSR) == 0;
}

// Opens the regular file Path and takes LOCK_EX on it, so no other handle
// holds the file while it is renamed or deleted. Null, with the error stored,
// when the file cannot be opened, is held elsewhere (sharing violation) or
// was replaced meanwhile.
std::unique_ptr<DescriptorGuard> HoldExclusively(const std::string& path) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the open
  // from waiting if the name has meanwhile become a pipe. Reading access is enough to take a
  // flock.
  int fd = Retry([&] {
    return OsCalls().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
  });
  if (fd < 0) return Fail(errno, nullptr);
  // The guard owns the descriptor before the lock is tried, so each failing return below closes it
  // and thereby drops the lock.
  auto held = std::make_unique<DescriptorGuard>(fd);
  if (!TakeShareLock(fd, true)) return nullptr;
  struct stat opened;
  if (Retry([&] { return OsCalls().fstat(fd, &opened); }) != 0) return Fail(errno, nullptr);
  // A lock on a file that has lost its name would protect nothing at this path, so the case is
  // reported as a missing file.
  if (!StillNamed(path, opened)) return Fail(ENOENT, nullptr);
  return held;
}

// Temporary files opened with delete-on-close, by descriptor.
struct TemporaryFiles {
  // Guards paths, which threads opening and closing files share.
  std::mutex mutex;
  std::map<int, std::string> paths;
};

TemporaryFiles& Temporaries() {
  static TemporaryFiles* files = new TemporaryFiles;  // lives until exit
  return *files;
}

// Counts the repeats after the first try: attempts 0, 1 and 2 may start over and attempt 3 gives
// up, so a file is opened at most four times.
constexpr int kReplacedRetries = 3;

// A null buffer is accepted only together with a count of 0.
bool ValidTransfer(const void* buffer, int32_t count) {
  return count >= 0 && (count == 0 || buffer != nullptr);
}

// Reads or writes until Count bytes moved, the end of the file, or an error.
template <class Step>
int32_t TransferLoop(int32_t count, Step step, bool writing) {
  // Step receives the bytes moved so far and the bytes left. With a count of 10 and a first step
  // that moves 4, the next call is step(4, 6). An error gives -1 even if earlier steps have moved
  // bytes.
  int64_t done = 0;
  while (done < count) {
    ssize_t r = step(done, static_cast<size_t>(count - done));
    if (r < 0) {
      // Nothing was moved by an interrupted call, so the same step is repeated with done
      // unchanged.
      if (errno == EINTR) continue;
      return Fail(errno, int32_t{-1});
    }
    // For a read this is the end of the file and the short count is a normal result. A write that
    // makes no progress also returns its short count, not -1, so writers must compare the result
    // with the count they asked for.
    if (r == 0) {
      if (writing) SetOSLastError(ENOSPC);
      break;
    }
    done += r;
  }
  return static_cast<int32_t>(done);
}

bool RangeValid(int64_t offset, int64_t length) {
  // The last byte, offset + length - 1, must fit in 64 bits; the comparison is arranged so that it
  // cannot overflow itself. At offset INT64_MAX a length of 1 passes (0 <= 0) and a length of 2
  // fails (1 <= 0).
  return offset >= 0 && length >= 1 && length - 1 <= INT64_MAX - offset;
}

bool SetRangeLock(DiskHandle handle, int64_t offset, int64_t length, short type) {
  if (!RangeValid(offset, length)) return Fail(EINVAL, false);
  struct flock lock = RangeLockRequest(offset, length, type);
  // F_OFD_SETLK ties the lock to the open file instead of the process. Two handles of one process
  // therefore conflict, and closing one handle does not drop the locks of another. It does not
  // wait for a conflicting lock.
  int r = Retry([&] { return OsCalls().fcntl_lock(handle, F_OFD_SETLK, &lock); });
  if (r != 0 && errno == EBADF && type == F_WRLCK) {
    // A descriptor opened for reading only cannot hold a write lock; its read
    // lock still excludes every lock taken through a writable open. (An
    // invalid descriptor fails again with EBADF.)
    lock.l_type = F_RDLCK;
    r = Retry([&] { return OsCalls().fcntl_lock(handle, F_OFD_SETLK, &lock); });
  }
  if (r == 0) return true;
  StoreRangeLockError(errno);
  return false;
}

// Copies the open file Source (with status St) to a new file Target on
// another file system: a hidden scratch file beside Target is written,
// flushed and renamed into place without replacing anything.
bool CopyAcross(int source, const struct stat& st, const std::string& target) {
  // Together with the process id this keeps scratch names of concurrent moves apart. For target
  // "/data/T.dat", process 123 and the first copy, the name is "/data/.T.dat.mv123_1".
  static std::atomic<uint32_t> counter{0};
  std::string scratch = std::string(FolderOf(target)) + "." + std::string(NameOf(target)) + ".mv" +
                        std::to_string(getpid()) + "_" + std::to_string(++counter);
  // O_EXCL refuses a scratch name that already exists instead of writing into that file. The
  // source's permission bits may lack write access, but they do not restrict the descriptor that
  // creates the file.
  int out = Retry([&] {
    return OsCalls().open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          st.st_mode & 07777);
  });
  if (out < 0) return Fail(errno, false);
  bool ok = false;
  {
    DescriptorGuard guard(out);
    std::unique_ptr<char[]> buffer(new char[65536]);
    int64_t offset = 0;
    for (;;) {
      // Reads by offset, so the copy starts at byte 0 and leaves the source descriptor's position
      // alone. On failure the transfer function has already stored the error, and ok is still
      // false.
      int32_t got = ReadDiskFileAt(source, offset, buffer.get(), 65536);
      if (got < 0) break;
      if (got == 0) {
        ok = true;
        break;
      }
      if (WriteDiskFileAt(out, offset, buffer.get(), got) != got) break;
      offset += got;
    }
    if (ok) {
      // Set after the last write, because each write would move the modification time again. A
      // failure here does not stop the copy.
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      futimens(out, times);
      // The data must reach the disk before the rename, or a crash could leave the final name
      // leading to incomplete contents.
      if (Retry([&] { return OsCalls().fsync(out); }) != 0) ok = Fail(errno, false);
    }
    if (ok) {
      // Closed by hand because some file systems report a write error only at this point. Release
      // comes first so that the guard does not close the descriptor a second time.
      int r = OsCalls().close(guard.Release());
      if (r != 0 && errno != EINTR) ok = Fail(errno, false);
    }
  }
  // RENAME_NOREPLACE makes the kernel refuse a target that appeared since the caller looked for
  // one.
  if (ok && Retry([&] {
              return OsCalls().renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, target.c_str(),
                                         RENAME_NOREPLACE);
            }) != 0) {
    ok = Fail(errno, false);
  }
  if (!ok) {
    // Both error numbers are kept across the unlink, so the caller learns why the copy failed and
    // not how the clean-up went.
    int saved = GetOSLastError();
    int32_t savedWindows = GetWindowsLastError();
    OsCalls().unlink(scratch.c_str());
    SetOSLastError(saved, savedWindows);
  }
  return ok;
}

}  // namespace

DiskHandle OpenDiskFile(std::string_view name, uint32_t mode, bool temporary) {
  if (name.empty()) return FailHandle(ENOENT);
  // The name as spelled first: only a name missing so is searched ignoring
  // case.
  std::string path(name);
  bool resolved = false;
  // The low two bits choose the access: 0 reads, 1 writes, 2 does both, and 3 is refused.
  uint32_t access = mode & 3;
  if (access == 3) return FailHandle(EINVAL);
  // Bits 4 to 7 hold the sharing mode, and only the value 4 gives a shared lock. Mode 0x42 opens
  // for reading and writing with LOCK_SH; mode 0x12 takes LOCK_EX.
  bool exclusive = ((mode >> 4) & 0xF) != 4;
  int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC;
  for (int attempt = 0;; ++attempt) {
    int fd = Retry([&] { return OsCalls().open(path.c_str(), flags, 0); });
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR) && !resolved) {
      // Saved before the search makes system calls of its own; if no other spelling turns up, this
      // first error is the one reported.
      const int error = errno;
      resolved = true;
      std::string other = ResolveMissingDiskName(name);
      if (other == path) return FailHandle(error);
      path = std::move(other);
      fd = Retry([&] { return OsCalls().open(path.c_str(), flags, 0); });
    }
    if (fd < 0) return FailHandle(errno);
    DescriptorGuard guard(fd);
    struct stat st;
    if (Retry([&] { return OsCalls().fstat(fd, &st); }) != 0) return FailHandle(errno);
    // The kernel lets a folder be opened for reading, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) return FailHandle(EISDIR);
    // Checked by hand because a privileged process could open such a file for writing in spite of
    // its mode.
    if (access != 0 && ReadOnlyAttribute(st)) return FailHandle(EACCES);
    if (!TakeShareLock(fd, exclusive)) return kInvalidDiskHandle;
    // The file was renamed, removed or replaced before the lock was taken. Starting over lets the
    // guard close this descriptor, and the next attempt opens whatever the name leads to now.
    if (!StillNamed(path, st)) {
      if (attempt < kReplacedRetries) continue;
      return FailHandle(ENOENT);
    }
    if (temporary) {
      std::lock_guard<std::mutex> lock(Temporaries().mutex);
      // Stores the path that was really opened, after any search ignoring case, since
      // CloseDiskFile unlinks exactly this path.
      Temporaries().paths[fd] = path;
    }
    // Only a hint for reading ahead, so its result does not matter.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return guard.Release();
  }
}

DiskHandle CreateDiskFile(std::string_view name, bool temporary) {
  (void)temporary;  // a created file is never delete-on-close
  std::string path = ResolveDiskName(name);
  if (path.empty()) return FailHandle(ENOENT);
  // Works like the loop in OpenDiskFile, but the lock is exclusive and the handle keeps it until
  // it is closed.
  for (int attempt = 0;; ++attempt) {
    int fd =
        Retry([&] { return OsCalls().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); });
    if (fd < 0) return FailHandle(errno);
    DescriptorGuard guard(fd);
    struct stat st;
    if (Retry([&] { return OsCalls().fstat(fd, &st); }) != 0) return FailHandle(errno);
    if (!S_ISREG(st.st_mode)) return FailHandle(EACCES);
    if (ReadOnlyAttribute(st)) return FailHandle(EACCES);
    // Not truncated until no other handle holds the file.
    if (!TakeShareLock(fd, true)) return kInvalidDiskHandle;
    if (!StillNamed(path, st)) {
      if (attempt < kReplacedRetries) continue;
      return FailHandle(ENOENT);
    }
    if (Retry([&] { return OsCalls().ftruncate(fd, 0); }) != 0) return FailHandle(errno);
    return guard.Release();
  }
}

bool CloseDiskFile(DiskHandle handle) {
  if (handle < 0) return Fail(EBADF, false);
  std::string temporaryPath;
  {
    // The entry goes before the descriptor is closed: once closed, its number may be given to
    // another open, whose entry would then be mixed up with this one. The path is moved out so
    // that the mutex is not held during the system calls below.
    std::lock_guard<std::mutex> lock(Temporaries().mutex);
    auto it = Temporaries().paths.find(handle);
    if (it != Temporaries().paths.end()) {
      temporaryPath = std::move(it->second);
      Temporaries().paths.erase(it);
    }
  }
  if (!temporaryPath.empty()) {
    // Delete-on-close: only the last holder of the file removes it.
    struct stat st;
    // Turns this handle's own lock into an exclusive one, which succeeds only while no other open
    // file holds a flock. If it fails the file stays, and the handle is closed all the same.
    if (Retry([&] { return OsCalls().flock(handle, LOCK_EX | LOCK_NB); }) == 0 &&
        OsCalls().fstat(handle, &st) == 0 && StillNamed(temporaryPath, st)) {
      OsCalls().unlink(temporaryPath.c_str());
    }
  }
  // close is not retried: the descriptor is released even when it reports EINTR.
  if (OsCalls().close(handle) != 0 && errno != EINTR) return Fail(errno, false);
  return true;
}

// Transfers at the handle's current position and advances it. Fewer bytes than asked for means the
// end of the file was reached.
int32_t ReadDiskFile(DiskHandle handle, void* buffer, int32_t count) {
  if (!ValidTransfer(buffer, count)) return Fail(EINVAL, int32_t{-1});
  char* bytes = static_cast<char*>(buffer);
  return TransferLoop(
      count, [&](int64_t done, size_t left) { return OsCalls().read(handle, bytes + done, left); },
      false);
}

int32_t WriteDiskFile(DiskHandle handle, const void* buffer, int32_t count) {
  if (!ValidTransfer(buffer, count)) return Fail(EINVAL, int32_t{-1});
  const char* bytes = static_cast<const char*>(buffer);
  return TransferLoop(
      count, [&](int64_t done, size_t left) { return OsCalls().write(handle, bytes + done, left); },
      true);
}

int32_t ReadDiskFileAt(DiskHandle handle, int64_t offset, void* buffer, int32_t count) {
  // The last test keeps offset + done within 64 bits for each step of the loop.
  if (!ValidTransfer(buffer, count) || offset < 0 || count > INT64_MAX - offset)
    return Fail(EINVAL, int32_t{-1});
  char* bytes = static_cast<char*>(buffer);
  return TransferLoop(
      count,
      [&](int64_t done, size_t left) {
        // pread leaves the handle's position where it was, so these reads do not disturb a seek
        // followed by ReadDiskFile.
        return OsCalls().pread(handle, bytes + done, left, offset + done);
      },
      false);
}

int32_t WriteDiskFileAt(DiskHandle handle, int64_t offset, const void* buffer, int32_t count) {
  if (!ValidTransfer(buffer, count) || offset < 0 || count > INT64_MAX - offset)
    return Fail(EINVAL, int32_t{-1});
  const char* bytes = static_cast<const char*>(buffer);
  return TransferLoop(
      count,
      [&](int64_t done, size_t left) {
        return OsCalls().pwrite(handle, bytes + done, left, offset + done);
      },
      true);
}

int64_t SeekDiskFile(DiskHandle handle, int32_t origin, int64_t offset) {
  int whence;
  switch (origin) {
    case soFromBeginning:
      whence = SEEK_SET;
      break;
    case soFromCurrent:
      whence = SEEK_CUR;
      break;
    case soFromEnd:
      whence = SEEK_END;
      break;
    default:
      return Fail(EINVAL, int64_t{-1});
  }
  // A position beyond the end is allowed; the file does not grow until something is written there.
  off_t r = Retry([&] { return OsCalls().lseek(handle, offset, whence); });
  if (r < 0) return Fail(errno, int64_t{-1});
  return r;
}

// Makes the current position the end of the file. If the position lies beyond the end, the file
// grows to it.
bool TruncateDiskFile(DiskHandle handle) {
  off_t position = Retry([&] { return OsCalls().lseek(handle, 0, SEEK_CUR); });
  if (position < 0) return Fail(errno, false);
  return SetDiskFileSize(handle, position);
}

// Bytes added by growing read as zeros, and the handle's position does not move.
bool SetDiskFileSize(DiskHandle handle, int64_t size) {
  if (size < 0) return Fail(EINVAL, false);
  if (Retry([&] { return OsCalls().ftruncate(handle, size); }) != 0) return Fail(errno, false);
  return true;
}

int64_t GetDiskFileSize(DiskHandle handle) {
  struct stat st;
  if (Retry([&] { return OsCalls().fstat(handle, &st); }) != 0) return Fail(errno, int64_t{-1});
  return st.st_size;
}

bool FlushDiskFile(DiskHandle handle) {
  // fdatasync writes the data and whatever is needed to read it back, such as a new size, but may
  // leave the file times for later.
  if (Retry([&] { return OsCalls().fdatasync(handle); }) != 0) return Fail(errno, false);
  return true;
}

// Returns at once when another open file holds a conflicting lock on the range.
bool LockDiskRange(DiskHandle handle, int64_t offset, int64_t length) {
  return SetRangeLock(handle, offset, length, F_WRLCK);
}

bool UnlockDiskRange(DiskHandle handle, int64_t offset, int64_t length) {
  return SetRangeLock(handle, offset, length, F_UNLCK);
}

bool MoveDiskFile(std::string_view name, std::string_view newName) {
  std::string source = ResolveDiskName(name);
  if (source.empty() || newName.empty()) return Fail(ENOENT, false);
  struct stat st;
  // lstat looks at a symbolic link itself, so moving a link moves the link and not the file it
  // leads to.
  if (Retry([&] { return OsCalls().lstat(source.c_str(), &st); }) != 0) return Fail(errno, false);
  // The target keeps the spelling asked for; only its folders are resolved.
  std::string target = ResolveDiskName(FolderOf(newName)) + std::string(NameOf(newName));
  if (target == source) return true;
  // Searches for the new name ignoring case as well. Renaming "DATA.DAT" to "data.dat" finds the
  // source itself, which the inode comparison lets through, while any other file found here is an
  // error.
  std::string existing = ResolveDiskName(newName);
  struct stat tst;
  if (Retry([&] { return OsCalls().lstat(existing.c_str(), &tst); }) == 0 &&
      !(tst.st_dev == st.st_dev && tst.st_ino == st.st_ino)) {
    return Fail(EEXIST, false);  // never replace another file
  }
  std::unique_ptr<DescriptorGuard> held;
  // Only regular files are locked. The lock is held until the function returns, so it covers the
  // rename and the copy below.
  if (S_ISREG(st.st_mode) && !(held = HoldExclusively(source))) return false;
  // The check above can be out of date by now; RENAME_NOREPLACE lets the kernel refuse a target
  // created in between.
  int r = Retry([&] {
    return OsCalls().renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                               RENAME_NOREPLACE);
  });
  if (r == 0) return true;
  int error = errno;
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    // The file system cannot rename without replacing: a hard link refuses an
    // existing target just as well.
    if (Retry([&] { return OsCalls().link(source.c_str(), target.c_str()); }) != 0)
      return Fail(errno, false);
    if (Retry([&] { return OsCalls().unlink(source.c_str()); }) != 0) {
      int saved = errno;
      // Removes the new link so that the file is left with its old name only.
      OsCalls().unlink(target.c_str());
      return Fail(saved, false);
    }
    return true;
  }
  // The two names lie on different file systems. Only a regular file has held set; a folder or
  // link fails with EXDEV. The source is unlinked only after the copy is complete and in place.
  if (error == EXDEV && held) {
    if (!CopyAcross(held->Get(), st, target)) return false;
    if (Retry([&] { return OsCalls().unlink(source.c_str()); }) != 0) {
      // Never leave the file twice: take the copy back.
      int saved = errno;
      OsCalls().unlink(target.c_str());
      return Fail(saved, false);
    }
    return true;
  }
  return Fail(error, false);
}

bool DeleteDiskFile(std::string_view name) {
  std::string path = ResolveDiskName(name);
  if (path.empty()) return Fail(ENOENT, false);
  struct stat st;
  if (Retry([&] { return OsCalls().lstat(path.c_str(), &st); }) != 0) return Fail(errno, false);
  if (S_ISDIR(st.st_mode)) return Fail(EISDIR, false);
  std::unique_ptr<DescriptorGuard> held;
  if (S_ISREG(st.st_mode)) {
    // unlink depends on the folder's permissions and would remove a read-only file, or one that
    // others have open. This test and the lock below make both cases fail.
    if (ReadOnlyAttribute(st)) return Fail(EACCES, false);
    if (!(held = HoldExclusively(path))) return false;
  }
  if (Retry([&] { return OsCalls().unlink(path.c_str()); }) != 0) return Fail(errno, false);
  return true;
}

namespace {

// The status of the file a name leads to (resolved ignoring case); false with
// the error stored when it cannot be reached.
bool StatName(std::string_view name, std::string& path, struct stat& st) {
  if (name.empty()) return Fail(ENOENT, false);
  // The name as spelled first: only a name missing so is searched ignoring
  // case.
  path.assign(name);
  if (Retry([&] { return OsCalls().stat(path.c_str(), &st); }) == 0) return true;
  // Kept because the search may change errno before this error is reported.
  const int error = errno;
  std::string resolved = ResolveMissingDiskName(name);
  if (resolved == path) return Fail(error, false);
  path = std::move(resolved);
  if (Retry([&] { return OsCalls().stat(path.c_str(), &st); }) != 0) return Fail(errno, false);
  return true;
}

}  // namespace

int32_t GetDiskFileAttributes(std::string_view name) {
  std::string path;
  struct stat st;
  if (!StatName(name, path, st)) return -1;
  int32_t attributes = 0;
  // Read-only: the owner's write bit is off (as the attribute is kept), or
  // this process may not write the file (permissions, read-only mount).
  if (ReadOnlyAttribute(st) || (!S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) != 0 &&
                                (errno == EACCES || errno == EROFS || errno == EPERM)))
    attributes |= faReadOnly;
  std::string_view base = NameOf(path);
  // Hidden follows the leading dot convention: "/data/.lock" is hidden, while "." and ".." are
  // not.
  if (!base.empty() && base.front() == '.' && base != "." && base != "..") attributes |= faHidden;
  if (S_ISDIR(st.st_mode))
    attributes |= faDirectory;
  else if (S_ISREG(st.st_mode))
    attributes |= faArchive;
  else
    attributes |= faSysFile;
  return attributes;
}

// Packs the local modification time as a DOS date: years since 1980 from bit 25, month from 21,
// day from 16, hour from 11, minute from 5, and half the seconds in the low bits. 15 March 2024
// 10:30:45 gives 0x586F53D6, which reads back as 10:30:44.
int32_t GetDiskFileDate(std::string_view name) {
  std::string path;
  struct stat st;
  if (!StatName(name, path, st)) return -1;
  if (S_ISDIR(st.st_mode)) return Fail(EISDIR, int32_t{-1});
  struct tm local {};
  time_t seconds = st.st_mtim.tv_sec;
  if (!localtime_r(&seconds, &local)) return Fail(EOVERFLOW, int32_t{-1});
  int year = local.tm_year + 1900;
  // Dates outside the format are held at its ends: 1 January 1980 at midnight here, and 31
  // December 2107 23:59:58 below, as 7 bits of years reach 1980 + 127.
  if (year < 1980) return (0 << 25) | (1 << 21) | (1 << 16);
  if (year > 2107)
    return static_cast<int32_t>((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) |
                                (59u << 5) | 29u);
  // Built unsigned because years from 2044 on reach the top bit. A leap second of 60 counts as 59,
  // so the stored seconds stay within what SetDiskFileDate accepts.
  uint32_t dos =
      (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
      (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
      (static_cast<uint32_t>(local.tm_min) << 5) |
      (static_cast<uint32_t>(std::min(local.tm_sec, 59)) / 2);
  // Dates from 2044 on come out negative, so callers must compare with -1 exactly. No date can
  // equal -1, as that would need month 15.
  return static_cast<int32_t>(dos);
}

bool DiskFileExists(std::string_view name) {
  // False for a folder too, since GetDiskFileDate refuses folders.
  return GetDiskFileDate(name) != -1;
}

bool SetDiskFileDate(DiskHandle handle, int32_t date) {
  uint32_t dos = static_cast<uint32_t>(date);
  int month = static_cast<int>((dos >> 21) & 15), day = static_cast<int>((dos >> 16) & 31);
  int hour = static_cast<int>((dos >> 11) & 31), minute = static_cast<int>((dos >> 5) & 63);
  // The field counts steps of two seconds: 29 means 58, while 30 would give 60 and is refused
  // below.
  int second = static_cast<int>(dos & 31) * 2;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
    return Fail(EINVAL, false);
  struct tm local {};
  local.tm_year = static_cast<int>(dos >> 25) + 80;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Lets mktime work out whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  // -1 can only mean failure here, because the dates accepted start in 1980.
  time_t seconds = mktime(&local);
  // mktime moves a day past the month's end (February 30) into the next one.
  if (seconds == static_cast<time_t>(-1) || local.tm_mday != day || local.tm_mon != month - 1)
    return Fail(EINVAL, false);
  // UTIME_OMIT leaves the access time as it is.
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  if (futimens(handle, times) != 0) return Fail(errno, false);
  return true;
}

bool ReplaceDiskFile(std::string_view name, std::string_view newName) {
  std::string source = ResolveDiskName(name);
  if (source.empty() || newName.empty()) return Fail(ENOENT, false);
  struct stat st;
  if (Retry([&] { return OsCalls().lstat(source.c_str(), &st); }) != 0) return Fail(errno, false);
  if (S_ISDIR(st.st_mode)) return Fail(EISDIR, false);
  if (!S_ISREG(st.st_mode)) return Fail(EINVAL, false);
  // An existing target keeps its spelling; a new one takes the spelling asked for.
  std::string target = ResolveDiskName(newName);
  struct stat tst;
  bool targetExists = Retry([&] { return OsCalls().lstat(target.c_str(), &tst); }) == 0;
  if (!targetExists) target = ResolveDiskName(FolderOf(newName)) + std::string(NameOf(newName));
  // Both names already lead to one file, so there is nothing to replace and the name keeps its
  // present spelling.
  if (targetExists && tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) return true;
  if (targetExists && S_ISDIR(tst.st_mode)) return Fail(EISDIR, false);
  // Source and target are both held before the rename, so neither can be open through another
  // handle. The locks do not wait, so two opposite replacements cannot block each other.
  std::unique_ptr<DescriptorGuard> heldSource = HoldExclusively(source);
  if (!heldSource) return false;
  std::unique_ptr<DescriptorGuard> heldTarget;
  if (targetExists && S_ISREG(tst.st_mode) && !(heldTarget = HoldExclusively(target))) return false;
  // Replaces the target in one step: anyone opening the name gets either the old file or the new
  // one. Unlike MoveDiskFile, there is no copy when the names lie on different file systems.
  if (Retry([&] {
        return OsCalls().renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 0);
      }) != 0)
    return Fail(errno, false);
  return true;
}

namespace {

// A folder name without its final "/" (the root stays "/").
std::string_view WithoutFinalDelimiter(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  return name;
}

}  // namespace

bool CreateDiskFolder(std::string_view name) {
  // Cuts the final "/" so that the last part of the name is the folder to be created.
  name = WithoutFinalDelimiter(name);
  if (name.empty()) return Fail(ENOENT, false);
  std::string existing = ResolveDiskName(name);
  struct stat st;
  // mkdir alone would accept a name that differs from an existing one only in case; this lookup
  // refuses it.
  if (Retry([&] { return OsCalls().lstat(existing.c_str(), &st); }) == 0)
    return Fail(EEXIST, false);
  std::string path = ResolveDiskName(FolderOf(name)) + std::string(NameOf(name));
  // Creates one level only, so the parent folder must exist.
  if (mkdir(path.c_str(), 0777) != 0) return Fail(errno, false);
  return true;
}

bool RemoveDiskFolder(std::string_view name) {
  name = WithoutFinalDelimiter(name);
  std::string path = ResolveDiskName(name);
  if (path.empty()) return Fail(ENOENT, false);
  // rmdir fails on a folder that still has entries, so no contents are ever removed here.
  if (rmdir(path.c_str()) != 0) return Fail(errno, false);
  return true;
}

namespace {

bool LessIgnoringCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII.
    const auto x = static_cast<unsigned char>(AsciiUpper(a[i]));
    const auto y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y;
  }
  // A name that is the beginning of another comes first. Names equal but for case fall back to
  // their plain bytes, "A.DAT" before "a.dat", so the sorted order does not depend on the order
  // the folder was read in.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

TDiskEntryKind KindOf(const std::string& folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return TDiskEntryKind::File;
    case DT_DIR:
      return TDiskEntryKind::Folder;
    case DT_LNK:
    case DT_UNKNOWN:
      // The entry type does not say enough: a link's target has to be looked up, and some file
      // systems report no type at all.
      break;
    default:
      return TDiskEntryKind::Other;
  }
  std::string full = folder + entry.d_name;
  struct stat st;
  if (OsCalls().lstat(full.c_str(), &st) != 0) return TDiskEntryKind::Other;
  bool link = S_ISLNK(st.st_mode);
  // Follows the link; one that leads nowhere counts as Other.
  if (link && OsCalls().stat(full.c_str(), &st) != 0) return TDiskEntryKind::Other;
  if (S_ISREG(st.st_mode)) return TDiskEntryKind::File;
  // A link to a folder keeps a kind of its own, while a link to a file counts as a plain file.
  if (S_ISDIR(st.st_mode)) return link ? TDiskEntryKind::FolderLink : TDiskEntryKind::Folder;
  return TDiskEntryKind::Other;
}

}  // namespace

void GetDiskFolderEntries(std::vector<TDiskEntry>& list, std::string_view mask) {
  list.clear();
  std::string folder = ResolveDiskName(FolderOf(mask));
  std::string_view pattern = NameOf(mask);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "." : folder.c_str()),
                                          &closedir);
  // The list is empty here just as it is when nothing matches; the stored error tells the cause.
  if (!dir) {
    SetOSLastError(errno);
    return;
  }
  while (dirent* entry = readdir(dir.get())) {
    std::string_view entryName(entry->d_name);
    if (entryName == "." || entryName == "..") continue;
    if (!MatchesMask(entryName, pattern)) continue;
    list.push_back({std::string(entryName), KindOf(folder, *entry)});
  }
  std::sort(list.begin(), list.end(), [](const TDiskEntry& a, const TDiskEntry& b) {
    return LessIgnoringCase(a.Name, b.Name);
  });
}

void GetDiskFileNames(std::vector<std::string>& list, std::string_view mask, bool withExtension) {
  list.clear();
  std::vector<TDiskEntry> entries;
  GetDiskFolderEntries(entries, mask);
  for (const TDiskEntry& entry : entries) {
    if (entry.Kind != TDiskEntryKind::File || entry.Name.front() == '.') continue;
    if (withExtension)
      list.push_back(entry.Name);
    else
      list.push_back(entry.Name.substr(0, entry.Name.rfind('.')));
  }
  // Sorted again because cutting extensions can change the order: "A-1.DAT" comes before "A.DAT",
  // but "A" comes before "A-1".
  std::sort(list.begin(), list.end(), LessIgnoringCase);
}

std::string GetCurrentDirectoryName() {
  // With a null buffer getcwd allocates the text by malloc, so it has to be released with free.
  std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd) return Fail(errno, std::string());
  return std::string(cwd.get());
}

std::string GetTempDirectory() {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The folder is not checked, but the result ends in "/" so that
  // a file name can be appended directly.
  std::string folder = (env && *env) ? env : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string GetComputerNameStr() {
  // The last byte is kept out of the call, so the name stays terminated even when it is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return Fail(errno, std::string());
  std::string result(name);
  if (result.size() > 15) result.resize(15);
  return result;
}

// --- Multi-step table operations -------------------------------------------

bool FlushDiskFolder(std::string_view name) {
  std::string path = ResolveDiskName(name);
  // An empty name stands for the current folder.
  if (path.empty()) path = ".";
  int fd =
      Retry([&] { return OsCalls().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return Fail(errno, false);
  DescriptorGuard guard(fd);
  // Syncing a file does not by itself make its folder entry durable; created, renamed or deleted
  // names need this sync of the folder.
  if (Retry([&] { return OsCalls().fsync(fd); }) != 0) return Fail(errno, false);
  return true;
}

// For a caller that already holds the file. Unlike DeleteDiskFile it takes no lock, because a
// second open would conflict with the caller's own flock, and it does not test the read-only bit.
bool DeleteHeldDiskFile(std::string_view name) {
  std::string path = ResolveDiskName(name);
  if (path.empty()) return Fail(ENOENT, false);
  if (Retry([&] { return OsCalls().unlink(path.c_str()); }) != 0) return Fail(errno, false);
  return true;
}

// Gives 1 for the same file system, 0 for different ones and -1 on failure, so the result must not
// be used as a plain truth value. Both names must exist.
int32_t SameDiskFileSystem(std::string_view a, std::string_view b) {
  std::string pathA = ResolveDiskName(a);
  std::string pathB = ResolveDiskName(b);
  struct stat stA;
  struct stat stB;
  if (pathA.empty() || pathB.empty()) return Fail(ENOENT, int32_t{-1});
  if (Retry([&] { return OsCalls().stat(pathA.c_str(), &stA); }) != 0) return Fail(errno, -1);
  if (Retry([&] { return OsCalls().stat(pathB.c_str(), &stB); }) != 0) return Fail(errno, -1);
  return stA.st_dev == stB.st_dev ? 1 : 0;
}

bool EnsurePrivateDiskFolder(std::string_view name) {
  name = WithoutFinalDelimiter(name);
  if (name.empty()) return Fail(ENOENT, false);
  std::string path = ResolveDiskName(name);
  struct stat st;
  if (Retry([&] { return OsCalls().lstat(path.c_str(), &st); }) != 0) {
    if (errno != ENOENT) return Fail(errno, false);
    // EEXIST is accepted because another process may have created the folder since the lookup; the
    // tests below then decide whether it will do.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(errno, false);
    if (Retry([&] { return OsCalls().lstat(path.c_str(), &st); }) != 0) return Fail(errno, false);
  }
  // lstat was used, so a link to a folder fails the first test. The folder must also belong to the
  // effective user and give group and others no rights: 0700 passes, while 0750 leaves 050 and is
  // refused. An existing folder's mode is not changed.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return Fail(EACCES, false);
  return true;
}

}  // namespace platform
