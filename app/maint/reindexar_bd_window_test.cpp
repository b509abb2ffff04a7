// The maintenance window on screen, driven by its controls' names through
// the real message boxes: repair (with the structure upgrade after it and the
// tables reopened, those of the exam generation page too), optimise, "No"
// touching nothing, the window refusing to close while it works, and a data
// folder without tables.
#include <gtest/gtest.h>
#include <QApplication>

#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/datos_prueba.h"
#include "app/core/util_sistema.h"
#include "app/maint/estructura_bd.h"
#include "app/maint/reindexar_bd.h"
#include "app/maint/testing/folder_snapshot.h"
#include "app/maint/testing/tablas_antiguas.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/progress_bar.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

// The text shown by a message box, read from its label; the box must still be open, so this is
// called from inside a modal action.
QString TextoDe(QWidget* caja) {
  return FindControl<tk::TLabel>(caja, QStringLiteral("LblMensaje"))->Caption();
}

// The button is found by its component name, not its caption. Message boxes use the same names as
// the window: BtnAceptar answers yes, BtnCancelar no.
void Pulsar(QWidget* ventana, const char* boton) {
  tk::test::ClickOn(FindControl<tk::TButton>(ventana, QString::fromLatin1(boton)));
}

// Looks only at visible top-level windows, so nullptr after a run shows that the maintenance
// window has gone, and during a run the result gives access to its fields.
TFormReindexarBd* Ventana_Mantenimiento() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = dynamic_cast<TFormReindexarBd*>(w); f && f->isVisible()) return f;
  return nullptr;
}

// The member order matters: manejador_ takes its folder from datos_, and reloj_ exists before the
// constructor body installs it as the clock.
class ReindexarBdVentanaTest : public ::testing::Test {
 protected:
  ReindexarBdVentanaTest() : manejador_(datos_.Carpeta()) { tk::SetClock(&reloj_); }
  ~ReindexarBdVentanaTest() override {
    // Drops modal actions a failed test did not use up, which would otherwise answer the boxes of
    // the next test.
    tk::test::ClearModalActions();
    // The mode is a global that the repair test changes, so it is put back for the tests that
    // follow.
    Modo_Actual = kModoPresentacion;
    // The clock is detached while reloj_ still exists; members are destroyed only after this body.
    tk::SetClock(nullptr);
  }

  test::TDatosPrueba datos_;
  test::TManejadorDePrueba manejador_;
  tk::test::VirtualClock reloj_;
};

