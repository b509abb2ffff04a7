/*
 * Wraps QTabWidget so that page switches made by the program do not raise OnChange.
 * SetActivePageIndex sets switchingByCode_ around setCurrentIndex, and the handler connected in
 * the constructor runs inside that call, while the flag is still set.
 */
#include "toolkit/ui/page_control.h"

#include <QTabBar>

#include "toolkit/ui/event_guard.h"

namespace tk {

TPageControl::TPageControl(QWidget* parent) : TWidget<QTabWidget>(parent) {
  connect(this, &QTabWidget::currentChanged, this, [this](int) {
    if (!switchingByCode_ && OnChange) Fire(this, [&] { OnChange(this); });
  });
}

// Null for an index out of range, or for a page that is not a TTabSheet.
TTabSheet* TPageControl::Pages(int32_t index) const {
  return dynamic_cast<TTabSheet*>(widget(index));
}

TTabSheet* TPageControl::ActivePage() const {
  return dynamic_cast<TTabSheet*>(currentWidget());
}

void TPageControl::SetActivePage(TTabSheet* page) {
  // A null or foreign page has index -1, which SetActivePageIndex ignores.
  SetActivePageIndex(indexOf(page));
}

void TPageControl::SetActivePageIndex(int32_t index) {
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
