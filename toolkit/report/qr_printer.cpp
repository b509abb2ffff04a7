/*
 * Holds the pages and pictures of a report and draws them on any painter scaled to tenths of a
 * millimetre. The same drawing code serves the screen, images and paper, so their layouts agree. A
 * preparation moves the state from busy to finished or failed, while loading a file goes straight
 * to finished. Each replacement of the contents raises a generation number, by which a viewer can
 * tell that a cached page is out of date. Printing runs pending events between pages, so it must
 * cope with being cancelled, re-entered or destroyed halfway.
 */
#include "toolkit/report/qr_printer.h"

#include <QCoreApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPointer>
#include <QPrinter>

#include <cmath>
#include <string>

#include "toolkit/report/qrp_file.h"
#include "toolkit/report/report_error.h"

namespace tk {

TQRPrinter::TQRPrinter(QObject* parent) : QObject(parent) {}

TQRPrinter::~TQRPrinter() = default;

const TPreparedPage& TQRPrinter::Page(int32_t index) const {
  // Indexes run from 0 to PageCount() - 1, while the page numbers announced to callbacks start at
  // 1.
  if (index < 0 || index >= PageCount()) {
    ReportError("Page index out of range (" + std::to_string(index) + ")");
  }
  return pages_[static_cast<size_t>(index)];
}

void TQRPrinter::BeginPreparation() {
  pages_.clear();
  pictures_.Clear();
  // The number only goes up, so an image cached from the former contents cannot match the new
  // ones.
  ++generation_;
  state_ = psBusy;
  cancelRequested_ = false;
  cancelled_ = false;
  error_ = nullptr;
}

void TQRPrinter::Finish(bool cancelled) {
  state_ = psFinished;
  cancelled_ = cancelled;
}

void TQRPrinter::Fail(std::exception_ptr error) {
  state_ = psFailed;
  // State and error are stored before the callback, so its handler can read both.
  error_ = std::move(error);
  if (OnFailed) OnFailed();
}

void TQRPrinter::NotifyPageAvailable(int32_t pageNumber) {
  if (OnPageAvailable) OnPageAvailable(pageNumber);
}

void TQRPrinter::PaintPage(QPainter& painter, int32_t index) const {
  const TPreparedPage& page = Page(index);
  // Font, pen, hints and clip are put back at the end, so the caller's painter keeps its own
  // settings.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  for (const TPreparedItem& item : page.Items) {
    const QRectF rect(item.Left, item.Top, item.Width, item.Height);
    switch (item.Kind) {
      case ikBox: {
        // Filled before the frame is drawn, or the background would cover the inner half of the
        // lines.
        if (item.Filled) painter.fillRect(rect, QColor::fromRgba(item.FillColor));
        if (item.Frame == 0) break;
        QPen pen(Qt::black);
        pen.setWidthF(kFrameLineWidth);
        // A square cap carries each line half its width, one tenth of a millimetre, past its ends,
        // which closes the corners where two sides meet.
        pen.setCapStyle(Qt::SquareCap);
        painter.setPen(pen);
        if (item.Frame & fsTop) painter.drawLine(rect.topLeft(), rect.topRight());
        if (item.Frame & fsBottom) painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        if (item.Frame & fsLeft) painter.drawLine(rect.topLeft(), rect.bottomLeft());
        if (item.Frame & fsRight) painter.drawLine(rect.topRight(), rect.bottomRight());
        break;
      }
      case ikText: {
        painter.setFont(DeviceFont(item.Font, *painter.device()));
        painter.setPen(QColor::fromRgba(item.Font.Color));
        const double lineHeight = LineHeight(item.Font);
        int flags = Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip;
        flags |= item.Alignment == raCenter  ? Qt::AlignHCenter
                 : item.Alignment == raRight ? Qt::AlignRight
                                             : Qt::AlignLeft;
        // Empty lines are kept and take up their height: in "a", an empty line and "b", the last
        // starts two line heights below the top.
        const QStringList lines = item.Text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
          const QRectF lineRect(item.Left, item.Top + static_cast<double>(i) * lineHeight,
                                item.Width, lineHeight);
          painter.drawText(lineRect, flags, lines[i]);
        }
        break;
      }
      case ikPicture: {
        // An item without a valid picture index, such as the default -1, draws nothing.
        if (item.Picture < 0 || item.Picture >= pictures_.Count()) break;
        const QImage& image = pictures_.At(item.Picture);
        // With PictureHeight 500 and Height 300 the picture is stretched to 500 and its top 300
        // shown. Stretching it to the item's own height would squash it instead.
        if (item.PictureHeight > item.Height) {
          painter.save();
          painter.setClipRect(rect, Qt::IntersectClip);
          painter.drawImage(QRectF(item.Left, item.Top, item.Width, item.PictureHeight), image);
          painter.restore();
        } else {
          painter.drawImage(rect, image);
        }
        break;
      }
    }
  }
  painter.restore();
}

