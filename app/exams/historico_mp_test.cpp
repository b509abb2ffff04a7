// The exam history beside another process (a real child of this test with a
// data module of its own over the same tables):
//  - while the child holds a saved exam's NumExamen row in edit, renaming
//    and deleting that saved exam show the engine's error and change
//    nothing;
//  - a child saving, overwriting or renaming is killed with SIGKILL at a
//    write chosen at random (MARVOLEN_SOAK_ROUNDS rounds, 6 by default):
//    the next opening finds every saved exam holding its old or its new
//    content whole, nothing else, and the tables verify clean.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/bank/testing/banco_prueba.h"
#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/disco_lleno.h"
#include "app/core/testing/modulo_abierto.h"
#include "app/exams/ed_guarda_examen.h"
#include "app/exams/guarda_examen.h"
#include "app/exams/historico.h"
#include "engine/dataset/ordo_table.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/speed_button.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;

// Shared by the saved exams of these tests, so their keys differ by description alone.
const tk::TDateTime kFecha = 45000;  // 15 March 2023

// Leaves TblNumExamen on the row found, which is what Clave_Actual and the change routines read.
// The throw keeps a change from running on the wrong row; in the child it becomes an "err" answer.
void Ir_A(const std::string& descripcion) {
  tk::TDataSet* num = FormDatos->TblNumExamen;
  for (num->First(); !num->Eof(); num->Next())
    if (num->FieldByName("DESCRIPCION")->AsString() == descripcion) return;
  throw std::runtime_error("no saved exam " + descripcion);
}

void Abrir_Historia() {
  FormDatos->TblNumExamen->Open();
  FormDatos->TblHistoExamen->Open();
  FormDatos->TblExamen->Open();
  // Examen_a_Historico numbers the questions in this order, so parent and child must use the same
  // one for their results to compare equal.
  FormDatos->TblExamen->SetIndexName("Orden_Indice");
}

void Cerrar_Historia() {
  FormDatos->TblExamen->Close();
  FormDatos->TblHistoExamen->Close();
  FormDatos->TblNumExamen->Close();
}

// The three changes the kill test interrupts.
void Cambio(const std::string& cual) {
  // Each branch prepares TblNumExamen the way its routine expects: in insert for a save, on the
  // saved row for an overwrite, in edit for a rename.
  tk::TDataSet* num = FormDatos->TblNumExamen;
  if (cual == "guardar") {
    num->Append();
    num->FieldByName("DESCRIPCION")->SetAsString("Nuevo");
    num->FieldByName("FECHA")->SetAsDateTime(kFecha);
    Guardar_Historico_Nuevo({});
  } else if (cual == "sustituir") {
    Ir_A("Viejo");
    Sustituir_Historico({});
  } else if (cual == "renombrar") {
    Ir_A("Otro");
    // Must be read before the Edit and the new description, or the old key would be lost and its
    // rows could not be found.
    const TClaveHistorico anterior = Clave_Actual();
    num->Edit();
    num->FieldByName("DESCRIPCION")->SetAsString("Otro 2");
    Renombrar_Historico(anterior);
  } else {
    throw std::runtime_error("unknown change " + cual);
  }
}

// The child's commands:
//   abrir <carpeta>          its data module over the program folder
//   bloquear <descripcion>   holds that saved exam's row in edit
//   soltar                   cancels the edit
//   cambio <cual> <k>        runs the change, killed at pwrite k (-1: never);
//                            answers "ok <pwrites seen>"
platform::test::TChildProcess::Handler Comandos_Hijo() {
  // Keeps the data module alive from one command to the next. The outer shared_ptr makes the
  // lambda copyable, which a captured unique_ptr would not; it is empty until "abrir".
  auto modulo = std::make_shared<std::unique_ptr<test::TModuloAbierto>>();
  return [modulo](const std::vector<std::string>& w) -> std::string {
    try {
      if (w.at(0) == "abrir") {
        *modulo = std::make_unique<test::TModuloAbierto>(w.at(1));
        return "ok";
      }
      if (w.at(0) == "bloquear") {
        FormDatos->TblNumExamen->Open();
        Ir_A(w.at(1));
        // The edit is left open when the command returns, so the row stays held until "soltar".
        FormDatos->TblNumExamen->Edit();
        return "ok";
      }
      if (w.at(0) == "soltar") {
        FormDatos->TblNumExamen->Cancel();
        FormDatos->TblNumExamen->Close();
        return "ok";
      }
      if (w.at(0) == "cambio") {
        Abrir_Historia();
        // Set up after the tables are open, so the count starts with the change itself.
        TScopedOsFaults fallos;
        const int k = std::stoi(w.at(2));
        // With k = 0 the first counted write kills the child, with k = 5 the sixth.
        if (k >= 0) fallos.Add({.Call = TOsCall::Pwrite, .Skip = k, .Kill = true});
        Cambio(w.at(1));
        // Read before the tables close, so that writes made by closing do not raise the count from
        // which the parent draws k.
        const int escrituras = fallos.Calls(TOsCall::Pwrite);
        Cerrar_Historia();
        return "ok " + std::to_string(escrituras);
      }
      return "err unknown";
    } catch (const std::exception& e) {
      // An exception travels back as text, so the parent's assertion shows the reason instead of a
      // lost child.
      return std::string("err ") + e.what();
    }
  };
}

