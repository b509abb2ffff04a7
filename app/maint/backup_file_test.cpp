// The backup component end to end on real files: the archive it writes,
// walked field by field by a reader written from the layout alone; round
// trips of bytes and dates; restore modes; volumes; legacy sections; masks;
// progress and cancel; caller streams.
#include "app/maint/backup_file.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/maint/testing/archive_builder.h"
#include "app/maint/testing/archive_walker.h"
#include "app/maint/testing/backup_fixture.h"
#include "app/maint/testing/backup_test_files.h"
#include "app/maint/testing/folder_snapshot.h"
#include "app/maint/testing/recording_dialogs.h"
#include "platform/file_io.h"

namespace marvolen {
namespace {

using platform::test::ReadFileText;
using test::DosDate;
using test::MakeFolder;
using test::RandomBytes;
using test::TArchiveBuilder;
using test::TextBytes;
using test::TLzrw1KhBlock;
using test::TWalkedArchive;
using test::WalkArchive;
using test::WriteTestFile;

// Archives store names in lower case, so expected names are built through this. It folds A to Z
// and leaves other bytes, such as those of UTF-8 letters, unchanged.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The names in a folder, sorted ("" for none).
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  // With an error code the iterator of a missing folder is simply empty instead of throwing, so
  // such a folder lists as no names.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified, hence the sort. It compares bytes, so capitals come first:
  // "Fuente" stands before "copia.bck" in the expected lists.
  std::sort(names.begin(), names.end());
  return names;
}

class BackupFileTest : public test::TBackupFixture {
 protected:
  // Hands the archive's bytes over as one volume; the volume test uses the overload of WalkArchive
  // that fetches volumes by number.
  TWalkedArchive Walk() { return WalkArchive(ReadFileText(archive)); }
};

// Backs up a compressible, an incompressible and an empty file, then checks every stored field
// against values computed here, without using Restore. A mistake that Backup and Restore share
// would pass a round trip but not this.
TEST_F(BackupFileTest, ArchiveLayoutReadFieldByField) {
  // The seconds are even because a packed DOS date keeps two-second steps; an odd second would not
  // come back equal.
  const int32_t dates[] = {DosDate(2024, 3, 15, 13, 45, 30), DosDate(2023, 12, 1, 8, 0, 0),
                           DosDate(2022, 1, 2, 3, 4, 6)};
  std::string text = TextBytes(40000, 1), noise = RandomBytes(20000, 2);
  // The files are made in another order than the expected one (temas, fotos, vacio against fotos,
  // temas, vacio), so creation order cannot pass for sorting.
  WriteTestFile(src + "Temas.DAT", text, dates[0]);
  WriteTestFile(src + "Fotos.BLB", noise, dates[1]);
  WriteTestFile(src + "Vacio.IDX", "", dates[2]);
  component.SaveFileID = true;
  // The í takes two bytes in this UTF-8 source and one byte, ED, in the archive.
  component.BackupTitle = "Título";
  ASSERT_TRUE(component.Backup({src + "*.*"}, archive));
  EXPECT_TRUE(dialogs.Errors.empty());

  // Collection order: the folder's names sorted without regard to case.
  struct Expected {
    std::string name;
    int32_t date;
    const std::string* data;
  };
  std::string empty;
  std::vector<Expected> files = {{Lower(src) + "fotos.blb", dates[1], &noise},
                                 {Lower(src) + "temas.dat", dates[0], &text},
                                 {Lower(src) + "vacio.idx", dates[2], &empty}};
  // One line per file: name, tab, packed date, "=", size in bytes, CR LF. The lines follow the
  // order in which the files are stored.
  std::string list;
  for (const Expected& f : files)
    list += f.name + "\t" + std::to_string(f.date) + "=" + std::to_string(f.data->size()) + "\r\n";

  TWalkedArchive a = Walk();
  EXPECT_EQ(a.Title, "T\xEDtulo");  // Windows-1252
  // The total includes the list itself: 40000 + 20000 + 0 bytes of files plus the length of the
  // list text.
  EXPECT_EQ(a.TotalSize, static_cast<int32_t>(60000 + list.size()));
  // The file count leaves the list out, so the header says 3 while the archive holds 4 entries.
  EXPECT_EQ(a.FileCount, 3);
  EXPECT_EQ(component.FileCount(), 3);
  ASSERT_EQ(a.Entries.size(), 4u);
  EXPECT_EQ(a.Entries[0].Name, "FILE:LIST");
  EXPECT_EQ(a.Entries[0].Data, list);
  // Entry 0 is the file list, so file i is found in entry i + 1.
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(a.Entries[i + 1].Name, files[i].name);
    EXPECT_EQ(a.Entries[i + 1].FileDate, files[i].date);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing tens of thousands of bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(a.Entries[i + 1].Data == *files[i].data);
    EXPECT_EQ(a.Entries[i + 1].Sections.size(), 1u);
  }
  // 16384 random bytes do not fit 16384 bytes compressed: raw, a negative
  // length. The last 3616 fit the buffer compressed, so they are a stream.
  const auto& noiseBlocks = a.Entries[1].Sections[0].Blocks;
  ASSERT_EQ(noiseBlocks.size(), 2u);
  EXPECT_EQ(noiseBlocks[0].Len, -16384);
  EXPECT_GT(noiseBlocks[1].Len, 0);
  EXPECT_EQ(noiseBlocks[1].Size, 3616);
  // The text: three zlib blocks of 16384, 16384 and 7232 input bytes.
  std::vector<int32_t> textSizes;
  for (const auto& b : a.Entries[2].Sections[0].Blocks) {
    textSizes.push_back(b.Size);
    EXPECT_GT(b.Len, 0);
    EXPECT_LT(b.Len, b.Size);
  }
  EXPECT_EQ(textSizes, (std::vector<int32_t>{16384, 16384, 7232}));
  // The empty file: the signature and the end marker.
  EXPECT_TRUE(a.Entries[3].Sections[0].Blocks.empty());
  // The length 4 is given explicitly because a string built from the bare literal would stop
  // before its zero byte.
  EXPECT_EQ(a.Entries[3].Sections[0].Signature, std::string("EC2\0", 4));
  EXPECT_TRUE(a.Terminated);
  EXPECT_EQ(a.TrailingBytes, 0);
  EXPECT_TRUE(a.VolumeChanges.empty());
  // No temporary file stays: neither the file list nor the archive's own.
  EXPECT_TRUE(Listing(dir.File("tmp")).empty());
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"Fuente", "copia.bck", "tmp"}));
}

