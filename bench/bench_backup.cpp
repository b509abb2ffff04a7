// Backup archives of a folder of table-like files, half text that compresses
// well and half bytes that do not (as JPEG pictures), at the default
// compression level, beside "tar | gzip -6" and "gzip -d | tar x" on the same
// folder:
//  - ratio backup_vs_targz, ratio restore_vs_targz: time here divided by the
//    time of the pipe;
//  - figure backup_mb_s: MB of source backed up per second;
//  - figure backup_size_ratio: archive size / source size (and
//    targz_size_ratio for the pipe's archive);
//  - figure restore_rss_mb: the peak memory of a process restoring the whole
//    archive, and restore_rss_mb_small for an archive of three files of
//    each kind (the same: memory does not grow with the archive).
// The folder is 200 MB (MARVOLEN_BENCH_BACKUP_MB changes it); MB here is
// 1,000,000 bytes.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/maint/backup_file.h"
#include "bench/bench_support.h"

namespace {

using bench::Folder;
using bench::Seconds;
using marvolen::TBackupFile;

constexpr int kFilesPerKind = 10;

int64_t SourceBytes() {
  const char* text = std::getenv("MARVOLEN_BENCH_BACKUP_MB");
  int64_t megabytes = text ? std::atoll(text) : 0;
  return (megabytes > 0 ? megabytes : 200) * 1000000;
}

// Fixed-size records of a question table: codes, words, dates, padding.
void FillText(std::vector<char>& bytes, std::mt19937& random) {
  static const char* const kWords[] = {"tema",    "nivel",    "pregunta",  "respuesta", "examen",
                                       "Álgebra", "Historia", "Geografía", "Lengua",    "Física"};
  size_t at = 0;
  char record[256];
  while (at < bytes.size()) {
    int n = std::snprintf(
        record, sizeof record, "%08u|%s %s %s|%02u/%02u/20%02u|",
        static_cast<unsigned>(random() % 100000), kWords[random() % 10], kWords[random() % 10],
        kWords[random() % 10], static_cast<unsigned>(random() % 28 + 1),
        static_cast<unsigned>(random() % 12 + 1), static_cast<unsigned>(random() % 30));
    std::fill(record + n, record + 200, ' ');
    size_t take = std::min<size_t>(200, bytes.size() - at);
    std::copy(record, record + take, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    at += take;
  }
}

const std::string& SourceFolder() {
  static const std::string folder = [] {
    std::string path = Folder().File("fuente/");
    std::filesystem::create_directories(path);
    const int64_t perFile = SourceBytes() / (2 * kFilesPerKind);
    std::mt19937 random(7);
    std::vector<char> chunk(1 << 20);
    for (int i = 0; i < 2 * kFilesPerKind; ++i) {
      bool text = i < kFilesPerKind;
      char name[32];
      std::snprintf(name, sizeof name, text ? "tabla_%02d.dat" : "foto_%02d.jpg",
                    i % kFilesPerKind);
      std::ofstream out(path + name, std::ios::binary);
      for (int64_t done = 0; done < perFile; done += static_cast<int64_t>(chunk.size())) {
        if (text) {
          FillText(chunk, random);
        } else {
          for (char& c : chunk) c = static_cast<char>(random());
        }
        out.write(chunk.data(),
                  static_cast<std::streamsize>(std::min<int64_t>(perFile - done, chunk.size())));
      }
      if (!out) throw std::runtime_error("cannot write the bench folder");
    }
    return path;
  }();
  return folder;
}

double Shell(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return Seconds(start);
}

double Backup(const std::vector<std::string>& masks, const std::string& archive) {
  std::filesystem::remove(archive);
  TBackupFile backup;
  backup.CompressionLevel = marvolen::clDefault;
  const auto start = std::chrono::steady_clock::now();
  if (!backup.Backup(masks, archive)) throw std::runtime_error("backup failed");
  return Seconds(start);
}

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
int64_t StatusKb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0)
      return std::atoll(line.c_str() + key.size() + 1);
  return -1;
}

