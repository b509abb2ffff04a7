// The data file shared between processes: record and table write locks,
// and changes made by another process becoming visible here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/testing/field_builder.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using platform::test::TTempFolder;
using test::Field;
using test::TFakeCursor;
using test::TFakeTable;

constexpr uint32_t kR = 21;

std::vector<TFieldDescriptor> SampleFields() {
  return {Field(1, "ID", eftInteger, efsAutoInc, 0, 5), Field(2, "NOMBRE", eftString, 0, 10, 9)};
}

std::vector<uint8_t> Image(const std::string& name) {
  std::vector<uint8_t> image(kR, 0);
  image[9] = 1;
  std::memcpy(&image[10], name.data(), std::min<size_t>(name.size(), 10));
  return image;
}

std::string NameOf(const TRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.GetBuffer() + 10));
}

void Flush(TDataFile& file) {
  file.WriteDirtyRecords();
  file.WriteFieldDescriptors();
  file.WriteHeader(false);
}

uint32_t Insert(TDataFile& file, TCursorHooks& cursor, const std::string& name) {
  TRecord* record = nullptr;
  if (!file.TakeFreeRecord(&cursor, record)) return 0;
  record->Clear(true);
  record->CopyFieldData(Image(name).data());
  const uint32_t number = record->GetNumber();
  file.UnpinRecord(record);
  return number;
}

// The child process's own table, driven by commands:
//   dopen <path> | lockrec <n> | unlockrec <n> | wlock | wunlock |
//   change <n> <name> | append <name>   (both write records and header)
struct TChildTable {
  TFakeTable Table;
  TFakeCursor Cursor;
  std::unique_ptr<TDataFile> File;

  std::string Run(const std::vector<std::string>& w) {
    try {
      if (w[0] == "dopen") {
        File = std::make_unique<TDataFile>(&Table);
        File->FileName = w[1];
        File->Open();
        return "ok";
      }
      if (!File) return "err closed";
      if (w[0] == "lockrec") return File->LockRecord(std::stoul(w[1])) ? "ok" : "err locked";
      if (w[0] == "unlockrec") return File->UnlockRecord(std::stoul(w[1])) ? "ok" : "err";
      if (w[0] == "wlock") return File->WriteLock() ? "ok" : "err locked";
      if (w[0] == "wunlock") return File->WriteUnlock() ? "ok" : "err";
      if (w[0] == "change") {
        TRecord* record = nullptr;
        if (!File->GetRecordBuffer(&Cursor, std::stoul(w[1]), record, {.Forward = true})) {
          return "err changed";
        }
        record->CopyFieldData(Image(w[2]).data());
        File->UnpinRecord(record);
        Flush(*File);
        return "ok";
      }
      if (w[0] == "append") {
        const uint32_t number = Insert(*File, Cursor, w[1]);
        Flush(*File);
        return "ok " + std::to_string(number);
      }
    } catch (const EOrdoEngineError& e) {
      return "err " + std::to_string(e.ErrorCode);
    }
    return "err unknown";
  }
};

TChildProcess::Handler ChildTableHandler() {
  auto table = std::make_shared<TChildTable>();
  return [table](const std::vector<std::string>& words) { return table->Run(words); };
}

class DataFileMpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample table is created and closed before the child is forked, so
    // the child inherits no open file of this process.
    TDataFile file(&table_);
    file.FileName = Path();
    file.InitDataHeader(0, 0, 0, 0, false, "", "", 0, SampleFields());
    for (const char* name : {"UNO", "DOS", "TRES"}) Insert(file, cursor_, name);
    Flush(file);
    file.Close();
  }
  std::string Path() const { return folder_.File("COMPARTIDA.DAT"); }
  std::unique_ptr<TDataFile> Open() {
    auto file = std::make_unique<TDataFile>(&table_);
    file->FileName = Path();
    file->Open();
    return file;
  }
  std::string Read(TDataFile& file, uint32_t n) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      TRecord* record = nullptr;
      if (file.GetRecordBuffer(&cursor_, n, record, {.Forward = true, .ReadAhead = true})) {
        std::string name = NameOf(*record);
        file.UnpinRecord(record);
        return name;
      }
    }
    return "<gave up>";
  }

  TTempFolder folder_;
  TFakeTable table_;
  TFakeCursor cursor_;
};

