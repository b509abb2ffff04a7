/*
 * Text, read-only and modified state live in the Qt editor and are read back from it, while the
 * wrap, return-key, frame and scroll-bar settings are stored here and returned from the fields.
 */
#pragma once
// A multi-line edit of plain text.

#include <QPlainTextEdit>

#include <cstdint>

#include "toolkit/ui/control.h"
#include "toolkit/ui/text_box.h"

namespace tk {

class TMemo : public TWidget<QPlainTextEdit> {
 public:
  explicit TMemo(QWidget* parent);

  QString Text() const { return toPlainText(); }
  void SetText(const QString& text) { setPlainText(text); }
  QStringList Lines() const;
  // An empty list and a list of one empty string both become empty text, which Lines() gives back
  // as an empty list.
  void SetLines(const QStringList& lines) { setPlainText(lines.join(u'\n')); }
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool wrap);
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle style);
  bool WantReturns() const { return wantReturns_; }
  void SetWantReturns(bool want) { wantReturns_ = want; }
  // The sunken 3-D frame (off: a flat single line).
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool ctl3D);
  bool Modified() const { return document()->isModified(); }
  void SetModified(bool modified) { document()->setModified(modified); }

  bool WantsDialogKey(uint16_t key) const override;

  TNotifyEvent OnChange;

 private:
  // Must agree with the wrap mode the constructor sets directly.
  bool wordWrap_ = true;
  bool wantReturns_ = true;
  bool ctl3D_ = true;
  TScrollStyle scrollBars_ = ssNone;
};

}  // namespace tk
