/*
 * Shows a report's pages in a modal window while they are still being prepared, and lets the user
 * browse, zoom, drag, print, save and load them. PreviewReport creates the window and hooks the
 * report, whose pages arrive in ShowPreview and belong to the window from then on. As pages come
 * in, QRPreviewPageAvailable reads their state and enables the controls step by step. The keyboard
 * works through a filter on BtnCerrar, so commands hand the focus back to that button. FormClose
 * stops the run and releases the pages.
 */
#include "app/print/form_qrep_preview.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScrollBar>
#include <QShortcutEvent>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "app/core/avisos.h"
#include "app/core/comun.h"
#include "app/core/excepcion.h"
#include "app/core/util_sistema.h"
#include "toolkit/report/export_filter.h"
#include "toolkit/report/qr_preview.h"
#include "toolkit/report/qr_printer.h"
#include "toolkit/report/report.h"
#include "toolkit/ui/bit_btn.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/image_list.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/mask_edit.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/screen.h"
#include "toolkit/ui/speed_button.h"

// The glyphs are compiled into this library; a program that links it
// registers them before the first use (the registration must be named
// outside any namespace).
static void RegistrarGlifosPreview() {
  Q_INIT_RESOURCE(glifos_preview);
}

namespace marvolen {

namespace {

constexpr int32_t kLadoBoton = 26;
constexpr int32_t kTopBoton = 2;
constexpr int32_t kSeparacion = 6;
constexpr int32_t kMargenCerrar = 2;

// The button glyphs by the resource name they stand for.
QPixmap Glifo(const char* nombre) {
  // The static initialiser registers the resources once, on the first call, before a path under
  // them is opened.
  static const bool registrados = (RegistrarGlifosPreview(), true);
  (void)registrados;
  struct TGlifo {
    const char* Recurso;
    const char* Fichero;
  };
  static constexpr TGlifo kGlifos[] = {{"QRFIRSTPAGEBITMAP", "first_page"},
                                       {"QRPREVPAGEBITMAP", "prev_page"},
                                       {"QRNEXTPAGEBITMAP", "next_page"},
                                       {"QRLASTPAGEBITMAP", "last_page"},
                                       {"QRZOOMTOFITBITMAP", "zoom_to_fit"},
                                       {"QRZOOMTO100BITMAP", "zoom_to_100"},
                                       {"QRZOOMTOWIDTHBITMAP", "zoom_to_width"},
                                       {"QRPRINTSETUPBITMAP", "print_setup"},
                                       {"QRPRINTBITMAP", "print"},
                                       {"QRSAVEBITMAP", "save"},
                                       {"QROPENBITMAP", "open"}};
  for (const TGlifo& glifo : kGlifos) {
    if (qstrcmp(glifo.Recurso, nombre) == 0) {
      return QPixmap(QStringLiteral(":/glifos_preview/%1.png").arg(QLatin1String(glifo.Fichero)));
    }
  }
  // A name not in the table gives a null pixmap. Buttons without a picture pass nullptr to the
  // builder and do not come here.
  return QPixmap();
}

// The preview control as a control of the window (so it docks under the
// button panel).
class TQRPreviewControl : public tk::TWidget<tk::TQRPreview> {
 public:
  explicit TQRPreviewControl(QWidget* parent) : tk::TWidget<tk::TQRPreview>(parent) {}
};

// A new scroll position that keeps the old one's relative place when the
// scrollable extent changes from OldExtent to NewExtent.
int32_t ScaleScrollPosition(int32_t position, int32_t oldExtent, int32_t newExtent) {
  // Position 50 of an old extent of 200 becomes 75 when the new extent is 300. An extent of 0
  // means there was or is nothing to scroll, so the result is 0 and the division is avoided.
  if (oldExtent <= 0 || newExtent <= 0) return 0;
  // The product is formed in double, so a large position times a large extent cannot overflow 32
  // bits.
  const auto scaled = static_cast<int32_t>(
      std::lround(static_cast<double>(position) * newExtent / static_cast<double>(oldExtent)));
  return std::clamp(scaled, 0, newExtent);
}

void ScrollBy(QScrollBar* bar, int32_t delta) {
  // Moves a bar by a signed amount and stops at its ends; the lower end is taken to be 0.
  bar->setValue(std::clamp(bar->value() + delta, 0, bar->maximum()));
}

}  // namespace

TFormQRepPreview::TFormQRepPreview(QWidget* owner) : tFormBase(owner) {
  SetName(QStringLiteral("FormQRepPreview"));
  SetBorderStyle(tk::bsDialog);
  SetBorderIcons(0);
  SetKeyPreview(true);
  SetClientSize(760, 520);
  // The controls come before the handlers, because FormShow, FormResize and the close handlers use
  // them without checking for null.
  BuildControls();
  OnShow = [this](tk::TObject*) { FormShow(); };
  OnResize = [this](tk::TObject*) { FormResize(); };
  OnCloseQuery = [this](tk::TObject*, bool& canClose) { FormCloseQuery(canClose); };
  OnClose = [this](tk::TObject*, tk::TCloseAction& action) {
    FormClose();
    // Closing only hides the window. PreviewReport still holds it and deletes it when the preview
    // call is over.
    action = tk::caHide;
  };

  // FormCreate.
  Report = nullptr;
  CanPrint = true;
  printing_ = false;
  // On a narrow screen the close button loses its caption and shrinks to an icon as wide as a zoom
  // button, leaving room for the rest of the panel.
  if (tk::Screen().Width() < kAnchoPantallaMinimo) {
    BtnCerrar->SetCaption(QString());
    BtnCerrar->SetGlyph(style()->standardIcon(QStyle::SP_DialogCloseButton).pixmap(16, 16));
    BtnCerrar->SetWidth(ZoomToFit->Width());
  }
  // Closing starts out blocked: FormCloseQuery reads this button's state, and it is enabled on the
  // second page, at the end of the run or on failure.
  BtnCerrar->SetEnabled(false);
  opCerrar->SetEnabled(false);
  // Places BtnCerrar, which was built at left 0 and may just have changed its width.
  FormResize();
  // Every shortcut with Alt reaches the window's filter first.
  qApp->installEventFilter(this);
}

TFormQRepPreview::~TFormQRepPreview() {
  qApp->removeEventFilter(this);
  // The preview lets go of the pages before they are deleted, so it cannot draw from freed memory.
  // After a normal close the pages are already gone and deleting null does nothing.
  if (QRPreview) QRPreview->SetQRPrinter(nullptr);
  delete pages_.data();
}

void TFormQRepPreview::BuildControls() {
  PanelBotones = new tk::TPanel(this);
  PanelBotones->SetName(QStringLiteral("PanelBotones"));
  PanelBotones->SetCaption(QString());
  PanelBotones->SetBevelOuter(tk::TBevelCut::bvNone);
  PanelBotones->SetAlign(tk::alTop);
  PanelBotones->SetHeight(kAlturaPanelBotones);

  // Running left edge of the next control. It grows with each one added, so the order of the calls
  // below is the order on the panel.
  int32_t left = 4;
  Label1 = new tk::TLabel(PanelBotones);
  Label1->SetName(QStringLiteral("Label1"));
  Label1->SetCaption(QStringLiteral("&Página"));
  Label1->SetAutoSize(false);
  Label1->SetBounds(left, 8, 50, 16);
  Label1->OnClick = [this](tk::TObject*) { ArmPageBox(); };
  left += 52;

  sePage = new tk::TMaskEdit(PanelBotones);
  sePage->SetName(QStringLiteral("sePage"));
  // The box can hold blanks beside the digits, which is why the code that reads its text trims it
  // first.
  sePage->SetEditMask(QStringLiteral("99999;0; "));
  sePage->SetMaxLength(5);
  sePage->SetBounds(left, 4, 52, 22);
  // Stays disabled until Init runs, since there is no page to go to before that.
  sePage->SetEnabled(false);
  sePage->OnChange = [this](tk::TObject*) { SePageChange(); };
  sePage->OnExit = [this](tk::TObject*) { SePageExit(); };
  sePage->OnEnter = [this](tk::TObject*) { SePageEnter(); };
  sePage->OnClick = [this](tk::TObject*) { ArmPageBox(); };
  left += 52 + kSeparacion;

  // Creates a button at the running left edge, stores it in the given member and moves the edge on
  // by one button width. The member has to be filled before later code, such as the zoom group
  // below, uses it.
  auto boton = [&](tk::TSpeedButton*& button, const char* name, const char* glyph,
                   const QString& hint, std::function<void()> click) {
    button = new tk::TSpeedButton(PanelBotones);
    button->SetName(QString::fromLatin1(name));
    if (glyph) button->SetGlyph(Glifo(glyph));
    button->SetHint(hint);
    button->SetShowHint(true);
    button->SetFlat(true);
    // Clicking a button must not take the focus from BtnCerrar, where the window's keys are
    // handled.
    button->setFocusPolicy(Qt::NoFocus);
    button->SetBounds(left, kTopBoton, kLadoBoton, kLadoBoton);
    // The action is moved into the handler because the parameter is gone by the time the button is
    // clicked.
    button->OnClick = [click = std::move(click)](tk::TObject*) { click(); };
    left += kLadoBoton;
  };
  boton(sbFirstPage, "sbFirstPage", "QRFIRSTPAGEBITMAP", QStringLiteral("Primera página"),
        [this] { FirstPage(); });
  boton(sbPreviousPage, "sbPreviousPage", "QRPREVPAGEBITMAP", QStringLiteral("Página anterior"),
        [this] { PreviousPage(); });
  boton(sbNextPage, "sbNextPage", "QRNEXTPAGEBITMAP", QStringLiteral("Página siguiente"),
        [this] { NextPage(); });
  boton(sbLastPage, "sbLastPage", "QRLASTPAGEBITMAP", QStringLiteral("Ultima página"),
        [this] { LastPage(); });
  left += kSeparacion;
  boton(ZoomToFit, "ZoomToFit", "QRZOOMTOFITBITMAP", QStringLiteral("Ver hoja entera en pantalla"),
        [this] { ZoomToFitClick(); });
  boton(ZoomTo100, "ZoomTo100", "QRZOOMTO100BITMAP", QStringLiteral("Ver a tamaño completo"),
        [this] { ZoomTo100Click(); });
  boton(ZoomToWidth, "ZoomToWidth", "QRZOOMTOWIDTHBITMAP",
        QStringLiteral("Ajustar ancho de la página"), [this] { ZoomToWidthClick(); });
  // The three buttons exclude one another, yet all may be up at once. ReleaseZoomButtons needs
  // that for a zoom reached by steps, which matches none of them.
  for (tk::TSpeedButton* zoom : {ZoomToFit, ZoomTo100, ZoomToWidth}) {
    zoom->SetGroupIndex(1);
    zoom->SetAllowAllUp(true);
  }
  ZoomToWidth->SetDown(true);
  boton(BtnZoomOut, "BtnZoomOut", nullptr, QStringLiteral("Disminuir el Zoom"),
        [this] { ZoomOut(); });
  boton(BtnZoomIn, "BtnZoomIn", nullptr, QStringLiteral("Aumentar el Zoom"), [this] { ZoomIn(); });
  BtnZoomOut->SetCaption(QStringLiteral("−"));
  BtnZoomIn->SetCaption(QStringLiteral("+"));
  for (tk::TSpeedButton* zoom : {BtnZoomOut, BtnZoomIn}) {
    QFont font = zoom->Font();
    font.setBold(true);
    font.setPointSize(font.pointSize() + 3);
    zoom->SetFont(font);
  }
  left += kSeparacion;
  boton(BtnPrintSetup, "BtnPrintSetup", "QRPRINTSETUPBITMAP",
        QStringLiteral("Configurar impresora"), [this] { BtnPrintSetupClick(); });
  boton(BtnPrint, "BtnPrint", "QRPRINTBITMAP", QStringLiteral("Imprimir"),
        [this] { BtnPrintClick(); });
  left += kSeparacion;
  boton(BtnSave, "BtnSave", "QRSAVEBITMAP", QStringLiteral("Guardar el informe en un fichero"),
        [this] { BtnSaveClick(); });
  boton(BtnLoad, "BtnLoad", "QROPENBITMAP", QStringLiteral("Cargar un informe desde un fichero"),
        [this] { BtnLoadClick(); });
  // Printing, saving and loading wait for the finished pages; EnableWhenFinished turns them on as
  // far as CanPrint and CanSave allow.
  for (tk::TSpeedButton* button : {BtnPrintSetup, BtnPrint, BtnSave, BtnLoad})
    button->SetEnabled(false);
  left += kSeparacion;

  PanelNumPag = new tk::TPanel(PanelBotones);
  PanelNumPag->SetName(QStringLiteral("PanelNumPag"));
  PanelNumPag->SetBevelOuter(tk::TBevelCut::bvLowered);
  PanelNumPag->SetAlignment(tk::taLeftJustify);
  PanelNumPag->SetCaption(QStringLiteral(" Página 9999 de 9999"));
  PanelNumPag->SetBounds(left, 4, 140, 22);
  // The counter is hidden while the total still grows, and appears when the run finishes or fails.
  PanelNumPag->SetVisible(false);

  BtnCerrar = new tk::TBitBtn(PanelBotones);
  BtnCerrar->SetName(QStringLiteral("BtnCerrar"));
  BtnCerrar->SetCaption(QStringLiteral("&Cerrar"));
  BtnCerrar->SetHint(QStringLiteral("Cerrar la ventana"));
  BtnCerrar->SetShowHint(true);
  BtnCerrar->SetDefault(true);
  BtnCerrar->SetCancel(true);
  // The left edge is only provisional; FormResize moves the button to the right end of the panel.
  BtnCerrar->SetBounds(0, kTopBoton, 80, kLadoBoton);
  BtnCerrar->OnClick = [this](tk::TObject*) { Close(); };
  BtnCerrar->OnExit = [this](tk::TObject*) { BtnCerrarExit(); };
  // Lets eventFilter see the keys before the button does.
  BtnCerrar->installEventFilter(this);

  auto* preview = new TQRPreviewControl(this);
  preview->SetName(QStringLiteral("QRPreview"));
  preview->SetAlign(tk::alClient);
  preview->setFocusPolicy(Qt::NoFocus);
  QRPreview = preview;
  QRPreview->OnPageAvailable = [this](int32_t number) { QRPreviewPageAvailable(number); };
  QRPreview->OnClick = [this] { FocusCerrar(); };
  QRPreview->OnMouseDown = [this](Qt::MouseButton button, QPoint position) {
    PreviewMouseDown(button, position);
  };
  QRPreview->OnMouseMove = [this](Qt::MouseButtons, QPoint position) {
    PreviewMouseMove(position);
  };
  QRPreview->OnMouseUp = [this](Qt::MouseButton, QPoint) { PreviewMouseUp(); };

  ppMenu = new tk::TPopupMenu(this);
  ppMenu->setObjectName(QStringLiteral("ppMenu"));
  auto* imagenes = new tk::TImageList(ppMenu, 24, 24);
  ppMenu->SetImages(imagenes);
  // Adds a menu entry without a caption; FormShow fills in text and image from the matching
  // button. The entry is stored in a member so that its state can be changed later.
  auto item = [&](tk::TMenuItem*& target, const char* name, std::function<void()> click) {
    target = ppMenu->Items()->AddItem(QString(), [click = std::move(click)](tk::TObject*) {
      if (click) click();
    });
    target->setObjectName(QString::fromLatin1(name));
  };
  // Choosing from the menu does not press the button, so the entry presses it first. PpMenuPopup
  // later takes the check mark from that pressed state.
  item(opVerHojaEntera, "opVerHojaEntera", [this] {
    ZoomToFit->SetDown(true);
    ZoomToFitClick();
  });
  item(opVerTamanoCompleto, "opVerTamanoCompleto", [this] {
    ZoomTo100->SetDown(true);
    ZoomTo100Click();
  });
  item(opAjustarAnchoPagina, "opAjustarAnchoPagina", [this] {
    ZoomToWidth->SetDown(true);
    ZoomToWidthClick();
  });
  for (tk::TMenuItem* radio : {opVerHojaEntera, opVerTamanoCompleto, opAjustarAnchoPagina}) {
    radio->SetRadioItem(true);
    radio->SetGroupIndex(1);
  }
  ppMenu->Items()->AddItem(QStringLiteral("-"));
  item(opImprimir, "opImprimir", [this] { BtnPrintClick(); });
  ppMenu->Items()->AddItem(QStringLiteral("-"));
  item(opCerrar, "opCerrar", [this] { Close(); });
  // The root item's click runs as the menu is about to open.
  ppMenu->Items()->OnClick = [this](tk::TObject*) { PpMenuPopup(); };
  QRPreview->SetPopupMenu(ppMenu->Menu());
}

// ---- Showing ----------------------------------------------------------------

void TFormQRepPreview::ShowPreview(tk::TQRPrinter* pages) {
  // The window takes over the new pages and deletes the ones it held before, so the caller must
  // not delete what it passes in.
  delete pages_.data();
  pages_ = pages;
  pages->OnFailed = [this] { ReportFailed(); };
  QRPreview->SetQRPrinter(pages);
  // Application-modal: the main window's actions wait until the preview is
  // closed, so nothing closes the tables the report reads meanwhile.
  setWindowModality(Qt::ApplicationModal);
  Show();
  Repaint();
}

void TFormQRepPreview::FormShow() {
  Ajustar_Ventana(this, 100);
  if (Report) {
    SetCaption(ReportCaptionPrefix() + QString::fromUtf8(kSufijoGenerando));
    dragging_ = false;
    // Remembers the cursor in use before the preview; dragging changes it and FormClose puts this
    // one back.
    savedCursor_ = tk::Screen().Cursor();
    // Arms Init, which then runs when the first page arrives.
    firstPagePending_ = true;
  }
  // The popup's items take the glyphs and hints of their buttons.
  tk::TImageList* imagenes = nullptr;
  for (QObject* child : ppMenu->children()) {
    if (auto* list = dynamic_cast<tk::TImageList*>(child)) imagenes = list;
  }
  const std::pair<tk::TMenuItem*, tk::TControl*> pares[] = {{opVerHojaEntera, ZoomToFit},
                                                            {opVerTamanoCompleto, ZoomTo100},
                                                            {opAjustarAnchoPagina, ZoomToWidth},
                                                            {opImprimir, BtnPrint},
                                                            {opCerrar, BtnCerrar}};
  // The list is filled again on each showing, so the old images are dropped first or they would
  // pile up.
  if (imagenes) imagenes->Clear();
  for (const auto& [menuItem, control] : pares) {
    QPixmap glyph;
    if (auto* speed = dynamic_cast<tk::TSpeedButton*>(control)) glyph = speed->Glyph();
    if (auto* bit = dynamic_cast<tk::TBitBtn*>(control)) glyph = bit->Glyph();
    if (imagenes && !glyph.isNull()) {
      menuItem->SetImageIndex(imagenes->Add(glyph.toImage()));
    } else {
      // A control without a glyph gets -1, no image; BtnCerrar is one on a wide screen, where it
      // keeps its caption.
      menuItem->SetImageIndex(-1);
    }
    menuItem->SetCaption(control->Hint());
  }
  FocusCerrar();
}

QString TFormQRepPreview::ReportCaptionPrefix() const {
  // The title of the pages wins over the report's, so after loading a file the caption names what
  // is on view. Before there are pages the report's title serves, and an empty one falls back to a
  // fixed text.
  const QString title = pages_ ? pages_->Title() : (Report ? Report->Title : QString());
  const QString spaces(15, QLatin1Char(' '));
  if (title.isEmpty()) return QLatin1Char(' ') + QString::fromUtf8(kTituloSinNombre) + spaces;
  return QLatin1Char(' ') + title + spaces;
}

// Takes effect once for each time firstPagePending_ is set, by FormShow or by a load. Later pages
// call it too and return at once, so they do not undo the page or zoom the user has chosen
// meanwhile.
void TFormQRepPreview::Init() {
  if (!firstPagePending_) return;
  // The flag tells SePageChange that the new text comes from the code, not from the user. The same
  // bracket surrounds the other places that write to the box.
  changingPageBox_ = true;
  sePage->SetText(QStringLiteral("1"));
  changingPageBox_ = false;
  QRPreview->ZoomToWidth();
  ZoomToWidth->SetDown(true);
  firstPagePending_ = false;
  pageBoxArmed_ = false;
  sePage->SetEnabled(true);
}

// Called as pages arrive, with the number of the page. In a report of three pages, page 1 opens
// the page box, page 2 makes closing possible, and the finished state clears the caption's suffix
// and enables printing and saving.
void TFormQRepPreview::QRPreviewPageAvailable(int32_t pageNumber) {
  if (!pages_) return;
  Init();
  const tk::TPreparedState state = pages_->State();
  // A single page is enough only when the run has finished. The test on the button makes this
  // happen once, so further pages do not pull the focus away from the page box.
  if (!BtnCerrar->Enabled() && (state == tk::psFinished || pageNumber >= 2)) {
    BtnCerrar->SetEnabled(true);
    opCerrar->SetEnabled(true);
    FocusCerrar();
  }
  switch (state) {
    case tk::psReady:
      SetCaption(ReportCaptionPrefix() + QString::fromUtf8(kSufijoPreparado));
      break;
    case tk::psBusy:
      SetCaption(ReportCaptionPrefix() + QString::fromUtf8(kSufijoProcesando).arg(pageNumber));
      break;
    case tk::psFinished:
      SetCaption(ReportCaptionPrefix());
      EnableWhenFinished();
      break;
    // Nothing to do here, since ReportFailed deals with a failed run through OnFailed.
    case tk::psFailed:
      break;
  }
}

// A button that CanPrint or CanSave rules out is simply left disabled from construction; nothing
// here turns one off.
void TFormQRepPreview::EnableWhenFinished() {
  UpdatePageCounter();
  PanelNumPag->SetVisible(true);
  if (CanPrint) {
    BtnPrintSetup->SetEnabled(true);
    BtnPrint->SetEnabled(true);
  }
  if (CanSave) {
    BtnSave->SetEnabled(true);
    BtnLoad->SetEnabled(true);
  }
}

void TFormQRepPreview::ReportFailed() {
  // The pages made so far stay to be seen; nothing more is printed or saved
  // from them, and the window can be closed.
  Init();
  BtnCerrar->SetEnabled(true);
  opCerrar->SetEnabled(true);
  SetCaption(ReportCaptionPrefix());
  UpdatePageCounter();
  PanelNumPag->SetVisible(true);
  FocusCerrar();
  // The error box opens once the run has unwound, from the window's loop.
  QTimer::singleShot(0, this, [this] {
    // The conditions are tested when the timer fires, because FormClose may have shown the error
    // or deleted the pages in between. The flag is set before the box opens, so a second path
    // cannot show it again.
    if (errorShown_ || !pages_ || !pages_->Error()) return;
    errorShown_ = true;
    Excepcion.Tratar_Error(pages_->Error(), std::string());
  });
}

void TFormQRepPreview::UpdatePageCounter() {
  PanelNumPag->SetCaption(
      QStringLiteral(" Página %1 de %2").arg(QRPreview->PageNumber()).arg(QRPreview->PageCount()));
}

void TFormQRepPreview::LetMessagesThrough() {
  // User input is held back, so a click or key cannot start another command in the middle of the
  // one calling this; it is delivered later.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFormQRepPreview::FocusCerrar() {
  // A disabled or hidden button cannot be given the focus, so early calls, before closing is
  // possible, do nothing.
  if (BtnCerrar->isEnabled() && BtnCerrar->isVisible()) BtnCerrar->setFocus();
}

// ---- Window placement and closing -------------------------------------------

void TFormQRepPreview::FormResize() {
  // Adjusting the window can change its size and lead back here; the flag ends that loop at the
  // first level.
  if (resizing_) return;
  resizing_ = true;
  if (isVisible()) {
    const QRect monitor = tk::Screen().MonitorRectOf(this);
    // The window is put back only when its place or size differs from its monitor's rectangle.
    if (Left() != monitor.left() || Top() != monitor.top() || Width() != monitor.width() ||
        Height() != monitor.height()) {
      Ajustar_Ventana(this, 100);
    }
  }
  // Keeps the button against the right edge: a client width of 1000 and a button of 80 with the
  // margin of 2 give a left of 918.
  BtnCerrar->SetLeft(PanelBotones->ClientWidth() - BtnCerrar->Width() - kMargenCerrar);
  resizing_ = false;
}

void TFormQRepPreview::FormCloseQuery(bool& canClose) {
  // Pages in the psReady state block closing outright. Otherwise the window may go once BtnCerrar
  // is enabled and no print is running, so a report still at work can be closed from its second
  // page on.
  if (pages_ && pages_->State() == tk::psReady) {
    canClose = false;
    return;
  }
  canClose = BtnCerrar->Enabled() && !printing_;
}

void TFormQRepPreview::FormClose() {
  // Both the run the report layer names as current and this window's pages are cancelled, as the
  // preview can be closed halfway through a report.
  if (tk::TQRPrinter* running = tk::QRPrinter()) running->Cancel();
  if (pages_) {
    pages_->Cancel();
    // The handler captures this window, so it is removed while the pages are being taken down.
    pages_->OnFailed = nullptr;
  }
  // The failure is shown before the window goes, if its box has not opened.
  if (!errorShown_ && pages_ && pages_->Error()) {
    errorShown_ = true;
    Excepcion.Tratar_Error(pages_->Error(), std::string());
  }
  // Detached before the deletion below, for the same reason as in the destructor.
  QRPreview->SetQRPrinter(nullptr);
  // Deleting the pages stops a run still preparing them and ends the
  // report's preview.
  delete pages_.data();
  LetMessagesThrough();
  tk::Screen().SetCursor(savedCursor_);
  closed_ = true;
}

// ---- Navigation ---------------------------------------------------------------

int32_t TFormQRepPreview::PageBoxNumber() const {
  // Blanks are trimmed, and an empty box gives 0, which is not a page number.
  return sePage->Text().trimmed().toInt();
}

// With no pages it does nothing, which also covers LastPage asking for page 0. Box, view and
// counter change together here; the range is the caller's duty, and the commands below check it
// before calling.
void TFormQRepPreview::GoToPage(int32_t number) {
  if (QRPreview->PageCount() == 0) return;
  changingPageBox_ = true;
  sePage->SetText(QString::number(number));
  changingPageBox_ = false;
  QRPreview->SetPageNumber(number);
  UpdatePageCounter();
}

void TFormQRepPreview::FirstPage() {
  LetMessagesThrough();
  FocusCerrar();
  GoToPage(1);
}

void TFormQRepPreview::PreviousPage() {
  LetMessagesThrough();
  // The focus moves before the number is read: leaving an emptied box runs SePageExit, which
  // writes the current page back, so the step starts from a real page.
  FocusCerrar();
  const int32_t number = PageBoxNumber();
  if (number > 1) GoToPage(number - 1);
}

void TFormQRepPreview::NextPage() {
  LetMessagesThrough();
  FocusCerrar();
  const int32_t number = PageBoxNumber();
  // On the last page the test fails and nothing moves; there is no wrapping round to the first.
  if (number < QRPreview->PageCount()) GoToPage(number + 1);
}

void TFormQRepPreview::LastPage() {
  LetMessagesThrough();
  FocusCerrar();
  GoToPage(QRPreview->PageCount());
}

// Follows the user's typing. With 8 pages, typing 1 shows page 1, and adding a 2 makes 12, which
// is out of range, so the box returns to 1 with its text selected for the next try.
void TFormQRepPreview::SePageChange() {
  if (changingPageBox_) return;
  const QString text = sePage->Text().trimmed();
  // An empty box is left alone so that a new number can be typed; SePageExit fills it if the user
  // leaves without doing so.
  if (text.isEmpty()) return;
  int32_t number = text.toInt();
  if (number < 1 || number > QRPreview->PageCount()) {
    number = QRPreview->PageNumber();
    changingPageBox_ = true;
    sePage->SetText(QString::number(number));
    sePage->SelectAll();
    changingPageBox_ = false;
  }
  QRPreview->SetPageNumber(number);
  UpdatePageCounter();
}

void TFormQRepPreview::SePageExit() {
  if (!sePage->Text().trimmed().isEmpty()) return;
  changingPageBox_ = true;
  sePage->SetText(QString::number(QRPreview->PageNumber()));
  changingPageBox_ = false;
}

void TFormQRepPreview::SePageEnter() {
  // The box accepts the focus only after ArmPageBox. Arriving in another way, such as by tabbing,
  // sends the focus straight back to BtnCerrar.
  if (!pageBoxArmed_) {
    FocusCerrar();
    return;
  }
  // One arming is good for one entry, so the next visit has to be armed again.
  pageBoxArmed_ = false;
  sePage->SelectAll();
}

void TFormQRepPreview::ArmPageBox() {
  if (!sePage->Enabled()) return;
  pageBoxArmed_ = true;
  // A box that already has the focus gets no enter event, so its handler is called directly to
  // select the text and clear the flag.
  if (sePage->hasFocus()) {
    SePageEnter();
  } else {
    sePage->SetFocus();
  }
}

void TFormQRepPreview::BtnCerrarExit() {
  // Checked once the focus has moved: anything but the page box sends it
  // back to "Cerrar".
  QTimer::singleShot(0, this, [this] {
    QWidget* focused = QApplication::focusWidget();
    // Left alone when no widget has the focus, when it went to the page box, or when it is in
    // another window, such as a dialog opened from here.
    if (!focused || focused == sePage || focused->window() != this) return;
    if (focused != BtnCerrar) FocusCerrar();
  });
}

// Runs a command for a released key and returns whether the key was used. Plus and minus count
// only on the numeric keypad, the arrows scroll kPasosFlecha single steps, and P without Ctrl or
// Alt enters the page box.
bool TFormQRepPreview::BtnCerrarKeyUp(int key, Qt::KeyboardModifiers modifiers) {
  const bool keypad = modifiers & Qt::KeypadModifier;
  QScrollBar* vertical = QRPreview->verticalScrollBar();
  QScrollBar* horizontal = QRPreview->horizontalScrollBar();
  switch (key) {
    case Qt::Key_PageDown:
      NextPage();
      return true;
    case Qt::Key_PageUp:
      PreviousPage();
      return true;
    case Qt::Key_End:
      LastPage();
      return true;
    case Qt::Key_Home:
      FirstPage();
      return true;
    case Qt::Key_Minus:
      if (!keypad) return false;
      ZoomOut();
      return true;
    case Qt::Key_Plus:
      if (!keypad) return false;
      ZoomIn();
      return true;
    case Qt::Key_Up:
      ScrollBy(vertical, -kPasosFlecha * vertical->singleStep());
      return true;
    case Qt::Key_Down:
      ScrollBy(vertical, kPasosFlecha * vertical->singleStep());
      return true;
    case Qt::Key_Left:
      ScrollBy(horizontal, -kPasosFlecha * horizontal->singleStep());
      return true;
    case Qt::Key_Right:
      ScrollBy(horizontal, kPasosFlecha * horizontal->singleStep());
      return true;
    case Qt::Key_P:
      if (modifiers & (Qt::ControlModifier | Qt::AltModifier)) return false;
      ArmPageBox();
      return true;
    default:
      return false;
  }
}

// Installed on both the application and BtnCerrar. Qt asks the application's filter first, so a
// key used there goes no further, while one that is declined comes through a second time and must
// again have no effect.
bool TFormQRepPreview::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Shortcut && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    // Shortcuts with Alt (the captions' underlined letters) do nothing here.
    const QKeySequence keys = static_cast<QShortcutEvent*>(event)->key();
    if (keys.count() > 0 && (keys[0].keyboardModifiers() & Qt::AltModifier)) return true;
  }
  if (watched == BtnCerrar &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyPress) {
      // The window's keys act when released; the button must not take them
      // (the arrows would move the focus).
      switch (key->key()) {
        case Qt::Key_PageDown:
        case Qt::Key_PageUp:
        case Qt::Key_End:
        case Qt::Key_Home:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
          return true;
        default:
          return false;
      }
    }
    // While closing is not yet possible, the keys do nothing either.
    if (!BtnCerrar->Enabled()) return false;
    bool handled = false;
    tk::Fire(this, [&] { handled = BtnCerrarKeyUp(key->key(), key->modifiers()); });
    return handled;
  }
  return tFormBase::eventFilter(watched, event);
}

