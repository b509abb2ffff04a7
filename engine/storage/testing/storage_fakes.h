#pragma once
// Small stand-ins for the open table and the cursor that the table files
// call back into (storage_hooks.h), for tests of the files on their own.
//
// TFakeTable keeps the settings and flags in plain members the test sets;
// TFakeCursor counts its change checks and answers the read-ahead count the
// test chose (0: the maximum it is offered). OnReadLock, when set, runs on
// each change check and gives its answer (a test puts the open table's
// reaction there: re-read the header, drop stale records).
// ErrorCodeOf runs a call and answers the code of the engine error it
// raised, 0 when it raised none.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/files/engine_error.h"
#include "engine/storage/storage_hooks.h"

namespace ordo::test {

inline uint16_t ErrorCodeOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EOrdoEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

class TFakeTable : public TTableHooks {
 public:
  TCacheSettings Settings;
  TLockRetry LockRetry{3, 1};
  bool FilesChanged = false;
  bool InTransaction = false;
  bool LockedOut = false;  // WritersLockedOut
  bool NoPrimaryIndex = false;
  std::string TableName = "Tabla";
  std::string DirectoryName = "Datos";

  TCacheSettings GetCacheSettings() const override { return Settings; }
  TLockRetry GetWriteLockRetry() const override { return LockRetry; }
  bool GetFilesChanged() const override { return FilesChanged; }
  void SetFilesChanged() override { FilesChanged = true; }
  bool TransactionLocked() const override { return InTransaction; }
  bool WritersLockedOut() const override { return LockedOut; }
  bool HasNoPrimaryIndex() const override { return NoPrimaryIndex; }
  std::string GetTableName() const override { return TableName; }
  std::string GetDirectoryName() const override { return DirectoryName; }
};

class TFakeCursor : public TCursorHooks {
 public:
  uint32_t ReadAhead = 0;  // 0: whatever maximum the file offers
  int ReadLockCalls = 0;
  uint32_t LastMax = 0;
  bool LastForward = true;
  std::function<bool()> OnReadLock;

  bool ReadLockTable() override {
    ++ReadLockCalls;
    return OnReadLock ? OnReadLock() : false;
  }
  uint32_t GetReadAheadCount(uint32_t max, bool forward) override {
    LastMax = max;
    LastForward = forward;
    return ReadAhead == 0 ? max : ReadAhead;
  }
};

}  // namespace ordo::test