// The three modal actions are queued before the run and used in order: the maintenance window, the
// question, the success message.
TEST_F(ReindexarBdVentanaTest, RepairAsksWorksWithItsBarAndReopensEverything) {
  FormDatos->Cerrar_Base_Datos();
  // Replaces the tables with ones of an older structure, which gives the upgrade after the repair
  // something to do; the database is closed first because its files change.
  test::CrearCarpetaAntigua(Carpeta_Datos(), 6);
  // With this mode the click handler also calls Abrir_Tablas_Examen, which the Active checks at
  // the end depend on.
  Modo_Actual = kModoGenExamen;
  std::vector<QString> cajas;
  tk::test::OnNextModal([&](QWidget* w) {
    auto* ventana = dynamic_cast<TFormReindexarBd*>(w);
    ASSERT_NE(ventana, nullptr);
    EXPECT_EQ(ventana->Caption(), QStringLiteral("Reparar bases de datos"));
    EXPECT_EQ(ventana->ClientWidth(), 492);
    EXPECT_EQ(ventana->ClientHeight(), 258);
    EXPECT_EQ(ventana->Tarea, kTareaReparar);
    EXPECT_TRUE(ventana->Confirmar_Antes);
    auto* aceptar = FindControl<tk::TButton>(w, QStringLiteral("BtnAceptar"));
    EXPECT_EQ(aceptar->Caption(), QStringLiteral("&Reparar"));
    EXPECT_EQ(aceptar->toolTip(), QStringLiteral("Reparar las bases de datos dañadas"));
    EXPECT_EQ(FindControl<tk::TLabel>(w, QStringLiteral("LblInfo"))->Caption(),
              QStringLiteral("Atención: se van a analizar las bases de datos y se repararán "
                             "aquéllas que contengan errores.\n\nEste proceso puede durar algunos "
                             "segundos y no debe ser interrumpido para evitar que la información "
                             "se degrade.\n\nSe recomienda hacer Copia de Seguridad de los datos"));
    EXPECT_TRUE(FindControl<tk::TButton>(w, QStringLiteral("BtnCancelar"))->hasFocus());
    tk::test::Screenshot(QStringLiteral("reindexar_bd_reparar"));
    tk::test::ClickOn(aceptar);
  });
  tk::test::OnNextModal([&](QWidget* caja) {
    cajas.push_back(TextoDe(caja));
    Pulsar(caja, "BtnAceptar");  // Sí
  });
  // This box opens from inside BtnAceptarClick, before Trabajando is cleared, so the busy state
  // can be examined here.
  tk::test::OnNextModal([&](QWidget* caja) {
    cajas.push_back(TextoDe(caja));
    TFormReindexarBd* ventana = Ventana_Mantenimiento();
    ASSERT_NE(ventana, nullptr);
    EXPECT_TRUE(ventana->Trabajando);
    EXPECT_EQ(ventana->ProgressBar->Position(), ventana->ProgressBar->Max());
    EXPECT_EQ(ventana->ProgressBar->Max(), 14);
    EXPECT_FALSE(ventana->BtnAceptar->isEnabled());
    EXPECT_FALSE(ventana->BtnCancelar->isEnabled());
    // Busy: the window stays.
    ventana->Close();
    // Close went through FormCloseQuery, which sets canClose to false while Trabajando is true.
    EXPECT_TRUE(ventana->isVisible());
    tk::test::Screenshot(QStringLiteral("reindexar_bd_reparado"));
    Pulsar(caja, "BtnAceptar");
  });
  Reparar_Bases_Datos();
  EXPECT_EQ(cajas, (std::vector<QString>{
                       QStringLiteral("¿Desea comenzar la reparación de los datos ahora?"),
                       QStringLiteral("La reparación ha terminado satisfactoriamente")}));
  EXPECT_EQ(Ventana_Mantenimiento(), nullptr);
  // The structure upgrade ran after the repair.
  TBanderasTablas banderas;
  // No outdated table is left, although the folder was made with the old structure; the repair
  // alone does not account for that.
  EXPECT_EQ(CountOutdatedTables(Carpeta_Datos(), banderas), 0);
  // TablaTemas belongs to the generation page: the optimise test, run in another mode, finds it
  // closed.
  for (ordo::TOrdoTable* t : {FormDatos->TblTemas, FormDatos->TblPreguntas, FormDatos->TblNiveles,
                              FormDatos->TablaTemas, FormDatos->TblAux, FormDatos->TblPies})
    EXPECT_TRUE(t->Active()) << t->Name();
}

