/*
 * Keeps a vertical scroll bar and a dataset in step. UpdatePosition turns the dataset's state into
 * range, page and value; a user's gesture arrives as actionTriggered, passes through Action to a
 * dataset move and ends in UpdatePosition again. The dataset decides: the bar shows where the move
 * really ended, not where the thumb was dropped.
 */
#include "toolkit/ui/data_scroll_bar.h"

#include <algorithm>

#include "toolkit/ui/event_guard.h"

namespace tk {

TDataScrollBar::TDataScrollBar(TDataLink* link, TObject* owner, QWidget* parent)
    : QScrollBar(Qt::Vertical, parent), link_(link), owner_(owner) {
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
    if (!updating_) Fire(owner_, [&] { Action(action); });
  });
  UpdatePosition();
}

void TDataScrollBar::SetPageRows(int32_t rows) {
  pageRows_ = std::max(rows, 1);
  UpdatePosition();
}

void TDataScrollBar::UpdatePosition() {
  updating_ = true;
  // Without the block, setRange and setValue would send signals to listeners as if the user had
  // moved the bar.
  const QSignalBlocker block(this);
  TDataSet* dataSet = link_->Active() ? link_->DataSet() : nullptr;
  if (dataSet == nullptr || dataSet->IsEmpty()) {
    setRange(0, 0);
    setEnabled(false);
  } else if (dataSet->IsSequenced()) {
    const int32_t count = std::max(dataSet->RecordCount(), 1);
    setRange(0, count - 1);
    setPageStep(std::min(pageRows_, count));
    // RecNo counts from 1 and the bar from 0: record 5 of 20 is value 4 in the range 0 to 19. The
    // clamp covers a RecNo outside 1 to count.
    setValue(std::clamp(dataSet->RecNo() - 1, 0, count - 1));
    setEnabled(count > 1);
  } else {
    setRange(0, 2);
    setPageStep(1);
    setValue(dataSet->Bof() ? 0 : dataSet->Eof() ? 2 : 1);
    setEnabled(!(dataSet->Bof() && dataSet->Eof()));
  }
  updating_ = false;
}

void TDataScrollBar::Action(int action) {
  TDataSet* dataSet = link_->Active() ? link_->DataSet() : nullptr;
  if (dataSet == nullptr) return;
  switch (action) {
    case SliderSingleStepAdd:
      dataSet->Next();
      break;
    case SliderSingleStepSub:
      dataSet->Prior();
      break;
    case SliderPageStepAdd:
      dataSet->MoveBy(pageRows_);
      break;
    case SliderPageStepSub:
      dataSet->MoveBy(-pageRows_);
      break;
    case SliderToMinimum:
      dataSet->First();
      break;
    case SliderToMaximum:
      dataSet->Last();
      break;
    case SliderMove: {
      // While actionTriggered runs, sliderPosition() already holds the new place and value() still
      // the old one.
      const int32_t position = sliderPosition();
      if (dataSet->IsSequenced()) {
        if (position == 0)
          dataSet->First();
        else if (position >= maximum())
          dataSet->Last();
        else
          dataSet->SetRecNo(position + 1);  // reads only the window around it
      } else if (position <= minimum()) {
        dataSet->First();
      } else if (position >= maximum()) {
        dataSet->Last();
      }
      break;
    }
    default:
      break;
  }
  // Also puts the thumb back when nothing moved, as after a drag to the middle of an unsequenced
  // dataset.
  UpdatePosition();
}

}  // namespace tk
