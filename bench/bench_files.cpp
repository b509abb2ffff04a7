// Throughput of the engine's file layer:
//  - copy_mb_s: a 100 MB disk table file copied by the file handler to a new
//    file (65,536-byte chunks through the registry);
//  - copy_compressed_mb_s: the same copy with every chunk compressed (zlib
//    level 9), in MB of source per second;
//  - memfile_append_mb_s: 100 MB appended to an in-memory file in 4 KiB
//    writes through the file handler.
// MB here is 1,000,000 bytes.
//
// Record bitmaps of 10,000,000 records, stepped and counted as cursor
// navigation does, against a naive loop that tests one bit at a time (the
// figures are the naive time divided by the bitmap's):
//  - bitmap_speedup_sparse: every record of a set holding one record in
//    10,000 visited with FindNextSet steps of one;
//  - bitmap_speedup_full: logical positions (CountSetBefore) and moves by
//    100,000 records (FindNextSet / FindPriorSet) in a full set;
//  - bitmap_speedup_random: every record of a set holding each record with
//    a chance of one half visited with steps of one.
// String comparisons by a table's locale, in nanoseconds per comparison of
// two words (case-insensitive, as string lists and indexes compare):
// compare_ns_lang0 (language 0) and compare_ns_spanish (Spanish, modern).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/files/file_handler.h"
#include "engine/files/file_list.h"
#include "engine/files/locale.h"
#include "engine/files/records_bitmap.h"
#include "platform/file_io.h"

namespace {

constexpr int64_t kFileSize = 100'000'000;
constexpr double kMegabytes = kFileSize / 1e6;

using bench::Folder;

// Table-like content: runs of text with some noise, so compression has both
// something to gain and something to work on.
std::vector<char> Chunk(int64_t offset, size_t size) {
  std::vector<char> bytes(size);
  uint32_t x = static_cast<uint32_t>(offset / 4096) * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] =
        (i % 64) < 48 ? static_cast<char>('a' + (i + offset) % 23) : static_cast<char>(x >> 24);
  }
  return bytes;
}

// The 100 MB source file, written once for the run.
const std::string& SourceFile() {
  static const std::string path = [] {
    std::string name = Folder().File("SOURCE.IDX");
    ordo::TFileHandler file;
    file.FileName = name;
    file.CreateFile();
    constexpr int32_t kStep = 1 << 20;
    for (int64_t offset = 0; offset < kFileSize; offset += kStep) {
      int32_t count = static_cast<int32_t>(std::min<int64_t>(kStep, kFileSize - offset));
      std::vector<char> bytes = Chunk(offset, static_cast<size_t>(count));
      file.WriteAt(offset, bytes.data(), count);
    }
    file.Close();
    return name;
  }();
  return path;
}

void CopyLoop(benchmark::State& state, bool compress, const char* figure) {
  ordo::TFileHandler source;
  source.FileName = SourceFile();
  source.Open();
  std::string dest = Folder().File(compress ? "COPY.ZBK" : "COPY.IBK");
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    source.CopyFileTo(dest, compress, 1, {});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    ordo::FileRegistry().DeleteFile(dest, false);
    state.ResumeTiming();
  }
  source.Close();
  if (seconds > 0) {
    state.counters[figure] = kMegabytes * static_cast<double>(state.iterations()) / seconds;
  }
}

