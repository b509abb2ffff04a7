// The configuration window on screen, driven by its controls' names with
// keys through QTest: the enable rule of Aceptar, the password edit shown
// only when the password is enabled and none is stored, the days edit taking
// digits only, an accepted change (picture, folder, name, days, a first
// password) with the row, the globals and the logo checked, Cancel after a
// picture was chosen, a refused password leaving the other settings stored,
// and names too long for their fields refused before anything is stored.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QRadioButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/datos_prueba.h"
#include "app/core/util_sistema.h"
#include "app/maint/form_configuracion.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/db_radio_group.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using tk::test::FindControl;

// Source of the sample pictures the fixture copies; the tests work on the copies.
const QString kRecursos = QStringLiteral(MARVOLEN_RESOURCES_DIR);

void Pulsar(QWidget* ventana, const char* boton) {
  tk::test::ClickOn(FindControl<QWidget>(ventana, QString::fromLatin1(boton)));
}

void Escribir(QWidget* edit, const QString& texto) {
  tk::test::ClickOn(edit);
  // Selects the old text so that typing replaces it: a stored "10" becomes "15", not "1015".
  if (auto* linea = dynamic_cast<QLineEdit*>(edit)) linea->selectAll();
  tk::test::TypeText(texto);
}

// Clicks the option on its circle, where a user clicks it.
void Elegir_Opcion(QWidget* grupo, const QString& texto) {
  for (QRadioButton* b : grupo->findChildren<QRadioButton*>()) {
    // Options are matched by their visible text, so renaming one in the window makes this helper
    // report a failure.
    if (b->text() != texto) continue;
    tk::test::ClickOn(b, QPoint(8, b->height() / 2));
    return;
  }
  ADD_FAILURE() << "no option " << texto.toStdString();
}

// Gives each test its own data folder with two pictures and records in logos_ every file the
// window hands to CargarLogo. Mostrar and Elegir_Foto queue what to do inside a modal loop before
// starting it, because the call that opens the loop does not return until it ends.
class ConfiguracionVentanaTest : public ::testing::Test {
 protected:
  ConfiguracionVentanaTest() : manejador_(datos_.Carpeta()) {
    ::mkdir((datos_.Carpeta() + "Imagenes").c_str(), 0700);
    ::mkdir((datos_.Carpeta() + "fotos").c_str(), 0700);
    // The default logo is in place for every test; the test that needs it missing removes it.
    QFile::copy(kRecursos + QStringLiteral("/Imagenes/LogoBrelquanix.jpg"),
                QString::fromStdString(datos_.Carpeta() + "Imagenes/LogoBrelquanix.jpg"));
    QFile::copy(kRecursos + QStringLiteral("/muestra/triangulo.jpg"),
                QString::fromStdString(Foto("triangulo.jpg")));
    // The window fills its picture and folder edits from the globals, so they must match the test
    // row before it opens.
    Leer_Configuracion();
  }
  // Drops an action no window consumed, which could otherwise fire in the next test.
  ~ConfiguracionVentanaTest() override { tk::test::ClearModalActions(); }

  std::string Foto(const std::string& nombre) const { return datos_.Carpeta() + "fotos/" + nombre; }

  // Shows the window modally and runs accion on it from inside its loop.
  tk::TModalResult Mostrar(std::function<void(TFormConfiguracion*)> accion) {
    // Queued before ShowModal, which blocks until the window closes. The ASSERT inside returns
    // from the lambda only.
    tk::test::OnNextModal([accion](QWidget* w) {
      auto* ventana = dynamic_cast<TFormConfiguracion*>(w);
      ASSERT_NE(ventana, nullptr);
      accion(ventana);
    });
    // Lives only during this call: accion must copy out what the test checks later.
    std::unique_ptr<TFormConfiguracion> ventana(tk::CreateForm<TFormConfiguracion>(nullptr));
    ventana->CargarLogo = [this](const QString& fichero) { logos_.push_back(fichero); };
    return ventana->ShowModal();
  }

  // Picks the picture in the picture dialog SbDialogo opens.
  void Elegir_Foto(TFormConfiguracion* ventana, const std::string& fichero) {
    tk::test::OnNextModal([fichero, this](QWidget* w) {
      auto* dialogo = dynamic_cast<QFileDialog*>(w);
      ASSERT_NE(dialogo, nullptr);
      // The dialog must open in "Imagenes" under the data folder, even though the picture is then
      // taken from "fotos".
      EXPECT_EQ(dialogo->directory().absolutePath().toStdString(), datos_.Carpeta() + "Imagenes");
      dialogo->selectFile(QString::fromStdString(fichero));
      // accept is protected in QFileDialog, so it is invoked by name through the meta-object.
      QMetaObject::invokeMethod(dialogo, "accept");
    });
    Pulsar(ventana, "SbDialogo");
    // Keys typed next would be lost if the dialog's closing had not yet given the window back its
    // focus.
    tk::test::WaitUntilActive(ventana);
  }

