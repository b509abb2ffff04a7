// The preview window driven by name: pages followed while the report is still
// prepared, the enabling rules, navigation by buttons, keys and the page box,
// zoom steps, dragging, printing to PDF (after the question and through the
// printer setup), saving, exporting and loading, and a report that fails
// while it is prepared.
#include "app/print/form_qrep_preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/print/testing/informes_preview.h"
#include "app/print/testing/preview_abierto.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/report/qr_preview.h"
#include "toolkit/report/qr_printer.h"
#include "toolkit/report/testing/report_test_support.h"
#include "toolkit/ui/bit_btn.h"
#include "toolkit/ui/mask_edit.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/screen.h"
#include "toolkit/ui/speed_button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::ClickOn;
using tk::test::FindControl;
using tk::test::PressKey;
using tk::test::Screenshot;
using tk::test::TypeText;

// Title of the reports that have one. The captions expected below are built from it, and the pages
// must still carry it after a load that was refused.
const QString kTitulo = QStringLiteral("Listado de prueba");

// The fifteen blanks that separate title and state in the caption. They stay when the report is
// finished and no state follows them.
QString Espacios() {
  return QString(15, QLatin1Char(' '));
}

// Runs a program of poppler-utils; its standard output.
QString Herramienta(const QString& program, const QStringList& arguments) {
  // Waits up to a minute. A function that returns a value cannot use ASSERT, so a program that
  // does not start or finish marks the test as failed and the function still returns whatever was
  // read.
  QProcess process;
  process.start(program, arguments);
  EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
  // The standard error is read only when the exit code is not 0, since the message after an EXPECT
  // is evaluated on failure alone.
  EXPECT_EQ(process.exitCode(), 0)
      << program.toStdString() << ": " << process.readAllStandardError().toStdString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// Takes the number from the "Pages:" line of pdfinfo, so "Pages:   3" gives 3. Without such a line
// the result is -1, which no expected page count equals.
int32_t PaginasPdf(const QString& pdf) {
  const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                            .match(Herramienta(QStringLiteral("pdfinfo"), {pdf}));
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The "-" sends the text to the standard output, where Herramienta picks it up. "-layout" keeps
// the words of a line together as they stand on the page.
QString TextoPdf(const QString& pdf) {
  return Herramienta(QStringLiteral("pdftotext"),
                     {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

// What the window offers at one moment.
struct TEstado {
  // Handed in by the caller and not read from the window: the page just announced, or the number
  // of pages made in the failure test. It is not the page on screen.
  int32_t Pagina = 0;
  bool Cerrar = false;
  bool Imprimir = false;
  bool Configurar = false;
  bool Guardar = false;
  bool Cargar = false;
  bool CajaPagina = false;
  // Whether the page counter panel is visible; the fields above tell whether a control is enabled.
  bool Contador = false;
  QString Caption;

  // The defaulted comparison takes in every field, one added later too, so whole vectors of states
  // can be compared at once.
  bool operator==(const TEstado&) const = default;
};

// GoogleTest finds this function through the namespace of TEstado, so both must stay in the same
// one. Without it a failed comparison would show raw bytes instead of the state.
void PrintTo(const TEstado& e, std::ostream* out) {
  *out << "{página " << e.Pagina << " cerrar " << e.Cerrar << " imprimir " << e.Imprimir
       << " configurar " << e.Configurar << " guardar " << e.Guardar << " cargar " << e.Cargar
       << " caja " << e.CajaPagina << " contador " << e.Contador << " \"" << e.Caption.toStdString()
       << "\"}";
}

// Gives each test its own temporary folder as the program's folder and the helpers to drive the
// window by control names. PreviewReport returns only when the window has closed, so whatever a
// test does with the window is registered beforehand and runs from inside that call.
class PreviewVentanaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops dialog actions an earlier test may have left, so that they cannot answer a dialog of
    // this one.
    tk::test::ClearModalActions();
    Fijar_Carpeta_Programa(folder_.Path());
  }
  void TearDown() override {
    Fijar_Carpeta_Programa(std::string());
    // An action queued for a dialog that never opened is still pending here and fails the test.
    // Otherwise the expectations inside it would go unchecked without notice.
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    tk::test::ProcessEvents();
  }

  QString Fichero(const char* name) const { return QString::fromStdString(folder_.File(name)); }

  // Looks a control up by its object name. The plain QWidget default is enough for enabled state,
  // focus and clicks; a toolkit type is named only where its own members are needed.
  template <class T = QWidget>
  static T* Control(QWidget* form, const char* name) {
    return FindControl<T>(form, QString::fromLatin1(name));
  }
  static tk::TQRPreview* Vista(QWidget* form) { return Control<tk::TQRPreview>(form, "QRPreview"); }
  static tk::TMaskEdit* Caja(QWidget* form) { return Control<tk::TMaskEdit>(form, "sePage"); }

  // Reads the window at the moment of the call. The window must be on screen, because isVisible is
  // false for a panel inside a hidden window and Contador would be wrong.
  static TEstado Estado(TFormQRepPreview* form, int32_t pagina) {
    TEstado e;
    e.Pagina = pagina;
    e.Cerrar = Control(form, "BtnCerrar")->isEnabled();
    e.Imprimir = Control(form, "BtnPrint")->isEnabled();
    e.Configurar = Control(form, "BtnPrintSetup")->isEnabled();
    e.Guardar = Control(form, "BtnSave")->isEnabled();
    e.Cargar = Control(form, "BtnLoad")->isEnabled();
    e.CajaPagina = Caja(form)->isEnabled();
    e.Contador = Control(form, "PanelNumPag")->isVisible();
    e.Caption = form->Caption();
    return e;
  }

  static TFormQRepPreview* Ventana() { return test::Preview_Abierto(); }
  static void Soltar() { test::Soltar_Preview(); }
  // Has to be called before PreviewReport, which blocks until the window closes; the condition is
  // then checked while the preview is running.
  static void Cuando(std::function<bool()> condicion, std::function<void()> accion) {
    test::Cuando(std::move(condicion), std::move(accion));
  }

  // Shows the report; Accion runs once the window is shown and the report
  // finished (or failed), and must close the window.
  void Mostrar(test::TInformePreview& informe, std::function<void(TFormQRepPreview*)> accion,
               bool canPrint = true, bool canSave = true) {
    // Registered first, since the next call does not return before the window has closed. For the
    // same reason the action may capture locals of the test by reference: they outlive its run.
    test::Al_Terminar_Preview(std::move(accion));
    PreviewReport(informe.Report(), canPrint, canSave);
  }

  // Closes through the button, as a user would, so it relies on "Cerrar" being enabled at that
  // moment.
  static void Cerrar(TFormQRepPreview* form) { ClickOn(Control(form, "BtnCerrar")); }

  platform::test::TTempFolder folder_;
};

// ---- Pages followed while they are made, enabling rules ---------------------

TEST_F(PreviewVentanaTest, EnablingFollowsThePagesAndTheReportState) {
  // One report and the two permissions it is shown with. The cases cover one page and several,
  // with and without a title, and each permission both granted and withheld.
  struct TCaso {
    int32_t Preguntas;
    QString Titulo;
    bool CanPrint;
    bool CanSave;
  };
  const TCaso casos[] = {
      {3, kTitulo, true, true},   // one page
      {10, kTitulo, true, true},  // three pages
      {10, QString(), false, false},
      {3, QString(), true, false},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.Preguntas);
    SCOPED_TRACE(caso.CanPrint);
    test::TInformePreview informe(caso.Preguntas, caso.Titulo);
    // Four questions fit on a page and the division rounds up: 3 questions give 6 / 4 = 1 page, 10
    // give 13 / 4 = 3 pages.
    const int32_t paginas = (caso.Preguntas + 3) / 4;
    // The fixed part of the caption: a blank, the title or the text for untitled reports, and the
    // fifteen blanks. A state may follow it.
    const QString prefijo =
        QLatin1Char(' ') +
        (caso.Titulo.isEmpty() ? QStringLiteral("Informe sin título") : caso.Titulo) + Espacios();
    std::vector<TEstado> estados;
    // Stays false for a report of one page, because closing is tried only on page 1 of several.
    bool cerrarRechazado = false;
    // From the first row on (before page 1 is made) each page's moment is
    // recorded right after the window has heard of it.
    bool enganchado = false;
    // The pages can be reached only once the report is running and the window has taken them. The
    // first row is such a moment and still comes before page 1 is announced.
    informe.OnFila = [&](int32_t) {
      if (enganchado) return;
      // Set before the ASSERT below, which leaves only this lambda. The hook is thus tried once
      // and not at each row; if it fails, estados stays empty and the comparison at the end
      // reports it.
      enganchado = true;
      TFormQRepPreview* form = Ventana();
      ASSERT_NE(form, nullptr);
      tk::TQRPrinter* pages = form->Pages();
      auto original = pages->OnPageAvailable;
      // Form and original are copied because they are locals of the row handler, which has
      // returned when a page arrives. What is captured by reference belongs to the loop body and
      // lives until PreviewReport is back.
      pages->OnPageAvailable = [&, form, original](int32_t n) {
        // The window's own handler goes first, so the recorded state is the one it leaves after
        // reacting to the page.
        original(n);
        estados.push_back(Estado(form, n));
        if (n == 1 && paginas > 1) {
          form->Close();  // refused: page 1 of several
          cerrarRechazado = form->isVisible();
          Screenshot(QStringLiteral("preview_pagina_1_de_3"));
        }
      };
    };
    Cuando(
        [] {
          // The window or its pages may not exist yet when the condition is checked, so both
          // pointers are tested before the state is read.
          TFormQRepPreview* form = Ventana();
          return form && form->Pages() && form->Pages()->State() == tk::psFinished;
        },
        [&] {
          TFormQRepPreview* form = Ventana();
          EXPECT_EQ(Vista(form)->PageCount(), paginas);
          // Pages that arrive do not move the view: with all three made, page 1 is still the one
          // shown.
          EXPECT_EQ(Control<tk::TPanel>(form, "PanelNumPag")->Caption(),
                    QStringLiteral(" Página 1 de %1").arg(paginas));
          Cerrar(form);
          Soltar();
        });
    PreviewReport(informe.Report(), caso.CanPrint, caso.CanSave);

    std::vector<TEstado> esperados;
    // For 10 questions: page 1 leaves "Cerrar" disabled, page 2 enables it, and page 3, the last,
    // also enables what the permissions allow, shows the counter and drops the state from the
    // caption. The window thus already knows the report is finished when the last page is
    // announced.
    for (int32_t n = 1; n <= paginas; ++n) {
      const bool fin = n == paginas;
      TEstado e;
      e.Pagina = n;
      e.Cerrar = fin || n >= 2;
      e.Imprimir = e.Configurar = fin && caso.CanPrint;
      e.Guardar = e.Cargar = fin && caso.CanSave;
      e.CajaPagina = true;
      e.Contador = fin;
      e.Caption = fin ? prefijo : prefijo + QStringLiteral("(procesando la página %1)").arg(n);
      esperados.push_back(e);
    }
    EXPECT_EQ(estados, esperados);
    EXPECT_EQ(cerrarRechazado, paginas > 1);
    // Showing the pages must not prepare the report a second time.
    EXPECT_EQ(informe.Runs(), 1);
  }
}

TEST_F(PreviewVentanaTest, ASlowReportShowsPageOneAndNavigatesWhileTheRestIsMade) {
  // Twelve questions make three pages, so there is a time with two pages made and the third in
  // progress.
  test::TInformePreview informe(12, kTitulo);
  // Before page 1 is done, the window is up, modal, and says it is making it.
  QString captionInicial;
  bool modal = false;
  informe.OnFila = [&](int32_t fila) {
    // Rows 1 to 4 belong to page 1. The first non-empty window title seen among them is kept,
    // before any page is announced.
    if (fila <= 4 && captionInicial.isEmpty()) {
      QWidget* window = QApplication::activeModalWidget();
      // The cast of a null pointer gives null, so modal stays false when no modal window is up.
      modal = dynamic_cast<TFormQRepPreview*>(window) != nullptr;
      if (window) captionInicial = window->windowTitle();
    }
    // Four rows of 15 ms make each page take at least 60 ms, which leaves the condition below time
    // to find two pages made and the report still busy.
    QThread::msleep(15);
  };
  // Proves that the action ran; the expectations inside it would otherwise be skipped without a
  // trace.
  bool visto = false;
  Cuando(
      [] {
        TFormQRepPreview* form = Ventana();
        return form && form->Pages() && Vista(form)->PageCount() == 2 &&
               form->Pages()->State() == tk::psBusy;
      },
      [&] {
        TFormQRepPreview* form = Ventana();
        visto = true;
        // The caption names the last page announced, here 2, while the view is still on page 1.
        EXPECT_EQ(form->Caption(), QLatin1Char(' ') + kTitulo + Espacios() +
                                       QStringLiteral("(procesando la página 2)"));
        EXPECT_EQ(Vista(form)->PageNumber(), 1);
        ClickOn(Control(form, "sbNextPage"));
        EXPECT_EQ(Vista(form)->PageNumber(), 2);
        EXPECT_EQ(Caja(form)->Text().trimmed(), QStringLiteral("2"));
        ClickOn(Control(form, "sbNextPage"));  // page 3 is not made yet
        EXPECT_EQ(Vista(form)->PageNumber(), 2);
        Screenshot(QStringLiteral("preview_procesando_pagina_2"));
        ClickOn(Control(form, "sbFirstPage"));
        EXPECT_EQ(Vista(form)->PageNumber(), 1);
        EXPECT_FALSE(Control(form, "BtnPrint")->isEnabled());
        EXPECT_TRUE(Control(form, "BtnCerrar")->isEnabled());
        // Closing now stops the report: the rest is never made.
        Cerrar(form);
        Soltar();
      });
  PreviewReport(informe.Report(), true, true);
  EXPECT_TRUE(modal);
  EXPECT_EQ(captionInicial, QLatin1Char(' ') + kTitulo + Espacios() +
                                QStringLiteral("(generando el informe; por favor, espere...)"));
  EXPECT_TRUE(visto);
  // A report stopped by closing the window ends as finished, not as failed.
  EXPECT_EQ(informe.Report().State(), tk::psFinished);
}

// ---- Navigation, keys, page box, zoom, dragging -------------------------------

TEST_F(PreviewVentanaTest, ButtonsKeysAndThePageBoxMoveThroughThePages) {
  test::TInformePreview informe(10, kTitulo);
  Mostrar(informe, [](TFormQRepPreview* form) {
    tk::TQRPreview* vista = Vista(form);
    auto pagina = [&] { return vista->PageNumber(); };
    QWidget* cerrar = Control(form, "BtnCerrar");
    // The keys pressed below are handled through "Cerrar", so it must hold the focus from the
    // start.
    EXPECT_TRUE(cerrar->hasFocus());
    ClickOn(Control(form, "sbLastPage"));
    EXPECT_EQ(pagina(), 3);
    ClickOn(Control(form, "sbPreviousPage"));
    EXPECT_EQ(pagina(), 2);
    EXPECT_EQ(Control<tk::TPanel>(form, "PanelNumPag")->Caption(),
              QStringLiteral(" Página 2 de 3"));
    // Clicks on the navigation buttons must not take the focus away, or the keys that follow would
    // no longer reach "Cerrar".
    EXPECT_TRUE(cerrar->hasFocus());

    PressKey(Qt::Key_Home);
    EXPECT_EQ(pagina(), 1);
    PressKey(Qt::Key_PageDown);
    PressKey(Qt::Key_PageDown);
    EXPECT_EQ(pagina(), 3);
    // On the last page, Page Down leaves the page as it is.
    PressKey(Qt::Key_PageDown);
    EXPECT_EQ(pagina(), 3);
    PressKey(Qt::Key_PageUp);
    EXPECT_EQ(pagina(), 2);
    PressKey(Qt::Key_End);
    EXPECT_EQ(pagina(), 3);
    // One key more than there are pages to go back: 3, 2, 1 and again 1.
    PressKey(Qt::Key_PageUp);
    PressKey(Qt::Key_PageUp);
    PressKey(Qt::Key_PageUp);
    EXPECT_EQ(pagina(), 1);
    EXPECT_TRUE(cerrar->hasFocus());

    // The page box: P takes the focus to it with its text selected.
    tk::TMaskEdit* caja = Caja(form);
    PressKey(Qt::Key_P);
    EXPECT_TRUE(caja->hasFocus());
    // Compared without the blanks around the number. The text must come selected so that the next
    // digit replaces it: "3" typed over "1" gives 3 and not 13.
    EXPECT_EQ(caja->SelText().trimmed(), QStringLiteral("1"));
    TypeText(QStringLiteral("3"));
    // The page changes while typing; no Enter is needed.
    EXPECT_EQ(pagina(), 3);
    EXPECT_EQ(Control<tk::TPanel>(form, "PanelNumPag")->Caption(),
              QStringLiteral(" Página 3 de 3"));
    // The numbers just outside the range 1 to 3. The box goes back to the page shown and the view
    // does not move.
    for (const QString& fuera : {QStringLiteral("0"), QStringLiteral("4")}) {
      caja->SelectAll();
      TypeText(fuera);
      EXPECT_EQ(caja->Text().trimmed(), QStringLiteral("3")) << fuera.toStdString();
      EXPECT_EQ(pagina(), 3);
    }
    caja->SelectAll();
    TypeText(QStringLiteral("2"));
    EXPECT_EQ(pagina(), 2);
    caja->SelectAll();
    PressKey(Qt::Key_Backspace);
    // An empty box is accepted while it is being edited and leaves the page alone; the number
    // comes back only on leaving it.
    EXPECT_EQ(caja->Text().trimmed(), QString());
    PressKey(Qt::Key_Tab);  // leaving it empty puts the page back
    EXPECT_EQ(caja->Text().trimmed(), QStringLiteral("2"));
    EXPECT_EQ(pagina(), 2);
    EXPECT_TRUE(cerrar->hasFocus());

    // A click on the page box arms it too; a click on the page gives the
    // focus back to "Cerrar".
    ClickOn(caja);
    EXPECT_TRUE(caja->hasFocus());
    ClickOn(vista->viewport());
    EXPECT_TRUE(cerrar->hasFocus());

    // Shortcuts with Alt do nothing: Alt+C would click "&Cerrar".
    PressKey(Qt::Key_C, Qt::AltModifier);
    PressKey(Qt::Key_P, Qt::AltModifier);
    // Lets pending events run before the checks, so that a click delivered late would show up too.
    tk::test::ProcessEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(cerrar->hasFocus());
    Screenshot(QStringLiteral("preview_pagina_2_de_3"));
    Cerrar(form);
  });
}

TEST_F(PreviewVentanaTest, ZoomStepsAndScrollPositionsFollowTheTable) {
  test::TInformePreview informe(10, kTitulo);
  Mostrar(informe, [](TFormQRepPreview* form) {
    tk::TQRPreview* vista = Vista(form);
    auto* fit = Control<tk::TSpeedButton>(form, "ZoomToFit");
    auto* cien = Control<tk::TSpeedButton>(form, "ZoomTo100");
    auto* ancho = Control<tk::TSpeedButton>(form, "ZoomToWidth");
    // The window opens fitted to the page width, with the matching button down.
    EXPECT_TRUE(ancho->Down());
    EXPECT_EQ(vista->ZoomMode(), tk::zmWidth);
    Screenshot(QStringLiteral("preview_zoom_ancho"));
    ClickOn(fit);
    EXPECT_EQ(vista->ZoomMode(), tk::zmFit);
    EXPECT_TRUE(fit->Down());
    // The zoom mode buttons exclude each other: pressing one releases the one that was down.
    EXPECT_FALSE(ancho->Down());
    Screenshot(QStringLiteral("preview_zoom_hoja_entera"));
    ClickOn(cien);
    EXPECT_EQ(vista->Zoom(), 100);
    Screenshot(QStringLiteral("preview_zoom_100"));

    // One click on a zoom button: the zoom before it, its direction and the zoom expected after
    // it.
    struct TPaso {
      int32_t Desde;
      bool Aumentar;
      int32_t Hasta;
    };
    // Steps of 20 held between 50 and 300: 290 + 20 = 310 becomes 300, and 60 - 20 = 40 becomes
    // 50. Starting at a bound, nothing changes.
    const TPaso pasos[] = {{100, true, 120}, {290, true, 300}, {300, true, 300},
                           {100, false, 80}, {60, false, 50},  {50, false, 50}};
    for (const TPaso& paso : pasos) {
      SCOPED_TRACE(paso.Desde);
      SCOPED_TRACE(paso.Aumentar);
      vista->SetZoom(paso.Desde);
      // Put down by hand before each step so that its release, or its staying down at a bound, can
      // be seen.
      cien->SetDown(true);
      ClickOn(Control(form, paso.Aumentar ? "BtnZoomIn" : "BtnZoomOut"));
      EXPECT_EQ(vista->Zoom(), paso.Hasta);
      // A step releases the zoom buttons; no step leaves them as they were.
      EXPECT_EQ(cien->Down(), paso.Desde == paso.Hasta);
      EXPECT_FALSE(fit->Down() || ancho->Down());
    }
    // The keypad's plus and minus step the zoom; the other plus does not.
    vista->SetZoom(100);
    PressKey(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(vista->Zoom(), 120);
    PressKey(Qt::Key_Plus);
    EXPECT_EQ(vista->Zoom(), 120);
    PressKey(Qt::Key_Minus, Qt::KeypadModifier);
    PressKey(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(vista->Zoom(), 80);

    // The scroll positions keep their relative place.
    vista->SetZoom(200);
    QScrollBar* v = vista->verticalScrollBar();
    QScrollBar* h = vista->horizontalScrollBar();
    // The ratios below divide by these maxima, so the page must be larger than the view in both
    // directions.
    ASSERT_GT(v->maximum(), 0);
    ASSERT_GT(h->maximum(), 0);
    v->setValue(v->maximum() / 3);
    h->setValue(h->maximum() / 2);
    // Taken from the value really set, because maximum / 3 drops its remainder. The cast keeps the
    // division from being done in whole numbers, which would give 0.
    const double vRelativo = static_cast<double>(v->value()) / v->maximum();
    const double hRelativo = static_cast<double>(h->value()) / h->maximum();
    ClickOn(Control(form, "BtnZoomIn"));
    EXPECT_EQ(vista->Zoom(), 220);
    // The range of the bar grows with the zoom, so the old ratio is applied to the new maximum. A
    // ratio of 0.33 on a new maximum of 130 gives 42.9, rounded to 43.
    EXPECT_EQ(v->value(), std::lround(vRelativo * v->maximum()));
    EXPECT_EQ(h->value(), std::lround(hRelativo * h->maximum()));
    Screenshot(QStringLiteral("preview_zoom_220"));
    vista->SetZoom(300);
    Screenshot(QStringLiteral("preview_zoom_300"));
    // From a page that fits whole (no extent) the position is 0.
    vista->SetZoom(60);
    // Makes sure the case is the intended one: value and maximum are both 0, so there is no ratio
    // to keep.
    ASSERT_EQ(h->maximum(), 0);
    ClickOn(Control(form, "BtnZoomIn"));
    EXPECT_EQ(h->value(), 0);
    vista->SetZoom(50);
    Screenshot(QStringLiteral("preview_zoom_50"));

    // The popup menu ticks the zoom mode and offers printing like the button.
    ClickOn(ancho);
    tk::test::OnNextModal([](QWidget* menu) {
      auto* popup = qobject_cast<QMenu*>(menu);
      ASSERT_NE(popup, nullptr);
      QStringList captions;
      for (QAction* action : popup->actions()) {
        if (action->isSeparator()) continue;
        captions << action->text();
        if (action->text() == QStringLiteral("Ajustar ancho de la página")) {
          EXPECT_TRUE(action->isChecked());
        }
        if (action->text() == QStringLiteral("Ver hoja entera en pantalla")) {
          EXPECT_FALSE(action->isChecked());
        }
        // Printing is among the enabled entries because the report is finished and Mostrar allows
        // printing unless told otherwise.
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        // The items of the buttons with glyphs show them.
        if (action->text() != QStringLiteral("Cerrar la ventana")) {
          EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
      }
      EXPECT_EQ(captions,
                QStringList({"Ver hoja entera en pantalla", "Ver a tamaño completo",
                             "Ajustar ancho de la página", "Imprimir", "Cerrar la ventana"}));
      Screenshot(QStringLiteral("preview_menu"));
      // The menu has to be closed here, or it would stay open over the window that is closed next.
      popup->close();
    });
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(200, 200),
                           vista->viewport()->mapToGlobal(QPoint(200, 200)));
    QApplication::sendEvent(vista->viewport(), &menu);
    // Leaves the menu time to open and its action to run before the window closes.
    tk::test::ProcessEvents(100);
    Cerrar(form);
  });
}

TEST_F(PreviewVentanaTest, DraggingAndTheArrowsScrollThePage) {
  test::TInformePreview informe(3, kTitulo);
  Mostrar(informe, [](TFormQRepPreview* form) {
    tk::TQRPreview* vista = Vista(form);
    // At 250 per cent the page exceeds the view in both directions; starting both bars at 100
    // leaves room to move either way.
    vista->SetZoom(250);
    QScrollBar* v = vista->verticalScrollBar();
    QScrollBar* h = vista->horizontalScrollBar();
    v->setValue(100);
    h->setValue(100);
    QWidget* port = vista->viewport();
    // Builds the mouse events by hand to control the exact positions. The buttons argument tells a
    // drag from a plain move: it holds the left button while dragging and nothing from the release
    // on.
    auto enviar = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
      QMouseEvent event(type, QPointF(at), port->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                        Qt::NoModifier);
      QApplication::sendEvent(port, &event);
    };
    enviar(QEvent::MouseButtonPress, QPoint(300, 300), Qt::LeftButton);
    EXPECT_EQ(tk::Screen().Cursor(), tk::crSizeAll);
    enviar(QEvent::MouseMove, QPoint(280, 270), Qt::LeftButton);
    // The page follows the pointer: 20 to the left and 30 up from (300, 300) add 20 and 30 to the
    // bars, so 100 and 100 become 120 and 130.
    EXPECT_EQ(h->value(), 120);
    EXPECT_EQ(v->value(), 130);
    // The start point stays: held away from it, the page keeps moving.
    enviar(QEvent::MouseMove, QPoint(280, 270), Qt::LeftButton);
    EXPECT_EQ(h->value(), 140);
    EXPECT_EQ(v->value(), 160);
    // A move of 5000 down and to the right would take both bars far below 0; they stop at 0.
    enviar(QEvent::MouseMove, QPoint(300 + 5000, 300 + 5000), Qt::LeftButton);
    EXPECT_EQ(h->value(), 0);
    EXPECT_EQ(v->value(), 0);
    enviar(QEvent::MouseButtonRelease, QPoint(300, 300), Qt::NoButton);
    EXPECT_EQ(tk::Screen().Cursor(), tk::crDefault);
    // After the release a move must do nothing. Were the drag still on, the 200 to the left would
    // scroll the page.
    enviar(QEvent::MouseMove, QPoint(100, 100), Qt::NoButton);
    EXPECT_EQ(h->value(), 0);
    EXPECT_TRUE(Control(form, "BtnCerrar")->hasFocus());

    // The arrows scroll 30 steps of the bar, kept within its range.
    const int32_t paso = 30 * v->singleStep();
    ASSERT_GT(v->maximum(), paso);
    ASSERT_GT(h->maximum(), paso);
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Down);
    EXPECT_EQ(v->value(), 2 * paso);
    PressKey(Qt::Key_Up);
    EXPECT_EQ(v->value(), paso);
    PressKey(Qt::Key_Up);
    PressKey(Qt::Key_Up);
    EXPECT_EQ(v->value(), 0);
    PressKey(Qt::Key_Right);
    EXPECT_EQ(h->value(), paso);
    PressKey(Qt::Key_Left);
    PressKey(Qt::Key_Left);
    EXPECT_EQ(h->value(), 0);
    // One below the end, so a whole step would overshoot; the bar must stop at its maximum.
    v->setValue(v->maximum() - 1);
    PressKey(Qt::Key_Down);
    EXPECT_EQ(v->value(), v->maximum());
    EXPECT_TRUE(Control(form, "BtnCerrar")->hasFocus());
    Cerrar(form);
  });
}

// ---- Printing -----------------------------------------------------------------

TEST_F(PreviewVentanaTest, PrintingAsksFirstAndPrintsThePagesShown) {
  test::TInformePreview informe(10, kTitulo);
  const QString pdf = Fichero("impreso.pdf");
  // The window prints through the report's own printer, so sending that one to a PDF file before
  // the preview starts lets the output be examined.
  informe.Report().Printer().setOutputFormat(QPrinter::PdfFormat);
  informe.Report().Printer().setOutputFileName(pdf);
  // The answers in the order of the questions: first "No", then "Sí".
  test::TAvisosGrabados avisos({false, true});
  bool rechazado = false;
  bool imprimiendo = false;
  avisos.OnAviso = [&](const TAviso&) {
    // The count already includes the question being asked, so 2 means the second one, the one
    // answered with "Sí".
    if (avisos.Count() != 2) return;  // the "Sí"
    // Once printing runs, the window refuses to close.
    QTimer::singleShot(0, [&] {
      // The window is searched for among the top-level ones because this handler is set up before
      // the preview exists.
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* form = dynamic_cast<TFormQRepPreview*>(w);
        if (!form || !form->isVisible()) continue;
        imprimiendo = form->Printing();
        EXPECT_FALSE(Control(form, "BtnPrint")->isEnabled());
        EXPECT_FALSE(Control(form, "BtnSave")->isEnabled());
        form->Close();
        rechazado = form->isVisible();
      }
    });
  };
  Mostrar(informe, [&](TFormQRepPreview* form) {
    ClickOn(Control(form, "BtnPrint"));  // "No"
    EXPECT_FALSE(QFileInfo::exists(pdf));
    ClickOn(Control(form, "BtnPrint"));  // "Sí"
    // The click returns only when printing is over, so the file is there, the flag is down and the
    // buttons are enabled again.
    EXPECT_TRUE(QFileInfo::exists(pdf));
    EXPECT_FALSE(form->Printing());
    EXPECT_TRUE(Control(form, "BtnPrint")->isEnabled());
    EXPECT_TRUE(Control(form, "BtnSave")->isEnabled());
    Cerrar(form);
  });
  ASSERT_EQ(avisos.Count(), 2);
  for (const TAviso& aviso : avisos.Avisos()) {
    EXPECT_EQ(aviso.Caption, QStringLiteral("Imprimir"));
    EXPECT_EQ(aviso.Texto, QStringLiteral("¿Desea imprimir el informe?"));
  }
  // Shows that the check ran during the print run and not after it; without this the refusal to
  // close would prove nothing about printing.
  EXPECT_TRUE(imprimiendo);
  EXPECT_TRUE(rechazado);
  EXPECT_EQ(PaginasPdf(pdf), 3);
  // Question 10 is the last row and stands on page 3, so its text proves that printing went to the
  // end.
  EXPECT_TRUE(TextoPdf(pdf).contains(QStringLiteral("Pregunta número 10 del informe")));
  // The pages printed are the pages shown: the report did not run again.
  EXPECT_EQ(informe.Runs(), 1);
  // A picture of the printed first page.
  const QString base = tk::test::ArtefactPath(QStringLiteral("preview_impreso"));
  // Renders page 1 alone at 60 dots per inch. With "-singlefile" no page number is added to the
  // name, so the picture is base plus ".png".
  Herramienta(QStringLiteral("pdftoppm"),
              {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
               QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
               QStringLiteral("-singlefile"), pdf, base});
  EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral(".png")));
}

