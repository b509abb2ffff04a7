// The program's start and its main window: the time from a process start to
// the main window's first paint with the password off (the first show's 2 s
// pause comes after that paint, so it is not counted), over the sample bank
// and over the large bank of the program benchmarks (10^5 questions,
// bench/banco_grande.h); and a switch to the presentation page, which closes
// every table, with all tables closed and with all of them open. No SQLite
// counterpart.
// The machine is shared: figures are noisy.
#include <benchmark/benchmark.h>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/core/comun.h"
#include "app/core/configuracion.h"
#include "app/core/modulo_datos.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/core/testing/banco_muestra.h"
#include "app/core/testing/cargar_banco.h"
#include "app/main/principal.h"
#include "bench/banco_grande.h"
#include "bench/bench_support.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/ui/application.h"
#include "toolkit/ui/clock.h"
#include "toolkit/ui/form.h"

namespace {

void SetFigure(benchmark::State& state, const char* name, double total) {
  if (state.iterations() == 0) return;
  state.counters[name] = total / static_cast<double>(state.iterations());
}

// A program folder holding the sample bank (made once).
const std::string& CarpetaMuestra() {
  static const std::string programa = [] {
    const std::string carpeta = bench::Folder().File("programa");
    for (const char* sub : {"Datos", "Imagenes", "Help", "Informacion", "Temp"})
      std::filesystem::create_directories(carpeta + "/" + sub);
    std::filesystem::copy_file(marvolen::test::CarpetaRecursos() + "/Imagenes/LogoBrelquanix.jpg",
                               carpeta + "/Imagenes/LogoBrelquanix.jpg");
    marvolen::Fijar_Carpeta_Programa(carpeta);
    ordo::TDatasetComponentsScope componentes;
    marvolen::TFormDatos datos(nullptr);
    marvolen::FormDatos = &datos;
    datos.DataModuleCreate();
    marvolen::test::CargarBanco(
        datos, marvolen::test::LeerBancoMuestra(marvolen::test::FicheroBancoMuestra()),
        carpeta + "/Imagenes");
    marvolen::Leer_Configuracion();
    datos.Cerrar_Base_Datos();
    marvolen::FormDatos = nullptr;
    return carpeta;
  }();
  return programa;
}

// A program folder holding a copy of the large bank and the logo (made once).
const std::string& CarpetaGrande() {
  static const std::string programa = [] {
    const std::string carpeta = bench::Folder().File("programa_grande");
    bench::Copiar_Banco_Grande(carpeta);
    std::filesystem::copy_file(marvolen::test::CarpetaRecursos() + "/Imagenes/LogoBrelquanix.jpg",
                               carpeta + "/Imagenes/LogoBrelquanix.jpg");
    return carpeta;
  }();
  return programa;
}

// Reads the process's lines until one starts with the prefix.
bool Esperar(QProcess& proceso, const char* prefijo) {
  QDeadlineTimer plazo(60000);
  while (!plazo.hasExpired()) {
    while (proceso.canReadLine())
      if (proceso.readLine().startsWith(prefijo)) return true;
    if (!proceso.waitForReadyRead(static_cast<int>(std::max<int64_t>(plazo.remainingTime(), 1))) &&
        proceso.state() == QProcess::NotRunning)
      return false;
  }
  return false;
}

// Arg 0: the sample bank; 1: the large bank.
void BM_AppStartToMain(benchmark::State& state) {
  const bool grande = state.range(0) == 1;
  bench::RunCase(state, [&] {
    const std::string programa = grande ? CarpetaGrande() : CarpetaMuestra();
    const std::string ejecucion = bench::Folder().File("run");
    std::filesystem::create_directories(ejecucion);
    std::filesystem::permissions(ejecucion, std::filesystem::perms::owner_all);
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(ejecucion));
    entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    double totalMs = 0;
    for (auto _ : state) {
      QProcess proceso;
      proceso.setProcessEnvironment(entorno);
      const auto start = std::chrono::steady_clock::now();
      proceso.start(QStringLiteral(MARVOLEN_COPIA_PRUEBA), {QString::fromStdString(programa)});
      bench::Check(Esperar(proceso, "momento principal_pintada"),
                   "the main window was never painted");
      const double ms = bench::Seconds(start) * 1000.0;
      totalMs += ms;
      state.SetIterationTime(ms / 1000.0);
      bench::Check(Esperar(proceso, "momento presentada"), "the first show never ended");
      proceso.write("salir\n");
      bench::Check(proceso.waitForFinished(30000) && proceso.exitCode() == 0,
                   "the program did not end cleanly");
    }
    SetFigure(state,
              grande ? "figure_app_start_to_main_ms__ms" : "figure_app_start_to_main_sample_ms__ms",
              totalMs);
  });
}
BENCHMARK(BM_AppStartToMain)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// SbPresentacionClick from a main window over the sample bank: with every
// table open (the switch closes them all) and with none open.
void BM_PageSwitch(benchmark::State& state) {
  const bool abiertas = state.range(0) == 1;
  bench::RunCase(state, [&] {
    marvolen::Fijar_Carpeta_Programa(CarpetaMuestra());
    ordo::TDatasetComponentsScope componentes;
    marvolen::test::TAvisosGrabados avisos;
    marvolen::TFormDatos datos(nullptr);
    marvolen::FormDatos = &datos;
    datos.DataModuleCreate();
    marvolen::Leer_Configuracion();
    auto* ventana = tk::CreateForm<marvolen::TFormPrincipal>(nullptr);
    double totalMs = 0;
    for (auto _ : state) {
      if (abiertas)
        for (ordo::TOrdoTable* tabla : datos.Tablas()) tabla->Open();
      const auto start = std::chrono::steady_clock::now();
      ventana->SbPresentacionClick(ventana);
      const double ms = bench::Seconds(start) * 1000.0;
      totalMs += ms;
      state.SetIterationTime(ms / 1000.0);
      for (ordo::TOrdoTable* tabla : datos.Tablas())
        bench::Check(!tabla->Active(), "a table stayed open after the switch");
    }
    delete ventana;
    datos.Cerrar_Base_Datos();
    marvolen::FormDatos = nullptr;
    SetFigure(state, abiertas ? "figure_page_switch_ms__ms" : "figure_page_switch_closed_ms__ms",
              totalMs);
  });
}
BENCHMARK(BM_PageSwitch)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tk::TApplication app(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