// ---- Zoom -------------------------------------------------------------------

void TFormQRepPreview::ZoomToFitClick() {
  // The three zoom commands let pending events run first, then set the mode. They do not touch the
  // button's pressed state, which the click or the menu entry has already set.
  LetMessagesThrough();
  QRPreview->ZoomToFit();
  FocusCerrar();
}

void TFormQRepPreview::ZoomTo100Click() {
  LetMessagesThrough();
  QRPreview->ZoomTo100();
  FocusCerrar();
}

void TFormQRepPreview::ZoomToWidthClick() {
  LetMessagesThrough();
  QRPreview->ZoomToWidth();
  FocusCerrar();
}

void TFormQRepPreview::ZoomOut() {
  const int32_t zoom = QRPreview->Zoom();
  // Goes down one step but not under kZoomMinimo, so a step that would overshoot lands exactly on
  // the limit. ZoomIn mirrors this at kZoomMaximo.
  SetZoomStep(std::max(zoom > kZoomMinimo ? zoom - kPasoZoom : zoom, kZoomMinimo));
}

void TFormQRepPreview::ZoomIn() {
  const int32_t zoom = QRPreview->Zoom();
  SetZoomStep(std::min(zoom < kZoomMaximo ? zoom + kPasoZoom : zoom, kZoomMaximo));
}