// Checks what a restore gives back: equal bytes, dates rounded or limited to what the packed
// format holds, stored lower-case names for new files and the existing spelling for replaced ones.
TEST_F(BackupFileTest, RoundTripRestoresBytesAndDates) {
  // An odd second (dates keep two-second steps) and a date before 1980.
  struct tm when {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 7 May 2021, 18:30:45 local time.
  when.tm_year = 2021 - 1900;
  when.tm_mon = 4;
  when.tm_mday = 7;
  when.tm_hour = 18;
  when.tm_min = 30;
  when.tm_sec = 45;
  // A negative tm_isdst lets mktime work out whether summer time applies on that day.
  when.tm_isdst = -1;
  int64_t odd = mktime(&when);
  std::string text = TextBytes(100000, 3), noise = RandomBytes(5000, 4);
  WriteTestFile(src + "Temas.DAT", text);
  test::SetFileTime(src + "Temas.DAT", odd);
  WriteTestFile(src + "Niveles.DAT", noise);
  test::SetFileTime(src + "Niveles.DAT", 86400 * 365);  // 1971
  component.SaveFileID = true;
  component.CompressionLevel = clMax;
  // The mask is in lower case and the files end in ".DAT": masks match without regard to case.
  ASSERT_TRUE(component.Backup({src + "*.dat"}, archive));

  // Into a folder that does not exist yet, named without a final "/".
  ASSERT_TRUE(component.Restore(archive, dir.File("Datos")));
  EXPECT_TRUE(dialogs.Errors.empty());
  EXPECT_EQ(Listing(target), (std::vector<std::string>{"niveles.dat", "temas.dat"}));
  EXPECT_TRUE(ReadFileText(target + "temas.dat") == text);
  EXPECT_TRUE(ReadFileText(target + "niveles.dat") == noise);
  // 45 seconds are stored as 22 two-second steps and come back as 44, one second less.
  EXPECT_EQ(test::FileTime(target + "temas.dat"), odd - 1);
  struct tm earliest {};
  // Year 80 with month 0 and day 1 is 1 January 1980, the earliest packed date; the file from 1971
  // is expected to come back with it.
  earliest.tm_year = 80;
  earliest.tm_mday = 1;
  earliest.tm_isdst = -1;
  EXPECT_EQ(test::FileTime(target + "niveles.dat"), mktime(&earliest));
  // 100000 + 5000 bytes of file data. The file list is in the archive too, but its bytes are not
  // counted here.
  EXPECT_EQ(component.BytesDone(), 105000);

  // An existing file spelled in another case is replaced and keeps its name.
  std::filesystem::rename(target + "temas.dat", target + "TEMAS.DAT");
  WriteTestFile(target + "TEMAS.DAT", "viejo");
  ASSERT_TRUE(component.Restore(archive, target));
  // The stored name is "temas.dat", so a case-sensitive lookup would leave two files here, the old
  // one and a new lower-case one.
  EXPECT_EQ(Listing(target), (std::vector<std::string>{"TEMAS.DAT", "niveles.dat"}));
  EXPECT_TRUE(ReadFileText(target + "TEMAS.DAT") == text);
  // No staging folder or temporary file is left beside the target.
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"Datos", "Fuente", "copia.bck", "tmp"}));
}

