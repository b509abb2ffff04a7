// The information window on screen: opened modally on each of its pages,
// its documents read from the program folder's "Informacion" each time their
// page is shown (an edited file shows its new text, a missing or malformed
// one reaches the exception hook once and leaves the page empty), its links
// recorded by a fake opener, screenshots of the four pages.
#include "app/main/form_informacion.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/testing/datos_prueba.h"
#include "app/core/util_sistema.h"
#include "toolkit/ui/bit_btn.h"
#include "toolkit/ui/image.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/page_control.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/rich_edit.h"
#include "toolkit/ui/testing/ui_test_kit.h"
#include "toolkit/ui/text_box.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

const QString kRecursos = QStringLiteral(MARVOLEN_RESOURCES_DIR);

// Gives each test a program folder of its own with an "Informacion" folder inside, and a fake link
// opener that stores addresses instead of opening them. Tests drive the real window through Abrir,
// whose check runs while the window is modal.
class InformacionVentanaTest : public ::testing::Test {
 protected:
  InformacionVentanaTest()
      : carpeta_(QString::fromStdString(datos_.Carpeta()) + QStringLiteral("Informacion/")) {
    QDir().mkpath(carpeta_);
    // SetLinkOpener hands back the opener it replaces, which is kept so that the destructor can
    // put it back. The fake captures this, so it must not stay installed beyond the fixture's
    // life.
    anteriorEnlace_ = SetLinkOpener([this](const QString& e) { enlaces_.push_back(e); });
  }
  ~InformacionVentanaTest() override {
    // An action left waiting by a test that failed early would otherwise run on the next test's
    // window.
    tk::test::ClearModalActions();
    SetLinkOpener(std::move(anteriorEnlace_));
    tk::test::ProcessEvents();
  }

  // The program's own documents, as scripts/run stages them.
  void CopiarDocumentos() {
    for (const char* nombre : {kDocumentoInformacion, kDocumentoLicencia}) {
      const QString destino = carpeta_ + QString::fromLatin1(nombre);
      // QFile::copy refuses to overwrite, so a file left from an earlier call has to go first. The
      // result of remove is ignored because having no file there is the normal case.
      QFile::remove(destino);
      ASSERT_TRUE(QFile::copy(
          kRecursos + QStringLiteral("/Informacion/") + QString::fromLatin1(nombre), destino));
    }
  }

  // Replaces the document with exactly these bytes. The file is flushed and closed when fichero
  // goes out of scope, so a page shown after the call reads the whole new text.
  void Escribir(const char* nombre, const std::string& rtf) {
    QFile fichero(carpeta_ + QString::fromLatin1(nombre));
    ASSERT_TRUE(fichero.open(QIODevice::WriteOnly | QIODevice::Truncate));
    fichero.write(rtf.data(), static_cast<qint64>(rtf.size()));
  }

  // Opens the window on the page through Mostrar_Informacion and runs the
  // check inside its modal loop; the check's end clicks "Continuar".
  void Abrir(uint8_t pagina, const std::function<void(TFormInformacion*)>& revisar) {
    bool visto = false;
    // The action has to be registered before Mostrar_Informacion, which returns only once the
    // window has closed. The same wait makes it valid for the lambda to capture this function's
    // locals by reference.
    tk::test::OnNextModal([&](QWidget* w) {
      auto* ventana = dynamic_cast<TFormInformacion*>(w);
      ASSERT_NE(ventana, nullptr);
      visto = true;
      revisar(ventana);
      auto* continuar = FindControl<tk::TBitBtn>(ventana, QStringLiteral("BtnContinuar"));
      ASSERT_NE(continuar, nullptr);
      tk::test::ClickOn(continuar);
    });
    Mostrar_Informacion(pagina);
    // Without this flag a window that did not open would pass unnoticed, because the checks inside
    // revisar would simply not have run.
    EXPECT_TRUE(visto);
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }

  // Finds the box by its object name. The name must exist in the window, as the result is used
  // without a null test.
  static QString Texto(TFormInformacion* w, const char* edit) {
    return FindControl<tk::TRichEdit>(w, QString::fromLatin1(edit))->Text();
  }