void TFormQRepPreview::SetZoomStep(int32_t zoom) {
  // At a limit the zoom does not change, so the scroll position and the pressed mode button stay
  // as they are.
  if (zoom == QRPreview->Zoom()) return;
  QScrollBar* horizontal = QRPreview->horizontalScrollBar();
  QScrollBar* vertical = QRPreview->verticalScrollBar();
  // Positions and extents must be read before SetZoom, which changes the ranges of the bars;
  // afterwards the old proportions could not be worked out.
  const int32_t oldX = horizontal->value();
  const int32_t oldY = vertical->value();
  const int32_t oldWidth = horizontal->maximum();
  const int32_t oldHeight = vertical->maximum();
  QRPreview->SetZoom(zoom);
  // A zoom reached by steps is none of the three modes, so their buttons come up.
  ReleaseZoomButtons();
  horizontal->setValue(ScaleScrollPosition(oldX, oldWidth, horizontal->maximum()));
  vertical->setValue(ScaleScrollPosition(oldY, oldHeight, vertical->maximum()));
  FocusCerrar();
}

void TFormQRepPreview::ReleaseZoomButtons() {
  for (tk::TSpeedButton* zoom : {ZoomToFit, ZoomTo100, ZoomToWidth}) zoom->SetDown(false);
}