// Runs each restore mode against a target that is missing, older, of the same date or newer, and
// checks both the content and the date left behind.
TEST_F(BackupFileTest, RestoreModesCompareStoredAndTargetDates) {
  // Dates from 2044 on have their top bit set: they compare unsigned.
  const int32_t stored = DosDate(2050, 6, 15, 10, 0, 0);
  // The year sits in the top 7 bits, counted from 1980. 2040 gives 60 and a positive number; 2050
  // gives 70, which sets the sign bit. A signed comparison would therefore take the stored file
  // for older than the one from 2040.
  const int32_t older = DosDate(2040, 1, 1, 0, 0, 0), newer = DosDate(2060, 1, 1, 0, 0, 0);
  WriteTestFile(archive, TArchiveBuilder()
                             .Header({}, 5, 1)
                             .Entry("c:\\marvolen\\datos\\temas.dat", stored)
                             .Section("nuevo")
                             .End()
                             .Bytes());
  enum State { kMissing, kOlder, kSame, kNewer };
  // Indexed by State. The first value is a placeholder, as no file is written for kMissing.
  const int32_t stateDates[] = {0, older, stored, newer};
  struct Case {
    TRestoreMode mode;
    bool restores[4];  // missing, older, same, newer
  } cases[] = {
      {rmAll, {true, true, true, true}},
      {rmNoOverwrite, {true, false, false, false}},
      {rmNewer, {true, true, false, false}},
      {rmExisting, {false, true, true, true}},
      {rmExistingNewer, {false, true, false, false}},
  };
  for (const Case& c : cases) {
    for (int state = kMissing; state <= kNewer; ++state) {
      SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " state " << state);
      // Each pair of mode and state gets its own folder, "t00/" to "t43/", so no case sees files
      // another one left.
      std::string folder = dir.File("t" + std::to_string(c.mode) + std::to_string(state) + "/");
      MakeFolder(folder);
      if (state != kMissing) WriteTestFile(folder + "temas.dat", "viejo", stateDates[state]);
      component.RestoreMode = c.mode;
      // A file skipped by the mode is no failure: Restore returns true in all 20 cases.
      ASSERT_TRUE(component.Restore(archive, folder));
      // Where the target is missing and the mode does not create it, the expected text is empty,
      // which is what reading an absent file gives here.
      std::string expected = c.restores[state] ? "nuevo" : state == kMissing ? "" : "viejo";
      EXPECT_EQ(ReadFileText(folder + "temas.dat"), expected);
      if (c.restores[state]) {
        // The restored file must carry the archive's date and not the time of the restore, or a
        // later rmNewer run would compare against the wrong date.
        EXPECT_EQ(platform::GetDiskFileDate(folder + "temas.dat"), stored);
      }
    }
  }
  EXPECT_TRUE(dialogs.Errors.empty());
}

