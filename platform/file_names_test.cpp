#include "platform/file_names.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

TEST(FileNames, MasksMatchWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  } cases[] = {
      {"Temas.DAT", "*.dat", true},
      {"Temas.DAT", "T*S.DAT", true},
      {"Temas.DAT", "*.IDX", false},
      {"Temas.DAT", "temas.dat", true},
      {"Temas.DAT", "Temas.DA", false},
      {"Temas.DAT", "Temas.DAT?", false},
      {"x.DBK", "*.??K", true},
      {"x.DK", "*.??K", false},
      {"?", "?", true},
      {"a", "?", true},
      {"ab", "?", false},
      {"", "?", false},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"noext", "*.*", true},
      {"aab", "*ab", true},
      {"abcabd", "a*b*d", true},
      {"abcabc", "a*b*d", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "a*a*a*a*a*a*a*a*b", false},
      {"Ñandú.dat", "ñandú.DAT", false},  // only ASCII letters fold
      {"Ñandú.dat", "Ñandú.DAT", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " / " << c.mask;
  }
}

TEST(FileNames, SameNameAndParts) {
  EXPECT_TRUE(SameFileName("Datos/Temas.DAT", "DATOS/temas.dat"));
  EXPECT_FALSE(SameFileName("Temas.DAT", "Temas.DA"));
  EXPECT_FALSE(SameFileName("Temas.DAT", "Temas_DAT"));
  EXPECT_EQ(FolderOf("/a/b/c.dat"), "/a/b/");
  EXPECT_EQ(NameOf("/a/b/c.dat"), "c.dat");
  EXPECT_EQ(FolderOf("c.dat"), "");
  EXPECT_EQ(NameOf("c.dat"), "c.dat");
  EXPECT_EQ(FolderOf("/a/"), "/a/");
  EXPECT_EQ(NameOf("/a/"), "");
}

TEST(FileNames, ResolvesExistingSpellingsComponentByComponent) {
  test::TTempFolder dir;
  ASSERT_EQ(mkdir(dir.File("Datos").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("Datos/Copias").c_str(), 0755), 0);
  test::WriteFileText(dir.File("Datos/Copias/Temas.DBK"), "");
  struct Case {
    std::string given, expected;
  } cases[] = {
      {dir.File("datos/copias/temas.dbk"), dir.File("Datos/Copias/Temas.DBK")},
      {dir.File("DATOS/Copias/"), dir.File("Datos/Copias/")},
      // A new name keeps its own spelling below the existing folders.
      {dir.File("datos/NUEVO.DAT"), dir.File("Datos/NUEVO.DAT")},
      {dir.File("datos/nada/x.dat"), dir.File("Datos/nada/x.dat")},
      {dir.File("Datos/Copias/Temas.DBK"), dir.File("Datos/Copias/Temas.DBK")},
      // Folders spelled as on disk: only the name is looked up.
      {dir.File("Datos/Copias/temas.dbk"), dir.File("Datos/Copias/Temas.DBK")},
      {dir.File("Datos/Copias/Nuevo.dat"), dir.File("Datos/Copias/Nuevo.dat")},
      {dir.File("Datos/Copias/.."), dir.File("Datos/Copias/..")},
      // A file where a folder is expected: nothing below it resolves.
      {dir.File("Datos/Copias/Temas.DBK/x"), dir.File("Datos/Copias/Temas.DBK/x")},
      {dir.File("datos/copias/temas.dbk/x"), dir.File("Datos/Copias/Temas.DBK/x")},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveDiskName(c.given), c.expected) << c.given;
  }
  // With two spellings on disk the exact one wins, else the first by bytes.
  test::WriteFileText(dir.File("Datos/temas.dbk"), "");
  test::WriteFileText(dir.File("Datos/TEMAS.DBK"), "");
  EXPECT_EQ(ResolveDiskName(dir.File("Datos/temas.dbk")), dir.File("Datos/temas.dbk"));
  EXPECT_EQ(ResolveDiskName(dir.File("Datos/Temas.dbk")), dir.File("Datos/TEMAS.DBK"));
}

// A name missing in every spelling may be answered from a listing of its
// folder kept from an earlier search; an entry made, renamed or removed
// there since, also right after the listing was read, is seen at once.
TEST(FileNames, ResolvesNamesChangedAfterTheFolderWasListed) {
  test::TTempFolder dir;
  ASSERT_EQ(mkdir(dir.File("Datos").c_str(), 0755), 0);
  const std::string missing = dir.File("Datos/NOTA.RCV");
  struct Case {
    const char* what;
    bool settled;  // the folder still long enough for its listing to be kept
    std::function<void()> change;
    std::string expected;
  } cases[] = {
      {"made", true, [&] { test::WriteFileText(dir.File("Datos/nota.rcv"), ""); },
       dir.File("Datos/nota.rcv")},
      {"renamed", true,
       [&] { std::filesystem::rename(dir.File("Datos/nota.rcv"), dir.File("Datos/Nota.Rcv")); },
       dir.File("Datos/Nota.Rcv")},
      {"removed", true, [&] { std::filesystem::remove(dir.File("Datos/Nota.Rcv")); }, missing},
      {"made right after a change", false,
       [&] { test::WriteFileText(dir.File("Datos/nota.rcv"), ""); }, dir.File("Datos/nota.rcv")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.settled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    } else {
      test::WriteFileText(dir.File("Datos/otro.dat"), "");
    }
    // Each search of another spelling reads or reuses the folder's listing.
    const std::string before = ResolveDiskName(dir.File("Datos/Nota.rcv"));
    EXPECT_EQ(ResolveDiskName(dir.File("Datos/Nota.rcv")), before);
    c.change();
    EXPECT_EQ(ResolveDiskName(missing), c.expected);
  }
}

}  // namespace
}  // namespace platform
