// The page header and footer lists with their dialogs, and the stamping of
// an entry onto the current exam: three entries on screen with the current
// one in maroon, add, edit and delete, the emptiness messages, a choice
// made only by Seleccionar or a double click, the list's table opened and
// closed as found, and the exam's copies kept when an entry changes later.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/bank/banco_comun.h"
#include "app/bank/ed_textos.h"
#include "app/bank/lista_textos.h"
#include "app/bank/testing/banco_prueba.h"
#include "app/core/modulo_datos.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_ctrl_grid.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/memo.h"
#include "toolkit/ui/speed_button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

// Looks the button up by control name, so one test body can drive both entry dialogs without
// knowing their classes.
tk::TButton* Aceptar(QWidget* dialogo) {
  return FindControl<tk::TButton>(dialogo, QStringLiteral("BtnAceptar"));
}

// One of the two lists.
struct TLista {
  const char* Nombre;
  // Takes the data module as an argument because the list of cases is static and outlives each
  // test's module; a stored table pointer would go stale.
  std::function<tk::TDataSet*(TFormDatos&)> Tabla;
  // The name under which banco_ reads the table's rows. It is not the same as Nombre for the
  // footers: "Pies" against "Pie".
  const char* Fichero;
  const char* Campo;
  const char* Prefijo;
  std::function<TFormListaTextos*()> Crear;
  std::function<bool(const std::function<void()>&)> Elegir;
  std::function<void()> Aplicar;
  const char* CampoCodigo;  // in Examen
  const char* CampoCopia;   // in Examen
  // Title for a refused edit, title for a refused delete, then the message both share. The
  // empty-list test indexes them in this order.
  const char* Vacia[3];
};

// Built on the first call and kept for the whole run; each test loops over it so that both lists
// meet the same checks.
const std::vector<TLista>& Listas() {
  static const std::vector<TLista> listas = {
      {"Encabezado", [](TFormDatos& d) -> tk::TDataSet* { return d.TblEncabezados; },
       "Encabezado", "ENCABEZADO", "Encabezados (",
       [] { return static_cast<TFormListaTextos*>(new TFormEncabezado(nullptr)); },
       Elegir_Encabezado, Aplicar_Encabezado, "ENCABEZADO", "M_ENCABEZADO",
       {"Error al editar Encabezado.", "Error al eliminar Encabezado.",
        "La base de datos de Encabezados está vacía."}},
      {"Pie", [](TFormDatos& d) -> tk::TDataSet* { return d.TblPies; }, "Pies", "PIE",
       "Pie de Informe (", [] { return static_cast<TFormListaTextos*>(new TFormPie(nullptr)); },
       Elegir_Pie, Aplicar_Pie, "PIE", "M_PIE",
       {"Error al editar Pie de Informe.", "Error al eliminar Pie de Informe.",
        "La base de datos de Pie de Informes está vacía."}},
  };
  return listas;
}

// Adds one entry and leaves the table open or closed as it was found, so a test can still check
// that the list itself opens and closes it.
void Agregar(tk::TDataSet* tabla, const char* campo, const std::string& texto) {
  const bool abierta = tabla->Active();
  tabla->Open();
  tabla->Append();
  tabla->FieldByName(campo)->SetAsString(texto);
  tabla->Post();
  if (!abierta) tabla->Close();
}

// The framework makes a new fixture for each test, so no test sees another's rows. The two lists
// looped over inside one test do share banco_.
class ListaTextosVentanaTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // An action still queued means a window the test expected never opened. The count fails the
    // test, and clearing the queue keeps the action from firing in the next one.
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    tk::test::ProcessEvents();
  }

  // n rows in the current exam.
  void Examen_De(int32_t n) {
    // Appends without emptying the table first and closes it at the end, so callers start from an
    // exam that is closed and has no rows.
    tk::TDataSet* examen = banco_.Datos().TblExamen;
    examen->Open();
    for (int32_t i = 0; i < n; ++i) {
      examen->Append();
      examen->FieldByName("TEMA")->SetAsString("TEMA " + std::to_string(i));
      // INDICE counts from 1 while the topic names count from 0: n = 3 gives "TEMA 0" to "TEMA 2"
      // with indices 1 to 3.
      examen->FieldByName("INDICE")->SetAsInteger(i + 1);
      examen->Post();
    }
    examen->Close();
  }
  // Each row comes back as its code and text joined by a bar, such as "2|text", so one string
  // comparison covers both fields.
  std::vector<std::string> Examen(const TLista& l) {
    return banco_.Filas("Examen", {l.CampoCodigo, l.CampoCopia});
  }

  // Starts with two entries in each list; the expected counters of 4 after two additions and 3
  // after one rest on that.
  test::TBancoPrueba banco_;
};