  // Declared before manejador_, which is built from its folder; members are constructed in this
  // order and destroyed in reverse.
  test::TDatosPrueba datos_;
  test::TManejadorDePrueba manejador_;
  std::vector<QString> logos_;
};

TEST_F(ConfiguracionVentanaTest, AceptarIsEnabledUnlessEverythingIsEmpty) {
  struct Caso {
    const char* que;
    std::string foto, carpeta;
    tk::Variant dias, habilitada;
    bool aceptar;
  };
  // One row per value that can enable Aceptar, plus the empty case. The switch is tested with
  // false, which shows that choosing the disabled option counts as a value too.
  const std::vector<Caso> casos = {
      {"nothing", "", "", tk::Variant(), tk::Variant(), false},
      {"a picture", "logo.jpg", "", tk::Variant(), tk::Variant(), true},
      {"a folder", "", "/copias/", tk::Variant(), tk::Variant(), true},
      {"days", "", "", tk::Variant(int32_t{7}), tk::Variant(), true},
      {"the password switch", "", "", tk::Variant(), tk::Variant(false), true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    // Days and switch reach the window through the bound row, the picture and folder through the
    // globals, so each pair is prepared in its own place.
    datos_.EscribirConfig("DIASBACKUP", c.dias);
    datos_.EscribirConfig("CLAVE_HABILITADA", c.habilitada);
    Config_NOMBREFOTO = c.foto;
    Config_CARPETA_BACKUP = c.carpeta;
    // Starts as the opposite of the expected value, so the check fails if the action never runs.
    bool aceptar = !c.aceptar;
    EXPECT_EQ(Mostrar([&](TFormConfiguracion* v) {
                aceptar = v->BtnAceptar->isEnabled();
                Pulsar(v, "BtnCancelar");
              }),
              tk::mrCancel);
    EXPECT_EQ(aceptar, c.aceptar);
  }
}

TEST_F(ConfiguracionVentanaTest, ThePasswordEditShowsOnlyWhenEnabledWithNoneStored) {
  struct Caso {
    tk::Variant habilitada;
    std::string guardada;
    bool visible;
  };
  // Both switch values with and without a stored password, plus a null switch, where no option is
  // chosen and the edit stays hidden.
  const std::vector<Caso> casos = {
      {tk::Variant(true), "", true},   {tk::Variant(true), "abc", false},
      {tk::Variant(false), "", false}, {tk::Variant(false), "abc", false},
      {tk::Variant(), "", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.habilitada.IsNull() ? "null" : c.habilitada.AsString() + "|" + c.guardada);
    datos_.EscribirConfig("CLAVE_HABILITADA", c.habilitada);
    datos_.GuardarClave(c.guardada);
    Mostrar([&](TFormConfiguracion* v) {
      EXPECT_EQ(v->EditClave->isVisible(), c.visible);
      EXPECT_EQ(v->LblClave->isVisible(), c.visible);
      EXPECT_EQ(v->EditClave->PasswordChar(), QChar(u'*'));
      // Switching follows the same rule.
      Elegir_Opcion(v->RgClave, QStringLiteral("Clave Deshabilitada"));
      EXPECT_FALSE(v->EditClave->isVisible());
      Elegir_Opcion(v->RgClave, QStringLiteral("Clave Habilitada"));
      // After switching back on, only the stored password decides, whatever the row held at the
      // start: the case with false and "abc" stays hidden.
      EXPECT_EQ(v->EditClave->isVisible(), c.guardada.empty());
      Pulsar(v, "BtnCancelar");
    });
  }
  // Cancel left the row as it was.
  EXPECT_EQ(datos_.LeerConfig("CLAVE_HABILITADA"), "<null>");
}

TEST_F(ConfiguracionVentanaTest, TheDaysEditTakesDigitsOnly) {
  Mostrar([](TFormConfiguracion* v) {
    // Letters, signs and separators are mixed between the digits, so filtering must happen key by
    // key: 1, 2 and 3 survive.
    Escribir(v->EditDiasCopSeg, QStringLiteral("1a-2,.3+"));
    EXPECT_EQ(v->EditDiasCopSeg->Text(), QStringLiteral("123"));
    Pulsar(v, "BtnCancelar");
  });
}

TEST_F(ConfiguracionVentanaTest, AceptarStoresTheRowTheGlobalsTheLogoAndAFirstPassword) {
  // Starts disabled with no password, so that choosing "Clave Habilitada" below is a real change
  // that reveals the edit.
  datos_.EscribirConfig("CLAVE_HABILITADA", tk::Variant(false));
  datos_.GuardarClave("");
  std::vector<std::string> cajas;
  EXPECT_EQ(
      Mostrar([&](TFormConfiguracion* v) {
        EXPECT_EQ(v->Caption(), QStringLiteral("Parametros de configuración"));
        EXPECT_EQ(v->ClientWidth(), 702);
        EXPECT_EQ(v->ClientHeight(), 505);
        EXPECT_EQ(v->HelpContext(), 610);
        Elegir_Foto(v, Foto("triangulo.jpg"));
        EXPECT_EQ(v->EditNombreFoto->Text(), QStringLiteral("triangulo.jpg"));
        EXPECT_EQ(v->LblCarpeta->Caption().toStdString(),
                  "Carpeta: " + datos_.Carpeta() + "fotos/");
        // The global waits for Aceptar.
        EXPECT_NE(Config_CAMINO, datos_.Carpeta() + "fotos/");
        // The folder picker starts at the program's folder; OK takes it.
        tk::test::OnNextModal([](QWidget* w) {
          tk::test::ClickOn(FindControl<QWidget>(w, QStringLiteral("OKButton")));
        });
        Pulsar(v, "SbCarpeta");
        tk::test::WaitUntilActive(v);
        Escribir(v->EditNomCopSeg, QStringLiteral("Banco"));
        Escribir(v->EditDiasCopSeg, QStringLiteral("15"));
        Elegir_Opcion(v->RgClave, QStringLiteral("Clave Habilitada"));
        EXPECT_TRUE(v->EditClave->isVisible());
        // The password is typed without clicking the edit first, so this focus is what makes the
        // next line reach it.
        EXPECT_TRUE(v->EditClave->hasFocus());
        tk::test::TypeText(QStringLiteral("secreto"));
        tk::test::Screenshot(QStringLiteral("form_configuracion"));
        // Queued before Aceptar is pressed, because the message box opens inside that click. If no
        // box appears, cajas stays empty and the comparison after the window fails.
        tk::test::OnNextModal([&](QWidget* caja) {
          cajas.push_back(
              caja->windowTitle().toStdString() + "|" +
              FindControl<tk::TLabel>(caja, QStringLiteral("LblMensaje"))->Caption().toStdString());
          Pulsar(caja, "BtnAceptar");
        });
        Pulsar(v, "BtnAceptar");
      }),
      tk::mrOk);
  EXPECT_EQ(cajas,
            std::vector<std::string>{"Cambio de Clave|La Clave se ha introducido con éxito"});
  // Carpeta_Base has no final separator; the stored folder must have gained one.
  const std::string programa = Carpeta_Base() + "/";
  EXPECT_EQ(datos_.LeerConfig("NOMBREFOTO"), "triangulo.jpg");
  EXPECT_EQ(datos_.LeerConfig("CAMINO"), datos_.Carpeta() + "fotos/");
  EXPECT_EQ(datos_.LeerConfig("CARPETA_BACKUP"), programa);
  EXPECT_EQ(datos_.LeerConfig("NOMBRE_BACKUP"), "Banco");
  EXPECT_EQ(datos_.LeerConfig("DIASBACKUP"), "15");
  EXPECT_EQ(datos_.LeerConfig("CLAVE_HABILITADA"), "True");
  // The table must hold the scrambled form, not the typed text.
  EXPECT_EQ(datos_.ClaveGuardada(), Codificar_Clave("secreto"));
  // The globals were read again, and the logo is the chosen picture.
  EXPECT_EQ(Config_CAMINO, datos_.Carpeta() + "fotos/");
  // The row holds the text "15" and the global the number 15, which shows the configuration was
  // read again after the Post.
  EXPECT_EQ(Config_DIASBACKUP, 15);
  EXPECT_TRUE(Config_CLAVE_HABILITADA);
  // Comparing the whole vector also proves that the logo was handed over exactly once.
  EXPECT_EQ(logos_, std::vector<QString>{QString::fromStdString(Foto("triangulo.jpg"))});
  EXPECT_FALSE(FormDatos->TblConfig->Active());
}

TEST_F(ConfiguracionVentanaTest, CancelAfterAPictureChangesNothing) {
  const std::string camino = datos_.LeerConfig("CAMINO");
  const std::string foto = datos_.LeerConfig("NOMBREFOTO");
  const std::string global = Config_CAMINO;
  EXPECT_EQ(Mostrar([&](TFormConfiguracion* v) {
              Elegir_Foto(v, Foto("triangulo.jpg"));
              // The stored value is 10, so a leaked edit would show up as 3 below.
              Escribir(v->EditDiasCopSeg, QStringLiteral("3"));
              Pulsar(v, "BtnCancelar");
            }),
            tk::mrCancel);
  EXPECT_EQ(datos_.LeerConfig("CAMINO"), camino);
  EXPECT_EQ(datos_.LeerConfig("NOMBREFOTO"), foto);
  EXPECT_EQ(datos_.LeerConfig("DIASBACKUP"), "10");
  EXPECT_EQ(Config_CAMINO, global);
  // A cancelled window must not call CargarLogo at all, not even with an empty name.
  EXPECT_TRUE(logos_.empty());
  EXPECT_FALSE(FormDatos->TblConfig->Active());
}

TEST_F(ConfiguracionVentanaTest, ARefusedPasswordLeavesTheOtherSettingsStored) {
  datos_.EscribirConfig("CLAVE_HABILITADA", tk::Variant(true));
  datos_.GuardarClave("");
  // Neither logo file exists: none is shown and nothing is lost.
  ::unlink((datos_.Carpeta() + "Imagenes/LogoBrelquanix.jpg").c_str());
  struct Caso {
    const char* que;
    QString clave;
    bool filaRetenida;
  };
  // "¬" scrambles to a zero byte, which CLAVE cannot keep.
  const std::vector<Caso> casos = {
      {"the row held by another component", QStringLiteral("abc"), true},
      {"a zero byte when scrambled", QStringLiteral("¬"), false}};
  // Each case types its own number, 20 and then 21, so a value left by the first case cannot pass
  // for the second.
  int32_t dias = 20;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    ordo::TOrdoTable otra(nullptr);
    // Holding the only row in edit through a second table component makes the window's own write
    // to it fail.
    if (c.filaRetenida) {
      otra.SetDatabaseName("Vudidor");
      otra.SetTableName("Clave.DAT");
      otra.Open();
      otra.Edit();
    }
    // Emptied for each case, so the single expected entry comes from this window.
    logos_.clear();
    test::TAvisosGrabados avisos;
    // mrOk although the password failed: the window closes as accepted because the other settings
    // were posted before.
    EXPECT_EQ(Mostrar([&](TFormConfiguracion* v) {
                Escribir(v->EditDiasCopSeg, QString::number(dias));
                Escribir(v->EditClave, c.clave);
                Pulsar(v, "BtnAceptar");
              }),
              tk::mrOk);
    ASSERT_EQ(avisos.Count(), 1);
    EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Cambio de Clave"));
    EXPECT_EQ(avisos.Avisos()[0].Kind, kAvisoError);
    EXPECT_EQ(avisos.Textos()[0], "No se ha podido introducir la Clave");
    if (c.filaRetenida) {
      // Released before the stored password is read back, and before the next case needs the row.
      otra.Cancel();
      otra.Close();
    }
    EXPECT_EQ(datos_.ClaveGuardada(), "");
    EXPECT_EQ(datos_.LeerConfig("DIASBACKUP"), std::to_string(dias));
    // One call with an empty name: CargarLogo is still told that there is no logo to show.
    EXPECT_EQ(logos_, std::vector<QString>{QString()});
    ++dias;
  }
}

