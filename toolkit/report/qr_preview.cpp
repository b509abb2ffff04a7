/*
 * Shows one page of a bound page set, scaled by a zoom and moved by the scroll bars. The zoom
 * entry points end in ApplyZoom(), which on a change drops the cached page image, sets the scroll
 * ranges and asks for a repaint. Painting draws the page into that cache only when page, size or
 * page generation has changed, then copies it to the viewport. While bound, the control occupies
 * the page set's single page-available callback, so it must clear it when it is rebound or
 * destroyed.
 */
#include "toolkit/report/qr_preview.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <functional>

#include "toolkit/data/exception_handler.h"

namespace tk {

namespace {

// Runs a handler called from a Qt event: an exception it raises goes to the
// application's exception hook instead of unwinding through Qt.
void Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    // The hook has to be called inside the catch block, the only place where the exception is
    // still the current one.
    HandleCurrentException(nullptr);
  }
}

}  // namespace

TQRPreview::TQRPreview(QWidget* parent) : QAbstractScrollArea(parent) {
  // A page is taller than wide: the vertical bar stays, so zooming to the
  // width does not change the width it zoomed to.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  horizontalScrollBar()->setTracking(true);
  verticalScrollBar()->setTracking(true);
  horizontalScrollBar()->setSingleStep(kScrollStep);
  verticalScrollBar()->setSingleStep(kScrollStep);
  // Without tracking, moves arrive only while a mouse button is held down.
  viewport()->setMouseTracking(false);
  viewport()->setAutoFillBackground(false);
  UpdateScrollBars();
}

TQRPreview::~TQRPreview() {
  // The callback captures this control, so it must not outlive it. If the pages went first, pages_
  // is already null.
  if (pages_) pages_->OnPageAvailable = nullptr;
}

void TQRPreview::SetQRPrinter(TQRPrinter* pages) {
  if (pages_ && pages_ != pages) pages_->OnPageAvailable = nullptr;
  pages_ = pages;
  // Dropped even though PaintView() compares generations, because two page sets can have the same
  // generation number.
  cache_ = QImage();
  page_ = PageCount() > 0 ? 1 : 0;
  if (pages_) {
    pages_->OnPageAvailable = [this](int32_t pageNumber) { PageAvailable(pageNumber); };
  }
  ApplyZoomMode();
  // ApplyZoom() skips the scroll bars when the percentage stays the same, yet the new pages may
  // have another paper size.
  UpdateScrollBars();
  viewport()->update();
}

int32_t TQRPreview::PageCount() const {
  return pages_ ? pages_->PageCount() : 0;
}

void TQRPreview::SetPageNumber(int32_t number) {
  const int32_t count = PageCount();
  const int32_t page = count == 0 ? 0 : std::clamp(number, 1, count);
  if (page == page_) return;
  page_ = page;
  viewport()->update();
}

void TQRPreview::PageAvailable(int32_t pageNumber) {
  if (page_ == 0 && PageCount() > 0) {
    page_ = 1;
    ApplyZoomMode();
    UpdateScrollBars();
  }
  if (pageNumber == page_) {
    cache_ = QImage();
    viewport()->update();
  }
  // Called last, so the handler already sees the first page selected and the zoom fitted.
  if (OnPageAvailable) OnPageAvailable(pageNumber);
}

QSizeF TQRPreview::PageAt100() const {
  const TPageSetup setup = pages_ ? pages_->PageSetup() : TPageSetup();
  // Converts tenths of a millimetre to screen pixels: at 96 dpi an A4 width of 2100 gives 2100 *
  // 96 / 254, about 793.7.
  return QSizeF(setup.PageWidth() * logicalDpiX() / kTenthsPerInch,
                setup.PageHeight() * logicalDpiY() / kTenthsPerInch);
}

QSize TQRPreview::PageSize() const {
  const QSizeF size = PageAt100() * (zoom_ / 100.0);
  // At least one pixel each way, so the cache image made with this size is not a null image for
  // being empty.
  return QSize(std::max(1, static_cast<int>(std::lround(size.width()))),
               std::max(1, static_cast<int>(std::lround(size.height()))));
}

void TQRPreview::SetZoom(int32_t percent) {
  ApplyZoom(percent, zmCustom);
}

void TQRPreview::ZoomTo100() {
  ApplyZoom(100, zmCustom);
}

void TQRPreview::ZoomToFit() {
  zoomMode_ = zmFit;
  ApplyZoomMode();
}

void TQRPreview::ZoomToWidth() {
  zoomMode_ = zmWidth;
  ApplyZoomMode();
}

