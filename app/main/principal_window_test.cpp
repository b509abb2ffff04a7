// The main window and the start-up on screen: the entry routine run in this
// process (its guard in a test folder), the window driven by its controls'
// names, keys through QTest, screenshots kept.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/bank/preguntas.h"
#include "app/bank/temas.h"
#include "app/core/avisos.h"
#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/banco_muestra.h"
#include "app/core/testing/cargar_banco.h"
#include "app/core/util_sistema.h"
#include "app/exams/gen_examen.h"
#include "app/exams/selec_manu.h"
#include "app/main/arranque.h"
#include "app/main/principal.h"
#include "app/main/shared_mem.h"
#include "app/maint/aviso_copia.h"
#include "app/print/form_qrep_preview.h"
#include "app/print/impri_listados.h"
#include "app/print/testing/preview_abierto.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "platform/format_settings.h"
#include "platform/os_calls.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/data/field.h"
#include "toolkit/report/qr_preview.h"
#include "toolkit/report/qr_printer.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/bit_btn.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/image.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/menus.h"
#include "toolkit/ui/page_control.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

// MARVOLEN_RESOURCES_DIR comes from the build and must be a string literal, since QStringLiteral
// takes nothing else. The fixture copies from this folder and the tests then work on their own
// copies, which they may delete freely.
const QString kRecursos = QStringLiteral(MARVOLEN_RESOURCES_DIR);

// True for a folder as well as for a file. Any failure of stat, such as a path component that
// isn't there or can't be searched, counts as "does not exist".
bool Existe(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A program folder staged as scripts/run stages it, the toolkit's clock
// virtual (the first show's wait passes at once) and links recorded.
class PrincipalVentanaTest : public ::testing::Test {
 protected:
  // carpeta_ has to be built before the other two, because both take something from it. The order
  // of the field declarations decides this, not the order written here, so keep carpeta_ declared
  // first.
  PrincipalVentanaTest() : manejador_(carpeta_.Path()), programa_(carpeta_.File("prog")) {
    ::mkdir(programa_.c_str(), 0700);
    // The parent folder is made just above, so each of these is a single mkdir. "Datos" is left
    // empty: the fresh-start test counts on finding no tables there, and the failing-start test
    // removes it with rmdir, which works on an empty folder alone.
    for (const char* c : {"Datos", "Imagenes", "Help", "Informacion", "Temp", "run"})
      ::mkdir((programa_ + "/" + c).c_str(), 0700);
    QFile::copy(kRecursos + QStringLiteral("/Imagenes/LogoBrelquanix.jpg"),
                QString::fromStdString(programa_ + "/Imagenes/LogoBrelquanix.jpg"));
    QFile::copy(kRecursos + QStringLiteral("/Help/Marvolen.html"),
                QString::fromStdString(programa_ + "/Help/Marvolen.html"));
    for (const char* documento : {"Informacion.rtf", "Licencia.rtf"})
      QFile::copy(kRecursos + QStringLiteral("/Informacion/") + QString::fromLatin1(documento),
                  QString::fromStdString(programa_ + "/Informacion/" + documento));
    // From here on the program's own path functions, such as Carpeta_Datos(), answer inside the
    // staged folder. It has to come before anything that opens tables or reads the configuration.
    Fijar_Carpeta_Programa(programa_);
    // The clock and the link opener are global to the process while reloj_ and enlaces_ belong to
    // this object, so the destructor must take both back out before the fields die. The former
    // opener is kept in order to be restored.
    tk::SetClock(&reloj_);
    anteriorEnlace_ = SetLinkOpener([this](const QString& enlace) { enlaces_.push_back(enlace); });
    // The guard's files go to the test's own "run" folder, so a start made here doesn't meet a
    // copy of the program running elsewhere on the machine, nor a start from another test.
    opciones_.Guardia.Carpeta = programa_ + "/run";
  }
  ~PrincipalVentanaTest() override {
    // An action still queued here comes from a test whose window never opened. It usually holds
    // references to that test's local variables, which are gone by now, so it must not be left for
    // the next test's first modal window.
    tk::test::ClearModalActions();
    // Taken down in the reverse order of Abrir_Ventana: the window first, since it works over the
    // data module, then the module, then the component scope its tables were made in. In the tests
    // that go through Programa_Principal all three are null and these lines do nothing.
    delete ventana_;
    datos_.reset();
    componentes_.reset();
    SetLinkOpener(std::move(anteriorEnlace_));
    tk::SetClock(nullptr);
    Fijar_Carpeta_Programa("");
  }

  // Tables made (holding the bank given, if any), and the access password
  // "abc" enabled or not.
  void Preparar_Tablas(bool claveHabilitada, const test::TBancoMuestra* banco = nullptr) {
    ordo::TDatasetComponentsScope componentes;
    TFormDatos datos(nullptr);
    // The helpers called below, Leer_Configuracion among them, take no data module as an argument,
    // so the global pointer is set before the first of them. It is cleared at the end, before the
    // local module it points to is destroyed.
    FormDatos = &datos;
    datos.DataModuleCreate();
    if (banco) test::CargarBanco(datos, *banco, programa_ + "/Imagenes");
    Leer_Configuracion();
    // The configuration row is edited, not appended, so it must already exist at this point. An
    // Append here would leave a second row beside the one the program reads.
    ordo::TOrdoTable* config = datos.TblConfig;
    config->Open();
    config->Edit();
    config->FieldByName("CLAVE_HABILITADA")->SetAsBoolean(claveHabilitada);
    // A backup made today: the close query's reminder stays silent.
    config->FieldByName("F_BACKUP")->SetAsDateTime(std::floor(platform::Now()));
    config->Post();
    ordo::TOrdoTable* clave = datos.TblClave;
    clave->Open();
    clave->Append();
    // The password is stored in its coded form, not as typed. The row is written even when
    // claveHabilitada is false, so the flag alone makes the difference between the tests that are
    // asked for a password and those that are not.
    clave->FieldByName("CLAVE")->SetAsString(Codificar_Clave("abc"));
    clave->Post();
    datos.Cerrar_Base_Datos();
    FormDatos = nullptr;
  }

  // The main window alone over the data module, first show done.
  void Abrir_Ventana(bool claveHabilitada = false, const test::TBancoMuestra* banco = nullptr) {
    // Builds by hand the part of the start-up that the window tests need, without guard, welcome
    // window or password prompt: component scope, data module, configuration, window. The order
    // matters, as each step uses what the previous one set up. Tests that need the whole start-up
    // go through Ejecutar or Programa_Principal instead.
    Preparar_Tablas(claveHabilitada, banco);
    componentes_ = std::make_unique<ordo::TDatasetComponentsScope>();
    datos_ = std::make_unique<TFormDatos>(nullptr);
    FormDatos = datos_.get();
    datos_->DataModuleCreate();
    Leer_Configuracion();
    ventana_ = tk::CreateForm<TFormPrincipal>(nullptr);
    FormPrincipal = ventana_;
    tk::Application()->SetMainForm(ventana_);
    tk::test::ShowAndActivate(ventana_);
    // The first show finishes its work from the event loop, so the events are pumped until
    // Presentada() says so. The limit of 200 rounds turns a show that never ends into a failed
    // assertion instead of a hung test.
    for (int32_t i = 0; i < 200 && !ventana_->Presentada(); ++i) tk::test::ProcessEvents(5);
    // A gtest ASSERT returns from the function it stands in, here this helper. The calling test
    // goes on after the failure is recorded.
    ASSERT_TRUE(ventana_->Presentada());
  }

  // Runs the entry routine; during its message loop, once the first show's
  // work is done, runs the check and leaves the loop.
  int32_t Ejecutar(std::function<void()> durante) {
    QTimer sondeo;
    sondeo.setInterval(10);
    QObject::connect(&sondeo, &QTimer::timeout, [&] {
      // Ticks also arrive inside the nested loop of a modal window such as the password prompt.
      // Running the check and exiting there would end the program under the dialog, so those ticks
      // are let pass and the next one, 10 ms later, tries again.
      if (!FormPrincipal || !FormPrincipal->Presentada() || QApplication::activeModalWidget())
        return;
      // Stopped before the check runs: a check that processes events would otherwise let the timer
      // tick again and enter itself. A failed ASSERT within the check leaves the check alone, so
      // the exit below is still reached and the loop ends.
      sondeo.stop();
      if (durante) durante();
      QCoreApplication::exit(0);
    });
    sondeo.start();
    return Programa_Principal(opciones_);
  }

  // A menu of the main menu, or an entry of one, by its name.
  tk::TMenuItem* Menu(const QString& nombre) {
    // Searches the top level by object name, not by caption, so a changed text doesn't break the
    // lookup. An unknown name is recorded as a failure here and gives null.
    tk::TMenuItem* menus = ventana_->MainMenu1->Items();
    for (int32_t i = 0; i < menus->Count(); ++i)
      if (menus->Items(i)->objectName() == nombre) return menus->Items(i);
    ADD_FAILURE() << "no menu " << nombre.toStdString();
    return nullptr;
  }
  // Unlike Menu(), an entry that isn't found gives null without recording a failure, so callers
  // have to assert on the result. With a null parent the loop doesn't start and null comes back,
  // the failure having been recorded by Menu(). It looks at the direct children, not into
  // submenus.
  tk::TMenuItem* Entrada(const QString& menu, const QString& nombre) {
    tk::TMenuItem* padre = Menu(menu);
    for (int32_t i = 0; padre && i < padre->Count(); ++i)
      if (padre->Items(i)->objectName() == nombre) return padre->Items(i);
    return nullptr;
  }
  tk::TMenuItem* Entrada_Herramientas(const QString& nombre) {
    return Entrada(QStringLiteral("MHerramientas"), nombre);
  }

  // Opens the "Informes" menu from the menu bar as a click does (its
  // OnClick runs as it opens); the open menu.
  QMenu* Abrir_Informes() {
    tk::TMenuItem* informes = Menu(QStringLiteral("MPListados"));
    if (!informes) return nullptr;
    QMenuBar* barra = ventana_->MainMenu1;
    tk::test::ClickOn(barra, barra->actionGeometry(informes->QtAction()).center());
    QMenu* menu = informes->SubMenu();
    // The popup may appear some events after the click, hence the bounded wait. The expectation
    // below doesn't stop the test: the menu is returned even if it never became visible.
    for (int32_t i = 0; i < 400 && !menu->isVisible(); ++i) tk::test::ProcessEvents(5);
    EXPECT_TRUE(menu->isVisible());
    return menu;
  }

  // Declared first, and so destroyed last: the paths and the handler below refer to files inside
  // this folder and must not outlive it.
  platform::test::TTempFolder carpeta_;
  test::TManejadorDePrueba manejador_;
  std::string programa_;
  tk::test::VirtualClock reloj_;
  TLinkOpener anteriorEnlace_;
  std::vector<QString> enlaces_;
  TOpcionesArranque opciones_;
  std::unique_ptr<ordo::TDatasetComponentsScope> componentes_;
  std::unique_ptr<TFormDatos> datos_;
  // An owning raw pointer: the destructor deletes it. It stays null in the tests that run
  // Programa_Principal, where the window belongs to that routine and is reached through
  // FormPrincipal instead.
  TFormPrincipal* ventana_ = nullptr;
};

// ---- Start-up ----------------------------------------------------------------

TEST_F(PrincipalVentanaTest, CancellingTheStartUpPasswordEndsBeforeTheLoop) {
  Preparar_Tablas(true);
  // Starts as true, the value the test rejects. If the prompt never opened, the lambda would not
  // run and the final expectation would fail instead of passing by default.
  bool vistaPrincipal = true;
  tk::test::OnNextModal([&](QWidget* w) {
    EXPECT_EQ(w->objectName(), QStringLiteral("FormPassword"));
    // The welcome window is in view behind the prompt; the main window not.
    QWidget* bienvenida = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == QStringLiteral("FormAcercaDe") && t->isVisible()) bienvenida = t;
    ASSERT_NE(bienvenida, nullptr);
    EXPECT_EQ(bienvenida->windowTitle(), QStringLiteral("Bienvenido a Marvolen V1.20"));
    vistaPrincipal = FormPrincipal && FormPrincipal->isVisible();
    tk::test::Screenshot(QStringLiteral("arranque_clave"));
    tk::test::ClickOn(FindControl<tk::TButton>(w, QStringLiteral("BtnCancelar")));
  });
  // Cancelling is a normal end, so the exit code is 0; the test of an error while starting expects
  // 1. No action pending afterwards proves that the prompt did open and was answered.
  EXPECT_EQ(Programa_Principal(opciones_), 0);
  EXPECT_EQ(tk::test::PendingModalActions(), 0);
  EXPECT_FALSE(vistaPrincipal);
  EXPECT_EQ(FormPrincipal, nullptr);
  EXPECT_EQ(FormDatos, nullptr);
  EXPECT_EQ(Instancia_Unica, nullptr);
  // Released: a new start is the first copy again.
  tSharedMem otra(opciones_.Guardia);
  EXPECT_FALSE(otra.AlreadyRunning);
  EXPECT_TRUE(otra.Guardando());
}

