#pragma once
// A small harness for tests of the blob file: one ".BLB" file in a fresh
// temporary folder, the fakes of the open table and the cursor, and the
// value operations as the cursor performs them (save, load, free through a
// TBlobBuffer), plus raw access to the stored bytes for fixtures and
// corruption.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/testing/blob_fakes.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/temp_folder.h"

namespace ordo::test {

struct TStoredBlock {
  uint32_t Prior = 0, Next = 0, Used = 0, Id = 0, Size = 0;
  std::string Data;
};

// How TBlobHarness::Rewrite opens and saves: with ReadPastCache the value
// is held whole as a cursor's value read with its record is; with
// InOuterUpdate the save runs inside an update of the file's (block by
// block through the cache).
struct TRewriteOptions {
  bool ReadPastCache = false;
  bool InOuterUpdate = false;
};

class TBlobHarness {
 public:
  explicit TBlobHarness(uint32_t blockSize = 512, bool encrypted = false)
      : BlockSize(blockSize), Encrypted(encrypted) {}

  std::string Path() const { return Folder.File("MEMOS.BLB"); }

  std::unique_ptr<TBlobFile> NewFile() {
    auto file = std::make_unique<TBlobFile>(&Table);
    file->FileName = Path();
    file->SetBlockSize(BlockSize);
    file->SetEncrypted(Encrypted);
    return file;
  }
  std::unique_ptr<TBlobFile> Create() {
    auto file = NewFile();
    file->CreateFile();
    return file;
  }
  std::unique_ptr<TBlobFile> Open() {
    auto file = NewFile();
    file->Open();
    return file;
  }
  static void Flush(TBlobFile& file) {
    file.WriteDirtyBlocks();
    file.WriteHeader(false);
  }

  // Saves the bytes as the value with that id whose chain starts at first
  // (0: a new value); answers the first block afterwards.
  uint32_t Save(TBlobFile& file, uint32_t first, uint32_t id, const std::vector<uint8_t>& bytes) {
    TBlobBuffer buffer(&Cursor, &file);
    buffer.SetFirstBlock(first);
    buffer.SetBlobID(id);
    buffer.SetSize(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
    buffer.SaveBlob();
    return buffer.GetFirstBlock();
  }
  // The save of a value opened to be changed: loaded with its chain kept,
  // then the bytes saved over it as the value with id newId (inside a
  // transaction when the fake table is in one); answers the first block
  // afterwards.
  uint32_t Rewrite(TBlobFile& file, uint32_t first, uint32_t oldId, uint32_t newId,
                   const std::vector<uint8_t>& bytes, const TRewriteOptions& options = {}) {
    TBlobBuffer buffer(&Cursor, &file);
    buffer.SetKeepChain(true);
    buffer.SetReadPastCache(options.ReadPastCache);
    buffer.SetFirstBlock(first);
    buffer.SetBlobID(oldId);
    buffer.LoadBlob();
    buffer.SetBlobID(newId);
    buffer.SetSize(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
    buffer.SetModified(true);
    if (options.InOuterUpdate) {
      TBlobFile::TUpdate outer(file);
      buffer.SaveBlob();
      outer.Commit();
    } else {
      buffer.SaveBlob();
    }
    return buffer.GetFirstBlock();
  }
  // A transaction rolled back as the open table does: its blocks dropped,
  // the header read again.
  void RollBackTransaction(TBlobFile& file) {
    Table.InTransaction = false;
    file.DiscardBlocks();
    file.ReadHeader();
  }
  std::vector<uint8_t> Load(TBlobFile& file, uint32_t first, uint32_t id) {
    TBlobBuffer buffer(&Cursor, &file);
    buffer.SetFirstBlock(first);
    buffer.SetBlobID(id);
    buffer.LoadBlob();
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetSize());
  }
  void Free(TBlobFile& file, uint32_t first, uint32_t id) {
    TBlobBuffer buffer(&Cursor, &file);
    buffer.SetFirstBlock(first);
    buffer.SetBlobID(id);
    buffer.FreeBlob();
  }

  // The whole stored file.
  std::string Bytes() const { return platform::test::ReadFileText(Path()); }
  static uint32_t U32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + i));
    return v;
  }
  uint64_t BlockAt(uint32_t n) const { return 512 + uint64_t(n - 1) * BlockSize; }
  // Block n as stored (plain files only).
  TStoredBlock Stored(uint32_t n) const {
    const std::string bytes = Bytes();
    const size_t at = BlockAt(n);
    TStoredBlock block;
    block.Prior = U32(bytes, at);
    block.Next = U32(bytes, at + 4);
    block.Used = static_cast<uint8_t>(bytes.at(at + 8)) | static_cast<uint8_t>(bytes.at(at + 9))
                                                              << 8;
    block.Id = U32(bytes, at + 10);
    block.Size = U32(bytes, at + 14);
    block.Data = bytes.substr(at + 18, BlockSize - 18);
    return block;
  }
  // Overwrites stored bytes directly (the file must be closed or its cache
  // dropped by the caller).
  void Poke(uint64_t at, const void* bytes, size_t count) const {
    std::fstream stream(Path(), std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(at));
    stream.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
  }
  void PokeU32(uint64_t at, uint32_t value) const {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    Poke(at, bytes, 4);
  }

  uint32_t BlockSize;
  bool Encrypted;
  platform::test::TTempFolder Folder;
  TFakeTable Table;
  TFakeBlobCursor Cursor;
};

}  // namespace ordo::test
