#pragma once
// Where a button with a picture puts its glyph beside the caption.

#include <cstdint>

namespace tk {

enum class TButtonLayout : uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
using enum TButtonLayout;

}  // namespace tk
