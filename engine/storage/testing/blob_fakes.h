#pragma once
// A stand-in for the cursor that owns open BLOB values (TBlobCursorHooks),
// for tests of the blob file and its values on their own.
//
// TFakeBlobCursor counts its change checks (OnReadLock, when set, runs on
// each and gives its answer: a test puts the open table's re-synchronisation
// there) and, when Remote is set, serves reply parameters queued in Reply
// and records the request parameters the value puts.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/storage/storage_hooks.h"

namespace ordo::test {

class TFakeReply : public TReplyParams {
 public:
  std::deque<std::string> Params;
  uint32_t GetParam(void* destination, uint32_t capacity) override {
    if (Params.empty()) RaiseEngineError(ORDO_REMOTECOMMLOST);
    const std::string param = std::move(Params.front());
    Params.pop_front();
    const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(param.size()));
    if (n > 0) std::memcpy(destination, param.data(), n);
    return static_cast<uint32_t>(param.size());
  }
  uint32_t NextParamSize() override {
    if (Params.empty()) RaiseEngineError(ORDO_REMOTECOMMLOST);
    return static_cast<uint32_t>(Params.front().size());
  }
};

class TFakeRequest : public TRequestParams {
 public:
  std::vector<std::string> Params;
  void PutParam(const void* source, uint32_t count) override {
    Params.emplace_back(static_cast<const char*>(source), count);
  }
};

class TFakeBlobCursor : public TBlobCursorHooks {
 public:
  bool Remote = false;
  int ReadLockCalls = 0;
  std::function<bool()> OnReadLock;
  TFakeReply Reply;
  TFakeRequest Request;
  std::string TableName = "Tabla";
  std::string DirectoryName = "Datos";

  bool ReadLockTable() override {
    ++ReadLockCalls;
    return OnReadLock ? OnReadLock() : false;
  }
  uint32_t GetReadAheadCount(uint32_t max, bool) override { return max; }
  bool IsRemote() const override { return Remote; }
  TReplyParams& GetReplyParams() override { return Reply; }
  TRequestParams& GetRequestParams() override { return Request; }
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
