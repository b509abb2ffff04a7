/*
 * Exercises the disk file calls against real files, checking both what each call returns and the
 * error it leaves behind. Each test builds its files in its own temporary folder through the plain
 * text helpers, acts on them through handles or names, then reads the disk back to see what
 * changed. Errors are read through two channels, a Windows code and an OS code, directly after the
 * failing call. Most tests hold a handle open on purpose, so the scope in which it closes is part
 * of what they check. Names are often respelled in another case, because lookups must find the
 * existing entry whatever its case.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "platform/os_error.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

using test::ReadFileText;
using test::TTempFolder;
using test::WriteFileText;

// Access mode and share mode travel in one word. The share part decides whether a second open
// succeeds, so the tests pair these constants to set up a conflict or avoid one.
constexpr uint32_t kSharedRW = fmOpenReadWrite | fmShareDenyNone;
constexpr uint32_t kExclusiveRW = fmOpenReadWrite | fmShareExclusive;
constexpr uint32_t kSharedRead = fmOpenRead | fmShareDenyNone;

// Owns a handle for the test's duration.
struct Handle {
  explicit Handle(DiskHandle h) : h(h) {}
  ~Handle() {
    // A test that closes h itself must then set it to kInvalidDiskHandle, or the same handle is
    // closed a second time here.
    if (h != kInvalidDiskHandle) CloseDiskFile(h);
  }
  bool Valid() const { return h != kInvalidDiskHandle; }
  DiskHandle h;
};

// Call this straight after the refused operation, before another call can replace the last error.
// Both channels must name the same cause.
void ExpectSharingViolation() {
  EXPECT_EQ(GetWindowsLastError(), kWinErrorSharingViolation);
  EXPECT_EQ(GetOSLastError(), kSharingViolationErrno);
}

// The framework builds a new fixture object for each test, so file names can repeat between tests,
// and listings of "*" can be compared with exact lists.
class FileIoTest : public ::testing::Test {
 protected:
  TTempFolder dir_;
};

TEST_F(FileIoTest, SharedOpensCoexistAndExclusiveOpensRefuseEveryOther) {
  std::string path = dir_.File("T.DAT");
  WriteFileText(path, "data");
  struct Case {
    uint32_t first, second;
    bool secondOpens;
  } cases[] = {
      {kSharedRW, kSharedRW, true},        {kSharedRW, kSharedRead, true},
      {kSharedRW, kExclusiveRW, false},    {kExclusiveRW, kSharedRW, false},
      {kExclusiveRW, kExclusiveRW, false}, {fmOpenRead | fmShareExclusive, kSharedRead, false},
  };
  // Both handles close at the end of each round, b before a, so every pair starts on a free file.
  // The last pair only reads on both sides and is still refused: the share mode decides, not the
  // access.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    Handle a(OpenDiskFile(path, c.first));
    ASSERT_TRUE(a.Valid());
    Handle b(OpenDiskFile(path, c.second));
    EXPECT_EQ(b.Valid(), c.secondOpens);
    if (!c.secondOpens) ExpectSharingViolation();
  }
  // Every handle closed: an exclusive open works again.
  Handle again(OpenDiskFile(path, kExclusiveRW));
  // Fails if a refused open in the loop left its claim on the file behind.
  EXPECT_TRUE(again.Valid());
}

TEST_F(FileIoTest, OpenFailuresCarryTheirErrors) {
  struct Case {
    std::string name;
    int32_t windows;
    int error;
  } cases[] = {
      {dir_.File("missing.dat"), kWinErrorFileNotFound, ENOENT},
      {dir_.File("nofolder/x.dat"), kWinErrorFileNotFound, ENOENT},
      {dir_.Path(), kWinErrorAccessDenied, EISDIR},  // a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's error. The first two cases both expect ENOENT, so a stale value
    // could otherwise pass for a fresh one.
    SetOSLastError(0);
    EXPECT_EQ(OpenDiskFile(c.name, kSharedRW), kInvalidDiskHandle);
    // A missing folder on the way gives the same Windows code as a missing file, not one of its
    // own.
    EXPECT_EQ(GetWindowsLastError(), c.windows);
    EXPECT_EQ(GetOSLastError(), c.error);
  }
}

TEST_F(FileIoTest, ReadOnlyAttributeRefusesWritingButAllowsReading) {
  std::string path = dir_.File("ro.dat");
  WriteFileText(path, "keep");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // Masked, because other attribute bits may be set beside faReadOnly.
  EXPECT_EQ(GetDiskFileAttributes(path) & faReadOnly, faReadOnly);
  EXPECT_EQ(OpenDiskFile(path, kSharedRW), kInvalidDiskHandle);
  EXPECT_EQ(GetOSLastError(), EACCES);
  EXPECT_EQ(CreateDiskFile(path), kInvalidDiskHandle);
  EXPECT_EQ(GetOSLastError(), EACCES);
  // On POSIX, unlink asks for write permission on the folder and not on the file, so this refusal
  // has to come from a check of the file itself.
  EXPECT_FALSE(DeleteDiskFile(path));
  EXPECT_EQ(GetWindowsLastError(), kWinErrorAccessDenied);
  Handle r(OpenDiskFile(path, kSharedRead));
  ASSERT_TRUE(r.Valid());
  char buffer[8] = {};
  // Asks for 8 bytes and gets the 4 that exist. The buffer started as zeros, so the string built
  // from it ends after "keep".
  EXPECT_EQ(ReadDiskFile(r.h, buffer, 8), 4);
  EXPECT_EQ(std::string(buffer), "keep");
  EXPECT_EQ(ReadFileText(path), "keep");
}

TEST_F(FileIoTest, CreateAlwaysEmptiesAFreeFileAndRefusesAHeldOneWithDataIntact) {
  std::string path = dir_.File("C.DAT");
  WriteFileText(path, "precious");
  {
    Handle held(OpenDiskFile(path, kSharedRead));
    ASSERT_TRUE(held.Valid());
    // Even a reader that shares everything blocks the creation, since a created file is held
    // unshared.
    EXPECT_EQ(CreateDiskFile(path), kInvalidDiskHandle);
    ExpectSharingViolation();
    // The refusal must come before any truncation; emptying first and checking afterwards would
    // lose these bytes.
    EXPECT_EQ(ReadFileText(path), "precious");
  }
  Handle created(CreateDiskFile(path));
  ASSERT_TRUE(created.Valid());
  // The inner scope has closed the reader, so the same call now succeeds and the 8 old bytes are
  // gone.
  EXPECT_EQ(GetDiskFileSize(created.h), 0);
  // A created file is unshared while open.
  EXPECT_EQ(OpenDiskFile(path, kSharedRead), kInvalidDiskHandle);
  ExpectSharingViolation();
}

TEST_F(FileIoTest, DeleteAndRenameOfAHeldFileAreRefusedWithDataIntact) {
  std::string path = dir_.File("H.DAT");
  WriteFileText(path, "held data");
  Handle held(OpenDiskFile(path, kSharedRW));
  ASSERT_TRUE(held.Valid());
  EXPECT_FALSE(DeleteDiskFile(path));
  ExpectSharingViolation();
  EXPECT_FALSE(MoveDiskFile(path, dir_.File("N.DAT")));
  ExpectSharingViolation();
  EXPECT_EQ(ReadFileText(path), "held data");
  // A refused move must not leave a target behind either.
  EXPECT_FALSE(DiskFileExists(dir_.File("N.DAT")));
  CloseDiskFile(held.h);
  // Marks the handle as closed so that the destructor skips it.
  held.h = kInvalidDiskHandle;
  EXPECT_TRUE(MoveDiskFile(path, dir_.File("N.DAT")));
  EXPECT_EQ(ReadFileText(dir_.File("N.DAT")), "held data");
  EXPECT_TRUE(DeleteDiskFile(dir_.File("n.dat")));  // found ignoring case
  EXPECT_FALSE(DiskFileExists(dir_.File("N.DAT")));
  EXPECT_FALSE(DeleteDiskFile(dir_.File("N.DAT")));
  EXPECT_EQ(GetOSLastError(), ENOENT);
}

TEST_F(FileIoTest, RenameNeverReplacesAnExistingTarget) {
  WriteFileText(dir_.File("a.dat"), "A");
  WriteFileText(dir_.File("b.dat"), "B");
  // Only "b.dat" is on disk. A plain rename would overwrite it under the first spelling, and on a
  // file system that minds case would create a second file under the other, so the target has to
  // be looked up ignoring case first.
  for (const char* target : {"b.dat", "B.DAT"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(MoveDiskFile(dir_.File("a.dat"), dir_.File(target)));
    EXPECT_EQ(GetOSLastError(), EEXIST);
    EXPECT_EQ(GetWindowsLastError(), kWinErrorFileExists);
  }
  EXPECT_EQ(ReadFileText(dir_.File("a.dat")), "A");
  EXPECT_EQ(ReadFileText(dir_.File("b.dat")), "B");
  // Another spelling of the file's own name is a rename, not a replacement.
  EXPECT_TRUE(MoveDiskFile(dir_.File("a.dat"), dir_.File("A.DAT")));
  std::vector<std::string> names;
  GetDiskFileNames(names, dir_.File("*"), true);
  // The listing gives names as stored, so it shows that the new spelling reached the disk and that
  // "a.dat" did not stay beside it.
  EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "b.dat"}));
}

TEST_F(FileIoTest, MoveAcrossFileSystemsCopiesAndRemovesTheSource) {
  struct stat shm;
  if (stat("/dev/shm", &shm) != 0) GTEST_SKIP() << "no second file system";
  TTempFolder other("/dev/shm");
  // The move must cross file systems, or the copy path is not what is tested.
  struct stat here, there;
  ASSERT_EQ(stat(dir_.Path().c_str(), &here), 0);
  ASSERT_EQ(stat(other.Path().c_str(), &there), 0);
  if (here.st_dev == there.st_dev)
    GTEST_SKIP() << "the temporary folder lies in /dev/shm's file system";
  std::string source = dir_.File("move.dat");
  std::string payload(200000, 'x');
  // One odd byte deep inside the payload makes the contents depend on position, so a copy with
  // blocks lost or out of order would show.
  payload[123456] = 'y';
  WriteFileText(source, payload);
  // Read now, because the source is gone after the move.
  int32_t date = GetDiskFileDate(source);
  std::string target = other.File("moved.dat");
  ASSERT_TRUE(MoveDiskFile(source, target)) << GetOSLastError();
  EXPECT_FALSE(DiskFileExists(source));
  EXPECT_EQ(ReadFileText(target), payload);
  // A copy is a new file with a new time unless the move carries the old one over.
  EXPECT_EQ(GetDiskFileDate(target), date);
  // Back again onto an existing name: refused, both files kept.
  WriteFileText(source, "new");
  EXPECT_FALSE(MoveDiskFile(target, source));
  EXPECT_EQ(ReadFileText(source), "new");
  EXPECT_EQ(ReadFileText(target), payload);
  std::vector<std::string> leftovers;
  GetDiskFileNames(leftovers, other.File("*"), true);
  // Neither the finished copy nor the refused move back may leave a partial or temporary file
  // here.
  EXPECT_EQ(leftovers, std::vector<std::string>{"moved.dat"});
}

// Classic POSIX record locks belong to the process: two descriptors in one process never conflict,
// and closing any descriptor of the file drops them all. Here locks must belong to the handle
// instead.
TEST_F(FileIoTest, TwoHandlesOfOneProcessExcludeEachOthersRanges) {
  std::string path = dir_.File("L.DAT");
  WriteFileText(path, "");
  Handle a(OpenDiskFile(path, kSharedRW));
  Handle b(OpenDiskFile(path, kSharedRW));
  ASSERT_TRUE(a.Valid() && b.Valid());
  // Offsets near 4 GB on an empty file: the engine's lock bytes.
  EXPECT_TRUE(LockDiskRange(a.h, 0xFFFFFFFF, 1));
  // Covers 0xFFFEFFFF up to and including 0xFFFFFFFD. With the byte locked above, a now holds two
  // separate ranges with 0xFFFFFFFE free between them.
  EXPECT_TRUE(LockDiskRange(a.h, 0xFFFEFFFF, 65536 - 1));
  EXPECT_FALSE(LockDiskRange(b.h, 0xFFFFFFFF, 1));
  EXPECT_EQ(GetWindowsLastError(), kWinErrorLockViolation);
  // Bytes 0xFFFF0000 and 0xFFFF0001 lie inside a's long range; a partial overlap is enough to
  // refuse.
  EXPECT_FALSE(LockDiskRange(b.h, 0xFFFF0000, 2));
  EXPECT_TRUE(LockDiskRange(b.h, 0xFFFEFFFE, 1));  // just before a's range
  EXPECT_EQ(GetDiskFileSize(a.h), 0);              // locks write nothing
  // Closing another descriptor of the file keeps a's locks.
  {
    Handle c(OpenDiskFile(path, kSharedRead));
    ASSERT_TRUE(c.Valid());
  }
  // Still refused after c has closed, so a's lock survived.
  EXPECT_FALSE(LockDiskRange(b.h, 0xFFFFFFFF, 1));
  // Frees just this one byte; the long range stays locked until a is closed.
  EXPECT_TRUE(UnlockDiskRange(a.h, 0xFFFFFFFF, 1));
  EXPECT_TRUE(LockDiskRange(b.h, 0xFFFFFFFF, 1));
  // Closing a releases the rest of its locks.
  CloseDiskFile(a.h);
  a.h = kInvalidDiskHandle;
  // The same request that was refused earlier, now granted because closing a dropped its long
  // range.
  EXPECT_TRUE(LockDiskRange(b.h, 0xFFFF0000, 2));
}

TEST_F(FileIoTest, ReadOnlyHandleLockExcludesWritersLocks) {
  std::string path = dir_.File("R.DAT");
  WriteFileText(path, "");
  Handle reader(OpenDiskFile(path, kSharedRead));
  Handle writer(OpenDiskFile(path, kSharedRW));
  ASSERT_TRUE(reader.Valid() && writer.Valid());
  // An fcntl write lock needs a descriptor open for writing, yet a lock taken through a read-only
  // handle must still exclude others.
  EXPECT_TRUE(LockDiskRange(reader.h, 0xFFFFFF00, 1));
  // The range runs from 0xFFFF0000 to 0xFFFFFFFF and so contains the reader's single byte at
  // 0xFFFFFF00.
  EXPECT_FALSE(LockDiskRange(writer.h, 0xFFFF0000, 65536));
  EXPECT_TRUE(UnlockDiskRange(reader.h, 0xFFFFFF00, 1));
  EXPECT_TRUE(LockDiskRange(writer.h, 0xFFFF0000, 65536));
  EXPECT_FALSE(LockDiskRange(reader.h, 0xFFFFFF00, 1));
}

TEST_F(FileIoTest, InvalidRangesAreRefused) {
  std::string path = dir_.File("I.DAT");
  WriteFileText(path, "");
  Handle h(OpenDiskFile(path, kSharedRW));
  ASSERT_TRUE(h.Valid());
  struct {
    int64_t offset, length;
  } cases[] = {{0, 0}, {-1, 1}, {10, -5}, {INT64_MAX, 2}};
  // POSIX locking would accept some of these: length 0 means "to the end", and offset 10 with
  // length -5 means bytes 5 to 9. In the last case offset plus length overflows 64 bits.
  for (auto c : cases) {
    EXPECT_FALSE(LockDiskRange(h.h, c.offset, c.length)) << c.offset << "," << c.length;
    EXPECT_EQ(GetOSLastError(), EINVAL);
  }
  // A zero length must not turn into "to the end of all offsets".
  Handle other(OpenDiskFile(path, kSharedRW));
  // If {0, 0} had locked everything through h, byte 500 would be refused to this second handle.
  EXPECT_TRUE(LockDiskRange(other.h, 500, 1));
}

TEST_F(FileIoTest, PositionsSeekAndTruncate) {
  std::string path = dir_.File("P.DAT");
  Handle h(CreateDiskFile(path));
  ASSERT_TRUE(h.Valid());
  std::string hundred(100, 'a');
  EXPECT_EQ(WriteDiskFile(h.h, hundred.data(), 100), 100);
  // 100 - 3 = 97, which leaves 3 bytes for the read of 10 below.
  EXPECT_EQ(SeekDiskFile(h.h, soFromEnd, -3), 97);
  char buf[10];
  EXPECT_EQ(ReadDiskFile(h.h, buf, 10), 3);
  EXPECT_EQ(SeekDiskFile(h.h, soFromCurrent, 0), 100);
  EXPECT_EQ(SeekDiskFile(h.h, soFromBeginning, 40), 40);
  // Cuts at the current position, 40, so the seek before it decides the new size.
  EXPECT_TRUE(TruncateDiskFile(h.h));
  EXPECT_EQ(GetDiskFileSize(h.h), 40);
  // A negative position is refused and the position stays.
  EXPECT_EQ(SeekDiskFile(h.h, soFromBeginning, -1), -1);
  EXPECT_EQ(GetWindowsLastError(), kWinErrorInvalidParameter);
  EXPECT_EQ(SeekDiskFile(h.h, soFromCurrent, 0), 40);
  // 7 is none of the three origins used above, and the call must fail rather than fall back to one
  // of them.
  EXPECT_EQ(SeekDiskFile(h.h, 7, 0), -1);
  // Positioned transfers leave the position alone.
  EXPECT_EQ(WriteDiskFileAt(h.h, 1000, "xyz", 3), 3);
  // The write starts far past the end at 40, so the size becomes 1000 + 3, not 40 + 3.
  EXPECT_EQ(GetDiskFileSize(h.h), 1003);
  EXPECT_EQ(ReadDiskFileAt(h.h, 1001, buf, 10), 2);
  EXPECT_EQ(std::string(buf, 2), "yz");
  EXPECT_EQ(SeekDiskFile(h.h, soFromCurrent, 0), 40);
  // Reading past the end is an ordinary end of file, 0 bytes; a negative offset is an error, -1.
  EXPECT_EQ(ReadDiskFileAt(h.h, 5000, buf, 10), 0);
  EXPECT_EQ(ReadDiskFileAt(h.h, -1, buf, 10), -1);
  EXPECT_EQ(ReadDiskFile(h.h, nullptr, 5), -1);
  // The size is given outright, so the position, still 40, plays no part, unlike with
  // TruncateDiskFile.
  EXPECT_TRUE(SetDiskFileSize(h.h, 10));
  EXPECT_TRUE(FlushDiskFile(h.h));
  EXPECT_EQ(GetDiskFileSize(h.h), 10);
}

TEST_F(FileIoTest, ClosedHandleGivesInvalidHandleErrors) {
  std::string path = dir_.File("X.DAT");
  // A bare handle, since the test closes it itself. Nothing is opened afterwards, so h cannot come
  // to name another file while the calls below use it.
  DiskHandle h = CreateDiskFile(path);
  ASSERT_NE(h, kInvalidDiskHandle);
  ASSERT_TRUE(CloseDiskFile(h));
  char b;
  EXPECT_EQ(ReadDiskFileAt(h, 0, &b, 1), -1);
  EXPECT_EQ(GetWindowsLastError(), kWinErrorInvalidHandle);
  EXPECT_EQ(GetOSLastError(), EBADF);
  EXPECT_FALSE(LockDiskRange(h, 0xFFFFFFFF, 1));
  EXPECT_EQ(GetOSLastError(), EBADF);
  EXPECT_FALSE(CloseDiskFile(kInvalidDiskHandle));
}

TEST_F(FileIoTest, TemporaryFileGoesWithItsLastHandle) {
  std::string path = dir_.File("TMP.DAT");
  WriteFileText(path, "scratch");
  // The third argument marks the file as temporary. Bare handles are used because the order of the
  // two closes is what is tested.
  DiskHandle a = OpenDiskFile(path, kSharedRW, true);
  DiskHandle b = OpenDiskFile(path, kSharedRW, true);
  ASSERT_NE(a, kInvalidDiskHandle);
  ASSERT_NE(b, kInvalidDiskHandle);
  EXPECT_TRUE(CloseDiskFile(a));
  EXPECT_TRUE(DiskFileExists(path));  // b still holds it
  EXPECT_TRUE(CloseDiskFile(b));
  EXPECT_FALSE(DiskFileExists(path));
  // A created temporary file is kept at close.
  DiskHandle c = CreateDiskFile(path, true);
  ASSERT_NE(c, kInvalidDiskHandle);
  EXPECT_TRUE(CloseDiskFile(c));
  EXPECT_TRUE(DiskFileExists(path));
}

TEST_F(FileIoTest, CaseInsensitiveLookupFindsTheExistingSpelling) {
  ASSERT_EQ(mkdir(dir_.File("Datos").c_str(), 0755), 0);
  std::string real = dir_.File("Datos/Temas.DAT");
  WriteFileText(real, "temas");
  for (const char* spelling : {"Datos/Temas.DAT", "datos/temas.dat", "DATOS/TEMAS.DAT"}) {
    SCOPED_TRACE(spelling);
    Handle h(OpenDiskFile(dir_.File(spelling), kSharedRead));
    ASSERT_TRUE(h.Valid());
    char buf[5];
    EXPECT_EQ(ReadDiskFile(h.h, buf, 5), 5);
    EXPECT_TRUE(DiskFileExists(dir_.File(spelling)));
    // Plain faArchive means the respelled name led to the ordinary file; a name not found would
    // give -1.
    EXPECT_EQ(GetDiskFileAttributes(dir_.File(spelling)), faArchive);
  }
  // Create-always on another spelling reuses the existing file.
  {
    Handle h(CreateDiskFile(dir_.File("DATOS/temas.dat")));
    ASSERT_TRUE(h.Valid());
  }
  std::vector<std::string> names;
  GetDiskFileNames(names, dir_.File("datos/*.dat"), false);
  // A single entry with its old spelling shows that creating "DATOS/temas.dat" made no second
  // file. The folder part of the mask is matched ignoring case too.
  EXPECT_EQ(names, std::vector<std::string>{"Temas"});
  // Empty instead of "temas", so the creation truncated this very file.
  EXPECT_EQ(ReadFileText(real), "");
}

TEST_F(FileIoTest, DiskFileNamesByMask) {
  for (const char* n :
       {"Temas.DAT", "Temas.IDX", "Preguntas.dat", "a.dbk", "b.IBK", ".hidden.dat", "noext"})
    WriteFileText(dir_.File(n), "");
  // A folder whose name fits "*.dat". It must stay out of every list below, as must the hidden
  // file, while the link to a file counts as a file.
  ASSERT_EQ(mkdir(dir_.File("sub.dat").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir_.File("Temas.DAT").c_str(), dir_.File("link.dat").c_str()), 0);
  // The expected lists are sorted ignoring case: in byte order "Preguntas.dat" would come before
  // "link.dat". The mask "*.*" stands for every name, so it also takes "noext", which has no dot.
  struct Case {
    const char* mask;
    bool withExtension;
    std::vector<std::string> expected;
  } cases[] = {
      {"*.dat", true, {"link.dat", "Preguntas.dat", "Temas.DAT"}},
      {"*.DAT", false, {"link", "Preguntas", "Temas"}},
      {"*.??K", true, {"a.dbk", "b.IBK"}},
      {"t*s.*", true, {"Temas.DAT", "Temas.IDX"}},
      {"*.*",
       true,
       {"a.dbk", "b.IBK", "link.dat", "noext", "Preguntas.dat", "Temas.DAT", "Temas.IDX"}},
      {"?", true, {}},
      {"nothing*", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // Starts with an old entry to show that the list is replaced, not added to, even when nothing
    // matches.
    std::vector<std::string> names{"stale"};
    GetDiskFileNames(names, dir_.File(c.mask), c.withExtension);
    EXPECT_EQ(names, c.expected);
  }
  std::vector<std::string> names{"stale"};
  GetDiskFileNames(names, dir_.File("missing/*.dat"), true);
  EXPECT_TRUE(names.empty());
}

TEST_F(FileIoTest, FolderEntriesKeepFoldersHiddenNamesAndLinkKinds) {
  for (const char* n : {"Temas.DAT", ".hidden.dat"}) WriteFileText(dir_.File(n), "");
  ASSERT_EQ(mkdir(dir_.File("Sub.dat").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir_.File("Sub.dat").c_str(), dir_.File("folderlink.dat").c_str()), 0);
  ASSERT_EQ(symlink(dir_.File("Temas.DAT").c_str(), dir_.File("filelink.dat").c_str()), 0);
  // The target "gone" is never created, so the link cannot be followed and its kind has to be
  // Other.
  ASSERT_EQ(symlink(dir_.File("gone").c_str(), dir_.File("dangling.dat").c_str()), 0);
  // Opening a pipe to read normally waits for a writer, and none exists here, so the listing has
  // to learn the kind without such an open.
  ASSERT_EQ(mkfifo(dir_.File("pipe.dat").c_str(), 0600), 0);
  WriteFileText(dir_.File("other.txt"), "");
  using K = TDiskEntryKind;
  std::vector<TDiskEntry> entries{{"stale", K::File}};
  GetDiskFolderEntries(entries, dir_.File("*.DAT"));
  std::vector<std::pair<std::string, K>> seen;
  for (const TDiskEntry& e : entries) seen.emplace_back(e.Name, e.Kind);
  // Unlike GetDiskFileNames, this listing keeps folders, hidden names, pipes and broken links, and
  // tells a link to a folder from the folder itself. "other.txt" fails the mask.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, K>>{{".hidden.dat", K::File},
                                                          {"dangling.dat", K::Other},
                                                          {"filelink.dat", K::File},
                                                          {"folderlink.dat", K::FolderLink},
                                                          {"pipe.dat", K::Other},
                                                          {"Sub.dat", K::Folder},
                                                          {"Temas.DAT", K::File}}));
  // Reuses the filled list: a missing folder must empty it and also leave an error, so it differs
  // from a folder without matches.
  GetDiskFolderEntries(entries, dir_.File("missing/*"));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(GetOSLastError(), ENOENT);
}

TEST_F(FileIoTest, FolderCreationAndRemoval) {
  EXPECT_TRUE(CreateDiskFolder(dir_.File("Datos/")));
  EXPECT_EQ(GetDiskFileAttributes(dir_.File("Datos")), faDirectory);
  struct Case {
    const char* name;
    int error;
  } refused[] = {{"datos", EEXIST}, {"missing/child", ENOENT}};
  // "datos" is refused because "Datos" exists, although mkdir would accept it where case matters.
  // "missing/child" shows that parents are not created on the way.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(CreateDiskFolder(dir_.File(c.name)));
    EXPECT_EQ(GetOSLastError(), c.error);
  }
  // A new child of an existing folder is found through another spelling of it.
  EXPECT_TRUE(CreateDiskFolder(dir_.File("DATOS/Copia")));
  EXPECT_EQ(GetDiskFileAttributes(dir_.File("Datos/Copia")), faDirectory);
  EXPECT_FALSE(RemoveDiskFolder(dir_.File("Datos")));  // not empty
  EXPECT_EQ(GetOSLastError(), ENOTEMPTY);
  // The child goes first, since a folder must be empty to be removed. Another spelling and a
  // trailing slash are both accepted.
  EXPECT_TRUE(RemoveDiskFolder(dir_.File("datos/copia/")));
  EXPECT_TRUE(RemoveDiskFolder(dir_.File("Datos")));
  EXPECT_EQ(GetDiskFileAttributes(dir_.File("Datos")), -1);
}

TEST_F(FileIoTest, ReplaceTakesTheTargetsPlaceUnlessSomeoneHoldsEither) {
  WriteFileText(dir_.File("new.tmp"), "new");
  WriteFileText(dir_.File("Copia.BCK"), "old");
  {
    Handle held(OpenDiskFile(dir_.File("Copia.BCK"), kSharedRead));
    ASSERT_TRUE(held.Valid());
    // The holder opened "Copia.BCK" and the call names "copia.bck", so the check has to work on
    // the file found, not on the text of the name.
    EXPECT_FALSE(ReplaceDiskFile(dir_.File("new.tmp"), dir_.File("copia.bck")));
    ExpectSharingViolation();
  }
  {
    Handle held(OpenDiskFile(dir_.File("new.tmp"), kSharedRead));
    EXPECT_FALSE(ReplaceDiskFile(dir_.File("new.tmp"), dir_.File("copia.bck")));
    ExpectSharingViolation();
  }
  EXPECT_EQ(ReadFileText(dir_.File("Copia.BCK")), "old");
  EXPECT_EQ(ReadFileText(dir_.File("new.tmp")), "new");
  // The existing spelling is kept.
  EXPECT_TRUE(ReplaceDiskFile(dir_.File("new.tmp"), dir_.File("copia.bck")));
  std::vector<std::string> names;
  GetDiskFileNames(names, dir_.File("*"), true);
  // One entry means the source name is gone, and the target kept its stored spelling rather than
  // the one passed in.
  EXPECT_EQ(names, std::vector<std::string>{"Copia.BCK"});
  EXPECT_EQ(ReadFileText(dir_.File("Copia.BCK")), "new");
  // A missing target is simply the new name; a folder is never replaced.
  EXPECT_TRUE(ReplaceDiskFile(dir_.File("Copia.BCK"), dir_.File("Other.bck")));
  EXPECT_EQ(ReadFileText(dir_.File("Other.bck")), "new");
  ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0755), 0);
  EXPECT_FALSE(ReplaceDiskFile(dir_.File("Other.bck"), dir_.File("folder")));
  EXPECT_EQ(GetOSLastError(), EISDIR);
  EXPECT_FALSE(ReplaceDiskFile(dir_.File("missing"), dir_.File("Other.bck")));
  EXPECT_EQ(GetOSLastError(), ENOENT);
  // A missing source must be noticed before the target is touched.
  EXPECT_EQ(ReadFileText(dir_.File("Other.bck")), "new");
}

TEST_F(FileIoTest, FileDateSetFromDosDateReadsBack) {
  std::string path = dir_.File("D.DAT");
  WriteFileText(path, "x");
  Handle h(OpenDiskFile(path, kSharedRW));
  ASSERT_TRUE(h.Valid());
  auto dos = [](uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                uint32_t second) {
    // The year sits in the top 7 bits, so 127 (2107) is the last one. From 2044 on, bit 31 is set
    // and the result is negative: 2050 gives 70 << 25. Seconds are stored halved, so only even
    // ones read back unchanged, and the dates below use even seconds.
    return static_cast<int32_t>(((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) |
                                (minute << 5) | (second / 2));
  };
  // Both ends of the DOS range, a leap day, and a date with bit 31 set.
  for (int32_t date : {dos(1980, 1, 1, 0, 0, 0), dos(2024, 2, 29, 23, 59, 58),
                       dos(2050, 7, 4, 12, 30, 10), dos(2107, 12, 31, 23, 59, 58)}) {
    SCOPED_TRACE(date);
    // Set through the handle but read back by name, so the date must have reached the file.
    EXPECT_TRUE(SetDiskFileDate(h.h, date));
    EXPECT_EQ(GetDiskFileDate(path), date);
  }
  int32_t kept = GetDiskFileDate(path);
  // Each bad field still fits its bits, so packing does not catch it: month 13 fits 4 bits, hour
  // 24 fits 5, and second 60 is stored as 30. In -1 every bit is set, which makes the month 15; it
  // is also what GetDiskFileDate returns on failure.
  for (int32_t bad : {dos(2024, 0, 1, 0, 0, 0), dos(2024, 13, 1, 0, 0, 0), dos(2024, 1, 0, 0, 0, 0),
                      dos(2023, 2, 29, 0, 0, 0), dos(2024, 1, 1, 24, 0, 0),
                      dos(2024, 1, 1, 0, 60, 0), dos(2024, 1, 1, 0, 0, 60), -1}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SetDiskFileDate(h.h, bad));
    EXPECT_EQ(GetOSLastError(), EINVAL);
  }
  // Still the last good date of the loop above, so a refused date changes nothing.
  EXPECT_EQ(GetDiskFileDate(path), kept);
}

TEST_F(FileIoTest, AttributesOfFilesAndFolders) {
  WriteFileText(dir_.File("plain.dat"), "");
  WriteFileText(dir_.File(".hidden"), "");
  ASSERT_EQ(mkdir(dir_.File("Sub").c_str(), 0755), 0);
  struct Case {
    std::string name;
    int32_t attributes;
  } cases[] = {
      {dir_.File("plain.dat"), faArchive},
      {dir_.File("PLAIN.DAT"), faArchive},
      {dir_.File(".hidden"), faArchive | faHidden},
      {dir_.File("sub"), faDirectory},
      {"/dev/null", faSysFile},
      {dir_.File("none"), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetDiskFileAttributes(c.name), c.attributes);
  }
  // Reads the error of the loop's final case, so the missing name has to stay last in the table.
  EXPECT_EQ(GetOSLastError(), ENOENT);
}

TEST_F(FileIoTest, FileDateIsLocalDosDateTime) {
  std::string path = dir_.File("D.DAT");
  WriteFileText(path, "");
  struct tm when {};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;  // March
  when.tm_mday = 15;
  when.tm_hour = 13;
  when.tm_min = 45;
  when.tm_sec = 31;
  // Lets mktime work out whether daylight saving applies, so the local time comes back as 13:45:31
  // in whatever zone the test runs.
  when.tm_isdst = -1;
  time_t t = mktime(&when);
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The month is 3 here although tm_mon is 2, because DOS months count from 1. Second 31 is stored
  // as 31 / 2 = 15, losing the odd second.
  int32_t expected = ((2024 - 1980) << 25) | (3 << 21) | (15 << 16) | (13 << 11) | (45 << 5) | 15;
  EXPECT_EQ(GetDiskFileDate(path), expected);
  EXPECT_EQ(GetDiskFileDate(dir_.Path()), -1);
  EXPECT_EQ(GetDiskFileDate(dir_.File("none")), -1);
  EXPECT_FALSE(DiskFileExists(dir_.Path()));
  // Before 1980: the earliest DOS time.
  struct timespec old[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  // Time 0 falls around the start of 1970, which the year field cannot hold, so the result is held
  // at year 0, month 1, day 1, midnight.
  EXPECT_EQ(GetDiskFileDate(path), (1 << 21) | (1 << 16));
}

TEST_F(FileIoTest, PositionedReadsFromSeveralThreadsSeeTheirOwnOffsets) {
  std::string path = dir_.File("M.DAT");
  std::string content;
  // Block i is filled with one letter, so a read from a neighbouring block is noticed. Letters
  // repeat every 26 blocks.
  for (int i = 0; i < 64; ++i) content += std::string(1024, static_cast<char>('A' + i % 26));
  WriteFileText(path, content);
  Handle h(OpenDiskFile(path, kSharedRead));
  ASSERT_TRUE(h.Valid());
  std::vector<std::thread> threads;
  // One counter per thread: each thread changes only its own element, so no lock is needed.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and has to outlive the threads, which the joins below ensure.
    threads.emplace_back([&, t] {
      char buf[1024];
      for (int round = 0; round < 200; ++round) {
        // 7 shares no factor with 64, so any 64 rounds in a row visit every block once. Thread 1
        // starts at block 13, then 20, 27 and so on, while the others start elsewhere. Seeking and
        // then reading through the shared position would mix the threads up.
        int block = (round * 7 + t * 13) % 64;
        if (ReadDiskFileAt(h.h, int64_t{block} * 1024, buf, 1024) != 1024 ||
            std::memcmp(buf, content.data() + block * 1024, 1024) != 0)
          ++bad[t];
      }
    });
  }
  // All threads must finish before the counters are read and before h closes the file.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

TEST(ProcessNames, TempDirectoryAndComputerName) {
  std::string temp = GetTempDirectory();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '/');
  std::string computer = GetComputerNameStr();
  EXPECT_FALSE(computer.empty());
  EXPECT_LE(computer.size(), 15u);
  char host[256] = {};
  // gethostname may leave a cut name without its ending zero. Passing one byte less keeps the last
  // zero of the buffer in place.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(computer, std::string(host).substr(0, 15));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(GetCurrentDirectoryName(), std::string(cwd));
}

}  // namespace
}  // namespace platform
