/*
 * Keeps the toolkit's own record of the wrap, scroll-bar and frame settings while passing each on
 * to the Qt editor, and turns Qt's textChanged signal into OnChange.
 */
#include "toolkit/ui/memo.h"

#include "toolkit/ui/event_guard.h"

namespace tk {

TMemo::TMemo(QWidget* parent) : TWidget<QPlainTextEdit>(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  SetScrollBars(ssNone);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (OnChange) Fire(this, [&] { OnChange(this); });
  });
}

QStringList TMemo::Lines() const {
  const QString text = toPlainText();
  // Splitting empty text would give one empty string, so it is answered first; "a\n" gives "a" and
  // an empty last line.
  if (text.isEmpty()) return {};
  return text.split(u'\n');
}

void TMemo::SetWordWrap(bool wrap) {
  wordWrap_ = wrap;
  setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::SetScrollBars(TScrollStyle style) {
  scrollBars_ = style;
  ApplyScrollBars(this, style);
}

void TMemo::SetCtl3D(bool ctl3D) {
  ctl3D_ = ctl3D;
  ApplyCtl3D(this, ctl3D);
}

bool TMemo::WantsDialogKey(uint16_t key) const {
  return (key == VK_RETURN || key == VK_ESCAPE) && wantReturns_;
}

}  // namespace tk
