// The structure upgrade between processes: a run killed at a random moment
// and a table another process holds open. The other process is this test
// binary started again on the job named by MARVOLEN_ESTRUCTURA_HIJO.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/comun.h"
#include "app/core/esquema.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/describir_tabla.h"
#include "app/core/util_sistema.h"
#include "app/maint/estructura_bd.h"
#include "app/maint/testing/tablas_antiguas.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "platform/file_io.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/ui/testing/ui_test_kit.h"

// POSIX leaves the declaration of environ to the program. The child's environment is built from
// it.
extern char** environ;

namespace marvolen {
namespace {

// Set only for the child. Without it the job test below skips itself, so an ordinary run of the
// binary starts no job.
constexpr const char* kVariableHijo = "MARVOLEN_ESTRUCTURA_HIJO";

// A second process running one job of this binary; its standard input and
// output are pipes to the test.
class TProcesoHijo {
 public:
  // Starts the child with one pipe as its standard input and another as its output. When a pipe or
  // the spawn fails, pid_ stays -1 and Vivo() says so; callers check that before going on.
  explicit TProcesoHijo(const std::string& trabajo) {
    int entrada[2];
    int salida[2];
    if (pipe(entrada) != 0 || pipe(salida) != 0) return;
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, entrada[0], 0);
    posix_spawn_file_actions_adddup2(&acciones, salida[1], 1);
    // The child drops the test's ends. If it kept the write end of its own input, its getline
    // would never see the end of input when the test goes away.
    posix_spawn_file_actions_addclose(&acciones, entrada[1]);
    posix_spawn_file_actions_addclose(&acciones, salida[0]);
    std::vector<std::string> entorno;
    // A value inherited from this process is left out, so the child finds the variable once, with
    // its own job.
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind(kVariableHijo, 0) != 0) entorno.emplace_back(*e);
    entorno.push_back(std::string(kVariableHijo) + "=" + trabajo);
    std::vector<char*> env;
    // These pointers lead into the strings of entorno, which must not grow or change until the
    // spawn has returned.
    for (std::string& e : entorno) env.push_back(e.data());
    env.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filtro = "--gtest_filter=EstructuraBdHijo.Trabajo";
    char* argv[] = {exe.data(), filtro.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &acciones, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&acciones);
    // The test gives up the child's ends. While it held the write end of the output, Linea() would
    // block instead of reaching the end once the child is dead.
    close(entrada[0]);
    close(salida[1]);
    escribir_ = entrada[1];
    leer_ = fdopen(salida[0], "r");
  }
  // A test that leaves early through an ASSERT still kills and reaps its child here.
  ~TProcesoHijo() {
    if (pid_ > 0) Matar();
    if (escribir_ >= 0) close(escribir_);
    if (leer_ != nullptr) fclose(leer_);
  }
  bool Vivo() const { return pid_ > 0; }
  // The next line the job prints that starts with "@" (gtest's own output
  // is skipped), without the "@"; "" at its end.
  std::string Linea() {
    char buffer[512];
    while (leer_ != nullptr && fgets(buffer, sizeof buffer, leer_) != nullptr) {
      std::string linea(buffer);
      while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.pop_back();
      if (!linea.empty() && linea[0] == '@') return linea.substr(1);
    }
    return "";
  }
  // The newline completes the line the child's getline waits for. A failed write is not reported
  // here; it shows as a missing answer in Linea().
  void Enviar(const std::string& linea) {
    const std::string texto = linea + "\n";
    (void)!write(escribir_, texto.data(), texto.size());
  }
  // SIGKILL cannot be caught, so the child stops without cleaning up or flushing. Call it only
  // with pid_ above 0: kill with -1 signals every process this one may signal.
  void Matar() {
    kill(pid_, SIGKILL);
    Esperar();
  }
  // Reaps the child and forgets its number, so that a second call does nothing and the destructor
  // cannot kill a later process that got the same number. Returns the waitpid status, 0 when there
  // was no child.
  int Esperar() {
    int estado = 0;
    if (pid_ > 0) waitpid(pid_, &estado, 0);
    pid_ = -1;
    return estado;
  }

 private:
  pid_t pid_ = -1;
  int escribir_ = -1;
  FILE* leer_ = nullptr;
};