  // Turns to the page as a user does: a click on its tab.
  static void PulsarPestana(TFormInformacion* w, const char* pagina) {
    auto* control = FindControl<tk::TPageControl>(w, QStringLiteral("PcInformacion"));
    auto* hoja = FindControl<tk::TTabSheet>(w, QString::fromLatin1(pagina));
    QTabBar* barra = control->tabBar();
    // The sheet's page index serves as the tab's index in the bar, and the click goes to the
    // middle of that tab's rectangle in the bar's own coordinates. The real click makes the page
    // change take the user's path through the control.
    tk::test::ClickOn(barra, barra->tabRect(hoja->PageIndex()).center());
    tk::test::ProcessEvents();
    ASSERT_EQ(control->ActivePage(), hoja);
  }

  // Declared before carpeta_, which is initialised from it: members are built in order of
  // declaration, so swapping the two would read an object not yet constructed.
  test::TDatosPrueba datos_;
  const QString carpeta_;
  // The addresses in the order in which they were requested, so a test can compare the whole
  // sequence of clicks.
  std::vector<QString> enlaces_;
  TLinkOpener anteriorEnlace_;
};

// Runs one window for each page and checks that showing a page fills its own document box and
// leaves the other empty. For the contact and about pages both boxes must stay empty.
TEST_F(InformacionVentanaTest, EachPageOpensItsTabAndReadsOnlyItsDocument) {
  CopiarDocumentos();
  struct Caso {
    uint8_t pagina;
    const char* hoja;
    const char* captura;
    bool informacion;  // ReInformacion read
    bool licencia;     // ReLicencia read
  };
  for (const Caso& c : {Caso{kPaginaInformacion, "TsInformacion", "informacion", true, false},
                        Caso{kPaginaLicencia, "TsLicencia", "licencia", false, true},
                        Caso{kPaginaContactar, "TsContactar", "contactar", false, false},
                        Caso{kPaginaAcercaDe, "TsAcercaDe", "acerca_de", false, false}}) {
    SCOPED_TRACE(c.hoja);
    // A new hook for each case makes the count start at zero, so an error is charged to the page
    // that caused it.
    tk::test::RecordingHook hook;
    Abrir(c.pagina, [&](TFormInformacion* w) {
      EXPECT_EQ(w->Width(), 659);
      EXPECT_EQ(w->Height(), 538);
      EXPECT_EQ(w->Caption(), QStringLiteral("Información sobre Marvolen V1.20"));
      auto* control = FindControl<tk::TPageControl>(w, QStringLiteral("PcInformacion"));
      EXPECT_EQ(control->ActivePage()->objectName(), QString::fromLatin1(c.hoja));
      std::vector<QString> pestanas;
      for (int32_t i = 0; i < control->PageCount(); ++i)
        pestanas.push_back(control->Pages(i)->Caption());
      EXPECT_EQ(pestanas, (std::vector<QString>{
                              QStringLiteral("Información"), QStringLiteral("Licencia"),
                              QStringLiteral("Contactar"), QStringLiteral("Acerca de...")}));
      // The comparison works in both directions: on the licence page c.informacion is false, so
      // the text must not start with the title. Together with the isEmpty checks below, this rules
      // out a box filled with something else.
      EXPECT_EQ(Texto(w, "ReInformacion")
                    .startsWith(QStringLiteral("Marvolen, banco de preguntas y exámenes\n")),
                c.informacion);
      EXPECT_EQ(Texto(w, "ReLicencia").startsWith(QStringLiteral("Licencia de uso de Marvolen\n")),
                c.licencia);
      EXPECT_EQ(Texto(w, "ReInformacion").isEmpty(), !c.informacion);
      EXPECT_EQ(Texto(w, "ReLicencia").isEmpty(), !c.licencia);
      for (const char* edit : {"ReInformacion", "ReLicencia"}) {
        auto* re = FindControl<tk::TRichEdit>(w, QString::fromLatin1(edit));
        EXPECT_TRUE(re->ReadOnly());
        EXPECT_FALSE(re->Ctl3D());
        EXPECT_EQ(re->ScrollBars(), tk::ssVertical);
      }
      EXPECT_EQ(FindControl<tk::TBitBtn>(w, QStringLiteral("BtnContinuar"))->Caption(),
                QStringLiteral("Continuar"));
      // Lets the window paint before the picture is taken.
      tk::test::ProcessEvents(50);
      tk::test::Screenshot(QStringLiteral("form_informacion_") + QString::fromLatin1(c.captura));
    });
    EXPECT_EQ(hook.Count(), 0);
    // The global still holds the requested page after the window has been freed.
    EXPECT_EQ(Pagina_Informacion, c.pagina);
  }
}