// Each list gets a third and a fourth entry, so that there are more entries than the three panels
// can show.
TEST_F(ListaTextosVentanaTest, ThreeEntriesAtATimeTheCurrentOneInMaroon) {
  for (const TLista& l : Listas()) {
    SCOPED_TRACE(l.Nombre);
    tk::TDataSet* tabla = l.Tabla(banco_.Datos());
    Agregar(tabla, l.Campo, std::string("Tercera entrada\nde dos líneas"));
    Agregar(tabla, l.Campo, std::string("Cuarta entrada"));
    std::unique_ptr<TFormListaTextos> lista(l.Crear());
    lista->DoCreate();
    EXPECT_TRUE(tabla->Active());
    // Queued ahead of ShowModal because that call returns only when the window has closed; the
    // checks run inside it.
    tk::test::OnNextModal([&](QWidget* w) {
      EXPECT_EQ(w->windowTitle(), QString::fromUtf8(l.Prefijo) + QStringLiteral("4 registros)"));
      tk::TDBCtrlGrid* grid = lista->DBCtrlGrid1;
      EXPECT_EQ(grid->RowCount(), 3);
      EXPECT_EQ(grid->SelectedColor(), tk::clMaroon);
      EXPECT_EQ(grid->PanelIndex(), 0);
      // A click on the third panel makes its entry the current one.
      tk::test::ClickOn(grid, QPoint(100, grid->PanelHeight() * 2 + 20));
      // Two panel heights plus 20 pixels falls inside the third panel. Records count from 1 and
      // panels from 0, so the same entry is record 3 and panel 2.
      EXPECT_EQ(tabla->RecNo(), 3);
      EXPECT_EQ(grid->PanelIndex(), 2);
      EXPECT_EQ(lista->Memo->Text().toStdString(), "Tercera entrada\nde dos líneas");
      tk::test::Screenshot(QStringLiteral("bank_lista_%1").arg(QString::fromLatin1(l.Nombre)));
      tk::test::ClickOn(lista->BtnCerrar);
    });
    EXPECT_EQ(lista->ShowModal(), tk::mrCancel);
    // Destroyed by hand, since the table is closed by the window's destructor and the next line
    // checks for that.
    lista.reset();
    EXPECT_FALSE(tabla->Active());  // closed again, as it was found
  }
}

// Goes from two entries to three and back to two, so the bank ends as it began and the second list
// starts from a known state. Each dialog's action is queued just before the click that opens it.
TEST_F(ListaTextosVentanaTest, AddEditAndDeleteAnEntry) {
  for (const TLista& l : Listas()) {
    SCOPED_TRACE(l.Nombre);
    tk::TDataSet* tabla = l.Tabla(banco_.Datos());
    const size_t antes = banco_.Filas(l.Fichero, {"CODIGO"}).size();
    std::unique_ptr<TFormListaTextos> lista(l.Crear());
    lista->DoCreate();
    tk::test::OnNextModal([&](QWidget* w) {
      // Queued from inside the list's own action, so it applies to the next window to open, the
      // add dialog, and not to the list.
      tk::test::OnNextModal([&](QWidget* d) {
        // Typed keys go to the active window, so the test waits for the dialog before typing.
        tk::test::WaitUntilActive(d);
        EXPECT_EQ(d->windowTitle().left(6), QStringLiteral("Añadir"));
        EXPECT_FALSE(Aceptar(d)->isEnabled());
        tk::test::TypeText(QStringLiteral("Línea uno"));
        // Return has to reach the memo as a line break and not press a button; the dialog must
        // still be there for the second line.
        tk::test::PressKey(Qt::Key_Return);
        tk::test::TypeText(QStringLiteral("Línea dos"));
        EXPECT_TRUE(Aceptar(d)->isEnabled());
        tk::test::Screenshot(QStringLiteral("bank_ed_%1").arg(QString::fromLatin1(l.Nombre)));
        tk::test::ClickOn(Aceptar(d));
      });
      tk::test::ClickOn(lista->BtnAnadir);
      // The click returns only after the dialog has closed and Abrir has rewritten the caption, so
      // the new count can be read at once.
      EXPECT_EQ(w->windowTitle(), QString::fromUtf8(l.Prefijo) + QStringLiteral("3 registros)"));
      tk::test::OnNextModal([&](QWidget* d) {
        tk::test::WaitUntilActive(d);
        EXPECT_EQ(d->windowTitle().left(6), QStringLiteral("Editar"));
        // Wrapped in std::string because == between two char pointers would compare addresses and
        // not the text.
        auto* memo = FindControl<tk::TMemo>(d, QString::fromLatin1(l.Nombre == std::string("Pie")
                                                                        ? "DbmPie"
                                                                        : "DbmEncabezado"));
        memo->selectAll();
        tk::test::PressKey(Qt::Key_Delete);
        // Emptying an existing text must disable the button again, just as a new, empty entry
        // does.
        EXPECT_FALSE(Aceptar(d)->isEnabled());
        tk::test::TypeText(QStringLiteral("Cambiada"));
        tk::test::ClickOn(Aceptar(d));
      });
      tk::test::ClickOn(lista->BtnEditar);
      EXPECT_EQ(banco_.Contar(l.Fichero, l.Campo, "Cambiada"), 1);
      test::TAvisosGrabados avisos({true});
      tk::test::OnNextModal([&](QWidget* d) {
        EXPECT_EQ(d->windowTitle().left(8), QStringLiteral("Eliminar"));
        tk::test::ClickOn(Aceptar(d));
      });
      tk::test::ClickOn(lista->BtnEliminar);
      EXPECT_EQ(w->windowTitle(), QString::fromUtf8(l.Prefijo) + QStringLiteral("2 registros)"));
      // The list must be active again after the delete dialog, or Esc would not go to it.
      tk::test::WaitUntilActive(w);
      tk::test::PressKey(Qt::Key_Escape);
    });
    EXPECT_EQ(lista->ShowModal(), tk::mrCancel);
    EXPECT_EQ(banco_.Filas(l.Fichero, {"CODIGO"}).size(), antes);
    EXPECT_EQ(banco_.Contar(l.Fichero, l.Campo, "Cambiada"), 0);
    // The list still exists and holds the table open here, so dsBrowse shows that none of the
    // dialogs left an insert or edit pending.
    EXPECT_EQ(tabla->State(), tk::dsBrowse);
  }
}

