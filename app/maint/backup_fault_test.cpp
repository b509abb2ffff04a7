// Damaged archives and failing system calls: a restore either restores the
// whole archive or leaves the target folder (and everything around it)
// byte for byte as it was, with the failure reported once by its code; a
// failed backup leaves an earlier archive of the same name untouched and no
// temporary file behind. System failures are injected at the OS-call seam.
#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/maint/backup_file.h"
#include "app/maint/testing/archive_builder.h"
#include "app/maint/testing/archive_walker.h"
#include "app/maint/testing/backup_fixture.h"
#include "app/maint/testing/backup_test_files.h"
#include "app/maint/testing/folder_snapshot.h"
#include "app/maint/testing/recording_dialogs.h"
#include "platform/file_io.h"
#include "platform/testing/os_faults.h"

namespace marvolen {
namespace {

using platform::test::ReadFileText;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::DosDate;
using test::MakeFolder;
using test::SnapshotFolder;
using test::TArchiveBuilder;
using test::TFolderSnapshot;
using test::TLzrw1KhBlock;
using test::WriteTestFile;

constexpr const char* kUnreadable = "No se puede leer del archivo";
constexpr const char* kNotAnArchive = "Tipo de archivo no válido";

class BackupFaultTest : public test::TBackupFixture {
 protected:
  void SetUp() override {
    MakeFolder(target);
    WriteTestFile(target + "a.dat", "viejo a", DosDate(2019, 1, 1, 0, 0, 0));
    WriteTestFile(target + "b.dat", "viejo b", DosDate(2019, 1, 1, 0, 0, 0));
  }

