/*
 * Adapts Qt's progress bar, tool buttons and tab widget to the toolkit's control interface. Qt
 * signals and events come in, and callbacks run through Fire go out. A sheet and its page control
 * work on each other: the sheet adds itself as a tab on construction and afterwards finds its tab
 * by asking for its index, so it must not be used after the page control it points to is gone.
 */
#include "toolkit/ui/com_ctrls.h"

#include <QTabBar>

#include <algorithm>

#include "toolkit/ui/event_guard.h"

namespace tk {

// ---------------------------------------------------------------- TProgressBar

TProgressBar::TProgressBar(QWidget* parent) : TWidget<QProgressBar>(parent) {
  setRange(0, 100);
  setValue(0);
  setTextVisible(false);
}

void TProgressBar::SetPosition(int32_t position) {
  // QProgressBar ignores values outside its range, so without the clamp a step from 95 by 10 would
  // stay at 95 instead of reaching 100.
  setValue(std::clamp(position, minimum(), maximum()));
}

// ---------------------------------------------------------------- TSpinButton

TSpinButton::TSpinButton(QWidget* parent)
    : TWidget<QWidget>(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  up_->setObjectName(QStringLiteral("UpButton"));
  down_->setObjectName(QStringLiteral("DownButton"));
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  for (QToolButton* button : {up_, down_}) {
    // With auto-repeat, a held QToolButton emits clicked again and again, so the handlers below
    // need no timer of their own.
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(400);
    button->setAutoRepeatInterval(100);
    button->setFocusPolicy(Qt::NoFocus);
  }
  connect(up_, &QToolButton::clicked, this, [this] {
    if (OnUpClick) Fire(this, [&] { OnUpClick(this); });
  });
  connect(down_, &QToolButton::clicked, this, [this] {
    if (OnDownClick) Fire(this, [&] { OnDownClick(this); });
  });
  resize(20, 25);
  PlaceButtons();
}

void TSpinButton::PlaceButtons() {
  const int32_t half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  // The lower button takes the odd pixel: at height 25 the halves are 12 and 13.
  down_->setGeometry(0, half, width(), height() - half);
}

bool TSpinButton::event(QEvent* e) {
  const bool result = TWidget<QWidget>::event(e);
  if (e->type() == QEvent::Resize) PlaceButtons();
  return result;
}

// ---------------------------------------------------------------- TTabSheet

TTabSheet::TTabSheet(TPageControl* pageControl)
    : TWidget<QWidget>(nullptr), pageControl_(pageControl) {
  pageControl_->addTab(this, QString());
}

void TTabSheet::SetCaption(const QString& caption) {
  caption_ = caption;
  pageControl_->setTabText(PageIndex(), caption);
}

int32_t TTabSheet::PageIndex() const {
  return pageControl_->indexOf(const_cast<TTabSheet*>(this));
}

void TTabSheet::SetTabVisible(bool visible) {
  tabVisible_ = visible;
  pageControl_->setTabVisible(PageIndex(), visible);
}

bool TTabSheet::event(QEvent* e) {
  const bool result = TWidget<QWidget>::event(e);
  if (e->type() == QEvent::Show && OnShow) Fire(this, [&] { OnShow(this); });
  if (e->type() == QEvent::Hide && OnHide) Fire(this, [&] { OnHide(this); });
  return result;
}

// ---------------------------------------------------------------- TPageControl

TPageControl::TPageControl(QWidget* parent) : TWidget<QTabWidget>(parent) {
  connect(this, &QTabWidget::currentChanged, this, [this](int) {
    // setCurrentIndex emits currentChanged before it returns, so the flag raised by
    // SetActivePageIndex is still up here and OnChange stays quiet.
    if (!switchingByCode_ && OnChange) Fire(this, [&] { OnChange(this); });
  });
}

TTabSheet* TPageControl::Pages(int32_t index) const {
  return dynamic_cast<TTabSheet*>(widget(index));
}

TTabSheet* TPageControl::ActivePage() const {
  return dynamic_cast<TTabSheet*>(currentWidget());
}

void TPageControl::SetActivePage(TTabSheet* page) {
  SetActivePageIndex(indexOf(page));
}

void TPageControl::SetActivePageIndex(int32_t index) {
  // indexOf gives -1 for a null or foreign page, so SetActivePage with one changes nothing.
  if (index < 0 || index >= count()) return;
  switchingByCode_ = true;
  setCurrentIndex(index);
  switchingByCode_ = false;
}

void TPageControl::SetTabsVisible(bool visible) {
  tabsVisible_ = visible;
  tabBar()->setVisible(visible);
  setDocumentMode(!visible);
}

}  // namespace tk
