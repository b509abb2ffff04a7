// The access-password dialogs as a user meets them: typing into the edits,
// Enter, Esc and the buttons, the error boxes, what ends up in the Clave
// table; and the restore prompt of a real main window that is minimised and
// restored.
#include "app/core/form_password.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "app/core/avisos.h"
#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/flujo_clave.h"
#include "app/core/testing/datos_prueba.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

// Clave_Aceptada is a global that outlives a test, so the constructor resets it before each one.
class PasswordVentanaTest : public ::testing::Test {
 protected:
  PasswordVentanaTest() { Clave_Aceptada = false; }
  void TearDown() override {
    // An action still queued means that a window the test expected never appeared. The queue is
    // then cleared so that the leftover cannot run in the next test.
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    tk::test::ProcessEvents();
  }

  // Expects the next window to be the program's error box with that text,
  // keeps its picture and closes it with Enter.
  void EsperarError(const char* texto, const QString& captura) {
    // The action is only queued here, so EsperarError has to be called before the key or click
    // that opens the box. ASSERT_NE leaves just the lambda, not the test; the count in errores_ is
    // what tells the test that the box came and was checked.
    tk::test::OnNextModal([this, texto, captura](QWidget* window) {
      auto* box = dynamic_cast<TFormAvisos*>(window);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->Caption(), QStringLiteral("Error"));
      EXPECT_EQ(box->LblMensaje->Caption(), QString::fromUtf8(texto));
      tk::test::Screenshot(captura);
      ++errores_;
      tk::test::PressKey(Qt::Key_Return);
    });
  }
  // TypeText takes no target and types into whatever has the focus, hence the SetFocus first.
  static void Teclear(tk::TEdit* edit, const QString& texto) {
    edit->SetFocus();
    tk::test::TypeText(texto);
  }

  test::TDatosPrueba datos_;
  int32_t errores_ = 0;
};

// The queued lambda plays the user while Mostrar_Password is blocked in ShowModal; the
// expectations after that call look at what the closed dialog left behind.
TEST_F(PasswordVentanaTest, AWrongPasswordEmptiesTheEditAndTheRightOneIsAccepted) {
  datos_.GuardarClave("Peñalara");
  tk::test::OnNextModal([this](QWidget* window) {
    auto* form = dynamic_cast<TFormPassword*>(window);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Caption(), QStringLiteral("Clave de Acceso"));
    auto* edit = FindControl<tk::TEdit>(form, QStringLiteral("EditPassword"));
    EXPECT_EQ(edit->PasswordChar(), u'*');
    EXPECT_EQ(edit->MaxLength(), 12);
    EXPECT_EQ(edit->Hint(), QStringLiteral("12 Caracteres Máximo"));
    EXPECT_TRUE(edit->hasFocus());
    // No close box, and a close request from outside is refused.
    EXPECT_FALSE(form->windowFlags() & Qt::WindowCloseButtonHint);
    // porBoton_ is still false at this point, so OnCloseQuery answers no and the form must stay
    // visible.
    form->close();
    tk::test::ProcessEvents();
    EXPECT_TRUE(form->isVisible());

    tk::test::TypeText(QStringLiteral("peñalara"));  // the case counts
    tk::test::Screenshot(QStringLiteral("form_password_tecleada"));
    // Queued before Enter, because the box opens inside the handling of that key. By the time
    // PressKey returns the box has been closed, so errores_ is already 1 on the next line.
    EsperarError(kClaveIncorrecta, QStringLiteral("form_password_incorrecta"));
    tk::test::PressKey(Qt::Key_Return);
    EXPECT_EQ(errores_, 1);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(edit->Text(), QString());
    // hasFocus is true only in the active window, so the form must be active again after the error
    // box before the focus is checked.
    tk::test::WaitUntilActive(form);
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_FALSE(Clave_Aceptada);

    // The second attempt uses the button instead of Enter, so both ways of accepting are exercised
    // in one dialog.
    Teclear(edit, QStringLiteral("Peñalara"));
    tk::test::ClickOn(FindControl<tk::TButton>(form, QStringLiteral("BtnAceptar")));
  });
  EXPECT_EQ(Mostrar_Password(), tk::mrOk);
  EXPECT_TRUE(Clave_Aceptada);
  // The table must be closed again after a failed and a successful check.
  EXPECT_FALSE(datos_.Datos().TblClave->Active());
}

