#pragma once
// The test kit of the engine's upper half: a fresh folder with a started
// engine, its session and a directory on the folder, tables made through
// TDataDirectory::CreateTable, and engine commands for a child process.
//
// TEngineFixture starts the engine (the engine's own session is the current
// one), opens the directory "Datos" on a fresh temporary folder and sets the
// session up for tests: table locks retried 20 times 1 ms apart and record
// locks 2 times 1 ms apart, so a lock that cannot be had fails in
// milliseconds (tests that count attempts set their own values). Its
// destructor closes the directory and stops the engine.
//
// Child processes: create every TChildProcess before the parent opens a
// table (CreateTable closes what it makes, so tables may be created first).
// A child starts as a copy of the parent, and file objects the parent had
// open at that moment would be copies without their descriptors; the engine
// commands refuse to run in such a child ("err inherited").
//
// Engine commands (EngineCommands), one line each, replies "ok [value]" or
// "err <engine code>" (or "err <text>"); the child works in its own session
// (created at its first command) on the folder given to "dir":
//   dir <folder>                     opens the directory
//   topen <table> [exclusive]        OpenTable        tclose <table>
//   lockrec <table> <n>  -> ok <changed 0|1>           unlockrec <table> <n>
//   rlock <table> -> ok <changed>    runlock <table>   (short read lock)
//   hold <table> -> ok <changed>     release <table>   (statement-long read lock)
//   wlock <table> -> ok <changed>    wunlock <table>
//   start | commit [keep] | rollback                   directory transactions
//   append <table> <values...> -> ok <n>   change <table> <n> <values...>
//   erase <table> <n>                (record writer, below any cursor,
//                                    for the open table's own tests; a
//                                    cursor's posts are the cappend,
//                                    cchange and cerase of
//                                    cursor_commands.h; values by field
//                                    position, the auto-increment field
//                                    skipped; "-" is null, "_" a blank)
//   blobtouch <table>                marks and writes the blob header only
//   count <table> -> ok <records>    the record count after a change check
//   strict 0|1 | retries <count> <waitms> | tablelock <attempts> <waitms>
//   deletetable <name> | renametable <old> <new>
// The names stay clear of TChildProcess's own file commands (open, close,
// lock, delete, ...), which it answers before any handler. Later rooms add
// their own commands through the extension.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/cursor/testing/table_layout.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace ordo::test {

// A table of one auto-increment primary key, a name (30 characters) with a
// secondary index, and a number: the kit's usual sample.
TTableLayout SampleTableLayout();
// A record of the sample table (its auto-increment key left to the writer).
TRecordValues SampleRow(std::string_view name, int64_t number);

class TEngineFixture {
 public:
  TEngineFixture();
  ~TEngineFixture();
  TEngineFixture(const TEngineFixture&) = delete;
  TEngineFixture& operator=(const TEngineFixture&) = delete;

  TDataSession& Session() { return *session_; }
  TDataDirectory& Directory() { return *directory_; }
  const std::string& FolderPath() const { return folder_.Path(); }
  std::string Path(std::string_view name) const { return folder_.File(name); }

  // Creates the table through the directory and closes it again, so its
  // files are written and no handle stays open.
  void CreateTable(std::string_view name, const TTableLayout& layout, bool inMemory = false);
  // Opens the table through the directory; an engine error (ORDO_OSEACCES
  // for -11013) when it cannot.
  TDataTable& OpenTable(std::string_view name, bool exclusive = false, bool inMemory = false);
  // Closes one opener; an engine error for a table that is not open here.
  void CloseTable(TDataTable& table, bool discardTemporary = true);
  // A cursor on the table opened in physical record order (exclusively
  // when asked), standing before the first record.
  std::unique_ptr<TDataCursor> OpenCursor(std::string_view name, bool exclusive = false);

 private:
  platform::test::TTempFolder folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

// Every record from the cursor's position on, read with GetNextRecord until
// 8706, decoded by the cursor's table (the auto-increment field gives the
// record id).
std::vector<TRecordValues> ReadForward(TDataCursor& cursor);
// The same after SetToBegin: the records the cursor shows, in its order.
std::vector<TRecordValues> ReadAll(TDataCursor& cursor);

// The engine-side state of a child process and its command table.
class TChildEngine {
 public:
  using TCommand = std::function<std::string(TChildEngine&, const std::vector<std::string>&)>;

  TChildEngine();
  ~TChildEngine();

  // Runs one command line (split into words).
  std::string Run(const std::vector<std::string>& words);
  void Add(const std::string& name, TCommand command) { commands_[name] = std::move(command); }

  TDataSession& Session();
  TDataDirectory& Directory();
  // The table this child opened under that name; ORDO_OSENOENT otherwise.
  TDataTable& Table(const std::string& name);
  // Values for the record writer from words (see the command list).
  TRecordValues ParseValues(const TDataTable& table, const std::vector<std::string>& words,
                            size_t first) const;

 private:
  std::map<std::string, TCommand> commands_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* directory_ = nullptr;
  std::map<std::string, TDataTable*> tables_;
  bool checked_ = false;
};

// The handler to give TChildProcess: an engine for the child, with the
// commands above and those of extend (which may replace them).
platform::test::TChildProcess::Handler EngineCommands(
    std::function<void(TChildEngine&)> extend = {});

}  // namespace ordo::test
