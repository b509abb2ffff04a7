#pragma once
// TReportBand: a horizontal strip of a report page with its elements.
//
// Kinds: the page header (top of every page, or every page but the first),
// the page footer (bottom of every page, or every page but the last), the
// detail (once per row), group headers (whenever the value of their field
// changes from the previous row, the first row included, and then also for
// every group inside them) and child bands (printed right after the band they
// belong to, and only when that band printed). Height is the band's design
// height in tenths of a millimetre; stretching texts may make it taller.
// BeforePrint runs each time the band is about to print; it may change the
// band's elements (a label's caption, a picture) or clear Print to leave the
// band (and its child bands) out.

#include <QColor>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "toolkit/report/prepared_page.h"
#include "toolkit/report/report_element.h"

namespace tk {

class TReportBand {
 public:
  explicit TReportBand(TBandKind kind) : kind_(kind) {}
  TReportBand(const TReportBand&) = delete;
  TReportBand& operator=(const TReportBand&) = delete;

  TBandKind Kind() const { return kind_; }

  // Adds an element of type T, owned by the band.
  template <class T>
  T* Add() {
    auto element = std::make_unique<T>();
    T* result = element.get();
    elements_.push_back(std::move(element));
    return result;
  }
  const std::vector<std::unique_ptr<TReportElement>>& Elements() const { return elements_; }

  // The child band printed right after this one (created on first call).
  TReportBand* AddChild();
  TReportBand* Child() const { return child_.get(); }

  int32_t Height = 0;
  uint8_t Frame = 0;  // TFrameSide bits
  QColor Color;       // background; invalid for none
  std::function<void(TReportBand& band, bool& print)> BeforePrint;

  // Group headers: the field whose change of value opens a group; whether
  // the group starts on a new page (never leaving an empty page behind); and
  // whether its header is printed again at the top of every page the group
  // continues on.
  QString GroupField;
  bool ForceNewPage = false;
  bool ReprintOnNewPage = false;

 private:
  TBandKind kind_;
  std::vector<std::unique_ptr<TReportElement>> elements_;
  std::unique_ptr<TReportBand> child_;
};

}  // namespace tk
