/*
 * Runs the whole structure upgrade in this process on real tables in a temporary folder and judges
 * it by snapshots of the files taken before and after. The fixture points the program folder
 * there, swaps in a virtual clock, records the messages and counts the calls of the progress
 * window's observer. A typical test builds old tables, runs the upgrade and then looks at the
 * tables, the failure flags, the messages and what is left beside the data folder. Failures are
 * provoked by holding a table open or by making system calls fail. The program folder, clock and
 * observer are global, so the destructor resets them.
 */
#include "app/maint/estructura_bd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/comun.h"
#include "app/core/crear_tablas.h"
#include "app/core/esquema.h"
#include "app/core/excepcion.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/describir_tabla.h"
#include "app/core/util_sistema.h"
#include "app/maint/testing/tablas_antiguas.h"
#include "engine/dataset/ordo_restructure.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "platform/file_io.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::DescribirTabla;
using test::FilasTabla;
using ::testing::HasSubstr;

using test::Diferencias;
using test::Instantanea;
using test::TInstantanea;

class EstructuraBdTest : public ::testing::Test {
 protected:
  EstructuraBdTest() : manejador_(folder_.Path()) {
    // The program folder is set first because the path of the data folder follows from it.
    Fijar_Carpeta_Programa(folder_.Path());
    platform::CreateDiskFolder(Carpeta_Datos());
    ordo::DefaultSession().AddPassword(Clave_Tablas());
    tk::SetClock(&reloj_);
    // The count goes up before the test's own hook runs, so the hook sees 1 for the showing of the
    // window and 2 for the first alteration.
    SetObservadorEstructura([this](TFormEstructuraBd* ventana) {
      ++observaciones_;
      EXPECT_TRUE(ventana->isVisible());
      EXPECT_EQ(ventana->Caption(), QStringLiteral("Cambiando Estructura Bds"));
      if (alObservar_) alObservar_(observaciones_);
    });
  }
  ~EstructuraBdTest() override {
    // The observer captures this fixture and the clock is one of its members, so both are taken
    // out before the members are destroyed.
    SetObservadorEstructura({});
    tk::SetClock(nullptr);
    Fijar_Carpeta_Programa("");
  }

  std::string Datos() const { return Carpeta_Datos(); }
  std::string Ruta(const std::string& fichero) const { return Unir_Camino(Datos(), fichero); }

  // The entries of the program folder besides "Datos".
  std::vector<std::string> Otras() const {
    // Shows whether "Temp" or a "Temp.<date>" folder stayed behind. Names containing "_errores"
    // are left out so that they do not count as leftovers.
    std::vector<platform::TDiskEntry> entries;
    platform::GetDiskFolderEntries(entries, Carpeta_Base() + "/*");
    std::vector<std::string> nombres;
    for (const auto& entry : entries)
      if (entry.Name != "Datos" && entry.Name.find("_errores") == std::string::npos)
        nombres.push_back(entry.Name);
    return nombres;
  }
  // Changes nothing but the user version: the present field and index definitions are loaded
  // first, and the other header items are passed back as read from the table.
  static void Subir_Version(const std::string& ruta, uint16_t version) {
    ordo::TOrdoTable tabla(nullptr);
    tabla.SetTableName(ruta);
    tabla.RestructureFieldDefs().Update();
    tabla.RestructureIndexDefs().Update();
    tabla.AlterTable(tabla.GetLanguageID(), tabla.GetSortID(), version, 0, tabla.GetEncrypted(),
                     tabla.GetTablePassword(), tabla.GetDescription(), tabla.GetBlobBlockSize(),
                     tabla.GetLastAutoIncValue(), true);
  }

  // Members are built in this order and destroyed in reverse: manejador_ takes the path of folder_
  // in the constructor, so folder_ must stay above it.
  ordo::TDatasetComponentsScope scope_;
  platform::test::TTempFolder folder_;
  test::TManejadorDePrueba manejador_;
  test::TAvisosGrabados avisos_;
  tk::test::VirtualClock reloj_;
  int32_t observaciones_ = 0;
  // A test's own step inside a run, given the number of the observation; empty unless the test
  // sets it.
  std::function<void(int32_t)> alObservar_;
};

