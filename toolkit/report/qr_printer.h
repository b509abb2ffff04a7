#pragma once
// TQRPrinter: the prepared pages of a report.
//
// A report run fills it page by page (each finished page is announced through
// OnPageAvailable with its number, counted from 1), so a preview can show the
// first pages while the rest are still being made. It keeps the report's
// title, the page setup the pages were laid out for, the pages as vector
// display lists and the pictures they place (each stored once). From it the
// pages are drawn on any painter, printed on a QPrinter (PDF included), saved
// to and loaded from ".qrp" files, and exported.
//
// State: psReady until a run starts, psBusy while pages are being made,
// psFinished when the run has ended (also after a Cancel, which Cancelled
// reports, and after a Load), psFailed when the run raised an error.
// Cancel asks a run in progress to stop at its next band, or a print in
// progress to stop after the current page.
//
// It is a QObject so that its owner (a preview window) may delete it at any
// time: a run or a print that lets window messages through notices and stops
// touching it.

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "toolkit/report/page_setup.h"
#include "toolkit/report/picture_store.h"
#include "toolkit/report/prepared_page.h"

class QPainter;
class QPrinter;

namespace tk {

enum TPreparedState : uint8_t { psReady = 0, psBusy = 1, psFinished = 2, psFailed = 3 };

class TQRPrinter : public QObject {
 public:
  explicit TQRPrinter(QObject* parent = nullptr);
  ~TQRPrinter() override;
  TQRPrinter(const TQRPrinter&) = delete;
  TQRPrinter& operator=(const TQRPrinter&) = delete;

  const QString& Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }
  const TPageSetup& PageSetup() const { return pageSetup_; }
  void SetPageSetup(const TPageSetup& setup) { pageSetup_ = setup; }

  int32_t PageCount() const { return static_cast<int32_t>(pages_.size()); }
  // The page of the given index, counted from 0; raises when there is none.
  const TPreparedPage& Page(int32_t index) const;
  const std::vector<TPreparedPage>& Pages() const { return pages_; }
  const TPictureStore& Pictures() const { return pictures_; }

  // Changes whenever the content is replaced (a new run, a Load), so views
  // know their drawings of it are stale.
  uint64_t Generation() const { return generation_; }
  TPreparedState State() const { return state_; }
  bool Cancelled() const { return cancelled_; }
  // The error a failed run raised (null otherwise).
  std::exception_ptr Error() const { return error_; }
  void Cancel() { cancelRequested_ = true; }
  bool CancelRequested() const { return cancelRequested_; }

  // Called with the number of each page as it becomes available.
  std::function<void(int32_t pageNumber)> OnPageAvailable;
  // Called once a run has failed (the state is psFailed and Error holds what
  // it raised), so a window showing the pages can stop waiting for more.
  std::function<void()> OnFailed;

  // Draws a page in tenths of a millimetre from the paper's corner: the
  // painter's transform maps those units to its device.
  void PaintPage(QPainter& painter, int32_t index) const;
  // The page as a picture at the given resolution, on white.
  QImage RenderPage(int32_t index, int32_t dotsPerInch) const;
  // Prints every page on Printer (paper, orientation and margins of the page
  // setup), letting window messages through between pages.
  void Print(QPrinter& printer);
  // Applies the page setup to Printer: paper, orientation, margins, and
  // coordinates from the corner of the paper.
  static void ApplyPageSetup(QPrinter& printer, const TPageSetup& setup);

  // Writes the pages as a ".qrp" file, replacing it only once complete.
  void Save(const QString& fileName) const;
  // Replaces the content with a ".qrp" file's; a file that cannot be read or
  // is not a valid prepared report raises EReportError and changes nothing,
  // as does a Load while a run fills the pages.
  void Load(const QString& fileName);

  // ---- Filling (a report run) ---------------------------------------------
  // Empties the pages and pictures and enters psBusy.
  void BeginPreparation();
  void AddPage(TPreparedPage page) { pages_.push_back(std::move(page)); }
  int32_t AddPicture(const QImage& image, int32_t boxWidth, int32_t boxHeight) {
    return pictures_.Add(image, boxWidth, boxHeight);
  }
  void Finish(bool cancelled);
  void Fail(std::exception_ptr error);
  void NotifyPageAvailable(int32_t pageNumber);

 private:
  QString title_;
  TPageSetup pageSetup_;
  std::vector<TPreparedPage> pages_;
  TPictureStore pictures_;
  uint64_t generation_ = 0;
  TPreparedState state_ = psReady;
  bool cancelRequested_ = false;
  bool cancelled_ = false;
  bool printing_ = false;
  std::exception_ptr error_;
};

}  // namespace tk
