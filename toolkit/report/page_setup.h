#pragma once
// Page geometry of a report and of its prepared pages. Every length of the
// report layer is an int32_t count of tenths of a millimetre; Mm converts the
// millimetres a report is written in.

#include <cmath>
#include <cstdint>

namespace tk {

// Tenths of a millimetre from millimetres, rounded to the nearest tenth.
inline int32_t Mm(double millimetres) {
  return static_cast<int32_t>(std::lround(millimetres * 10.0));
}

// Tenths of a millimetre per inch: the resolution the layout measures at.
inline constexpr double kTenthsPerInch = 254.0;

enum TOrientation : uint8_t { poPortrait = 0, poLandscape = 1 };

// The paper, its orientation and the margins, in tenths of a millimetre.
// Width and Length are the paper's own (portrait) sides; PageWidth and
// PageHeight give the sides as the page is laid out, after the orientation.
// The defaults are A4 portrait with 10 mm margins and one column.
struct TPageSetup {
  int32_t TopMargin = 100;
  int32_t Length = 2970;
  int32_t BottomMargin = 100;
  int32_t Width = 2100;
  int32_t LeftMargin = 100;
  int32_t RightMargin = 100;
  int32_t ColumnSpace = 0;
  TOrientation Orientation = poPortrait;

  int32_t PageWidth() const { return Orientation == poPortrait ? Width : Length; }
  int32_t PageHeight() const { return Orientation == poPortrait ? Length : Width; }
  // The width the bands are laid out in.
  int32_t BandWidth() const { return PageWidth() - LeftMargin - RightMargin; }
  bool operator==(const TPageSetup&) const = default;
};

}  // namespace tk