// Both attempts happen in one opening of the prompt. The refusal must leave the window open and
// its field empty: "abc" is typed without clearing anything, so text left over from "abd" would
// spoil the second attempt. The notice is taken by the recorder, so no second box has to be
// answered in between.
TEST_F(PrincipalVentanaTest, AWrongPasswordIsRefusedAndTheRightOneOpensTheMainWindow) {
  Preparar_Tablas(true);
  test::TAvisosGrabados avisos;
  QString tras;
  tk::test::OnNextModal([&](QWidget* w) {
    auto* edit = FindControl<tk::TEdit>(w, QStringLiteral("EditPassword"));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    tk::test::TypeText(QStringLiteral("abd"));
    tk::test::PressKey(Qt::Key_Return);
    tras = edit->text();
    EXPECT_TRUE(w->isVisible());
    tk::test::TypeText(QStringLiteral("abc"));
    tk::test::PressKey(Qt::Key_Return);
  });
  // The mode and the page are copied while the main window is alive, because the entry routine has
  // released it by the time the expectations run. The value -1 shows a check that never ran.
  int32_t modo = -1;
  QString pagina;
  EXPECT_EQ(Ejecutar([&] {
              modo = Modo_Actual;
              pagina = FormPrincipal->PcPrincipal->ActivePage()->objectName();
              tk::test::Screenshot(QStringLiteral("principal_presentacion"));
            }),
            0);
  ASSERT_EQ(avisos.Count(), 1);
  EXPECT_EQ(avisos.Textos()[0], "La clave no es correcta");
  EXPECT_EQ(tras, QString());
  EXPECT_EQ(modo, kModoPresentacion);
  EXPECT_EQ(pagina, QStringLiteral("TsPresentacion"));
  EXPECT_EQ(Instancia_Unica, nullptr);
}

TEST_F(PrincipalVentanaTest, AFreshFolderStartsOnThePresentationPage) {
  // No tables yet: the first start makes them and the configuration row.
  std::vector<std::string> momentos;
  // The name arrives as a string_view, valid for the call at least, so it is copied into a string
  // before being kept. The observer holds a reference to momentos, which therefore must live until
  // Programa_Principal returns.
  opciones_.Observador = [&](std::string_view m) { momentos.emplace_back(m); };
  QString titulo;
  bool bienvenidaLibre = false;
  bool logo = false;
  EXPECT_EQ(Ejecutar([&] {
              titulo = FormPrincipal->Caption();
              logo = !FormPrincipal->Imagen->Empty();
              // Checked in two ways: the window's own pointer to the welcome window must be null,
              // and no top-level widget may bear its name. The second check catches a welcome
              // window that is still alive though nothing points to it.
              bienvenidaLibre = FormPrincipal->Bienvenida.isNull();
              for (QWidget* t : QApplication::topLevelWidgets())
                if (t->objectName() == QStringLiteral("FormAcercaDe")) bienvenidaLibre = false;
            }),
            0);
  EXPECT_EQ(titulo, QStringLiteral("Marvolen V1.20"));
  EXPECT_TRUE(logo);
  EXPECT_TRUE(bienvenidaLibre);
  // The whole sequence is compared, so an extra, repeated or swapped moment fails too: the window
  // is created, then painted, then presented, and the loop's end comes last.
  EXPECT_EQ(momentos, (std::vector<std::string>{"principal_creada", "principal_pintada",
                                                "presentada", "bucle_terminado"}));
  // The default logo was stored in the configuration by the first show.
  EXPECT_EQ(Config_NOMBREFOTO, kLogoDefecto);
  EXPECT_EQ(Config_CAMINO, programa_ + "/Imagenes/");
}

TEST_F(PrincipalVentanaTest, AnErrorWhileStartingIsShownAndEverythingIsReleased) {
  // "Datos" is a file: the data module cannot make its tables.
  ASSERT_EQ(::rmdir(Carpeta_Datos().c_str()), 0);
  platform::test::WriteFileText(Carpeta_Datos(), "no es una carpeta");
  test::TAvisosGrabados avisos;
  EXPECT_EQ(Programa_Principal(opciones_), 1);
  // One notice and no more: an error reported both where it arises and again by the entry routine
  // would make two. The log is checked as well, and then the globals, the top-level widgets and
  // the guard, to see that a failed start cleans up as a normal one does.
  ASSERT_EQ(avisos.Count(), 1);
  EXPECT_EQ(avisos.Avisos()[0].Kind, kAvisoError);
  // Shown and logged.
  EXPECT_NE(manejador_.Contenido(), "");
  EXPECT_EQ(FormPrincipal, nullptr);
  EXPECT_EQ(FormDatos, nullptr);
  for (QWidget* t : QApplication::topLevelWidgets())
    EXPECT_FALSE(t->objectName() == QStringLiteral("FormPrincipal")) << "main window left";
  tSharedMem otra(opciones_.Guardia);
  EXPECT_FALSE(otra.AlreadyRunning);
}

// ---- The window ---------------------------------------------------------------

