#pragma once
// A page of a page control; it adds itself to the page control that owns it.

#include <QString>
#include <QWidget>

#include <cstdint>

#include "toolkit/ui/control.h"

namespace tk {

class TPageControl;

class TTabSheet : public TWidget<QWidget> {
 public:
  // Appends the sheet to the page control.
  explicit TTabSheet(TPageControl* pageControl);

  TPageControl* PageControl() const { return pageControl_; }
  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  int32_t PageIndex() const;
  bool TabVisible() const { return tabVisible_; }
  void SetTabVisible(bool visible);

  TNotifyEvent OnShow;
  TNotifyEvent OnHide;

 protected:
  bool event(QEvent* e) override;

 private:
  TPageControl* pageControl_;
  QString caption_;
  bool tabVisible_ = true;
};

}  // namespace tk
