// The backup window's work over a real program folder, its handlers called
// as the controls call them: the proposals from the configuration, a save
// and the configuration row it leaves, a restore, and failing writes and
// damaged archives that must leave the earlier archive, the data folder and
// the date of the last save as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/datos_prueba.h"
#include "app/core/util_sistema.h"
#include "app/maint/copia_seg_ordo.h"
#include "app/maint/testing/archive_walker.h"
#include "app/maint/testing/backup_test_files.h"
#include "app/maint/testing/folder_snapshot.h"
#include "app/maint/testing/tablas_prueba.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/format_settings.h"
#include "platform/testing/fixed_clock.h"
#include "platform/testing/os_faults.h"
#include "toolkit/data/variant.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/page_control.h"

namespace marvolen {
namespace {

namespace fs = std::filesystem;
using platform::test::TOsCall;
using platform::test::TOsFault;
using platform::test::TScopedOsFaults;

std::string Leer(const std::string& ruta) {
  std::ifstream in(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Ficheros(const std::string& carpeta) {
  std::vector<std::string> nombres;
  for (const auto& e : fs::directory_iterator(carpeta)) nombres.push_back(e.path().filename());
  std::sort(nombres.begin(), nombres.end());
  return nombres;
}

// Today for the window: the program's clock stands at this moment in every
// test here, so the names it proposes and the date of the last save are
// known.
const double kHoy = 39507;          // 29 February 2008
const double kAhora = kHoy + 0.75;  // at 18:00

std::string Hoy() {
  return Fecha_Texto(kHoy);
}

class CopiaSegOrdoTest : public ::testing::Test {
 protected:
  CopiaSegOrdoTest()
      : manejador_(datos_.Carpeta()),
        copias_(datos_.Carpeta() + "copias"),
        temporal_(datos_.Carpeta() + "tmp"),
        tmpdir_((fs::create_directory(temporal_), temporal_)),
        reloj_(kAhora) {
    fs::create_directory(copias_);
    Leer_Configuracion();
    FormDatos->Cerrar_Base_Datos();
  }

  void Configurar(const std::string& carpeta, const std::string& nombre, double fecha) {
    const auto valor = [](const std::string& t) {
      return t.empty() ? tk::Variant() : tk::Variant(t);
    };
    datos_.EscribirConfig("CARPETA_BACKUP", valor(carpeta));
    datos_.EscribirConfig("NOMBRE_BACKUP", valor(nombre));
    datos_.EscribirConfig("F_BACKUP", fecha == 0 ? tk::Variant() : tk::Variant(fecha));
    Leer_Configuracion();
  }

  // The window as the main window's action makes it, shown (not modally).
  std::unique_ptr<TFormCopiaSegOrdo> Ventana(bool salvar) {
    std::unique_ptr<TFormCopiaSegOrdo> v(tk::CreateForm<TFormCopiaSegOrdo>(nullptr));
    v->pcCopiasSeguridad->SetActivePage(salvar ? v->tsSalvar : v->tsRestaurar);
    v->Carpeta = Carpeta_Datos();
    v->Tablas = Tablas_Copia();
    v->NumTablas = static_cast<int32_t>(v->Tablas.size());
    v->FormShow(v.get());
    return v;
  }

  // Saves through the window into the folder under the base name.
  std::vector<std::string> Salvar(const std::string& carpeta, const std::string& nombre) {
    test::TAvisosGrabados avisos;
    auto v = Ventana(true);
    v->EditCarpetaDestino->SetText(QString::fromStdString(carpeta));
    v->EditNomFichero->SetText(QString::fromStdString(nombre));
    v->BtnAceptarClick(v->BtnAceptar);
    return avisos.Textos();
  }

  // Restores the archive through the window, answering the question.
  std::vector<std::string> Restaurar(const std::string& archivo, bool si = true) {
    test::TAvisosGrabados avisos({si});
    auto v = Ventana(false);
    v->EditFicheroOrigen->SetText(QString::fromStdString(archivo));
    v->BtnAceptarClick(v->BtnAceptar);
    return avisos.Textos();
  }

  test::TDatosPrueba datos_;
  test::TManejadorDePrueba manejador_;
  std::string copias_;
  std::string temporal_;
  test::TScopedTempDirectory tmpdir_;
  platform::test::TFixedClock reloj_;
};

TEST_F(CopiaSegOrdoTest, ThePagesProposeWhatTheConfigurationHolds) {
  const double ultima = 38051;  // 5 March 2004
  const std::string carpeta = copias_ + "/";
  struct Caso {
    std::string carpeta, nombre;
    std::string editCarpeta, editNombre, fichero, origen;
    bool aceptarSalvar, aceptarRestaurar;
  };
  const std::string fecha = Fecha_Texto(ultima);
  const std::vector<Caso> casos = {
      {carpeta, "Banco", carpeta, "Banco", "Banco " + Hoy() + ".bck",
       carpeta + "Banco " + fecha + ".bck", true, true},
      {carpeta, "", carpeta, "", "", "", true, false},
      {"", "Banco", "", "Banco", "Banco " + Hoy() + ".bck", "", false, false},
      {"", "", "", "", "", "", false, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.carpeta + "|" + c.nombre);
    Configurar(c.carpeta, c.nombre, ultima);
    auto salvar = Ventana(true);
    EXPECT_EQ(salvar->EditCarpetaDestino->Text().toStdString(), c.editCarpeta);
    EXPECT_EQ(salvar->EditNomFichero->Text().toStdString(), c.editNombre);
    EXPECT_EQ(salvar->Fichero, c.fichero);
    EXPECT_EQ(salvar->BtnAceptar->isEnabled(), c.aceptarSalvar);
    auto restaurar = Ventana(false);
    EXPECT_EQ(restaurar->EditFicheroOrigen->Text().toStdString(), c.origen);
    EXPECT_EQ(restaurar->BtnAceptar->isEnabled(), c.aceptarRestaurar);
  }
  // The edits switch Aceptar; an emptied name still names the archive.
  auto salvar = Ventana(true);
  salvar->EditCarpetaDestino->SetText(QStringLiteral("/x"));
  EXPECT_TRUE(salvar->BtnAceptar->isEnabled());
  salvar->EditNomFichero->SetText(QStringLiteral("a"));
  salvar->EditNomFichero->SetText(QString());
  EXPECT_EQ(salvar->Fichero, " " + Hoy() + ".bck");
  salvar->EditCarpetaDestino->SetText(QString());
  EXPECT_FALSE(salvar->BtnAceptar->isEnabled());
  auto restaurar = Ventana(false);
  restaurar->EditFicheroOrigen->SetText(QStringLiteral("/x/a.bck"));
  EXPECT_TRUE(restaurar->BtnAceptar->isEnabled());
  // Without a completed save there is no archive to propose.
  Configurar(carpeta, "Banco", 0);
  EXPECT_EQ(Ventana(false)->EditFicheroOrigen->Text(), QString());
}

TEST_F(CopiaSegOrdoTest, ASaveTakesTheTablesAndStoresTheFolderWithItsSeparator) {
  test::CrearTablaNumerada("Temas2", 5);  // not one of the program's tables
  FormDatos->Cerrar_Base_Datos();
  // Extensions in any case are found.
  fs::rename(Unir_Camino(Carpeta_Datos(), "Temas.IDX"), Unir_Camino(Carpeta_Datos(), "Temas.idx"));
  fs::rename(Unir_Camino(Carpeta_Datos(), "Pies.DAT"), Unir_Camino(Carpeta_Datos(), "Pies.Dat"));
  // The bytes as saved (the save then writes the configuration row).
  std::map<std::string, std::string> antes;
  for (const std::string& f : Ficheros(Carpeta_Datos()))
    antes[f] = Leer(Unir_Camino(Carpeta_Datos(), f));
  EXPECT_EQ(Salvar(copias_, "Banco"), std::vector<std::string>{"Copia de Seguridad realizada"});
  const std::string archivo = copias_ + "/Banco " + Hoy() + ".bck";
  ASSERT_TRUE(fs::exists(archivo));
  EXPECT_EQ(Ficheros(copias_), std::vector<std::string>{"Banco " + Hoy() + ".bck"});
  const test::TWalkedArchive leido = test::WalkArchive(Leer(archivo));
  // The archive keeps the names in lower case.
  const auto minusculas = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  std::map<std::string, std::string> enDatos;  // lower case -> as on disk
  for (const std::string& f : Ficheros(Carpeta_Datos()))
    if (f.rfind("Temas2.", 0) != 0) enDatos[minusculas(f)] = f;
  std::set<std::string> guardados;
  for (const test::TWalkedEntry& e : leido.Entries) {
    if (e.Name == "FILE:LIST") continue;
    const std::string nombre(platform::NameOf(e.Name));
    guardados.insert(nombre);
    ASSERT_TRUE(enDatos.count(nombre)) << e.Name;
    EXPECT_TRUE(e.Data == antes.at(enDatos.at(nombre))) << e.Name;
  }
  ASSERT_FALSE(leido.Entries.empty());
  EXPECT_EQ(leido.Entries[0].Name, "FILE:LIST");  // SaveFileID
  std::set<std::string> esperados;
  for (const auto& [menor, nombre] : enDatos) esperados.insert(menor);
  EXPECT_EQ(guardados, esperados);
  EXPECT_TRUE(guardados.count("encabezado.dat") && guardados.count("pies.dat") &&
              guardados.count("temas.idx"));

  EXPECT_EQ(datos_.LeerConfig("CARPETA_BACKUP"), copias_ + "/");
  EXPECT_EQ(datos_.LeerConfig("NOMBRE_BACKUP"), "Banco");
  EXPECT_EQ(Config_CARPETA_BACKUP, copias_ + "/");
  EXPECT_EQ(Config_F_BACKUP, kHoy);
}

TEST_F(CopiaSegOrdoTest, ANameNeverTypedStillNamesTheArchiveByItsDate) {
  test::TAvisosGrabados avisos;
  auto v = Ventana(true);
  v->EditCarpetaDestino->SetText(QString::fromStdString(copias_ + "/"));
  v->BtnAceptarClick(v->BtnAceptar);
  EXPECT_EQ(avisos.Textos(), std::vector<std::string>{"Copia de Seguridad realizada"});
  EXPECT_EQ(Ficheros(copias_), std::vector<std::string>{" " + Hoy() + ".bck"});
}

TEST_F(CopiaSegOrdoTest, AFolderTooLongForItsFieldIsNotStored) {
  std::string larga = copias_;
  while (larga.size() < 260) larga += "/subcarpeta_de_copias";
  fs::create_directories(larga);
  const std::vector<std::string> textos = Salvar(larga, "Banco");
  EXPECT_EQ(textos, (std::vector<std::string>{
                        "Copia de Seguridad realizada",
                        "El nombre o la carpeta es demasiado largo para guardarlo."}));
  EXPECT_EQ(datos_.LeerConfig("CARPETA_BACKUP"), "<null>");
  EXPECT_EQ(datos_.LeerConfig("NOMBRE_BACKUP"), "<null>");
  EXPECT_EQ(Config_F_BACKUP, kHoy);  // the archive is complete
}

TEST_F(CopiaSegOrdoTest, RestoreBringsTheArchivedTablesBackAndNoTouchesNothing) {
  test::CrearTablaNumerada("Propia", 50);
  FormDatos->Cerrar_Base_Datos();
  // As saved: the save writes the configuration row afterwards.
  const test::TFolderSnapshot guardada = test::SnapshotFolder(Carpeta_Datos());
  ASSERT_EQ(Salvar(copias_, "Banco").size(), 1u);
  const std::string archivo = copias_ + "/Banco " + Hoy() + ".bck";
  // The data change after the save.
  datos_.EscribirConfig("TITULAR", tk::Variant("Cambiado"));
  test::CrearTablaNumerada("Nueva", 20);
  FormDatos->Cerrar_Base_Datos();
  const test::TFolderSnapshot cambiada = test::SnapshotFolder(Carpeta_Datos());

  EXPECT_EQ(Restaurar(archivo, false),
            std::vector<std::string>{"Se sobreescribirán los datos anteriores. ¿Desea continuar?"});
  EXPECT_EQ(test::SnapshotFolder(Carpeta_Datos()), cambiada);

  EXPECT_EQ(Restaurar(archivo),
            (std::vector<std::string>{"Se sobreescribirán los datos anteriores. ¿Desea continuar?",
                                      "Copia de Seguridad restaurada"}));
  EXPECT_NE(datos_.LeerConfig("TITULAR"), "Cambiado");
  // Every archived file is back byte for byte; files the archive does not
  // hold stay.
  const test::TFolderSnapshot ahora = test::SnapshotFolder(Carpeta_Datos());
  for (const auto& [nombre, huella] : guardada) {
    ASSERT_TRUE(ahora.count(nombre)) << nombre;
    const auto bytes = [](const std::string& h) { return h.substr(0, h.find(" @")); };
    EXPECT_EQ(bytes(ahora.at(nombre)), bytes(huella)) << nombre;
  }
  EXPECT_TRUE(ahora.count("Nueva.DAT"));
  EXPECT_EQ(test::FilasTabla("Propia"), 50);
}

// ---- Failures -------------------------------------------------------------------

struct TFalloEscritura {
  const char* Nombre;
  TOsFault Regla;
};

std::vector<TFalloEscritura> FallosEscritura() {
  return {{"ENOSPC", {TOsCall::Write, ENOSPC, 0, -1}},
          {"EIO", {TOsCall::Write, EIO, 0, -1}},
          {"short", {TOsCall::Write, 0, 0, -1, /*ShortCount=*/0}}};
}

// The write positions tried out of n: every one up to 8, else 8 spread
// over them (the first and the last included).
std::vector<int> Posiciones(int n) {
  std::vector<int> ks;
  const int pasos = std::min(n, 8);
  for (int i = 0; i < pasos; ++i) ks.push_back(pasos == 1 ? 0 : i * (n - 1) / (pasos - 1));
  ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
  return ks;
}

TEST_F(CopiaSegOrdoTest, AFailedSaveKeepsTheEarlierArchiveAndTheLastSaveDate) {
  test::CrearTablaNumerada("Grande", 1500);  // a few blocks of data
  FormDatos->Cerrar_Base_Datos();
  const std::string archivo = copias_ + "/Banco " + Hoy() + ".bck";
  int escrituras = 0;
  {
    TScopedOsFaults contar;
    ASSERT_EQ(Salvar(copias_, "Banco").size(), 1u);
    escrituras = contar.Calls(TOsCall::Write);
  }
  ASSERT_GT(escrituras, 3);
  const std::string anterior = Leer(archivo);
  const double fecha = 37000;
  for (const TFalloEscritura& fallo : FallosEscritura()) {
    for (int k : Posiciones(escrituras)) {
      SCOPED_TRACE(std::string(fallo.Nombre) + " at write " + std::to_string(k));
      datos_.EscribirConfig("F_BACKUP", tk::Variant(fecha));
      datos_.EscribirConfig("NOMBRE_BACKUP", tk::Variant("Otro"));
      Leer_Configuracion();
      std::vector<std::string> textos;
      {
        TScopedOsFaults fallos;
        TOsFault regla = fallo.Regla;
        regla.Skip = k;
        fallos.Add(regla);
        textos = Salvar(copias_, "Banco");
      }
      ASSERT_EQ(textos.size(), 2u);
      EXPECT_EQ(textos[0].rfind("Error", 0), 0u) << textos[0];
      EXPECT_EQ(textos[1], "Error al salvar Copia de Seguridad");
      EXPECT_EQ(Leer(archivo), anterior);
      EXPECT_EQ(Ficheros(copias_), std::vector<std::string>{"Banco " + Hoy() + ".bck"});
      EXPECT_EQ(Ficheros(temporal_), std::vector<std::string>{});
      EXPECT_EQ(Config_F_BACKUP, fecha);
      // The folder and the name are stored all the same.
      EXPECT_EQ(Config_NOMBRE_BACKUP, "Banco");
    }
  }
}

TEST_F(CopiaSegOrdoTest, AFailedRestoreLeavesTheDataFolderAsItWas) {
  test::CrearTablaNumerada("Grande", 1500);
  FormDatos->Cerrar_Base_Datos();
  ASSERT_EQ(Salvar(copias_, "Banco").size(), 1u);
  const std::string archivo = copias_ + "/Banco " + Hoy() + ".bck";
  datos_.EscribirConfig("TITULAR", tk::Variant("Cambiado"));
  test::CrearTablaNumerada("Nueva", 20);
  FormDatos->Cerrar_Base_Datos();
  const test::TFolderSnapshot antes = test::SnapshotFolder(datos_.Carpeta());

  int escrituras = 0;
  {
    TScopedOsFaults contar;
    // Counted on a copy of the folder: a restore that succeeds changes it.
    const std::string otra = datos_.Carpeta() + "otra";
    fs::create_directory(otra);
    test::TAvisosGrabados avisos({true});
    auto v = Ventana(false);
    v->Carpeta = otra;
    v->EditFicheroOrigen->SetText(QString::fromStdString(archivo));
    v->BtnAceptarClick(v->BtnAceptar);
    escrituras = contar.Calls(TOsCall::Write);
    fs::remove_all(otra);
  }
  ASSERT_GT(escrituras, 3);
  for (const TFalloEscritura& fallo : FallosEscritura()) {
    for (int k : Posiciones(escrituras)) {
      SCOPED_TRACE(std::string(fallo.Nombre) + " at write " + std::to_string(k));
      std::vector<std::string> textos;
      {
        TScopedOsFaults fallos;
        TOsFault regla = fallo.Regla;
        regla.Skip = k;
        fallos.Add(regla);
        textos = Restaurar(archivo);
      }
      ASSERT_EQ(textos.size(), 3u);
      EXPECT_EQ(textos[1], "Error, no se puede leer fichero");
      EXPECT_EQ(textos[2], "Error al restaurar Copia de Seguridad");
      // The whole program folder: no staging folder is left beside Datos.
      EXPECT_EQ(test::SnapshotFolder(datos_.Carpeta()), antes);
    }
  }
}

TEST_F(CopiaSegOrdoTest, ATruncatedArchiveLeavesTheDataFolderAsItWas) {
  test::CrearTablaNumerada("Grande", 1500);
  FormDatos->Cerrar_Base_Datos();
  ASSERT_EQ(Salvar(copias_, "Banco").size(), 1u);
  const std::string archivo = copias_ + "/Banco " + Hoy() + ".bck";
  const std::string bytes = Leer(archivo);
  datos_.EscribirConfig("TITULAR", tk::Variant("Cambiado"));
  FormDatos->Cerrar_Base_Datos();
  const test::TFolderSnapshot antes = test::SnapshotFolder(Carpeta_Datos());

  // The block boundaries of the archive: after its header, after each
  // entry's name and date, and after each block of each data section.
  const test::TWalkedArchive leido = test::WalkArchive(bytes);
  std::vector<size_t> cortes;
  size_t at = 12 + leido.Title.size();
  cortes.push_back(at);
  for (const test::TWalkedEntry& e : leido.Entries) {
    at += 4 + e.Name.size() + 4;
    cortes.push_back(at);
    for (const test::TWalkedSection& s : e.Sections) {
      at += 4;
      for (const test::TWalkedBlock& b : s.Blocks) {
        at += 4 + static_cast<size_t>(std::abs(b.Len));
        cortes.push_back(at);
      }
      at += 4;
    }
  }
  ASSERT_LT(at, bytes.size() + 1);
  const std::string truncado = copias_ + "/truncado.bck";
  for (size_t corte : cortes) {
    if (corte >= bytes.size()) continue;
    SCOPED_TRACE("cut at " + std::to_string(corte));
    {
      std::ofstream out(truncado, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(corte));
    }
    std::vector<std::string> textos;
    try {
      textos = Restaurar(truncado);
      ASSERT_GE(textos.size(), 2u);
      EXPECT_EQ(textos.back(), "Error al restaurar Copia de Seguridad");
    } catch (const EBackupError& error) {
      // A header or an entry cut short is an unreadable archive, raised to
      // the program's handler with its text.
      EXPECT_NE(std::string(error.what()), "");
    }
    EXPECT_EQ(test::SnapshotFolder(Carpeta_Datos()), antes);
  }
}

}  // namespace
}  // namespace marvolen