TEST_F(PrincipalVentanaTest, TheWindowShowsItsButtonsPagesAndMenus) {
  Abrir_Ventana();
  EXPECT_EQ(ventana_->Caption(), QStringLiteral("Marvolen V1.20"));
  auto* presentacion = FindControl<tk::TSpeedButton>(ventana_, QStringLiteral("SbPresentacion"));
  ASSERT_NE(presentacion, nullptr);
  EXPECT_TRUE(presentacion->Down());
  struct Boton {
    const char* nombre;
    const char* caption;
    bool enabled;
  };
  // The names are plain ASCII and go through fromLatin1; the captions hold accented letters in
  // UTF-8 source text and need fromUtf8, or "Presentación" would never match.
  for (const Boton& b :
       {Boton{"SbPresentacion", "Presentación", true}, Boton{"SbTemas", "Temas", true},
        Boton{"SBPreguntas", "Preguntas", true}, Boton{"SBGenExamen", "Generar Examen", true},
        Boton{"SBSalir", "Cerrar Aplicación", true}}) {
    auto* boton = FindControl<tk::TSpeedButton>(ventana_, QString::fromLatin1(b.nombre));
    ASSERT_NE(boton, nullptr);
    EXPECT_EQ(boton->Caption(), QString::fromUtf8(b.caption)) << b.nombre;
    EXPECT_EQ(boton->isEnabled(), b.enabled) << b.nombre;
  }
  auto* paginas = FindControl<tk::TPageControl>(ventana_, QStringLiteral("PcPrincipal"));
  ASSERT_NE(paginas, nullptr);
  // The tabs are hidden, so a user changes page through the buttons and menus. The other tests
  // take the same way and never set the active page directly.
  EXPECT_EQ(paginas->PageCount(), 4);
  EXPECT_FALSE(paginas->TabsVisible());
  EXPECT_EQ(paginas->ActivePage()->objectName(), QStringLiteral("TsPresentacion"));
  EXPECT_EQ(ventana_->HelpContext(), kAyudaPresentacion);
  EXPECT_EQ(FindControl<tk::TImage>(ventana_, QStringLiteral("Imagen"))->Hint(),
            QStringLiteral("Hacer DOBLE CLICK para seleccionar una imagen"));
  EXPECT_EQ(FindControl<tk::TLabel>(ventana_, QStringLiteral("LblTitular"))->Hint(),
            QStringLiteral("Doble CLICK para editar titulo"));
  // Only the actions whose windows exist are in the menus.
  std::vector<std::string> menus;
  // Each menu becomes one line, its caption and a colon followed by the captions of its entries, a
  // separator showing as "-". One comparison thus fixes the entries, their order and their
  // grouping at once. A new or renamed entry has to be added to the text below.
  for (int32_t i = 0; i < ventana_->MainMenu1->Items()->Count(); ++i) {
    tk::TMenuItem* menu = ventana_->MainMenu1->Items()->Items(i);
    std::string linea = menu->Caption().toStdString() + ":";
    for (int32_t j = 0; j < menu->Count(); ++j)
      linea += " " + menu->Items(j)->Caption().toStdString();
    menus.push_back(linea);
  }
  EXPECT_EQ(
      menus,
      (std::vector<std::string>{
          "Ficheros: Temas Preguntas - Generar Examen Aleatorio Generar Examen Manual - "
          "Guardar Examen Recuperar Examen - Salir",
          "Informes: Todos los Temas (Preguntas + Respuestas) Todos los Temas (Sólo Preguntas) "
          "Todos los Temas (Sólo Respuestas) Tema Seleccionado (Preguntas + Respuestas) "
          "Tema Seleccionado (Sólo Preguntas) Tema Seleccionado (Sólo Respuestas)",
          "Herramientas: Hacer Copia de Seguridad Recuperar Copia de Seguridad - "
          "Configuración - Reparar tablas Optimizar tablas - Cambiar Clave de Acceso - "
          "Bases de Datos Auxiliares",
          "Ayuda: Contenidos - Licencia de uso Contactar con el autor - Acerca de..."}));
  tk::TMenuItem* herramientas = Menu(QStringLiteral("MHerramientas"));
  ASSERT_NE(herramientas, nullptr);
  // The submenu is taken by position, as the last entry of the tools menu. An entry added after it
  // would make this read the wrong item, so the lookup would have to change with it.
  tk::TMenuItem* auxiliares = herramientas->Items(herramientas->Count() - 1);
  std::string sub;
  for (int32_t j = 0; j < auxiliares->Count(); ++j)
    sub += auxiliares->Items(j)->Caption().toStdString() + " ";
  EXPECT_EQ(sub, "Niveles Encabezados Pies ");
  tk::test::Screenshot(QStringLiteral("principal_ventana"));
}

TEST_F(PrincipalVentanaTest, HelpOpensThePageAtThePagesContextOrSaysItIsMissing) {
  Abrir_Ventana();
  test::TAvisosGrabados avisos;
  // Help is asked for twice, by key and by action, and both must give the same link. F1 goes
  // through the focused control, so the focus is set first. The opener installed by the fixture
  // records the links and nothing is opened.
  ventana_->SbPresentacion->setFocus();
  tk::test::PressKey(Qt::Key_F1);
  ventana_->AccionContenidos->Execute();
  const QString esperado = QStringLiteral("file://") + QString::fromStdString(programa_) +
                           QStringLiteral("/Help/Marvolen.html#110");
  EXPECT_EQ(enlaces_, (std::vector<QString>{esperado, esperado}));
  // Each page's context names an anchor of the help page.
  const QString pagina =
      QString::fromStdString(platform::test::ReadFileText(programa_ + "/Help/Marvolen.html"));
  // Ties the program's numbers to the help text: for 110, the link must end in "#110" and the page
  // must contain id="110". A context added to the program without its anchor in the page would
  // open the help at the top, which this loop is there to catch.
  for (int32_t contexto :
       {kAyudaPresentacion, kAyudaTemas, kAyudaPreguntas, kAyudaGenExamen, 610}) {
    EXPECT_TRUE(Enlace_Ayuda(contexto).endsWith(QStringLiteral("#") + QString::number(contexto)));
    EXPECT_TRUE(pagina.contains(QStringLiteral("id=\"%1\"").arg(contexto))) << contexto;
  }
  EXPECT_EQ(avisos.Count(), 0);
  // Deletes the fixture's copy, not the resource itself. The same key must now give one
  // informative notice and no link, so the recorded links stay at two.
  ASSERT_EQ(::unlink((programa_ + "/Help/Marvolen.html").c_str()), 0);
  tk::test::PressKey(Qt::Key_F1);
  ASSERT_EQ(avisos.Count(), 1);
  EXPECT_EQ(avisos.Textos()[0], "No se encuentra la ayuda del programa.");
  EXPECT_EQ(avisos.Avisos()[0].Kind, kAvisoInformacion);
  EXPECT_EQ(enlaces_.size(), 2u);
}

TEST_F(PrincipalVentanaTest, EveryCloseQueryDeletesTheLeftoversAndNoKeepsThePage) {
  Abrir_Ventana();
  // Ten files, of which five must go: A.DBK, A.IBK, A.BBK, A.BAK and b.dbk, the last showing that
  // the case of the letters doesn't matter. "x.dk" and "y.k" come close to those endings and must
  // stay, as must the table files .DAT, .IDX and .BLB.
  const std::vector<std::string> nombres = {"A.DAT", "A.IDX", "A.BLB", "A.DBK", "A.IBK",
                                            "A.BBK", "A.BAK", "x.dk",  "y.k",   "b.dbk"};
  for (const std::string& n : nombres)
    platform::test::WriteFileText(Carpeta_Datos() + "/" + n, "x");
  // Looks at the disk anew on every call and keeps the order of nombres, so the expected list has
  // to be written in that same order.
  const auto quedan = [&] {
    std::vector<std::string> r;
    for (const std::string& n : nombres)
      if (Existe(Carpeta_Datos() + "/" + n)) r.push_back(n);
    return r;
  };
  const std::vector<std::string> esperadas = {"A.DAT", "A.IDX", "A.BLB", "x.dk", "y.k"};
  // Opened so that the two answers can be told apart: "No" has to leave the table open, "Sí" has
  // to close it. The presentation page alone would keep no table open to look at.
  datos_->TblTemas->Open();
  // "No": the real box, answered with its button; the exit button had gone
  // down, the page's button is down again.
  tk::test::OnNextModal([&](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Finalizar"));
    EXPECT_EQ(FindControl<tk::TLabel>(w, QStringLiteral("LblMensaje"))->Caption(),
              QStringLiteral("¿Desea cerrar la aplicación?"));
    tk::test::Screenshot(QStringLiteral("principal_finalizar"));
    tk::test::ClickOn(FindControl<tk::TButton>(w, QStringLiteral("BtnCancelar")));
  });
  tk::test::ClickOn(ventana_->SBSalir);
  EXPECT_EQ(tk::test::PendingModalActions(), 0);
  EXPECT_TRUE(ventana_->isVisible());
  EXPECT_TRUE(ventana_->SbPresentacion->Down());
  EXPECT_FALSE(ventana_->SBSalir->Down());
  EXPECT_TRUE(datos_->TblTemas->Active());
  EXPECT_EQ(quedan(), esperadas);
  // "Sí": the leftovers go again and every table closes.
  for (const std::string& n : nombres)
    platform::test::WriteFileText(Carpeta_Datos() + "/" + n, "x");
  // The recorder answers in place of the real box, so it is created after the first half, which
  // wants the real one on screen. CloseQuery is called directly rather than through the exit
  // button: it gives the answer and does its clean-up, and the window stays there to be examined.
  test::TAvisosGrabados avisos({true});
  EXPECT_TRUE(ventana_->CloseQuery());
  EXPECT_EQ(avisos.Count(), 1);
  EXPECT_EQ(quedan(), esperadas);
  EXPECT_FALSE(datos_->TblTemas->Active());
}

