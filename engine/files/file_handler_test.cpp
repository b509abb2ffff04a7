// The file handler: every failure raised with the file name as the table
// element, positioned transfers, truncation, copies and the file section.

#include "engine/files/file_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/engine_error.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::ReadFileText;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using platform::test::TTempFolder;
using platform::test::WriteFileText;

// Runs `action` and returns the engine error it raised (code 0: none).
EOrdoEngineError Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const EOrdoEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error raised";
  return EOrdoEngineError(0);
}

// Checks the whole error: its code, the file name as the table element, the other six context
// strings empty, and the quoted name inside the message text.
void ExpectRaised(const std::function<void()>& action, uint16_t code, const std::string& name) {
  EOrdoEngineError e = Raised(action);
  EXPECT_EQ(e.ErrorCode, code);
  EXPECT_EQ(e.ContextStrings[ceTable], name);
  for (int element : {ceServer, ceUser, ceDatabase, ceField, ceIndex, ceMessage}) {
    EXPECT_EQ(e.ContextStrings[static_cast<size_t>(element)], "") << element;
  }
  EXPECT_NE(std::string(e.what()).find("'" + name + "'"), std::string::npos) << e.what();
}

// Runs each test twice, with the parameter true for files in memory and false for files on disk,
// so both kinds must behave alike. folder_ gives each test its own names, which the in-memory
// files use as well.
class FileHandlerTest : public ::testing::TestWithParam<bool> {
 protected:
  bool InMemory() const { return GetParam(); }

  // A handler of the test's kind on `name` in the test's folder.
  std::unique_ptr<TFileHandler> Handler(const char* name) {
    auto handler = std::make_unique<TFileHandler>();
    handler->FileName = folder_.File(name);
    handler->InMemory = InMemory();
    return handler;
  }

  // Creates `name` holding `data` and closes it.
  void MakeFile(const char* name, const std::string& data) {
    auto handler = Handler(name);
    handler->CreateFile();
    handler->WriteAt(0, data.data(), static_cast<int32_t>(data.size()));
    // CreateFile opens without sharing, so the file must be closed before another handler can open
    // it.
    handler->Close();
  }

  // Reads the file through a handler of its own, which shares the file with handlers the test
  // still has open and closes when it goes out of scope. ReadAt raises if fewer bytes than the
  // size come back.
  std::string Content(const char* name) {
    auto handler = Handler(name);
    handler->Open();
    std::string data(static_cast<size_t>(handler->GetFileSize()), '\0');
    handler->ReadAt(0, data.data(), static_cast<int32_t>(data.size()));
    return data;
  }

  void TearDown() override {
    // In-memory files outlive their handlers in the process-wide registry.
    std::vector<std::string> names;
    GetEngineFileNames(names, folder_.File("*"), true, true);
    // The names come back without the folder, so it is put in front again. By now the handlers
    // local to the test are destroyed, so the files are closed and can be deleted.
    for (const std::string& name : names) FileRegistry().DeleteFile(folder_.File(name), true);
  }

  TTempFolder folder_;
};

TEST_P(FileHandlerTest, StartsClosedAndOpenOfAMissingFileRaises11010) {
  auto handler = Handler("Temas.DAT");
  EXPECT_FALSE(handler->IsOpen);
  EXPECT_EQ(handler->FileObject, nullptr);
  EXPECT_EQ(handler->Handle, 0u);
  EXPECT_FALSE(handler->FileExists());
  ExpectRaised([&] { handler->Open(); }, ORDO_OSENOENT, handler->FileName);
  EXPECT_FALSE(handler->IsOpen);
  EXPECT_EQ(handler->FileObject, nullptr);
  handler->Close();  // closed: only clears IsOpen
  EXPECT_FALSE(handler->IsOpen);
}