// Calls the handlers directly, without showing the window: a refused mode opens no dialog, so
// there is nothing modal to drive.
TEST_F(ListaTextosVentanaTest, EditAndDeleteOnAnEmptyListSayIt) {
  for (const TLista& l : Listas()) {
    SCOPED_TRACE(l.Nombre);
    tk::TDataSet* tabla = l.Tabla(banco_.Datos());
    // Opened by the test first, so the list finds it open and must not close it.
    tabla->Open();
    while (!tabla->IsEmpty()) tabla->Delete();
    std::unique_ptr<TFormListaTextos> lista(l.Crear());
    lista->DoCreate();
    for (int32_t i = 0; i < 2; ++i) {
      // Declared inside the loop so that each pass counts its own messages from zero.
      test::TAvisosGrabados avisos;
      if (i == 0)
        lista->BtnEditarClick(nullptr);
      else
        lista->BtnEliminarClick(nullptr);
      // An assert and not an expect, because the lines below index the first message and need it
      // to exist.
      ASSERT_EQ(avisos.Count(), 1);
      EXPECT_EQ(avisos.Avisos()[0].Caption, QString::fromUtf8(l.Vacia[i]));
      EXPECT_EQ(avisos.Avisos()[0].Texto, QString::fromUtf8(l.Vacia[2]));
      EXPECT_EQ(avisos.Avisos()[0].Kind, kAvisoError);
    }
    // The window was never shown, so this caption comes from Abrir, which rewrites the counter
    // even when it refuses the mode.
    EXPECT_EQ(lista->Caption(), QString::fromUtf8(l.Prefijo) + QStringLiteral("0 registros)"));
    lista.reset();
    EXPECT_TRUE(tabla->Active());  // it was open before the list
    tabla->Close();
  }
}

