#pragma once
// TBackupFixture: the setting of a backup test. A fresh folder holds the
// source folder "Fuente/", the temporary folder "tmp/" (TMPDIR points there
// while the test runs, so a test sees any temporary file left behind), and
// the names of the target folder "Datos/" and the archive "copia.bck"; the
// component shows its dialogs to a recording fake.

#include <string>

#include <gtest/gtest.h>

#include "app/maint/backup_file.h"
#include "app/maint/testing/backup_test_files.h"
#include "app/maint/testing/recording_dialogs.h"
#include "platform/testing/temp_folder.h"

namespace marvolen::test {

class TBackupFixture : public ::testing::Test {
 protected:
  TBackupFixture();

  platform::test::TTempFolder dir;
  TScopedTempDirectory tempDirectory;
  std::string src, target, archive;
  TRecordingDialogs dialogs;
  TBackupFile component;
};

}  // namespace marvolen::test
