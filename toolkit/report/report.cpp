/*
 * Holds a report's bands and drives its runs. Prepare and Preview both go through RunInto, which
 * refuses a second run of the same report, publishes the pages as the current ones and leaves the
 * layout to TReportRun. Preview remembers its pages so that Print can reuse them once finished and
 * still open; otherwise Print prepares new ones. Pages are tracked by weak pointers, as a preview
 * may delete them during the run.
 */
#include "toolkit/report/report.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPrintDialog>
#include <QPrinter>

#include <exception>

#include "toolkit/report/report_error.h"
#include "toolkit/report/report_run.h"

namespace tk {

namespace {

// Handles pending window messages. Objects deleted later by the handlers
// (a preview window closing) go at once, as the handlers have returned, so
// the caller sees them gone: a deletion left for "later" would otherwise wait
// for the caller's own handler to return, and a preview loop waiting for the
// pages to go would never end.
void LetMessagesThrough() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The pointer turns null by itself when the pages are deleted, so QRPrinter never returns dangling
// pages.
QPointer<TQRPrinter>& ActivePages() {
  static QPointer<TQRPrinter> pages;
  return pages;
}

}  // namespace

TQRPrinter* QRPrinter() {
  return ActivePages().data();
}

TReport::TReport() = default;

// Defaulted here, where QPrinter is a complete type: the header only forward-declares it, and
// unique_ptr needs the whole class to delete it.
TReport::~TReport() = default;

TReportBand* TReport::AddBand(TBandKind kind) {
  std::unique_ptr<TReportBand>* slot = kind == bkPageHeader   ? &pageHeader_
                                       : kind == bkPageFooter ? &pageFooter_
                                       : kind == bkDetail     ? &detail_
                                                              : nullptr;
  if (!slot) ReportError("Group headers and child bands are not added with AddBand");
  if (*slot) ReportError("The report already has a band of that kind");
  *slot = std::make_unique<TReportBand>(kind);
  return slot->get();
}

TReportBand* TReport::AddGroupHeader(const QString& fieldName) {
  groups_.push_back(std::make_unique<TReportBand>(bkGroupHeader));
  groups_.back()->GroupField = fieldName;
  return groups_.back().get();
}

TReportBand* TReport::Band(TBandKind kind) const {
  switch (kind) {
    case bkPageHeader:
      return pageHeader_.get();
    case bkPageFooter:
      return pageFooter_.get();
    case bkDetail:
      return detail_.get();
    case bkGroupHeader:
    case bkChild:
      break;
  }
  return nullptr;
}

void TReport::RunInto(TQRPrinter& pages, bool letMessagesThrough) {
  if (running_) ReportError("The report is already running");
  running_ = true;
  state_ = psBusy;
  runningPages_ = &pages;
  // Kept because a callback of this run may run another report; the outer pages become current
  // again when the inner run ends.
  const QPointer<TQRPrinter> previousActive = ActivePages();
  ActivePages() = &pages;
  const QPointer<TQRPrinter> alive(&pages);
  // Undoes the run's marks on every exit, exceptions included; otherwise a failed run would leave
  // the report refusing all later ones.
  struct TRestore {
    TReport& Report;
    const QPointer<TQRPrinter>& Previous;
    ~TRestore() {
      Report.running_ = false;
      Report.runningPages_ = nullptr;
      ActivePages() = Previous;
    }
  } restore{*this, previousActive};

  pages.SetTitle(Title);
  pages.SetPageSetup(Page);
  pages.BeginPreparation();
  try {
    std::function<void()> pump;
    if (letMessagesThrough) pump = LetMessagesThrough;
    TReportRun(*this, pages, std::move(pump)).Execute();
    state_ = psFinished;
  } catch (const TRunAbandoned&) {
    // An abandoned run counts as finished, and the caller gets no exception.
    state_ = psFinished;
  } catch (...) {
    state_ = psFailed;
    // The pages may have been deleted during the run; only living ones can record the failure.
    if (alive) pages.Fail(std::current_exception());
    throw;
  }
}

std::unique_ptr<TQRPrinter> TReport::Prepare() {
  auto pages = std::make_unique<TQRPrinter>();
  RunInto(*pages, false);
  return pages;
}

void TReport::Preview() {
  if (!OnPreview) ReportError("The report has no preview handler");
  if (running_) ReportError("The report is already running");
  auto* pages = new TQRPrinter();
  const QPointer<TQRPrinter> alive(pages);
  shown_ = pages;
  pages->SetTitle(Title);
  pages->SetPageSetup(Page);
  pages->BeginPreparation();
  try {
    OnPreview(pages);
  } catch (...) {
    delete alive.data();
    throw;
  }
  // Held back until the pages are gone, so the preview can show the failure before the caller
  // receives it.
  std::exception_ptr failure;
  if (alive) {
    try {
      RunInto(*pages, true);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The pages belong to the preview now: wait until it lets them go.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Pages already deleted have sent their destroyed signal, so a loop started for them would never
  // quit.
  if (alive) {
    QEventLoop loop;
    QObject::connect(pages, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (failure) std::rethrow_exception(failure);
}

void TReport::Print() {
  if (TQRPrinter* shown = shown_.data(); shown && shown->State() == psFinished) {
    shown->Print(Printer());
    return;
  }
  std::unique_ptr<TQRPrinter> pages = Prepare();
  pages->Print(Printer());
}

bool TReport::PrinterSetup(QWidget* parent) {
  QPrinter& printer = Printer();
  TQRPrinter::ApplyPageSetup(printer, Page);
  QPrintDialog dialog(&printer, parent);
  Tag = dialog.exec() == QDialog::Accepted ? 0 : 1;
  return Tag == 0;
}

void TReport::Cancel() {
  if (runningPages_) runningPages_->Cancel();
}

// Created on first use and then kept, so choices made in the printer dialog still hold when Print
// asks for it.
QPrinter& TReport::Printer() {
  if (!printer_) {
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    TQRPrinter::ApplyPageSetup(*printer_, Page);
  }
  return *printer_;
}

}  // namespace tk
