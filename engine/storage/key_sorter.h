#pragma once
// TKeySorter: sorts fixed-size entries (an index key and what goes with it,
// such as the record number) by a caller's comparison, in memory up to a
// byte budget and through a run file beyond it.
//
// Entries are gathered into a buffer of at most the budget (each entry
// counted with its place in the order). A full buffer is sorted and
// appended to one ".TMP" run file in the given folder as a run; Drain then
// merges the runs, each read through a share of the budget, and hands every
// entry to the sink in order. Everything fitting one buffer is sorted and
// handed out without a file. The run file is created on the first run and
// closed and deleted when the sorter goes, errors included.
//
// The comparison must be a strict weak order; entries that compare equal
// come out in the order they were added (the sort is stable, and a merge
// takes the earlier run first on a tie).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ordo {

class TFileHandler;

class TKeySorter {
 public:
  // Negative, 0 or positive as entry a sorts before, with or after b.
  using TCompare = std::function<int(const uint8_t* a, const uint8_t* b)>;
  using TSink = std::function<void(const uint8_t* entry)>;

  TKeySorter(uint32_t entrySize, size_t budgetBytes, std::string runFolder, bool inMemory,
             TCompare compare);
  // Entries whose first keyLength bytes compare as plain bytes (reversed
  // when descending) in place of a comparison function: the sort then works
  // on an integer prefix of each key and compares the rest byte-wise.
  TKeySorter(uint32_t entrySize, uint32_t keyLength, bool descending, size_t budgetBytes,
             std::string runFolder, bool inMemory);
  ~TKeySorter();
  TKeySorter(const TKeySorter&) = delete;
  TKeySorter& operator=(const TKeySorter&) = delete;

  void Add(const uint8_t* entry);
  // The number of entries the caller expects to add: the buffer is set
  // aside for them at once (never beyond the budget).
  void Expect(uint64_t entries) { expected_ = entries; }
  // Hands every entry added to sink in order; the sorter is empty after.
  // A sink that raises leaves every entry in the sorter, and so does keep:
  // a caller whose use of the entries can still fail after the last one
  // drains again after a failure and empties the sorter with Clear once it
  // has succeeded.
  void Drain(const TSink& sink, bool keep = false);
  void Clear();

  uint64_t Count() const { return count_; }
  // Whether the buffer is full: the next Add starts a run (a caller that
  // wants no run file drains first).
  bool Full() const { return buffer_.size() / entrySize_ >= capacity_; }
  // Runs written to the run file so far.
  size_t RunCount() const { return runs_.size(); }

 private:
  struct TRun {
    uint64_t First;  // entry number in the run file
    uint64_t Count;
  };
  // A place in the order of a byte-wise sort: 8 bytes of the key from the
  // first byte where the buffer's keys differ, as a big-endian integer
  // (inverted when descending), and the entry's place in the buffer.
  struct TPlace {
    uint64_t Prefix;
    uint32_t Index;
  };

  int Compare(const uint8_t* a, const uint8_t* b) const;
  // The key's bytes from..from + 7 as a big-endian integer (inverted when
  // descending).
  uint64_t PrefixOf(const uint8_t* entry, uint32_t from) const;

  // The buffer's entries in order (places into the buffer).
  void SortBuffer();
  void WriteRun();
  void Merge(const TSink& sink);

  uint32_t entrySize_;
  size_t capacity_;  // entries the buffer holds
  std::string runFolder_;
  bool inMemory_;
  TCompare compare_;
  bool bytewise_ = false;
  bool descending_ = false;
  uint32_t keyLength_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<uint32_t> order_;
  std::vector<TPlace> places_;
  std::vector<TRun> runs_;
  std::unique_ptr<TFileHandler> runFile_;
  uint64_t written_ = 0;  // entries in the run file
  uint64_t count_ = 0;
  uint64_t expected_ = 0;
};

}  // namespace ordo