// The jobs of the second process:
//   actualizar <program folder>   runs the upgrade of its "Datos" and says "@hecho"
//   retener <table path>          opens the table, says "@abierta", waits for a
//                                 line and says "@filas <n>" as it reads them
TEST(EstructuraBdHijo, Trabajo) {
  const char* trabajo = std::getenv(kVariableHijo);
  if (trabajo == nullptr) GTEST_SKIP() << "the job of a second process";
  std::istringstream palabras(trabajo);
  std::string orden;
  std::string argumento;
  // The words are split at white space, so the path in a job must not contain any.
  palabras >> orden >> argumento;
  ordo::TDatasetComponentsScope scope;
  // The session belongs to the process, so the child has to add the table password itself before
  // it opens a table.
  ordo::DefaultSession().AddPassword(Clave_Tablas());
  if (orden == "actualizar") {
    test::TAvisosGrabados avisos;
    tk::test::VirtualClock reloj;
    tk::SetClock(&reloj);
    Fijar_Carpeta_Programa(argumento);
    UpgradeDatabaseStructure(Carpeta_Datos(), true, true);
    tk::SetClock(nullptr);
    // The flush matters: output to a pipe is buffered, and the test is blocked until it can read
    // this line.
    std::cout << "@hecho" << std::endl;
  } else if (orden == "retener") {
    ordo::TOrdoTable tabla(nullptr);
    tabla.SetTableName(argumento);
    tabla.Open();
    std::cout << "@abierta" << std::endl;
    std::string linea;
    // Keeps the table open until the test sends a line, whatever its text; the end of input
    // releases it too.
    std::getline(std::cin, linea);
    int32_t filas = 0;
    for (tabla.First(); !tabla.Eof(); tabla.Next()) ++filas;
    std::cout << "@filas " << filas << std::endl;
  }
}

using test::Diferencias;
using test::Instantanea;
using test::TInstantanea;


// Supplies what both process tests need on the test's own side: the table password, a virtual
// clock, a temporary folder and a recorder for messages. The tests set the program folder
// themselves, since one of them uses a new folder in each round.
class EstructuraBdProcesosTest : public ::testing::Test {
 protected:
  EstructuraBdProcesosTest() {
    ordo::DefaultSession().AddPassword(Clave_Tablas());
    tk::SetClock(&reloj_);
  }
  ~EstructuraBdProcesosTest() override {
    // The toolkit holds a pointer to reloj_, so it is detached before the members are destroyed.
    tk::SetClock(nullptr);
    Fijar_Carpeta_Programa("");
  }

  ordo::TDatasetComponentsScope scope_;
  platform::test::TTempFolder folder_;
  test::TAvisosGrabados avisos_;
  tk::test::VirtualClock reloj_;
};

// Text that is no number, zero and negative values give the default of 4: one measured round and
// three with a kill.
int32_t Rondas() {
  const char* valor = std::getenv("MARVOLEN_KILL_ROUNDS");
  const int32_t rondas = valor != nullptr ? std::atoi(valor) : 0;
  return rondas > 0 ? rondas : 4;
}