TEST_F(InformacionVentanaTest, TheDocumentsAreFormattedRichText) {
  CopiarDocumentos();
  Abrir(kPaginaInformacion, [&](TFormInformacion* w) {
    QTextDocument* doc = FindControl<tk::TRichEdit>(w, QStringLiteral("ReInformacion"))->document();
    const QTextBlock titulo = doc->begin();
    EXPECT_EQ(titulo.text(), QStringLiteral("Marvolen, banco de preguntas y exámenes"));
    QTextCursor cursor(titulo);
    // charFormat() describes the character before the cursor, so after one step it reports the
    // title's first letter.
    cursor.movePosition(QTextCursor::NextCharacter);
    EXPECT_TRUE(cursor.charFormat().font().bold());
    // No control word shows as text.
    EXPECT_FALSE(doc->toPlainText().contains(u'\\'));
    EXPECT_FALSE(doc->toPlainText().contains(u'{'));
  });
}

// Follows one window through several tab changes while the files change underneath it, to show
// that reading is tied to the visit and not to the file or to the window's opening.
TEST_F(InformacionVentanaTest, EveryVisitToADocumentsTabReadsItAgain) {
  Escribir(kDocumentoInformacion, R"({\rtf1 Informaci\'f3n {\b primera}\par})");
  Escribir(kDocumentoLicencia, R"({\rtf1 Licencia \u225?rbol\par})");
  tk::test::RecordingHook hook;
  Abrir(kPaginaInformacion, [&](TFormInformacion* w) {
    EXPECT_EQ(Texto(w, "ReInformacion"), QStringLiteral("Información primera\n"));
    EXPECT_TRUE(Texto(w, "ReLicencia").isEmpty());

    PulsarPestana(w, "TsLicencia");
    EXPECT_EQ(Texto(w, "ReLicencia"), QStringLiteral("Licencia árbol\n"));
    // The other pages read nothing.
    Escribir(kDocumentoLicencia, R"({\rtf1 Licencia {\ul segunda}\par})");
    // The licence file already holds the second text here. Turning to two pages without documents
    // must leave the first text in the box; the return to the licence tab then brings the second.
    PulsarPestana(w, "TsContactar");
    PulsarPestana(w, "TsAcercaDe");
    EXPECT_EQ(Texto(w, "ReLicencia"), QStringLiteral("Licencia árbol\n"));
    PulsarPestana(w, "TsLicencia");
    EXPECT_EQ(Texto(w, "ReLicencia"), QStringLiteral("Licencia segunda\n"));

    // A document gone meanwhile: one error, an empty page, the window usable.
    ASSERT_TRUE(QFile::remove(carpeta_ + QString::fromLatin1(kDocumentoInformacion)));
    PulsarPestana(w, "TsInformacion");
    EXPECT_EQ(hook.Count(), 1);
    EXPECT_TRUE(Texto(w, "ReInformacion").isEmpty());
    Escribir(kDocumentoInformacion, R"({\rtf1 De nuevo\par})");
    // The information page is already the active one, so it has to be left and entered again for
    // the rewritten file to be read.
    PulsarPestana(w, "TsLicencia");
    PulsarPestana(w, "TsInformacion");
    EXPECT_EQ(Texto(w, "ReInformacion"), QStringLiteral("De nuevo\n"));
  });
  // Still one: the later readings succeeded and added no error to that of the deleted file.
  EXPECT_EQ(hook.Count(), 1);
}