// No password is stored in this test, so guardada stays empty in BtnAceptarClick for the second
// dialog.
TEST_F(PasswordVentanaTest, EscCancelsAndAnEmptyTableAcceptsOnlyAnEmptyPassword) {
  Clave_Aceptada = true;  // a previous answer does not count for this one
  tk::test::OnNextModal([](QWidget*) { tk::test::PressKey(Qt::Key_Escape); });
  EXPECT_EQ(Mostrar_Password(), tk::mrCancel);
  EXPECT_FALSE(Clave_Aceptada);

  // The first Enter compares "x" with the empty stored text, which raises the error box and
  // empties the edit. The second Enter compares empty with empty and ends the dialog with mrOk, so
  // exactly one error is counted.
  tk::test::OnNextModal([this](QWidget* form) {
    EsperarError(kClaveIncorrecta, QStringLiteral("form_password_tabla_vacia"));
    tk::test::TypeText(QStringLiteral("x"));
    tk::test::PressKey(Qt::Key_Return);
    // Without this wait the next Enter could be sent before the dialog is active again after the
    // error box.
    tk::test::WaitUntilActive(form);
    tk::test::PressKey(Qt::Key_Return);  // the edit is empty now
  });
  EXPECT_EQ(Mostrar_Password(), tk::mrOk);
  EXPECT_EQ(errores_, 1);
  EXPECT_TRUE(Clave_Aceptada);
}

// One dialog goes through three submissions: two different texts, a text that cannot be stored,
// and a valid one. After each refusal the stored password must still be "antigua".
TEST_F(PasswordVentanaTest, TheNewPasswordNeedsBothEditsAndTheSameText) {
  datos_.GuardarClave("antigua");
  tk::test::OnNextModal([this](QWidget* window) {
    auto* form = dynamic_cast<TFormNuevaPassword*>(window);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Caption(), QStringLiteral("Nueva Clave de Acceso"));
    auto* nueva = FindControl<tk::TEdit>(form, QStringLiteral("EditNuevaClave"));
    auto* repite = FindControl<tk::TEdit>(form, QStringLiteral("EditRepiteClave"));
    auto* aceptar = FindControl<tk::TButton>(form, QStringLiteral("BtnAceptar"));
    for (tk::TEdit* edit : {nueva, repite}) {
      EXPECT_EQ(edit->PasswordChar(), u'*');
      EXPECT_EQ(edit->MaxLength(), 12);
      EXPECT_EQ(edit->Hint(), QStringLiteral("12 Caracteres Máximo"));
    }
    EXPECT_FALSE(aceptar->Enabled());
    // One filled edit is not enough; the button has to wait for the second text, even though that
    // text differs.
    Teclear(nueva, QStringLiteral("uno"));
    EXPECT_FALSE(aceptar->Enabled());
    Teclear(repite, QStringLiteral("dos"));
    EXPECT_TRUE(aceptar->Enabled());
    tk::test::Screenshot(QStringLiteral("form_nueva_password"));

    EsperarError(kClavesNoCoinciden, QStringLiteral("form_nueva_password_no_coinciden"));
    tk::test::PressKey(Qt::Key_Return);
    tk::test::WaitUntilActive(form);
    EXPECT_EQ(errores_, 1);
    EXPECT_EQ(nueva->Text(), QString());
    EXPECT_EQ(repite->Text(), QString());
    EXPECT_TRUE(nueva->hasFocus());
    // The test never disables the button itself: Vaciar empties the edits, and their change events
    // do it.
    EXPECT_FALSE(aceptar->Enabled());
    // The table holds the scrambled form, so the expected value is scrambled too before comparing.
    EXPECT_EQ(datos_.ClaveGuardada(), Codificar_Clave("antigua"));

    // A password whose scrambled form CLAVE could not keep.
    Teclear(nueva, QStringLiteral("¬"));
    Teclear(repite, QStringLiteral("¬"));
    EsperarError(kClaveNoGuardable, QStringLiteral("form_nueva_password_no_guardable"));
    tk::test::ClickOn(aceptar);
    tk::test::WaitUntilActive(form);
    EXPECT_EQ(errores_, 2);
    EXPECT_EQ(nueva->Text(), QString());
    EXPECT_EQ(datos_.ClaveGuardada(), Codificar_Clave("antigua"));

    // Thirteen characters cannot be typed.
    Teclear(nueva, QStringLiteral("abcdefghijklm"));
    // The limit of 12 drops the last letter, "m". The repeat is typed with 12 letters, so the two
    // edits match and Enter stores them.
    EXPECT_EQ(nueva->Text(), QStringLiteral("abcdefghijkl"));
    Teclear(repite, QStringLiteral("abcdefghijkl"));
    tk::test::PressKey(Qt::Key_Return);
  });
  EXPECT_EQ(Mostrar_Nueva_Password(), tk::mrOk);
  EXPECT_EQ(datos_.ClaveGuardada(), Codificar_Clave("abcdefghijkl"));
  EXPECT_FALSE(datos_.Datos().TblClave->Active());
}

