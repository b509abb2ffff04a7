// The error handler installed as the application's exception hook, with
// real windows: an engine error from a click, the edit dialogs' pending
// error shown when they first paint, and a paint handler that always raises.
#include "app/core/excepcion.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/avisos.h"
#include "app/core/testing/avisos_grabados.h"
#include "engine/dataset/engine_services.h"
#include "platform/in_out_error.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/data/exception_handler.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

// Counts the "***** " marks that open each record. Stepping 6 characters, the length of the mark,
// past each hit keeps one mark from being counted twice: with one record the mark is found at 0,
// the search from 6 finds nothing, and the result is 1.
int32_t Registros(const std::string& log) {
  int32_t count = 0;
  for (size_t at = 0; (at = log.find("***** ", at)) != std::string::npos; at += 6) ++count;
  return count;
}

class ManejadorVentanasTest : public ::testing::Test {
 protected:
  // Clears the hook to learn the former one, then installs the real handler with logging on and no
  // interceptor.
  void SetUp() override {
    previous_ = tk::SetExceptionHandler(nullptr);
    Instalar_Manejador(true, nullptr);
  }
  void TearDown() override {
    tk::SetExceptionHandler(previous_);
    // Each prepared modal action must have run, or been cleared by the test itself. Leftovers are
    // dropped next, since they would otherwise answer a box in a later test.
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    tk::test::ProcessEvents();
  }

  // Declared before manejador_, which needs its path while being built.
  platform::test::TTempFolder folder_;
  test::TManejadorDePrueba manejador_{folder_.Path()};
  tk::TExceptionHandler previous_;
};

// Used both as an ordinary window and, with a dialog border, as a modal dialog. The button is
// created with the form as its owner, and the tests delete only the form.
class TVentanaBoton : public tk::TForm {
 public:
  explicit TVentanaBoton(QWidget* owner) : tk::TForm(owner) {
    SetName(QStringLiteral("VentanaBoton"));
    SetClientSize(300, 120);
    boton = new tk::TButton(this);
    boton->SetName(QStringLiteral("BtnGuardar"));
    boton->SetCaption(QStringLiteral("&Guardar"));
    boton->SetBounds(100, 40, 100, 30);
  }
  tk::TButton* boton;
};

TEST_F(ManejadorVentanasTest, AnEngineErrorFromAClickIsShownAndLoggedOnce) {
  auto* form = new TVentanaBoton(nullptr);
  form->DoCreate();
  int32_t clicks = 0;
  form->boton->OnClick = [&](tk::TObject*) {
    // Only the first click raises, so the second can show that the window still works.
    if (++clicks == 1) throw ordo::program::EOrdoEngineError(10258);
  };
  tk::test::ShowAndActivate(form);
  int32_t boxes = 0;
  // Must be prepared before the click, because the box runs its own modal loop and the click does
  // not return until it is closed.
  tk::test::OnNextModal([&](QWidget* window) {
    auto* box = dynamic_cast<TFormAvisos*>(window);
    ASSERT_NE(box, nullptr);
    ++boxes;
    EXPECT_EQ(box->Caption(), QStringLiteral("Error"));
    // The CRs of the error text appear as line feeds in the label.
    EXPECT_EQ(box->LblMensaje->Caption(),
              QStringLiteral("Se ha producido el siguiente error:\n\nEste registro está siendo "
                             "modificado por otro usuario"));
    tk::test::Screenshot(QStringLiteral("excepcion_registro_bloqueado"));
    tk::test::PressKey(Qt::Key_Return);
  });
  tk::test::ClickOn(form->boton);
  tk::test::ProcessEvents();
  EXPECT_EQ(boxes, 1);
  const std::string log = manejador_.Contenido();
  EXPECT_EQ(Registros(log), 1);
  EXPECT_NE(log.find("Código de Error: 10258\r\n"), std::string::npos);
  // The loop goes on: the next click works.
  tk::test::WaitUntilActive(form);
  tk::test::ClickOn(form->boton);
  tk::test::ProcessEvents();
  EXPECT_EQ(clicks, 2);
  // The second click raises nothing, so the log must still hold the single record.
  EXPECT_EQ(Registros(manejador_.Contenido()), 1);
  delete form;
}

// A click inside a modal dialog's own loop: the handler shows the error over
// it, the dialog stays open and its next click works.
TEST_F(ManejadorVentanasTest, AnErrorInsideANestedModalLoopLeavesTheDialogWorking) {
  auto* dialog = new TVentanaBoton(nullptr);
  dialog->SetBorderStyle(tk::bsDialog);
  dialog->DoCreate();
  int32_t clicks = 0;
  dialog->boton->OnClick = [&](tk::TObject*) {
    if (++clicks == 1) throw platform::EInOutError("Cannot open file \"x.dat\"", 5);
    dialog->SetModalResult(tk::mrOk);
  };
  int32_t boxes = 0;
  // Modal actions are used up in order: this one serves the dialog, and the next serves the error
  // box that this one's click opens. That click returns only after the box has closed, so boxes is
  // already 1 on the line after it.
  tk::test::OnNextModal([&](QWidget*) {
    tk::test::ClickOn(dialog->boton);
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(dialog->isVisible());
    // The closed box has to give the focus back before the dialog can take another click.
    tk::test::WaitUntilActive(dialog);
    tk::test::ClickOn(dialog->boton);
  });
  tk::test::OnNextModal([&](QWidget* window) {
    auto* box = dynamic_cast<TFormAvisos*>(window);
    ASSERT_NE(box, nullptr);
    ++boxes;
    // The box shows the table's text for code 5, while the log checked below keeps the exception's
    // own message.
    EXPECT_EQ(box->LblMensaje->Caption(), QStringLiteral("Acceso denegado"));
    tk::test::PressKey(Qt::Key_Escape);
  });
  EXPECT_EQ(dialog->ShowModal(), tk::mrOk);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(boxes, 1);
  const std::string log = manejador_.Contenido();
  EXPECT_EQ(Registros(log), 1);
  EXPECT_NE(log.find("Cannot open file \"x.dat\"\r\nCódigo de Error: 5\r\n"), std::string::npos);
  delete dialog;
}

