// The backup window on screen over the sample bank, driven by its controls'
// names with keys typed through QTest: a save into a folder typed without
// its final separator, a restore of it over changed data, and an archive
// that cannot be read (the error reaches the program's handler and the
// window stays open).
#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/banco_muestra.h"
#include "app/core/testing/cargar_banco.h"
#include "app/core/testing/datos_prueba.h"
#include "app/core/util_sistema.h"
#include "app/maint/copia_seg_ordo.h"
#include "engine/dataset/ordo_table.h"
#include "platform/format_settings.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

namespace fs = std::filesystem;
using tk::test::FindControl;

void Pulsar(QWidget* ventana, const char* boton) {
  tk::test::ClickOn(FindControl<QWidget>(ventana, QString::fromLatin1(boton)));
}

// Clicks into the edit and types the text as a user would.
void Escribir(QWidget* ventana, const char* edit, const QString& texto) {
  auto* control = FindControl<tk::TEdit>(ventana, QString::fromLatin1(edit));
  tk::test::ClickOn(control);
  // Selecting the old contents first makes the typed text replace them. The restore window opens
  // with a path already in its edit, and typing without this could add to it.
  control->selectAll();
  tk::test::TypeText(texto);
}

// The caption and text of a message box, then Aceptar (or Sí).
std::string Caja(QWidget* caja) {
  // The title and message are read before the click, since Aceptar ends the box. Joining them with
  // a bar lets one comparison check both.
  const std::string texto =
      caja->windowTitle().toStdString() + "|" +
      FindControl<tk::TLabel>(caja, QStringLiteral("LblMensaje"))->Caption().toStdString();
  Pulsar(caja, "BtnAceptar");
  return texto;
}

class CopiaSegOrdoVentanaTest : public ::testing::Test {
 protected:
  // The copies folder is built without a final separator on purpose: the save test types it as it
  // stands and expects the stored setting to end in "/".
  CopiaSegOrdoVentanaTest() : manejador_(datos_.Carpeta()), copias_(datos_.Carpeta() + "copias") {
    fs::create_directory(copias_);
    Leer_Configuracion();
    test::CargarBanco(datos_.Datos(), test::LeerBancoMuestra(test::FicheroBancoMuestra()),
                      datos_.Carpeta() + "Imagenes");
    FormDatos->Cerrar_Base_Datos();
  }
  // An action left queued by a test that stopped early would otherwise answer a window of the next
  // test.
  ~CopiaSegOrdoVentanaTest() override { tk::test::ClearModalActions(); }

  // Opens the table for the count and leaves it closed, so callers close the data module first and
  // reopen whatever they need afterwards.
  int32_t Preguntas() {
    ordo::TOrdoTable& t = *FormDatos->TablaPreguntas;
    t.Open();
    const int32_t n = t.RecordCount();
    t.Close();
    return n;
  }

  // Declared first because the other two members are initialised from its folder. Members are
  // destroyed in reverse order, so it also outlives them.
  test::TDatosPrueba datos_;
  test::TManejadorDePrueba manejador_;
  std::string copias_;
};

TEST_F(CopiaSegOrdoVentanaTest, SaveThenRestoreOverChangedData) {
  const int32_t preguntas = Preguntas();
  // With an empty bank the emptied table and the restored one would look alike, and the test would
  // prove nothing.
  ASSERT_GT(preguntas, 0);
  // The floor drops the time of day, for example 45000.75 becomes 45000, leaving the date that
  // forms part of the archive's name.
  const std::string hoy = Fecha_Texto(std::floor(platform::Now()));
  std::vector<std::string> cajas;
  // Actions are queued before the call that opens the window, because that call does not return
  // until the window has closed. They are used in the order queued: the save window here, then its
  // message box.
  tk::test::OnNextModal([&](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Salvar copia de seguridad"));
    auto* ventana = dynamic_cast<TFormCopiaSegOrdo*>(w);
    ASSERT_NE(ventana, nullptr);
    EXPECT_EQ(ventana->ClientWidth(), 500);
    EXPECT_EQ(ventana->ClientHeight(), 257);
    EXPECT_FALSE(ventana->BtnAceptar->isEnabled());
    Escribir(w, "EditCarpetaDestino", QString::fromStdString(copias_));
    // The folder alone enables the button; the file name has not been typed yet.
    EXPECT_TRUE(ventana->BtnAceptar->isEnabled());
    Escribir(w, "EditNomFichero", QStringLiteral("Banco"));
    tk::test::Screenshot(QStringLiteral("copia_seg_salvar"));
    Pulsar(w, "BtnAceptar");
  });
  tk::test::OnNextModal([&](QWidget* caja) {
    tk::test::Screenshot(QStringLiteral("copia_seg_salvada"));
    cajas.push_back(Caja(caja));
  });
  Hacer_Copia_Seguridad();
  EXPECT_EQ(cajas,
            std::vector<std::string>{"Salvar Copia de Seguridad|Copia de Seguridad realizada"});
  // The typed name "Banco" gains a space, the date and the extension.
  const std::string archivo = copias_ + "/Banco " + hoy + ".bck";
  EXPECT_TRUE(fs::exists(archivo));
  EXPECT_EQ(Config_CARPETA_BACKUP, copias_ + "/");
  EXPECT_TRUE(FormDatos->TblPreguntas->Active());  // reopened

  // The questions go after the save.
  {
    ordo::TOrdoTable& t = *FormDatos->TablaPreguntas;
    t.Open();
    while (!t.IsEmpty()) t.Delete();
    t.Close();
  }
  FormDatos->Cerrar_Base_Datos();
  // Confirms that the data really changed, so the equal count at the end can come only from the
  // restore.
  ASSERT_EQ(Preguntas(), 0);

  // The save's message is dropped so that the next comparison sees just the restore's two boxes.
  cajas.clear();
  tk::test::OnNextModal([&](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Restaurar copia de seguridad"));
    // Nothing is typed here: the window must offer the archive just saved.
    EXPECT_EQ(FindControl<tk::TEdit>(w, QStringLiteral("EditFicheroOrigen"))->Text().toStdString(),
              archivo);
    EXPECT_TRUE(FindControl<tk::TButton>(w, QStringLiteral("BtnAceptar"))->isEnabled());
    tk::test::Screenshot(QStringLiteral("copia_seg_restaurar"));
    Pulsar(w, "BtnAceptar");
  });
  tk::test::OnNextModal([&](QWidget* caja) { cajas.push_back(Caja(caja)); });
  tk::test::OnNextModal([&](QWidget* caja) { cajas.push_back(Caja(caja)); });
  Recuperar_Copia_Seguridad();
  EXPECT_EQ(cajas, (std::vector<std::string>{
                       "Restaurar Copia de Seguridad|Se sobreescribirán los datos anteriores. "
                       "¿Desea continuar?",
                       "Restaurar Copia de Seguridad|Copia de Seguridad restaurada"}));
  EXPECT_TRUE(FormDatos->TblTemas->Active());
  FormDatos->Cerrar_Base_Datos();
  EXPECT_EQ(Preguntas(), preguntas);
  // Every table of the data module opens and reads to its end.
  for (ordo::TOrdoTable* t : FormDatos->Tablas()) {
    t->Open();
    int32_t filas = 0;
    // Counts the rows actually reached and compares them with the table's own record count, which
    // would expose rows that are counted but cannot be read.
    for (t->First(); !t->Eof(); t->Next()) ++filas;
    EXPECT_EQ(filas, t->RecordCount()) << t->Name();
    t->Close();
  }
}