TEST_P(FileHandlerTest, OpenTwiceIsOneOpenAndCloseReleasesTheHandle) {
  MakeFile("Temas.DAT", "0123456789");
  auto handler = Handler("Temas.DAT");
  handler->Open();
  ASSERT_TRUE(handler->IsOpen);
  uint32_t handle = handler->Handle;
  TAbstractFile* file = handler->FileObject;
  // Returns at once because IsOpen is set; a second open at the registry would have taken another
  // handle and made the count 2.
  handler->Open();
  EXPECT_EQ(handler->Handle, handle);
  EXPECT_EQ(file->HandleCount(), 1);
  EXPECT_FALSE(handler->ReadOnly);
  EXPECT_FALSE(handler->DiskReadOnly);
  handler->Close();
  EXPECT_FALSE(handler->IsOpen);
  EXPECT_EQ(handler->FileObject, nullptr);
  EXPECT_EQ(handler->Handle, 0u);
  // Closed, the file can be deleted; then it is gone.
  handler->DeleteFile();
  EXPECT_FALSE(handler->FileExists());
}

TEST_P(FileHandlerTest, ShortReadRaisesUnlessNoErrorIsSet) {
  MakeFile("Temas.DAT", std::string(100, 'x'));
  auto handler = Handler("Temas.DAT");
  handler->Open();
  std::vector<char> buffer(127);
  ExpectRaised([&] { handler->ReadAt(0, buffer.data(), 127); }, ORDO_READERR, handler->FileName);
  EXPECT_EQ(handler->ReadAt(0, buffer.data(), 127, true), 100);
  // A positioned read moves the shared position too, here to the end of the 100 bytes read.
  EXPECT_EQ(handler->Seek(0, soFromCurrent), 100);
  EXPECT_EQ(handler->ReadAt(40, buffer.data(), 10), 10);
  EXPECT_EQ(buffer[9], 'x');
  handler->Close();
  // Without a file object a read always raises, a write too.
  ExpectRaised([&] { handler->Read(buffer.data(), 1, true); }, ORDO_READERR, handler->FileName);
  ExpectRaised([&] { handler->Write(buffer.data(), 1); }, ORDO_WRITEERR, handler->FileName);
  // Unlike the transfers, these calls answer a closed handler with 0 or false and raise nothing.
  EXPECT_EQ(handler->Seek(10, soFromBeginning), 0);
  EXPECT_EQ(handler->GetFileSize(), 0);
  EXPECT_FALSE(handler->LockRange(true, 0, 1));
  handler->Flush();  // nothing to flush
}

TEST_P(FileHandlerTest, ZeroByteWriteTruncatesAndGetFileSizeKeepsThePosition) {
  MakeFile("Temas.DAT", std::string(100, 'x'));
  auto handler = Handler("Temas.DAT");
  handler->Open();
  // No bytes at 40 means a cut there: 100 bytes become 40, and the position stays at the cut.
  handler->WriteAt(40, nullptr, 0);
  EXPECT_EQ(handler->GetFileSize(), 40);
  EXPECT_EQ(handler->Seek(0, soFromCurrent), 40);
  // Three before the end of 40 is 37, the position that must survive GetFileSize and the refused
  // seek below.
  EXPECT_EQ(handler->Seek(-3, soFromEnd), 37);
  EXPECT_EQ(handler->GetFileSize(), 40);
  EXPECT_EQ(handler->Seek(0, soFromCurrent), 37);
  // A seek before the start raises and leaves the position alone.
  ExpectRaised([&] { handler->Seek(-41, soFromEnd); }, ORDO_READERR, handler->FileName);
  EXPECT_EQ(handler->Seek(0, soFromCurrent), 37);
  ExpectRaised([&] { handler->WriteAt(-1, "x", 1); }, ORDO_WRITEERR, handler->FileName);
  handler->Flush();
  handler->Close();
  EXPECT_EQ(Content("Temas.DAT"), std::string(40, 'x'));
}