TEST_F(DataFileMpTest, RecordLockStopsTheOtherProcessOnThatRecordOnly) {
  TChildProcess child(ChildTableHandler());
  ASSERT_EQ(child.Call("dopen " + Path()), "ok");
  ASSERT_EQ(child.Call("lockrec 7"), "ok");
  auto file = Open();
  EXPECT_FALSE(file->LockRecord(7));
  EXPECT_TRUE(file->LockRecord(8));
  EXPECT_EQ(child.Call("lockrec 8"), "err locked");

  // The child opens and closes another descriptor of the same file: its
  // record lock stays.
  const std::string reply = child.Call("open " + Path() + " shared");
  ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply;
  ASSERT_EQ(child.Call("close " + reply.substr(3)), "ok");
  EXPECT_FALSE(file->LockRecord(7));

  ASSERT_EQ(child.Call("unlockrec 7"), "ok");
  EXPECT_TRUE(file->LockRecord(7));
  EXPECT_TRUE(file->UnlockRecord(7));

  // A killed holder releases its locks.
  ASSERT_EQ(child.Call("lockrec 7"), "ok");
  EXPECT_FALSE(file->LockRecord(7));
  child.Kill();
  EXPECT_TRUE(file->LockRecord(7));
}

TEST_F(DataFileMpTest, TableWriteLockFailsAfterTheRetryCount) {
  TChildProcess child(ChildTableHandler());
  ASSERT_EQ(child.Call("dopen " + Path()), "ok");
  ASSERT_EQ(child.Call("wlock"), "ok");
  auto file = Open();
  table_.LockRetry = {4, 2};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(file->WriteLock());
  // Four attempts, and between them waits backing off to the setting's
  // 2 ms: 1 + 2 + 2 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
  // Record locks are separate bytes.
  EXPECT_TRUE(file->LockRecord(1));
  ASSERT_EQ(child.Call("wunlock"), "ok");
  EXPECT_TRUE(file->WriteLock());
  EXPECT_EQ(child.Call("wlock"), "err locked");
  EXPECT_TRUE(file->WriteUnlock());
}

TEST_F(DataFileMpTest, ChangesOfAnotherProcessAreSeenAfterTheNextLockedRead) {
  TChildProcess child(ChildTableHandler());
  auto file = Open();
  // The open table's reaction to a change check: take the stored header and
  // drop the stale records when it changed.
  cursor_.OnReadLock = [&] {
    if (!file->CheckHeaderChanged()) return false;
    file->DiscardRecords();
    return true;
  };
  TRecord* record = nullptr;
  ASSERT_TRUE(file->GetRecordBuffer(&cursor_, 1, record, {.Forward = true}));
  EXPECT_EQ(NameOf(*record), "UNO");
  file->UnpinRecord(record);
  EXPECT_EQ(cursor_.ReadLockCalls, 1);

  ASSERT_EQ(child.Call("dopen " + Path()), "ok");
  ASSERT_EQ(child.Call("change 1 CAMBIADO"), "ok");
  ASSERT_EQ(child.Call("change 2 OTRO"), "ok");
  ASSERT_EQ(child.Call("append CUATRO"), "ok 4");

  // A hit does not look at the disk: the cached copy is still the old one.
  EXPECT_EQ(Read(*file, 1), "UNO");
  EXPECT_EQ(file->GetRecordCount(), 3u);
  // The miss on record 2 checks first, sees the change and gives up once.
  ASSERT_FALSE(file->GetRecordBuffer(&cursor_, 2, record, {.Forward = true, .ReadAhead = true}));
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(file->CachedRecordCount(), 0u);
  EXPECT_EQ(file->GetRecordCount(), 4u);
  // Started again, every record comes from the disk as the child left it.
  EXPECT_EQ(Read(*file, 2), "OTRO");
  EXPECT_EQ(Read(*file, 1), "CAMBIADO");
  EXPECT_EQ(Read(*file, 4), "CUATRO");
  EXPECT_EQ(cursor_.ReadLockCalls, 4);  // 4 came with the read of 2

  // Records this process appends after that follow the child's.
  EXPECT_EQ(Insert(*file, cursor_, "CINCO"), 5u);
  EXPECT_EQ(file->GetLastRecordID(), 5u);
}

}  // namespace
}  // namespace ordo
