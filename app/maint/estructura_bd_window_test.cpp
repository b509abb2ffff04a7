// The structure upgrade's windows on screen: the progress window while a
// migration runs and the error box after a failed one.
#include <QApplication>
#include <gtest/gtest.h>

#include "app/core/comun.h"
#include "app/core/crear_tablas.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/util_sistema.h"
#include "app/maint/estructura_bd.h"
#include "app/maint/testing/tablas_antiguas.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "platform/file_io.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/progress_bar.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

// Sets up a folder of old tables with six rows each and a virtual clock. Unlike the fixtures of
// the other upgrade tests it has no message recorder, so an error opens a real box that the test
// has to close.
class EstructuraBdVentanaTest : public ::testing::Test {
 protected:
  EstructuraBdVentanaTest() : manejador_(folder_.Path()) {
    Fijar_Carpeta_Programa(folder_.Path());
    platform::CreateDiskFolder(Carpeta_Datos());
    ordo::DefaultSession().AddPassword(Clave_Tablas());
    tk::SetClock(&reloj_);
    test::CrearCarpetaAntigua(Carpeta_Datos(), 6);
  }
  ~EstructuraBdVentanaTest() override {
    // The observer of a test may refer to that test's local variables, which are already gone
    // here, so it is removed first.
    SetObservadorEstructura({});
    tk::SetClock(nullptr);
    Fijar_Carpeta_Programa("");
  }

  ordo::TDatasetComponentsScope scope_;
  platform::test::TTempFolder folder_;
  test::TManejadorDePrueba manejador_;
  tk::test::VirtualClock reloj_;
};

TEST_F(EstructuraBdVentanaTest, TheProgressWindowFollowsTheMigrations) {
  std::vector<int32_t> posiciones;
  SetObservadorEstructura([&](TFormEstructuraBd* ventana) {
    // Looks for the window among the application's top-level widgets, as proof that the one handed
    // to the observer is really the one on screen.
    QWidget* encontrada = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("FormEstructuraBd") && w->isVisible()) encontrada = w;
    // A failed ASSERT leaves only this callback; the upgrade goes on and the test is marked as
    // failed.
    ASSERT_EQ(encontrada, ventana);
    auto* info = tk::test::FindControl<tk::TLabel>(ventana, QStringLiteral("LblInfo"));
    auto* barra = tk::test::FindControl<tk::TProgressBar>(ventana, QStringLiteral("BarraProgreso"));
    ASSERT_NE(info, nullptr);
    ASSERT_NE(barra, nullptr);
    EXPECT_EQ(info->Caption(), QStringLiteral("cambio estructura Bd"));
    EXPECT_EQ(ventana->windowTitle(), QStringLiteral("Cambiando Estructura Bds"));
    EXPECT_EQ(ventana->ClientWidth(), 547);
    EXPECT_EQ(ventana->ClientHeight(), 166);
    // One step for each of the four migrated tables.
    EXPECT_EQ(barra->Max(), 4);
    EXPECT_TRUE(ventana->Ocupado());
    // Busy: the window refuses to close.
    ventana->Close();
    EXPECT_TRUE(ventana->isVisible());
    posiciones.push_back(barra->Position());
    if (posiciones.size() == 1) tk::test::Screenshot(QStringLiteral("estructura_bd_progreso"));
    if (posiciones.size() == 3) tk::test::Screenshot(QStringLiteral("estructura_bd_progreso_2"));
  });
  UpgradeDatabaseStructure(Carpeta_Datos(), true, true);
  // Shown at 0; each alteration is seen before its table's step.
  EXPECT_EQ(posiciones, (std::vector<int32_t>{0, 0, 1, 2, 3}));
  // Once the run is over the window must be able to close, so none may still be visible.
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(w->objectName() == QStringLiteral("FormEstructuraBd") && w->isVisible());
}

TEST_F(EstructuraBdVentanaTest, AFailedMigrationShowsTheErrorBox) {
  // HistoExamen is the last table to be migrated, so the other three have run by the time this one
  // fails.
  ordo::TOrdoTable otra(nullptr);
  otra.SetTableName(Unir_Camino(Carpeta_Datos(), "HistoExamen.DAT"));
  otra.Open();
  std::vector<QString> textos;
  // Notes title and text of a box as "title|text" and presses its button, without which the modal
  // call would not return.
  auto cerrar = [&](QWidget* window) {
    auto* etiqueta = tk::test::FindControl<tk::TLabel>(window, QStringLiteral("LblMensaje"));
    ASSERT_NE(etiqueta, nullptr);
    textos.push_back(window->windowTitle() + "|" + etiqueta->Caption());
    if (etiqueta->Caption().startsWith(QStringLiteral("Ha habido")))
      tk::test::Screenshot(QStringLiteral("estructura_bd_error"));
    tk::test::ClickOn(tk::test::FindControl<tk::TButton>(window, QStringLiteral("BtnAceptar")));
  };
  // The repair of the held table fails too and is shown first.
  tk::test::OnNextModal(cerrar);
  // Each registration serves one box, and two are expected: the repair's, then the final one.
  tk::test::OnNextModal(cerrar);
  UpgradeDatabaseStructure(Carpeta_Datos(), true, true);
  ASSERT_EQ(textos.size(), 2u);
  EXPECT_TRUE(textos[1] ==
              QStringLiteral("Error|Ha habido un error, pongase en contacto con su proveedor"))
      << textos[1].toStdString();
  // Flag 6 is HistoExamen.
  EXPECT_TRUE(UpgradeErrors()[6]);
}

}  // namespace
}  // namespace marvolen