// The handler sends one file to another name, refuses the second and leaves the third alone. The
// archive must stay in step past the refused one for the third to restore.
TEST_F(BackupFileTest, RestoreFileHandlerRenamesOrRefuses) {
  const int32_t dates[] = {DosDate(2020, 1, 1, 0, 0, 0), DosDate(2020, 1, 2, 0, 0, 0),
                           DosDate(2020, 1, 3, 0, 0, 0)};
  WriteTestFile(archive, TArchiveBuilder()
                             .Header()
                             .Entry("/x/temas.dat", dates[0])
                             .Section("T")
                             .Entry("/x/niveles.dat", dates[1])
                             .Section("N")
                             .Entry("/x/preguntas.dat", dates[2])
                             .Section("P")
                             .End()
                             .Bytes());
  std::vector<std::pair<std::string, int32_t>> asked;
  component.OnRestoreFile = [&](TBackupFile&, std::string& fileName, int32_t fa, bool& doRestore) {
    asked.emplace_back(fileName, fa);
    // RestoreMode is rmAll by default, so the mode's own decision arrives as true for every file.
    EXPECT_TRUE(doRestore);
    // "Sub" does not exist yet; the restore has to make the folder of the changed name.
    if (fileName == target + "temas.dat") fileName = target + "Sub/Otro.dat";
    if (fileName == target + "niveles.dat") doRestore = false;
  };
  ASSERT_TRUE(component.Restore(archive, target));
  // The handler gets the full target name, with the stored folder "/x/" already dropped, and the
  // stored date unchanged.
  EXPECT_EQ(asked,
            (std::vector<std::pair<std::string, int32_t>>{{target + "temas.dat", dates[0]},
                                                          {target + "niveles.dat", dates[1]},
                                                          {target + "preguntas.dat", dates[2]}}));
  EXPECT_EQ(Listing(target), (std::vector<std::string>{"Sub", "preguntas.dat"}));
  EXPECT_EQ(ReadFileText(target + "Sub/Otro.dat"), "T");
  EXPECT_EQ(ReadFileText(target + "preguntas.dat"), "P");
}

TEST_F(BackupFileTest, ProgressRunsFromZeroToHundredAndCancelStopsWithoutReport) {
  WriteTestFile(src + "a.dat", TextBytes(40000, 5));
  WriteTestFile(src + "b.dat", RandomBytes(20000, 6));
  std::vector<std::pair<std::string, int>> seen;
  // Makes the handler enlarge b.dat once. The first percentage above 0 comes from a.dat's data,
  // before b.dat is read.
  bool grow = true;
  component.OnProgress = [&](TBackupFile&, const std::string& file, TPercentage percent, bool&) {
    seen.emplace_back(file, percent);
    // b.dat grows after the sizes were summed: the percentage stays <= 100.
    if (grow && percent > 0) {
      WriteTestFile(src + "b.dat", RandomBytes(60000, 6));
      grow = false;
    }
  };
  ASSERT_TRUE(component.Backup({src + "*.dat"}, archive));
  ASSERT_GE(seen.size(), 4u);
  // A backup opens with 0 and closes with 100, both with an empty file name; the calls between
  // them name a file.
  EXPECT_EQ(seen.front(), (std::pair<std::string, int>{"", 0}));
  EXPECT_EQ(seen.back(), (std::pair<std::string, int>{"", 100}));
  for (size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].first == Lower(src) + "a.dat" || seen[i].first == Lower(src) + "b.dat");
    // The clamp also keeps the sequence from falling: beyond the summed size it stays at 100.
    EXPECT_GE(seen[i].second, seen[i - 1].second);
    EXPECT_LE(seen[i].second, 100);
  }
  // 40000 + 60000 bytes were read, while the total keeps the 60000 summed before b.dat grew.
  EXPECT_EQ(component.BytesDone(), 100000);
  EXPECT_EQ(component.TotalSize(), 60000);
  // b.dat is read to its end and not just to the size first measured, so the entry holds all 60000
  // bytes.
  EXPECT_EQ(Walk().Entries[1].Data.size(), 60000u);

  // Cancelled at the first block: no report, the earlier archive stays.
  std::string good = ReadFileText(archive);
  // Lets the opening call with 0 pass and cancels at the first one above it. The sizes are now
  // 40000, 60000 and 1, so the first block of 16384 bytes reports 16.
  auto cancel = [](TBackupFile&, const std::string&, TPercentage percent, bool& doContinue) {
    if (percent > 0) doContinue = false;
  };
  component.OnProgress = cancel;
  WriteTestFile(src + "c.dat", "c");
  EXPECT_FALSE(component.Backup({src + "*.dat"}, archive));
  // Code 0 together with a false result marks a cancel: Fail was not called and there is nothing
  // to report.
  EXPECT_EQ(component.ErrorCode(), 0);
  EXPECT_TRUE(ReadFileText(archive) == good);

  // A restore cancelled mid-way changes nothing.
  MakeFolder(target);
  WriteTestFile(target + "a.dat", "viejo a");
  test::TFolderSnapshot before = test::SnapshotFolder(dir.Path());
  EXPECT_FALSE(component.Restore(archive, target));
  EXPECT_EQ(component.ErrorCode(), 0);
  // The snapshot covers the whole test folder, so a staging folder left beside the target would
  // fail this too.
  EXPECT_EQ(test::SnapshotFolder(dir.Path()), before);
  EXPECT_TRUE(dialogs.Errors.empty());

  // A header claiming a total of 0: every percentage is 100.
  WriteTestFile(
      archive,
      TArchiveBuilder().Header({}, 0, 1).Entry("/a.dat", 0x210000).Section("abc").End().Bytes());
  seen.clear();
  component.OnProgress = [&](TBackupFile&, const std::string& file, TPercentage percent, bool&) {
    seen.emplace_back(file, percent);
  };
  ASSERT_TRUE(component.Restore(archive, target));
  // A restore has no opening call: one call follows the single block of 3 bytes and one closes the
  // operation.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<std::string, int>{target + "a.dat", 100}));
  EXPECT_EQ(seen[1], (std::pair<std::string, int>{"", 100}));
}

