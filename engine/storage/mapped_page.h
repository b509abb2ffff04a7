#pragma once
// The first page of a table's file, mapped read-only and shared: on a
// local file system the kernel holds one copy of the page for every
// process, so a load from the mapping gives the bytes a
// positioned read would, without a system call. Checks that run at every
// lock read a few bytes there (a change counter).
//
// The mapping's own calls bypass the OS-call seam: they move no byte of the
// files, so the calls the seam counts and fails stay the table's own.
// A page past the end of its file cannot be read (the process would stop
// with SIGBUS): map only a file that holds at least one byte and that the
// engine never cuts to nothing while it is open (not the journal, which a
// give-up whose header write failed empties).

#include <cstdint>
#include <string>

namespace ordo {

// The first page of the open file fd, mapped read-only and shared; nullptr
// when it cannot be, when the file is not a regular one holding at least
// minSize bytes, or when it lies on a file system other than a local one
// (a network file system may serve a mapped page from a copy).
const uint8_t* MapLocalFirstPage(int fd, int64_t minSize);
// The same for the file named, opened for the mapping only (the descriptor
// is closed at once; the mapping keeps the file).
const uint8_t* MapLocalFirstPage(const std::string& fileName, int64_t minSize);
// Unmaps a page of MapLocalFirstPage (nothing for nullptr) and clears it.
void UnmapFirstPage(const uint8_t*& page) noexcept;

}  // namespace ordo