TEST_F(PasswordVentanaTest, TheFirstNewPasswordAppendsTheRowAndCancelStoresNothing) {
  // FormShow has already put the focus in EditNuevaClave, so the text can be typed at once.
  // BtnAceptar is still disabled with one edit filled, but BtnCancelar works.
  tk::test::OnNextModal([](QWidget* form) {
    tk::test::TypeText(QStringLiteral("x"));
    tk::test::ClickOn(FindControl<tk::TButton>(form, QStringLiteral("BtnCancelar")));
  });
  EXPECT_EQ(Mostrar_Nueva_Password(), tk::mrCancel);
  EXPECT_EQ(datos_.ClaveGuardada(), "");

  tk::test::OnNextModal([](QWidget* form) {
    tk::test::TypeText(QStringLiteral("Árbol"));
    FindControl<tk::TEdit>(form, QStringLiteral("EditRepiteClave"))->SetFocus();
    tk::test::TypeText(QStringLiteral("Árbol"));
    tk::test::PressKey(Qt::Key_Return);
  });
  EXPECT_EQ(Mostrar_Nueva_Password(), tk::mrOk);
  // The table had no row before this, so a match shows that Edit appended one. The accented
  // capital also goes through the conversion from QString to std::string on the way in and again
  // in the check below.
  EXPECT_EQ(datos_.ClaveGuardada(), Codificar_Clave("Árbol"));
  // And the check dialog takes it.
  tk::test::OnNextModal([](QWidget*) {
    tk::test::TypeText(QStringLiteral("Árbol"));
    tk::test::PressKey(Qt::Key_Return);
  });
  EXPECT_EQ(Mostrar_Password(), tk::mrOk);
}

// A main window with the presentation page and another page, wired to the
// password flow as the program's main window is.
class TVentanaPrincipalPrueba : public tk::TForm {
 public:
  explicit TVentanaPrincipalPrueba(QWidget* owner) : tk::TForm(owner) {
    SetName(QStringLiteral("VentanaPrincipalPrueba"));
    SetCaption(QStringLiteral("Marvolen V1.20"));
    SetClientSize(420, 220);
    // The label's caption stands for the current page: the hooks compare it with "Presentación"
    // and set it to that.
    pagina = new tk::TLabel(this);
    pagina->SetName(QStringLiteral("LblPagina"));
    pagina->SetBounds(20, 20, 300, 20);
    pagina->SetCaption(QStringLiteral("Preguntas"));
  }
  tk::TLabel* pagina;
};

class FlujoVentanaTest : public PasswordVentanaTest {
 protected:
  // Keeps the previous main form and hooks before replacing them, so that the destructor can put
  // them back. Preguntar is left unset in the hooks, and the restore prompt is then the real
  // TFormPassword.
  FlujoVentanaTest() {
    app_ = tk::Application();
    anteriorPrincipal_ = app_->MainForm();
    ventana_ = new TVentanaPrincipalPrueba(nullptr);
    ventana_->DoCreate();
    app_->SetMainForm(ventana_);
    anteriores_ = SetGanchosClave({
        .En_Presentacion = [this] { return ventana_->pagina->Caption() == "Presentación"; },
        .Mostrar_Presentacion = [this] { ventana_->pagina->SetCaption("Presentación"); },
    });
    Instalar_Flujo_Clave();
    // These flags are globals, so each test starts from a known state: not minimised, not asking,
    // and on the questions page.
    Minimizado = Pidiendo_Clave = false;
    Modo_Actual = kModoPreguntas;
  }
  // The handlers, the hooks that capture this and the main form pointer are all replaced before
  // the window is deleted, so nothing is left pointing to it. The globals go back to values that
  // other tests can start from.
  ~FlujoVentanaTest() override {
    app_->OnMinimize = nullptr;
    app_->OnRestore = nullptr;
    SetGanchosClave(anteriores_);
    app_->SetMainForm(anteriorPrincipal_);
    delete ventana_;
    Config_CLAVE_HABILITADA = false;
    Minimizado = false;
    Modo_Actual = kModoPresentacion;
  }
  // Events are processed after the state change so that the application's minimise handling has
  // run when the test looks at Minimizado. Restaurar does the same for the restore.
  void Minimizar() {
    ventana_->SetWindowState(tk::wsMinimized);
    tk::test::ProcessEvents(50);
  }
  void Restaurar() {
    ventana_->SetWindowState(tk::wsNormal);
    tk::test::ProcessEvents(50);
  }