TEST_F(PrincipalVentanaTest, TheTitleHolderDialogPostsAndRefreshesTheLabel) {
  Abrir_Ventana();
  tk::test::OnNextModal([&](QWidget* w) {
    EXPECT_EQ(w->objectName(), QStringLiteral("FormTitular"));
    auto* memo = FindControl<QWidget>(w, QStringLiteral("MemoTitular"));
    ASSERT_NE(memo, nullptr);
    memo->setFocus();
    tk::test::TypeText(QStringLiteral("Colegio Público Río Claro"));
    tk::test::Screenshot(QStringLiteral("principal_titular_dialogo"));
    tk::test::ClickOn(FindControl<tk::TButton>(w, QStringLiteral("BtnAceptar")));
  });
  // The label's double click (the test kit cannot answer a modal window
  // opened inside a synthetic double click, so the event is fired as the
  // toolkit fires it).
  ventana_->LblTitular->OnDblClick(ventana_->LblTitular);
  EXPECT_EQ(tk::test::PendingModalActions(), 0);
  EXPECT_EQ(ventana_->LblTitular->Caption(), QStringLiteral("Colegio Público Río Claro"));
  EXPECT_EQ(Config_TITULAR, "Colegio Público Río Claro");
  tk::test::Screenshot(QStringLiteral("principal_titular"));
}

TEST_F(PrincipalVentanaTest, TheNewPasswordDialogComesFromItsMenuItem) {
  Abrir_Ventana();
  test::TAvisosGrabados avisos;
  // Each flag starts with the opposite of its expected value, so a dialog that never opened can't
  // pass. The steps are: both fields empty, disabled; "uno" in the first field alone, still
  // disabled; "dos" in the second, enabled although the two differ. The difference is found when
  // the button is pressed.
  bool habilitadoVacio = true;
  bool habilitadoUno = true;
  bool habilitadoDos = false;
  tk::test::OnNextModal([&](QWidget* w) {
    EXPECT_EQ(w->objectName(), QStringLiteral("FormNuevaPassword"));
    auto* aceptar = FindControl<tk::TButton>(w, QStringLiteral("BtnAceptar"));
    auto* nueva = FindControl<tk::TEdit>(w, QStringLiteral("EditNuevaClave"));
    auto* repite = FindControl<tk::TEdit>(w, QStringLiteral("EditRepiteClave"));
    ASSERT_TRUE(aceptar && nueva && repite);
    habilitadoVacio = aceptar->isEnabled();
    nueva->setFocus();
    tk::test::TypeText(QStringLiteral("uno"));
    habilitadoUno = aceptar->isEnabled();
    repite->setFocus();
    tk::test::TypeText(QStringLiteral("dos"));
    habilitadoDos = aceptar->isEnabled();
    tk::test::Screenshot(QStringLiteral("principal_nueva_clave"));
    // Accepting two different passwords gives the notice and empties both fields but leaves the
    // dialog open. It has to be closed with Cancel, or the Click() that opened it would never
    // return.
    tk::test::ClickOn(aceptar);
    EXPECT_EQ(nueva->text(), QString());
    EXPECT_EQ(repite->text(), QString());
    tk::test::ClickOn(FindControl<tk::TButton>(w, QStringLiteral("BtnCancelar")));
  });
  tk::TMenuItem* clave = Entrada_Herramientas(QStringLiteral("MCambioClave"));
  ASSERT_NE(clave, nullptr);
  ASSERT_EQ(clave->Caption(), QStringLiteral("Cambiar Clave de Acceso"));
  clave->Click();
  EXPECT_EQ(tk::test::PendingModalActions(), 0);
  EXPECT_FALSE(habilitadoVacio);
  EXPECT_FALSE(habilitadoUno);
  EXPECT_TRUE(habilitadoDos);
  ASSERT_EQ(avisos.Count(), 1);
  EXPECT_EQ(avisos.Textos()[0], "Las Claves escritas no coinciden");
}

TEST_F(PrincipalVentanaTest, APickedLogoIsKeptForTheRunOrStored) {
  Abrir_Ventana();
  const std::string otra = carpeta_.File("fotos");
  ::mkdir(otra.c_str(), 0700);
  QFile::copy(kRecursos + QStringLiteral("/muestra/triangulo.jpg"),
              QString::fromStdString(otra + "/triangulo.jpg"));
  // The tests recognise a picture by its size: the default logo by the one read here, the chosen
  // one by 212 x 159. The check for an empty size makes sure that a logo was really loaded, as two
  // empty pictures would compare equal.
  const QSize defecto = ventana_->Imagen->Picture().size();
  ASSERT_FALSE(defecto.isEmpty());
  // Queues the answer to the next file dialog, so it has to be called before the dialog is opened.
  // It also checks that the dialog starts in the program's picture folder, although the file
  // picked lies elsewhere.
  const auto elegir = [&] {
    tk::test::OnNextModal([&](QWidget* w) {
      auto* dialogo = dynamic_cast<QFileDialog*>(w);
      ASSERT_NE(dialogo, nullptr);
      EXPECT_EQ(dialogo->directory().absolutePath(),
                QString::fromStdString(programa_ + "/Imagenes"));
      dialogo->selectFile(QString::fromStdString(otra + "/triangulo.jpg"));
      // QFileDialog::accept is protected, so it is called by name through the meta-object system.
      QMetaObject::invokeMethod(dialogo, "accept");
    });
  };
  {
    elegir();
    // Answer "No": the picture shows at once but the configuration keeps the default logo, so a
    // refresh from the configuration brings the default back. The recorder lives in this block, so
    // it is gone before the next one is created with another answer.
    test::TAvisosGrabados avisos({false});
    ventana_->Imagen->OnDblClick(ventana_->Imagen);
    ASSERT_EQ(avisos.Count(), 1);
    EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Atención"));
    EXPECT_EQ(avisos.Textos()[0], "¿Desea conservarla como imagen por defecto?");
    EXPECT_EQ(ventana_->Imagen->Picture().size(), QSize(212, 159));
    tk::test::Screenshot(QStringLiteral("principal_logo_elegido"));
    EXPECT_EQ(Config_NOMBREFOTO, kLogoDefecto);
    ventana_->Refrescar_Presentacion();
    EXPECT_EQ(ventana_->Imagen->Picture().size(), defecto);
  }
  {
    elegir();
    // Answer "Sí": the name and the folder are stored apart, "triangulo.jpg" and the folder with
    // its closing slash, ready to be joined. This time the refresh must find the chosen picture
    // again.
    test::TAvisosGrabados avisos({true});
    ventana_->AccionCambiarLogo->Execute();
    EXPECT_EQ(Config_NOMBREFOTO, "triangulo.jpg");
    EXPECT_EQ(Config_CAMINO, otra + "/");
    ventana_->Refrescar_Presentacion();
    EXPECT_EQ(ventana_->Imagen->Picture().size(), QSize(212, 159));
  }
  // Its file gone, and the default one too: no logo, and no box.
  test::TAvisosGrabados avisos;
  ::unlink((otra + "/triangulo.jpg").c_str());
  // The configuration still names the deleted picture, so the refresh has to fall back on the
  // default logo. Once that file is deleted too, the image is left empty. Neither step may raise a
  // notice.
  ventana_->Refrescar_Presentacion();
  EXPECT_EQ(ventana_->Imagen->Picture().size(), defecto);
  ::unlink((programa_ + "/Imagenes/LogoBrelquanix.jpg").c_str());
  ventana_->Refrescar_Presentacion();
  EXPECT_TRUE(ventana_->Imagen->Empty());
  EXPECT_EQ(avisos.Count(), 0);
  tk::test::Screenshot(QStringLiteral("principal_sin_logo"));
}

TEST_F(PrincipalVentanaTest, RestoringAsksForThePasswordOnlyWhenItIsEnabled) {
  Abrir_Ventana(true);
  // Enabled: the prompt; Cancel minimises again, the right password ends it.
  ventana_->SetWindowState(tk::wsMinimized);
  EXPECT_TRUE(Minimizado);
  int32_t preguntas = 0;
  tk::test::OnNextModal([&](QWidget* w) {
    ++preguntas;
    EXPECT_EQ(w->objectName(), QStringLiteral("FormPassword"));
    tk::test::Screenshot(QStringLiteral("principal_restaurar_clave"));
    tk::test::ClickOn(FindControl<tk::TButton>(w, QStringLiteral("BtnCancelar")));
  });
  ventana_->SetWindowState(tk::wsNormal);
  // The prompt is opened from the event loop after the restore, not within SetWindowState, so the
  // events are pumped until the queued action has been used. The further call below gives the
  // window time to minimise itself again after Cancel.
  for (int32_t i = 0; i < 100 && tk::test::PendingModalActions() > 0; ++i)
    tk::test::ProcessEvents(5);
  tk::test::ProcessEvents(20);
  EXPECT_EQ(preguntas, 1);
  EXPECT_EQ(ventana_->WindowState(), tk::wsMinimized);
  EXPECT_TRUE(Minimizado);
  // The second restore has to ask again, as the cancelled one must not count as granted. The
  // counter goes from 1 to 2, so a prompt that opened twice for one restore would be noticed as
  // well.
  tk::test::OnNextModal([&](QWidget* w) {
    ++preguntas;
    FindControl<tk::TEdit>(w, QStringLiteral("EditPassword"))->setFocus();
    tk::test::TypeText(QStringLiteral("abc"));
    tk::test::PressKey(Qt::Key_Return);
  });
  ventana_->SetWindowState(tk::wsNormal);
  for (int32_t i = 0; i < 100 && tk::test::PendingModalActions() > 0; ++i)
    tk::test::ProcessEvents(5);
  tk::test::ProcessEvents(20);
  EXPECT_EQ(preguntas, 2);
  EXPECT_EQ(ventana_->WindowState(), tk::wsNormal);
  EXPECT_FALSE(Minimizado);
  EXPECT_EQ(Modo_Actual, kModoPresentacion);
}

