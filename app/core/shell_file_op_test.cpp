// The file operation: its sorted list, copies that replace their target at
// once or not at all, deletes, the trash, and failures injected at the
// operating-system call seam.
#include "app/core/shell_file_op.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace marvolen {
namespace {

using platform::test::ReadFileText;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using platform::test::TTempFolder;
using platform::test::WriteFileText;

// The names in a folder, sorted ("." and ".." left out).
std::vector<std::string> Listado(const std::string& folder) {
  // A folder that cannot be opened gives an empty list.
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order, and the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

struct timespec ModificationTime(const std::string& path) {
  struct stat st = {};
  // A failed stat marks the test as failed but lets it continue, with a zero time returned.
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

// Googletest builds a new fixture for each test, so no test sees another's folders.
class ShellFileOpTest : public ::testing::Test {
 protected:
  TTempFolder source_;
  TTempFolder target_;
};

TEST_F(ShellFileOpTest, TheListIsSortedWithoutDuplicatesAndClearedByEveryOperation) {
  TShellFileOp op(nullptr);
  // "/d/a.DAT" lands just after "/d/A.dat" and is dropped as the same name; the second "/d/b.dat"
  // meets its equal at the insertion point.
  op.AddNames({"/d/b.dat", "/d/A.dat", "/d/c.dat", "/d/a.DAT", "/d/b.dat"});
  EXPECT_EQ(op.Names(), (std::vector<std::string>{"/d/A.dat", "/d/b.dat", "/d/c.dat"}));
  // None of them exists: the copy fails, and the list is empty all the same.
  EXPECT_FALSE(op.CopyTo(target_.Path()));
  EXPECT_TRUE(op.Names().empty());
  // An empty list touches nothing.
  EXPECT_FALSE(op.CopyTo(target_.File("nueva")));
  EXPECT_FALSE(op.DeleteFiles());
  EXPECT_FALSE(op.RecycleFiles());
  // "nueva" was not created either: an empty list returns before the destination is looked at.
  EXPECT_TRUE(Listado(target_.Path()).empty());
}

TEST_F(ShellFileOpTest, FlagsFollowTheProperties) {
  TShellFileOp op(nullptr);
  // With every property at its default, the missing animation alone sets a bit.
  EXPECT_EQ(op.Flags(true, false), FOF_SILENT);
  op.SetNoConfirmation(true);
  op.SetAutoMakeDir(true);
  op.SetRenameOnCollision(true);
  op.SetFilesOnly(true);
  // 0x4 + 0x10 + 0x200 + 0x8 + 0x80 = 0x29C.
  EXPECT_EQ(op.Flags(true, false), FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR |
                                       FOF_RENAMEONCOLLISION | FOF_FILESONLY);
  op.SetAnimate(true);
  op.SetProgressTitle("Copiando");
  // AutoMakeDir and RenameOnCollision are still on, but a non-copy drops their bits; Animate
  // removes FOF_SILENT. That leaves 0x10 + 0x80 + 0x100 + 0x40 = 0x1D0.
  EXPECT_EQ(op.Flags(false, true),
            FOF_NOCONFIRMATION | FOF_FILESONLY | FOF_SIMPLEPROGRESS | FOF_ALLOWUNDO);
}

TEST_F(ShellFileOpTest, CopiesReplaceTargetsAndKeepTimesWithAnyName) {
  const std::vector<std::string> names = {"temas.dat", "con espacio.dat", "comillas \"y\" 'm'.dat",
                                          "año ñandú.dat", "*.??K"};
  std::vector<std::string> paths;
  for (size_t i = 0; i < names.size(); ++i) {
    paths.push_back(source_.File(names[i]));
    WriteFileText(paths.back(), "contenido " + std::to_string(i));
    // The first entry is the access time, the second the modification time. Each file gets its own
    // second, and the 5 nanoseconds show that the copy does not round to whole seconds.
    const struct timespec times[2] = {{1000000000, 0}, {1100000000 + static_cast<time_t>(i), 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, paths.back().c_str(), times, 0), 0);
  }
  ASSERT_EQ(chmod(paths[0].c_str(), 0640), 0);
  // The old text is longer than the new one, so overwriting without truncation would leave a
  // visible tail, and the other case tests name matching.
  WriteFileText(target_.File("TEMAS.DAT"), "antiguo y más largo");
  TShellFileOp op(nullptr);
  op.AddNames(paths);
  // Already listed, so it must not be copied twice.
  op.AddNames({paths[1]});
  ASSERT_TRUE(op.CopyTo(target_.Path()));
  EXPECT_TRUE(op.Names().empty());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // The existing target keeps its spelling.
    const std::string copy = target_.File(i == 0 ? "TEMAS.DAT" : names[i]);
    EXPECT_EQ(ReadFileText(copy), "contenido " + std::to_string(i));
    EXPECT_EQ(ModificationTime(copy).tv_sec, 1100000000 + static_cast<time_t>(i));
    EXPECT_EQ(ModificationTime(copy).tv_nsec, 5);
  }
  struct stat st = {};
  ASSERT_EQ(stat(target_.File("TEMAS.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Five files: "temas.dat" replaced "TEMAS.DAT" instead of landing beside it, and no temporary
  // file remains.
  EXPECT_EQ(Listado(target_.Path()).size(), names.size());
}

TEST_F(ShellFileOpTest, MissingFoldersAreMadeOnlyWhenAllowed) {
  WriteFileText(source_.File("a.dat"), "a");
  const std::string nested = target_.File("uno/dos");
  TShellFileOp op(nullptr);
  op.AddNames({source_.File("a.dat")});
  // Neither permission is set, so not even the outer folder "uno" may appear.
  EXPECT_FALSE(op.CopyTo(nested));
  EXPECT_TRUE(Listado(target_.Path()).empty());
  // Each property is tried alone: NoConfirmation makes "uno" and "dos", then AutoMakeDir makes
  // "tres" below them. The names are added again because each operation empties the list.
  for (bool noConfirmation : {true, false}) {
    op.SetNoConfirmation(noConfirmation);
    op.SetAutoMakeDir(!noConfirmation);
    op.AddNames({source_.File("a.dat")});
    EXPECT_TRUE(op.CopyTo(nested + (noConfirmation ? "" : "/tres")));
  }
  EXPECT_EQ(ReadFileText(nested + "/a.dat"), "a");
  EXPECT_EQ(ReadFileText(nested + "/tres/a.dat"), "a");
  // A file is no destination folder.
  op.AddNames({source_.File("a.dat")});
  // The path exists but is a file, so the copy is refused although AutoMakeDir is still on.
  EXPECT_FALSE(op.CopyTo(nested + "/a.dat"));
}

TEST_F(ShellFileOpTest, CollisionsTakeTheNextFreeNameWhenAsked) {
  WriteFileText(source_.File("nota.txt"), "nueva");
  WriteFileText(target_.File("nota.txt"), "vieja");
  WriteFileText(target_.File("nota (2).txt"), "otra");
  TShellFileOp op(nullptr);
  op.SetRenameOnCollision(true);
  op.AddNames({source_.File("nota.txt")});
  ASSERT_TRUE(op.CopyTo(target_.Path()));
  EXPECT_EQ(ReadFileText(target_.File("nota.txt")), "vieja");
  EXPECT_EQ(ReadFileText(target_.File("nota (2).txt")), "otra");
  // The plain name and "(2)" are taken, so the search stops at 3.
  EXPECT_EQ(ReadFileText(target_.File("nota (3).txt")), "nueva");
}

TEST_F(ShellFileOpTest, FoldersAreSkippedWithFilesOnlyAndFailOtherwise) {
  WriteFileText(source_.File("a.dat"), "a");
  ASSERT_EQ(mkdir(source_.File("carpeta").c_str(), 0755), 0);
  TShellFileOp op(nullptr);
  op.AddNames({source_.File("a.dat"), source_.File("carpeta")});
  // "a.dat" sorts before "carpeta", so it is copied before the folder stops the operation; the
  // second run replaces it.
  EXPECT_FALSE(op.CopyTo(target_.Path()));
  op.SetFilesOnly(true);
  op.AddNames({source_.File("a.dat"), source_.File("carpeta")});
  EXPECT_TRUE(op.CopyTo(target_.Path()));
  EXPECT_EQ(Listado(target_.Path()), std::vector<std::string>{"a.dat"});
}

TEST_F(ShellFileOpTest, DeleteRemovesForGoodAndStopsAtTheFirstFailure) {
  for (const char* name : {"a.dbk", "b.ibk", "c.bbk"}) WriteFileText(source_.File(name), name);
  TShellFileOp op(nullptr);
  // The list runs "a.dbk", "b-falta.dbk", "c.bbk". The first is deleted, the missing second stops
  // the work and the third survives. "b.ibk" was never listed.
  op.AddNames({source_.File("a.dbk"), source_.File("b-falta.dbk"), source_.File("c.bbk")});
  EXPECT_FALSE(op.DeleteFiles());
  EXPECT_EQ(Listado(source_.Path()), (std::vector<std::string>{"b.ibk", "c.bbk"}));
  // "B.IBK" must find "b.ibk" on disk, as names match without regard to case.
  op.AddNames({source_.File("B.IBK"), source_.File("c.bbk")});
  EXPECT_TRUE(op.DeleteFiles());
  EXPECT_TRUE(Listado(source_.Path()).empty());
}

TEST_F(ShellFileOpTest, RecycledFilesGoToTheTrash) {
  TTempFolder data;
  const char* saved = getenv("XDG_DATA_HOME");
  // Copied at once, since setenv may invalidate the pointer getenv returned.
  const std::string previous = saved ? saved : "";
  ASSERT_EQ(setenv("XDG_DATA_HOME", data.Path().c_str(), 1), 0);
  const std::string name = source_.File("año con espacio.dat");
  WriteFileText(name, "al cubo");
  TShellFileOp op(nullptr);
  op.AddNames({name});
  // The result is kept and asserted only after the variable is restored: a failing ASSERT leaves
  // the test at once and would let the changed setting reach later tests.
  const bool recycled = op.RecycleFiles();
  if (saved)
    setenv("XDG_DATA_HOME", previous.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(recycled);
  EXPECT_FALSE(platform::DiskFileExists(name));
  // The freedesktop trash keeps the file under "files" and a matching ".trashinfo" record under
  // "info".
  EXPECT_EQ(ReadFileText(data.File("Trash/files/año con espacio.dat")), "al cubo");
  const std::string info = ReadFileText(data.File("Trash/info/año con espacio.dat.trashinfo"));
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  op.AddNames({name});
  EXPECT_FALSE(op.RecycleFiles());  // gone already
}

// A copy that fails at any write, or at the final rename, leaves the old
// target as it was and no temporary file behind.
TEST_F(ShellFileOpTest, AFailedCopyLeavesTheOldTargetAndNoLeftovers) {
  // 3,145,745 bytes: three full blocks and a last one of 17 bytes, so faults can strike the first,
  // a middle or the last write.
  const std::string big(3 * (1 << 20) + 17, 'n');
  WriteFileText(source_.File("preguntas.blb"), big);
  struct Case {
    TOsCall call;
    int error;
    int skip;
    int64_t shortCount;
  };
  // Skip is the number of calls let through first. Write with skip 3 hits the final 17 bytes; the
  // case with error 0 and count 0 is a write that takes nothing; Open with skip 1 lets the source
  // open and fails on the temporary file.
  const Case cases[] = {
      {TOsCall::Write, EIO, 0, -1},    {TOsCall::Write, ENOSPC, 1, -1},
      {TOsCall::Write, ENOSPC, 3, -1}, {TOsCall::Write, 0, 2, 0},
      {TOsCall::Read, EIO, 1, -1},     {TOsCall::Renameat2, EACCES, 0, -1},
      {TOsCall::Open, EMFILE, 1, -1},
  };
  for (const Case& c : cases) {
    // Call and skip together label the case in a failure message.
    SCOPED_TRACE(static_cast<int>(c.call) * 100 + c.skip);
    // Written anew each round, so every case starts from the same old target.
    WriteFileText(target_.File("preguntas.blb"), "la copia anterior");
    TShellFileOp op(nullptr);
    op.AddNames({source_.File("preguntas.blb")});
    bool copied;
    {
      // The faults end with this block, before the checks below read the folder and files.
      TScopedOsFaults faults;
      faults.Add({c.call, c.error, c.skip, 1, c.shortCount});
      copied = op.CopyTo(target_.Path());
      // Proves the planned fault really struck, so the copy did not fail for some other reason.
      EXPECT_EQ(faults.Injected(c.call), 1);
    }
    EXPECT_FALSE(copied);
    EXPECT_EQ(ReadFileText(target_.File("preguntas.blb")), "la copia anterior");
    EXPECT_EQ(Listado(target_.Path()), std::vector<std::string>{"preguntas.blb"});
  }
  // The same copy succeeds without faults, so the failures above came from them.
  TShellFileOp op(nullptr);
  op.AddNames({source_.File("preguntas.blb")});
  EXPECT_TRUE(op.CopyTo(target_.Path()));
  EXPECT_EQ(ReadFileText(target_.File("preguntas.blb")), big);
}

}  // namespace
}  // namespace marvolen