// One journal serves both files, so its five entries lie in the order of the writes across them.
// Undo starts with the last: the index is cut from 6 bytes to 2, the data file gets "q3" at 2 and
// "12" at 1, the index gets "cdef" at 2, and the data file gets "89" at 8 and is cut from 12 bytes
// to 10.
TEST_P(FileHandlerTest, AJournalUndoesOverwritesCutsAndGrowthInReverse) {
  MakeFile("Temas.DAT", "0123456789");
  MakeFile("Temas.IDX", "abcdef");
  auto data = Handler("Temas.DAT");
  auto index = Handler("Temas.IDX");
  data->Open();
  index->Open();
  TWriteJournal journal;
  data->Journal = &journal;
  index->Journal = &journal;
  data->WriteAt(8, "XYZW", 4);    // over the end: the file grows
  index->WriteAt(2, nullptr, 0);  // cut
  data->WriteAt(1, "pq", 2);
  data->WriteAt(2, "rs", 2);   // over a byte written before
  index->WriteAt(4, "tu", 2);  // beyond the cut: a gap of zeros
  EXPECT_EQ(Content("Temas.DAT"), "0prs4567XYZW");
  // The length is given because the text holds zero bytes, at which a plain literal would end.
  EXPECT_EQ(Content("Temas.IDX"), std::string("ab\0\0tu", 6));
  data->Journal = nullptr;
  index->Journal = nullptr;
  journal.Undo();
  EXPECT_EQ(Content("Temas.DAT"), "0123456789");
  EXPECT_EQ(Content("Temas.IDX"), "abcdef");
}

TEST_P(FileHandlerTest, RegistryRefusalsRaiseWithTheFileName) {
  MakeFile("Temas.DAT", "data");
  auto first = Handler("Temas.DAT");
  // Differs from the first name only in case, yet the registry takes both for the same file.
  auto second = Handler("TEMAS.dat");
  first->Open();
  second->Exclusive = true;
  ExpectRaised([&] { second->Open(); }, ORDO_OSEACCES, second->FileName);
  EXPECT_FALSE(second->IsOpen);
  ExpectRaised([&] { second->CreateFile(); }, ORDO_OSEACCES, second->FileName);
  ExpectRaised([&] { second->DeleteFile(); }, ORDO_OSEACCES, second->FileName);
  ExpectRaised([&] { second->RenameFile(folder_.File("Otro.DAT")); }, ORDO_OSEACCES,
               second->FileName);
  EXPECT_EQ(second->FileName, folder_.File("TEMAS.dat"));
  // A shared open shares the file object and its handle ids go on counting.
  second->Exclusive = false;
  second->Open();
  EXPECT_EQ(second->FileObject, first->FileObject);
  // The id directly after the first one, so the refused open and create used none up.
  EXPECT_EQ(second->Handle, first->Handle + 1);
  // A handler that is destroyed open closes its handle.
  TAbstractFile* file = first->FileObject;
  second.reset();
  // The first handler still holds the file, so the object is valid here and counts one handle.
  EXPECT_EQ(file->HandleCount(), 1);
}

TEST_P(FileHandlerTest, RenameOntoAnExistingNameRaisesAndKeepsEverything) {
  MakeFile("A.DAT", "first");
  MakeFile("B.DAT", "second");
  auto handler = Handler("A.DAT");
  ExpectRaised([&] { handler->RenameFile(folder_.File("B.DAT")); }, ORDO_OSUNKNOWN,
               handler->FileName);
  EXPECT_EQ(handler->FileName, folder_.File("A.DAT"));
  EXPECT_EQ(Content("A.DAT"), "first");
  EXPECT_EQ(Content("B.DAT"), "second");
  handler->RenameFile(folder_.File("C.DAT"));
  EXPECT_EQ(handler->FileName, folder_.File("C.DAT"));
  EXPECT_EQ(Content("C.DAT"), "first");
}