TEST_F(PrincipalVentanaTest, WithThePasswordDisabledARestoreAsksNothing) {
  Abrir_Ventana(false);
  datos_->TblTemas->Open();
  Modo_Actual = kModoPresentacion;
  ventana_->SetWindowState(tk::wsMinimized);
  EXPECT_TRUE(Minimizado);
  ventana_->SetWindowState(tk::wsNormal);
  // The events are pumped before looking, because a prompt would come from the event loop: checked
  // at once, its absence would prove nothing. The table opened above shows that the restore left
  // the page's data alone.
  tk::test::ProcessEvents(50);
  EXPECT_FALSE(Minimizado);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Nothing switched nor closed.
  EXPECT_TRUE(datos_->TblTemas->Active());
  EXPECT_EQ(ventana_->WindowState(), tk::wsNormal);
}

TEST_F(PrincipalVentanaTest, AnotherCopysRequestRestoresTheWindow) {
  Abrir_Ventana(false);
  ventana_->SetWindowState(tk::wsMinimized);
  // The window starts minimised and has to come back by this call alone. The password is disabled
  // here, so no prompt stands between the request and the restored window.
  ventana_->Traer_Al_Frente();
  tk::test::ProcessEvents(20);
  EXPECT_EQ(ventana_->WindowState(), tk::wsNormal);
  EXPECT_FALSE(Minimizado);
}

TEST_F(PrincipalVentanaTest, TheCloseQueryRemindsOfAnOverdueBackupFirst) {
  Abrir_Ventana();
  const double hoy = std::floor(platform::Now());
  struct Caso {
    const char* que;
    double ultima;
    std::string recordatorio;  // "" for none
  };
  // With a limit of 10 days the boundary lies on the tenth: a copy made at hoy - 10 is 10 days old
  // and brings the reminder, one made at hoy - 9 is 9 days old and doesn't. A date of 0 means that
  // no copy was ever made and has a text of its own.
  const std::vector<Caso> casos = {{"never", 0, Texto_Sin_Copia()},
                                   {"10 days ago", hoy - 10, Texto_Dias_Sin_Copia(10)},
                                   {"9 days ago", hoy - 9, ""}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    Config_F_BACKUP = c.ultima;
    Config_DIASBACKUP = 10;
    // Two refusals are at hand, one for the reminder and one for the question to close. In the
    // 9-day case the first already serves the closing question and the second stays unused.
    // Comparing the whole list of texts also proves that the reminder comes first.
    test::TAvisosGrabados avisos({false, false});
    EXPECT_FALSE(ventana_->CloseQuery());
    std::vector<std::string> esperados;
    if (!c.recordatorio.empty()) esperados.push_back(c.recordatorio);
    esperados.push_back("¿Desea cerrar la aplicación?");
    EXPECT_EQ(avisos.Textos(), esperados);
  }
  // "Sí" makes the backup first (its window, cancelled here), then the
  // question to close comes.
  Config_F_BACKUP = 0;
  QString titulo;
  tk::test::OnNextModal([&](QWidget* w) {
    titulo = w->windowTitle();
    tk::test::ClickOn(FindControl<tk::TButton>(w, QStringLiteral("BtnCancelar")));
  });
  // The first answer accepts the reminder and the second refuses to close. The backup window is no
  // notice but a real modal window, so it needs the queued action above. Cancelling it must not
  // swallow the closing question: two notices are expected all the same.
  test::TAvisosGrabados avisos({true, false});
  EXPECT_FALSE(ventana_->CloseQuery());
  EXPECT_EQ(titulo, QStringLiteral("Salvar copia de seguridad"));
  EXPECT_EQ(avisos.Count(), 2);
  EXPECT_TRUE(ventana_->isVisible());
}

TEST_F(PrincipalVentanaTest, TheToolsMenuOpensItsWindows) {
  Abrir_Ventana();
  const std::vector<std::pair<const char*, const char*>> entradas = {
      {"MHacerCopiaSeg", "Salvar copia de seguridad"},
      {"MRecuperarCopiaSeg", "Restaurar copia de seguridad"},
      {"MConfiguracion", "Parametros de configuración"},
      {"MRepararTablas", "Reparar bases de datos"},
      {"MOptimizarTablas", "Reindexar bases de datos"}};
  // The object name finds the entry and the window title tells which window it opened. Click()
  // returns after the modal window has closed, so visto is filled by then; an entry that opens
  // nothing leaves it empty and the action pending.
  for (const auto& [nombre, titulo] : entradas) {
    SCOPED_TRACE(nombre);
    tk::TMenuItem* entrada = Entrada_Herramientas(QString::fromLatin1(nombre));
    ASSERT_NE(entrada, nullptr);
    QString visto;
    tk::test::OnNextModal([&](QWidget* w) {
      visto = w->windowTitle();
      tk::test::ClickOn(FindControl<tk::TButton>(w, QStringLiteral("BtnCancelar")));
    });
    entrada->Click();
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    EXPECT_EQ(visto, QString::fromUtf8(titulo));
  }
  // The backup and maintenance windows reopen the tables they closed.
  EXPECT_TRUE(datos_->TblTemas->Active());
}

TEST_F(PrincipalVentanaTest, TheHelpMenuOpensTheInformationWindowOnItsPage) {
  Abrir_Ventana();
  const std::vector<std::tuple<const char*, uint8_t, const char*>> entradas = {
      {"MLicencia", kPaginaLicencia, "TsLicencia"},
      {"MContactar", kPaginaContactar, "TsContactar"},
      {"MAcercaDe", kPaginaAcercaDe, "TsAcercaDe"}};
  int32_t vez = 0;
  for (const auto& [nombre, pagina, hoja] : entradas) {
    SCOPED_TRACE(nombre);
    tk::TMenuItem* entrada = Entrada(QStringLiteral("MAyuda"), QString::fromLatin1(nombre));
    ASSERT_NE(entrada, nullptr);
    // A title holder written meanwhile shows once the window closes.
    const QString titular = QStringLiteral("Titular %1").arg(++vez);
    ordo::TOrdoTable* config = datos_->TblConfig;
    config->Open();
    config->Edit();
    config->FieldByName("TITULAR")->SetAsString(titular.toStdString());
    config->Post();
    config->Close();
    QString visto;
    tk::test::OnNextModal([&](QWidget* w) {
      visto = FindControl<tk::TPageControl>(w, QStringLiteral("PcInformacion"))
                  ->ActivePage()
                  ->objectName();
      EXPECT_EQ(w->objectName(), QStringLiteral("FormInformacion"));
      tk::test::ClickOn(FindControl<tk::TBitBtn>(w, QStringLiteral("BtnContinuar")));
    });
    entrada->Click();
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    EXPECT_EQ(visto, QString::fromLatin1(hoja));
    EXPECT_EQ(Pagina_Informacion, pagina);
    EXPECT_EQ(FindControl<tk::TLabel>(ventana_, QStringLiteral("LblTitular"))->Caption(), titular);
  }
}

// ---- The question bank's pages and windows -----------------------------------

