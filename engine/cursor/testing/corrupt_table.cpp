/*
 * Edits the files of a closed table byte by byte, so that tests can build exact damage. A position
 * is worked out from the stored headers, the bytes there are loaded into a struct or vector, and
 * changed ones go back by rewriting the whole file. Record and block positions both depend on the
 * data header as it stands on disk, so a changed header also moves what later calls read and
 * write. Nothing keeps the three files in step: an edit of one leaves the others as they were.
 */
#include "engine/cursor/testing/corrupt_table.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/files/field_types.h"
#include "engine/storage/index_page.h"

namespace ordo::test {

namespace {

// A file that cannot be opened gives the same empty vector as one of zero length; Snapshot and
// Restore take both as an absent file.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The old contents go at the open, so bytes has to be the whole file, not the changed part.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadAt(const std::string& path, uint64_t position, size_t count) {
  const std::vector<uint8_t> all = ReadAll(path);
  // Ending exactly at the file's end is allowed: in a file of 100 bytes, 4 bytes at 96 can be read
  // and 4 at 97 throw. An absent file counts as size 0.
  if (position + count > all.size()) throw std::out_of_range("read past the end of " + path);
  return {all.begin() + static_cast<std::ptrdiff_t>(position),
          all.begin() + static_cast<std::ptrdiff_t>(position + count)};
}

void WriteAt(const std::string& path, uint64_t position, const void* bytes, size_t count) {
  std::vector<uint8_t> all = ReadAll(path);
  if (position + count > all.size()) throw std::out_of_range("write past the end of " + path);
  std::memcpy(all.data() + position, bytes, count);
  WriteAll(path, all);
}

// Copies into a T instead of casting the pointer, since the vector's bytes need not be aligned for
// T. T has to be trivially copyable.
template <class T>
T ReadStruct(const std::string& path, uint64_t position) {
  const std::vector<uint8_t> bytes = ReadAt(path, position, sizeof(T));
  T value{};
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

uint32_t LoadU32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

}  // namespace

TTableFiles::TSnapshot TTableFiles::Snapshot() const {
  return {ReadAll(DataPath()), ReadAll(IndexPath()), ReadAll(BlobPath())};
}

void TTableFiles::Restore(const TSnapshot& snapshot) const {
  const std::pair<std::string, const std::vector<uint8_t>*> files[] = {
      {DataPath(), &snapshot.Data}, {IndexPath(), &snapshot.Index}, {BlobPath(), &snapshot.Blob}};
  for (const auto& [path, bytes] : files) {
    if (bytes->empty()) {
      // remove returns false for a path that does not exist, so a table without a BLOB file
      // restores without an error.
      std::filesystem::remove(path);
    } else {
      WriteAll(path, *bytes);
    }
  }
}

TTableFiles::TSnapshot TTableFiles::Backups() const {
  return {ReadAll(base_ + ".DBK"), ReadAll(base_ + ".IBK"), ReadAll(base_ + ".BBK")};
}

void TTableFiles::DeleteBackups() const {
  for (const char* ext : {".DBK", ".IBK", ".BBK"}) std::filesystem::remove(base_ + ext);
}

// --- Data file ------------------------------------------------------------------

TDataHeader TTableFiles::DataHeader() const {
  return ReadStruct<TDataHeader>(DataPath(), 0);
}

void TTableFiles::SetDataHeader(const TDataHeader& header) const {
  WriteAt(DataPath(), 0, &header, sizeof header);
}

uint64_t TTableFiles::RecordPosition(uint32_t n) const {
  const TDataHeader header = DataHeader();
  // Qualified, because inside the class the plain name finds this member and not the namespace's
  // function.
  return ordo::RecordPosition(header.FieldCount, header.RecordSize, n);
}

std::vector<uint8_t> TTableFiles::Record(uint32_t n) const {
  return ReadAt(DataPath(), RecordPosition(n), DataHeader().RecordSize);
}

void TTableFiles::SetRecord(uint32_t n, const std::vector<uint8_t>& bytes) const {
  if (bytes.size() != DataHeader().RecordSize) throw std::out_of_range("record size");
  WriteAt(DataPath(), RecordPosition(n), bytes.data(), bytes.size());
}

void TTableFiles::SetRecordId(uint32_t n, uint32_t id) const {
  std::vector<uint8_t> record = Record(n);
  // Just the data file changes; a key in the index file that holds the old id stays.
  std::memcpy(record.data() + kRecordIdOffset, &id, 4);
  SetRecord(n, record);
}

void TTableFiles::SetRecordState(uint32_t n, uint8_t state) const {
  std::vector<uint8_t> record = Record(n);
  record[0] = state;
  SetRecord(n, record);
}

void TTableFiles::SetFieldBytes(uint32_t n, uint16_t fieldOffset,
                                const std::vector<uint8_t>& bytes) const {
  std::vector<uint8_t> record = Record(n);
  if (fieldOffset + bytes.size() > record.size()) throw std::out_of_range("field bytes");
  std::copy(bytes.begin(), bytes.end(), record.begin() + fieldOffset);
  SetRecord(n, record);
}

uint32_t TTableFiles::BlobReference(uint32_t n, uint16_t fieldOffset) const {
  // A BLOB field has its null byte first, the block number one byte on and the BLOB id five bytes
  // on: for a field at 20, the block number is at 21 to 24 and the id at 25 to 28.
  return LoadU32(Record(n), fieldOffset + 1u);
}

void TTableFiles::SetBlobReference(uint32_t n, uint16_t fieldOffset, uint32_t block) const {
  std::vector<uint8_t> record = Record(n);
  std::memcpy(record.data() + fieldOffset + 1, &block, 4);
  SetRecord(n, record);
}

uint32_t TTableFiles::BlobId(uint32_t n, uint16_t fieldOffset) const {
  return LoadU32(Record(n), fieldOffset + 5u);
}

// --- Index file -----------------------------------------------------------------

TIndexFileHeader TTableFiles::IndexHeader() const {
  return ReadStruct<TIndexFileHeader>(IndexPath(), 0);
}

void TTableFiles::SetIndexHeader(const TIndexFileHeader& header) const {
  WriteAt(IndexPath(), 0, &header, sizeof header);
}

uint8_t TTableFiles::PageByte(uint32_t page, uint32_t offset) const {
  return ReadAt(IndexPath(), uint64_t(page) * kIndexPageSize + offset, 1)[0];
}

void TTableFiles::SetPageByte(uint32_t page, uint32_t offset, uint8_t value) const {
  WriteAt(IndexPath(), uint64_t(page) * kIndexPageSize + offset, &value, 1);
}

bool TTableFiles::ReplaceInPage(uint32_t page, const std::vector<uint8_t>& pattern,
                                const std::vector<uint8_t>& replacement) const {
  if (pattern.size() != replacement.size()) throw std::invalid_argument("replacement size");
  const uint64_t start = uint64_t(page) * kIndexPageSize;
  std::vector<uint8_t> bytes = ReadAt(IndexPath(), start, kIndexPageSize);
  // The search starts past the page header and runs to the end of the page, whether or not the
  // bytes there are in use. An empty pattern matches at once and gives true with nothing changed.
  const auto entries = bytes.begin() + kPageHeaderSize;
  const auto found = std::search(entries, bytes.end(), pattern.begin(), pattern.end());
  if (found == bytes.end()) return false;
  std::copy(replacement.begin(), replacement.end(), found);
  WriteAt(IndexPath(), start, bytes.data(), bytes.size());
  return true;
}

// Five bytes whatever the state, so the keys of one record in two states can go to ReplaceInPage
// as pattern and replacement.
std::vector<uint8_t> TTableFiles::RecordIdKey(uint8_t state, uint32_t id) {
  std::vector<uint8_t> key(1 + 4);
  key[0] = state;
  EncodeIntegerKey(static_cast<int32_t>(id), key.data() + 1);
  return key;
}

// --- BLOB file ------------------------------------------------------------------

TBlobHeader TTableFiles::BlobHeader() const {
  return ReadStruct<TBlobHeader>(BlobPath(), 0);
}

uint32_t TTableFiles::BlockSize() const {
  const uint32_t size = DataHeader().BlobBlockSize;
  return size == 0 ? kDefaultBlockSize : size;
}

uint64_t TTableFiles::BlockPosition(uint32_t blockNo) const {
  // Blocks count from 1; without the check, blockNo - 1 would wrap to the largest 32-bit number.
  // With blocks of 512 bytes, block 3 starts 1024 bytes after the BLOB header.
  if (blockNo == 0) throw std::out_of_range("block 0");
  return kBlobHeaderSize + uint64_t(blockNo - 1) * BlockSize();
}

TBlockHeader TTableFiles::Block(uint32_t blockNo) const {
  return ReadStruct<TBlockHeader>(BlobPath(), BlockPosition(blockNo));
}

void TTableFiles::SetBlock(uint32_t blockNo, const TBlockHeader& header) const {
  WriteAt(BlobPath(), BlockPosition(blockNo), &header, sizeof header);
}

std::vector<uint32_t> TTableFiles::Chain(uint32_t first, uint32_t limit) const {
  std::vector<uint32_t> chain;
  std::set<uint32_t> seen;
  // insert fails for a block met before: 5 to 7 and back to 5 gives 5, 7. A pointer past the
  // file's end does not end the chain quietly; Block throws std::out_of_range for it.
  for (uint32_t block = first; block != 0 && chain.size() < limit && seen.insert(block).second;
       block = Block(block).NextBlock) {
    chain.push_back(block);
  }
  return chain;
}

std::set<uint32_t> TTableFiles::FreeBlocks() const {
  const std::vector<uint32_t> chain = Chain(BlobHeader().FirstFreeBlock);
  return {chain.begin(), chain.end()};
}

// --- Any file ---------------------------------------------------------------------

void TTableFiles::Truncate(const std::string& path, uint64_t size) const {
  std::filesystem::resize_file(path, size);
}

void TTableFiles::Mutate(const std::string& path, std::mt19937& random, uint32_t count) const {
  std::vector<uint8_t> bytes = ReadAll(path);
  if (bytes.empty()) return;
  // Half of the bytes fall into the first 4096, where the headers are.
  std::uniform_int_distribution<size_t> anywhere(0, bytes.size() - 1);
  // The minimum keeps positions inside a file shorter than 4096 bytes. A position can be drawn
  // twice and a value can equal the old one, so fewer than count bytes may differ afterwards.
  std::uniform_int_distribution<size_t> head(0, std::min<size_t>(bytes.size(), 4096) - 1);
  std::uniform_int_distribution<int> value(0, 255);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = i % 2 == 0 ? head(random) : anywhere(random);
    bytes[at] = static_cast<uint8_t>(value(random));
  }
  WriteAll(path, bytes);
}

}  // namespace ordo::test