// Sets up a test bank in this process and a stock of child processes that open the same folder on
// command. hijo_ is the child in use; hijos_ holds the spares that replace it after a kill.
class HistoricoProcesosTest : public ::testing::Test {
 protected:
  HistoricoProcesosTest() {
    // The children are made before this process opens anything: one for
    // each change a kill may end, and the first.
    if (const char* valor = std::getenv("MARVOLEN_SOAK_ROUNDS")) rondas_ = std::atoi(valor);
    // With 6 rounds this makes 19 children: 18 for the kills, 6 for each of the three changes, and
    // the one taken out below as the first.
    for (int32_t i = 0; i <= 3 * rondas_; ++i)
      hijos_.push_back(std::make_unique<platform::test::TChildProcess>(Comandos_Hijo()));
    hijo_ = std::move(hijos_.back());
    hijos_.pop_back();
    banco_ = std::make_unique<test::TBancoPrueba>(false);
  }
  ~HistoricoProcesosTest() override {
    // The children go before the bank, because they may still have its tables open.
    hijo_.reset();
    hijos_.clear();
    banco_.reset();
  }
  void TearDown() override {
    // An action left over means an expected dialog was never shown. It is cleared so that it
    // cannot act on a dialog of the next test.
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
  }

  // The current exam: n questions tagged with marca.
  void Llenar_Examen(int32_t n, const std::string& marca) {
    // TblExamen is closed while the exam is rewritten through TablaExamen and opened again only if
    // it was open, since the undo step calls this in the middle of an open history.
    const bool abierta = FormDatos->TblExamen->Active();
    FormDatos->TblExamen->Close();
    FormDatos->TablaExamen->Open();
    FormDatos->Vaciar_Examen();
    tk::TDataSet* examen = FormDatos->TablaExamen;
    for (int32_t i = 1; i <= n; ++i) {
      examen->Append();
      examen->FieldByName("TEMA")->SetAsString("Tema " + marca);
      // The tag and number come first because Historia keeps only the first 12 characters: "viejo
      // 1 " and four x's for the first question.
      examen->FieldByName("PREGUNTA")
          ->SetAsString(marca + " " + std::to_string(i) + " " + std::string(300, 'x'));
      examen->FieldByName("RESPUESTA")->SetAsString(std::string(200, 'r'));
      examen->FieldByName("INDICE")->SetAsInteger(i);
      examen->Post();
    }
    FormDatos->TablaExamen->Close();
    if (abierta) FormDatos->TblExamen->Open();
  }

  // Saves the current exam through the production routine and closes the tables again, so a test
  // can refill the exam between two saves.
  void Guardar(const std::string& descripcion) {
    Abrir_Historia();
    tk::TDataSet* num = FormDatos->TblNumExamen;
    num->Append();
    num->FieldByName("DESCRIPCION")->SetAsString(descripcion);
    num->FieldByName("FECHA")->SetAsDateTime(kFecha);
    Guardar_Historico_Nuevo({});
    Cerrar_Historia();
  }

