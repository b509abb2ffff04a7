#pragma once
// TQRPreview: the control a preview window shows prepared pages in.
//
// It shows one page of a bound TQRPrinter (not owned; the control lets go by
// itself when the pages are deleted) on a grey ground, centred where the page
// is smaller than the control. Zoom is in percent of the page's real size on
// the screen; ZoomToFit shows the whole page, ZoomToWidth the page's width
// (both are kept while the control is resized, until the zoom is set), and
// ZoomTo100 the real size. The scroll bars (tracking, a step of kScrollStep
// pixels) range over the part of the page that does not fit. The control
// follows the pages as they are prepared: the first page is shown as soon as
// it exists, and each page-available call is passed on to OnPageAvailable.
// Mouse presses, moves, releases and clicks on the page are reported through
// the On... callbacks; the popup menu opens on a right click. An exception
// from a callback run by a Qt event (or from drawing) goes to the
// application's exception hook (tk::HandleException).

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointer>

#include <cstdint>
#include <functional>

#include "toolkit/report/qr_printer.h"

class QMenu;

namespace tk {

enum TZoomMode : uint8_t { zmCustom = 0, zmFit = 1, zmWidth = 2 };

class TQRPreview : public QAbstractScrollArea {
 public:
  static constexpr int32_t kMinZoom = 1;
  static constexpr int32_t kMaxZoom = 1000;
  static constexpr int32_t kScrollStep = 8;
  // Grey border around the page, in pixels.
  static constexpr int32_t kPageGap = 10;

  explicit TQRPreview(QWidget* parent = nullptr);
  ~TQRPreview() override;

  void SetQRPrinter(TQRPrinter* pages);
  TQRPrinter* QRPrinter() const { return pages_.data(); }

  // The page shown, from 1 (0 while there is none).
  int32_t PageNumber() const { return page_; }
  // Shows the given page, kept within the pages available.
  void SetPageNumber(int32_t number);
  int32_t PageCount() const;

  int32_t Zoom() const { return zoom_; }
  // Sets the zoom (kept within kMinZoom and kMaxZoom); ends fit and width.
  void SetZoom(int32_t percent);
  void ZoomToFit();
  void ZoomToWidth();
  void ZoomTo100();
  TZoomMode ZoomMode() const { return zoomMode_; }

  // The popup menu opened by a right click (not owned).
  void SetPopupMenu(QMenu* menu) { menu_ = menu; }
  QMenu* PopupMenu() const { return menu_.data(); }

  // Size of the page at the current zoom, in pixels.
  QSize PageSize() const;

  std::function<void(int32_t pageNumber)> OnPageAvailable;
  std::function<void()> OnClick;
  std::function<void(Qt::MouseButton button, QPoint position)> OnMouseDown;
  std::function<void(Qt::MouseButtons buttons, QPoint position)> OnMouseMove;
  std::function<void(Qt::MouseButton button, QPoint position)> OnMouseUp;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void PageAvailable(int32_t pageNumber);
  void PaintView();
  void ApplyZoom(int32_t percent, TZoomMode mode);
  void ApplyZoomMode();
  void UpdateScrollBars();
  QSizeF PageAt100() const;
  QPoint PageOrigin() const;

  QPointer<TQRPrinter> pages_;
  int32_t page_ = 0;
  int32_t zoom_ = 100;
  TZoomMode zoomMode_ = zmCustom;
  QPointer<QMenu> menu_;
  bool pressed_ = false;
  // The shown page drawn at the current zoom.
  QImage cache_;
  int32_t cachePage_ = 0;
  uint64_t cacheGeneration_ = 0;
};

}  // namespace tk
