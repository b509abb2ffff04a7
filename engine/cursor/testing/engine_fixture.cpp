/*
 * Builds the surroundings the cursor tests run in: an in-process engine on a temporary folder, and
 * a command interpreter that lets a child process act as a second user of the same tables. In the
 * parent, tests go through the fixture, which turns negative directory results into engine
 * exceptions. In a child, a line split into words reaches Run, which looks up the first word in
 * the command table, calls the command with the engine state and turns any standard exception into
 * an "err" reply. A child must receive "dir" before "topen", and "topen" before the commands that
 * name an open table.
 */
#include "engine/cursor/testing/engine_fixture.h"

#include <exception>
#include <stdexcept>

#include "engine/cursor/engine_start.h"
#include "engine/cursor/testing/record_writer.h"
#include "engine/files/engine_error.h"
#include "engine/files/file_list.h"

namespace ordo::test {

namespace {

// Test settings: a lock that cannot be had fails within milliseconds.
void UseTestSettings(TDataSession& session) {
  // Applied to the fixture's session and to a child's alike, so both sides of a lock conflict give
  // up equally fast. A child can replace the values later with "tablelock" and "retries".
  session.SetTableLockRetry({20, 1});
  session.SetLockRetryCount(2);
  session.SetLockWaitTime(1);
}

// Directory calls report failure as a negated engine code: -11013 raises error 11013, while zero
// and positive results pass.
void RaiseTableResult(int32_t result, std::string_view name, const TDataDirectory& directory) {
  if (result < 0) {
    RaiseEngineError(static_cast<uint16_t>(-result),
                     {.Table = name, .Database = directory.GetDirectoryName()});
  }
}

}  // namespace

// Index fields are given by position counted from 1, so {1} is ID and {2} is NOMBRE.
TTableLayout SampleTableLayout() {
  TTableLayout layout;
  layout.Fields = {
      {"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 30}, {"NUMERO", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}};
  return layout;
}

// The leading blank holds the place of ID. Without it the name would land on position 1 and the
// number on position 2, because values are matched to fields by position.
TRecordValues SampleRow(std::string_view name, int64_t number) {
  return {std::monostate(), std::string(name), number};
}

// ---------------------------------------------------------------------------
// TEngineFixture
// ---------------------------------------------------------------------------

TEngineFixture::TEngineFixture() {
  // The engine must run before its current session can be fetched, and the settings are in place
  // before the directory is opened. The folder already exists here, being a member built before
  // this body.
  StartEngine();
  session_ = GetCurrentSession();
  UseTestSettings(*session_);
  directory_ = &session_->OpenDataDirectory("Datos", folder_.Path());
}

TEngineFixture::~TEngineFixture() {
  try {
    // Each step has its own try block, so a failed close cannot skip StopEngine, and no exception
    // leaves the destructor, which would end the test program. The folder member is destroyed only
    // after this body, when the engine has finished with its files.
    session_->CloseDataDirectory(directory_);
  } catch (...) {
    // A test that failed may leave a table that cannot be written; the
    // engine still stops below.
  }
  try {
    StopEngine();
  } catch (...) {
  }
}

void TEngineFixture::CreateTable(std::string_view name, const TTableLayout& layout, bool inMemory) {
  TDataTable* table = nullptr;
  // A failed create raises here, before the close below could be handed a table that was not made.
  RaiseTableResult(directory_->CreateTable(name, layout.Definition(), inMemory, false, table), name,
                   *directory_);
  RaiseTableResult(directory_->CloseTable(table), name, *directory_);
}

TDataTable& TEngineFixture::OpenTable(std::string_view name, bool exclusive, bool inMemory) {
  TDataTable* table = nullptr;
  RaiseTableResult(
      directory_->OpenTable(name, {.Exclusive = exclusive, .InMemory = inMemory}, table), name,
      *directory_);
  // The opener behind this reference stays counted until the test hands it back to CloseTable.
  return *table;
}

void TEngineFixture::CloseTable(TDataTable& table, bool discardTemporary) {
  // The close may free the table: its name is taken first.
  const std::string name = table.GetTableName();
  RaiseTableResult(directory_->CloseTable(&table, {.DiscardTemporary = discardTemporary}), name,
                   *directory_);
}

std::unique_ptr<TDataCursor> TEngineFixture::OpenCursor(std::string_view name, bool exclusive) {
  auto cursor = std::make_unique<TDataCursor>(*directory_);
  cursor->SetTableName(name);
  cursor->SetExclusive(exclusive);
  // StandOnSlot, and with it ChangeRow and DeleteRow, refuses a cursor that is not in physical
  // order.
  cursor->SetPhysicalOrder(true);
  cursor->OpenCursor();
  return cursor;
}

std::vector<TRecordValues> ReadForward(TDataCursor& cursor) {
  std::vector<TRecordValues> records;
  // One buffer serves every read, as each record is decoded into values of its own before the next
  // read overwrites it.
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  for (;;) {
    const uint16_t code = cursor.GetNextRecord(buffer.data());
    // End of file is the normal way out, so a cursor with nothing ahead gives an empty list. Any
    // other nonzero code raises, and the records read so far are dropped.
    if (code == ORDO_EOF) return records;
    if (code != 0) RaiseEngineError(code, {.Table = cursor.GetTableName()});
    records.push_back(DecodeRecord(*cursor.GetTable(), buffer.data()));
  }
}

std::vector<TRecordValues> ReadAll(TDataCursor& cursor) {
  cursor.SetToBegin();
  return ReadForward(cursor);
}

// ---------------------------------------------------------------------------
// TChildEngine
// ---------------------------------------------------------------------------

namespace {

using TWords = std::vector<std::string>;

// The bound is tested first because w[i] does not check it. A missing or non-numeric word throws,
// and Run turns that into an "err" reply.
uint32_t Number(const TWords& w, size_t i) {
  if (i >= w.size()) throw std::invalid_argument("missing argument");
  return static_cast<uint32_t>(std::stoul(w[i]));
}

// "ok 0" is still a successful reply: the digit carries the called method's answer, not the
// outcome of the command.
std::string Flag(bool value) {
  return value ? "ok 1" : "ok 0";
}

// These commands reach the child's state through the public accessors only, so each one gets the
// missing-directory or unknown-table error from there.
void AddBuiltInCommands(TChildEngine& engine) {
  engine.Add("lockrec", [](TChildEngine& e, const TWords& w) {
    return Flag(e.Table(w.at(1)).LockRecord(Number(w, 2)));
  });
  engine.Add("unlockrec", [](TChildEngine& e, const TWords& w) {
    e.Table(w.at(1)).UnlockRecord(Number(w, 2));
    return std::string("ok");
  });
  engine.Add("rlock", [](TChildEngine& e, const TWords& w) {
    return Flag(e.Table(w.at(1)).ReadLockTable());
  });
  engine.Add("runlock", [](TChildEngine& e, const TWords& w) {
    e.Table(w.at(1)).ReadUnlockTable();
    return std::string("ok");
  });
  engine.Add("hold", [](TChildEngine& e, const TWords& w) {
    return Flag(e.Table(w.at(1)).HoldReadLock());
  });
  engine.Add("release", [](TChildEngine& e, const TWords& w) {
    e.Table(w.at(1)).ReleaseHoldReadLock();
    return std::string("ok");
  });
  engine.Add("wlock", [](TChildEngine& e, const TWords& w) {
    return Flag(e.Table(w.at(1)).WriteLockTable());
  });
  engine.Add("wunlock", [](TChildEngine& e, const TWords& w) {
    e.Table(w.at(1)).WriteUnlockTable();
    return std::string("ok");
  });
  engine.Add("start", [](TChildEngine& e, const TWords&) {
    e.Directory().StartTransaction();
    return std::string("ok");
  });
  engine.Add("commit", [](TChildEngine& e, const TWords& w) {
    // Only the exact second word "keep" leaves the transaction open; a bare "commit" ends it.
    e.Directory().CommitTransaction({.EndTransaction = !(w.size() > 1 && w[1] == "keep")});
    return std::string("ok");
  });
  engine.Add("rollback", [](TChildEngine& e, const TWords&) {
    e.Directory().RollbackTransaction();
    return std::string("ok");
  });
  engine.Add("append", [](TChildEngine& e, const TWords& w) {
    TDataTable& table = e.Table(w.at(1));
    TRecordWriter writer(table);
    return "ok " + std::to_string(writer.Append(e.ParseValues(table, w, 2)));
  });
  engine.Add("change", [](TChildEngine& e, const TWords& w) {
    TDataTable& table = e.Table(w.at(1));
    TRecordWriter writer(table);
    writer.Change(Number(w, 2), e.ParseValues(table, w, 3));
    return std::string("ok");
  });
  engine.Add("erase", [](TChildEngine& e, const TWords& w) {
    TDataTable& table = e.Table(w.at(1));
    TRecordWriter writer(table);
    writer.Delete(Number(w, 2));
    return std::string("ok");
  });
  engine.Add("blobtouch", [](TChildEngine& e, const TWords& w) {
    TDataTable& table = e.Table(w.at(1));
    if (!table.HasBlobFields()) return std::string("err no blob fields");
    // The write lock spans both marking and flushing, so the header reaches the file before other
    // processes can take the table. Only the blob header is marked and flushed; no record is
    // touched.
    table.WriteLockTable();
    table.MarkHeadersChanged({.Blob = true});
    table.FlushTableBuffers({.BlobHeader = true});
    table.WriteUnlockTable();
    return std::string("ok");
  });
  engine.Add("count", [](TChildEngine& e, const TWords& w) {
    TDataTable& table = e.Table(w.at(1));
    // The count is taken under the read lock and copied before the unlock, so the reply does not
    // depend on what other processes append afterwards.
    table.ReadLockTable();
    const uint32_t count = table.GetRecordCount();
    table.ReadUnlockTable();
    return "ok " + std::to_string(count);
  });
  engine.Add("strict", [](TChildEngine& e, const TWords& w) {
    e.Session().SetStrictChangeDetection(Number(w, 1) != 0);
    return std::string("ok");
  });
  engine.Add("retries", [](TChildEngine& e, const TWords& w) {
    // The casts set the ranges: at most 255 for the count and 65535 for the wait.
    e.Session().SetLockRetryCount(static_cast<uint8_t>(Number(w, 1)));
    e.Session().SetLockWaitTime(static_cast<uint16_t>(Number(w, 2)));
    return std::string("ok");
  });
  engine.Add("tablelock", [](TChildEngine& e, const TWords& w) {
    e.Session().SetTableLockRetry({Number(w, 1), Number(w, 2)});
    return std::string("ok");
  });
  engine.Add("deletetable", [](TChildEngine& e, const TWords& w) {
    const int32_t result = e.Directory().DeleteTable(w.at(1), false);
    return result == 0 ? std::string("ok") : "err " + std::to_string(-result);
  });
  engine.Add("renametable", [](TChildEngine& e, const TWords& w) {
    const int32_t result = e.Directory().RenameTable(w.at(1), w.at(2), false, false);
    return result == 0 ? std::string("ok") : "err " + std::to_string(-result);
  });
}

}  // namespace

// The three commands added here change directory_ and tables_, which are private. Lambdas written
// inside a member function may use them, while those of the free function above may not.
TChildEngine::TChildEngine() {
  AddBuiltInCommands(*this);
  // The commands that keep the child's directory and open tables.
  Add("dir", [](TChildEngine& e, const TWords& w) {
    if (e.directory_ != nullptr) return std::string("err directory open already");
    e.directory_ = &e.Session().OpenDataDirectory("Datos", w.at(1));
    return std::string("ok");
  });
  Add("topen", [](TChildEngine& e, const TWords& w) {
    const std::string& name = w.at(1);
    if (e.tables_.count(name) != 0) return std::string("err open already");
    const bool exclusive = w.size() > 2 && w[2] == "exclusive";
    TDataTable* table = nullptr;
    const int32_t result = e.Directory().OpenTable(name, {.Exclusive = exclusive}, table);
    if (result < 0) return "err " + std::to_string(-result);
    // Recorded only after a successful open, so a failed "topen" can be sent again under the same
    // name.
    e.tables_[name] = table;
    return std::string("ok");
  });
  Add("tclose", [](TChildEngine& e, const TWords& w) {
    TDataTable& table = e.Table(w.at(1));
    const int32_t result = e.Directory().CloseTable(&table, {.DiscardTemporary = true});
    if (result < 0) return "err " + std::to_string(-result);
    // The entry is removed by the command's own word, since the close may have freed the table.
    // When the close fails, the entry stays and the table remains usable by name.
    e.tables_.erase(w[1]);
    return std::string("ok");
  });
}

// Only the session is owned. The directory and the tables are plain pointers, and nothing is
// closed through them here.
TChildEngine::~TChildEngine() = default;

// Created on first use and not in the constructor, because EngineCommands builds this object
// before any command has arrived.
TDataSession& TChildEngine::Session() {
  if (!session_) {
    session_ = std::make_unique<TDataSession>(false);
    UseTestSettings(*session_);
  }
  return *session_;
}

TDataDirectory& TChildEngine::Directory() {
  if (directory_ == nullptr) throw std::runtime_error("no directory (send dir first)");
  return *directory_;
}

TDataTable& TChildEngine::Table(const std::string& name) {
  auto it = tables_.find(name);
  if (it == tables_.end()) RaiseEngineError(ORDO_OSENOENT, {.Table = name});
  return *it->second;
}

// Walks the fields, not the words, so the result has one value per field. For the sample table,
// "append T Ana_Ruiz -" with first = 2 gives a blank for ID without using a word, then "Ana Ruiz",
// then a blank for NUMERO. Fields left without a word become blank, and surplus words are ignored.
TRecordValues TChildEngine::ParseValues(const TDataTable& table,
                                        const std::vector<std::string>& words, size_t first) const {
  TRecordValues values;
  size_t next = first;
  for (uint16_t position = 1; position <= table.GetFieldCount(); ++position) {
    TFieldDescriptor field{};
    table.GetFieldDescriptor(position, field);
    if (IsAutoIncrement(field) || next >= words.size() || words[next] == "-") {
      // A "-" is used up, but an auto-increment field takes no word, so the next word still
      // belongs to the next field.
      if (!IsAutoIncrement(field) && next < words.size()) ++next;
      values.emplace_back(std::monostate());
      continue;
    }
    const std::string& word = words[next++];
    switch (field.FieldType) {
      case eftString: {
        std::string text = word;
        // Words are split before they get here, so a blank inside a text travels as "_". A text
        // can therefore not contain a real underscore, nor consist of "-" alone.
        for (char& c : text) {
          if (c == '_') c = ' ';
        }
        values.emplace_back(text);
        break;
      }
      case eftFloat:
      case eftTimeStamp:
        values.emplace_back(std::stod(word));
        break;
      default:
        // The explicit int64_t selects the integer alternative of the value whatever type stoll
        // returns.
        values.emplace_back(int64_t{std::stoll(word)});
    }
  }
  return values;
}

std::string TChildEngine::Run(const std::vector<std::string>& words) {
  if (words.empty()) return "err empty";
  // This has to pass before the first command runs, because files the child opens itself would be
  // counted too. The flag is set only on success, so a refused child repeats the test at its next
  // command.
  if (!checked_) {
    // File objects copied from the parent have no descriptor in this
    // process: using them would read and lock nothing (or another file).
    if (FileRegistry().RegisteredCount(false) != 0) return "err inherited";
    checked_ = true;
  }
  auto it = commands_.find(words[0]);
  if (it == commands_.end()) return "err unknown";
  try {
    // An engine error is answered by number, such as "err 10258", which a test can compare. Other
    // exceptions are answered by their text, including the one w.at throws for a missing word.
    return it->second(*this, words);
  } catch (const EOrdoEngineError& e) {
    return "err " + std::to_string(e.ErrorCode);
  } catch (const std::exception& e) {
    return std::string("err ") + e.what();
  }
}

platform::test::TChildProcess::Handler EngineCommands(std::function<void(TChildEngine&)> extend) {
  // Shared ownership lets the handler be copied, as std::function requires, with every copy
  // driving the same engine state. The extension runs after the constructor has added the built-in
  // commands, so a command it adds under an existing name replaces that one.
  auto engine = std::make_shared<TChildEngine>();
  if (extend) extend(*engine);
  return [engine](const std::vector<std::string>& words) { return engine->Run(words); };
}

}  // namespace ordo::test
