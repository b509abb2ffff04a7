/*
 * Ties a sheet to its tab: it adds itself on construction and looks up its index afresh for each
 * later tab change, so no stored index can go stale when tabs move.
 */
#include "toolkit/ui/tab_sheet.h"

#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/page_control.h"

namespace tk {

TTabSheet::TTabSheet(TPageControl* pageControl)
    : TWidget<QWidget>(nullptr), pageControl_(pageControl) {
  // addTab also makes the page control the sheet's parent, which is why the base starts with none.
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

}  // namespace tk