TEST_F(PrincipalVentanaTest, TheTopicsAndQuestionsPagesHoldTheirWindows) {
  Abrir_Ventana(false);
  tk::test::ClickOn(ventana_->SbTemas);
  EXPECT_EQ(ventana_->PcPrincipal->ActivePage(), ventana_->TsTemas);
  EXPECT_EQ(Modo_Actual, kModoTemas);
  EXPECT_EQ(ventana_->HelpContext(), kAyudaTemas);
  EXPECT_TRUE(ventana_->SbTemas->Down());
  EXPECT_TRUE(datos_->TblTemas->Active());
  EXPECT_TRUE(datos_->TblPreguntas->Active());
  // The search starts at the page, not at the window, which proves that the form was placed inside
  // that page. Comparing it with the global FormTemas then rules out a second instance.
  auto* temas = FindControl<TFormTemas>(ventana_->TsTemas, QStringLiteral("FormTemas"));
  ASSERT_NE(temas, nullptr);
  EXPECT_EQ(temas, FormTemas);
  EXPECT_TRUE(temas->isVisible());
  // Inside its page, filling it.
  EXPECT_FALSE(temas->isWindow());
  EXPECT_EQ(temas->geometry(), ventana_->TsTemas->rect());
  EXPECT_EQ(temas->PnlCaption->Caption(), QStringLiteral(" Temas (0 registros)"));
  // A topic added on the page.
  tk::test::OnNextModal([](QWidget* w) {
    tk::test::TypeText(QStringLiteral("Historia"));
    tk::test::ClickOn(FindControl<tk::TButton>(w, QStringLiteral("BtnAceptar")));
  });
  temas->BtnAnadir->Click();
  EXPECT_EQ(temas->PnlCaption->Caption(), QStringLiteral(" Temas (1 registro)"));
  tk::test::Screenshot(QStringLiteral("principal_temas"));

  ventana_->AccionPreguntas->Execute();
  EXPECT_EQ(ventana_->PcPrincipal->ActivePage(), ventana_->TsPreguntas);
  EXPECT_EQ(Modo_Actual, kModoPreguntas);
  EXPECT_EQ(Modo_Anterior, kModoTemas);
  EXPECT_EQ(ventana_->HelpContext(), kAyudaPreguntas);
  EXPECT_TRUE(ventana_->SBPreguntas->Down());
  EXPECT_TRUE(datos_->TblNiveles->Active());
  auto* preguntas =
      FindControl<TFormPreguntas>(ventana_->TsPreguntas, QStringLiteral("FormPreguntas"));
  ASSERT_NE(preguntas, nullptr);
  EXPECT_FALSE(preguntas->isWindow());
  EXPECT_EQ(preguntas->geometry(), ventana_->TsPreguntas->rect());
  EXPECT_EQ(preguntas->PnlTitulo->Caption(), QStringLiteral("Preguntas (0 registros)"));
  EXPECT_EQ(preguntas->LblContador->Caption(), QStringLiteral("Pregunta: 0/0"));
  tk::test::ProcessEvents();
  // The grid may pass the focus on to an inner widget, so a descendant of the grid is accepted as
  // well as the grid itself.
  QWidget* foco = QApplication::focusWidget();
  EXPECT_TRUE(foco == preguntas->GridTemas || preguntas->GridTemas->isAncestorOf(foco));
  EXPECT_FALSE(preguntas->DbmPregunta->Ctl3D());
  tk::test::Screenshot(QStringLiteral("principal_preguntas"));

  // The pages keep their windows; the presentation page closes the tables.
  tk::test::ClickOn(ventana_->SbPresentacion);
  EXPECT_FALSE(datos_->TblTemas->Active());
  tk::test::ClickOn(ventana_->SbTemas);
  EXPECT_EQ(FindControl<TFormTemas>(ventana_->TsTemas, QStringLiteral("FormTemas")), temas);
  EXPECT_EQ(temas->PnlCaption->Caption(), QStringLiteral(" Temas (1 registro)"));
}

TEST_F(PrincipalVentanaTest, TheGenerationPageHoldsItsWindowAndKeepsItsProposals) {
  Abrir_Ventana(false);
  tk::test::ClickOn(ventana_->SBGenExamen);
  EXPECT_EQ(ventana_->PcPrincipal->ActivePage(), ventana_->TsGenExamen);
  EXPECT_EQ(Modo_Actual, kModoGenExamen);
  EXPECT_EQ(ventana_->HelpContext(), kAyudaGenExamen);
  EXPECT_TRUE(ventana_->SBGenExamen->Down());
  auto* examen = FindControl<TFormExamen>(ventana_->TsGenExamen, QStringLiteral("FormExamen"));
  ASSERT_NE(examen, nullptr);
  EXPECT_EQ(examen, FormExamen);
  EXPECT_FALSE(examen->isWindow());
  EXPECT_EQ(examen->geometry(), ventana_->TsGenExamen->rect());
  // The casts give the list one element type, without which the braces could not be deduced as an
  // initializer list. The table's name in the message tells which of the four was closed.
  for (tk::TDataSet* tabla :
       {static_cast<tk::TDataSet*>(datos_->TablaTemas),
        static_cast<tk::TDataSet*>(datos_->TablaPreguntas),
        static_cast<tk::TDataSet*>(datos_->TblAux), static_cast<tk::TDataSet*>(datos_->TblResumen)})
    EXPECT_TRUE(tabla->Active()) << tabla->Name();
  // A proposal row written on the page survives a trip to another page.
  datos_->TblResumen->Append();
  datos_->TblResumen->FieldByName("TEMA")->SetAsString("Historia");
  datos_->TblResumen->FieldByName("PREGUNTAS")->SetAsInteger(1);
  datos_->TblResumen->Post();
  tk::test::Screenshot(QStringLiteral("principal_gen_examen"));
  tk::test::ClickOn(ventana_->SbPresentacion);
  EXPECT_FALSE(datos_->TblResumen->Active());
  ventana_->AccionExamenAuto->Execute();
  EXPECT_EQ(FindControl<TFormExamen>(ventana_->TsGenExamen, QStringLiteral("FormExamen")), examen);
  EXPECT_EQ(datos_->TblResumen->RecordCount(), 1);
  EXPECT_TRUE(examen->SbGenExamen->isEnabled());

  // The manual selection from the menu, then back on the generation page.
  tk::test::OnNextModal([](QWidget* w) {
    EXPECT_EQ(w->objectName(), QStringLiteral("FormSelecManu"));
    EXPECT_EQ(Modo_Actual, kModoSeleccionManual);
    tk::test::ClickOn(FindControl<QWidget>(w, QStringLiteral("BtnCerrar")));
  });
  ventana_->AccionExamenManual->Execute();
  EXPECT_EQ(tk::test::PendingModalActions(), 0);
  EXPECT_EQ(Modo_Actual, kModoGenExamen);
  EXPECT_TRUE(datos_->TablaPreguntas->Active());
  EXPECT_TRUE(datos_->TblResumen->Active());
}

TEST_F(PrincipalVentanaTest, TheAuxiliaryTablesWindowsOpenAndCloseTheirTables) {
  Abrir_Ventana(false);
  struct Caso {
    tk::TAction* Accion;
    const char* Ventana;
    tk::TDataSet* Tabla;
  };
  // Whether the table is open is read inside the modal window, as it should be closed again by the
  // time Execute() returns. Escape is enough to close each of the three windows.
  for (const Caso& caso :
       {Caso{ventana_->AccionBdAuxNiveles, "FormNiveles", datos_->TblNiveles},
        Caso{ventana_->AccionEncabezados, "FormEncabezado", datos_->TblEncabezados},
        Caso{ventana_->AccionPies, "FormPie", datos_->TblPies}}) {
    SCOPED_TRACE(caso.Ventana);
    bool abierta = false;
    tk::test::OnNextModal([&](QWidget* w) {
      EXPECT_EQ(w->objectName(), QString::fromLatin1(caso.Ventana));
      abierta = caso.Tabla->Active();
      tk::test::PressKey(Qt::Key_Escape);
    });
    caso.Accion->Execute();
    EXPECT_TRUE(abierta);
    EXPECT_FALSE(caso.Tabla->Active());
  }
  // The levels stay open while the questions' lookup needs them.
  ventana_->AccionPreguntas->Execute();
  tk::test::OnNextModal([](QWidget*) { tk::test::PressKey(Qt::Key_Escape); });
  ventana_->AccionBdAuxNiveles->Execute();
  EXPECT_TRUE(datos_->TblNiveles->Active());
}

// ---- The listings of the "Informes" menu ------------------------------------

// Two topics of two levels, one question each, without pictures.
constexpr const char* kBancoListados = R"(
tema: Historia
tema: Química
nivel: Básico
nivel: Medio
pregunta: Historia / Básico
enunciado:
| ¿En qué año cayó Constantinopla?
respuesta:
| En 1453.
pregunta: Historia / Medio
enunciado:
| ¿Quién escribió los Comentarios Reales?
respuesta:
| El Inca Garcilaso de la Vega.
pregunta: Química / Básico
enunciado:
| ¿Cuál es el símbolo del sodio?
respuesta:
| Na, del latín natrium.
pregunta: Química / Medio
enunciado:
| ¿Cuántos electrones caben en la capa K?
respuesta:
| Dos electrones.
)";

