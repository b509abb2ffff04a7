#pragma once
// A prepared page: the vector display list a report run leaves for one page.
//
// Each band printed on the page leaves a box item (its rectangle, with the
// frame sides and background it draws, if any) followed by the items of its
// elements: texts with the lines they were broken into, and pictures (an
// index into the picture store of the prepared report). Coordinates are
// tenths of a millimetre from the top-left corner of the paper. The items are
// what the page is drawn, printed, saved and exported from, and what tests
// read to check a layout without pixels.

#include <QRgb>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "toolkit/report/report_font.h"

namespace tk {

enum TBandKind : uint8_t {
  bkPageHeader = 0,
  bkPageFooter = 1,
  bkDetail = 2,
  bkGroupHeader = 3,
  bkChild = 4,
};
inline constexpr uint8_t kBandKindCount = 5;

enum TReportAlignment : uint8_t { raLeft = 0, raCenter = 1, raRight = 2 };

// Sides of a band frame, combined as a bit set.
enum TFrameSide : uint8_t { fsTop = 1, fsBottom = 2, fsLeft = 4, fsRight = 8, fsAll = 15 };

// Width of a frame line, in tenths of a millimetre.
inline constexpr int32_t kFrameLineWidth = 2;

enum TPreparedItemKind : uint8_t { ikBox = 0, ikText = 1, ikPicture = 2 };

struct TPreparedItem {
  TPreparedItemKind Kind = ikBox;
  TBandKind Band = bkDetail;
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  // Boxes: the frame sides drawn and the background, if Filled.
  uint8_t Frame = 0;
  bool Filled = false;
  QRgb FillColor = 0xFFFFFFFF;
  // Texts: the lines shown, separated by line feeds, in Font, each line
  // aligned in the item's width.
  QString Text;
  TReportFont Font;
  TReportAlignment Alignment = raLeft;
  // Pictures: the index of the picture, stretched over a box of Width by
  // PictureHeight of which only the item's Height is shown (a picture cut at
  // the bottom of a page).
  int32_t Picture = -1;
  int32_t PictureHeight = 0;

  bool operator==(const TPreparedItem&) const = default;
};

struct TPreparedPage {
  std::vector<TPreparedItem> Items;

  bool operator==(const TPreparedPage&) const = default;
};

}  // namespace tk
