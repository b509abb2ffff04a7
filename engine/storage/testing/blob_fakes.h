#pragma once
// A stand-in for the cursor that owns open BLOB values (TBlobCursorHooks),
// for tests of the blob file and its values on their own.
//
// TFakeBlobCursor counts its change checks (OnReadLock, when set, runs on
// each and gives its answer: a test puts the open table's re-synchronisation
// there) and hands out Transport (nullptr: values live in the blob file).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/storage/storage_hooks.h"

namespace ordo::test {

class TFakeBlobCursor : public TBlobCursorHooks {
 public:
  TBlobTransport* Transport = nullptr;
  int ReadLockCalls = 0;
  std::function<bool()> OnReadLock;
  std::string TableName = "Tabla";
  std::string DirectoryName = "Datos";

  bool ReadLockTable() override {
    ++ReadLockCalls;
    return OnReadLock ? OnReadLock() : false;
  }
  uint32_t GetReadAheadCount(uint32_t max, bool) override { return max; }
  TBlobTransport* GetTransport() override { return Transport; }
  std::string GetTableName() const override { return TableName; }
  std::string GetDirectoryName() const override { return DirectoryName; }
};

// Bytes of a value that differ from block to block and from seed to seed.
inline std::vector<uint8_t> PatternBytes(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint32_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

}  // namespace ordo::test