// The buttons hold the state and the menu copies it each time it opens. opCerrar is missing
// because it is enabled together with BtnCerrar.
void TFormQRepPreview::PpMenuPopup() {
  opVerHojaEntera->SetChecked(ZoomToFit->Down());
  opVerTamanoCompleto->SetChecked(ZoomTo100->Down());
  opAjustarAnchoPagina->SetChecked(ZoomToWidth->Down());
  opImprimir->SetEnabled(BtnPrint->Enabled());
}

// ---- Dragging ---------------------------------------------------------------

void TFormQRepPreview::PreviewMouseDown(Qt::MouseButton button, QPoint position) {
  // Only the left button starts a drag, which leaves the right one to the popup menu. The starting
  // point is the reference for the moves that follow.
  if (button != Qt::LeftButton) return;
  dragging_ = true;
  dragX_ = position.x();
  dragY_ = position.y();
  tk::Screen().SetCursor(tk::crSizeAll);
}

void TFormQRepPreview::PreviewMouseMove(QPoint position) {
  if (!dragging_) return;
  // The view moves against the pointer, so the page seems to follow the hand: from a start at 100
  // to a pointer at 80 the bar advances by 20.
  ScrollBy(QRPreview->horizontalScrollBar(), dragX_ - position.x());
  ScrollBy(QRPreview->verticalScrollBar(), dragY_ - position.y());
  FocusCerrar();
}