// Splits two incompressible files over volumes, joins them with the independent reader and with
// Restore, then refuses a volume in each direction.
TEST_F(BackupFileTest, VolumesSplitAtMaxSizeAndJoinOnRestore) {
  std::string a = RandomBytes(60000, 7), b = RandomBytes(45000, 8);
  WriteTestFile(src + "a.dat", a);
  WriteTestFile(src + "b.dat", b);
  // A full raw block takes 16384 bytes and a 4-byte length. Two need 32776 bytes and three 49164,
  // so a volume holds at most two, and each file spans several volumes.
  component.MaxSize = 40000;
  std::vector<int> asked;
  // The handler records the number and leaves its flag alone, which lets the operation go on.
  component.OnNeedDisk = [&](TBackupFile&, uint16_t disk, bool&) { asked.push_back(disk); };
  ASSERT_TRUE(component.Backup({src + "*.dat"}, archive));
  auto volumeName = [&](int32_t n) {
    // Volume 1 has the archive's own name and the next is "copia.002". The fixed "00" serves for
    // single digits, enough for these sizes.
    return n == 1 ? archive : dir.File("copia.00" + std::to_string(n));
  };
  std::vector<int> volumes;
  // Finds the volumes by counting up to the first missing file, so the test does not fix how many
  // there are.
  for (int32_t n = 1; platform::DiskFileExists(volumeName(n)); ++n) {
    std::string bytes = ReadFileText(volumeName(n));
    EXPECT_LE(bytes.size(), 40000u) << n;
    if (n > 1) {
      volumes.push_back(n);
      EXPECT_EQ(bytes.substr(0, 4), std::string("EC2\0", 4)) << n;  // no header
    }
  }
  // The handler is asked once for each volume after the first, in ascending order.
  EXPECT_EQ(asked, volumes);
  ASSERT_GE(volumes.size(), 2u);
  // The reader fetches volume n through the callback, so a file cut by a volume change comes back
  // as one entry.
  TWalkedArchive walked = WalkArchive([&](int32_t n) { return ReadFileText(volumeName(n)); });
  ASSERT_EQ(walked.VolumeChanges.size(), volumes.size());
  EXPECT_EQ(walked.VolumeChanges[0], "NEXT:DISK002");
  ASSERT_EQ(walked.Entries.size(), 2u);
  EXPECT_TRUE(walked.Entries[0].Data == a);
  EXPECT_TRUE(walked.Entries[1].Data == b);
  EXPECT_TRUE(walked.Terminated);

  asked.clear();
  ASSERT_TRUE(component.Restore(archive, target));
  EXPECT_EQ(asked, volumes);
  EXPECT_TRUE(ReadFileText(target + "a.dat") == a);
  EXPECT_TRUE(ReadFileText(target + "b.dat") == b);

  // Without a handler the volume prompt asks, OK continues.
  component.OnNeedDisk = nullptr;
  // The handler is gone, so each volume change goes to the recording dialogs, whose default answer
  // here is to continue.
  ASSERT_TRUE(component.Restore(archive, dir.File("otro")));
  ASSERT_EQ(dialogs.Prompts.size(), volumes.size());
  EXPECT_EQ(dialogs.Prompts[0], "Por favor, inserte el disco 2 y pulse OK para continuar.");
  EXPECT_TRUE(ReadFileText(dir.File("otro/b.dat")) == b);

  // "No" at the prompt ends either operation with False and no report.
  dialogs.DefaultAnswer = false;
  // The target still holds both files from the restore above; a refused volume must not disturb
  // them.
  test::TFolderSnapshot before = test::SnapshotFolder(target);
  EXPECT_FALSE(component.Restore(archive, target));
  EXPECT_EQ(test::SnapshotFolder(target), before);
  // The backup is refused through the handler, the restore before it through the prompt, so both
  // ways of stopping are covered.
  component.OnNeedDisk = [](TBackupFile&, uint16_t, bool& doContinue) { doContinue = false; };
  EXPECT_FALSE(component.Backup({src + "*.dat"}, dir.File("otra.bck")));
  EXPECT_EQ(component.ErrorCode(), 0);
  EXPECT_TRUE(dialogs.Errors.empty());
}

