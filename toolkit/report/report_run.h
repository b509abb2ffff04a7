#pragma once
// TReportRun: one run of a report into prepared pages (the layout engine).
// Used by TReport; see report.h for what a run prints and where.

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "toolkit/report/qr_printer.h"
#include "toolkit/report/report.h"
#include "toolkit/report/report_element.h"
#include "toolkit/report/report_rows.h"

namespace tk {

// Raised inside a run when its pages were deleted while window messages went
// through: the run stops without touching them again.
struct TRunAbandoned {};

class TReportRun : private TReportTextSource {
 public:
  // LetMessagesThrough (may be empty) runs after each finished page.
  TReportRun(TReport& report, TQRPrinter& pages, std::function<void()> letMessagesThrough);

  // Lays the whole report out; the pages end finished (cancelled or not).
  // Raises what the rows or the callbacks raise, and TRunAbandoned.
  void Execute();

 private:
  struct TElementLayout {
    bool IsText = false;
    bool Stretch = false;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;        // laid out
    int32_t DesignHeight = 0;  // as designed
    QStringList Lines;
    double LineHeight = 1.0;
    TReportFont Font;
    TReportAlignment Alignment = raLeft;
    int32_t Picture = -1;
  };
  struct TBandLayout {
    const TReportBand* Band = nullptr;
    int32_t Height = 0;
    int32_t DesignHeight = 0;
    std::vector<TElementLayout> Elements;
  };
  struct TRunCancelled {};

  // TReportTextSource
  QString FieldText(const QString& fieldName) override;
  int32_t PageNumber() const override { return pageNumber_; }
  double RunDateTime() const override { return runDateTime_; }

  void ProcessRow();
  void StartPage(size_t reprintGroups);
  void EndPage(bool last);
  void NewPage(size_t reprintGroups);
  void CheckCancel() const;

  // Prints a band and its child bands: flowing bands move on to a new page
  // (reprinting the first ReprintGroups group headers) or split; fixed ones
  // (page header, reprinted group headers) are cut at the footer.
  void PrintFlowing(TReportBand& band, size_t reprintGroups);
  void PrintFixed(TReportBand& band);
  static bool CallBeforePrint(TReportBand& band);

  TBandLayout Layout(const TReportBand& band);
  void PlaceFlowing(const TBandLayout& layout, size_t reprintGroups);
  void PlaceFixed(const TBandLayout& layout, int32_t limit);
  // Emits the band's box of the given height at Y and, of each text, lines
  // [From, To); pictures and texts that do not stretch only in the band's
  // first fragment. A first fragment lower than the band cuts what lies
  // below it.
  void EmitFragment(const TBandLayout& layout, int32_t y, int32_t height,
                    const std::vector<int32_t>& from, const std::vector<int32_t>& to, bool first);
  static int32_t LinesFitting(const TElementLayout& element, int32_t space);
  static int32_t LinesHeight(const TElementLayout& element, int32_t count);

  TReport& report_;
  TQRPrinter& pages_;
  std::function<void()> letMessagesThrough_;
  QPointer<TQRPrinter> alive_;
  std::unique_ptr<TReportRows> rows_;
  std::vector<TReportBand*> groups_;
  std::vector<QString> groupValues_;
  std::vector<bool> groupOpen_;

  double runDateTime_ = 0;
  bool hasRow_ = false;
  bool cancelled_ = false;
  TPreparedPage page_;
  int32_t pageNumber_ = 0;
  int32_t y_ = 0;
  int32_t bodyTop_ = 0;  // under the page header and the reprinted groups
  int32_t footerTop_ = 0;
  bool pageHasBody_ = false;
  std::vector<TBandLayout> footer_;
};

}  // namespace tk
