// The topics page and the levels window with their dialogs, over the sample
// bank: driven by name, keys through QTest, screenshots kept. Adding,
// renaming (with the questions' copies) and deleting (with the topic's
// questions) topics and levels; the accept button while a text is empty;
// "No" to the delete question; Esc and Cancelar; the counters and the
// emptiness messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/bank/banco_comun.h"
#include "app/bank/ed_niveles.h"
#include "app/bank/ed_temas.h"
#include "app/bank/niveles.h"
#include "app/bank/temas.h"
#include "app/bank/testing/banco_prueba.h"
#include "app/core/modulo_datos.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/actions.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/db_grid.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/memo.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

// Spelled in mixed case as the sample bank stores it. Names typed in the dialog come out in upper
// case, so this exact text disappears from the table once the topic is renamed.
const std::string kMatematicas = "Matemáticas";

// Types into a data edit as a user would: focus, select all, type.
void Escribir(QWidget* control, const QString& texto) {
  // The focus change is processed before the selection is made, so that arriving focus cannot
  // disturb it. The typed text then replaces the whole selection; with an empty text the old
  // contents merely stay selected.
  control->setFocus();
  tk::test::ProcessEvents();
  if (auto* edit = dynamic_cast<tk::TEdit*>(control)) edit->selectAll();
  if (auto* memo = dynamic_cast<tk::TMemo*>(control)) memo->selectAll();
  tk::test::TypeText(texto);
}

// Looks the button up by object name, so it serves the topic dialog and the level dialog alike.
tk::TButton* Aceptar(QWidget* dialogo) {
  return FindControl<tk::TButton>(dialogo, QStringLiteral("BtnAceptar"));
}

// Runs over the full sample bank. The page is deleted in TearDown, while banco_ still holds the
// tables open; banco_ itself goes later, with the fixture's members.
class TemasVentanaTest : public ::testing::Test {
 protected:
  // A modal action still pending means that an expected dialog never opened. The queue is cleared
  // anyway so that a failed test cannot hand its action to the next one. temas_ is null in a test
  // that never opens the page, and deleting null does nothing.
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    delete temas_;
    tk::test::ProcessEvents();
  }

  // The page is created without an owner, so it stands as a window of its own here and TearDown
  // has to delete it.
  void Abrir_Temas() {
    temas_ = tk::CreateForm<TFormTemas>(nullptr);
    tk::test::ShowAndActivate(temas_);
  }

  std::unique_ptr<test::TBancoPrueba> banco_ = std::make_unique<test::TBancoPrueba>();
  TFormTemas* temas_ = nullptr;
};

// The modal action is queued before the click because Click does not return until the dialog has
// closed. The checks after it therefore see the finished insertion: five topics instead of four,
// and the table back in browse state.
TEST_F(TemasVentanaTest, AddATopicOnlyOnceItsNameIsTyped) {
  Abrir_Temas();
  EXPECT_EQ(temas_->PnlCaption->Caption(), QStringLiteral(" Temas (4 registros)"));
  tk::test::Screenshot(QStringLiteral("bank_temas"));
  tk::test::OnNextModal([](QWidget* w) {
    auto* dialogo = dynamic_cast<TFormEdTemas*>(w);
    ASSERT_NE(dialogo, nullptr);
    EXPECT_EQ(dialogo->Caption(), QStringLiteral("Añadir Tema"));
    EXPECT_FALSE(Aceptar(w)->isEnabled());
    EXPECT_EQ(dialogo->Tabla()->State(), tk::dsInsert);
    // The typing that follows sets no focus of its own, so it reaches the name only because the
    // dialog starts with the focus there.
    EXPECT_TRUE(dialogo->EditTema->hasFocus());
    tk::test::TypeText(QStringLiteral("física"));
    EXPECT_EQ(dialogo->EditTema->Text(), QStringLiteral("FÍSICA"));  // upper case
    EXPECT_TRUE(Aceptar(w)->isEnabled());
    tk::test::Screenshot(QStringLiteral("bank_ed_temas_anadir"));
    tk::test::ClickOn(Aceptar(w));
  });
  temas_->BtnAnadir->Click();
  EXPECT_EQ(temas_->PnlCaption->Caption(), QStringLiteral(" Temas (5 registros)"));
  EXPECT_EQ(banco_->Contar("Temas", "TEMA", "FÍSICA"), 1);
  EXPECT_EQ(banco_->Datos().TblTemas->State(), tk::dsBrowse);
}

