/*
 * Runs each backup or restore through a short-lived worker built on this component and offers the
 * services the workers share: error texts, progress and volume requests. State lives in the
 * component's own counters, continue_ and errorCode_. Fail clears continue_ and sets a code, while
 * a handler or prompt that clears continue_ leaves the code alone, which tells a cancel from a
 * failure.
 */
#include "app/maint/backup_file.h"

#include <algorithm>

#include "app/maint/archive_restorer.h"
#include "app/maint/archive_writer.h"

namespace marvolen {

namespace {

constexpr std::string_view kVolumePrompt =
    "Por favor, inserte el disco %s y pulse OK para continuar.";

}  // namespace

std::string BackupErrorText(int32_t code) {
  switch (code) {
    case kBackupErrorReadFile:
      return "No se puede leer el fichero";
    case kBackupErrorOverwrite:
      return "No se puede sobreescribir el fichero";
    case kBackupErrorReadArchive:
      return "No se puede leer del archivo";
    case kBackupErrorWriteArchive:
      return "No se puede escribir en el archivo";
    case kBackupErrorFileType:
      return "Tipo de archivo no válido";
    case kBackupErrorCompression:
      return "Error de compresión";
    case kBackupErrorFileList:
      return "No se puede crear un fichero temporal para salvar las IDs de los ficheros";
    default:
      return {};
  }
}

// Repeating the current mode returns early, so it does not turn on a SetArchiveFlag cleared since;
// going back to bmAll leaves the flag set.
void TBackupFile::SetBackupMode(TBackupMode mode) {
  if (mode == backupMode_) return;
  backupMode_ = mode;
  if (mode == bmIncremental) SetArchiveFlag = true;
}

bool TBackupFile::Backup(const std::vector<std::string>& masks, std::string_view archive) {
  return TArchiveWriter(*this).Run(masks, archive);
}

bool TBackupFile::Restore(std::string_view archive, std::string_view folder) {
  return TArchiveRestorer(*this).Run(archive, folder);
}

void TBackupFile::ReportError(int32_t code) {
  std::string text = BackupErrorText(code);
  if (OnError)
    OnError(*this, code, text);
  else
    Dialogs().ShowError(text);
}

TBackupDialogs& TBackupFile::Dialogs() const {
  return dialogs_ ? *dialogs_ : DefaultBackupDialogs();
}

void TBackupFile::Fail(int32_t code) {
  errorCode_ = code;
  continue_ = false;
}

void TBackupFile::Progress(const std::string& fileName) {
  // In 64 bits and clamped: a file may have grown since the sizes were
  // summed, and a damaged header may claim any total.
  int64_t percent = totalSize_ > 0 ? bytesDone_ * 100 / totalSize_ : 100;
  // 100000 bytes done of 60000 give 166, clamped to 100. The clamp precedes the cast because
  // TPercentage has 8 bits: 300 would wrap to 44.
  Progress(fileName, static_cast<TPercentage>(std::clamp<int64_t>(percent, 0, 100)));
}

void TBackupFile::Progress(const std::string& fileName, TPercentage percent) {
  if (OnProgress) OnProgress(*this, fileName, percent, continue_);
}

void TBackupFile::AskForVolume(int32_t volume) {
  if (OnNeedDisk) {
    // continue_ goes by reference with its current value, so a handler that leaves it alone lets
    // the operation go on.
    OnNeedDisk(*this, static_cast<uint16_t>(volume), continue_);
    return;
  }
  std::string text(kVolumePrompt);
  text.replace(text.find("%s"), 2, std::to_string(volume));
  continue_ = Dialogs().ConfirmVolume(text);
}

}  // namespace marvolen
