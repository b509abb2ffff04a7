// Restores from a memory stream over mutated archives: whatever the bytes,
// the restore ends in a result (True, or False with a code) or in the
// component's exception with one of its texts, never a crash, never an
// allocation larger than the component's bounds, and never a file outside
// the target folder or a staging folder left behind.
//
// This binary replaces the global allocation functions to see the largest
// single request made during each restore. The number of rounds is
// MARVOLEN_FUZZ_ROUNDS (400 by default).
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/maint/backup_file.h"
#include "app/maint/testing/archive_builder.h"
#include "app/maint/testing/archive_walker.h"
#include "app/maint/testing/backup_test_files.h"
#include "app/maint/testing/recording_dialogs.h"
#include "platform/testing/largest_allocation.h"
#include "platform/testing/temp_folder.h"

namespace marvolen {
namespace {

using test::TArchiveBuilder;
using test::TLzrw1KhBlock;

// The largest single allocation a restore may make: its buffers (a read
// buffer of 64 KiB, blocks and legacy chunks of at most 32783 bytes) and a
// name of at most 32767 bytes, with room to spare; a length taken from the
// archive unchecked would ask for far more.
constexpr size_t kAllocationBound = 128 * 1024;

int Rounds() {
  const char* text = std::getenv("MARVOLEN_FUZZ_ROUNDS");
  int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 400;
}

// Seeds: an archive the component wrote (file list, zlib and raw blocks, an
// empty file) and a hand-built one with legacy sections.
std::vector<std::string> Seeds(const std::string& folder) {
  std::string src = folder + "Fuente/";
  test::MakeFolder(src);
  test::WriteTestFile(src + "temas.dat", test::TextBytes(40000, 21));
  test::WriteTestFile(src + "fotos.blb", test::RandomBytes(18000, 22));
  test::WriteTestFile(src + "vacio.idx", "");
  TBackupFile writer;
  test::TRecordingDialogs dialogs;
  writer.SetDialogs(&dialogs);
  TMemoryArchiveStream written;
  writer.BackupStream = &written;
  writer.SaveFileID = true;
  if (!writer.Backup({src + "*.*"}, ":STREAM")) throw std::runtime_error("no seed archive");
  std::string legacy =
      TArchiveBuilder()
          .Header("viejo", 500, 2)
          .Entry("c:\\datos\\a.dat", 0x21000000)
          .LegacySection(
              {TLzrw1KhBlock::Stored("guardado"),
               TLzrw1KhBlock().Literals("abcdefghijklmnopq").Match(17, 18).Run(300, '=').Bytes()})
          .Entry("c:\\datos\\b.dat", 0x21000000)
          .Section(test::TextBytes(300, 23))
          .End()
          .Bytes();
  return {written.Bytes(), legacy};
}

void Mutate(std::string& bytes, std::mt19937& random) {
  static const int32_t kValues[] = {0,     -1,     1,      INT32_MIN, INT32_MAX, 16384,
                                    16385, -16384, -16385, 32783,     32784,     12};
  int steps = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < steps && !bytes.empty(); ++i) {
    size_t at = random() % bytes.size();
    switch (random() % 5) {
      case 0:  // flip a bit
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
        break;
      case 1: {  // an extreme 32-bit value
        int32_t v = kValues[random() % (sizeof kValues / sizeof kValues[0])];
        for (int k = 0; k < 4 && at + static_cast<size_t>(k) < bytes.size(); ++k)
          bytes[at + static_cast<size_t>(k)] =
              static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF);
        break;
      }
      case 2:  // cut
        bytes.resize(at);
        break;
      case 3:  // repeat a slice
        bytes.insert(at, bytes.substr(random() % bytes.size(), random() % 64));
        break;
      default:  // random bytes
        for (int k = 0; k < 8 && at + static_cast<size_t>(k) < bytes.size(); ++k)
          bytes[at + static_cast<size_t>(k)] = static_cast<char>(random());
        break;
    }
  }
}

TEST(BackupFuzzTest, MutatedArchivesEndInAResultOrTheComponentsException) {
  platform::test::TTempFolder dir;
  test::MakeFolder(dir.File("tmp"));
  test::TScopedTempDirectory temp(dir.File("tmp/"));
  std::vector<std::string> seeds = Seeds(dir.Path());
  std::string root = dir.File("Raiz/");
  test::MakeFolder(root);
  std::mt19937 random(20240531);
  int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    std::string bytes = seeds[static_cast<size_t>(round) % seeds.size()];
    Mutate(bytes, random);
    TMemoryArchiveStream stream(bytes);
    TBackupFile component;
    test::TRecordingDialogs dialogs;
    component.SetDialogs(&dialogs);
    component.RestoreStream = &stream;
    component.RestoreMode = static_cast<TRestoreMode>(random() % 5);
    component.RestoreFullPath = random() % 4 == 0;
    std::string outcome;
    platform::test::TLargestAllocation watch;
    try {
      bool restored = component.Restore(":STREAM", root + "Datos");
      outcome = restored ? "ok" : "code " + std::to_string(component.ErrorCode());
    } catch (const EBackupError& e) {
      outcome = e.what();
    }
    const size_t largest = watch.Stop();
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << outcome);
    EXPECT_TRUE(outcome == "ok" || outcome == "code 1" || outcome == "code 6" ||
                outcome == "No se puede leer del archivo" ||
                outcome == "Tipo de archivo no válido");
    EXPECT_LE(dialogs.Errors.size(), 1u);
    EXPECT_LE(largest, kAllocationBound);
    // Only the target folder (or nothing) is beside it: no staging folder,
    // nothing written around it.
    for (const auto& entry : std::filesystem::directory_iterator(root))
      EXPECT_EQ(entry.path().filename(), "Datos");
    std::filesystem::remove_all(root + "Datos");
  }
}

}  // namespace
}  // namespace marvolen