  tk::TApplication* app_;
  tk::TForm* anteriorPrincipal_;
  TVentanaPrincipalPrueba* ventana_;
  TGanchosClave anteriores_;
};

TEST_F(FlujoVentanaTest, MinimiseAndRestoreWithThePasswordEnabled) {
  datos_.GuardarClave("clave");
  Config_CLAVE_HABILITADA = true;
  tk::test::ShowAndActivate(ventana_);
  Minimizar();
  EXPECT_TRUE(Minimizado);

  // Cancel: the prompt came over the presentation page, and the window goes
  // back to being minimised.
  int32_t preguntas = 0;
  // Runs inside Restaurar, while the prompt is open. This is the one moment at which
  // Pidiendo_Clave can be seen true; after the prompt it must be false again.
  tk::test::OnNextModal([&](QWidget* window) {
    ++preguntas;
    EXPECT_NE(dynamic_cast<TFormPassword*>(window), nullptr);
    EXPECT_EQ(ventana_->pagina->Caption(), QStringLiteral("Presentación"));
    EXPECT_EQ(Modo_Actual, kModoPresentacion);
    EXPECT_TRUE(Pidiendo_Clave);
    tk::test::Screenshot(QStringLiteral("flujo_clave_restaurar"));
    tk::test::PressKey(Qt::Key_Escape);
  });
  Restaurar();
  EXPECT_EQ(preguntas, 1);
  // Cancelling minimises the window again, so the second Restaurar below needs no Minimizar before
  // it.
  EXPECT_TRUE(ventana_->isMinimized());
  EXPECT_TRUE(Minimizado);
  EXPECT_FALSE(Pidiendo_Clave);

  // The right password: the window stays.
  tk::test::OnNextModal([&](QWidget*) {
    ++preguntas;
    tk::test::TypeText(QStringLiteral("clave"));
    tk::test::PressKey(Qt::Key_Return);
  });
  Restaurar();
  EXPECT_EQ(preguntas, 2);
  EXPECT_FALSE(ventana_->isMinimized());
  EXPECT_FALSE(Minimizado);
}

// The counter shows that no prompt is requested, and the page and mode checks show that the window
// did not switch to the presentation page on the way.
TEST_F(FlujoVentanaTest, MinimiseAndRestoreWithThePasswordDisabled) {
  Config_CLAVE_HABILITADA = false;
  int32_t preguntas = 0;
  // Replaces the fixture's hooks; the returned set is not needed, as anteriores_ still holds the
  // one to restore. Preguntar answers mrCancel, so an unwanted question would be counted instead
  // of opening a dialog.
  SetGanchosClave({
      .En_Presentacion = [this] { return ventana_->pagina->Caption() == "Presentación"; },
      .Mostrar_Presentacion = [this] { ventana_->pagina->SetCaption("Presentación"); },
      .Preguntar =
          [&] {
            ++preguntas;
            return tk::mrCancel;
          },
  });
  tk::test::ShowAndActivate(ventana_);
  Minimizar();
  EXPECT_TRUE(Minimizado);
  Restaurar();
  EXPECT_EQ(preguntas, 0);
  EXPECT_FALSE(ventana_->isMinimized());
  EXPECT_FALSE(Minimizado);
  EXPECT_EQ(ventana_->pagina->Caption(), QStringLiteral("Preguntas"));
  EXPECT_EQ(Modo_Actual, kModoPreguntas);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace marvolen