// Restores Archive into a fresh Target: seconds.
double Restore(const std::string& archive, const std::string& target) {
  std::filesystem::remove_all(target);
  TBackupFile restore;
  const auto start = std::chrono::steady_clock::now();
  if (!restore.Restore(archive, target)) throw std::runtime_error("restore failed");
  return Seconds(start);
}

// The peak memory (MB) of a process that does nothing but restore Archive
// into a fresh Target: a child of this one, so nothing the benchmark held
// before counts.
double RestorePeakMb(const std::string& archive, const std::string& target) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    int64_t peak = -1;
    try {
      Restore(archive, target);
      peak = StatusKb("VmHWM");
    } catch (...) {
    }
    ssize_t written = write(pipeEnds[1], &peak, sizeof peak);
    _exit(written == sizeof peak ? 0 : 1);
  }
  close(pipeEnds[1]);
  int64_t peak = -1;
  ssize_t got = read(pipeEnds[0], &peak, sizeof peak);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != sizeof peak || peak < 0) throw std::runtime_error("the restoring child failed");
  return static_cast<double>(peak) / 1000.0;
}

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

void BM_Backup(benchmark::State& state) {
  const std::string& source = SourceFolder();
  const std::string archive = Folder().File("copia.bck"), targz = Folder().File("copia.tar.gz");
  double ours = 0, piped = 0;
  for (auto _ : state) {
    ours += Backup({source + "*.*"}, archive);
    piped += Shell("tar -C " + Quoted(source) + " -cf - . | gzip -6 > " + Quoted(targz));
  }
  const double megabytes = static_cast<double>(SourceBytes()) / 1e6;
  const double iterations = static_cast<double>(state.iterations());
  state.counters["ratio_backup_vs_targz"] = ours / piped;
  state.counters["figure_backup_mb_s__MB/s"] = megabytes * iterations / ours;
  state.counters["figure_backup_size_ratio__x"] =
      static_cast<double>(std::filesystem::file_size(archive)) / static_cast<double>(SourceBytes());
  state.counters["figure_targz_size_ratio__x"] =
      static_cast<double>(std::filesystem::file_size(targz)) / static_cast<double>(SourceBytes());
}
BENCHMARK(BM_Backup)->Name("backup")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Restore(benchmark::State& state) {
  const std::string& source = SourceFolder();
  const std::string archive = Folder().File("restaurar.bck");
  const std::string small = Folder().File("pequena.bck");
  const std::string targz = Folder().File("restaurar.tar.gz");
  Backup({source + "*.*"}, archive);
  std::vector<std::string> someFiles;
  for (int i = 0; i < kFilesPerKind / 4 + 1; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "tabla_%02d.dat", i);
    someFiles.push_back(source + name);
    std::snprintf(name, sizeof name, "foto_%02d.jpg", i);
    someFiles.push_back(source + name);
  }
  Backup(someFiles, small);
  Shell("tar -C " + Quoted(source) + " -cf - . | gzip -6 > " + Quoted(targz));
  const std::string target = Folder().File("restaurado/"), pipeTarget = Folder().File("tar/");
  double ours = 0, piped = 0;
  for (auto _ : state) {
    ours += Restore(archive, target);
    std::filesystem::remove_all(pipeTarget);
    std::filesystem::create_directories(pipeTarget);
    piped += Shell("gzip -dc " + Quoted(targz) + " | tar -C " + Quoted(pipeTarget) + " -xf -");
  }
  const double rss = RestorePeakMb(archive, target);
  const double rssSmall = RestorePeakMb(small, Folder().File("pequena/"));
  state.counters["ratio_restore_vs_targz"] = ours / piped;
  state.counters["figure_restore_mb_s__MB/s"] =
      static_cast<double>(SourceBytes()) / 1e6 * static_cast<double>(state.iterations()) / ours;
  state.counters["figure_restore_rss_mb__MB"] = rss;
  state.counters["figure_restore_rss_mb_small__MB"] = rssSmall;
}
BENCHMARK(BM_Restore)->Name("restore")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