TEST_F(PrincipalVentanaTest, OpeningTheListingsMenuEnablesTheTopicListingsOffThePresentationPage) {
  const test::TBancoMuestra banco = test::AnalizarBancoMuestra(kBancoListados, "listados");
  Abrir_Ventana(false, &banco);
  struct TCaso {
    const char* Pagina;
    std::function<void()> Ir;
    bool ConTema;
  };
  // The cases run in this order in one window, each starting from the page the previous one left.
  // The presentation page comes twice, as the page shown first and again on returning from the
  // topics, to see that the topic entries are disabled again and not just disabled at first.
  const TCaso casos[] = {
      {"TsPresentacion", [] {}, false},
      {"TsTemas", [this] { ventana_->AccionTemas->Execute(); }, true},
      {"TsPresentacion", [this] { tk::test::ClickOn(ventana_->SbPresentacion); }, false},
      {"TsPreguntas", [this] { ventana_->AccionPreguntas->Execute(); }, true},
      {"TsGenExamen", [this] { ventana_->AccionExamenAuto->Execute(); }, true},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.Pagina);
    caso.Ir();
    ASSERT_EQ(ventana_->PcPrincipal->ActivePage()->objectName(), QString::fromLatin1(caso.Pagina));
    QMenu* menu = Abrir_Informes();
    ASSERT_NE(menu, nullptr);
    // The three listings of all topics need no current topic and stay enabled on every page. The
    // three of the selected topic follow ConTema.
    for (const char* nombre : {"MTodosTemasPR", "MTodosTemasP", "MTodosTemasR"}) {
      tk::TMenuItem* entrada = Entrada(QStringLiteral("MPListados"), QString::fromLatin1(nombre));
      ASSERT_NE(entrada, nullptr) << nombre;
      EXPECT_TRUE(entrada->QtAction()->isEnabled()) << nombre;
    }
    for (const char* nombre : {"MTemaSelePR", "MTemaSeleP", "MTemaSeleR"}) {
      tk::TMenuItem* entrada = Entrada(QStringLiteral("MPListados"), QString::fromLatin1(nombre));
      ASSERT_NE(entrada, nullptr) << nombre;
      EXPECT_EQ(entrada->QtAction()->isEnabled(), caso.ConTema) << nombre;
    }
    tk::test::Screenshot(QStringLiteral("principal_informes_") + QString::fromLatin1(caso.Pagina));
    // An open popup would take the next click for itself, so it is hidden and the events are run
    // before the next case changes page.
    menu->hide();
    tk::test::ProcessEvents();
  }
}

TEST_F(PrincipalVentanaTest, EachListingEntryShowsItsListingOfTheTopicOfThePageInThePreview) {
  const test::TBancoMuestra banco = test::AnalizarBancoMuestra(kBancoListados, "listados");
  Abrir_Ventana(false, &banco);
  const QString kHistoria = QStringLiteral("Historia");
  const QString kQuimica = QStringLiteral("Química");
  // The topics page and the questions page take the topic of TblTemas, the
  // generation page that of TblAux (TblPreguntas is closed there).
  const auto temas = [this](const QString& tema) {
    return [this, tema] {
      ventana_->AccionTemas->Execute();
      ASSERT_TRUE(datos_->TblTemas->Locate("TEMA", tk::Variant(tema.toStdString()), {}));
    };
  };
  const auto preguntas = [this](const QString& tema) {
    return [this, tema] {
      ventana_->AccionPreguntas->Execute();
      ASSERT_TRUE(datos_->TblTemas->Locate("TEMA", tk::Variant(tema.toStdString()), {}));
    };
  };
  const auto generacion = [this](const QString& tema) {
    return [this, tema] {
      ventana_->AccionExamenAuto->Execute();
      ASSERT_TRUE(datos_->TblAux->Locate("TEMA", tk::Variant(tema.toStdString()), {}));
    };
  };
  struct TCaso {
    const char* Entrada;
    TListadoPreguntas Listado;
    std::function<void()> Ir;
    QStringList Temas;  // the topics listed, one a page
  };
  // The six entries of the menu each appear at least once, and the selected-topic listings are
  // started from the three pages that have a topic. The full listings are also started with a
  // topic selected, which must not narrow them: "MTodosTemasP" with Historia current still lists
  // both topics.
  const TCaso casos[] = {
      {"MTodosTemasPR",
       TListadoPreguntas::TodosPR,
       [this] { tk::test::ClickOn(ventana_->SbPresentacion); },
       {kHistoria, kQuimica}},
      {"MTemaSelePR", TListadoPreguntas::SelePR, temas(kQuimica), {kQuimica}},
      {"MTemaSeleP", TListadoPreguntas::SeleP, preguntas(kHistoria), {kHistoria}},
      {"MTemaSeleR", TListadoPreguntas::SeleR, generacion(kQuimica), {kQuimica}},
      {"MTemaSelePR", TListadoPreguntas::SelePR, generacion(kHistoria), {kHistoria}},
      {"MTodosTemasP", TListadoPreguntas::TodosP, temas(kHistoria), {kHistoria, kQuimica}},
      {"MTodosTemasR", TListadoPreguntas::TodosR, generacion(kQuimica), {kHistoria, kQuimica}},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.Entrada);
    SCOPED_TRACE(caso.Temas.join(u',').toStdString());
    caso.Ir();
    const QString pagina = ventana_->PcPrincipal->ActivePage()->objectName();
    // What should be printed is derived from the listing's own layout. Without the question part
    // it is a listing of answers; with it, answers appear only if their height is above 0. So PR
    // gives both texts, P the questions alone and R the answers alone.
    const TDisenoListado diseno = Diseno_Listado(caso.Listado);
    const bool conPregunta = diseno.ConPregunta;
    const bool conRespuesta = !diseno.ConPregunta || diseno.AltoRespuesta > 0;
    bool visto = false;
    // Registered before the menu is clicked, as the report may finish while the click's events are
    // still being processed. The lambda closes the preview itself at the end; the wait below then
    // sees visto.
    test::Al_Terminar_Preview([&](TFormQRepPreview* form) {
      visto = true;
      EXPECT_EQ(form->Caption(), QLatin1Char(' ') + Titulo_Informe_Listado(caso.Listado) +
                                     QString(15, QLatin1Char(' ')));
      ASSERT_NE(form->Pages(), nullptr);
      EXPECT_EQ(form->Pages()->State(), tk::psFinished);
      EXPECT_EQ(form->Pages()->PageCount(), caso.Temas.size());
      EXPECT_EQ(FindControl<tk::TPanel>(form, QStringLiteral("PanelNumPag"))->Caption(),
                QStringLiteral(" Página 1 de %1").arg(caso.Temas.size()));
      // The report runs over ListaPreg while the preview is open.
      EXPECT_TRUE(datos_->ListaPreg->Active());
      const QString textos = test::Textos_Preview(form).join(u'\n');
      EXPECT_TRUE(textos.contains(Pie_Listado(caso.Listado)));
      // Each question of the bank is checked, including those that must not appear. For
      // "MTemaSeleR" on Química, "Na, del latín natrium." has to be there, while its question and
      // everything of Historia must be absent.
      for (const test::TPreguntaMuestra& p : banco.Preguntas) {
        const bool listado = caso.Temas.contains(QString::fromStdString(p.Tema));
        SCOPED_TRACE(p.Pregunta);
        EXPECT_EQ(textos.contains(QString::fromStdString(p.Tema)), listado);
        EXPECT_EQ(textos.contains(QString::fromStdString(p.Pregunta)), listado && conPregunta);
        EXPECT_EQ(textos.contains(QString::fromStdString(p.Respuesta)), listado && conRespuesta);
      }
      // The page is part of the picture's name because "MTemaSelePR" is run from two pages, and
      // the second picture would otherwise replace the first.
      tk::test::Screenshot(
          QStringLiteral("principal_listado_%1_%2").arg(QString::fromLatin1(caso.Entrada), pagina));
      tk::test::ClickOn(FindControl<QWidget>(form, QStringLiteral("BtnCerrar")));
    });
    QMenu* menu = Abrir_Informes();
    ASSERT_NE(menu, nullptr);
    tk::TMenuItem* entrada =
        Entrada(QStringLiteral("MPListados"), QString::fromLatin1(caso.Entrada));
    ASSERT_NE(entrada, nullptr);
    tk::test::ClickOn(menu, menu->actionGeometry(entrada->QtAction()).center());
    for (int32_t i = 0; i < 400 && !visto; ++i) tk::test::ProcessEvents(5);
    EXPECT_TRUE(visto);
    EXPECT_EQ(test::Preview_Abierto(), nullptr);
    // The listing table is left closed and unfiltered; the page goes on.
    EXPECT_FALSE(datos_->ListaPreg->Active());
    EXPECT_FALSE(datos_->ListaPreg->Filtered());
    EXPECT_EQ(ventana_->PcPrincipal->ActivePage()->objectName(), pagina);
    EXPECT_TRUE(ventana_->isVisible());
  }
}

// A bad stretch of the disk under the questions' memo file: from the offset
// given on, every read of "Preguntas.BLB" fails with EIO (the kernel's
// answer to an unreadable sector). Other files read as ever.
class TMemosIlegibles {
 public:
  // llamadas_ is declared before seam_, so the table is filled before the seam takes it. The
  // offset is set last, in the body: until then it is -1 and the replaced read passes everything
  // through. The offset is static, so there should be one live object at a time, or the later one
  // would change the earlier one's stretch.
  explicit TMemosIlegibles(int64_t desde) : llamadas_(Tabla()), seam_(llamadas_) { desde_ = desde; }
  // The body runs before the fields are destroyed, so reads turn normal first and the system calls
  // are put back afterwards. A read falling between the two passes through.
  ~TMemosIlegibles() { desde_ = -1; }
  TMemosIlegibles(const TMemosIlegibles&) = delete;
  TMemosIlegibles& operator=(const TMemosIlegibles&) = delete;

  // The count belongs to the process and no constructor resets it. It serves to show that failures
  // did happen; an exact number would have to be taken as a difference.
  static int32_t Fallidas() { return fallidas_; }