// Legacy sections can be read but not written, so the archive is built by hand. It mixes a legacy
// and a current section to show that one archive may hold both.
TEST_F(BackupFileTest, LegacySectionsRestore) {
  std::string items = "0123456789ABCDEFGHIJ";  // 20 literals: a second control word
  // One chunk stored as it is and one using literals, matches and a run, so both block forms are
  // decoded within one section.
  std::vector<std::string> chunks = {
      TLzrw1KhBlock::Stored("Cabecera "),
      TLzrw1KhBlock().Literals("abc").Match(3, 9).Run(20, '-').Literals(items).Match(20, 5).Bytes(),
  };
  // Match(3, 9) goes back 3 bytes and copies 9, overlapping its own output: "abc" becomes
  // "abcabcabcabc". Match(20, 5) goes back over the 20 items and yields "01234".
  std::string expected = "Cabecera abcabcabcabc" + std::string(20, '-') + items + "01234";
  std::string modern = TextBytes(20000, 9);
  WriteTestFile(archive,
                TArchiveBuilder()
                    .Header({}, static_cast<int32_t>(expected.size() + modern.size()), 2)
                    .Entry("c:\\marvolen\\datos\\temas.dat", DosDate(1999, 9, 9, 9, 9, 8))
                    .LegacySection(chunks)
                    .Entry("c:\\marvolen\\datos\\niveles.dat", DosDate(2001, 1, 1, 1, 1, 2))
                    .Section(modern)
                    .End()
                    .Bytes());
  ASSERT_TRUE(component.Restore(archive, target));
  EXPECT_EQ(ReadFileText(target + "temas.dat"), expected);
  EXPECT_EQ(platform::GetDiskFileDate(target + "temas.dat"), DosDate(1999, 9, 9, 9, 9, 8));
  EXPECT_TRUE(ReadFileText(target + "niveles.dat") == modern);
  // Progress counts unpacked bytes: 9 + 12 + 20 + 20 + 5 = 66 from the legacy file and 20000 from
  // the other.
  EXPECT_EQ(component.BytesDone(), static_cast<int64_t>(expected.size() + modern.size()));

  // A skipped legacy section leaves the archive in step for the next file.
  std::string other = dir.File("otro/");
  MakeFolder(other);
  WriteTestFile(other + "temas.dat", "mio");
  // temas.dat exists in this folder and is skipped, while niveles.dat is missing and must still be
  // restored.
  component.RestoreMode = rmNoOverwrite;
  ASSERT_TRUE(component.Restore(archive, other));
  EXPECT_EQ(ReadFileText(other + "temas.dat"), "mio");
  EXPECT_TRUE(ReadFileText(other + "niveles.dat") == modern);
}