// Walks the accept button through the name's states: existing text enables it, an empty text and
// three blanks disable it, and one visible letter enables it again. Leaving through Cancelar must
// then keep the stored name.
TEST_F(TemasVentanaTest, AceptarFollowsTheTextAndEmptyingItDisablesIt) {
  Abrir_Temas();
  banco_->Ir_A_Tema(kMatematicas);
  tk::test::OnNextModal([](QWidget* w) {
    auto* dialogo = dynamic_cast<TFormEdTemas*>(w);
    ASSERT_NE(dialogo, nullptr);
    EXPECT_EQ(dialogo->Caption(), QStringLiteral("Editar Tema"));
    EXPECT_TRUE(Aceptar(w)->isEnabled());
    // The empty text only focuses and selects; the Delete key below does the clearing.
    Escribir(dialogo->EditTema, QString());
    tk::test::PressKey(Qt::Key_Delete);
    EXPECT_TRUE(dialogo->EditTema->Text().isEmpty());
    EXPECT_FALSE(Aceptar(w)->isEnabled());
    tk::test::TypeText(QStringLiteral("   "));
    EXPECT_FALSE(Aceptar(w)->isEnabled());  // blanks are no name
    tk::test::TypeText(QStringLiteral("X"));
    EXPECT_TRUE(Aceptar(w)->isEnabled());
    tk::test::ClickOn(FindControl<tk::TButton>(w, QStringLiteral("BtnCancelar")));
  });
  // Opened directly instead of through the page, because Abrir discards the modal result that is
  // checked here.
  EXPECT_EQ(Mostrar_Dialogo<TFormEdTemas>(kModoEditar), tk::mrCancel);
  EXPECT_EQ(banco_->Contar("Temas", "TEMA", kMatematicas), 1);
}

// Each question stores the topic's code and also a copy of its name. The test takes the code
// before renaming and uses it to tell which rows should have changed.
TEST_F(TemasVentanaTest, RenamingATopicRenamesItsQuestionsCopies) {
  Abrir_Temas();
  banco_->Ir_A_Tema(kMatematicas);
  const int32_t codigo = banco_->Datos().TblTemas->FieldByName("CODIGO")->AsInteger();
  const int32_t preguntas = banco_->Preguntas_De(kMatematicas);
  // With a single question, a rename that reached only the first one would pass unnoticed.
  ASSERT_GT(preguntas, 1);
  tk::test::OnNextModal([](QWidget* w) {
    auto* dialogo = dynamic_cast<TFormEdTemas*>(w);
    ASSERT_NE(dialogo, nullptr);
    Escribir(dialogo->EditTema, QStringLiteral("aritmética"));
    tk::test::ClickOn(Aceptar(w));
  });
  // Calls the grid's handler directly, which executes AccionEditar on the topic selected above.
  temas_->GridTemas->OnDblClick(temas_->GridTemas);
  EXPECT_EQ(banco_->Contar("Temas", "TEMA", "ARITMÉTICA"), 1);
  EXPECT_EQ(banco_->Contar("Temas", "TEMA", kMatematicas), 0);
  // Every question of the topic, and no other, carries the new name.
  int32_t renombradas = 0;
  for (const std::string& fila : banco_->Filas("Preguntas", {"CODTEMA", "TEMA"})) {
    // A row reads "code|name". Keeping the separator in the prefix stops code 1 from matching code
    // 12: "1|" does not begin "12|...". The comparison works both ways, so a question of another
    // topic that carries the new name fails as well.
    const bool delTema = fila.rfind(std::to_string(codigo) + "|", 0) == 0;
    EXPECT_EQ(delTema, fila.ends_with("|ARITMÉTICA")) << fila;
    renombradas += delTema ? 1 : 0;
  }
  EXPECT_EQ(renombradas, preguntas);
  // A listing filtered on the new name finds them all.
  ordo::TOrdoTable lista(nullptr);
  // A separate table object opens the questions by itself, so the result does not depend on the
  // position or state of the data module's tables.
  lista.SetDatabaseName("Vudidor");
  lista.SetTableName("Preguntas.DAT");
  lista.SetFilter("TEMA = 'ARITMÉTICA'");
  lista.SetFiltered(true);
  lista.Open();
  EXPECT_EQ(lista.RecordCount(), preguntas);
  lista.Close();
  // The questions page's table shows the new name too.
  EXPECT_EQ(banco_->Datos().TblPreguntas->FieldByName("TEMA")->AsString(), "ARITMÉTICA");
}