TEST_F(EstructuraBdTest, VersionsCompareAsNumbers) {
  EXPECT_LT(Numero_Version("2.10"), kVersionFormatoActual);
  EXPECT_LT(Numero_Version("2.99"), kVersionFormatoActual);
  EXPECT_GE(Numero_Version("3.00"), kVersionFormatoActual);
  EXPECT_GE(Numero_Version("3.15"), kVersionFormatoActual);
  EXPECT_GE(Numero_Version("10.00"), kVersionFormatoActual);  // a text comparison says below
  // Text that is no number gives -1, so it counts as an old format.
  EXPECT_LT(Numero_Version(""), kVersionFormatoActual);
  EXPECT_EQ(TableFileName(0), "Config.DAT");
  EXPECT_EQ(TableFileName(11), "Clave.DAT");
  EXPECT_EQ(TableFileName(12), "");
  EXPECT_EQ(TableFileName(-1), "");
  // Written out here rather than taken from the schema, so a version raised there has to be raised
  // here too. Entries 2, 5, 6 and 10 are the migrated tables: Preguntas 4, Examen 6, HistoExamen 8
  // and Puente 2.
  const uint16_t esperadas[] = {1, 1, 4, 1, 1, 6, 8, 1, 1, 1, 2, 1};
  for (int32_t i = 0; i < kTablasComprobadas; ++i) EXPECT_EQ(VersionEsperada(i), esperadas[i]);
}

TEST_F(EstructuraBdTest, CurrentTablesNeedNoWindowNoCopyAndNoWait) {
  ASSERT_TRUE(Crear_Tablas_Iniciales(Datos()));
  TBanderasTablas banderas;
  // Starting with every flag set proves that the count clears the flags of tables that are up to
  // date.
  banderas.fill(true);
  EXPECT_EQ(CountOutdatedTables(Datos(), banderas), 0);
  EXPECT_EQ(banderas, TBanderasTablas{});
  // Leftovers of the engine pass go; the engine's "*.??K" files stay.
  for (const char* resto : {"Temas.DUP", "Niveles.iup", "Pies.BUP", "Temas.00K"})
    std::ofstream(Ruta(resto)) << "x";
  // Taken with the leftovers in place, so they are removed from it before the comparison below.
  const TInstantanea antes = Instantanea(Datos());

  UpgradeDatabaseStructure(Datos(), true, true);

  TInstantanea despues = Instantanea(Datos());
  EXPECT_EQ(despues.count("Temas.00K"), 1u);
  for (const char* resto : {"Temas.DUP", "Niveles.iup", "Pies.BUP"}) {
    EXPECT_EQ(despues.count(resto), 0u) << resto;
  }
  TInstantanea tablas = antes;
  for (const char* resto : {"Temas.DUP", "Niveles.iup", "Pies.BUP"}) tablas.erase(resto);
  EXPECT_EQ(Diferencias(despues, tablas), std::vector<std::string>{});
  // The window, the copy and the wait belong to the second pass, which has nothing to do when no
  // version differs.
  EXPECT_EQ(observaciones_, 0);
  EXPECT_EQ(reloj_.NowMs(), 0);
  EXPECT_TRUE(Otras().empty());
  EXPECT_EQ(avisos_.Count(), 0);
}

