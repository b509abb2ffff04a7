/*
 * Routes kernel calls through one process-wide pointer to a table of functions. The pointer starts
 * at a constant table of the libc calls, and OsCalls() loads it anew on each use. A ScopedOsCalls
 * object swaps the pointer and keeps the table it found, so nested objects must end in reverse
 * order of their creation.
 */
#include "platform/os_calls.h"

#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

// libc declares open and fcntl as variadic, so their addresses do not fit the fixed signatures of
// the table.
int RealOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int RealFcntlLock(int fd, int command, struct flock* lock) {
  return ::fcntl(fd, command, lock);
}
int RealRenameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                  unsigned int flags) {
  return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}
int RealStat(const char* path, struct stat* st) {
  return ::stat(path, st);
}
int RealLstat(const char* path, struct stat* st) {
  return ::lstat(path, st);
}
int RealFstat(int fd, struct stat* st) {
  return ::fstat(fd, st);
}
int RealFstatat(int dirfd, const char* path, struct stat* st, int flags) {
  return ::fstatat(dirfd, path, st, flags);
}
int RealConnect(int fd, const struct sockaddr* address, socklen_t length) {
  return ::connect(fd, address, length);
}

// The entries are positional and must follow the member order of OsCallTable. Neighbours of one
// type, such as fdatasync and fsync, would compile even if exchanged.
const OsCallTable kDefaultTable = {
    &RealOpen,  &::close,     &::read,        &::write,       &::pread,   &::pwrite,
    &::lseek,   &::ftruncate, &::fdatasync,   &::fsync,       &RealFstat, &RealStat,
    &RealLstat, &::flock,     &RealFcntlLock, &RealRenameat2, &::link,    &::unlink,
    &::socket,  &RealConnect, &::poll,        &::send,        &::recv,        &RealFstatat,
};

std::atomic<const OsCallTable*> current_table{&kDefaultTable};

}  // namespace

const OsCallTable& DefaultOsCalls() noexcept {
  return kDefaultTable;
}
const OsCallTable& OsCalls() noexcept {
  // The acquire load pairs with the release on installation, so a reader also sees the contents of
  // the new table.
  return *current_table.load(std::memory_order_acquire);
}

ScopedOsCalls::ScopedOsCalls(const OsCallTable& table) noexcept
    : previous_(current_table.exchange(&table, std::memory_order_acq_rel)) {}

ScopedOsCalls::~ScopedOsCalls() {
  current_table.store(previous_, std::memory_order_release);
}

}  // namespace platform
