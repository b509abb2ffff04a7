// The program's foundations, on Qt's offscreen platform unless
// QT_QPA_PLATFORM names another:
//  - ratio copy_files_vs_cp: Copiar_Ficheros of a folder of 200 table-like
//    files (200 MB; BENCH_COPY_MB changes it, MB = 1,000,000 bytes) into an
//    empty folder, divided by the time of "cp -p" of the same files; both
//    copies are checked (every file back with its size and its bytes at
//    three places);
//  - figure find_files_ms: Buscar_Ficheros of "*.??K" in a folder of 10,000
//    names (one in ten matches, in either case);
//  - figure error_log_append_us: one record appended to an empty log, and
//    error_log_append_10mb_us to a log of 10 MB (the cost must not grow with
//    the log);
//  - figure message_box_ms: Mensaje from the call to the box's first paint.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/avisos.h"
#include "app/core/excepcion.h"
#include "app/core/util_sistema.h"
#include "bench/bench_support.h"
#include "toolkit/ui/application.h"

namespace {

using bench::Check;
using bench::Folder;
using bench::RunCase;
using bench::Seconds;

constexpr int32_t kCopyFiles = 200;
constexpr int32_t kSearchNames = 10000;

int64_t CopyBytes() {
  static const int64_t bytes = int64_t{bench::CountSetting("BENCH_COPY_MB", 200)} * 1000000;
  return bytes;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// 200 files named like the three files of a table, of records that are
// partly text and partly random bytes.
const std::string& CopySource() {
  static const std::string folder = [] {
    const std::string path = Folder().File("tablas/");
    std::filesystem::create_directories(path);
    const int64_t perFile = CopyBytes() / kCopyFiles;
    static const char* const kExtensions[] = {".DAT", ".IDX", ".BLB"};
    std::mt19937 random(11);
    std::vector<char> bytes(static_cast<size_t>(perFile));
    for (int32_t i = 0; i < kCopyFiles; ++i) {
      for (size_t at = 0; at < bytes.size(); ++at)
        bytes[at] = at % 256 < 128 ? static_cast<char>('a' + at % 26) : static_cast<char>(random());
      char name[48];
      std::snprintf(name, sizeof name, "Tabla%03d%s", i / 3, kExtensions[i % 3]);
      std::ofstream(path + name, std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return path;
  }();
  return folder;
}

// Every source file is in the target with its size and its bytes at the
// start, the middle and the end.
void CheckCopy(const std::string& source, const std::string& target) {
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    const auto size = static_cast<int64_t>(entry.file_size());
    Check(std::filesystem::file_size(target + name) == static_cast<uintmax_t>(size),
          "a copied file has another size");
    std::ifstream a(source + name, std::ios::binary), b(target + name, std::ios::binary);
    for (int64_t at : {int64_t{0}, size / 2, size - 64}) {
      char x[64], y[64];
      a.seekg(at);
      b.seekg(at);
      a.read(x, 64);
      b.read(y, 64);
      Check(std::memcmp(x, y, 64) == 0, "a copied file has other bytes");
    }
    ++files;
  }
  Check(files == kCopyFiles, "the source folder lost files");
}

void BM_CopyFiles(benchmark::State& state) {
  RunCase(state, [&] {
    const std::string& source = CopySource();
    const std::string ours = Folder().File("copia/"), theirs = Folder().File("cp/");
    double oursSeconds = 0, cpSeconds = 0;
    for (auto _ : state) {
      std::filesystem::remove_all(ours);
      std::filesystem::remove_all(theirs);
      std::filesystem::create_directories(theirs);
      auto start = std::chrono::steady_clock::now();
      Check(marvolen::Copiar_Ficheros(source, "*.*", ours), "Copiar_Ficheros failed");
      oursSeconds += Seconds(start);
      start = std::chrono::steady_clock::now();
      Shell("cp -p " + Quoted(source) + "* " + Quoted(theirs));
      cpSeconds += Seconds(start);
    }
    CheckCopy(source, ours);
    CheckCopy(source, theirs);
    state.counters["ratio_copy_files_vs_cp"] = oursSeconds / cpSeconds;
    state.counters["figure_copy_files_mb_s__MB_s"] = static_cast<double>(CopyBytes()) *
                                                     static_cast<double>(state.iterations()) / 1e6 /
                                                     oursSeconds;
  });
}
BENCHMARK(BM_CopyFiles)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FindFiles(benchmark::State& state) {
  RunCase(state, [&] {
    const std::string folder = Folder().File("nombres/");
    std::filesystem::create_directories(folder);
    int32_t expected = 0;
    for (int32_t i = 0; i < kSearchNames; ++i) {
      char name[48];
      const bool match = i % 10 == 0;
      std::snprintf(name, sizeof name, "Tabla%05d.%s", i,
                    match ? (i % 20 == 0 ? "DBK" : "ixk") : (i % 2 ? "DAT" : "IDX"));
      std::ofstream(folder + name);
      if (match) ++expected;
    }
    double seconds = 0;
    for (auto _ : state) {
      std::vector<std::string> found;
      const auto start = std::chrono::steady_clock::now();
      marvolen::Buscar_Ficheros(folder + "*.??K", found, true, false, true);
      seconds += Seconds(start);
      Check(static_cast<int32_t>(found.size()) == expected, "the search found another count");
    }
    state.counters["figure_find_files_ms__ms"] =
        seconds * 1000.0 / static_cast<double>(state.iterations());
  });
}
BENCHMARK(BM_FindFiles)->UseRealTime()->Unit(benchmark::kMillisecond);

// One record appended by the error handler, to a log of the given size (it
// is cut back to that size between iterations, outside the timing).
void AppendToLog(benchmark::State& state, int64_t logBytes, const char* figure) {
  RunCase(state, [&] {
    const std::string program = Folder().File("registro/Marvolen");
    std::filesystem::create_directories(Folder().File("registro/"));
    const std::string log = marvolen::Nombre_Registro(program);
    {
      std::ofstream out(log, std::ios::binary | std::ios::trunc);
      const std::string line(98, 'x');
      for (int64_t done = 0; done < logBytes; done += 100) out << line << "\r\n";
    }
    std::filesystem::resize_file(log, static_cast<uintmax_t>(logBytes));
    marvolen::tExcepcion handler;
    marvolen::TEntornoRegistro entorno = marvolen::EntornoRegistroDelSistema();
    entorno.Programa = [program] { return program; };
    handler.SetEntorno(entorno);
    marvolen::TErrorRegistrado error;
    error.Tipo = marvolen::kErrorMotor;
    error.Codigo = 10258;
    error.Mensaje_Error = "Ordo Engine Error # 10258 Record locked";
    error.Mensaje_Usuario = "Error al EDITAR registro.";
    double seconds = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      handler.Grabar_Error(error);
      seconds += Seconds(start);
      state.PauseTiming();
      Check(std::filesystem::file_size(log) > static_cast<uintmax_t>(logBytes),
            "the record was not appended");
      // An empty log is made again as a new empty file: a file cut to
      // nothing and written anew is flushed by the file system on close.
      if (logBytes == 0) {
        std::filesystem::remove(log);
        std::ofstream(log, std::ios::binary);
      } else {
        std::filesystem::resize_file(log, static_cast<uintmax_t>(logBytes));
      }
      state.ResumeTiming();
    }
    state.counters[figure] = seconds * 1e6 / static_cast<double>(state.iterations());
  });
}

void BM_ErrorLogAppend(benchmark::State& state) {
  AppendToLog(state, 0, "figure_error_log_append_us__us");
}
BENCHMARK(BM_ErrorLogAppend)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ErrorLogAppend10Mb(benchmark::State& state) {
  AppendToLog(state, 10 * 1000 * 1000, "figure_error_log_append_10mb_us__us");
}
BENCHMARK(BM_ErrorLogAppend10Mb)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Closes each message box at its first paint, noting the moment.
class FirstPaint : public QObject {
 public:
  std::chrono::steady_clock::time_point at;
  bool seen = false;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (seen || event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    QWidget* window = static_cast<QWidget*>(watched)->window();
    if (!dynamic_cast<marvolen::TFormAvisos*>(window)) return false;
    seen = true;
    at = std::chrono::steady_clock::now();
    QPointer<QWidget> box(window);
    QTimer::singleShot(0, window, [box] {
      if (box) box->close();
    });
    return false;
  }
};

void BM_MessageBox(benchmark::State& state) {
  RunCase(state, [&] {
    FirstPaint watcher;
    QCoreApplication::instance()->installEventFilter(&watcher);
    double seconds = 0;
    const QString text = QStringLiteral(
        "Se ha producido el siguiente error:\r\rEste registro está "
        "siendo modificado por otro usuario");
    for (auto _ : state) {
      watcher.seen = false;
      const auto start = std::chrono::steady_clock::now();
      marvolen::Mensaje(QStringLiteral("Error"), text, marvolen::kAvisoInformacion);
      Check(watcher.seen, "the box was never painted");
      seconds += std::chrono::duration<double>(watcher.at - start).count();
    }
    QCoreApplication::instance()->removeEventFilter(&watcher);
    state.counters["figure_message_box_ms__ms"] =
        seconds * 1000.0 / static_cast<double>(state.iterations());
  });
}
BENCHMARK(BM_MessageBox)->UseRealTime()->Unit(benchmark::kMillisecond);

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
