#pragma once
// TPagePin: holds one pinned page of a table's index file and unpins it on
// every path out. The cursor's walks over index pages keep at most one page
// pinned through it at a time.

#include "engine/cursor/data_table.h"
#include "engine/storage/index_page.h"

namespace ordo {

class TPagePin {
 public:
  TPagePin(TDataTable& table, TPage* page) : table_(table), page_(page) {}
  ~TPagePin() { Release(); }
  TPagePin(const TPagePin&) = delete;
  TPagePin& operator=(const TPagePin&) = delete;
  TPage* operator->() const { return page_; }
  TPage* Get() const { return page_; }
  void Release() {
    if (page_ != nullptr) table_.UnpinPage(page_);
    page_ = nullptr;
  }
  // Holds another page (the one held is given back first).
  void Reset(TPage* page) {
    Release();
    page_ = page;
  }

 private:
  TDataTable& table_;
  TPage* page_;
};

}  // namespace ordo
