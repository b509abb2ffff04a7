// Restores beside other processes: a table another process holds open makes
// the commit refuse (the data folder as it was, the error shown), and a
// restore killed at a random write or move leaves the data folder, once the
// next start has recovered it, either as it was or as the archive has it,
// never a mix (recovered as the next restore or the structure check at the
// next start recovers it). Rounds: MARVOLEN_SOAK_RESTORE_KILLS (8 by default).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/datos_prueba.h"
#include "app/core/util_sistema.h"
#include "app/maint/backup_file.h"
#include "app/maint/copia_seg_ordo.h"
#include "app/maint/estructura_bd.h"
#include "app/maint/restore_staging.h"
#include "app/maint/testing/folder_snapshot.h"
#include "app/maint/testing/recording_dialogs.h"
#include "app/maint/testing/tablas_prueba.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"
#include "toolkit/data/variant.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/page_control.h"

namespace marvolen {
namespace {

namespace fs = std::filesystem;
using platform::test::TChildProcess;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;

// The child's command "restore <archive> <folder> <call> <skip>": restores
// with a kill point at that call (call -1: none).
std::string Restaurar_En_Hijo(const std::vector<std::string>& words) {
  if (words.size() != 5 || words[0] != "restore") return "err unknown";
  std::optional<TScopedOsFaults> faults;
  const int call = std::atoi(words[3].c_str());
  if (call >= 0) {
    faults.emplace();
    faults->Add({static_cast<TOsCall>(call), 0, std::atoi(words[4].c_str()), 1, -1, /*Kill=*/true});
  }
  test::TRecordingDialogs dialogos;
  TBackupFile copia;
  copia.SetDialogs(&dialogos);
  return copia.Restore(words[1], words[2]) ? "ok" : "err failed";
}

// The data folder's files by lower-case name, with their bytes' digest (a
// restore names new files in lower case and keeps existing spellings).
std::map<std::string, std::string> Contenido(const std::string& carpeta) {
  std::map<std::string, std::string> contenido;
  for (const auto& [ruta, huella] : test::SnapshotFolder(carpeta)) {
    std::string nombre = ruta;
    for (char& c : nombre) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    contenido[nombre] = huella.substr(0, huella.find(" @"));
  }
  return contenido;
}

int32_t Rondas() {
  const char* valor = std::getenv("MARVOLEN_SOAK_RESTORE_KILLS");
  const int32_t rondas = valor ? std::atoi(valor) : 8;
  return rondas > 0 ? rondas : 8;
}

class CopiaSegOrdoProcesosTest : public ::testing::Test {
 protected:
  // Saves the data folder into copias/ (the window's save), then changes
  // it: the archive and the folder differ in several files.
  void Preparar() {
    fs::create_directory(copias_);
    Leer_Configuracion();
    test::CrearTablaNumerada("Grande", 2000);
    FormDatos->Cerrar_Base_Datos();
    {
      test::TAvisosGrabados avisos;
      std::unique_ptr<TFormCopiaSegOrdo> v(tk::CreateForm<TFormCopiaSegOrdo>(nullptr));
      v->pcCopiasSeguridad->SetActivePage(v->tsSalvar);
      v->Carpeta = Carpeta_Datos();
      v->Tablas = Tablas_Copia();
      v->Tablas.push_back("Grande");
      v->NumTablas = static_cast<int32_t>(v->Tablas.size());
      v->FormShow(v.get());
      v->EditCarpetaDestino->SetText(QString::fromStdString(copias_));
      v->EditNomFichero->SetText(QStringLiteral("Banco"));
      v->BtnAceptarClick(v->BtnAceptar);
      ASSERT_EQ(avisos.Textos(), std::vector<std::string>{"Copia de Seguridad realizada"});
      // The child's commands are split at blanks: a name without any.
      archivo_ = copias_ + "/banco.bck";
      fs::rename(copias_ + "/" + v->Fichero, archivo_);
    }
    datos_.EscribirConfig("TITULAR", tk::Variant("Cambiado"));
    {
      ordo::TOrdoTable grande(nullptr);
      grande.SetDatabaseName("Vudidor");
      grande.SetTableName("Grande");
      grande.Open();
      while (grande.RecordCount() > 1500) grande.Delete();
      grande.Close();
    }
    test::CrearTablaNumerada("Nueva", 10);
    FormDatos->Cerrar_Base_Datos();
  }

