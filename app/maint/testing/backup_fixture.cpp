/*
 * Builds a backup test's folders, relying on dir being declared first so that the other members
 * can name paths inside it.
 */
#include "app/maint/testing/backup_fixture.h"

namespace marvolen::test {

namespace {

std::string Made(const std::string& folder) {
  MakeFolder(folder);
  return folder;
}

}  // namespace

TBackupFixture::TBackupFixture()
    : tempDirectory(Made(dir.File("tmp/"))),
      src(Made(dir.File("Fuente/"))),
      target(dir.File("Datos/")),
      archive(dir.File("copia.bck")) {
  component.SetDialogs(&dialogs);
}

}  // namespace marvolen::test
