#pragma once
// Damaged tables for the tests of table verify and repair: byte edits of a
// closed table's three files at the offsets of their stored layouts (data
// header and records, index file header and pages, BLOB file header and
// blocks), and random byte mutations for fuzzing.
//
// TTableFiles works on the files of one table named by its path without
// extension ("<folder>Fichas" for Fichas.DAT, Fichas.IDX, Fichas.BLB). Each
// edit reads what it needs from the files as they are and writes the
// changed bytes back at once; nothing is cached between calls. The tables
// edited are language 0 and not encrypted (stored bytes as they are).
// Positions out of the file raise std::out_of_range: a fixture that does
// not fit its table is a broken test, never a silent no-op.

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_file.h"

namespace ordo::test {

class TTableFiles {
 public:
  explicit TTableFiles(std::string basePath) : base_(std::move(basePath)) {}

  std::string DataPath() const { return base_ + ".DAT"; }
  std::string IndexPath() const { return base_ + ".IDX"; }
  std::string BlobPath() const { return base_ + ".BLB"; }

  // The three files' bytes (an absent file gives no bytes), and writing
  // them back as they were (an empty one is left absent).
  struct TSnapshot {
    std::vector<uint8_t> Data;
    std::vector<uint8_t> Index;
    std::vector<uint8_t> Blob;
    bool operator==(const TSnapshot&) const = default;
  };
  TSnapshot Snapshot() const;
  void Restore(const TSnapshot& snapshot) const;
  // The same of the backup files ".DBK", ".IBK", ".BBK", and deleting them.
  TSnapshot Backups() const;
  void DeleteBackups() const;

  // --- Data file ---------------------------------------------------------------
  TDataHeader DataHeader() const;
  void SetDataHeader(const TDataHeader& header) const;
  // The R bytes of physical record n (1-based) and writing them back.
  std::vector<uint8_t> Record(uint32_t n) const;
  void SetRecord(uint32_t n, const std::vector<uint8_t>& bytes) const;
  void SetRecordId(uint32_t n, uint32_t id) const;
  void SetRecordState(uint32_t n, uint8_t state) const;
  // The field's bytes at offset (null byte first) replaced by bytes.
  void SetFieldBytes(uint32_t n, uint16_t fieldOffset, const std::vector<uint8_t>& bytes) const;
  // A BLOB field's first block number (its reference) and BLOB id.
  uint32_t BlobReference(uint32_t n, uint16_t fieldOffset) const;
  void SetBlobReference(uint32_t n, uint16_t fieldOffset, uint32_t block) const;
  uint32_t BlobId(uint32_t n, uint16_t fieldOffset) const;

  // --- Index file --------------------------------------------------------------
  TIndexFileHeader IndexHeader() const;
  void SetIndexHeader(const TIndexFileHeader& header) const;
  // One byte of a stored page (page 1 follows the header).
  uint8_t PageByte(uint32_t page, uint32_t offset) const;
  void SetPageByte(uint32_t page, uint32_t offset, uint8_t value) const;
  // Replaces the first occurrence of pattern inside the page's entries by
  // replacement (same length); False when the page does not hold it.
  bool ReplaceInPage(uint32_t page, const std::vector<uint8_t>& pattern,
                     const std::vector<uint8_t>& replacement) const;
  // A "Sys Deleted" key: state byte and the record id's key form.
  static std::vector<uint8_t> RecordIdKey(uint8_t state, uint32_t id);

  // --- BLOB file ---------------------------------------------------------------
  TBlobHeader BlobHeader() const;
  uint32_t BlockSize() const;  // from the data header (0 is 512)
  TBlockHeader Block(uint32_t blockNo) const;
  void SetBlock(uint32_t blockNo, const TBlockHeader& header) const;
  // The block numbers of a chain from its first block, following next
  // pointers at most limit steps (and stopping at a block seen before).
  std::vector<uint32_t> Chain(uint32_t first, uint32_t limit = 100000) const;
  // The blocks of the free chain (the header's head on).
  std::set<uint32_t> FreeBlocks() const;

  // --- Any file ------------------------------------------------------------------
  void Truncate(const std::string& path, uint64_t size) const;
  // count random bytes of the file replaced by random values, every other
  // one in the first 4096 bytes (the headers); an empty file is left alone.
  void Mutate(const std::string& path, std::mt19937& random, uint32_t count) const;

 private:
  uint64_t RecordPosition(uint32_t n) const;
  uint64_t BlockPosition(uint32_t blockNo) const;

  std::string base_;
};

}  // namespace ordo::test
