#pragma once
// A combo box: an edit with a drop-down list, or a drop-down list only.

#include <QComboBox>

#include <cstdint>

#include "toolkit/ui/control.h"

namespace tk {

enum class TComboBoxStyle : uint8_t { csDropDown, csDropDownList };
using enum TComboBoxStyle;

class TComboBox : public TWidget<QComboBox> {
 public:
  explicit TComboBox(QWidget* parent);

  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle style);
  QStringList Items() const;
  void SetItems(const QStringList& items);
  int32_t ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int32_t index);
  QString Text() const { return currentText(); }
  void SetText(const QString& text);
  int32_t DropDownCount() const { return maxVisibleItems(); }
  void SetDropDownCount(int32_t count) { setMaxVisibleItems(count); }
  bool DroppedDown() const;

  bool WantsDialogKey(uint16_t key) const override;

  // The text or the chosen item changed through the user.
  TNotifyEvent OnChange;

 protected:
  bool ClicksOnMouseRelease() const override { return false; }
  // Keys typed into the edit part reach the combo box's key events.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TComboBoxStyle style_ = csDropDown;
  bool settingByCode_ = false;
  bool forwarding_ = false;
};

}  // namespace tk