void BM_Copy(benchmark::State& state) {
  CopyLoop(state, false, "figure_copy_mb_s__MB/s");
}
BENCHMARK(BM_Copy)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyCompressed(benchmark::State& state) {
  CopyLoop(state, true, "figure_copy_compressed_mb_s__MB/s");
}
BENCHMARK(BM_CopyCompressed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemfileAppend(benchmark::State& state) {
  std::vector<char> block = Chunk(0, 4096);
  std::string name = Folder().File("APPEND.MEM");
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      ordo::TFileHandler file;
      file.FileName = name;
      file.InMemory = true;
      file.Temporary = true;  // gone with its last handle
      file.CreateFile();
      for (int64_t written = 0; written < kFileSize; written += 4096) {
        file.Write(block.data(), 4096);
      }
      benchmark::DoNotOptimize(file.GetFileSize());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (seconds > 0) {
    state.counters["figure_memfile_append_mb_s__MB/s"] =
        kMegabytes * static_cast<double>(state.iterations()) / seconds;
  }
}
BENCHMARK(BM_MemfileAppend)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Record bitmaps ---------------------------------------------------------

constexpr int32_t kBitmapRecords = 10'000'000;

// A bitmap of kBitmapRecords records; every record set with a chance of
// 1 / Every (Every 1: all set).
void FillBitmap(ordo::TRecordsBitmap& bitmap, uint32_t every) {
  bitmap.SetSize(kBitmapRecords);
  bitmap.ClearAll();
  std::mt19937 random(42);
  for (int32_t n = 1; n <= kBitmapRecords; ++n) {
    if (every == 1 || random() % every == 0) bitmap.SetBit(n);
  }
}

// Naive forms of the stepping and counting: one bit tested at a time.
bool NaiveNext(const ordo::TRecordsBitmap& bitmap, int32_t& recNo, int32_t count,
               int32_t& position) {
  int32_t found = 0;
  for (int32_t r = recNo + 1; r <= bitmap.RecordCount(); ++r) {
    if (bitmap.GetBit(r)) {
      recNo = r;
      ++position;
      if (++found == count) return true;
    }
  }
  return false;
}

bool NaivePrior(const ordo::TRecordsBitmap& bitmap, int32_t& recNo, int32_t count,
                int32_t& position) {
  int32_t found = 0;
  for (int32_t r = recNo - 1; r >= 1; --r) {
    if (bitmap.GetBit(r)) {
      recNo = r;
      --position;
      if (++found == count) return true;
    }
  }
  return false;
}

int32_t NaiveCountBefore(const ordo::TRecordsBitmap& bitmap, int32_t n) {
  int32_t count = 0;
  for (int32_t r = 1; r < n; ++r) count += bitmap.GetBit(r) ? 1 : 0;
  return count;
}

// Visits every record of the set with steps of one; returns the last
// position, so both forms can be checked against each other.
template <class Step>
int32_t VisitAll(const ordo::TRecordsBitmap& bitmap, Step step) {
  int32_t recNo = 0;
  int32_t position = 0;
  while (step(bitmap, recNo, 1, position)) {
  }
  return position;
}

// Logical positions of records spread over the set, and moves by 100,000
// records forwards and back; returns a checksum of the results.
template <class Next, class Prior, class CountBefore>
int64_t JumpAround(const ordo::TRecordsBitmap& bitmap, Next next, Prior prior,
                   CountBefore countBefore) {
  int64_t sum = 0;
  for (int32_t i = 1; i <= 20; ++i) sum += countBefore(bitmap, i * (kBitmapRecords / 21));
  int32_t recNo = 0;
  int32_t position = 0;
  while (next(bitmap, recNo, 100'000, position)) sum += recNo;
  while (prior(bitmap, recNo, 100'000, position)) sum += recNo;
  return sum + position;
}

// Times Work once per iteration for the naive form and for the bitmap's, and
// reports the naive time divided by the bitmap's.
template <class Naive, class Fast>
void Speedup(benchmark::State& state, const char* figure, Naive naive, Fast fast) {
  double naiveSeconds = 0;
  double fastSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto expected = naive();
    auto middle = std::chrono::steady_clock::now();
    auto got = fast();
    auto end = std::chrono::steady_clock::now();
    if (got != expected) {
      state.SkipWithError("the bitmap and the naive loop disagree");
      return;
    }
    benchmark::DoNotOptimize(got);
    naiveSeconds += std::chrono::duration<double>(middle - start).count();
    fastSeconds += std::chrono::duration<double>(end - middle).count();
  }
  if (fastSeconds > 0) state.counters[figure] = naiveSeconds / fastSeconds;
}

void BM_BitmapSparse(benchmark::State& state) {
  ordo::TRecordsBitmap bitmap;
  FillBitmap(bitmap, 10'000);
  Speedup(
      state, "figure_bitmap_speedup_sparse__x", [&] { return VisitAll(bitmap, NaiveNext); },
      [&] {
        return VisitAll(bitmap, [](const ordo::TRecordsBitmap& b, int32_t& r, int32_t c,
                                   int32_t& p) { return b.FindNextSet(r, c, p); });
      });
}
BENCHMARK(BM_BitmapSparse)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BitmapFull(benchmark::State& state) {
  ordo::TRecordsBitmap bitmap;
  FillBitmap(bitmap, 1);
  Speedup(
      state, "figure_bitmap_speedup_full__x",
      [&] { return JumpAround(bitmap, NaiveNext, NaivePrior, NaiveCountBefore); },
      [&] {
        return JumpAround(
            bitmap,
            [](const ordo::TRecordsBitmap& b, int32_t& r, int32_t c, int32_t& p) {
              return b.FindNextSet(r, c, p);
            },
            [](const ordo::TRecordsBitmap& b, int32_t& r, int32_t c, int32_t& p) {
              return b.FindPriorSet(r, c, p);
            },
            [](const ordo::TRecordsBitmap& b, int32_t n) { return b.CountSetBefore(n); });
      });
}
BENCHMARK(BM_BitmapFull)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BitmapRandom(benchmark::State& state) {
  ordo::TRecordsBitmap bitmap;
  FillBitmap(bitmap, 2);
  Speedup(
      state, "figure_bitmap_speedup_random__x", [&] { return VisitAll(bitmap, NaiveNext); },
      [&] {
        return VisitAll(bitmap, [](const ordo::TRecordsBitmap& b, int32_t& r, int32_t c,
                                   int32_t& p) { return b.FindNextSet(r, c, p); });
      });
}
BENCHMARK(BM_BitmapRandom)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Locale comparisons -------------------------------------------------------

// Words as a question bank holds them (Windows-1252 bytes), with accents,
// case differences and shared prefixes.
const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = [] {
    const char* stems[] = {"pregunta",
                           "Respuesta",
                           "ex\xE1men",
                           "tema",
                           "Cap\xEDtulo",
                           "ni\xF1o",
                           "NI\xD1"
                           "A",
                           "acci\xF3n",
                           "opci\xF3n",
                           "materia",
                           "Geograf\xED"
                           "a",
                           "historia",
                           "Matem\xE1ticas",
                           "lengua",
                           "qu\xEDmica",
                           "f\xEDsica"};
    std::vector<std::string> list;
    std::mt19937 random(7);
    for (int i = 0; i < 1024; ++i) {
      std::string word = stems[random() % std::size(stems)];
      word += std::to_string(random() % 100);
      list.push_back(word);
    }
    return list;
  }();
  return words;
}

void CompareLoop(benchmark::State& state, uint16_t languageId, const char* figure) {
  const std::vector<std::string>& words = Words();
  ordo::LocaleCompareStr(languageId, 0, words[0], true, 0, words[1]);  // opens the collator
  constexpr int kPairs = 1000;
  int64_t sum = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      sum += ordo::LocaleCompareStr(languageId, 0, words[static_cast<size_t>(i)], true, 0,
                                    words[static_cast<size_t>(i) + 1]);
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(sum);
  if (state.iterations() > 0) {
    state.counters[figure] = seconds * 1e9 / (static_cast<double>(state.iterations()) * kPairs);
  }
}

void BM_CompareLanguage0(benchmark::State& state) {
  CompareLoop(state, 0, "figure_compare_ns_lang0__ns");
}
BENCHMARK(BM_CompareLanguage0)->Unit(benchmark::kMicrosecond);

void BM_CompareSpanish(benchmark::State& state) {
  CompareLoop(state, 0x0C0A, "figure_compare_ns_spanish__ns");
}
BENCHMARK(BM_CompareSpanish)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