  test::TDatosPrueba datos_;
  test::TManejadorDePrueba manejador_{datos_.Carpeta()};
  std::string copias_ = datos_.Carpeta() + "copias";
  std::string archivo_;
};

TEST_F(CopiaSegOrdoProcesosTest, ATableHeldByAnotherProcessRefusesTheCommit) {
  TChildProcess otro;
  Preparar();
  ASSERT_FALSE(archivo_.empty());
  ASSERT_EQ(
      otro.Call("open " + Unir_Camino(Carpeta_Datos(), "Preguntas.DAT") + " shared").rfind("ok", 0),
      0u);
  const test::TFolderSnapshot antes = test::SnapshotFolder(datos_.Carpeta());
  test::TAvisosGrabados avisos({true});
  std::unique_ptr<TFormCopiaSegOrdo> v(tk::CreateForm<TFormCopiaSegOrdo>(nullptr));
  v->pcCopiasSeguridad->SetActivePage(v->tsRestaurar);
  v->Carpeta = Carpeta_Datos();
  v->FormShow(v.get());
  v->EditFicheroOrigen->SetText(QString::fromStdString(archivo_));
  v->BtnAceptarClick(v->BtnAceptar);
  EXPECT_EQ(avisos.Textos(),
            (std::vector<std::string>{"Se sobreescribirán los datos anteriores. ¿Desea continuar?",
                                      "Error, no se puede leer fichero",
                                      "Error al restaurar Copia de Seguridad"}));
  // Byte for byte and date for date, the staging folder gone.
  EXPECT_EQ(test::SnapshotFolder(datos_.Carpeta()), antes);
  EXPECT_EQ(otro.Call("ping"), "ok");
}

TEST_F(CopiaSegOrdoProcesosTest, AKilledRestoreLeavesTheFolderAsItWasOrAsTheArchive) {
  const int32_t rondas = Rondas();
  std::vector<std::unique_ptr<TChildProcess>> hijos;
  for (int32_t i = 0; i < rondas; ++i)
    hijos.push_back(std::make_unique<TChildProcess>(Restaurar_En_Hijo));
  Preparar();
  ASSERT_FALSE(archivo_.empty());
  const std::string datos = Carpeta_Datos();
  const std::string original = datos_.Carpeta() + "original";
  fs::copy(datos, original);
  const auto antes = Contenido(datos);

  // The archive's state, and the writes and moves a whole restore makes.
  int escrituras = 0, movimientos = 0;
  std::map<std::string, std::string> restaurado;
  {
    TScopedOsFaults contar;
    ASSERT_EQ(Restaurar_En_Hijo({"restore", archivo_, datos, "-1", "0"}), "ok");
    escrituras = contar.Calls(TOsCall::Write);
    movimientos = contar.Calls(TOsCall::Renameat2);
  }
  restaurado = Contenido(datos);
  ASSERT_NE(restaurado, antes);
  ASSERT_GT(escrituras, 0);
  ASSERT_GT(movimientos, 0);

  std::mt19937 azar(static_cast<uint32_t>(std::random_device{}()));
  int32_t comoAntes = 0, comoArchivo = 0;
  for (int32_t i = 0; i < rondas; ++i) {
    fs::remove_all(datos);
    fs::copy(original, datos);
    // Half the rounds die among the moves of the commit.
    const bool mover = i % 2 == 0;
    const TOsCall llamada = mover ? TOsCall::Renameat2 : TOsCall::Write;
    const int salto =
        static_cast<int>(azar() % static_cast<uint32_t>(mover ? movimientos : escrituras));
    SCOPED_TRACE(std::string(mover ? "move " : "write ") + std::to_string(salto));
    const std::string respuesta = hijos[static_cast<size_t>(i)]->Call(
        "restore " + archivo_ + " " + datos + " " + std::to_string(static_cast<int>(llamada)) +
        " " + std::to_string(salto));
    EXPECT_EQ(respuesta, "dead");
    // What the next restore, or the next start's structure check, does
    // before it reads a table.
    if (i % 4 < 2)
      TRestoreStaging::Recover(datos);
    else
      UpgradeDatabaseStructure(datos, true, true);
    const auto ahora = Contenido(datos);
    EXPECT_TRUE(ahora == antes || ahora == restaurado);
    comoAntes += ahora == antes ? 1 : 0;
    comoArchivo += ahora == restaurado ? 1 : 0;
    for (const auto& e : fs::directory_iterator(datos_.Carpeta()))
      EXPECT_EQ(e.path().filename().string().find(".restore"), std::string::npos) << e.path();
  }
  // Deaths during the writes never touch the folder.
  EXPECT_GE(comoAntes, rondas / 2);
  RecordProperty("as_before", comoAntes);
  RecordProperty("as_archive", comoArchivo);
}

}  // namespace
}  // namespace marvolen