TEST_F(ReindexarBdVentanaTest, OptimiseAfterANoThatTouchedNothing) {
  FormDatos->Cerrar_Base_Datos();
  const test::TFolderSnapshot antes = test::SnapshotFolder(Carpeta_Datos());
  std::vector<QString> cajas;
  // Makes an action that records the box's text and answers it. si is captured by value because
  // the action runs after this call has returned and its parameter is gone; cajas outlives the
  // actions, so a reference will do.
  const auto responder = [&](bool si) {
    return [&cajas, si](QWidget* caja) {
      cajas.push_back(TextoDe(caja));
      Pulsar(caja, si ? "BtnAceptar" : "BtnCancelar");
    };
  };
  tk::test::OnNextModal([](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Reindexar bases de datos"));
    auto* aceptar = FindControl<tk::TButton>(w, QStringLiteral("BtnAceptar"));
    EXPECT_EQ(aceptar->Caption(), QStringLiteral("&Reindexar"));
    EXPECT_TRUE(FindControl<tk::TLabel>(w, QStringLiteral("LblInfo"))
                    ->Caption()
                    .startsWith(QStringLiteral("Atención: se van a reindexar las bases de datos "
                                               "y se van a reducir sus tamaños eliminando el "
                                               "espacio que dejan los registros borrados.\n\n")));
    tk::test::Screenshot(QStringLiteral("reindexar_bd_optimizar"));
    tk::test::ClickOn(aceptar);
  });
  // Only two actions are needed for a "No": the handler returns at the question and no result box
  // follows.
  tk::test::OnNextModal(responder(false));
  Optimizar_Bases_Datos();
  EXPECT_EQ(cajas, (std::vector<QString>{
                       QStringLiteral("¿Desea comenzar la reindexación de los datos ahora?")}));
  EXPECT_EQ(Ventana_Mantenimiento(), nullptr);
  EXPECT_EQ(test::SnapshotFolder(Carpeta_Datos()), antes);
  // The test closed the database itself, and a refused task does not reach the reopening step, so
  // the table is still closed.
  EXPECT_FALSE(FormDatos->TblTemas->Active());

  // The texts of the first run go, so that index 1 below is the success message of the second.
  cajas.clear();
  tk::test::OnNextModal([](QWidget* w) { Pulsar(w, "BtnAceptar"); });
  tk::test::OnNextModal(responder(true));
  tk::test::OnNextModal(responder(true));
  Optimizar_Bases_Datos();
  ASSERT_EQ(cajas.size(), 2u);
  EXPECT_EQ(cajas[1], QStringLiteral("La reindexación ha terminado satisfactoriamente"));
  // Compares with the snapshot from before the "No", so the change comes from the accepted run.
  EXPECT_NE(test::SnapshotFolder(Carpeta_Datos()), antes);
  EXPECT_TRUE(FormDatos->TblTemas->Active());
  EXPECT_FALSE(FormDatos->TablaTemas->Active());  // not on the generation page
}

TEST_F(ReindexarBdVentanaTest, ADataFolderWithoutTablesShowsTheMask) {
  FormDatos->Cerrar_Base_Datos();
  // Empties the folder but leaves it in place, so the mask is valid and finds nothing.
  ASSERT_TRUE(Borrar_Ficheros(Carpeta_Datos(), "*", false));
  // Made before the run so that it is there to count the error that leaves the click handler.
  tk::test::RecordingHook gancho;
  std::vector<QString> cajas;
  tk::test::OnNextModal([](QWidget* w) { Pulsar(w, "BtnAceptar"); });
  // Answers the question without recording it, which is why cajas holds just the error message
  // afterwards.
  tk::test::OnNextModal([](QWidget* caja) { Pulsar(caja, "BtnAceptar"); });
  tk::test::OnNextModal([&](QWidget* caja) {
    cajas.push_back(TextoDe(caja));
    tk::test::Screenshot(QStringLiteral("reindexar_bd_sin_tablas"));
    Pulsar(caja, "BtnAceptar");
  });
  Optimizar_Bases_Datos();
  // One text also shows that no success message followed: Mantener_Tablas returned false.
  ASSERT_EQ(cajas.size(), 1u);
  // The box breaks the line at the CR.
  EXPECT_EQ(cajas[0], QStringLiteral("No existen ficheros asociados con la máscara\n\"") +
                          QString::fromStdString(Unir_Camino(Carpeta_Datos(), "*.dat")) + u'"');
  // Reopening the missing tables fails after the message, and that error
  // reaches the program's handler.
  EXPECT_EQ(gancho.Count(), 1);
  EXPECT_EQ(Ventana_Mantenimiento(), nullptr);
}

}  // namespace
}  // namespace marvolen