 private:
  static platform::OsCallTable Tabla() {
    // Starts from a copy of the real calls and replaces pread alone, so opening, writing and
    // closing files go on as usual.
    platform::OsCallTable tabla = platform::DefaultOsCalls();
    tabla.pread = &Pread;
    return tabla;
  }
  static bool Es_Fichero_De_Memos(int fd) {
    char ruta[4096];
    // pread receives a descriptor and no name, so the path is found through the link that Linux
    // keeps for each open descriptor. readlink doesn't end the text with a zero, hence the
    // explicit length n. A failed or empty answer counts as another file, which is then read
    // normally.
    const std::string enlace = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(enlace.c_str(), ruta, sizeof(ruta) - 1);
    if (n <= 0) return false;
    return QString::fromUtf8(ruta, static_cast<qsizetype>(n))
        .endsWith(QStringLiteral("/Preguntas.BLB"), Qt::CaseInsensitive);
  }
  static ssize_t Pread(int fd, void* buffer, size_t count, off_t offset) {
    const int64_t desde = desde_;
    // A read fails if any of its bytes lies at or after the offset. With 65536, reading 4096 bytes
    // at 61440 ends exactly at the limit and passes; the same read at 61441 reaches one byte into
    // the stretch and fails whole. The name is looked up last, which spares the readlink for reads
    // below the limit.
    if (desde >= 0 && offset + static_cast<int64_t>(count) > desde && Es_Fichero_De_Memos(fd)) {
      ++fallidas_;
      errno = EIO;
      return -1;
    }
    return platform::DefaultOsCalls().pread(fd, buffer, count, offset);
  }

  // Static because the system call table holds a plain function pointer, which carries no object.
  // Atomic so that a read made from another thread sees a whole value.
  static inline std::atomic<int64_t> desde_{-1};
  static inline std::atomic<int32_t> fallidas_{0};
  platform::OsCallTable llamadas_;
  platform::ScopedOsCalls seam_;
};

TEST_F(PrincipalVentanaTest, AListingWhoseSecondPageCannotBeReadEndsFailedAndTheWindowGoesOn) {
  // The topics' questions are written in order, Historia's first: a long
  // answer of Historia's (which "Sólo Preguntas" never prints) puts the
  // memos of Química, the listing's second page, 128 KB into the memo file,
  // past the bad stretch that starts at 64 KB.
  test::TBancoMuestra banco = test::AnalizarBancoMuestra(kBancoListados, "listados");
  // There is no break, so the last question of Historia is kept, the one written just before those
  // of Química. Its own question text still lies ahead of the long answer and stays readable.
  test::TPreguntaMuestra* larga = nullptr;
  for (test::TPreguntaMuestra& p : banco.Preguntas)
    if (p.Tema == "Historia") larga = &p;
  ASSERT_NE(larga, nullptr);
  std::string texto;
  // Stops at the first length of 131072 bytes or more, twice the 65536 where reads begin to fail.
  // That margin keeps Historia's short texts well below the limit and those of Química well above
  // it, whatever small overhead the memo file adds.
  while (texto.size() < 128 * 1024)
    texto += "Los cronistas discrepan sobre la fecha y sobre cada pormenor del asedio.\n";
  larga->Respuesta += "\n" + texto;
  Abrir_Ventana(false, &banco);
  ASSERT_EQ(ventana_->PcPrincipal->ActivePage()->objectName(), QStringLiteral("TsPresentacion"));

  // Starts "Todos los Temas (Sólo Preguntas)" from the "Informes" menu; the
  // preview's check runs once its report has finished or failed.
  const auto listar = [this](std::function<void(TFormQRepPreview*)> comprobar) {
    bool visto = false;
    test::Al_Terminar_Preview([&](TFormQRepPreview* form) {
      visto = true;
      comprobar(form);
    });
    QMenu* menu = Abrir_Informes();
    ASSERT_NE(menu, nullptr);
    tk::TMenuItem* entrada = Entrada(QStringLiteral("MPListados"), QStringLiteral("MTodosTemasP"));
    ASSERT_NE(entrada, nullptr);
    tk::test::ClickOn(menu, menu->actionGeometry(entrada->QtAction()).center());
    for (int32_t i = 0; i < 400 && !visto; ++i) tk::test::ProcessEvents(5);
    EXPECT_TRUE(visto);
    EXPECT_EQ(test::Preview_Abierto(), nullptr);
  };
  const QStringList historia = {QStringLiteral("¿En qué año cayó Constantinopla?"),
                                QStringLiteral("¿Quién escribió los Comentarios Reales?")};
  const QStringList quimica = {QStringLiteral("¿Cuál es el símbolo del sodio?"),
                               QStringLiteral("¿Cuántos electrones caben en la capa K?")};

  // One recorder covers both listings: the failed one must leave a single notice and the later,
  // good one must add none.
  test::TAvisosGrabados avisos;
  {
    // The bad stretch lasts until the end of this block. Everything after it, the second listing
    // included, reads the same file normally again.
    TMemosIlegibles danado(64 * 1024);
    listar([&](TFormQRepPreview* form) {
      ASSERT_NE(form->Pages(), nullptr);
      EXPECT_EQ(form->Pages()->State(), tk::psFailed);
      tk::test::ProcessEvents(50);  // the error box opens from the window's loop
      // Page 1 was made and stays to be seen; page 2 never was.
      EXPECT_EQ(form->Pages()->PageCount(), 1);
      EXPECT_EQ(FindControl<tk::TQRPreview>(form, QStringLiteral("QRPreview"))->PageNumber(), 1);
      const QString textos = test::Textos_Preview(form).join(u'\n');
      for (const QString& p : historia) EXPECT_TRUE(textos.contains(p)) << p.toStdString();
      for (const QString& p : quimica) EXPECT_FALSE(textos.contains(p)) << p.toStdString();
      EXPECT_EQ(form->Caption(), QStringLiteral(" Todos los Temas (Sólo Preguntas)") +
                                     QString(15, QLatin1Char(' ')));
      EXPECT_EQ(FindControl<tk::TPanel>(form, QStringLiteral("PanelNumPag"))->Caption(),
                QStringLiteral(" Página 1 de 1"));
      // Closing must still be possible after a failure, while printing, setting up the printer,
      // saving and loading are disabled because the report is incomplete.
      EXPECT_TRUE(FindControl<QWidget>(form, QStringLiteral("BtnCerrar"))->isEnabled());
      for (const char* boton : {"BtnPrint", "BtnPrintSetup", "BtnSave", "BtnLoad"})
        EXPECT_FALSE(FindControl<QWidget>(form, QString::fromLatin1(boton))->isEnabled()) << boton;
      tk::test::Screenshot(QStringLiteral("principal_listado_fallido"));
      tk::test::ClickOn(FindControl<QWidget>(form, QStringLiteral("BtnCerrar")));
    });
    // Shows that the failure came through the replaced read. Without it, a report that failed for
    // some other reason could pass for the one wanted here.
    EXPECT_GT(TMemosIlegibles::Fallidas(), 0);
  }
  // One error box, from the global handler, with the engine's read error;
  // one record in the log.
  ASSERT_EQ(avisos.Count(), 1);
  EXPECT_EQ(avisos.Avisos()[0].Kind, kAvisoError);
  EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Error"));
  EXPECT_NE(avisos.Textos()[0].find("error de lectura"), std::string::npos) << avisos.Textos()[0];
  const std::string registro = manejador_.Contenido();
  // A record opens with five asterisks. The first search finds them at position 0 and the second,
  // from position 1, must find no more, so the log holds exactly one record.
  EXPECT_EQ(registro.find("*****"), 0u) << registro;
  EXPECT_EQ(registro.find("*****", 1), std::string::npos) << registro;
  EXPECT_NE(registro.find("Preguntas.BLB"), std::string::npos) << registro;
  EXPECT_NE(registro.find("Código de Error: 9217"), std::string::npos) << registro;
  // The listing table is left closed and unfiltered; the main window stays
  // on its page.
  EXPECT_FALSE(datos_->ListaPreg->Active());
  EXPECT_FALSE(datos_->ListaPreg->Filtered());
  EXPECT_TRUE(ventana_->isVisible());
  EXPECT_EQ(ventana_->PcPrincipal->ActivePage()->objectName(), QStringLiteral("TsPresentacion"));
  tk::test::Screenshot(QStringLiteral("principal_tras_listado_fallido"));

  // The program goes on: with the disk readable again the same listing
  // prints both topics, and the topics page opens.
  listar([&](TFormQRepPreview* form) {
    ASSERT_NE(form->Pages(), nullptr);
    EXPECT_EQ(form->Pages()->State(), tk::psFinished);
    EXPECT_EQ(form->Pages()->PageCount(), 2);
    const QString textos = test::Textos_Preview(form).join(u'\n');
    for (const QString& p : historia + quimica) EXPECT_TRUE(textos.contains(p)) << p.toStdString();
    tk::test::ClickOn(FindControl<QWidget>(form, QStringLiteral("BtnCerrar")));
  });
  EXPECT_EQ(avisos.Count(), 1);
  ventana_->AccionTemas->Execute();
  EXPECT_EQ(ventana_->PcPrincipal->ActivePage()->objectName(), QStringLiteral("TsTemas"));
  EXPECT_TRUE(datos_->TblTemas->Active());
  tk::test::Screenshot(QStringLiteral("principal_temas_tras_listado_fallido"));
}

}  // namespace
}  // namespace marvolen
