/*
 * Gives QComboBox the toolkit's events and tells changes made through its setters from others. The
 * setters raise settingByCode_ around their Qt calls, and the change handlers stay silent while it
 * is up. In the editable style the keyboard focus sits in an inner line edit, whose keys an event
 * filter routes through HandleEvent.
 */
#include "toolkit/ui/combo_box.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QLineEdit>

#include "toolkit/ui/event_guard.h"

namespace tk {

TComboBox::TComboBox(QWidget* parent) : TWidget<QComboBox>(parent) {
  SetStyle(csDropDown);
  connect(this, &QComboBox::currentIndexChanged, this, [this](int) {
    if (!settingByCode_ && OnChange) Fire(this, [&] { OnChange(this); });
  });
  connect(this, &QComboBox::editTextChanged, this, [this](const QString&) {
    if (!settingByCode_ && style_ == csDropDown && OnChange) Fire(this, [&] { OnChange(this); });
  });
  connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int) { Click(); });
}

void TComboBox::SetStyle(TComboBoxStyle style) {
  style_ = style;
  setEditable(style == csDropDown);
  // setEditable(true) on a list-only combo box creates a new line edit, so the filter has to be
  // installed after each style change.
  if (lineEdit()) lineEdit()->installEventFilter(this);
}

QStringList TComboBox::Items() const {
  QStringList items;
  for (int i = 0; i < count(); ++i) items << itemText(i);
  return items;
}

void TComboBox::SetItems(const QStringList& items) {
  settingByCode_ = true;
  // clear() also empties the edit, so the typed text is saved first.
  const QString text = currentText();
  clear();
  addItems(items);
  setCurrentIndex(-1);
  if (style_ == csDropDown) setEditText(text);
  settingByCode_ = false;
}

void TComboBox::SetItemIndex(int32_t index) {
  settingByCode_ = true;
  setCurrentIndex(index >= 0 && index < count() ? index : -1);
  settingByCode_ = false;
}

void TComboBox::SetText(const QString& text) {
  settingByCode_ = true;
  const int index = findText(text);
  if (index >= 0) setCurrentIndex(index);
  if (style_ == csDropDown) setEditText(text);
  settingByCode_ = false;
}

bool TComboBox::eventFilter(QObject* watched, QEvent* event) {
  const bool keyEvent = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
  if (!keyEvent || forwarding_ || watched != lineEdit())
    return TWidget<QComboBox>::eventFilter(watched, event);
  return HandleEvent(event, [&](QEvent* delivered) {
    // False lets Qt deliver the untouched key itself. A replaced key is sent again, and
    // forwarding_ keeps this filter from catching it a second time.
    if (delivered == event) return false;
    forwarding_ = true;
    QCoreApplication::sendEvent(watched, delivered);
    forwarding_ = false;
    return true;
  });
}

bool TComboBox::DroppedDown() const {
  return view() && view()->isVisible();
}

bool TComboBox::WantsDialogKey(uint16_t key) const {
  (void)key;
  return DroppedDown();
}

}  // namespace tk