// An edit dialog whose record could not be prepared: its show handler
// registers the error, its first paint shows it and closes the dialog.
class TDialogoEdicion : public tk::TForm {
 public:
  explicit TDialogoEdicion(QWidget* owner) : tk::TForm(owner) {
    SetName(QStringLiteral("FormEdTemas"));
    SetBorderStyle(tk::bsDialog);
    SetClientSize(320, 160);
    auto* edit = new tk::TEdit(this);
    edit->SetBounds(10, 10, 200, 24);
    // The exception is caught here, so the application's hook never sees it; current_exception is
    // valid only inside the catch block.
    OnShow = [](tk::TObject*) {
      try {
        throw ordo::program::EOrdoEngineError(10258);
      } catch (...) {
        Excepcion.Registrar_Error(std::current_exception(), "Error al intentar EDITAR registro.");
      }
    };
    OnPaint = [this](tk::TObject*) {
      ++paints;
      // Hay_Error is false while the box is open, so a repaint beneath it only adds to paints and
      // cannot open a second box or close the dialog early. Close runs once Mostrar_Error has
      // returned, that is, after the user has dismissed the box.
      if (Excepcion.Hay_Error()) {
        Excepcion.Mostrar_Error();
        Excepcion.Borrar_Error();
        Close();
      }
    };
  }
  int32_t paints = 0;
};

TEST_F(ManejadorVentanasTest, TheEditDialogShowsItsPendingErrorOnceAndCloses) {
  auto* dialog = new TDialogoEdicion(nullptr);
  dialog->DoCreate();
  int32_t boxes = 0;
  // Does nothing but use up the turn of the dialog's own modal loop; without it the next action
  // would receive the dialog instead of the box.
  tk::test::OnNextModal([](QWidget*) {});  // the dialog itself
  tk::test::OnNextModal([&](QWidget* window) {
    auto* box = dynamic_cast<TFormAvisos*>(window);
    ASSERT_NE(box, nullptr);
    ++boxes;
    EXPECT_EQ(box->LblMensaje->Caption(),
              QStringLiteral("Error al intentar EDITAR registro.\n\nEste registro está siendo "
                             "modificado por otro usuario"));
    // The dialog repaints under the box: nothing more to show.
    dialog->repaint();
    tk::test::ProcessEvents(50);
    tk::test::PressKey(Qt::Key_Escape);
  });
  // The dialog is closed without a modal result of its own, which ShowModal reports as mrCancel.
  EXPECT_EQ(dialog->ShowModal(), tk::mrCancel);
  EXPECT_EQ(boxes, 1);
  EXPECT_GE(dialog->paints, 1);
  EXPECT_FALSE(Excepcion.Hay_Error());
  const std::string log = manejador_.Contenido();
  EXPECT_EQ(Registros(log), 1);
  EXPECT_NE(log.find("Mensaje de usuario: Error al intentar EDITAR registro.\r\r\n"),
            std::string::npos);
  delete dialog;
}

TEST_F(ManejadorVentanasTest, APaintHandlerThatAlwaysRaisesGivesOneBox) {
  auto* form = new tk::TForm(nullptr);
  form->SetName(QStringLiteral("VentanaRota"));
  form->SetClientSize(300, 200);
  form->OnPaint = [](tk::TObject*) { throw std::runtime_error("No se puede pintar"); };
  int32_t boxes = 0;
  tk::test::OnNextModal([&](QWidget*) {
    ++boxes;
    // Each repaint raises the same error as the one on screen, so all five are dropped rather than
    // queued.
    for (int32_t i = 0; i < 5; ++i) {
      form->repaint();
      tk::test::ProcessEvents(20);
    }
    // Hidden before the box closes: once it has closed, the same error would count as new, and
    // another paint would open another box.
    form->Hide();
    tk::test::PressKey(Qt::Key_Return);
  });
  // A second box would be a fault: it is closed at once.
  tk::test::OnNextModal([&](QWidget* window) {
    ++boxes;
    window->close();
  });
  form->Show();
  // The first paint comes at some later turn of the event loop, so wait for the box in up to 20
  // steps of 50 ms. The 100 ms after that give a second box time to appear.
  for (int32_t i = 0; i < 20 && boxes == 0; ++i) tk::test::ProcessEvents(50);
  tk::test::ProcessEvents(100);
  EXPECT_EQ(boxes, 1);
  // The action prepared for a second box must be left unused; it is then cleared because TearDown
  // expects none pending.
  EXPECT_EQ(tk::test::PendingModalActions(), 1);
  tk::test::ClearModalActions();
  EXPECT_EQ(Registros(manejador_.Contenido()), 1);
  delete form;
}

}  // namespace
}  // namespace marvolen