TEST_F(ConfiguracionVentanaTest, ANameTooLongForItsFieldIsRefusedBeforeAnythingIsStored) {
  // 45 letters plus ".jpg" make 49 characters. It must stay longer than NOMBREFOTO can hold, or
  // the test no longer reaches the refusal.
  const std::string larga = std::string(45, 'n') + ".jpg";
  // The long name has to exist on disk, since it is picked through the file dialog.
  QFile::copy(QString::fromStdString(Foto("triangulo.jpg")), QString::fromStdString(Foto(larga)));
  const std::string antes = datos_.LeerConfig("NOMBREFOTO");
  test::TAvisosGrabados avisos;
  bool abierta = false;
  Mostrar([&](TFormConfiguracion* v) {
    Elegir_Foto(v, Foto(larga));
    // Shown whole, so Aceptar sees it whole.
    EXPECT_EQ(v->EditNombreFoto->Text().toStdString(), larga);
    // A valid change next to the refused one: the days must stay at 10 too, which shows that no
    // part of the row was posted.
    Escribir(v->EditDiasCopSeg, QStringLiteral("4"));
    Pulsar(v, "BtnAceptar");
    // Read right after the click: a refusal leaves the window on screen, and Cancelar then ends
    // the modal loop.
    abierta = v->isVisible();
    Pulsar(v, "BtnCancelar");
  });
  EXPECT_TRUE(abierta);
  // Exactly one notice: the refusal returns before the password step could add its own.
  ASSERT_EQ(avisos.Count(), 1);
  EXPECT_EQ(avisos.Avisos()[0].Caption, QStringLiteral("Configuración"));
  EXPECT_EQ(avisos.Textos()[0], "El nombre o la carpeta es demasiado largo para guardarlo.");
  EXPECT_EQ(datos_.LeerConfig("NOMBREFOTO"), antes);
  EXPECT_EQ(datos_.LeerConfig("DIASBACKUP"), "10");
}

}  // namespace
}  // namespace marvolen