void TFormQRepPreview::PreviewMouseUp() {
  dragging_ = false;
  tk::Screen().SetCursor(tk::crDefault);
}

// ---- Printing, saving, loading ------------------------------------------------

void TFormQRepPreview::BtnPrintClick() {
  FocusCerrar();
  // The menu entry comes here as well, so the button's state is checked before asking for
  // confirmation.
  if (!BtnPrint->Enabled()) return;
  if (Confirmar_Impresion(QString())) PrintReport();
}

void TFormQRepPreview::BtnPrintSetupClick() {
  FocusCerrar();
  if (!Report || !BtnPrintSetup->Enabled()) return;
  // Set before the printer dialog so that an untouched Tag does not read as consent: printing goes
  // ahead only if Tag is 0 afterwards.
  Report->Tag = -1;
  Report->PrinterSetup(this);
  if (Report->Tag == 0) PrintReport();
}

void TFormQRepPreview::PrintReport() {
  if (!Report) return;
  // Only buttons that were allowed in the first place are listed, because the same list is enabled
  // again at the end. Without CanSave the save and load buttons stay out of it and remain
  // disabled.
  std::vector<tk::TSpeedButton*> disabled = {BtnPrint, BtnPrintSetup};
  if (CanSave) {
    disabled.push_back(BtnSave);
    disabled.push_back(BtnLoad);
  }
  for (tk::TSpeedButton* button : disabled) button->SetEnabled(false);
  // Makes FormCloseQuery refuse to close the window during the print.
  printing_ = true;
  // Follows the window's life, so the clean-up below can tell whether it was destroyed while Print
  // was running.
  const QPointer<TFormQRepPreview> alive(this);
  // The destructor restores the window both when Print returns and when it raises.
  struct TRestore {
    const QPointer<TFormQRepPreview>& Window;
    const std::vector<tk::TSpeedButton*>& Buttons;
    ~TRestore() {
      if (!Window) return;
      Window->printing_ = false;
      for (tk::TSpeedButton* button : Buttons) button->SetEnabled(true);
    }
  } restore{alive, disabled};
  Report->Print();
}

