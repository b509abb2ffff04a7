#pragma once
// TReport: a banded report over a dataset.
//
// A run walks the dataset from First to Eof (in its current order, range and
// filter; the dataset is not owned and must be open) and lays the bands out on
// pages of the page setup: the page header at the top of each page (of the
// first one too when PrintFirstPageHeader), the page footer at the bottom (of
// the last one too when PrintLastPageFooter), then per row the group headers
// whose value changed (an outer group's change opens every group inside it),
// the detail and their child bands. A band that does not fit above the
// footer moves to the next page. One taller than an empty page is split: it
// fills the rest of the page it starts on (the page it reached, when what
// does not stretch fits there whole and each stretching text shows a line;
// else the next) and its stretching texts continue on the following pages;
// anything that cannot fit even so is cut, so every run ends. Group headers
// marked ReprintOnNewPage are printed again under the page header of every
// page their group continues on. With no rows, one page of headers and
// footers is printed when PrintIfEmpty, none otherwise.
//
// Every run first calls the report's BeforePrint. Prepare runs the report
// into new prepared pages; Preview hands a new TQRPrinter to OnPreview (which
// takes ownership and deletes it when its window closes), fills it page by
// page while letting window messages through, and returns once the pages are
// deleted (raising then the error of a run that failed, which the pages show
// as psFailed meanwhile); Print prints the pages the last preview shows, so
// what was seen is what is printed, or runs the report for the printer when
// no preview is open. Cancel stops a run at its next band.
//
// QRPrinter() is the process's printer object: the prepared pages of the run
// in progress (none between runs).

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "toolkit/report/page_setup.h"
#include "toolkit/report/qr_printer.h"
#include "toolkit/report/report_band.h"

class QPrinter;
class QWidget;

namespace tk {

class TDataSet;

class TReport {
 public:
  TReport();
  ~TReport();
  TReport(const TReport&) = delete;
  TReport& operator=(const TReport&) = delete;

  // The one page header, page footer and detail band (raises when the kind
  // already exists, or for a group header or a child band).
  TReportBand* AddBand(TBandKind kind);
  // A group header on the given field, inside the group headers added before.
  TReportBand* AddGroupHeader(const QString& fieldName);
  TReportBand* Band(TBandKind kind) const;
  const std::vector<std::unique_ptr<TReportBand>>& GroupHeaders() const { return groups_; }

  // The dataset the report prints (none: the report is empty).
  void SetDataSet(TDataSet* dataSet) { dataSet_ = dataSet; }
  TDataSet* DataSet() const { return dataSet_; }

  // A complete run into new prepared pages; raises what the run raised.
  std::unique_ptr<TQRPrinter> Prepare();
  void Preview();
  void Print();
  // Shows the printer dialog on the report's printer; Tag becomes 0 when it
  // was confirmed and 1 when it was cancelled. Returns whether confirmed.
  bool PrinterSetup(QWidget* parent = nullptr);
  void Cancel();
  // The state of the last or the running run.
  TPreparedState State() const { return state_; }
  // The printer the report prints on (A4 and the page setup's margins).
  QPrinter& Printer();

  QString Title;
  TPageSetup Page;
  bool PrintFirstPageHeader = true;
  bool PrintLastPageFooter = true;
  bool PrintIfEmpty = true;
  int32_t Tag = 0;
  std::function<void(TReport& report)> BeforePrint;
  std::function<void(TQRPrinter* pages)> OnPreview;
  // The date and time a run prints (the runtime's date-time number); the
  // system clock when empty.
  std::function<double()> Clock;

 private:
  void RunInto(TQRPrinter& pages, bool letMessagesThrough);

  std::unique_ptr<TReportBand> pageHeader_;
  std::unique_ptr<TReportBand> pageFooter_;
  std::unique_ptr<TReportBand> detail_;
  std::vector<std::unique_ptr<TReportBand>> groups_;
  TDataSet* dataSet_ = nullptr;
  std::unique_ptr<QPrinter> printer_;
  TPreparedState state_ = psReady;
  bool running_ = false;
  QPointer<TQRPrinter> runningPages_;
  QPointer<TQRPrinter> shown_;
};

// The prepared pages of the run in progress, if any.
TQRPrinter* QRPrinter();

}  // namespace tk
