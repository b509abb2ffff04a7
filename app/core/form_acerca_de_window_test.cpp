// The welcome window: shown, it reads the configuration and writes its
// caption; its pictures come from the program itself; the mail link opens
// the mail program; a configuration it cannot read reaches the error hook
// and leaves Configuracion_Leida false.
#include "app/core/form_acerca_de.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/core/configuracion.h"
#include "app/core/testing/datos_prueba.h"
#include "app/core/util_sistema.h"
#include "engine/dataset/engine_services.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/ui/image.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

class AcercaDeVentanaTest : public ::testing::Test {
 protected:
  void TearDown() override { tk::test::ProcessEvents(); }
  test::TDatosPrueba datos_;
};

TEST_F(AcercaDeVentanaTest, ShowingItReadsTheConfigurationAndWritesItsCaption) {
  Config_DIASBACKUP = 0;
  auto form = std::make_unique<TFormAcercaDe>(nullptr);
  form->DoCreate();
  EXPECT_EQ(form->Width(), 613);
  EXPECT_EQ(form->Height(), 470);
  tk::test::ShowAndActivate(form.get());
  EXPECT_EQ(form->Caption(), QStringLiteral("Bienvenido a Marvolen V1.20"));
  EXPECT_TRUE(Configuracion_Leida());
  EXPECT_EQ(Config_DIASBACKUP, 10);
  EXPECT_EQ(datos_.LeerConfig("VERSION"), "V1.20");
  EXPECT_EQ(FindControl<tk::TLabel>(form.get(), QStringLiteral("LblEmail1"))->Caption(),
            QStringLiteral("soporte@marvolen.example"));
  for (const char* nombre : {"Image3", "Image4"}) {
    SCOPED_TRACE(nombre);
    EXPECT_FALSE(
        FindControl<tk::TImage>(form.get(), QString::fromLatin1(nombre))->Picture().isNull());
  }
  EXPECT_EQ(FindControl<tk::TPanel>(form.get(), QStringLiteral("PnlTitulo"))->Height(), 41);
  tk::test::Screenshot(QStringLiteral("form_acerca_de"));

  QString abierto;
  const TLinkOpener anterior = SetLinkOpener([&](const QString& destino) { abierto = destino; });
  tk::test::ClickOn(FindControl<tk::TLabel>(form.get(), QStringLiteral("LblEmail1")));
  SetLinkOpener(anterior);
  EXPECT_EQ(abierto.toLower(), QStringLiteral("mailto:soporte@marvolen.example"));
}

TEST_F(AcercaDeVentanaTest, AConfigurationItCannotReadGoesToTheErrorHook) {
  // A row that must be written (DIASBACKUP 0) while another component holds
  // it in edit.
  Leer_Configuracion();
  ASSERT_TRUE(Configuracion_Leida());
  datos_.EscribirConfig("DIASBACKUP", tk::Variant(0));
  ordo::TOrdoTable otra(nullptr);
  otra.SetDatabaseName("Vudidor");
  otra.SetTableName("Config.DAT");
  otra.Open();
  otra.Edit();

  tk::test::RecordingHook hook;
  auto form = std::make_unique<TFormAcercaDe>(nullptr);
  form->DoCreate();
  tk::test::ShowAndActivate(form.get());
  tk::test::ProcessEvents();
  ASSERT_EQ(hook.Count(), 1);
  EXPECT_NE(hook.Entries()[0].message.find("10258"), std::string::npos)
      << hook.Entries()[0].message;
  EXPECT_FALSE(Configuracion_Leida());
  EXPECT_EQ(form->Caption(), QStringLiteral("Bienvenido a Marvolen V1.20"));
  otra.Cancel();
  otra.Close();
}

}  // namespace
}  // namespace marvolen