TEST_F(ListaTextosVentanaTest, OnlyAChoiceStampsTheExam) {
  Examen_De(3);
  for (const TLista& l : Listas()) {
    SCOPED_TRACE(l.Nombre);
    tk::TDataSet* tabla = l.Tabla(banco_.Datos());
    // An unstamped row has neither code nor text and reads "|". The footer pass can expect it too,
    // although the header pass has stamped the same rows, because the two lists write different
    // exam fields.
    const std::vector<std::string> sinSello(3, "|");
    struct Caso {
      const char* Como;
      std::function<void(TFormListaTextos*)> Cerrar;
      bool Elige;
    };
    // The order matters. The three ways that choose nothing come first, while the rows are still
    // blank, and the double click comes last because its entry is the one compared after the loop.
    const std::vector<Caso> casos = {
        {"Cerrar", [](TFormListaTextos* w) { tk::test::ClickOn(w->BtnCerrar); }, false},
        {"Esc", [](TFormListaTextos*) { tk::test::PressKey(Qt::Key_Escape); }, false},
        {"close box", [](TFormListaTextos* w) { w->Close(); }, false},
        {"Seleccionar", [](TFormListaTextos* w) { tk::test::ClickOn(w->SpeedButton1); }, true},
        {"double click",
         [](TFormListaTextos* w) {
           // The grid needs the focus for the Down key to move its current record.
           w->DBCtrlGrid1->setFocus();
           tk::test::PressKey(Qt::Key_Down);  // the second entry
           tk::test::DoubleClickOn(w->Memo);
         },
         true},
    };
    std::string codigo;
    std::string texto;
    for (const Caso& caso : casos) {
      SCOPED_TRACE(caso.Como);
      // Elegir creates the window itself, so the test gets hold of it only through the queued
      // action.
      tk::test::OnNextModal([&](QWidget* w) { caso.Cerrar(dynamic_cast<TFormListaTextos*>(w)); });
      bool usado = false;
      EXPECT_EQ(l.Elegir([&] {
        // The entry is copied out here because the table is closed again by the time Elegir
        // returns.
        usado = true;
        codigo = tabla->FieldByName("CODIGO")->AsString();
        texto = tabla->FieldByName(l.Campo)->AsString();
        l.Aplicar();
      }),
                caso.Elige);
      EXPECT_EQ(usado, caso.Elige);
      EXPECT_FALSE(tabla->Active());
      if (!caso.Elige) {
        EXPECT_EQ(Examen(l), sinSello);
      }
    }
    // The double click chose the second entry.
    EXPECT_EQ(texto, l.Nombre == std::string("Pie") ? banco_.Banco().Pies[1]
                                                     : banco_.Banco().Encabezados[1]);
    // Seleccionar had stamped these three rows before; all of them now carrying the second entry
    // shows that a later choice overwrites the earlier one.
    EXPECT_EQ(Examen(l), std::vector<std::string>(3, codigo + "|" + texto));
  }
}

// Works through the exam's states in turn: closed with no rows, closed with four, then open. Two
// different entries are stamped, so a stamp left over from the step before cannot pass for the new
// one.
TEST_F(ListaTextosVentanaTest, StampingEveryRowWithTheExamClosedOrOpen) {
  for (const TLista& l : Listas()) {
    SCOPED_TRACE(l.Nombre);
    tk::TDataSet* tabla = l.Tabla(banco_.Datos());
    tk::TDataSet* examen = banco_.Datos().TblExamen;
    tabla->Open();
    // Stamps from the last entry first; the open case below moves to the first entry, which makes
    // sello and primero differ.
    tabla->Last();
    const std::string sello =
        tabla->FieldByName("CODIGO")->AsString() + "|" + tabla->FieldByName(l.Campo)->AsString();
    // No rows: nothing changes, and the closed table is closed again.
    examen->Open();
    while (!examen->IsEmpty()) examen->Delete();
    examen->Close();
    l.Aplicar();
    EXPECT_FALSE(examen->Active());
    EXPECT_TRUE(Examen(l).empty());
    // Closed, n rows: every row stamped, the table closed again.
    Examen_De(4);
    l.Aplicar();
    EXPECT_FALSE(examen->Active());
    EXPECT_EQ(Examen(l), std::vector<std::string>(4, sello));
    // Open: left open on its last row.
    tabla->First();
    const std::string primero =
        tabla->FieldByName("CODIGO")->AsString() + "|" + tabla->FieldByName(l.Campo)->AsString();
    examen->Open();
    examen->First();
    l.Aplicar();
    EXPECT_TRUE(examen->Active());
    EXPECT_TRUE(examen->Eof());
    // Next on the last row sets Eof without leaving that row, so the end flag and record 4 hold
    // together.
    EXPECT_EQ(examen->RecNo(), 4);
    examen->Close();
    EXPECT_EQ(Examen(l), std::vector<std::string>(4, primero));
    // Editing the entry afterwards leaves the exam's copies.
    tabla->Edit();
    tabla->FieldByName(l.Campo)->SetAsString("Texto cambiado después");
    tabla->Post();
    // The exam holds its own copy of the text and not just the code, so a change to the entry does
    // not reach it.
    EXPECT_EQ(Examen(l), std::vector<std::string>(4, primero));
    tabla->Close();
    // Leaves the exam without rows for the next list, as Examen_De only appends.
    examen->Open();
    while (!examen->IsEmpty()) examen->Delete();
    examen->Close();
  }
}

}  // namespace
}  // namespace marvolen
