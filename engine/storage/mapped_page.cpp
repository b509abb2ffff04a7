/*
 * Each check that fails, like a failed open or mmap, ends in nullptr, so a caller has one result
 * to test before it loads from the page.
 */
#include "engine/storage/mapped_page.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace ordo {

namespace {

// File systems whose mapped pages are the pages positioned reads and writes
// of every process on this machine go through.
bool LocalFileSystem(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  // The Btrfs and F2FS numbers have bit 31 set: where long is 32 bits and signed, they match only
  // through the unsigned cast.
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

size_t PageSize() {
  return static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

const uint8_t* MapLocalFirstPage(int fd, int64_t minSize) {
  if (fd < 0) return nullptr;
  struct stat info {};
  // With a minSize of 0 an empty file passes the first size test; the second one refuses it.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < minSize ||
      info.st_size < 1 || !LocalFileSystem(fd)) {
    return nullptr;
  }
  // The length is a whole page even for a shorter file: with 4096-byte pages and a 100-byte file,
  // bytes 100 to 4095 read as zero.
  void* page = ::mmap(nullptr, PageSize(), PROT_READ, MAP_SHARED, fd, 0);
  return page == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(page);
}

const uint8_t* MapLocalFirstPage(const std::string& fileName, int64_t minSize) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const uint8_t* page = MapLocalFirstPage(fd, minSize);
  ::close(fd);
  return page;
}

// Clearing the caller's own pointer makes a second call do nothing.
void UnmapFirstPage(const uint8_t*& page) noexcept {
  if (page == nullptr) return;
  ::munmap(const_cast<uint8_t*>(page), PageSize());
  page = nullptr;
}

}  // namespace ordo