// Goes through the deletion twice, first answering No and then Yes. The code is read beforehand
// because the topic's row is gone by the time its questions are counted.
TEST_F(TemasVentanaTest, DeletingATopicDeletesExactlyItsQuestionsAfterSi) {
  Abrir_Temas();
  banco_->Ir_A_Tema(kMatematicas);
  const int32_t codigo = banco_->Datos().TblTemas->FieldByName("CODIGO")->AsInteger();
  const size_t antes = banco_->Filas("Preguntas", {"CODIGO"}).size();
  {
    // "No" keeps the dialog open and deletes nothing; Cancelar then leaves.
    test::TAvisosGrabados avisos({false});
    tk::test::OnNextModal([&](QWidget* w) {
      EXPECT_EQ(w->windowTitle(), QStringLiteral("Eliminar Tema"));
      EXPECT_FALSE(FindControl<tk::TPanel>(w, QStringLiteral("PnlDatos"))->isEnabled());
      EXPECT_TRUE(FindControl<tk::TButton>(w, QStringLiteral("BtnCancelar"))->hasFocus());
      tk::test::ClickOn(Aceptar(w));
      // A fatal check, since the lines below index the first recorded message. It leaves only this
      // lambda, not the whole test.
      ASSERT_EQ(avisos.Count(), 1);
      EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Eliminar Registro"));
      EXPECT_EQ(avisos.Avisos()[0].Texto, QStringLiteral("¿Desea ELIMINAR el registro actual?"));
      EXPECT_TRUE(avisos.Avisos()[0].DefaultNo);
      EXPECT_TRUE(w->isVisible());
      tk::test::ClickOn(FindControl<tk::TButton>(w, QStringLiteral("BtnCancelar")));
    });
    temas_->BtnEliminar->Click();
    EXPECT_EQ(banco_->Filas("Preguntas", {"CODIGO"}).size(), antes);
  }
  // The recorder that answered No ended with the block above; from here on the question is
  // answered Yes.
  test::TAvisosGrabados avisos({true});
  tk::test::OnNextModal([](QWidget* w) { tk::test::ClickOn(Aceptar(w)); });
  temas_->BtnEliminar->Click();
  EXPECT_EQ(banco_->Contar("Temas", "TEMA", kMatematicas), 0);
  EXPECT_EQ(banco_->Contar("Preguntas", "CODTEMA", std::to_string(codigo)), 0);
  // Preguntas_De counts in the sample kept in memory, not in the table, so it still gives the
  // topic's original number of questions after they have been deleted.
  EXPECT_EQ(banco_->Filas("Preguntas", {"CODIGO"}).size(),
            antes - static_cast<size_t>(banco_->Preguntas_De(kMatematicas)));
  EXPECT_EQ(temas_->PnlCaption->Caption(), QStringLiteral(" Temas (3 registros)"));
}

