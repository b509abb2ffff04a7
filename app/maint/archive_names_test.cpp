// Names in archives: the stored form of a path, where a stored name is
// restored (and which names are refused), and the names of volumes.
#include "app/maint/archive_names.h"

#include <string>

#include <gtest/gtest.h>

namespace marvolen {
namespace {

TEST(ArchiveNamesTest, StoredNamesAreAsciiLowerCaseWindows1252) {
  std::string stored;
  ASSERT_TRUE(StoredNameOf("/Datos/PREGUNTAS.Dat", stored));
  EXPECT_EQ(stored, "/datos/preguntas.dat");
  // Letters beyond ASCII keep their case (file names compare by ASCII case
  // only) and become their Windows-1252 bytes.
  ASSERT_TRUE(StoredNameOf("/Datos/Ñandú €.DAT", stored));
  EXPECT_EQ(stored,
            "/datos/\xD1"
            "and\xFA \x80.dat");
  EXPECT_EQ(StoredNameText(stored), "/datos/Ñandú €.dat");
  EXPECT_FALSE(StoredNameOf("/Datos/\xD0\x96.dat", stored));  // Cyrillic Zhe
}

TEST(ArchiveNamesTest, RestorePathsStayBelowTheTargetFolder) {
  struct Case {
    const char* name;
    bool fullPath;
    std::string expected;  // "" refused
  } cases[] = {
      {"/home/ana/datos/temas.dat", false, "temas.dat"},
      {"c:\\marvolen\\datos\\temas.dat", false, "temas.dat"},
      {"c:temas.dat", false, "temas.dat"},
      {"temas.dat", false, "temas.dat"},
      {"/home/ana/datos/temas.dat", true, "home/ana/datos/temas.dat"},
      {"c:\\marvolen\\datos\\temas.dat", true, "marvolen/datos/temas.dat"},
      {"\\\\server\\share\\x.dat", true, "server/share/x.dat"},
      // Refused: nothing left, or a step that leaves the folder.
      {"", false, ""},
      {"/home/ana/", false, ""},
      {"c:\\datos\\..", false, ""},
      {"/datos/.", false, ""},
      {"c:", false, ""},
      {"/home/../../etc/passwd", true, ""},
      {"c:\\datos\\..\\..\\x.dat", true, ""},
      {"/datos/./x.dat", true, ""},
      {"/datos//x.dat", true, ""},
      {"/datos/a:b/x.dat", true, ""},
      {"/", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RestorePathOf(c.name, c.fullPath), c.expected);
  }
  EXPECT_EQ(RestorePathOf(std::string("/x/te\0mas.dat", 13), false), "");
  EXPECT_EQ(RestorePathOf(std::string("/x/te\0mas.dat", 13), true), "");
}

TEST(ArchiveNamesTest, VolumeNames) {
  EXPECT_EQ(VolumeEntryName(2), "NEXT:DISK002");
  EXPECT_EQ(VolumeEntryName(999), "NEXT:DISK999");
  EXPECT_EQ(VolumeOfEntryName("NEXT:DISK002"), 2);
  EXPECT_EQ(VolumeOfEntryName("NEXT:DISK999"), 999);
  for (const char* bad :
       {"NEXT:DISK", "NEXT:DISK02", "NEXT:DISK0020", "NEXT:DISK0x2", "next:disk002"})
    EXPECT_EQ(VolumeOfEntryName(bad), -1) << bad;
  EXPECT_EQ(VolumeFileName("/copias/Copia 1.bck", 2), "/copias/Copia 1.002");
  EXPECT_EQ(VolumeFileName("/copias/copia.1.bck", 12), "/copias/copia.1.012");
  EXPECT_EQ(VolumeFileName("/co.pias/copia", 3), "/co.pias/copia.003");
}

TEST(ArchiveNamesTest, AbsolutePathsAreNormalised) {
  EXPECT_EQ(AbsolutePath("/a/./b//c/../d"), "/a/b/d");
  EXPECT_EQ(AbsolutePath("/a/b/"), "/a/b/");
  EXPECT_EQ(AbsolutePath("/../x"), "/x");
  EXPECT_EQ(AbsolutePath("/"), "/");
  std::string relative = AbsolutePath("sub/../x.dat");
  ASSERT_FALSE(relative.empty());
  EXPECT_EQ(relative.front(), '/');
  EXPECT_EQ(relative.substr(relative.size() - 6), "/x.dat");
}

}  // namespace
}  // namespace marvolen