  // Each saved exam's rows: description -> the questions' texts in order.
  std::map<std::string, std::vector<std::string>> Historia() {
    std::map<std::string, std::vector<std::string>> porClave;
    // Each NumExamen row gets an entry of its own, and the questions go under "rows:" plus the
    // description. A key without questions, or questions without a key, therefore shows up as a
    // difference.
    for (const std::string& clave : banco_->Filas("NumExamen", {"DESCRIPCION"})) porClave[clave];
    std::map<std::string, std::map<int32_t, std::string>> filas;
    for (const std::string& fila :
         banco_->Filas("HistoExamen", {"DESCRIPCION", "NUMERO", "PREGUNTA"})) {
      // Splits at the first two bars: "Viejo|1|viejo 1 xxxx" gives the key Viejo, number 1 and the
      // text. The inner map sorts by number, so question 10 follows 9 and not 1.
      const size_t a = fila.find('|');
      const size_t b = fila.find('|', a + 1);
      filas[fila.substr(0, a)][std::stoi(fila.substr(a + 1, b - a - 1))] = fila.substr(b + 1, 12);
    }
    for (auto& [clave, numeradas] : filas) {
      std::vector<std::string>& destino = porClave["rows:" + clave];
      for (auto& [n, texto] : numeradas) destino.push_back(texto);
    }
    return porClave;
  }

  void Comprobar_Tablas() { test::Comprobar_Tablas({"NumExamen.DAT", "HistoExamen.DAT"}); }

  int32_t rondas_ = 6;
  std::vector<std::unique_ptr<platform::test::TChildProcess>> hijos_;
  std::unique_ptr<platform::test::TChildProcess> hijo_;
  std::unique_ptr<test::TBancoPrueba> banco_;
};

// The child holds the row in edit while this process tries a rename and then a deletion through
// the real window. Each attempt must show exactly one error and leave the history equal to the
// copy taken beforehand.
TEST_F(HistoricoProcesosTest, ARowHeldElsewhereRefusesRenameAndDeleteWithTheEnginesError) {
  Llenar_Examen(5, "uno");
  Guardar("Trimestre");
  const auto antes = Historia();
  ASSERT_EQ(hijo_->Call("abrir " + banco_->Carpeta()), "ok");
  ASSERT_EQ(hijo_->Call("bloquear Trimestre"), "ok");

  std::unique_ptr<TFormGuardaExamen> ventana(new TFormGuardaExamen(nullptr));
  ventana->DoCreate();
  tk::test::ShowAndActivate(ventana.get());
  struct TCaso {
    const char* Nombre;
    tk::TSpeedButton* Boton;
  };
  for (const TCaso& caso :
       {TCaso{"rename", ventana->BtnEditar}, TCaso{"delete", ventana->BtnEliminar}}) {
    SCOPED_TRACE(caso.Nombre);
    test::TAvisosGrabados avisos({true});
    // Queued before the click, because the click does not return until the modal dialog has
    // closed.
    tk::test::OnNextModal([](QWidget* w) {
      auto* dialogo = dynamic_cast<TFormEdGuardaExamen*>(w);
      ASSERT_NE(dialogo, nullptr);
      tk::test::ProcessEvents(50);
      if (dialogo->isVisible() && dialogo->BtnAceptar->isEnabled()) {
        tk::test::TypeText(QStringLiteral("X"));
        tk::test::ClickOn(dialogo->BtnAceptar);
      }
      // A refused change leaves the dialog open for another try; without this Close the modal loop
      // would not end and the test would hang.
      if (dialogo->isVisible() && dialogo->ModalResult() == tk::mrNone) dialogo->Close();
    });
    tk::test::ClickOn(caso.Boton);
    tk::test::ProcessEvents(50);
    int32_t errores = 0;
    for (const TAviso& aviso : avisos.Avisos())
      if (aviso.Kind == kAvisoError) ++errores;
    EXPECT_EQ(errores, 1);
    EXPECT_EQ(Historia(), antes);
  }
  // The window goes while the child still holds the row; only then is the row released and the
  // tables checked.
  ventana.reset();
  ASSERT_EQ(hijo_->Call("soltar"), "ok");
  Cerrar_Historia();
  Comprobar_Tablas();
}

