/*
 * Holds one filter's test and, where it has a bitmap, keeps single bits of it in step with record
 * writes and deletions, using the same Passes that answers for one record.
 */
#include "engine/cursor/filter.h"

namespace ordo {

TFilter::TFilter(TDataCursor& cursor, TExpToken* tree, void* callbackData, TFilterCallback callback,
                 const TFilterOptions& options, const TConditionReader& reader, bool withBitmap)
    : cursor_(cursor),
      reader_(reader),
      evaluateLast_(options.EvaluateLast),
      estimate_(options.Estimate),
      limit_(options.Limit) {
  // The tree is not stored here, so ownsExpression_ stays false and the destructor frees no tree.
  if (callback != nullptr) {
    callbackFilter_ = true;
    callback_ = callback;
    callbackData_ = callbackData;
  } else {
    expression_ = tree;
    ownsExpression_ = options.OwnsTree;
  }
  if (withBitmap) bitmap_ = NewPooledRecordsBitmap();
}

TFilter::~TFilter() {
  if (ownsExpression_) FreeExpressionTree(expression_);
  active_ = false;
  optimizeLevel_ = 0;
}

void TFilter::UpdateRecord(uint32_t recordNo, const uint8_t* recordBuffer, bool candidate) {
  // Bits are numbered from 1 with int32_t, so 0 and numbers above INT32_MAX have none.
  if (bitmap_ == nullptr || recordNo == 0 || recordNo > uint32_t(INT32_MAX)) return;
  const int32_t n = static_cast<int32_t>(recordNo);
  const int32_t old = bitmap_->RecordCount();
  if (n > old) {
    bitmap_->SetSize(n);
    // Going from 5 records to 8 clears bits 6 to 8, so slots skipped by the growth do not count as
    // passing.
    for (int32_t r = old + 1; r <= n; ++r) bitmap_->ClearBit(r);
  }
  if (!candidate) {
    bitmap_->ClearBit(n);
    return;
  }
  bitmap_->SetBit(n);
  if (!Passes(recordBuffer, recordNo)) bitmap_->ClearBit(n);
}

void TFilter::RemoveRecord(uint32_t recordNo) {
  if (bitmap_ == nullptr || recordNo == 0 || recordNo > uint32_t(bitmap_->RecordCount())) return;
  bitmap_->ClearBit(static_cast<int32_t>(recordNo));
}

void TFilter::SetExpression(TExpToken* tree) {
  // The new tree must not share nodes with the old one, which an owning filter frees first.
  if (ownsExpression_) FreeExpressionTree(expression_);
  expression_ = tree;
  selfContained_ = false;
  lazy_ = false;
}

bool TFilter::Passes(const uint8_t* recordBuffer, uint32_t recordNo) {
  if (callbackFilter_) return callback_(callbackData_, cursor_, recordBuffer, recordNo);
  return expression_ != nullptr && reader_.Holds(*expression_, recordBuffer);
}

}  // namespace ordo