// Puts one old table at a time among current ones, upgrades it and compares its layout, header
// items and rows. Preguntas, Examen and HistoExamen start from two versions each and must reach
// the same layout from both.
TEST_F(EstructuraBdTest, EachMigrationAppendsItsFieldsAndKeepsRowsAndHeaderItems) {
  struct TCaso {
    const char* Tabla;
    uint16_t Desde;
    const char* Campos;
    const char* Indices;
  };
  // Campos lists name, type and size in table order, so a field appended in the wrong place fails
  // as well. Indices gives each index with its fields.
  const TCaso casos[] = {
      {"Preguntas", 1,
       "TEMA S40|NIVEL S20|PREGUNTA M|RESPUESTA M|CODNIVEL I|CODIGO A|IMAGEN S30|CAMINO S60|"
       "ORDEN I|CODTEMA I",
       "Orden_Tema_Nivel=TEMA;NIVEL ci|Orden_Tema=CODTEMA|Codigo=CODIGO"},
      {"Preguntas", 3,
       "TEMA S40|NIVEL S20|PREGUNTA M|RESPUESTA M|CODNIVEL I|CODIGO A|IMAGEN S30|CAMINO S60|"
       "ORDEN I|CODTEMA I",
       "Orden_Tema_Nivel=TEMA;NIVEL ci|Orden_Tema=CODTEMA|Codigo=CODIGO"},
      {"Examen", 4,
       "TEMA S40|NIVEL S20|PREGUNTA M|RESPUESTA M|CODIGO I|IMAGEN S30|CAMINO S60|NUMPREGUNTA I|"
       "CODTEMA I|CODNIVEL I|ENCABEZADO I|PIE I|M_ENCABEZADO M|M_PIE M|INDICE I",
       "Orden_Indice=INDICE"},
      {"Examen", 1,
       "TEMA S40|NIVEL S20|PREGUNTA M|RESPUESTA M|CODIGO I|IMAGEN S30|CAMINO S60|NUMPREGUNTA I|"
       "CODTEMA I|CODNIVEL I|ENCABEZADO I|PIE I|M_ENCABEZADO M|M_PIE M|INDICE I",
       "Orden_Indice=INDICE"},
      {"Puente", 1,
       "NIVEL S20|PREGUNTA M|RESPUESTA M|TEMA S40|IMAGEN S30|CAMINO S60|CODNIVEL I|ORDEN I|"
       "NUMPREGUNTA I|CODTEMA I|CODIGO A",
       ""},
      {"HistoExamen", 2,
       "FECHA D|TEMA S40|NIVEL S20|PREGUNTA M|RESPUESTA M|DESCRIPCION S20|NUMERO I|IMAGEN S30|"
       "CAMINO S60|NUMPREGUNTA I|CODTEMA I|CODNIVEL I|ENCABEZADO I|CODIGO I|PIE I|"
       "M_ENCABEZADO M|M_PIE M",
       "Orden_Tema_Nivel=TEMA;NIVEL ci|Descripcion_Fecha=DESCRIPCION;FECHA"},
      {"HistoExamen", 7,
       "FECHA D|TEMA S40|NIVEL S20|PREGUNTA M|RESPUESTA M|DESCRIPCION S20|NUMERO I|IMAGEN S30|"
       "CAMINO S60|NUMPREGUNTA I|CODTEMA I|CODNIVEL I|ENCABEZADO I|CODIGO I|PIE I|"
       "M_ENCABEZADO M|M_PIE M",
       "Orden_Tema_Nivel=TEMA;NIVEL ci|Descripcion_Fecha=DESCRIPCION;FECHA"},
  };
  // With all the other tables current, only the table of the case is outdated.
  ASSERT_TRUE(Crear_Tablas_Iniciales(Datos()));
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(std::string(caso.Tabla) + " " + std::to_string(caso.Desde));
    const TTablaEsquema viejo = test::EsquemaAntiguo(caso.Tabla, caso.Desde);
    {
      // The current table goes first to make room for the old one. The block ends the life of this
      // component before the file is created anew.
      ordo::TOrdoTable actual(nullptr);
      actual.SetTableName(Ruta(viejo.Fichero));
      actual.DeleteTable();
    }
    test::CrearTablaAntigua(Datos(), viejo, 23);
    const std::vector<std::string> filas = FilasTabla(Ruta(viejo.Fichero), test::NombresCampos(viejo));
    const int32_t autoinc = DescribirTabla(Ruta(viejo.Fichero)).Autoinc;
    EXPECT_GT(autoinc, test::kAutoincAntiguo);  // the rows numbered on from the old value
    // What is left after taking out the case's own three files must stay as it was, byte for byte.
    TInstantanea otras = Instantanea(Datos());
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) otras.erase(caso.Tabla + std::string(ext));
    // The clock and the count run on through all cases, so each case compares against its own
    // start.
    const int64_t reloj = reloj_.NowMs();
    const int32_t vistas = observaciones_;

    UpgradeDatabaseStructure(Datos(), true, true);

    const test::TDescripcionTabla d = DescribirTabla(Ruta(viejo.Fichero));
    EXPECT_EQ(d.Campos, caso.Campos);
    EXPECT_EQ(d.Indices, caso.Indices);
    // The version comes from the schema, while the items below must still have the values the old
    // table was created with.
    EXPECT_EQ(d.Version, Tabla_Esquema(caso.Tabla).Version);
    EXPECT_TRUE(d.Cifrada);
    EXPECT_EQ(d.Clave, "vom27");
    EXPECT_EQ(d.Bloque, test::kBloqueAntiguo);
    EXPECT_EQ(d.Autoinc, autoinc);
    EXPECT_EQ(d.Descripcion, test::kDescripcionAntigua);
    EXPECT_EQ(d.Idioma, 0);
    EXPECT_EQ(d.Orden, 0);
    EXPECT_EQ(FilasTabla(Ruta(viejo.Fichero), test::NombresCampos(viejo)), filas);
    TInstantanea despues = Instantanea(Datos());
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) despues.erase(caso.Tabla + std::string(ext));
    EXPECT_EQ(Diferencias(despues, otras), std::vector<std::string>{});
    EXPECT_GT(observaciones_, vistas);
    // Exactly one wait for the whole run, not one for each table.
    EXPECT_EQ(reloj_.NowMs() - reloj, kEsperaEstructuraMs);
    EXPECT_EQ(UpgradeErrors(), TBanderasTablas{});
    EXPECT_TRUE(Otras().empty());
    EXPECT_EQ(avisos_.Count(), 0) << (avisos_.Count() ? avisos_.Textos()[0] : "");
    TBanderasTablas banderas;
    EXPECT_EQ(CountOutdatedTables(Datos(), banderas), 0);
  }
}