TEST_F(BackupFileTest, MasksCollectFilesOnceAndSearchSubfoldersOnRequest) {
  for (const char* name : {"A.DAT", "b.dat", "c.txt", ".oculto.dat", "s1.dat", "Sub/d.DAT",
                           "Sub/Deep/e.dat", "Sub/s2.dat"}) {
    // Makes "Sub" and "Sub/Deep" as needed, since a file cannot be written into a missing folder.
    std::filesystem::create_directories(std::filesystem::path(src + name).parent_path());
    WriteTestFile(src + name, name);
  }
  MakeFolder(dir.File("Fuera"));
  WriteTestFile(dir.File("Fuera/f.dat"), "f");
  // The link leads to a folder with a matching file, so following it would add an f.dat to the
  // stored names.
  std::filesystem::create_directory_symlink(dir.File("Fuera"), src + "Enlace");
  // Backs up the masks and returns the stored names in archive order, so the comparisons below
  // check the order as well as the selection. It uses EXPECT because ASSERT cannot leave a
  // function that returns a value.
  auto storedNames = [&](const std::vector<std::string>& masks, const std::string& into) {
    EXPECT_TRUE(component.Backup(masks, into));
    std::vector<std::string> names;
    for (const auto& e : WalkArchive(ReadFileText(into)).Entries) names.push_back(e.Name);
    return names;
  };
  std::string s = Lower(src);
  // Subfolders are searched whatever their names, a linked folder is not
  // followed, a file listed twice is stored once.
  EXPECT_EQ(storedNames({src + "*.dat /s", src + "a.dat"}, archive),
            (std::vector<std::string>{s + ".oculto.dat", s + "a.dat", s + "b.dat", s + "s1.dat",
                                      s + "sub/d.dat", s + "sub/deep/e.dat", s + "sub/s2.dat"}));
  // Without the switch only the folder itself; "/s" inside a path is a path.
  EXPECT_EQ(storedNames({src + "s*.dat"}, archive), (std::vector<std::string>{s + "s1.dat"}));
  // An archive inside the searched folder does not store itself.
  EXPECT_EQ(storedNames({src + "*.*"}, src + "Copia.BCK"),
            (std::vector<std::string>{s + ".oculto.dat", s + "a.dat", s + "b.dat", s + "c.txt",
                                      s + "s1.dat"}));
  // A relative mask is taken from the current folder.
  std::filesystem::path saved = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back before the result is
  // checked.
  std::filesystem::current_path(src + "Sub");
  std::vector<std::string> relative = storedNames({"Deep/*.dat"}, archive);
  std::filesystem::current_path(saved);
  // The stored name is the full path, although the mask named a relative one.
  EXPECT_EQ(relative, (std::vector<std::string>{s + "sub/deep/e.dat"}));
}

// Windows-1252 has no Cyrillic letters, so one of the two names cannot be stored. The whole backup
// fails with code 1 instead of leaving that file out.
TEST_F(BackupFileTest, NameTheCodePageCannotHoldFailsTheBackupBeforeWriting) {
  WriteTestFile(archive, "anterior");
  WriteTestFile(src + "bien.dat", "ok");
  WriteTestFile(src + "Жук.dat", "no");
  EXPECT_FALSE(component.Backup({src + "*.dat"}, archive));
  EXPECT_EQ(component.ErrorCode(), kBackupErrorReadFile);
  EXPECT_EQ(dialogs.Errors, std::vector<std::string>{"No se puede leer el fichero"});
  EXPECT_EQ(ReadFileText(archive), "anterior");
  // The listing shows that no temporary archive stays beside the earlier one.
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"Fuente", "copia.bck", "tmp"}));
}

