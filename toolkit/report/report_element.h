#pragma once
// The elements a band prints: labels, data texts, system data and pictures.
//
// Positions and sizes are tenths of a millimetre relative to the band. Text
// elements are laid out in their font: with AutoSize a text keeps its lines
// unbroken and its box takes their width (growing away from its alignment:
// a right-aligned box keeps its right edge, a centred one its centre);
// otherwise the text breaks into lines in the box's width and shows the lines
// the box's height holds (at least one), unless Stretch lets the box grow
// downwards to the whole text, pushing the band's bottom down by as much.
// AlignToBand places the box at the band's left edge, centre or right edge,
// after the alignment; FullBandWidth spreads the box over the band's width.

#include <QImage>
#include <QString>

#include <cstdint>

#include "toolkit/report/prepared_page.h"
#include "toolkit/report/report_font.h"

namespace tk {

class TReportBand;

class TReportElement {
 public:
  virtual ~TReportElement() = default;

  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    Left = left;
    Top = top;
    Width = width;
    Height = height;
  }

  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  TReportAlignment Alignment = raLeft;
  bool AlignToBand = false;
  bool FullBandWidth = false;
};

// What a text element shows, given by the run: the current row's fields, the
// page number and the run's date and time.
class TReportTextSource {
 public:
  virtual ~TReportTextSource() = default;
  virtual QString FieldText(const QString& fieldName) = 0;
  virtual int32_t PageNumber() const = 0;
  // The run's start, as the runtime's date-time number.
  virtual double RunDateTime() const = 0;
};

class TReportTextElement : public TReportElement {
 public:
  virtual QString Text(TReportTextSource& source) const = 0;

  TReportFont Font;
  bool AutoSize = false;
  bool Stretch = false;
};

// A fixed text, which before-print callbacks may change.
class TReportLabel : public TReportTextElement {
 public:
  TReportLabel() { AutoSize = true; }
  QString Text(TReportTextSource&) const override { return Caption; }

  QString Caption;
};

// The text of a field of the current row; memo fields give their whole text.
class TReportDataText : public TReportTextElement {
 public:
  QString Text(TReportTextSource& source) const override { return source.FieldText(FieldName); }

  QString FieldName;
};

enum TSystemDataKind : uint8_t { sdDateTime, sdDate, sdTime, sdPageNumber };

// Date, time, or the page number, after a prefix (such as "Pág. ").
class TReportSystemData : public TReportTextElement {
 public:
  TReportSystemData() { AutoSize = true; }
  QString Text(TReportTextSource& source) const override;

  TSystemDataKind Data = sdDateTime;
  QString Prefix;
};

// A picture stretched over the whole box, whatever its proportions; an empty
// picture prints nothing.
class TReportPicture : public TReportElement {
 public:
  void Clear() { Picture = QImage(); }

  QImage Picture;
};

}  // namespace tk