QImage TQRPrinter::RenderPage(int32_t index, int32_t dotsPerInch) const {
  Page(index);  // raises for a page that does not exist
  const double scale = dotsPerInch / kTenthsPerInch;
  QImage image(std::max(1, static_cast<int>(std::lround(pageSetup_.PageWidth() * scale))),
               std::max(1, static_cast<int>(std::lround(pageSetup_.PageHeight() * scale))),
               QImage::Format_RGB32);
  // Dots per metre, as QImage wants them: 50 dpi gives 1969. Set before painting, because the text
  // font is derived from the device being painted on.
  const int dotsPerMetre = static_cast<int>(std::lround(dotsPerInch / 0.0254));
  image.setDotsPerMeterX(dotsPerMetre);
  image.setDotsPerMeterY(dotsPerMetre);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.scale(scale, scale);
  PaintPage(painter, index);
  painter.end();
  return image;
}

void TQRPrinter::ApplyPageSetup(QPrinter& printer, const TPageSetup& setup) {
  // Standard A4 is chosen by its identifier, so the printer reports it as A4 and not as a custom
  // size.
  const QPageSize size = (setup.Width == 2100 && setup.Length == 2970)
                             ? QPageSize(QPageSize::A4)
                             : QPageSize(QSizeF(setup.Width / 10.0, setup.Length / 10.0),
                                         QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
  printer.setPageSize(size);
  printer.setPageOrientation(setup.Orientation == poLandscape ? QPageLayout::Landscape
                                                              : QPageLayout::Portrait);
  printer.setPageMargins(QMarginsF(setup.LeftMargin / 10.0, setup.TopMargin / 10.0,
                                   setup.RightMargin / 10.0, setup.BottomMargin / 10.0),
                         QPageLayout::Millimeter);
  // Item coordinates count from the corner of the paper. Without full page mode the origin would
  // sit at the margins and push everything in by their width.
  printer.setFullPage(true);
}

void TQRPrinter::Print(QPrinter& printer) {
  // The events run between pages can lead back here, and a second job must not start inside the
  // first.
  if (printing_) ReportError("The report is already being printed");
  if (pages_.empty()) ReportError("The report has no pages to print");
  ApplyPageSetup(printer, pageSetup_);
  printer.setDocName(title_);
  QPainter painter;
  // On failure printing_ is still false, so a later attempt is not refused.
  if (!painter.begin(&printer)) ReportError("The printer could not start the document");
  printing_ = true;
  cancelRequested_ = false;
  cancelled_ = false;
  const QPointer<TQRPrinter> alive(this);
  // Device dots per tenth of a millimetre: at 1200 dpi, 1200 / 254 is about 4.72.
  const double scale = printer.resolution() / kTenthsPerInch;
  for (int32_t index = 0; index < PageCount(); ++index) {
    // Starting the painter opens the first page, so only the later ones are asked for.
    if (index > 0 && !printer.newPage()) {
      printing_ = false;
      painter.end();
      ReportError("The printer could not start a new page");
    }
    // Saved and restored for each page, or the scale would multiply from one page to the next.
    painter.save();
    painter.scale(scale, scale);
    PaintPage(painter, index);
    painter.restore();
    QCoreApplication::processEvents();
    // processEvents() leaves objects given to deleteLater() waiting, so deletions are carried out
    // here, possibly that of this object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!alive) {
      // The owner let go of the pages while the print ran: stop the job.
      printer.abort();
      painter.end();
      // This object is gone, so no member may be touched on the way out, not even printing_.
      return;
    }
    if (cancelRequested_) {
      printer.abort();
      cancelled_ = true;
      break;
    }
  }
  painter.end();
  printing_ = false;
}

void TQRPrinter::Save(const QString& fileName) const {
  WriteQrpFile(fileName, TQrpContent{title_, pageSetup_, pages_, pictures_.Images()});
}

void TQRPrinter::Load(const QString& fileName) {
  if (state_ == psBusy) ReportError("A report cannot be loaded while its pages are being prepared");
  // Read into a local first: if reading raises, the present pages stay as they were.
  TQrpContent content = ReadQrpFile(fileName);
  title_ = std::move(content.Title);
  pageSetup_ = content.Setup;
  pages_ = std::move(content.Pages);
  pictures_.Clear();
  // Added in the order of the file, because the items refer to pictures by index.
  for (const QImage& picture : content.Pictures) pictures_.AddStored(picture);
  ++generation_;
  state_ = psFinished;
  cancelRequested_ = false;
  cancelled_ = false;
  error_ = nullptr;
}

}  // namespace tk