TEST_P(FileHandlerTest, CopiesToAndFrom) {
  std::string longer(150000, 'L');
  std::string shorter(70001, 'S');
  MakeFile("Table.IDX", longer);
  auto handler = Handler("Table.IDX");
  // Closed: nothing happens.
  handler->CopyFileTo(folder_.File("Table.IBK"), false, 10, {});
  EXPECT_FALSE(EngineFileExists(folder_.File("Table.IBK"), InMemory()));
  handler->Open();
  handler->CopyFileTo(folder_.File("Table.IBK"), false, 10, {});
  EXPECT_EQ(Content("Table.IBK"), longer);
  // Onto a name that is open: raised with this file's name.
  ExpectRaised([&] { handler->CopyFileTo(handler->FileName, false, 10, {}); }, ORDO_OSEACCES,
               handler->FileName);
  MakeFile("Short.IBK", shorter);
  std::vector<uint16_t> reported;
  // A step of 1 reports any growth in whole percent, so the list shows two reports, the last at
  // 100.
  handler->CopyFileFrom(folder_.File("Short.IBK"), false, 1,
                        [&](uint16_t p) { reported.push_back(p); });
  EXPECT_EQ(reported, (std::vector<uint16_t>{93, 100}));
  // The file held 150000 bytes and is cut to the 70001 copied; without the cut the old tail would
  // remain.
  EXPECT_EQ(handler->GetFileSize(), static_cast<int64_t>(shorter.size()));
  handler->Close();
  EXPECT_EQ(Content("Table.IDX"), shorter);
  handler->Open();
  // The error names this handler's file, although the source is what is missing.
  ExpectRaised([&] { handler->CopyFileFrom(folder_.File("None.IBK"), false, 1, {}); },
               ORDO_OSENOENT, handler->FileName);
}

// Two handlers share one file position, so a seek by one thread between the other's seek and read
// would give it a wrong record. Both ways of preventing that are tried: a section around Seek and
// Read, and ReadAt.
TEST_P(FileHandlerTest, TwoHandlersInTwoThreadsNeverReadEachOthersBytes) {
  // Record i (64 bytes) holds the byte i everywhere.
  constexpr int kRecords = 64;
  std::string data;
  for (int i = 0; i < kRecords; ++i) data.append(64, static_cast<char>(i));
  MakeFile("Shared.DAT", data);
  std::atomic<int> mismatches{0};
  std::atomic<int> ready{0};
  auto worker = [&](int first, bool explicitSection) {
    auto handler = Handler("Shared.DAT");
    handler->Open();
    char record[64];
    // Each thread waits until both have opened the file, so that their loops overlap.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int round = 0; round < 20000; ++round) {
      // Steps of two over 64 records keep one thread on even records and the other on odd ones.
      // They never want the same record, so bytes meant for the other thread show up as a
      // mismatch.
      int index = (first + round * 2) % kRecords;
      if (explicitSection) {
        // The sequence the table files use: section, seek, read, leave.
        TFileSection section(*handler);
        handler->Seek(int64_t{index} * 64, soFromBeginning);
        handler->Read(record, 64);
      } else {
        handler->ReadAt(int64_t{index} * 64, record, 64);
      }
      for (char c : record) {
        if (c != static_cast<char>(index)) {
          ++mismatches;
          break;
        }
      }
    }
  };
  for (bool explicitSection : {true, false}) {
    // Back to 0 before the threads start, or the second pair would not wait for each other.
    ready = 0;
    std::thread a(worker, 0, explicitSection);
    std::thread b(worker, 1, explicitSection);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0) << (explicitSection ? "section, seek, read" : "ReadAt");
  }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, FileHandlerTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "InMemory" : "Disk"; });

// The temporary mark takes effect when the file is opened with it, and then belongs to the shared
// file: the second handler does not set it, yet its Close, the last one, removes the file.
TEST(FileHandlerDiskTest, TemporaryFileGoesWithItsLastHandle) {
  TTempFolder folder;
  TFileHandler handler;
  handler.FileName = folder.File("SORT.TMP");
  handler.Temporary = true;
  handler.CreateFile();
  handler.WriteAt(0, "run", 3);
  handler.Close();
  EXPECT_TRUE(handler.FileExists());  // created files are not deleted on close
  handler.Open();
  TFileHandler second;
  second.FileName = handler.FileName;
  second.Open();
  handler.Close();
  EXPECT_TRUE(second.FileExists());
  second.Close();
  EXPECT_FALSE(handler.FileExists());
}

