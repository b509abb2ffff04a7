// Backup archives of a folder of table-like files, half text that compresses
// well and half bytes that do not (as JPEG pictures), at the default
// compression level, beside "tar | gzip -6" and "gzip -d | tar x" on the same
// folder:
//  - ratio backup_vs_targz, ratio restore_vs_targz: time here divided by the
//    time of the pipe;
//  - figure backup_mb_s: MB of source backed up per second;
//  - figure backup_size_ratio: archive size / source size (and
//    targz_size_ratio for the pipe's archive);
//  - figure restore_rss_mb: the resident memory a restore of the whole
//    archive adds to the process at its peak, and restore_rss_mb_small the
//    same for an archive of three files of each kind (no more: memory does
//    not grow with the archive).
// The folder is 200 MB (BENCH_BACKUP_MB changes it); MB here is 1,000,000
// bytes. Both sides' results are checked: every file back with its size and
// its bytes at three places.
#include <benchmark/benchmark.h>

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
  static const int64_t bytes = int64_t{bench::CountSetting("BENCH_BACKUP_MB", 200)} * 1000000;
  return bytes;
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

// Restores Archive into a fresh Target: seconds.
double Restore(const std::string& archive, const std::string& target) {
  std::filesystem::remove_all(target);
  TBackupFile restore;
  const auto start = std::chrono::steady_clock::now();
  if (!restore.Restore(archive, target)) throw std::runtime_error("restore failed");
  return Seconds(start);
}

// Checks that Restored holds every file of Names as the source folder does
// (size, and the bytes at the start, the middle and the end).
void CheckRestored(const std::string& restored, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string original = SourceFolder() + name, copy = restored + name;
    const auto size = std::filesystem::file_size(original);
    bench::Check(std::filesystem::exists(copy) && std::filesystem::file_size(copy) == size,
                 "a restored file is missing or of another size");
    std::ifstream a(original, std::ios::binary), b(copy, std::ios::binary);
    for (std::uintmax_t at : {std::uintmax_t{0}, size / 2, size > 4096 ? size - 4096 : 0}) {
      std::string x(4096, '\0'), y(4096, '\0');
      a.seekg(static_cast<std::streamoff>(at));
      b.seekg(static_cast<std::streamoff>(at));
      a.read(x.data(), 4096);
      b.read(y.data(), 4096);
      bench::Check(x == y, "a restored file differs from its source");
    }
  }
}

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

// The names of the first Count files of each kind.
std::vector<std::string> FileNames(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "tabla_%02d.dat", i);
    names.push_back(name);
    std::snprintf(name, sizeof name, "foto_%02d.jpg", i);
    names.push_back(name);
  }
  return names;
}

void BM_Backup(benchmark::State& state) {
  bench::RunCase(state, [&] {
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
        static_cast<double>(std::filesystem::file_size(archive)) /
        static_cast<double>(SourceBytes());
    state.counters["figure_targz_size_ratio__x"] =
        static_cast<double>(std::filesystem::file_size(targz)) / static_cast<double>(SourceBytes());
  });
}
BENCHMARK(BM_Backup)->Name("backup")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Restore(benchmark::State& state) {
  bench::RunCase(state, [&] {
    const std::string& source = SourceFolder();
    const std::string archive = Folder().File("restaurar.bck");
    const std::string small = Folder().File("pequena.bck");
    const std::string targz = Folder().File("restaurar.tar.gz");
    const std::vector<std::string> all = FileNames(kFilesPerKind), some = FileNames(3);
    Backup({source + "*.*"}, archive);
    std::vector<std::string> someMasks;
    for (const std::string& name : some) someMasks.push_back(source + name);
    Backup(someMasks, small);
    Shell("tar -C " + Quoted(source) + " -cf - . | gzip -6 > " + Quoted(targz));
    const std::string target = Folder().File("restaurado/"), pipeTarget = Folder().File("tar/");
    double ours = 0, piped = 0, rss = 0;
    for (auto _ : state) {
      bench::PeakMemory peak;
      ours += Restore(archive, target);
      rss = peak.AddedMb();
      std::filesystem::remove_all(pipeTarget);
      std::filesystem::create_directories(pipeTarget);
      piped += Shell("gzip -dc " + Quoted(targz) + " | tar -C " + Quoted(pipeTarget) + " -xf -");
    }
    CheckRestored(target, all);
    CheckRestored(pipeTarget, all);
    bench::PeakMemory peak;
    Restore(small, Folder().File("pequena/"));
    const double rssSmall = peak.AddedMb();
    CheckRestored(Folder().File("pequena/"), some);
    state.counters["ratio_restore_vs_targz"] = ours / piped;
    state.counters["figure_restore_mb_s__MB/s"] =
        static_cast<double>(SourceBytes()) / 1e6 * static_cast<double>(state.iterations()) / ours;
    state.counters["figure_restore_rss_mb__MB"] = rss;
    state.counters["figure_restore_rss_mb_small__MB"] = rssSmall;
  });
}
BENCHMARK(BM_Restore)->Name("restore")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
