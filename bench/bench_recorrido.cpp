// The program's main road: the teacher's day of the end-to-end run
// (app/main/testing/recorrido.h), the same steps and checks, without
// screenshots, its PDFs printed to a scratch folder; the program is its own
// executable in a process of its own, on Qt's offscreen platform unless
// QT_QPA_PLATFORM names another. One figure: the seconds from the staging
// of the program folder to the tables verified after the last close. No
// SQLite counterpart. The machine is shared: figures are noisy.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <string>

#include "app/main/testing/recorrido.h"
#include "bench/bench_support.h"

namespace {

// The failures the run left in the test framework's ad hoc result since
// the given count, as one text.
std::string Fallos(int32_t desde) {
  const ::testing::TestResult& r = ::testing::UnitTest::GetInstance()->ad_hoc_test_result();
  std::string texto;
  for (int32_t i = desde; i < r.total_part_count(); ++i) {
    const ::testing::TestPartResult& parte = r.GetTestPartResult(i);
    if (!parte.failed()) continue;
    if (!texto.empty()) texto += "; ";
    texto += std::string(parte.file_name() ? parte.file_name() : "") + ":" +
             std::to_string(parte.line_number()) + ": " + parte.message();
  }
  return texto;
}

void BM_E2eMainRoad(benchmark::State& state) {
  bench::RunCase(state, [&] {
    double total = 0;
    for (auto _ : state) {
      const int32_t antes =
          ::testing::UnitTest::GetInstance()->ad_hoc_test_result().total_part_count();
      const auto start = std::chrono::steady_clock::now();
      marvolen::test::Dia_Del_Profesor(QString());
      const double segundos = bench::Seconds(start);
      const std::string fallos = Fallos(antes);
      bench::Check(fallos.empty(), fallos.c_str());
      total += segundos;
      state.SetIterationTime(segundos);
    }
    if (state.iterations() > 0)
      state.counters["figure_e2e_main_road_s__s"] = total / static_cast<double>(state.iterations());
  });
}
BENCHMARK(BM_E2eMainRoad)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QCoreApplication aplicacion(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