TEST_F(PreviewVentanaTest, PrinterSetupPrintsAtOnceWhenConfirmedAndNothingWhenCancelled) {
  for (bool confirmar : {false, true}) {
    SCOPED_TRACE(confirmar);
    test::TInformePreview informe(3, kTitulo);
    // Each pass has its own file name, so a file from one pass cannot stand in for that of the
    // other.
    const QString pdf = Fichero(confirmar ? "configurado.pdf" : "cancelado.pdf");
    informe.Report().Printer().setOutputFormat(QPrinter::PdfFormat);
    informe.Report().Printer().setOutputFileName(pdf);
    test::TAvisosGrabados avisos;
    Mostrar(informe, [&](TFormQRepPreview* form) {
      // Queued before the click, because the setup dialog holds up the click until it is accepted
      // or rejected.
      tk::test::OnNextModal([&](QWidget* dialog) {
        auto* box = qobject_cast<QDialog*>(dialog);
        ASSERT_NE(box, nullptr);
        if (confirmar) {
          Screenshot(QStringLiteral("preview_configurar_impresora"));
          box->accept();
        } else {
          box->reject();
        }
      });
      ClickOn(Control(form, "BtnPrintSetup"));
      Cerrar(form);
    });
    EXPECT_EQ(avisos.Count(), 0);  // no question either way
    EXPECT_EQ(QFileInfo::exists(pdf), confirmar);
    if (confirmar) {
      EXPECT_EQ(PaginasPdf(pdf), 1);
    }
  }
}

