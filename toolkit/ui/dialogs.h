#pragma once
// File dialogs: TOpenDialog, TSaveDialog and TOpenPictureDialog over Qt's own
// (non-native) file dialog. Filters are written "description|mask;mask|...";
// FilterIndex counts from 1. The current folder of the process never changes.

#include <QObject>

#include <QStringList>
#include "toolkit/data/component.h"

#include <cstdint>

namespace tk {

enum TOpenOption : uint32_t {
  ofReadOnly = 0x1,
  ofOverwritePrompt = 0x2,
  ofHideReadOnly = 0x4,
  ofNoChangeDir = 0x8,
  ofAllowMultiSelect = 0x200,
  ofPathMustExist = 0x800,
  ofFileMustExist = 0x1000,
};
using TOpenOptions = uint32_t;

// "Texto (*.txt)|*.txt|Todos|*.*" -> {"Texto (*.txt) (*.txt)", "Todos (*)"}: Qt's
// name filters; "*.*" becomes "*" so names without an extension show too.
QStringList ConvertFilter(const QString& filter);

class TOpenDialog : public QObject, public TObject {
 public:
  explicit TOpenDialog(QObject* owner);

  QString Filter() const { return filter_; }
  void SetFilter(const QString& filter) { filter_ = filter; }
  int32_t FilterIndex() const { return filterIndex_; }
  void SetFilterIndex(int32_t index) { filterIndex_ = index; }
  QString FileName() const { return fileName_; }
  void SetFileName(const QString& name) { fileName_ = name; }
  QStringList Files() const { return files_; }
  QString InitialDir() const { return initialDir_; }
  void SetInitialDir(const QString& folder) { initialDir_ = folder; }
  QString DefaultExt() const { return defaultExt_; }
  void SetDefaultExt(const QString& extension) { defaultExt_ = extension; }
  QString Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }
  TOpenOptions Options() const { return options_; }
  void SetOptions(TOpenOptions options) { options_ = options; }

  // Shows the dialog modally; true when the user chose (FileName, Files and
  // FilterIndex then hold the choice).
  bool Execute();

 protected:
  virtual bool Saving() const { return false; }
  virtual QString DefaultTitle() const;

 private:
  QString filter_;
  int32_t filterIndex_ = 1;
  QString fileName_;
  QStringList files_;
  QString initialDir_;
  QString defaultExt_;
  QString title_;
  TOpenOptions options_ = ofHideReadOnly;
};

class TSaveDialog : public TOpenDialog {
 public:
  explicit TSaveDialog(QObject* owner) : TOpenDialog(owner) {}

 protected:
  bool Saving() const override { return true; }
  QString DefaultTitle() const override;
};

// An open dialog whose filter starts as the picture types the program reads.
class TOpenPictureDialog : public TOpenDialog {
 public:
  explicit TOpenPictureDialog(QObject* owner);
};

}  // namespace tk
