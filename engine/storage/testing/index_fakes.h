#pragma once
// Stand-ins for the open table and the cursor that the index file calls back
// into, for tests of the index file and its page cache on their own.
//
// TFakeIndexTable keeps settings, flags and a small field list in plain
// members the test sets. TFakeIndexCursor names the index it works on and
// counts its change checks; OnReadLock, when set, gives each check's answer.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "engine/files/engine_error.h"
#include "engine/storage/index_file.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo::test {

class TFakeIndexTable : public TIndexTableHooks {
 public:
  TCacheSettings Settings;
  TLockRetry LockRetry{3, 1};
  bool FilesChanged = false;
  bool InTransaction = false;
  bool Encrypted = false;
  std::string PrivateDir;
  std::string TableName = "Tabla";
  std::string DirectoryName = "Datos";
  // Field number -> (type, name).
  std::map<uint16_t, std::pair<uint8_t, std::string>> Fields;

  TCacheSettings GetCacheSettings() const override { return Settings; }
  TLockRetry GetWriteLockRetry() const override { return LockRetry; }
  bool GetFilesChanged() const override { return FilesChanged; }
  void SetFilesChanged() override { FilesChanged = true; }
  bool TransactionLocked() const override { return InTransaction; }
  bool HasNoPrimaryIndex() const override { return false; }
  std::string GetTableName() const override { return TableName; }
  std::string GetDirectoryName() const override { return DirectoryName; }
  bool GetEncrypted() const override { return Encrypted; }
  std::string GetPrivateDir() const override { return PrivateDir; }
  bool GetFieldInfo(uint16_t fieldNo, uint8_t& fieldType, std::string& name) const override {
    auto it = Fields.find(fieldNo);
    if (it == Fields.end()) return false;
    fieldType = it->second.first;
    name = it->second.second;
    return true;
  }
};

class TFakeIndexCursor : public TIndexCursorHooks {
 public:
  uint8_t Index = 0;
  int ReadLockCalls = 0;
  std::function<bool()> OnReadLock;

  uint8_t GetCurrentIndexNumber() const override { return Index; }
  bool ReadLockTable() override {
    ++ReadLockCalls;
    return OnReadLock ? OnReadLock() : false;
  }
  uint32_t GetReadAheadCount(uint32_t max, bool) override { return max; }
};

}  // namespace ordo::test
