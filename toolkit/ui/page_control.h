#pragma once
// A page control shows its pages (TTabSheet) with tabs, or without
// (TabsVisible false): then only the program switches pages.

#include <QTabWidget>

#include <cstdint>

#include "toolkit/ui/control.h"
#include "toolkit/ui/tab_sheet.h"

namespace tk {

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
