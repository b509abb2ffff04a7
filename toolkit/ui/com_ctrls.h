#pragma once
// Progress bars, spin buttons and page controls. A page control shows its
// pages with tabs, or without (TabsVisible false): then only the program
// switches pages.

#include <QProgressBar>
#include <QTabWidget>
#include <QToolButton>

#include "toolkit/ui/control.h"

namespace tk {

class TProgressBar : public TWidget<QProgressBar> {
 public:
  explicit TProgressBar(QWidget* parent);

  int32_t Min() const { return minimum(); }
  void SetMin(int32_t min) { setMinimum(min); }
  int32_t Max() const { return maximum(); }
  void SetMax(int32_t max) { setMaximum(max); }
  int32_t Position() const { return value(); }
  void SetPosition(int32_t position);
  int32_t Step() const { return step_; }
  void SetStep(int32_t step) { step_ = step; }
  void StepIt() { SetPosition(Position() + step_); }
  void StepBy(int32_t delta) { SetPosition(Position() + delta); }

 private:
  int32_t step_ = 10;
};

// Two arrow buttons, one above the other; holding one repeats its event.
class TSpinButton : public TWidget<QWidget> {
 public:
  explicit TSpinButton(QWidget* parent);

  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }

  TNotifyEvent OnUpClick;
  TNotifyEvent OnDownClick;

 protected:
  bool event(QEvent* e) override;

 private:
  void PlaceButtons();
  QToolButton* up_;
  QToolButton* down_;
};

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

class TPageControl : public TWidget<QTabWidget> {
 public:
  explicit TPageControl(QWidget* parent);

  int32_t PageCount() const { return count(); }
  TTabSheet* Pages(int32_t index) const;
  TTabSheet* ActivePage() const;
  void SetActivePage(TTabSheet* page);
  int32_t ActivePageIndex() const { return currentIndex(); }
  void SetActivePageIndex(int32_t index);
  bool TabsVisible() const { return tabsVisible_; }
  void SetTabsVisible(bool visible);

  // The user switched pages.
  TNotifyEvent OnChange;

 private:
  bool tabsVisible_ = true;
  bool switchingByCode_ = false;
};

}  // namespace tk
