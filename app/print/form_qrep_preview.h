#pragma once
// TFormQRepPreview: the window every printout of the program is shown in, and
// PreviewReport, the one entry of every printout.
//
// PreviewReport makes the window, hands the report's preview the window's
// ShowPreview and runs it: the report prepares its pages one at a time,
// letting window messages through after each, and the window shows page 1 as
// soon as it exists. The window is application-modal (the main window's
// actions cannot close the tables a running report reads) and PreviewReport
// returns once it has closed and is gone.
//
// Enabling rules:
//  - navigation, zoom and the page box work from the first page on;
//  - "Cerrar" is enabled from page 2 on, or once a report of one page is
//    finished, or once the report failed; closing is refused before that and
//    always while a print run started here is going on;
//  - printing and printer setup (when CanPrint), saving and loading (when
//    CanSave) only once the report is finished.
// "Imprimir" asks first and prints the pages shown (after a load, the loaded
// ones); the printer setup prints at once when confirmed and nothing when
// cancelled. Saving writes the prepared pages (".qrp") or exports them as
// text, CSV or HTML, the chosen entry's extension appended to a name that
// does not end in it; loading replaces the pages by a ".qrp" file's.
//
// A report that raises while it is prepared ends in its failed state: the
// window enables "Cerrar" and shows the error once through the program's
// error handler; PreviewReport then returns normally.
//
// Keys (acted on while "Cerrar" is enabled; the focus stays on "Cerrar"
// except while the page box is being typed in): Page Down / Page Up next and
// previous page, Home / End first and last, keypad + / - zoom in and out,
// the arrows scroll 30 steps, P goes to the page box. Shortcuts with Alt are
// swallowed.

#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>

#include "app/core/form_base.h"
#include "toolkit/ui/graphics.h"

namespace tk {
class TBitBtn;
class TLabel;
class TMaskEdit;
class TMenuItem;
class TPanel;
class TPopupMenu;
class TQRPreview;
class TQRPrinter;
class TReport;
class TSpeedButton;
}  // namespace tk

namespace marvolen {

inline constexpr int32_t kAlturaPanelBotones = 30;
// Zoom steps of the zoom buttons and their bounds, in per cent.
inline constexpr int32_t kPasoZoom = 20;
inline constexpr int32_t kZoomMinimo = 50;
inline constexpr int32_t kZoomMaximo = 300;
// The arrows scroll this many steps of the scroll bar.
inline constexpr int32_t kPasosFlecha = 30;
inline constexpr const char* kTituloSinNombre = "Informe sin título";
inline constexpr const char* kSufijoGenerando = "(generando el informe; por favor, espere...)";
inline constexpr const char* kSufijoPreparado = "(preparado)";
inline constexpr const char* kSufijoProcesando = "(procesando la página %1)";
inline constexpr const char* kFiltroCargar = "Report Files (*.qrp)|*.qrp";
inline constexpr const char* kErrorCargar = "No se puede cargar el fichero seleccionado: \"%1\"";

class TFormQRepPreview : public tFormBase {
 public:
  explicit TFormQRepPreview(QWidget* owner = nullptr);
  ~TFormQRepPreview() override;

  // The report shown (set by PreviewReport before its preview starts).
  tk::TReport* Report = nullptr;
  bool CanPrint = true;
  bool CanSave = false;

  // The report's preview handler: takes the prepared pages (owned from now
  // on, freed when the window closes), shows the window and follows them.
  void ShowPreview(tk::TQRPrinter* pages);
  // Each page as it becomes available.
  void QRPreviewPageAvailable(int32_t pageNumber);

  bool Printing() const { return printing_; }
  // Whether the failure of the report was handed to the error handler.
  bool ErrorShown() const { return errorShown_; }
  void SetErrorShown() { errorShown_ = true; }
  // The prepared pages shown (none once closed).
  tk::TQRPrinter* Pages() const { return pages_.data(); }

  // Zoom out / in by one step, keeping the scroll positions in place.
  void ZoomOut();
  void ZoomIn();