TEST_F(EstructuraBdTest, OtherVersionsAreCountedCopiedAndLeftAlone) {
  ASSERT_TRUE(Crear_Tablas_Iniciales(Datos()));
  // Preguntas should be at 4. The count looks for a different version, not just a lower one, so 5
  // is counted too.
  Subir_Version(Ruta("Preguntas.DAT"), 5);  // above its target
  Subir_Version(Ruta("Config.DAT"), 2);     // a table that is never migrated
  // A missing file is not counted.
  ASSERT_TRUE(Borrar_Ficheros(Datos(), "Clave.*", false));
  TBanderasTablas banderas;
  // Config and Preguntas, flags 0 and 2. Clave is the last of the twelve, and its missing file
  // leaves flag 11 clear.
  EXPECT_EQ(CountOutdatedTables(Datos(), banderas), 2);
  TBanderasTablas esperadas{};
  esperadas[0] = esperadas[2] = true;
  EXPECT_EQ(banderas, esperadas);
  const TInstantanea antes = Instantanea(Datos());

  UpgradeDatabaseStructure(Datos(), true, true);

  // No migration applies to these versions, so the run shows the window, copies, waits and changes
  // no byte.
  EXPECT_EQ(Diferencias(Instantanea(Datos()), antes), std::vector<std::string>{});
  EXPECT_GE(observaciones_, 1);  // the window showed
  EXPECT_EQ(reloj_.NowMs(), kEsperaEstructuraMs);
  EXPECT_TRUE(Otras().empty());  // the copy was made and discarded
  EXPECT_EQ(avisos_.Count(), 0);
}

// Repeats the upgrade with a write error at several points of the safety copy. The data folder
// must come out unchanged, which also lets every round start from the same state.
TEST_F(EstructuraBdTest, AFailedSafetyCopyAltersNothingAndLeavesNoPartialCopy) {
  test::CrearCarpetaAntigua(Datos(), 40);
  const TInstantanea antes = Instantanea(Datos());
  // How many writes a copy of the folder takes.
  int32_t escrituras = 0;
  {
    platform::test::TTempFolder prueba;
    // No fault is added here; the object only counts the calls.
    TScopedOsFaults cuenta;
    ASSERT_TRUE(Copiar_Ficheros(Datos(), "*", prueba.Path() + "copia"));
    escrituras = cuenta.Calls(TOsCall::Write);
  }
  ASSERT_GT(escrituras, 4);
  // Corta is the number of bytes a short write takes before the error comes, -1 for an error
  // without a short write.
  struct TFallo {
    int Error;
    int64_t Corta;
  };
  // A full disk: the write fails at once, or first writes part of its bytes
  // and fails on the next call.
  const TFallo fallos[] = {{ENOSPC, -1}, {EIO, -1}, {ENOSPC, 7}};
  // About six points spread over the copy: 60 writes give steps of 10, at 0, 10 and so on to 50.
  // The lower bound of 1 keeps the loop moving when there are fewer than six writes.
  const int32_t paso = std::max(1, escrituras / 6);
  for (const TFallo& fallo : fallos) {
    for (int32_t k = 0; k < escrituras; k += paso) {
      SCOPED_TRACE("error " + std::to_string(fallo.Error) + " at write " + std::to_string(k));
      const int32_t avisos = avisos_.Count();
      {
        TScopedOsFaults faults;
        // The third value is how many calls pass before the fault, the fourth how often it
        // strikes. With k = 10 and Corta = 7, ten writes pass, the next takes 7 bytes and the one
        // after it fails, which makes two injected faults instead of one.
        if (fallo.Corta >= 0) faults.Add({TOsCall::Write, 0, k, 1, fallo.Corta});
        faults.Add({TOsCall::Write, fallo.Error, fallo.Corta >= 0 ? k + 1 : k, 1});
        UpgradeDatabaseStructure(Datos(), true, true);
        EXPECT_EQ(faults.Injected(TOsCall::Write), fallo.Corta >= 0 ? 2 : 1);
      }
      EXPECT_EQ(Diferencias(Instantanea(Datos()), antes), std::vector<std::string>{});
      EXPECT_TRUE(Otras().empty());
      ASSERT_EQ(avisos_.Count(), avisos + 1);
      EXPECT_THAT(avisos_.Textos().back(), HasSubstr("No se pudo hacer la copia de seguridad"));
      EXPECT_FALSE(Excepcion.Hay_Error());  // shown at once, nothing left pending
    }
  }
  // The wait belongs to a successful run, so none of these rounds moved the clock.
  EXPECT_EQ(reloj_.NowMs(), 0);
}