TEST_F(InformacionVentanaTest, ADocumentItCannotReadReachesTheHookOnceAndLeavesThePageEmpty) {
  struct Caso {
    const char* nombre;
    std::function<void()> preparar;
    const char* mensaje;
  };
  // Captured by reference in the cases below, so it has to outlive the loop that runs them.
  const QString licencia = carpeta_ + QString::fromLatin1(kDocumentoLicencia);
  // Two kinds of failure: the first two cases cannot open the file and must name it in the
  // message, while the last two open it and fail on its content. The malformed sample opens two
  // groups and closes neither; the last one lacks the RTF header.
  const std::vector<Caso> casos = {
      {"missing", [] {}, "Licencia.rtf"},
      {"a folder by that name", [&] { QDir().mkpath(licencia); }, "Licencia.rtf"},
      {"malformed", [&] { Escribir(kDocumentoLicencia, R"({\rtf1 {\b sin cerrar)"); },
       "Invalid RTF file"},
      {"not RTF", [&] { Escribir(kDocumentoLicencia, "Licencia en texto plano\n"); },
       "Invalid RTF file"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The previous case may have left either a folder or a file by this name, and each of the two
    // calls removes one of those kinds.
    QDir(licencia).removeRecursively();
    QFile::remove(licencia);
    c.preparar();
    tk::test::RecordingHook hook;
    Abrir(kPaginaLicencia, [&](TFormInformacion* w) {
      tk::test::ProcessEvents();
      EXPECT_EQ(FindControl<tk::TPageControl>(w, QStringLiteral("PcInformacion"))
                    ->ActivePage()
                    ->objectName(),
                QStringLiteral("TsLicencia"));
      EXPECT_TRUE(Texto(w, "ReLicencia").isEmpty());
      EXPECT_EQ(w->Caption(), QStringLiteral("Información sobre Marvolen V1.20"));
    });
    // An assertion rather than an expectation, because the next line reads the first entry and
    // needs it to exist.
    ASSERT_EQ(hook.Count(), 1);
    EXPECT_NE(hook.Entries()[0].message.find(c.mensaje), std::string::npos)
        << hook.Entries()[0].message;
  }
  QDir(licencia).removeRecursively();
}

// Neither page reads a document, so the folder is left empty here. The clicks are recorded while
// the window is open and compared after it has closed.
TEST_F(InformacionVentanaTest, TheContactAndAboutPagesLinksCallTheOpener) {
  Abrir(kPaginaContactar, [&](TFormInformacion* w) {
    EXPECT_EQ(FindControl<tk::TLabel>(w, QStringLiteral("LblTextoWeb"))->Caption(),
              QStringLiteral("Puede acceder a página web para conocer la\n"
                             "última versión del programa o para ver las\n"
                             "últimas novedades."));
    EXPECT_EQ(FindControl<tk::TLabel>(w, QStringLiteral("LblTextoCorreo"))->Caption(),
              QStringLiteral("Tambien puede hacernos llegar las\n"
                             "sugerencias que estime oportunas."));
    auto* web = FindControl<tk::TLabel>(w, QStringLiteral("LblWeb"));
    auto* correo = FindControl<tk::TLabel>(w, QStringLiteral("LblCorreo"));
    EXPECT_EQ(web->Caption(), QStringLiteral("https://marvolen.example/"));
    EXPECT_EQ(correo->Caption(), QStringLiteral("soporte@marvolen.example"));
    EXPECT_EQ(web->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(correo->cursor().shape(), Qt::PointingHandCursor);
    for (const char* imagen : {"ImgWeb", "ImgSugerencias", "ImgCorreo"})
      EXPECT_FALSE(FindControl<tk::TImage>(w, QString::fromLatin1(imagen))->Empty()) << imagen;
    tk::test::ClickOn(web);
    tk::test::ClickOn(correo);

    PulsarPestana(w, "TsAcercaDe");
    auto* email1 = FindControl<tk::TLabel>(w, QStringLiteral("LblEmail1"));
    EXPECT_EQ(email1->Caption(), QStringLiteral("soporte@marvolen.example"));
    EXPECT_FALSE(FindControl<tk::TLabel>(w, QStringLiteral("LabelAutor"))->Caption().isEmpty());
    EXPECT_EQ(FindControl<tk::TPanel>(w, QStringLiteral("PnlTitulo"))->Height(), 41);
    tk::test::ClickOn(email1);
  });
  // The order is that of the clicks: the web label, the contact page's mail label, then the about
  // page's. The web address is passed on as it stands, while the mail captions gain the "MailTo:"
  // prefix.
  EXPECT_EQ(enlaces_, (std::vector<QString>{QStringLiteral("https://marvolen.example/"),
                                            QStringLiteral("MailTo:soporte@marvolen.example"),
                                            QStringLiteral("MailTo:soporte@marvolen.example")}));
}

}  // namespace
}  // namespace marvolen