void TFormQRepPreview::BtnSaveClick() {
  FocusCerrar();
  if (!pages_ || !BtnSave->Enabled()) return;
  tk::TSaveDialog dialog(this);
  dialog.SetFilter(tk::ReportSaveFilter());
  dialog.SetInitialDir(QString::fromStdString(Carpeta_Base()));
  if (!dialog.Execute()) return;
  const std::vector<tk::TExportFormat*>& formats = tk::ExportFormats();
  const int32_t entry = dialog.FilterIndex();
  // Filter entries count from 1. Entry 1 is the prepared report itself and entry 2 is formats[0],
  // so entry 3 exports with formats[1]. An entry beyond the list falls back to the prepared
  // report.
  const bool exporting = entry >= 2 && entry - 2 < static_cast<int32_t>(formats.size());
  const QString extension = exporting ? formats[static_cast<size_t>(entry - 2)]->Extension()
                                      : QString::fromLatin1(tk::kPreparedReportExtension);
  QString name = dialog.FileName();
  // Adds the chosen format's extension unless the name already ends with it in upper or lower
  // case; a different extension is kept and the right one follows it.
  if (!name.endsWith(extension, Qt::CaseInsensitive)) name += extension;
  if (!exporting) {
    pages_->Save(name);
    return;
  }
  const std::unique_ptr<tk::TExportFilter> filter =
      formats[static_cast<size_t>(entry - 2)]->Create(name);
  filter->Export(*pages_);
}

