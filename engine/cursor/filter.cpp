#include "engine/cursor/filter.h"

#include "engine/cursor/data_cursor.h"

namespace ordo {

TFilter::TFilter(TDataCursor& cursor, TExpToken* tree, bool ownsTree, bool evaluateLast,
                 bool estimate, bool limit, void* callbackData, TFilterCallback callback)
    : cursor_(cursor), evaluateLast_(evaluateLast), estimate_(estimate), limit_(limit) {
  if (callback != nullptr) {
    callbackFilter_ = true;
    callback_ = callback;
    callbackData_ = callbackData;
  } else {
    expression_ = tree;
    ownsExpression_ = ownsTree;
  }
  if (!cursor.IsRemote()) bitmap_ = NewPooledRecordsBitmap();
}

TFilter::~TFilter() {
  if (ownsExpression_) FreeExpressionTree(expression_);
  active_ = false;
  optimizeLevel_ = 0;
}

void TFilter::BuildFilterBitmap(bool& restart) {
  restart = false;
  if (bitmap_ == nullptr) return;
  if (callbackFilter_) {
    optimizeLevel_ = 0;
    cursor_.EvaluateFilterOverBitmap(*this, *bitmap_, kFilterTopMode, restart);
    return;
  }
  if (expression_ == nullptr) {
    bitmap_->ClearAll();
    return;
  }
  EvaluateFilterNode(*bitmap_, *expression_, restart);
}

void TFilter::UpdateRecord(uint32_t recordNo, const uint8_t* recordBuffer, bool candidate) {
  if (bitmap_ == nullptr || recordNo == 0 || recordNo > uint32_t(INT32_MAX)) return;
  const int32_t n = static_cast<int32_t>(recordNo);
  const int32_t old = bitmap_->RecordCount();
  if (n > old) {
    bitmap_->SetSize(n);
    for (int32_t r = old + 1; r <= n; ++r) bitmap_->ClearBit(r);
  }
  if (!candidate) {
    bitmap_->ClearBit(n);
    return;
  }
  bitmap_->SetBit(n);
  cursor_.EvaluateFilterForRecord(*this, *bitmap_, recordNo, recordBuffer);
}

void TFilter::RemoveRecord(uint32_t recordNo) {
  if (bitmap_ == nullptr || recordNo == 0 || recordNo > uint32_t(bitmap_->RecordCount())) return;
  bitmap_->ClearBit(static_cast<int32_t>(recordNo));
}

void TFilter::SetExpression(TExpToken* tree) {
  if (ownsExpression_) FreeExpressionTree(expression_);
  expression_ = tree;
  selfContained_ = false;
  lazy_ = false;
}

bool TFilter::Passes(const uint8_t* recordBuffer, uint32_t recordNo) {
  if (callbackFilter_) return callback_(callbackData_, cursor_, recordBuffer, recordNo);
  return expression_ != nullptr && cursor_.EvaluateFilterCondition(*expression_, recordBuffer);
}

}  // namespace ordo
