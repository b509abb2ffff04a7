#include "engine/storage/key_sorter.h"

#include <algorithm>
#include <cstring>

#include "engine/files/engine_utils.h"
#include "engine/files/field_types.h"
#include "engine/files/file_handler.h"

namespace ordo {

namespace {

constexpr const char* kRunExtension = ".TMP";
// The largest piece one read or write of the run file moves.
constexpr size_t kRunPieceBytes = size_t(16) << 20;

// Byte-wise keys: the places from first to last sorted by their keys from
// byte from on (those before are equal), ties by place. prefixOf(entry,
// from) is the sorter's integer prefix of eight key bytes.
template <class TPlace, class TPrefixOf>
void SortPlaces(TPlace* first, TPlace* last, uint32_t from, const uint8_t* base, uint32_t size,
                uint32_t keyLength, const TPrefixOf& prefixOf) {
  const auto byPrefix = [](const TPlace& a, const TPlace& b) {
    return a.Prefix != b.Prefix ? a.Prefix < b.Prefix : a.Index < b.Index;
  };
  if (last - first < 2) return;
  const uint8_t* head = base + size_t(first->Index) * size;
  uint32_t shared = keyLength > from ? keyLength - from : 0;
  for (const TPlace* p = first + 1; p != last && shared > 0; ++p) {
    const uint8_t* key = base + size_t(p->Index) * size;
    shared = uint32_t(std::mismatch(head + from, head + from + shared, key + from).first -
                      (head + from));
  }
  from += shared;
  if (from >= keyLength) {
    // Equal keys: the order they came in.
    std::sort(first, last, [](const TPlace& a, const TPlace& b) { return a.Index < b.Index; });
    return;
  }
  for (TPlace* p = first; p != last; ++p) p->Prefix = prefixOf(base + size_t(p->Index) * size, from);
  // Places that come in order already (the record numbers that end the
  // keys of a run of equal values, added in record order) are left so.
  if (!std::is_sorted(first, last, byPrefix)) std::sort(first, last, byPrefix);
  const uint32_t next = from + 8;
  // Past the key's end the runs are in the order of their places already.
  if (next >= keyLength) return;
  for (TPlace* run = first; run != last;) {
    TPlace* end = run + 1;
    while (end != last && end->Prefix == run->Prefix) ++end;
    SortPlaces(run, end, next, base, size, keyLength, prefixOf);
    run = end;
  }
}

}  // namespace

TKeySorter::TKeySorter(uint32_t entrySize, size_t budgetBytes, std::string runFolder, bool inMemory,
                       TCompare compare)
    : entrySize_(std::max<uint32_t>(1, entrySize)),
      capacity_(std::max<size_t>(1, budgetBytes / (size_t(entrySize_) + 4u))),
      runFolder_(std::move(runFolder)),
      inMemory_(inMemory),
      compare_(std::move(compare)) {}

TKeySorter::TKeySorter(uint32_t entrySize, uint32_t keyLength, bool descending, size_t budgetBytes,
                       std::string runFolder, bool inMemory)
    : entrySize_(std::max<uint32_t>(1, entrySize)),
      capacity_(std::max<size_t>(1, budgetBytes / (size_t(entrySize_) + sizeof(TPlace) + 4u))),
      runFolder_(std::move(runFolder)),
      inMemory_(inMemory),
      bytewise_(true),
      descending_(descending),
      keyLength_(std::min(keyLength, entrySize_)) {}

uint64_t TKeySorter::PrefixOf(const uint8_t* entry, uint32_t from) const {
  uint64_t prefix = 0;
  const uint32_t end = std::min<uint32_t>(from + 8, keyLength_);
  for (uint32_t i = from; i < end; ++i) prefix |= uint64_t(entry[i]) << (56 - 8 * (i - from));
  return descending_ ? ~prefix : prefix;
}

int TKeySorter::Compare(const uint8_t* a, const uint8_t* b) const {
  if (!bytewise_) return compare_(a, b);
  const int c = std::memcmp(a, b, keyLength_);
  return descending_ ? -c : c;
}

TKeySorter::~TKeySorter() {
  if (!runFile_) return;
  try {
    runFile_->Close();
    runFile_->DeleteFile();
  } catch (...) {
    // Nothing may escape a destructor; a file that cannot be deleted stays.
  }
}

void TKeySorter::Add(const uint8_t* entry) {
  if (buffer_.size() / entrySize_ >= capacity_) WriteRun();
  if (buffer_.empty()) {
    buffer_.reserve(size_t(std::min<uint64_t>(capacity_, std::max<uint64_t>(expected_, 4096))) *
                    entrySize_);
  }
  buffer_.insert(buffer_.end(), entry, entry + entrySize_);
  ++count_;
}

void TKeySorter::SortBuffer() {
  const size_t n = buffer_.size() / entrySize_;
  const uint8_t* base = buffer_.data();
  const uint32_t size = entrySize_;
  // Entries that came in order (the keys of records copied in key order,
  // record numbers) stay as they are.
  size_t ordered = 1;
  while (ordered < n && Compare(base + (ordered - 1) * size, base + ordered * size) <= 0) {
    ++ordered;
  }
  if (n == 0 || ordered == n) {
    order_.resize(n);
    for (size_t i = 0; i < n; ++i) order_[i] = uint32_t(i);
    return;
  }
  // Equal keys keep the order they came in: the place decides a tie.
  if (!bytewise_) {
    order_.resize(n);
    for (size_t i = 0; i < n; ++i) order_[i] = uint32_t(i);
    std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
      const int c = compare_(base + size_t(a) * size, base + size_t(b) * size);
      return c < 0 || (c == 0 && a < b);
    });
    return;
  }
  // The places are sorted by an integer prefix of eight key bytes, and each
  // run of equal prefixes again by the next eight bytes, and so on to the
  // end of the key (ties by place once the key is exhausted): integer
  // comparisons only. The bytes every key of a run shares decide nothing
  // and are skipped first, so long stretches that keys have in common (the
  // padding of a text field, a field with few values) cost one pass.
  places_.resize(n);
  for (size_t i = 0; i < n; ++i) places_[i] = {0, uint32_t(i)};
  SortPlaces(places_.data(), places_.data() + n, 0, base, size, keyLength_,
             [this](const uint8_t* entry, uint32_t from) { return PrefixOf(entry, from); });
  order_.resize(n);
  for (size_t i = 0; i < n; ++i) order_[i] = places_[i].Index;
}