// Compares the full list of codes and names before and after each way out. Delete mode has only
// the Esc case here; its Cancelar is pressed in the deletion test.
TEST_F(TemasVentanaTest, EscAndCancelarLeaveTheTableUnchanged) {
  Abrir_Temas();
  banco_->Ir_A_Tema(kMatematicas);
  const std::vector<std::string> antes = banco_->Filas("Temas", {"CODIGO", "TEMA"});
  struct Caso {
    const char* Nombre;
    uint8_t Modo;
    bool Esc;
  };
  for (const Caso& caso : {Caso{"añadir, Esc", kModoAnadir, true},
                           Caso{"añadir, Cancelar", kModoAnadir, false},
                           Caso{"editar, Esc", kModoEditar, true},
                           Caso{"editar, Cancelar", kModoEditar, false},
                           Caso{"eliminar, Esc", kModoEliminar, true}}) {
    SCOPED_TRACE(caso.Nombre);
    tk::test::OnNextModal([&](QWidget* w) {
      auto* dialogo = dynamic_cast<TFormEdTemas*>(w);
      ASSERT_NE(dialogo, nullptr);
      // Delete mode disables the data panel, so there is nothing to type into.
      if (caso.Modo != kModoEliminar) {
        Escribir(dialogo->EditTema, QStringLiteral("NUEVO NOMBRE"));
        // Esc in the edit first takes the typing back; the next one closes.
        if (caso.Esc) dialogo->BtnCancelar->setFocus();
      }
      if (caso.Esc)
        tk::test::PressKey(Qt::Key_Escape);
      else
        tk::test::ClickOn(dialogo->BtnCancelar);
    });
    EXPECT_EQ(Mostrar_Dialogo<TFormEdTemas>(caso.Modo), tk::mrCancel);
    // A cancelled insert or edit must not leave the table in its editing state, which would also
    // spoil the next case of the loop.
    EXPECT_EQ(banco_->Datos().TblTemas->State(), tk::dsBrowse);
    EXPECT_EQ(banco_->Filas("Temas", {"CODIGO", "TEMA"}), antes);
  }
}

// Counters and emptiness messages over tables of 0, 1 and 2 rows.
class ContadoresVentanaTest : public ::testing::Test {
 protected:
  // The tests of this fixture own their windows through unique_ptr, so these are already gone here
  // and only queued actions and events remain.
  void TearDown() override {
    tk::test::ClearModalActions();
    tk::test::ProcessEvents();
  }
  // Writes a row straight to the table, without a dialog, so no counter is refreshed by it. Post
  // is what completes the record.
  void Agregar(tk::TDataSet* tabla, const char* campo, const std::string& valor) {
    tabla->Append();
    tabla->FieldByName(campo)->SetAsString(valor);
    tabla->Post();
  }
  test::TBancoPrueba banco_{false};
};

// The pass number equals the row count: nothing is added for 0, and passes 1 and 2 add one row
// each to both tables. Only one row takes the singular "registro".
TEST_F(ContadoresVentanaTest, CounterCaptionsForZeroOneAndTwoRows) {
  std::unique_ptr<TFormTemas> temas(tk::CreateForm<TFormTemas>(nullptr));
  tk::test::ShowAndActivate(temas.get());
  const char* const esperados[][2] = {{" Temas (0 registros)", "Niveles (0 registros)"},
                                      {" Temas (1 registro)", "Niveles (1 registro)"},
                                      {" Temas (2 registros)", "Niveles (2 registros)"}};
  for (int32_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    if (n > 0) {
      Agregar(banco_.Datos().TblTemas, "TEMA", "TEMA " + std::to_string(n));
      Agregar(banco_.Datos().TblNiveles, "NIVEL", "NIVEL " + std::to_string(n));
    }
    // The rows were added behind the page's back, so its show handler is called by hand to rewrite
    // the counter.
    temas->FormShow(temas.get());
    EXPECT_EQ(temas->PnlCaption->Caption(), QString::fromUtf8(esperados[n][0]));
    // The levels window is opened afresh in each pass and carries its counter in the window title,
    // not in a panel.
    tk::test::OnNextModal([&](QWidget* w) {
      EXPECT_EQ(w->windowTitle(), QString::fromUtf8(esperados[n][1]));
      if (n == 2) tk::test::Screenshot(QStringLiteral("bank_niveles"));
      tk::test::PressKey(Qt::Key_Escape);
    });
    Mostrar_Dialogo<TFormNiveles>(kModoAnadir);
  }
}