// Each change first runs unharmed to learn its result and its number of writes, then runs again
// with a kill at a random one of them. After each round the history must equal the starting state
// or that change's full result, and it is brought back to the start before the next.
TEST_F(HistoricoProcesosTest, AChangeKilledAtAnyWriteLeavesEverySavedExamOldOrNewWhole) {
  const int32_t rondas = rondas_;
  Llenar_Examen(40, "viejo");
  Guardar("Viejo");
  Llenar_Examen(30, "otro");
  Guardar("Otro");
  Llenar_Examen(40, "nuevo");
  const auto inicial = Historia();
  ASSERT_EQ(hijo_->Call("abrir " + banco_->Carpeta()), "ok");

  // What each change leaves when it goes through.
  std::map<std::string, std::map<std::string, std::vector<std::string>>> final;
  std::map<std::string, int32_t> escrituras;
  const std::vector<std::string> cambios = {"guardar", "sustituir", "renombrar"};
  // Undoes a change that went through, using the opposite change, so that each round starts from
  // the same history.
  const auto deshacer = [&](const std::string& cual) {
    Abrir_Historia();
    if (cual == "guardar") {
      Ir_A("Nuevo");
      Eliminar_Historico();
    } else if (cual == "sustituir") {
      // The overwrite is undone by making "viejo" the current exam and saving it over Viejo. Then
      // "nuevo" is made current again, as the next save or overwrite copies it.
      Llenar_Examen(40, "viejo");
      Ir_A("Viejo");
      Sustituir_Historico({});
      Llenar_Examen(40, "nuevo");
    } else {
      Ir_A("Otro 2");
      const TClaveHistorico anterior = Clave_Actual();
      FormDatos->TblNumExamen->Edit();
      FormDatos->TblNumExamen->FieldByName("DESCRIPCION")->SetAsString("Otro");
      Renombrar_Historico(anterior);
    }
    Cerrar_Historia();
    // Confirms that the undo restored everything; otherwise later rounds would be compared with
    // the wrong start.
    ASSERT_EQ(Historia(), inicial);
  };
  for (const std::string& cual : cambios) {
    // The -1 sets no kill, so this run gives the complete result and the write count: "ok 57"
    // would yield 57 after the three leading characters are skipped.
    const std::string respuesta = hijo_->Call("cambio " + cual + " -1");
    ASSERT_TRUE(respuesta.starts_with("ok ")) << respuesta;
    escrituras[cual] = std::stoi(respuesta.substr(3));
    final[cual] = Historia();
    // A change that altered nothing would make the old-or-new check below pass without proving
    // anything.
    ASSERT_NE(final[cual], inicial);
    deshacer(cual);
  }

  // The seed is fixed, so with the same write counts a failing run can be repeated with the same
  // kill points.
  std::mt19937 azar(20261214);
  // 6 rounds and three changes make 18 passes, and the remainder picks the change in turn: 0
  // saves, 1 overwrites, 2 renames, 3 saves again.
  for (int32_t ronda = 0; ronda < rondas * static_cast<int32_t>(cambios.size()); ++ronda) {
    const std::string& cual = cambios[ronda % cambios.size()];
    const int32_t k = static_cast<int32_t>(azar() % escrituras[cual]);
    SCOPED_TRACE(cual + " killed at write " + std::to_string(k));
    // A killed child is replaced by a spare, which must open the folder itself. A round uses up at
    // most one child, so the stock made in the constructor is enough.
    if (!hijo_->Alive()) {
      ASSERT_FALSE(hijos_.empty());
      hijo_ = std::move(hijos_.back());
      hijos_.pop_back();
      ASSERT_EQ(hijo_->Call("abrir " + banco_->Carpeta()), "ok");
    }
    const std::string respuesta = hijo_->Call("cambio " + cual + " " + std::to_string(k));
    // An "ok" is accepted as well: if this run makes fewer writes than the measured one, write k
    // is never reached and the change completes.
    EXPECT_TRUE(respuesta == "dead" || respuesta.starts_with("ok ")) << respuesta;
    if (respuesta == "dead") hijo_->Kill();
    // The next opening puts an interrupted commit back first.
    const auto ahora = Historia();
    EXPECT_TRUE(ahora == inicial || ahora == final[cual]);
    Comprobar_Tablas();
    // A change cut off before it took effect already left the starting state, so only a completed
    // one has to be undone.
    if (ahora == final[cual]) deshacer(cual);
  }
}

}  // namespace
}  // namespace marvolen
