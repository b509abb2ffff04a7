// The title-holder dialog: typing into its memo edits TITULAR, Aceptar
// posts and hands the text on, Cancel leaves the row as it was, and
// a row another component holds in edit refuses the dialog.
#include "app/core/form_titular.h"

#include <gtest/gtest.h>

#include "app/core/configuracion.h"
#include "app/core/testing/datos_prueba.h"
#include "engine/dataset/engine_services.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

class TitularVentanaTest : public ::testing::Test {
 protected:
  TitularVentanaTest() {
    Leer_Configuracion();  // the row exists from the first start on
    datos_.EscribirConfig("TITULAR", tk::Variant("Colegio Santa Ana"));
  }
  void TearDown() override {
    EXPECT_EQ(tk::test::PendingModalActions(), 0);
    tk::test::ClearModalActions();
    tk::test::ProcessEvents();
  }

  test::TDatosPrueba datos_;
};

TEST_F(TitularVentanaTest, AceptarPostsTheMemoAndHandsTheTextToTheTitleHolder) {
  tk::test::OnNextModal([](QWidget* window) {
    auto* form = dynamic_cast<TFormTitular*>(window);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Caption(), QStringLiteral("Descripción - 4 Lineas máximo -"));
    auto* memo = FindControl<tk::TDBMemo>(form, QStringLiteral("MemoTitular"));
    EXPECT_EQ(memo->Text(), QStringLiteral("Colegio Santa Ana"));
    memo->SetFocus();
    memo->selectAll();
    tk::test::TypeText(QStringLiteral("I.E.S. Peñalara"));
    tk::test::PressKey(Qt::Key_Return);  // a new line inside the memo
    tk::test::TypeText(QStringLiteral("Departamento de Física"));
    tk::test::Screenshot(QStringLiteral("form_titular"));
    tk::test::ClickOn(FindControl<tk::TButton>(form, QStringLiteral("BtnAceptar")));
  });
  QString escrito = QStringLiteral("<nada>");
  EXPECT_EQ(Mostrar_Titular([&](const QString& texto) { escrito = texto; }), tk::mrOk);
  // The memo keeps its lines with CR LF, as the stored texts have them.
  const std::string esperado = "I.E.S. Peñalara\r\nDepartamento de Física";
  EXPECT_EQ(escrito.toStdString(), esperado);
  EXPECT_EQ(Config_TITULAR, esperado);  // the configuration was read again
  EXPECT_FALSE(datos_.Datos().TblConfig->Active());
  EXPECT_EQ(datos_.LeerConfig("TITULAR"), esperado);
}

TEST_F(TitularVentanaTest, CancelEscAndAnEmptiedMemo) {
  tk::test::OnNextModal([](QWidget* form) {
    auto* memo = FindControl<tk::TDBMemo>(form, QStringLiteral("MemoTitular"));
    memo->SetFocus();
    tk::test::TypeText(QStringLiteral(" (borrador)"));
    // Esc in the memo takes its typing back; the dialog stays.
    tk::test::PressKey(Qt::Key_Escape);
    EXPECT_EQ(memo->Text(), QStringLiteral("Colegio Santa Ana"));
    EXPECT_TRUE(form->isVisible());
    tk::test::TypeText(QStringLiteral(" (otro)"));
    tk::test::ClickOn(FindControl<tk::TButton>(form, QStringLiteral("BtnCancelar")));
  });
  bool cancelado = true;
  EXPECT_EQ(Mostrar_Titular([&](const QString&) { cancelado = false; }), tk::mrCancel);
  EXPECT_TRUE(cancelado);
  EXPECT_EQ(datos_.LeerConfig("TITULAR"), "Colegio Santa Ana");
  EXPECT_FALSE(datos_.Datos().TblConfig->Active());

  // An emptied memo writes an empty title holder.
  tk::test::OnNextModal([](QWidget* form) {
    auto* memo = FindControl<tk::TDBMemo>(form, QStringLiteral("MemoTitular"));
    memo->SetFocus();
    memo->selectAll();
    tk::test::PressKey(Qt::Key_Delete);
    tk::test::ClickOn(FindControl<tk::TButton>(form, QStringLiteral("BtnAceptar")));
  });
  QString escrito = QStringLiteral("<nada>");
  EXPECT_EQ(Mostrar_Titular([&](const QString& texto) { escrito = texto; }), tk::mrOk);
  EXPECT_EQ(escrito, QString());
  EXPECT_EQ(Config_TITULAR, "");
}

TEST_F(TitularVentanaTest, ARowHeldInEditElsewhereRefusesTheDialog) {
  // Another component on the same file holds the row's lock.
  ordo::TOrdoTable otra(nullptr);
  otra.SetDatabaseName("Vudidor");
  otra.SetTableName("Config.DAT");
  otra.Open();
  otra.Edit();
  try {
    Mostrar_Titular({});
    ADD_FAILURE() << "the dialog opened";
  } catch (const ordo::program::EOrdoEngineError& error) {
    EXPECT_EQ(error.ErrorCode, 10258);
  }
  EXPECT_FALSE(datos_.Datos().TblConfig->Active());
  otra.Cancel();
  otra.Close();
}

}  // namespace
}  // namespace marvolen