 private:
  void BuildControls();
  void FormShow();
  void FormResize();
  void FormCloseQuery(bool& canClose);
  void FormClose();
  QString ReportCaptionPrefix() const;
  void Init();
  void UpdatePageCounter();
  void ReportFailed();
  void EnableWhenFinished();
  void LetMessagesThrough();
  void FocusCerrar();

  // Navigation.
  void GoToPage(int32_t number);
  void FirstPage();
  void PreviousPage();
  void NextPage();
  void LastPage();
  int32_t PageBoxNumber() const;
  void SePageChange();
  void SePageExit();
  void SePageEnter();
  void ArmPageBox();
  void BtnCerrarExit();
  // A key released on "Cerrar"; true when it was one of the window's keys.
  bool BtnCerrarKeyUp(int key, Qt::KeyboardModifiers modifiers);

  // Zoom.
  void ZoomToFitClick();
  void ZoomTo100Click();
  void ZoomToWidthClick();
  void SetZoomStep(int32_t zoom);
  void ReleaseZoomButtons();
  void PpMenuPopup();

  // Dragging.
  void PreviewMouseDown(Qt::MouseButton button, QPoint position);
  void PreviewMouseMove(QPoint position);
  void PreviewMouseUp();

  // Printing, saving, loading.
  void BtnPrintClick();
  void BtnPrintSetupClick();
  void PrintReport();
  void BtnSaveClick();
  void BtnLoadClick();

  bool eventFilter(QObject* watched, QEvent* event) override;

  tk::TPanel* PanelBotones = nullptr;
  tk::TLabel* Label1 = nullptr;
  tk::TMaskEdit* sePage = nullptr;
  tk::TSpeedButton* sbFirstPage = nullptr;
  tk::TSpeedButton* sbPreviousPage = nullptr;
  tk::TSpeedButton* sbNextPage = nullptr;
  tk::TSpeedButton* sbLastPage = nullptr;
  tk::TSpeedButton* ZoomToFit = nullptr;
  tk::TSpeedButton* ZoomTo100 = nullptr;
  tk::TSpeedButton* ZoomToWidth = nullptr;
  tk::TSpeedButton* BtnZoomOut = nullptr;
  tk::TSpeedButton* BtnZoomIn = nullptr;
  tk::TSpeedButton* BtnPrintSetup = nullptr;
  tk::TSpeedButton* BtnPrint = nullptr;
  tk::TSpeedButton* BtnSave = nullptr;
  tk::TSpeedButton* BtnLoad = nullptr;
  tk::TPanel* PanelNumPag = nullptr;
  tk::TBitBtn* BtnCerrar = nullptr;
  tk::TQRPreview* QRPreview = nullptr;
  tk::TPopupMenu* ppMenu = nullptr;
  tk::TMenuItem* opVerHojaEntera = nullptr;
  tk::TMenuItem* opVerTamanoCompleto = nullptr;
  tk::TMenuItem* opAjustarAnchoPagina = nullptr;
  tk::TMenuItem* opImprimir = nullptr;
  tk::TMenuItem* opCerrar = nullptr;

  QPointer<tk::TQRPrinter> pages_;
  bool firstPagePending_ = false;
  bool printing_ = false;
  bool pageBoxArmed_ = false;
  bool dragging_ = false;
  int32_t dragX_ = 0;
  int32_t dragY_ = 0;
  tk::TCursor savedCursor_ = tk::crDefault;
  bool errorShown_ = false;
  bool changingPageBox_ = false;
  bool resizing_ = false;
  bool closed_ = false;
};

// Shows the report in a new preview window and returns once the window has
// closed. Printing and printer setup are offered when CanPrint, saving,
// loading and export when CanSave. An error of the report (while it is
// prepared, or before its window opens) is shown once through the program's
// error handler and not raised.
void PreviewReport(tk::TReport& report, bool CanPrint, bool CanSave);

}  // namespace marvolen