TEST_F(EstructuraBdProcesosTest, AnUpgradeKilledAnywhereLosesNothing) {
  const std::pair<const char*, uint16_t> migradas[] = {
      {"Preguntas", 1}, {"Examen", 4}, {"Puente", 1}, {"HistoExamen", 2}};
  std::mt19937 azar(static_cast<uint32_t>(std::random_device{}()));
  int64_t duracion = 0;
  for (int32_t ronda = 0; ronda < Rondas(); ++ronda) {
    // A folder per round keeps the copies one round leaves from being counted in the next.
    const std::string programa = folder_.Path() + "r" + std::to_string(ronda);
    ASSERT_TRUE(platform::CreateDiskFolder(programa));
    Fijar_Carpeta_Programa(programa);
    ASSERT_TRUE(platform::CreateDiskFolder(Carpeta_Datos()));
    test::CrearCarpetaAntigua(Carpeta_Datos(), 30);
    std::map<std::string, std::vector<std::string>> filas;
    std::map<std::string, int32_t> autoinc;
    // Rows are read by the old field names both here and after the upgrade, so the fields a
    // migration appends do not upset the comparison.
    for (const auto& [tabla, version] : migradas) {
      const TTablaEsquema viejo = test::EsquemaAntiguo(tabla, version);
      const std::string ruta = Unir_Camino(Carpeta_Datos(), viejo.Fichero);
      filas[tabla] = test::FilasTabla(ruta, test::NombresCampos(viejo));
      autoinc[tabla] = test::DescribirTabla(ruta).Autoinc;
    }

    TProcesoHijo hijo("actualizar " + programa);
    ASSERT_TRUE(hijo.Vivo());
    const auto inicio = std::chrono::steady_clock::now();
    if (ronda == 0) {
      // The first round runs whole and measures how long a run takes.
      EXPECT_EQ(hijo.Linea(), "hecho");
      hijo.Esperar();
      duracion = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - inicio)
                     .count();
    } else {
      // The kill falls anywhere from 0 to the measured time, or to 50 ms if that is longer: a run
      // of 400 ms gives 0 to 400, one of 20 ms gives 0 to 50. It may come before the work starts
      // or after it ends, and the checks below must hold then too.
      std::uniform_int_distribution<int64_t> momento(0, std::max<int64_t>(duracion, 50));
      std::this_thread::sleep_for(std::chrono::milliseconds(momento(azar)));
      hijo.Matar();
    }

    // The next start.
    UpgradeDatabaseStructure(Carpeta_Datos(), true, true);
    SCOPED_TRACE("round " + std::to_string(ronda));
    TBanderasTablas banderas;
    EXPECT_EQ(CountOutdatedTables(Carpeta_Datos(), banderas), 0);
    for (const auto& [tabla, version] : migradas) {
      const TTablaEsquema viejo = test::EsquemaAntiguo(tabla, version);
      const std::string ruta = Unir_Camino(Carpeta_Datos(), viejo.Fichero);
      EXPECT_EQ(test::FilasTabla(ruta, test::NombresCampos(viejo)), filas[tabla]) << tabla;
      EXPECT_EQ(test::DescribirTabla(ruta).Autoinc, autoinc[tabla]) << tabla;
      ordo::TOrdoTable verificar(nullptr);
      verificar.SetTableName(ruta);
      EXPECT_TRUE(verificar.RepairTable(false)) << tabla << " needed repair";
    }
    // An interrupted run's copy is never emptied: what "Temp" held is kept
    // aside whole.
    std::vector<platform::TDiskEntry> entries;
    platform::GetDiskFolderEntries(entries, programa + "/Temp*");
    for (const auto& entry : entries) {
      if (entry.Name == "Temp") continue;
      EXPECT_EQ(entry.Name.rfind("Temp.", 0), 0u);
      EXPECT_FALSE(Instantanea(programa + "/" + entry.Name).empty());
    }
    // The recorder covers all rounds so far. The first text is read only when there is one.
    EXPECT_EQ(avisos_.Count(), 0) << (avisos_.Count() ? avisos_.Textos()[0] : "");
  }
}

TEST_F(EstructuraBdProcesosTest, ATableHeldByAnotherProcessBringsTheFolderBack) {
  Fijar_Carpeta_Programa(folder_.Path());
  ASSERT_TRUE(platform::CreateDiskFolder(Carpeta_Datos()));
  test::CrearCarpetaAntigua(Carpeta_Datos(), 9);
  const TInstantanea antes = Instantanea(Carpeta_Datos());

  TProcesoHijo hijo("retener " + Unir_Camino(Carpeta_Datos(), "Examen.DAT"));
  // Waiting for this line makes sure the table is already held when the upgrade starts.
  ASSERT_EQ(hijo.Linea(), "abierta");
  UpgradeDatabaseStructure(Carpeta_Datos(), true, true);

  EXPECT_EQ(Diferencias(Instantanea(Carpeta_Datos()), antes), std::vector<std::string>{});
  // Flag 5 is Examen, the table the child holds.
  EXPECT_TRUE(UpgradeErrors()[5]);
  EXPECT_THAT(avisos_.Textos(), ::testing::Contains(std::string(kTextoErrorEstructura)));
  hijo.Enviar("leer");
  // The child reads its nine rows only now, after the copy back, through the table it opened
  // before the upgrade.
  EXPECT_EQ(hijo.Linea(), "filas 9");
  hijo.Esperar();
}

}  // namespace
}  // namespace marvolen
