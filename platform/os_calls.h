#pragma once
// The operating-system call seam. Every file wrapper of the platform layer
// (file_io.h) and the TCP client (tcp_client.h) reach the kernel through the
// table returned by OsCalls(), so
// tests can swap in functions that fail with EIO, ENOSPC or EINTR, transfer
// fewer bytes than asked, or refuse ftruncate or lseek, and check that each
// failure surfaces as its error.
//
// Contract: each entry has the signature and errno behaviour of the libc call
// it stands for. The table is process-wide; ScopedOsCalls installs a
// replacement for the lifetime of one object and restores the previous table
// on destruction. Replace it only while no other thread is inside a wrapper
// (tests do it before starting any work).

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace platform {

struct OsCallTable {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*fdatasync)(int fd);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*flock)(int fd, int operation);
  // fcntl with a struct flock argument (F_OFD_SETLK, F_OFD_GETLK, ...).
  int (*fcntl_lock)(int fd, int command, struct flock* lock);
  int (*renameat2)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                   unsigned int flags);
  int (*link)(const char* oldpath, const char* newpath);
  int (*unlink)(const char* path);
  // Sockets.
  int (*socket)(int domain, int type, int protocol);
  int (*connect)(int fd, const struct sockaddr* address, socklen_t length);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
  ssize_t (*send)(int fd, const void* buffer, size_t count, int flags);
  ssize_t (*recv)(int fd, void* buffer, size_t count, int flags);
  // stat of a name looked up in the folder open as dirfd (a name's look-up
  // that walks one step instead of the whole path).
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
};

// The table of the real libc calls.
const OsCallTable& DefaultOsCalls() noexcept;
// The table in force.
const OsCallTable& OsCalls() noexcept;

// Installs a replacement table for its own lifetime. The table must outlive
// the object. Nesting restores in reverse order.
class ScopedOsCalls {
 public:
  explicit ScopedOsCalls(const OsCallTable& table) noexcept;
  ~ScopedOsCalls();
  ScopedOsCalls(const ScopedOsCalls&) = delete;
  ScopedOsCalls& operator=(const ScopedOsCalls&) = delete;

 private:
  const OsCallTable* previous_;
};

}  // namespace platform
