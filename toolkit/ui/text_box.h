#pragma once
// What the multi-line text boxes (memo, rich edit) share: the scroll bar
// style and the frame.

#include <cstdint>

class QAbstractScrollArea;
class QFrame;

namespace tk {

enum class TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
using enum TScrollStyle;

// The scroll bars of a text box: always shown where the style asks for them,
// never elsewhere.
void ApplyScrollBars(QAbstractScrollArea* box, TScrollStyle style);
// A text box's frame: sunken 3-D, or flat (a single line).
void ApplyCtl3D(QFrame* box, bool ctl3D);

}  // namespace tk