// Each of the four migrated tables takes its turn as the one that fails. The others are still
// migrated in that run, so the comparison shows that their changes are taken back as well.
TEST_F(EstructuraBdTest, AFailedMigrationBringsEveryTableBackByteForByte) {
  // The n-th migrated table is held open elsewhere, so its exclusive
  // alteration fails with the engine's error after the ones before it ran.
  const std::pair<const char*, int32_t> tablas[] = {
      {"Preguntas.DAT", 2}, {"Examen.DAT", 5}, {"Puente.DAT", 10}, {"HistoExamen.DAT", 6}};
  for (const auto& [fichero, indice] : tablas) {
    SCOPED_TRACE(fichero);
    // Clears the four tables before the old folder is created again, so every round begins with
    // fresh ones.
    for (const std::string& nombre : {std::string("Preguntas"), std::string("Examen"),
                                      std::string("Puente"), std::string("HistoExamen")})
      for (const char* ext : {".DAT", ".IDX", ".BLB"}) platform::DeleteDiskFile(Ruta(nombre + ext));
    test::CrearCarpetaAntigua(Datos(), 12);
    const TInstantanea antes = Instantanea(Datos());
    const int32_t avisos = avisos_.Count();
    {
      // Held only within this block: the table is closed before the snapshot is compared and
      // before the next round deletes the files.
      ordo::TOrdoTable otra(nullptr);
      otra.SetTableName(Ruta(fichero));
      otra.Open();
      UpgradeDatabaseStructure(Datos(), true, true);
      EXPECT_TRUE(otra.Active());
    }
    EXPECT_EQ(Diferencias(Instantanea(Datos()), antes), std::vector<std::string>{});
    // Only the held table's flag may be set; tables that were migrated and then brought back do
    // not count as failed.
    TBanderasTablas errores{};
    errores[static_cast<size_t>(indice)] = true;
    EXPECT_EQ(UpgradeErrors(), errores);
    EXPECT_TRUE(Otras().empty());
    // Copied once so that both ends of the range come from the same vector; the part from avisos
    // on is this round's.
    const std::vector<std::string> todos = avisos_.Textos();
    const std::vector<std::string> textos(todos.begin() + avisos, todos.end());
    EXPECT_THAT(textos, ::testing::Contains(std::string(kTextoErrorEstructura)));
    EXPECT_THAT(textos, ::testing::Contains(HasSubstr(std::string("Repair Table: ") + fichero)));
    EXPECT_FALSE(Excepcion.Hay_Error());
  }
  // Once nobody holds the tables the next run migrates them all.
  UpgradeDatabaseStructure(Datos(), true, true);
  TBanderasTablas banderas;
  EXPECT_EQ(CountOutdatedTables(Datos(), banderas), 0);
}