TEST_F(BackupFileTest, CallerStreamsHoldAWholeArchive) {
  std::string text = TextBytes(50000, 10);
  WriteTestFile(src + "temas.dat", text);
  // The component keeps a bare pointer to the stream and does not own it, so the stream must
  // outlive the calls that use it.
  TMemoryArchiveStream out;
  component.BackupStream = &out;
  // 20000 exceeds the least limit of 16484, so an archive on disk would accept it and could be
  // split.
  component.MaxSize = 20000;  // no volumes in a stream
  ASSERT_TRUE(component.Backup({src + "*.dat"}, ":STREAM"));
  TWalkedArchive walked = WalkArchive(out.Bytes());
  ASSERT_EQ(walked.Entries.size(), 1u);
  EXPECT_TRUE(walked.Entries[0].Data == text);
  // A second stream made from the written bytes, separate from the one the backup wrote to.
  TMemoryArchiveStream in(out.Bytes());
  component.RestoreStream = &in;
  ASSERT_TRUE(component.Restore(":STREAM", target));
  EXPECT_TRUE(ReadFileText(target + "temas.dat") == text);
  component.RestoreStream = nullptr;
  EXPECT_FALSE(component.Restore(":STREAM", target));  // no stream: like a missing archive
  EXPECT_TRUE(dialogs.Errors.empty());
}

TEST_F(BackupFileTest, FullPathsRestoreBelowTheTargetFolder) {
  WriteTestFile(src + "Temas.dat", "temas");
  ASSERT_TRUE(component.Backup({src + "*.dat"}, archive));
  component.RestoreFullPath = true;
  ASSERT_TRUE(component.Restore(archive, target));
  // The stored path starts with "/", dropped here because target already ends with one:
  // "/a/Fuente/" becomes "a/fuente/" below the target, in the stored lower case.
  EXPECT_EQ(ReadFileText(target + Lower(src).substr(1) + "temas.dat"), "temas");
}

TEST_F(BackupFileTest, FailuresReachTheErrorHandlerOrElseTheErrorDialog) {
  WriteTestFile(src + "a.dat", "a");
  // Neither folder exists and Backup does not make them, so the archive cannot be created: code 4.
  std::string unreachable = dir.File("no/existe/copia.bck");
  EXPECT_FALSE(component.Backup({src + "*.dat"}, unreachable));
  EXPECT_EQ(dialogs.Errors, std::vector<std::string>{"No se puede escribir en el archivo"});
  std::vector<std::pair<int32_t, std::string>> handled;
  component.OnError = [&](TBackupFile&, int32_t code, const std::string& text) {
    handled.emplace_back(code, text);
  };
  EXPECT_FALSE(component.Backup({src + "*.dat"}, unreachable));
  EXPECT_EQ(handled, (std::vector<std::pair<int32_t, std::string>>{
                         {kBackupErrorWriteArchive, "No se puede escribir en el archivo"}}));
  // Still the one dialog from the first attempt: with a handler set, the dialog is not shown as
  // well.
  EXPECT_EQ(dialogs.Errors.size(), 1u);
  // A number without a text still reaches the handler, with an empty string.
  component.ReportError(9);
  EXPECT_EQ(handled.back(), (std::pair<int32_t, std::string>{9, ""}));
}

TEST_F(BackupFileTest, PropertiesAndTheirDefaults) {
  EXPECT_EQ(TBackupFile::Version(), "3.00");
  EXPECT_EQ(component.CompressionLevel, clFastest);
  EXPECT_EQ(component.RestoreMode, rmAll);
  EXPECT_EQ(component.BackupMode(), bmAll);
  EXPECT_FALSE(component.SetArchiveFlag);
  // Goes through the setter, as the flag changes together with the mode there; it was false just
  // before.
  component.SetBackupMode(bmIncremental);
  EXPECT_TRUE(component.SetArchiveFlag);
  // No archive attribute here: incremental mode stores every file.
  WriteTestFile(src + "a.dat", "a");
  ASSERT_TRUE(component.Backup({src + "*.dat"}, archive));
  // One file gives one entry, because SaveFileID is off by default and no list is stored.
  EXPECT_EQ(Walk().Entries.size(), 1u);
}

}  // namespace
}  // namespace marvolen
