#pragma once
// TRichEdit: formatted text (paragraphs, bold, italic, underlined and
// coloured runs in their sizes) shown in a text box, read from RTF files.
// ReadOnly, ScrollBars and Ctl3D work as in TMemo: a read-only document
// window is a TRichEdit with ReadOnly, ssVertical and, to look flat,
// Ctl3D off.
//
// LoadFromFile empties the box first and fills it only when the whole file
// was read: a file that is missing or cannot be read raises the stream's
// EFOpenError or EReadError, one larger than the reader's MaxBytes or that
// is not valid RTF raises ERtfError, and in each case the box stays empty.
// Raised inside an event, the error reaches the application's exception
// hook once, as any other.

#include <QTextEdit>

#include "toolkit/ui/control.h"
#include "toolkit/ui/rtf_reader.h"
#include "toolkit/ui/text_box.h"

namespace tk {

class TRichEdit : public TWidget<QTextEdit> {
 public:
  explicit TRichEdit(QWidget* parent);

  // The text without its formatting; paragraphs end in "\n".
  QString Text() const { return toPlainText(); }
  void Clear() { clear(); }
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle style);
  // The sunken 3-D frame (off: flat, a single line).
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool ctl3D);

  void LoadFromFile(const QString& fileName);
  const TRtfLimits& Limits() const { return limits_; }
  void SetLimits(const TRtfLimits& limits) { limits_ = limits; }

 private:
  TScrollStyle scrollBars_ = ssNone;
  bool ctl3D_ = true;
  TRtfLimits limits_;
};

}  // namespace tk