TEST_F(EstructuraBdTest, ACopyBackThatFailsKeepsTempAndSaysWhere) {
  test::CrearCarpetaAntigua(Datos(), 12);
  const TInstantanea antes = Instantanea(Datos());
  // Created and dropped through a pointer because the faults must begin in the middle of a run and
  // end before the checks.
  std::unique_ptr<TScopedOsFaults> faults;
  // After the third alteration (Puente) nothing can be renamed any more:
  // HistoExamen's alteration fails and so does the copy back.
  alObservar_ = [&](int32_t vez) {
    // Observation 1 is the window being shown, then come Preguntas, Examen and Puente, so the
    // fourth is the one after Puente.
    if (vez == 4) {
      faults = std::make_unique<TScopedOsFaults>();
      faults->Add({TOsCall::Renameat2, EIO, 0, -1});
    }
  };
  UpgradeDatabaseStructure(Datos(), true, true);
  // Shows that the run got as far as the fourth observation; otherwise nothing was made to fail.
  ASSERT_NE(faults, nullptr);
  faults.reset();

  EXPECT_TRUE(UpgradeErrors()[6]);
  ASSERT_EQ(Otras(), std::vector<std::string>{"Temp"});
  // With the copy back failed, "Temp" is the one whole set of the old files, so it must still
  // equal the folder from before the run.
  EXPECT_EQ(Diferencias(Instantanea(Carpeta_Temporal()), antes), std::vector<std::string>{});
  const std::vector<std::string> textos = avisos_.Textos();
  // One message carries both texts, joined by a carriage return, with the folder's path filled in.
  EXPECT_THAT(textos, ::testing::Contains(std::string(kTextoErrorEstructura) +
                                          "\rLa copia de seguridad se conserva en \"" +
                                          Carpeta_Temporal() + "\""));
}

TEST_F(EstructuraBdTest, AnInterruptedRunsCopyIsKeptAside) {
  test::CrearCarpetaAntigua(Datos(), 5);
  ASSERT_TRUE(platform::CreateDiskFolder(Carpeta_Temporal()));
  // Plain text instead of a table: the run has to move the file, not understand it. The unnamed
  // stream closes at the end of the statement, so the file is complete before the upgrade starts.
  std::ofstream(Carpeta_Temporal() + "/Preguntas.DAT") << "la copia de la vez anterior";

  UpgradeDatabaseStructure(Datos(), true, true);

  const std::vector<std::string> otras = Otras();
  // Just one folder stays: the copy this run made for itself is gone again.
  ASSERT_EQ(otras.size(), 1u);
  EXPECT_EQ(otras[0].rfind("Temp.", 0), 0u);
  EXPECT_EQ(Instantanea(Carpeta_Base() + "/" + otras[0]),
            (TInstantanea{{"Preguntas.DAT", "la copia de la vez anterior"}}));
  TBanderasTablas banderas;
  EXPECT_EQ(CountOutdatedTables(Datos(), banderas), 0);
  EXPECT_EQ(avisos_.Count(), 0);
}


TEST_F(EstructuraBdTest, AnEarlierCopyThatCannotBeMovedAsideStopsTheRunUntouched) {
  test::CrearCarpetaAntigua(Datos(), 5);
  ASSERT_TRUE(platform::CreateDiskFolder(Carpeta_Temporal()));
  std::ofstream(Carpeta_Temporal() + "/Preguntas.DAT") << "la copia de la vez anterior";
  const TInstantanea antes = Instantanea(Datos());
  {
    TScopedOsFaults faults;
    // Only the first rename fails, the one that should move the earlier copy aside. The run must
    // stop there, since going on would mean copying over the only copy of the interrupted run.
    faults.Add({TOsCall::Renameat2, EIO});
    UpgradeDatabaseStructure(Datos(), true, true);
    EXPECT_EQ(faults.Injected(TOsCall::Renameat2), 1);
  }
  EXPECT_EQ(Diferencias(Instantanea(Datos()), antes), std::vector<std::string>{});
  EXPECT_EQ(Otras(), std::vector<std::string>{"Temp"});
  // The earlier copy keeps its name and its content, so a later start can still put it aside.
  EXPECT_EQ(Instantanea(Carpeta_Temporal()),
            (TInstantanea{{"Preguntas.DAT", "la copia de la vez anterior"}}));
  ASSERT_EQ(avisos_.Count(), 1);
  EXPECT_THAT(avisos_.Textos()[0], HasSubstr("No se pudo hacer la copia de seguridad"));
}

}  // namespace
}  // namespace marvolen