void TFormQRepPreview::BtnLoadClick() {
  FocusCerrar();
  if (!pages_ || !BtnLoad->Enabled()) return;
  tk::TOpenDialog dialog(this);
  dialog.SetFilter(QString::fromLatin1(kFiltroCargar));
  if (!dialog.Execute()) return;
  const QString name = dialog.FileName();
  // A missing file or the name of a folder ends here with a message, before the pages on view are
  // touched.
  if (!QFileInfo(name).isFile()) {
    Mensaje(QString(), QString::fromUtf8(kErrorCargar).arg(name), kAvisoError);
    return;
  }
  // An invalid file raises and leaves the pages shown as they were.
  pages_->Load(name);
  // A file without a title goes by its name, so the caption below is not left blank.
  if (pages_->Title().isEmpty()) pages_->SetTitle(name);
  // The same pages object now has other contents, so it is handed to the preview again before page
  // 1 is chosen.
  QRPreview->SetQRPrinter(pages_);
  QRPreview->SetPageNumber(1);
  const int32_t count = pages_->PageCount();
  SetCaption(pages_->Title() + QStringLiteral(" - ") + QString::number(count) +
             (count == 1 ? QStringLiteral(" página") : QStringLiteral(" páginas")));
  // Armed again so that Init resets the box to 1 and the zoom to the page width, as for a new
  // report.
  firstPagePending_ = true;
  Init();
  UpdatePageCounter();
}

