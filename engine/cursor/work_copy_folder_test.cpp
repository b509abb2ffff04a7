/*
 * Checks the working folders on a real disk: two alive at once get different paths under one
 * parent and vanish with their contents at scope end, while an absent parent gives a nonzero error
 * code.
 */
#include "engine/cursor/work_copy_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/files/engine_error.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(WorkCopyFolderTest, EachOperationGetsAFolderOfItsOwnRemovedWithItsFiles) {
  platform::test::TTempFolder work;
  std::string first, second;
  {
    TWorkCopyFolder a(work.Path());
    TWorkCopyFolder b(work.Path());
    first = a.Path();
    second = b.Path();
    EXPECT_NE(first, second);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(first.rfind(work.Path(), 0), 0u);
    EXPECT_EQ(first.back(), '/');
    EXPECT_TRUE(IsFolder(first) && IsFolder(second));
    // A folder must be empty to be removed, so these leftovers prove that the destructor deletes
    // files first.
    platform::test::WriteFileText(first + "Temas.DAT", "x");
    platform::test::WriteFileText(first + "Temas.IDX", "y");
  }
  EXPECT_FALSE(IsFolder(first));
  EXPECT_FALSE(IsFolder(second));
}

TEST(WorkCopyFolderTest, AWorkFolderThatCannotHoldOneIsAnEngineError) {
  platform::test::TTempFolder work;
  EXPECT_NE(test::ErrorCodeOf([&] { TWorkCopyFolder folder(work.Path() + "missing/"); }), 0);
}

}  // namespace
}  // namespace ordo