  // Restores and tells what came of it: "ok", "code N" (with one report of
  // that code) or the exception's message (with no report).
  std::string Outcome(const std::string& from, const std::string& into) {
    dialogs.Errors.clear();
    try {
      bool restored = component.Restore(from, into);
      if (restored) return dialogs.Errors.empty() ? "ok" : "ok with a report";
    } catch (const EBackupError& e) {
      return dialogs.Errors.empty() ? e.what() : "exception after a report";
    }
    if (component.ErrorCode() == 0) return dialogs.Errors.empty() ? "stopped" : "stray report";
    std::vector<std::string> one{BackupErrorText(component.ErrorCode())};
    return dialogs.Errors == one ? "code " + std::to_string(component.ErrorCode()) : "bad report";
  }
};

TEST_F(BackupFaultTest, DamagedArchivesAreRefusedAndNothingIsReplaced) {
  const int32_t date = DosDate(2020, 5, 5, 5, 5, 4);
  std::string text = test::TextBytes(20000, 11);
  std::string stream = test::ZlibStream(text.substr(0, 16384));
  std::string flipped = stream;
  for (size_t i = 10; i < 20; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  auto head = [&] { return TArchiveBuilder().Header({}, 20004, 2); };
  auto entryA = [&] { return head().Entry("c:\\datos\\a.dat", date); };
  // a.dat restored, then b.dat: the damage in b comes after a was written.
  auto afterA = [&] { return entryA().Section(text).Entry("/x/b.dat", date); };
  std::string good = afterA().Section("nuevo b").End().Bytes();
  struct Case {
    const char* what;
    std::string bytes;
    std::string outcome;
    TRestoreMode mode = rmAll;  // rmNoOverwrite: a.dat and b.dat are skipped
    bool fullPath = false;
  } cases[] = {
      {"good archive, control", good, "ok-control"},
      {"unknown section signature", afterA().Raw("EC3\0").End().Bytes(), "code 1"},
      {"unknown signature while skipping", entryA().Raw("EC3\0").End().Bytes(), kNotAnArchive,
       rmNoOverwrite},
      {"malformed legacy chunk",
       afterA().LegacySection({TLzrw1KhBlock().Match(1, 3).Bytes()}).End().Bytes(), "code 1"},
      {"legacy chunk over 32783 bytes",
       afterA().Raw(std::string("ECS\0", 4)).Int32(40000).Int32(32784).End().Bytes(), "code 1"},
      {"cut inside a block", good.substr(0, good.size() - 9), "code 1"},
      {"cut before the terminating entry", good.substr(0, good.size() - 4), kUnreadable},
      {"cut in the header", TArchiveBuilder().Int32(0).Int32(5).Bytes(), kUnreadable},
      {"negative title length", TArchiveBuilder().Int32(-1).Int32(0).Int32(0).End().Bytes(),
       kUnreadable},
      {"huge title length", TArchiveBuilder().Int32(INT_MAX).Int32(0).Int32(0).End().Bytes(),
       kUnreadable},
      {"corrupt zlib stream",
       afterA()
           .Raw(std::string("EC2\0", 4))
           .Int32(int32_t(flipped.size()))
           .Raw(flipped)
           .Int32(0)
           .End()
           .Bytes(),
       "code 6"},
      {"stream inflating past 16384 bytes",
       afterA()
           .Raw(std::string("EC2\0", 4))
           .ZlibBlock(std::string(16385, 'x'))
           .Int32(0)
           .End()
           .Bytes(),
       "code 6"},
      {"stream ending before its block does",
       afterA()
           .Raw(std::string("EC2\0", 4))
           .Int32(int32_t(stream.size() + 3))
           .Raw(stream)
           .Raw("xyz")
           .Int32(0)
           .End()
           .Bytes(),
       "code 6"},
      {"stream cut short",
       afterA()
           .Raw(std::string("EC2\0", 4))
           .Int32(int32_t(stream.size() - 4))
           .Raw(stream.substr(0, stream.size() - 4))
           .Int32(0)
           .End()
           .Bytes(),
       "code 6"},
      {"block length INT_MIN", afterA().Raw(std::string("EC2\0", 4)).Int32(INT_MIN).End().Bytes(),
       "code 1"},
      {"raw block of 16385",
       afterA()
           .Raw(std::string("EC2\0", 4))
           .Int32(-16385)
           .Raw(std::string(16385, 'r'))
           .Int32(0)
           .End()
           .Bytes(),
       "code 1"},
      {"zlib block of 16385",
       afterA()
           .Raw(std::string("EC2\0", 4))
           .Int32(16385)
           .Raw(std::string(16385, 'z'))
           .Int32(0)
           .End()
           .Bytes(),
       "code 1"},
      {"huge block length while skipping",
       entryA().Raw(std::string("EC2\0", 4)).Int32(INT_MAX).End().Bytes(), kNotAnArchive,
       rmNoOverwrite},
      {"huge name length", head().Int32(INT_MAX).Raw("x").Bytes(), kNotAnArchive},
      {"name length 32768", head().Int32(32768).Raw(std::string(32768, 'n')).Bytes(),
       kNotAnArchive},
      {"two negative name lengths", head().Int32(-1).Int32(-7).End().Bytes(), kNotAnArchive},
      {"volume change before any file", head().Int32(12).Raw("NEXT:DISK002").Bytes(),
       kNotAnArchive},
      {"volumes out of order", entryA().Section("a").Int32(12).Raw("NEXT:DISK005").Bytes(),
       kNotAnArchive},
      {"file part \"..\"",
       afterA().Section("b").Entry("c:\\datos\\..", date).Section("x").End().Bytes(), "code 1"},
      {"file part \".\"", afterA().Section("b").Entry("/datos/.", date).Section("x").End().Bytes(),
       "code 1"},
      {"empty file part", afterA().Section("b").Entry("/datos/", date).Section("x").End().Bytes(),
       "code 1"},
      {"zero byte in a name",
       afterA().Section("b").Entry(std::string("/x/c\0.dat", 9), date).Section("x").End().Bytes(),
       "code 1"},
      {"full path climbing out",
       afterA().Section("b").Entry("/../../fuera.dat", date).Section("x").End().Bytes(), "code 1",
       rmAll, true},
      {"full path with drive climbing out",
       afterA().Section("b").Entry("c:\\..\\fuera.dat", date).Section("x").End().Bytes(), "code 1",
       rmAll, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTestFile(archive, c.bytes);
    component.RestoreMode = c.mode;
    component.RestoreFullPath = c.fullPath;
    TFolderSnapshot before = SnapshotFolder(dir.Path());
    std::string outcome = Outcome(archive, target);
    if (c.outcome == "ok-control") {
      // The control case shows the archive and the checks are sound.
      EXPECT_EQ(outcome, "ok");
      EXPECT_TRUE(ReadFileText(target + "a.dat") == text);
      WriteTestFile(target + "a.dat", "viejo a", DosDate(2019, 1, 1, 0, 0, 0));
      WriteTestFile(target + "b.dat", "viejo b", DosDate(2019, 1, 1, 0, 0, 0));
      continue;
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(SnapshotFolder(dir.Path()), before);
    EXPECT_FALSE(std::filesystem::exists(dir.File("../fuera.dat")));
  }
  // A missing archive: False, no report, nothing made.
  TFolderSnapshot before = SnapshotFolder(dir.Path());
  EXPECT_EQ(Outcome(dir.File("nada.bck"), target), "stopped");
  EXPECT_EQ(SnapshotFolder(dir.Path()), before);
}

TEST_F(BackupFaultTest, DiskFullOnAnyWriteOfABackupKeepsTheEarlierArchive) {
  WriteTestFile(src + "a.dat", test::TextBytes(40000, 12));
  WriteTestFile(src + "b.dat", test::RandomBytes(20000, 13));
  WriteTestFile(src + "c.dat", "");
  int writes;
  {
    TScopedOsFaults counting;
    ASSERT_TRUE(component.Backup({src + "*.dat"}, dir.File("cuenta.bck")));
    writes = counting.Calls(TOsCall::Write);
  }
  std::filesystem::remove(dir.File("cuenta.bck"));
  WriteTestFile(archive, "anterior");
  TFolderSnapshot before = SnapshotFolder(dir.Path());
  std::vector<std::string> outcomes;
  for (int n = 0; n < writes; ++n) {
    SCOPED_TRACE(n);
    dialogs.Errors.clear();
    std::string outcome;
    {
      TScopedOsFaults faults;
      faults.Add({TOsCall::Write, ENOSPC, n});
      try {
        outcome = component.Backup({src + "*.dat"}, archive) ? "ok" : "";
      } catch (const EBackupError& e) {
        outcome = e.what();
      }
      EXPECT_EQ(faults.Injected(TOsCall::Write), 1);
    }
    if (outcome.empty()) {
      ASSERT_EQ(dialogs.Errors.size(), 1u);
      outcome = "code " + std::to_string(component.ErrorCode());
      EXPECT_EQ(dialogs.Errors[0], BackupErrorText(component.ErrorCode()));
    } else {
      EXPECT_TRUE(dialogs.Errors.empty());
    }
    outcomes.push_back(outcome);
    EXPECT_EQ(SnapshotFolder(dir.Path()), before);
  }
  // The header and the terminating entry are archive writes (4); a name
  // that cannot be written leaves Backup as an exception; a date that
  // cannot be written is the file's failure (1); data sections are 4.
  ASSERT_GE(outcomes.size(), 6u);
  EXPECT_EQ(outcomes[0], "code 4");
  EXPECT_EQ(outcomes[1], "No se puede escribir en el archivo");
  EXPECT_EQ(outcomes[2], "code 1");
  EXPECT_EQ(outcomes[3], "code 4");
  EXPECT_EQ(outcomes.back(), "code 4");
  for (const std::string& outcome : outcomes)
    EXPECT_TRUE(outcome == "code 4" || outcome == "code 1" ||
                outcome == "No se puede escribir en el archivo")
        << outcome;

  // The file list cannot be written: code 7, before the archive is touched.
  component.SaveFileID = true;
  dialogs.Errors.clear();
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Write, ENOSPC, 0});
    EXPECT_FALSE(component.Backup({src + "*.dat"}, archive));
  }
  EXPECT_EQ(dialogs.Errors, std::vector<std::string>{BackupErrorText(kBackupErrorFileList)});
  EXPECT_EQ(SnapshotFolder(dir.Path()), before);
}

TEST_F(BackupFaultTest, FailuresWhileRestoringLeaveTheTargetAsItWas) {
  WriteTestFile(src + "a.dat", test::TextBytes(40000, 14));
  WriteTestFile(src + "b.dat", test::RandomBytes(20000, 15));
  WriteTestFile(src + "c.dat", test::TextBytes(100, 16));
  ASSERT_TRUE(component.Backup({src + "*.dat"}, archive));
  // Counted on a twin of the target folder.
  std::filesystem::copy(target, dir.File("Gemelo"));
  int writes, renames, opens;
  {
    TScopedOsFaults counting;
    ASSERT_TRUE(component.Restore(archive, dir.File("Gemelo")));
    writes = counting.Calls(TOsCall::Write);
    renames = counting.Calls(TOsCall::Renameat2);
    opens = counting.Calls(TOsCall::Open);
  }
  std::filesystem::remove_all(dir.File("Gemelo"));
  ASSERT_GE(writes, 5);
  ASSERT_GE(opens, 4);
  ASSERT_GE(renames, 5);  // two targets moved aside, three files moved in
  TFolderSnapshot before = SnapshotFolder(dir.Path());
  // Every write of a restored file, every move into place, every open
  // after the archive's own up to the last move (the two after it delete
  // the replaced files' copies once the restore is complete).
  struct Fault {
    TOsCall call;
    int error;
    int first, end;
  } faults[] = {{TOsCall::Write, ENOSPC, 0, writes},
                {TOsCall::Write, EIO, 0, 1},
                {TOsCall::Renameat2, EIO, 0, renames},
                {TOsCall::Open, EACCES, 1, opens - 2}};
  for (const Fault& f : faults) {
    for (int n = f.first; n < f.end; ++n) {
      SCOPED_TRACE(testing::Message() << "call " << int(f.call) << " #" << n);
      TScopedOsFaults injected;
      injected.Add({f.call, f.error, n});
      EXPECT_EQ(Outcome(archive, target), "code 1");
      EXPECT_EQ(SnapshotFolder(dir.Path()), before);
    }
  }
  // A replaced file's copy that cannot be deleted once everything is in
  // place: the restore stands, and the copy stays in the hidden folder
  // rather than being lost half-way.
  {
    std::filesystem::copy(target, dir.File("Gemelo"));
    TScopedOsFaults injected;
    injected.Add({TOsCall::Open, EACCES, opens - 1});
    EXPECT_EQ(Outcome(archive, dir.File("Gemelo")), "ok");
    EXPECT_TRUE(ReadFileText(dir.File("Gemelo/b.dat")) == ReadFileText(src + "b.dat"));
    int copies = 0;
    for (const auto& [path, what] : SnapshotFolder(dir.Path()))
      if (path.find(".restore/old") != std::string::npos) ++copies;
    EXPECT_EQ(copies, 1);
  }
  before = SnapshotFolder(dir.Path());
  // A target another handle holds open cannot be replaced: nothing is.
  platform::DiskHandle held =
      platform::OpenDiskFile(target + "b.dat", platform::fmOpenRead | platform::fmShareDenyNone);
  ASSERT_NE(held, platform::kInvalidDiskHandle);
  EXPECT_EQ(Outcome(archive, target), "code 1");
  platform::CloseDiskFile(held);
  EXPECT_EQ(SnapshotFolder(dir.Path()), before);
  // Folders that cannot be made: the target folder, or a file's own folder.
  WriteTestFile(dir.File("bloqueado"), "un fichero");
  before = SnapshotFolder(dir.Path());
  EXPECT_EQ(Outcome(archive, dir.File("bloqueado/Datos")), "code 1");
  EXPECT_EQ(SnapshotFolder(dir.Path()), before);
  component.RestoreFullPath = true;
  std::string firstStep = src.substr(1, src.find('/', 1));  // "tmp/" or the like
  WriteTestFile(target + firstStep.substr(0, firstStep.size() - 1), "un fichero");
  before = SnapshotFolder(dir.Path());
  EXPECT_EQ(Outcome(archive, target), "code 1");
  EXPECT_EQ(SnapshotFolder(dir.Path()), before);
}

TEST_F(BackupFaultTest, VolumeLimitsThatCannotWorkAreRefused) {
  WriteTestFile(archive, "anterior");
  // Room for less than one block per volume would make volumes without end.
  WriteTestFile(src + "a.dat", "a");
  for (int32_t maxSize : {-1, 100, 16484}) {
    SCOPED_TRACE(maxSize);
    dialogs.Errors.clear();
    component.MaxSize = maxSize;
    EXPECT_FALSE(component.Backup({src + "*.dat"}, archive));
    EXPECT_EQ(dialogs.Errors, std::vector<std::string>{BackupErrorText(kBackupErrorWriteArchive)});
    EXPECT_EQ(ReadFileText(archive), "anterior");
  }
  // One block per volume and more blocks than 999 volumes hold: the backup
  // stops with code 4 instead of writing volume ".000" over the numbers.
  WriteTestFile(src + "a.dat", test::RandomBytes(999 * 16384 + 1, 17));
  component.MaxSize = 16600;
  dialogs.Errors.clear();
  EXPECT_FALSE(component.Backup({src + "*.dat"}, archive));
  EXPECT_EQ(dialogs.Errors, std::vector<std::string>{BackupErrorText(kBackupErrorWriteArchive)});
  EXPECT_TRUE(std::filesystem::exists(dir.File("copia.999")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("copia.000")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("copia.001")));
}

}  // namespace
}  // namespace marvolen