// ---- The entry of every printout ----------------------------------------------

void PreviewReport(tk::TReport& report, bool CanPrint, bool CanSave) {
  auto* created = new TFormQRepPreview(nullptr);
  created->DoCreate();
  // Becomes null if the window is destroyed early, and the code below tests it before using the
  // window after the run.
  const QPointer<TFormQRepPreview> form(created);
  form->CanPrint = CanPrint;
  form->CanSave = CanSave;
  form->Report = &report;
  // Puts the report's earlier OnPreview handler back and deletes the window, whether Preview
  // returns or raises. The earlier handler is moved into it before the new one is installed.
  struct TRestore {
    tk::TReport& Report;
    std::function<void(tk::TQRPrinter*)> Previous;
    const QPointer<TFormQRepPreview>& Form;
    ~TRestore() {
      Report.OnPreview = std::move(Previous);
      delete Form.data();
    }
  } restore{report, std::move(report.OnPreview), form};
  report.OnPreview = [form](tk::TQRPrinter* pages) {
    // If the window has gone, nobody else takes the pages, so they are deleted here.
    if (!form) {
      delete pages;
      return;
    }
    form->ShowPreview(pages);
  };
  try {
    report.Preview();
  } catch (...) {
    // A failure while the pages were prepared was shown by the window.
    if (!form || !form->ErrorShown()) {
      // Marked before the box opens, so that closing the window afterwards does not show the same
      // failure again.
      if (form) form->SetErrorShown();
      Excepcion.Tratar_Error(std::current_exception(), std::string());
    }
  }
}

}  // namespace marvolen