// ---- Saving, exporting, loading ---------------------------------------------

// Chooses the filter entry and the name in the file dialog and accepts it.
void ElegirFichero(QWidget* window, const QString& filtro, const QString& nombre) {
  auto* files = qobject_cast<QFileDialog*>(window);
  ASSERT_NE(files, nullptr);
  // An empty filter leaves the entry the dialog has selected by itself.
  if (!filtro.isEmpty()) files->selectNameFilter(filtro);
  // The object name of the name field inside Qt's own file dialog. A native dialog has no such
  // child, so this works only with Qt's.
  auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(edit, nullptr);
  edit->setText(nombre);
  // QFileDialog declares accept as protected, so it is called through the meta-object, which
  // reaches it as a slot.
  QMetaObject::invokeMethod(files, "accept");
}

TEST_F(PreviewVentanaTest, SavingWritesEachFormatWithItsExtension) {
  test::TInformePreview informe(10, kTitulo);
  // Filtro is the end of the filter entry to choose, Nombre the name typed and Escrito the file
  // that must result.
  struct TCaso {
    QString Filtro;
    QString Nombre;
    QString Escrito;
  };
  // "informe" gets the extension of the entry, "datos.csv" already ends in it and stays, and
  // "pagina.v1" gets ".htm" although it contains a dot: only the chosen extension counts.
  const TCaso casos[] = {
      {QStringLiteral("(*.qrp)"), QStringLiteral("informe"), QStringLiteral("informe.qrp")},
      {QStringLiteral("(*.txt)"), QStringLiteral("informe"), QStringLiteral("informe.txt")},
      {QStringLiteral("(*.csv)"), QStringLiteral("datos.csv"), QStringLiteral("datos.csv")},
      {QStringLiteral("(*.htm)"), QStringLiteral("pagina.v1"), QStringLiteral("pagina.v1.htm")},
  };
  const QString carpeta = QString::fromStdString(folder_.Path());
  Mostrar(informe, [&](TFormQRepPreview* form) {
    for (const TCaso& caso : casos) {
      SCOPED_TRACE(caso.Escrito.toStdString());
      tk::test::OnNextModal([&](QWidget* window) {
        auto* files = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(files, nullptr);
        // The program's folder; the prepared report first, then text, CSV, HTML.
        EXPECT_EQ(QDir(files->directory()).absolutePath(), QDir(carpeta).absolutePath());
        ASSERT_EQ(files->nameFilters().size(), 4);
        EXPECT_TRUE(files->nameFilters()[0].endsWith(QStringLiteral("(*.qrp)")));
        EXPECT_TRUE(files->nameFilters()[1].endsWith(QStringLiteral("(*.txt)")));
        EXPECT_TRUE(files->nameFilters()[2].endsWith(QStringLiteral("(*.csv)")));
        EXPECT_TRUE(files->nameFilters()[3].endsWith(QStringLiteral("(*.htm)")));
        QString filtro;
        // Turns the short ending of the case into the full text of the entry, which is what
        // selecting a filter takes.
        for (const QString& f : files->nameFilters())
          if (f.endsWith(caso.Filtro)) filtro = f;
        ElegirFichero(window, filtro, caso.Nombre);
      });
      ClickOn(Control(form, "BtnSave"));
      EXPECT_TRUE(QFileInfo(carpeta + u'/' + caso.Escrito).isFile());
    }
    Cerrar(form);
  });
  QFile texto(carpeta + QStringLiteral("/informe.txt"));
  ASSERT_TRUE(texto.open(QIODevice::ReadOnly));
  const QString contenido = QString::fromUtf8(texto.readAll());
  EXPECT_TRUE(contenido.contains(QStringLiteral("Pregunta número 9 del informe")));
  // A form feed separates the pages: three pages have two between them.
  EXPECT_EQ(contenido.count(QLatin1Char('\f')), 2);
  QFile csv(carpeta + QStringLiteral("/datos.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  // The label and the question number come out as neighbouring fields of one line.
  EXPECT_TRUE(QString::fromUtf8(csv.readAll()).contains(QStringLiteral("Pregunta Nº:,1,")));
  QFile html(carpeta + QStringLiteral("/pagina.v1.htm"));
  ASSERT_TRUE(html.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(html.readAll()).contains(QStringLiteral("Pregunta número 4")));
}

TEST_F(PreviewVentanaTest, LoadingReplacesThePagesAndPrintingPrintsTheLoadedOnes) {
  // A title-less one-page report saved first.
  const QString guardado = Fichero("suelto.qrp");
  {
    test::TInformePreview suelto(2, QString());
    // Prepares and saves directly, without any preview window; the pages are used only for this
    // call.
    suelto.Report().Prepare()->Save(guardado);
  }
  // The texts of a second, identical report, to be compared with those read back from the file.
  std::vector<QStringList> textosGuardados;
  {
    test::TInformePreview suelto(2, QString());
    auto pages = suelto.Report().Prepare();
    for (int32_t i = 0; i < pages->PageCount(); ++i)
      textosGuardados.push_back(tk::test::Texts(*pages, i));
  }
  const QString basura = Fichero("roto.qrp");
  {
    QFile file(basura);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("QRP no es esto");
  }

  test::TInformePreview informe(10, kTitulo);
  const QString pdf = Fichero("cargado.pdf");
  informe.Report().Printer().setOutputFormat(QPrinter::PdfFormat);
  informe.Report().Printer().setOutputFileName(pdf);
  test::TAvisosGrabados avisos({true});
  tk::test::RecordingHook hook;
  Mostrar(informe, [&](TFormQRepPreview* form) {
    auto cargar = [&](const QString& nombre) {
      tk::test::OnNextModal([&, nombre](QWidget* window) {
        auto* files = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(files, nullptr);
        ASSERT_EQ(files->nameFilters().size(), 1);
        EXPECT_TRUE(files->nameFilters()[0].startsWith(QStringLiteral("Report Files (*.qrp)")));
        ElegirFichero(window, QString(), nombre);
      });
      ClickOn(Control(form, "BtnLoad"));
    };
    // A missing file: the Spanish message, the pages stay.
    const QString falta = Fichero("no_existe.qrp");
    // The file is never created, so the window reports it itself, naming the path.
    cargar(falta);
    ASSERT_EQ(avisos.Count(), 1);
    EXPECT_EQ(avisos.Avisos()[0].Texto,
              QStringLiteral("No se puede cargar el fichero seleccionado: \"%1\"").arg(falta));
    EXPECT_EQ(avisos.Avisos()[0].Kind, kAvisoError);
    EXPECT_EQ(Vista(form)->PageCount(), 3);
    // A file that is no prepared report: the engine's error, the pages stay.
    ASSERT_EQ(hook.Count(), 0);
    cargar(basura);
    // The error is counted only after the event loop has run, in case it is delivered from there.
    tk::test::ProcessEvents();
    EXPECT_EQ(hook.Count(), 1);
    EXPECT_EQ(Vista(form)->PageCount(), 3);
    EXPECT_EQ(form->Pages()->Title(), kTitulo);

    // A good one: its pages, the file name as title, one "página".
    ClickOn(Control(form, "sbLastPage"));
    cargar(guardado);
    EXPECT_EQ(Vista(form)->PageCount(), 1);
    EXPECT_EQ(Vista(form)->PageNumber(), 1);
    // For pages saved without a title the caption starts with the file name. It has neither the
    // leading blank nor the fifteen blanks of a report being prepared, and the count is in the
    // singular.
    EXPECT_EQ(form->Caption(), guardado + QStringLiteral(" - 1 página"));
    EXPECT_EQ(Control<tk::TPanel>(form, "PanelNumPag")->Caption(),
              QStringLiteral(" Página 1 de 1"));
    EXPECT_EQ(Caja(form)->Text().trimmed(), QStringLiteral("1"));
    std::vector<QStringList> textosCargados;
    for (int32_t i = 0; i < form->Pages()->PageCount(); ++i)
      textosCargados.push_back(tk::test::Texts(*form->Pages(), i));
    EXPECT_EQ(textosCargados, textosGuardados);
    Screenshot(QStringLiteral("preview_cargado"));
    ClickOn(Control(form, "BtnPrint"));  // "Sí"
    Cerrar(form);
  });
  EXPECT_EQ(avisos.Count(), 2);
  EXPECT_EQ(PaginasPdf(pdf), 1);
  EXPECT_TRUE(TextoPdf(pdf).contains(QStringLiteral("Pregunta número 2 del informe")));
  // The report prepared at first has a question 3 and the loaded one ends at 2, so its absence
  // shows which pages were printed.
  EXPECT_FALSE(TextoPdf(pdf).contains(QStringLiteral("Pregunta número 3 del informe")));
}

TEST_F(PreviewVentanaTest, ASavedReportLoadsBackWithTheSamePages) {
  test::TInformePreview informe(10, kTitulo);
  const QString fichero = Fichero("vuelta.qrp");
  std::vector<QStringList> antes;
  std::vector<QStringList> despues;
  Mostrar(informe, [&](TFormQRepPreview* form) {
    for (int32_t i = 0; i < form->Pages()->PageCount(); ++i)
      antes.push_back(tk::test::Texts(*form->Pages(), i));
    // With no filter chosen the first entry applies, so "vuelta" is written as "vuelta.qrp" in the
    // program's folder, the very file loaded next.
    tk::test::OnNextModal(
        [&](QWidget* window) { ElegirFichero(window, QString(), QStringLiteral("vuelta")); });
    ClickOn(Control(form, "BtnSave"));
    tk::test::OnNextModal([&](QWidget* window) { ElegirFichero(window, QString(), fichero); });
    ClickOn(Control(form, "BtnLoad"));
    for (int32_t i = 0; i < form->Pages()->PageCount(); ++i)
      despues.push_back(tk::test::Texts(*form->Pages(), i));
    // These pages were saved with a title, so the caption shows that and not the file name, with
    // the count in the plural.
    EXPECT_EQ(form->Caption(), kTitulo + QStringLiteral(" - 3 páginas"));
    Cerrar(form);
  });
  // Keeps the comparison below from passing on two empty lists.
  EXPECT_EQ(antes.size(), 3u);
  EXPECT_EQ(despues, antes);
}

// ---- Failure, small monitors, glyphs --------------------------------------------

TEST_F(PreviewVentanaTest, AReportFailingOnPageTwoClosesNormallyAfterOneErrorBox) {
  test::TInformePreview informe(10, kTitulo);
  // Row 6 lies on page 2, which holds rows 5 to 8, so exactly one page is complete when the report
  // fails.
  informe.FilaQueFalla = 6;
  test::TAvisosGrabados avisos;
  test::TManejadorDePrueba manejador(folder_.Path() + "/");
  // Copied out of the action, because the window is gone once PreviewReport returns.
  TEstado estado;
  Mostrar(informe, [&](TFormQRepPreview* form) {
    EXPECT_EQ(form->Pages()->State(), tk::psFailed);
    tk::test::ProcessEvents(50);  // the error box opens from the loop
    estado = Estado(form, Vista(form)->PageCount());
    Screenshot(QStringLiteral("preview_fallido"));
    Cerrar(form);
  });
  EXPECT_EQ(estado.Pagina, 1);
  EXPECT_TRUE(estado.Cerrar);
  // A failed report counts as unfinished for these buttons, although page 1 can be viewed and the
  // window closed.
  EXPECT_FALSE(estado.Imprimir || estado.Configurar || estado.Guardar || estado.Cargar);
  ASSERT_EQ(avisos.Count(), 1);
  EXPECT_TRUE(avisos.Avisos()[0].Texto.contains(QStringLiteral("Fallo de prueba en la fila 6")));
  EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Error"));
  const std::string registro = manejador.Contenido();
  EXPECT_NE(registro.find("Fallo de prueba en la fila 6"), std::string::npos);
  // First and last occurrence coincide, so the error was logged once and not again on its way out.
  EXPECT_EQ(registro.find("Fallo de prueba en la fila 6"),
            registro.rfind("Fallo de prueba en la fila 6"));
  // The window is gone and the program goes on: another preview works.
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_EQ(dynamic_cast<TFormQRepPreview*>(w), nullptr);
  // A second preview in the same test shows that the failure leaves nothing behind; the count of
  // messages must stay at 1.
  test::TInformePreview otro(3, kTitulo);
  Mostrar(otro, [](TFormQRepPreview* form) { Cerrar(form); });
  EXPECT_EQ(avisos.Count(), 1);
}

TEST_F(PreviewVentanaTest, OnANarrowMonitorCerrarLosesItsCaption) {
  for (int32_t ancho : {640, 1024}) {
    SCOPED_TRACE(ancho);
    // Set before the window is made, since the window takes its size from the monitor.
    tk::test::FakeScreens pantallas({QRect(0, 0, ancho, 480)});
    test::TInformePreview informe(3, kTitulo);
    Mostrar(informe, [&](TFormQRepPreview* form) {
      auto* cerrar = Control<tk::TBitBtn>(form, "BtnCerrar");
      auto* panel = Control(form, "PanelBotones");
      // The window covers the monitor; "Cerrar" sits 2 pixels from the right.
      EXPECT_EQ(form->Width(), ancho);
      EXPECT_EQ(cerrar->Left() + cerrar->Width(), panel->width() - 2);
      if (ancho < 700) {
        EXPECT_EQ(cerrar->Caption(), QString());
        // Without its caption the button shrinks to the width of the glyph buttons.
        EXPECT_EQ(cerrar->Width(), Control(form, "ZoomToFit")->width());
        Screenshot(QStringLiteral("preview_monitor_estrecho"));
      } else {
        EXPECT_EQ(cerrar->Caption(), QStringLiteral("&Cerrar"));
      }
      Cerrar(form);
    });
  }
}

TEST_F(PreviewVentanaTest, EveryButtonShowsItsOwnGlyphAndHint) {
  test::TInformePreview informe(3, kTitulo);
  Mostrar(informe, [](TFormQRepPreview* form) {
    struct TBoton {
      const char* Nombre;
      const char* Hint;
    };
    const TBoton botones[] = {{"sbFirstPage", "Primera página"},
                              {"sbPreviousPage", "Página anterior"},
                              {"sbNextPage", "Página siguiente"},
                              {"sbLastPage", "Ultima página"},
                              {"ZoomToFit", "Ver hoja entera en pantalla"},
                              {"ZoomTo100", "Ver a tamaño completo"},
                              {"ZoomToWidth", "Ajustar ancho de la página"},
                              {"BtnPrintSetup", "Configurar impresora"},
                              {"BtnPrint", "Imprimir"},
                              {"BtnSave", "Guardar el informe en un fichero"},
                              {"BtnLoad", "Cargar un informe desde un fichero"}};
    std::vector<QImage> vistos;
    for (const TBoton& boton : botones) {
      SCOPED_TRACE(boton.Nombre);
      auto* button = Control<tk::TSpeedButton>(form, boton.Nombre);
      ASSERT_NE(button, nullptr);
      // The hints are narrow literals with accents, so they are decoded as UTF-8 before the
      // comparison.
      EXPECT_EQ(button->Hint(), QString::fromUtf8(boton.Hint));
      ASSERT_FALSE(button->Glyph().isNull());
      const QImage image = button->Glyph().toImage();
      // Each glyph is compared with the ones before it, so in the end every pair of the table has
      // been checked.
      for (const QImage& other : vistos) EXPECT_NE(image, other);
      vistos.push_back(image);
    }
    // The zoom step buttons are not in the table: only their hints are checked, not their glyphs.
    EXPECT_EQ(Control<tk::TSpeedButton>(form, "BtnZoomIn")->Hint(),
              QStringLiteral("Aumentar el Zoom"));
    EXPECT_EQ(Control<tk::TSpeedButton>(form, "BtnZoomOut")->Hint(),
              QStringLiteral("Disminuir el Zoom"));
    EXPECT_EQ(Control<tk::TBitBtn>(form, "BtnCerrar")->Hint(), QStringLiteral("Cerrar la ventana"));
    EXPECT_EQ(Control<tk::TPanel>(form, "PanelBotones")->height(), kAlturaPanelBotones);
    EXPECT_TRUE(form->isModal());
    Screenshot(QStringLiteral("preview_botones"));
    Cerrar(form);
  });
}

}  // namespace
}  // namespace marvolen