TEST_F(CopiaSegOrdoVentanaTest, AnUnreadableArchiveReachesTheHandlerAndTheWindowStays) {
  const std::string basura = copias_ + "/basura.bck";
  // The temporary stream closes at the end of the statement, so the two bytes are on disk before
  // the window opens the file.
  std::ofstream(basura) << "no";
  tk::test::RecordingHook gancho;
  bool abierta = false;
  tk::test::OnNextModal([&](QWidget* w) {
    Escribir(w, "EditFicheroOrigen", QString::fromStdString(basura));
    Pulsar(w, "BtnAceptar");
    // Read after the failed restore and before Cancelar, the only moment that shows whether the
    // error closed the window.
    abierta = w->isVisible();
    tk::test::Screenshot(QStringLiteral("copia_seg_ilegible"));
    Pulsar(w, "BtnCancelar");
  });
  // Answers the error box. It runs while the first action is still inside its click on Aceptar.
  tk::test::OnNextModal([](QWidget* caja) { Pulsar(caja, "BtnAceptar"); });
  Recuperar_Copia_Seguridad();
  EXPECT_TRUE(abierta);
  ASSERT_EQ(gancho.Count(), 1);
  EXPECT_EQ(gancho.Entries()[0].message, "No se puede leer del archivo");
  EXPECT_TRUE(FormDatos->TblTemas->Active());
}

TEST_F(CopiaSegOrdoVentanaTest, ThePickersStartAtTheProgramsFolder) {
  const std::string programa = Carpeta_Base();
  const std::string archivo = copias_ + "/elegida.bck";
  std::ofstream(archivo) << "x";
  std::string carpeta, fichero, inicio;
  tk::test::OnNextModal([&](QWidget* w) {
    // The folder picker: OK takes the folder it starts at.
    tk::test::OnNextModal([](QWidget* picker) {
      tk::test::ClickOn(FindControl<QWidget>(picker, QStringLiteral("OKButton")));
    });
    // The picker's action is queued just before this click, which returns once the picker has
    // closed, so the edit can then be read.
    Pulsar(w, "BtnSelCarpeta");
    carpeta = FindControl<tk::TEdit>(w, QStringLiteral("EditCarpetaDestino"))->Text().toStdString();
    Pulsar(w, "BtnCancelar");
  });
  Hacer_Copia_Seguridad();
  EXPECT_EQ(carpeta, programa);
  tk::test::OnNextModal([&](QWidget* w) {
    tk::test::OnNextModal([&](QWidget* d) {
      auto* dialogo = dynamic_cast<QFileDialog*>(d);
      ASSERT_NE(dialogo, nullptr);
      inicio = dialogo->directory().absolutePath().toStdString();
      EXPECT_TRUE(dialogo->nameFilters().join(u'|').contains(QStringLiteral("*.bck")));
      dialogo->selectFile(QString::fromStdString(archivo));
      // QFileDialog::accept is protected, so it is invoked by name through the meta-object.
      QMetaObject::invokeMethod(dialogo, "accept");
    });
    Pulsar(w, "BtnSelFichero");
    fichero = FindControl<tk::TEdit>(w, QStringLiteral("EditFicheroOrigen"))->Text().toStdString();
    Pulsar(w, "BtnCancelar");
  });
  Recuperar_Copia_Seguridad();
  EXPECT_EQ(inicio, programa);
  EXPECT_EQ(fichero, archivo);
  // Cancelled: nothing was stored.
  EXPECT_EQ(Config_CARPETA_BACKUP, "");
}

}  // namespace
}  // namespace marvolen