TEST(FileHandlerDiskTest, ReadOnlyFileOpensReadOnlyAndRefusesWrites) {
  TTempFolder folder;
  WriteFileText(folder.File("R.DAT"), "data");
  ASSERT_EQ(chmod((folder.File("R.DAT")).c_str(), 0444), 0);
  TFileHandler handler;
  handler.FileName = folder.File("R.DAT");
  handler.Open();
  EXPECT_TRUE(handler.ReadOnly);
  EXPECT_TRUE(handler.DiskReadOnly);
  char buffer[4];
  EXPECT_EQ(handler.ReadAt(0, buffer, 4), 4);
  ExpectRaised([&] { handler.WriteAt(0, "x", 1); }, ORDO_WRITEERR, handler.FileName);
  EXPECT_EQ(ReadFileText(folder.File("R.DAT")), "data");
}

// Each block limits its faults to the life of its TScopedOsFaults; the same handler has to work
// again afterwards.
TEST(FileHandlerDiskTest, InjectedOperatingSystemFailuresRaise) {
  TTempFolder folder;
  WriteFileText(folder.File("F.DAT"), "0123456789");
  TFileHandler handler;
  handler.FileName = folder.File("F.DAT");
  handler.Open();
  char buffer[10];
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pread, EIO, 0, -1});
    faults.Add({TOsCall::Pwrite, ENOSPC, 0, -1});
    // Both sync calls fail, so Flush has to raise whichever of them it uses.
    faults.Add({TOsCall::Fdatasync, EIO, 0, -1});
    faults.Add({TOsCall::Fsync, EIO, 0, -1});
    // A failed read is never a byte count, NoError or not.
    ExpectRaised([&] { handler.ReadAt(0, buffer, 10, true); }, ORDO_READERR, handler.FileName);
    ExpectRaised([&] { handler.WriteAt(0, "abc", 3); }, ORDO_WRITEERR, handler.FileName);
    ExpectRaised([&] { handler.Flush(); }, ORDO_WRITEERR, handler.FileName);
  }
  handler.Seek(3, soFromBeginning);
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Fstat, EIO, 0, -1});
    // Without the size, neither a seek from the end nor the size is made up.
    ExpectRaised([&] { handler.GetFileSize(); }, ORDO_READERR, handler.FileName);
    ExpectRaised([&] { handler.Seek(-1, soFromEnd); }, ORDO_READERR, handler.FileName);
    // A seek from the current position needs no size, so it succeeds while Fstat fails.
    EXPECT_EQ(handler.Seek(0, soFromCurrent), 3);
  }
  EXPECT_EQ(handler.ReadAt(0, buffer, 10), 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");

  // A write the device takes only in part: the error, and the bytes it took.
  {
    TScopedOsFaults faults;
    // The first call takes 4 of the 10 bytes and the next takes none, at which point the write
    // gives up: two faulted calls.
    faults.Add({TOsCall::Pwrite, 0, 0, 1, 4});
    faults.Add({TOsCall::Pwrite, 0, 1, -1, 0});
    ExpectRaised([&] { handler.WriteAt(0, "abcdefghij", 10); }, ORDO_WRITEERR, handler.FileName);
    EXPECT_EQ(faults.Injected(TOsCall::Pwrite), 2);
  }
  // The letters abcd replaced the first four digits; a failed write does not put the old bytes
  // back.
  EXPECT_EQ(ReadFileText(handler.FileName), "abcd456789");
  // The retry writes the whole, and a device that takes 3 bytes a call gets
  // every byte in turn.
  EXPECT_NO_THROW(handler.WriteAt(0, "abcdefghij", 10));
  EXPECT_EQ(ReadFileText(handler.FileName), "abcdefghij");
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pwrite, 0, 0, -1, 3});
    EXPECT_NO_THROW(handler.WriteAt(2, "KLMNOPQ", 7));
    // Seven bytes at three a call need 3 + 3 + 1, so three calls.
    EXPECT_EQ(faults.Calls(TOsCall::Pwrite), 3);
  }
  EXPECT_EQ(ReadFileText(handler.FileName), "abKLMNOPQj");
}

}  // namespace
}  // namespace ordo
