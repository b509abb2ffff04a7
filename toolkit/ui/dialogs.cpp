/*
 * Wraps a QFileDialog, built anew on each call of Execute from the properties set beforehand.
 * ConvertFilter turns the "description|masks" text into Qt's name filters, and Execute keeps that
 * list to translate the 1-based FilterIndex into a filter before the dialog runs and back
 * afterwards. The subclasses change only the mode, the title or the starting filter. A cancelled
 * dialog leaves FileName, Files and FilterIndex as they were.
 */
#include "toolkit/ui/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace tk {

QStringList ConvertFilter(const QString& filter) {
  QStringList result;
  const QStringList parts = filter.split(u'|');
  // Parts are taken in pairs, so a last description without a mask part is dropped:
  // "Impar|*.a|Sobra" gives one filter.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    QStringList masks;
    for (const QString& mask : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
      const QString trimmed = mask.trimmed();
      masks << (trimmed == QStringLiteral("*.*") ? QStringLiteral("*") : trimmed);
    }
    if (masks.isEmpty()) masks << QStringLiteral("*");
    result << QStringLiteral("%1 (%2)").arg(description, masks.join(u' '));
  }
  return result;
}

TOpenDialog::TOpenDialog(QObject* owner) : QObject(owner) {}

QString TOpenDialog::DefaultTitle() const {
  return QStringLiteral("Abrir");
}

QString TSaveDialog::DefaultTitle() const {
  return QStringLiteral("Guardar como");
}

bool TOpenDialog::Execute() {
  const QString currentFolder = QDir::currentPath();
  QFileDialog dialog(QApplication::activeWindow());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setWindowTitle(title_.isEmpty() ? DefaultTitle() : title_);
  dialog.setAcceptMode(Saving() ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (Saving()) {
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(options_ & ofOverwritePrompt));
  } else if (options_ & ofAllowMultiSelect) {
    dialog.setFileMode(QFileDialog::ExistingFiles);
  } else if (options_ & ofFileMustExist) {
    dialog.setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog.setFileMode(QFileDialog::AnyFile);
  }
  const QStringList filters = ConvertFilter(filter_);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    // An index outside 1 to the number of filters falls back to the first filter.
    const int32_t index = filterIndex_ >= 1 && filterIndex_ <= filters.size() ? filterIndex_ : 1;
    dialog.selectNameFilter(filters[index - 1]);
  }
  const QFileInfo current(fileName_);
  QString folder = initialDir_;
  // The folder comes from InitialDir, then from an absolute FileName, then from the current
  // folder.
  if (folder.isEmpty() && !fileName_.isEmpty() && current.isAbsolute()) folder = current.path();
  if (folder.isEmpty()) folder = currentFolder;
  dialog.setDirectory(folder);
  if (!fileName_.isEmpty()) dialog.selectFile(current.fileName());
  if (!defaultExt_.isEmpty()) dialog.setDefaultSuffix(defaultExt_);
  const bool accepted = dialog.exec() == QDialog::Accepted;
  // Restored before the result is looked at, so that a cancelled dialog keeps the current folder
  // too.
  QDir::setCurrent(currentFolder);
  if (!accepted) return false;
  files_ = dialog.selectedFiles();
  if (files_.isEmpty()) return false;
  fileName_ = files_.front();
  // The dialog names its filters without their masks.
  const QString chosen = dialog.selectedNameFilter();
  for (qsizetype i = 0; i < filters.size(); ++i)
    if (filters[i] == chosen ||
        filters[i].left(filters[i].lastIndexOf(QStringLiteral(" ("))) == chosen)
      filterIndex_ = static_cast<int32_t>(i) + 1;
  return true;
}

TOpenPictureDialog::TOpenPictureDialog(QObject* owner) : TOpenDialog(owner) {
  SetFilter(
      QStringLiteral("Todas las imágenes (*.jpg;*.jpeg;*.bmp;*.png)|*.jpg;*.jpeg;*.bmp;*.png|"
                     "Imagen JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|Mapa de bits (*.bmp)|*.bmp|"
                     "Imagen PNG (*.png)|*.png|Todos los archivos (*.*)|*.*"));
}

}  // namespace tk