void TKeySorter::WriteRun() {
  if (buffer_.empty()) return;
  SortBuffer();
  if (!runFile_) {
    auto file = std::make_unique<TFileHandler>();
    file->FileName = MakeTempFileName(runFolder_, kRunExtension, inMemory_);
    file->InMemory = inMemory_;
    file->Exclusive = true;
    file->CreateFile();
    runFile_ = std::move(file);
  }
  const size_t perPiece = std::max<size_t>(1, kRunPieceBytes / entrySize_);
  std::vector<uint8_t> piece(std::min(perPiece, order_.size()) * entrySize_);
  const uint64_t first = written_;
  for (size_t start = 0; start < order_.size(); start += perPiece) {
    const size_t count = std::min(perPiece, order_.size() - start);
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(piece.data() + i * entrySize_,
                  buffer_.data() + size_t(order_[start + i]) * entrySize_, entrySize_);
    }
    runFile_->WriteAt(int64_t(written_ * entrySize_), piece.data(), int32_t(count * entrySize_));
    written_ += count;
  }
  runs_.push_back({first, written_ - first});
  buffer_.clear();
  order_.clear();
}

void TKeySorter::Drain(const TSink& sink, bool keep) {
  if (runs_.empty()) {
    SortBuffer();
    for (const uint32_t i : order_) sink(buffer_.data() + size_t(i) * entrySize_);
  } else {
    // The buffer becomes a run of its own: the merge reads only the runs,
    // which stay in the run file for another drain.
    WriteRun();
    std::vector<uint8_t>().swap(buffer_);
    std::vector<uint32_t>().swap(order_);
    Merge(sink);
  }
  if (!keep) Clear();
}

void TKeySorter::Clear() {
  buffer_.clear();
  order_.clear();
  runs_.clear();
  written_ = 0;
  count_ = 0;
}

void TKeySorter::Merge(const TSink& sink) {
  // Each run is read through its share of the budget.
  struct TReader {
    uint64_t Next;  // next entry of the run file to load
    uint64_t End;
    std::vector<uint8_t> Buffer;
    size_t Loaded = 0;
    size_t Position = 0;
    size_t Run = 0;
    const uint8_t* Current() const { return Buffer.data() + Position; }
  };
  const size_t share = std::max<size_t>(1, capacity_ / runs_.size());
  std::vector<TReader> readers(runs_.size());
  const auto load = [&](TReader& r) {
    const size_t count = size_t(std::min<uint64_t>(share, r.End - r.Next));
    runFile_->ReadAt(int64_t(r.Next * entrySize_), r.Buffer.data(), int32_t(count * entrySize_),
                     false);
    r.Next += count;
    r.Loaded = count * entrySize_;
    r.Position = 0;
  };
  std::vector<TReader*> heap;
  for (size_t i = 0; i < runs_.size(); ++i) {
    TReader& r = readers[i];
    r.Next = runs_[i].First;
    r.End = runs_[i].First + runs_[i].Count;
    r.Run = i;
    r.Buffer.resize(size_t(std::min<uint64_t>(share, runs_[i].Count)) * entrySize_);
    if (r.Next < r.End) {
      load(r);
      heap.push_back(&r);
    }
  }
  // Runs that follow one another in order (each one's last entry not after
  // the next one's first) are handed out one after the other: the same as
  // the merge, which takes the earlier run first on a tie.
  bool chained = true;
  std::vector<uint8_t> last(entrySize_);
  for (size_t i = 0; i + 1 < runs_.size() && chained; ++i) {
    runFile_->ReadAt(int64_t((runs_[i].First + runs_[i].Count - 1) * entrySize_), last.data(),
                     int32_t(entrySize_), false);
    chained = readers[i + 1].Loaded > 0 && Compare(last.data(), readers[i + 1].Current()) <= 0;
  }
  if (chained) {
    for (TReader& r : readers) {
      while (r.Position < r.Loaded) {
        sink(r.Current());
        r.Position += entrySize_;
        if (r.Position == r.Loaded && r.Next < r.End) load(r);
      }
    }
    return;
  }
  // A min-heap by entry, the earlier run first on a tie.
  const auto later = [&](const TReader* a, const TReader* b) {
    const int c = Compare(a->Current(), b->Current());
    return c > 0 || (c == 0 && a->Run > b->Run);
  };
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    TReader& smallest = *heap.back();
    // The run taken from goes on while its next entry still comes before
    // the smallest of the others (runs often hold long stretches that no
    // other run interleaves): one comparison per entry instead of a heap
    // step.
    for (;;) {
      sink(smallest.Current());
      smallest.Position += entrySize_;
      if (smallest.Position == smallest.Loaded) {
        if (smallest.Next == smallest.End) {
          heap.pop_back();
          break;
        }
        load(smallest);
      }
      if (heap.size() > 1 && later(&smallest, heap.front())) {
        std::push_heap(heap.begin(), heap.end(), later);
        break;
      }
    }
  }
}

}  // namespace ordo