void TQRPreview::ApplyZoomMode() {
  if (zoomMode_ == zmCustom) return;
  const QSizeF page = PageAt100();
  const double byWidth = (viewport()->width() - 2.0 * kPageGap) * 100.0 / page.width();
  const double byHeight = (viewport()->height() - 2.0 * kPageGap) * 100.0 / page.height();
  const double zoom = zoomMode_ == zmWidth ? byWidth : std::min(byWidth, byHeight);
  // Rounded down so the page never outgrows the view: 760 free pixels for a 793.7 pixel page give
  // 95.7, hence 95 percent. A view smaller than the gaps gives a negative figure, which
  // ApplyZoom() raises to kMinZoom.
  ApplyZoom(static_cast<int32_t>(std::floor(zoom)), zoomMode_);
}

void TQRPreview::ApplyZoom(int32_t percent, TZoomMode mode) {
  // Stored before the early return, so choosing 100 percent ends a fit that already happened to
  // stand at 100.
  zoomMode_ = mode;
  const int32_t zoom = std::clamp(percent, kMinZoom, kMaxZoom);
  if (zoom == zoom_) return;
  zoom_ = zoom;
  cache_ = QImage();
  UpdateScrollBars();
  viewport()->update();
}

void TQRPreview::UpdateScrollBars() {
  const QSize page = PageSize();
  const QSize view = viewport()->size();
  const int contentWidth = page.width() + 2 * kPageGap;
  const int contentHeight = page.height() + 2 * kPageGap;
  // A page 794 pixels wide needs 814 with its gaps; in a view of 780 the bar runs from 0 to 34.
  horizontalScrollBar()->setRange(0, std::max(0, contentWidth - view.width()));
  horizontalScrollBar()->setPageStep(std::max(1, view.width()));
  verticalScrollBar()->setRange(0, std::max(0, contentHeight - view.height()));
  verticalScrollBar()->setPageStep(std::max(1, view.height()));
}

QPoint TQRPreview::PageOrigin() const {
  const QSize page = PageSize();
  const QSize view = viewport()->size();
  // The same test as in UpdateScrollBars(): a page that fits with its gaps is centred, otherwise
  // the bar moves it. Scrolled to 34 in the example there, the page starts at -24 and ends at 770,
  // leaving the gap of 10.
  const int x = page.width() + 2 * kPageGap <= view.width()
                    ? (view.width() - page.width()) / 2
                    : kPageGap - horizontalScrollBar()->value();
  const int y = page.height() + 2 * kPageGap <= view.height()
                    ? (view.height() - page.height()) / 2
                    : kPageGap - verticalScrollBar()->value();
  return QPoint(x, y);
}

void TQRPreview::paintEvent(QPaintEvent*) {
  Guarded([this] { PaintView(); });
}

void TQRPreview::PaintView() {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), QColor(128, 128, 128));
  // page_ keeps its number when the bound pages are deleted, so it cannot be relied on without
  // this check.
  if (!pages_ || page_ < 1 || page_ > pages_->PageCount()) return;
  const QSize size = PageSize();
  if (cache_.isNull() || cachePage_ != page_ || cacheGeneration_ != pages_->Generation() ||
      cache_.size() != size) {
    cache_ = QImage(size, QImage::Format_RGB32);
    cache_.fill(Qt::white);
    const TPageSetup& setup = pages_->PageSetup();
    QPainter pagePainter(&cache_);
    // Scaled from the rounded pixel size instead of the zoom, so the page fills the image exactly
    // to its edges.
    pagePainter.scale(size.width() / static_cast<double>(setup.PageWidth()),
                      size.height() / static_cast<double>(setup.PageHeight()));
    pages_->PaintPage(pagePainter, page_ - 1);
    pagePainter.end();
    cachePage_ = page_;
    cacheGeneration_ = pages_->Generation();
  }
  const QPoint origin = PageOrigin();
  painter.drawImage(origin, cache_);
  painter.setPen(Qt::black);
  // The outline runs one pixel outside the image on each side and covers none of the page.
  painter.drawRect(QRect(origin - QPoint(1, 1), size + QSize(1, 1)));
}

void TQRPreview::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  ApplyZoomMode();
  // Needed for a custom or unchanged zoom too, since the ranges depend on the size of the view.
  UpdateScrollBars();
}

void TQRPreview::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  if (OnMouseDown) Guarded([&] { OnMouseDown(event->button(), event->position().toPoint()); });
}

void TQRPreview::mouseMoveEvent(QMouseEvent* event) {
  if (OnMouseMove) Guarded([&] { OnMouseMove(event->buttons(), event->position().toPoint()); });
}

void TQRPreview::mouseReleaseEvent(QMouseEvent* event) {
  // Decided before OnMouseUp runs. A release outside the viewport still reports the button up, but
  // is no click.
  const bool click = pressed_ && event->button() == Qt::LeftButton &&
                     viewport()->rect().contains(event->position().toPoint());
  pressed_ = false;
  if (OnMouseUp) Guarded([&] { OnMouseUp(event->button(), event->position().toPoint()); });
  if (click && OnClick) Guarded(OnClick);
}

void TQRPreview::contextMenuEvent(QContextMenuEvent* event) {
  if (menu_) menu_->popup(event->globalPos());
}

}  // namespace tk