// Executes the actions themselves, the route that buttons and menus share, and expects one error
// message from each and no dialog.
TEST_F(ContadoresVentanaTest, EditAndDeleteOnAnEmptyTableSayItAndOpenNothing) {
  std::unique_ptr<TFormTemas> temas(tk::CreateForm<TFormTemas>(nullptr));
  std::unique_ptr<TFormNiveles> niveles(tk::CreateForm<TFormNiveles>(nullptr));
  struct Caso {
    tk::TAction* Accion;
    const char* Titulo;
    const char* Texto;
  };
  const Caso casos[] = {
      {temas->AccionEditar, "Error al editar Tema.", "La base de datos de Temas está vacía."},
      {temas->AccionEliminar, "Error al eliminar Tema.", "La base de datos de Temas está vacía."},
      {niveles->AccionEditar, "Error al editar Nivel.", "La base de datos de Niveles está vacía."},
      {niveles->AccionEliminar, "Error al eliminar Nivel.",
       "La base de datos de Niveles está vacía."},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.Titulo);
    // A new recorder per case, so that the count of one refers to this action alone.
    test::TAvisosGrabados avisos;
    caso.Accion->Execute();
    ASSERT_EQ(avisos.Count(), 1);
    EXPECT_EQ(avisos.Avisos()[0].Caption, QString::fromUtf8(caso.Titulo));
    EXPECT_EQ(avisos.Avisos()[0].Texto, QString::fromUtf8(caso.Texto));
    EXPECT_EQ(avisos.Avisos()[0].Kind, kAvisoError);
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
  }
  EXPECT_EQ(temas->PnlCaption->Caption(), QStringLiteral(" Temas (0 registros)"));
}

// Levels differ from topics on deletion: the questions stay. Renaming does rewrite the level name
// copied into them; what has to hold throughout is their number and their CODNIVEL. The topics
// page is never opened here.
TEST_F(TemasVentanaTest, LevelsAddRenameAndDeleteWithoutTouchingQuestions) {
  std::unique_ptr<TFormNiveles> niveles(tk::CreateForm<TFormNiveles>(nullptr));
  tk::TDataSet* tabla = banco_->Datos().TblNiveles;
  const size_t preguntas = banco_->Filas("Preguntas", {"CODIGO"}).size();
  // Add.
  tk::test::OnNextModal([](QWidget* w) {
    auto* dialogo = dynamic_cast<TFormEdNiveles*>(w);
    ASSERT_NE(dialogo, nullptr);
    EXPECT_EQ(dialogo->Caption(), QStringLiteral("Añadir Nivel"));
    EXPECT_FALSE(Aceptar(w)->isEnabled());
    tk::test::TypeText(QStringLiteral("experto"));
    tk::test::Screenshot(QStringLiteral("bank_ed_niveles_anadir"));
    tk::test::ClickOn(Aceptar(w));
  });
  niveles->AccionAnadir->Execute();
  EXPECT_EQ(niveles->Caption(), QStringLiteral("Niveles (4 registros)"));
  EXPECT_EQ(banco_->Contar("Niveles", "NIVEL", "EXPERTO"), 1);
  // Rename "Básico": every question of the level carries the new name.
  ASSERT_TRUE(tabla->Locate("NIVEL", tk::Variant(std::string("Básico")), {}));
  // Taken before the rename, since the code is what still identifies the level's questions once
  // its name has changed and its row is gone.
  const std::string codigo = tabla->FieldByName("CODIGO")->AsString();
  const int32_t delNivel = banco_->Contar("Preguntas", "CODNIVEL", codigo);
  ASSERT_GT(delNivel, 0);
  tk::test::OnNextModal([](QWidget* w) {
    auto* dialogo = dynamic_cast<TFormEdNiveles*>(w);
    ASSERT_NE(dialogo, nullptr);
    Escribir(dialogo->EditNivel, QStringLiteral("inicial"));
    tk::test::ClickOn(Aceptar(w));
  });
  niveles->GridNiveles->OnDblClick(niveles->GridNiveles);
  EXPECT_EQ(banco_->Contar("Preguntas", "NIVEL", "INICIAL"), delNivel);
  EXPECT_EQ(banco_->Contar("Preguntas", "NIVEL", "Básico"), 0);
  // Delete it: the questions stay, with their code and name.
  test::TAvisosGrabados avisos({true});
  tk::test::OnNextModal([](QWidget* w) { tk::test::ClickOn(Aceptar(w)); });
  // Acts on the current record, so it relies on the rename having left the table on that level.
  niveles->AccionEliminar->Execute();
  EXPECT_EQ(banco_->Contar("Niveles", "NIVEL", "INICIAL"), 0);
  EXPECT_EQ(banco_->Filas("Preguntas", {"CODIGO"}).size(), preguntas);
  EXPECT_EQ(banco_->Contar("Preguntas", "CODNIVEL", codigo), delNivel);
  // Three levels at the start, four after the addition and three again now.
  EXPECT_EQ(niveles->Caption(), QStringLiteral("Niveles (3 registros)"));
}

}  // namespace
}  // namespace marvolen
