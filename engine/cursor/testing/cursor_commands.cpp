/*
 * Gives a child engine the text commands with which tests drive cursors. copen puts a cursor under
 * a name in a map that the handlers share; later commands find it there by their first argument,
 * work on it and answer "ok", with numbers where there are any, or "err" with a code. Single reads
 * leave their record in the cursor's slot, and cmod and cdel post from that copy, so a read or a
 * cins has to come first. The mixes run many random operations from a seed inside one command, and
 * the layouts describe the tables for rmix.
 */
#include "engine/cursor/testing/cursor_commands.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/files/engine_error.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"

namespace ordo::test {

namespace {

using TWords = std::vector<std::string>;

// LastRead has the cursor's record size from copen on and holds zeros until the first read. Reads
// write straight into its memory, so it must never be shorter than a record.
struct TCursorSlot {
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<uint8_t> LastRead;
};

struct TCursorState {
  std::map<std::string, TCursorSlot> Slots;

  // A missing name throws std::out_of_range and an unknown one std::invalid_argument, so a handler
  // that gets a slot from here has a cursor opened by copen.
  TCursorSlot& Slot(const TWords& w) {
    auto it = Slots.find(w.at(1));
    if (it == Slots.end()) throw std::invalid_argument("no cursor " + w.at(1));
    return it->second;
  }
};

uint32_t Number(const TWords& w, size_t i) {
  if (i >= w.size()) throw std::invalid_argument("missing argument");
  return static_cast<uint32_t>(std::stoul(w[i]));
}

// "ok <physical number> <record id>" after a read that gave code.
std::string ReadReply(TCursorSlot& slot, uint16_t code) {
  // Callers pass the read itself as the code argument, so it has run and filled LastRead before
  // this body looks at the slot.
  if (code != 0) return "err " + std::to_string(code);
  return "ok " + std::to_string(slot.Cursor->GetPhysicalRecordNumber()) + " " +
         std::to_string(TDataCursor::GetRecordID(slot.LastRead.data()));
}

// ---------------------------------------------------------------------------
// Record changes through the cursor's posts
// ---------------------------------------------------------------------------

// Writes the values of the words from first on into the cursor's record
// buffer: a field with a word takes its value (blank for "-"), a field with
// "=" or without a word keeps its own.
void PutWords(TChildEngine& e, TDataCursor& cursor, uint8_t* buffer, const TWords& w,
              size_t first) {
  const TDataTable& table = *cursor.GetTable();
  TWords words = w;
  // keep starts as true, so fields that the loop skips or does not reach stay untouched. With the
  // words Ana = 3 on ChangesTableLayout, NOMBRE becomes Ana, CLAVE stays, VERSION becomes 3, and
  // ID and DUENO stay.
  std::vector<bool> keep(table.GetFieldCount(), true);
  size_t next = first;
  for (uint16_t position = 1; position <= table.GetFieldCount() && next < w.size(); ++position) {
    TFieldDescriptor field{};
    table.GetFieldDescriptor(position, field);
    if (IsAutoIncrement(field)) continue;
    keep[position - 1] = w[next] == "=";
    // The blank only fills the place of "=" for ParseValues, so the words after it still line up
    // with their fields; keep then holds it back from the buffer.
    if (keep[position - 1]) words[next] = "-";
    ++next;
  }
  PutValues(table, buffer, e.ParseValues(table, words, first), keep);
}

std::string Done(uint16_t code) {
  return code == 0 ? std::string("ok") : "err " + std::to_string(code);
}

// The posts the writer's mix may see refused by another process's work.
bool IsConflict(uint16_t code) {
  return code == ORDO_KEYVIOL || code == ORDO_KEYORRECDELETED || code == ORDO_RECLOCKFAILED;
}

// One writer's random posts on a table of ChangesTableLayout (rmix).
class TChangeMix {
 public:
  // Takes its words from rmix: 2 is the process number, 3 the seed, 5 the number of keys and 6 the
  // log's path; word 4 goes to Run. The number of keys must not be 0, as Post divides by it. The
  // log is opened for appending, so lines of earlier runs stay.
  TChangeMix(TDataCursor& cursor, const TWords& w)
      : cursor_(cursor),
        process_(std::stoul(w.at(2))),
        random_(static_cast<uint32_t>(std::stoul(w.at(3)))),
        keys_(static_cast<uint32_t>(std::stoul(w.at(5)))),
        log_(std::fopen(w.at(6).c_str(), "a")),
        buffer_(cursor.GetRecordSize()),
        memo_(cursor.GetTable()->GetFieldCount() >= kNotas) {
    // A throw from the constructor leaves the destructor unrun, so fclose never gets this null
    // pointer.
    if (log_ == nullptr) throw std::runtime_error("cannot open " + w.at(6));
  }
  ~TChangeMix() { std::fclose(log_); }
  TChangeMix(const TChangeMix&) = delete;
  TChangeMix& operator=(const TChangeMix&) = delete;

  std::string Run(uint32_t ops) {
    std::array<uint32_t, 4> counts{};  // appends, modifies, deletes, refused
    for (uint32_t i = 0; i < ops; ++i) {
      const uint32_t draw = random_() % 20;
      // Draws 0 to 6 append, 7 to 15 modify and 16 to 19 delete, which is 35, 45 and 20 percent.
      // kind is also the index into counts.
      const int kind = draw < 7 ? 0 : (draw < 16 ? 1 : 2);
      // With no record to change, the operation is dropped uncounted, so the four numbers can add
      // up to less than ops.
      if (kind != 0 && !ReadRandomRecord()) continue;
      const uint16_t code = ErrorCodeOf([&] { Post(kind); });
      if (code == 0) {
        ++counts[kind];
        continue;
      }
      if (!IsConflict(code)) RaiseEngineError(code, {});
      // A refused post keeps the memo value it opened, so the edit could be
      // posted again; the writer gives the edit up instead, value and all,
      // as a program's cancel does. A changed value left open would belong
      // to this record and make the next post of another record fail with
      // 8963.
      cursor_.CancelRecord();
      cursor_.FreeAllBlobs(false);
      // This line answers the "i" line before it, except when the edit start was refused: Post
      // then throws before it has written one.
      Log("r " + std::to_string(code));
      ++counts[3];
    }
    return "ok " + std::to_string(counts[0]) + " " + std::to_string(counts[1]) + " " +
           std::to_string(counts[2]) + " " + std::to_string(counts[3]);
  }

 private:
  // The cursor on an active record of a random slot (false for an empty
  // table).
  bool ReadRandomRecord() {
    const uint32_t slots = cursor_.GetTable()->GetPhysicalRecordCount();
    if (slots == 0) return false;
    const uint32_t n = 1 + static_cast<uint32_t>(random_() % slots);
    // The result is not needed, as the read that follows tells whether the slot holds a record. If
    // it does not, the first record in the cursor's order is taken, and only when that read fails
    // too is there nothing to work on. With 5 slots, n is 1 to 5.
    static_cast<void>(cursor_.SetToBookmark(&n, false, false));
    if (cursor_.GetCurrentRecord(buffer_.data()) == 0) return true;
    cursor_.SetToBegin();
    return cursor_.GetNextRecord(buffer_.data()) == 0;
  }

  std::string Text(uint16_t field) {
    // Zeroed and one byte longer than GetField is told, so the text ends in a null even when a
    // value fills the buffer.
    char value[kFieldValueBufferSize + 1] = {};
    bool blank = false;
    cursor_.GetField(field, buffer_.data(), value, kFieldValueBufferSize, blank);
    return blank ? std::string("-") : std::string(value);
  }
  int32_t Integer(uint16_t field) {
    int32_t value = 0;
    bool blank = false;
    cursor_.GetField(field, buffer_.data(), &value, 4, blank);
    return value;
  }
  void Put(uint16_t field, const std::string& text) {
    cursor_.PutField(field, buffer_.data(), text.data(), static_cast<uint32_t>(text.size()));
  }
  void Put(uint16_t field, int32_t value) { cursor_.PutField(field, buffer_.data(), &value, 4); }
  void Log(const std::string& line) {
    std::fputs((line + "\n").c_str(), log_);
    std::fflush(log_);  // in the kernel's hands before the next post starts
  }
  // For example "k3 n17 1". The log lines and the memo are both made from this text, so the memo
  // of a stored record can be checked from its other fields with ChangesMemoText.
  std::string Content() {
    return Text(kClave) + " " + Text(kNombre) + " " + std::to_string(Integer(kVersion));
  }

  // The memo of a record with these contents (ChangesMemoTableLayout).
  void PutMemo() {
    // Reads the buffer as it is now, so it has to come after the last Put; a VERSION changed later
    // would no longer match the memo.
    if (memo_) WriteBlobText(cursor_, kNotas, buffer_.data(), ChangesMemoText(Content()));
  }

  // An "i" line goes out before the post and a line with the outcome after it. If the process dies
  // in between, the log ends in an "i" line, which names the change that may or may not have
  // reached the table. Refusals leave as exceptions, which Run sorts into conflicts and real
  // errors.
  void Post(int kind) {
    const std::string clave = "k" + std::to_string(random_() % keys_);
    const std::string nombre = "n" + std::to_string(random_() % 1000);
    if (kind == 0) {
      cursor_.InitRecord(buffer_.data());
      Put(kNombre, nombre);
      Put(kClave, clave);
      Put(kVersion, 1);
      Put(kDueno, static_cast<int32_t>(process_));
      PutMemo();
      Log("i a " + Content());
      cursor_.AppendRecord(buffer_.data());
      // Reads the record back, so that the log gets the id and the contents as stored.
      Require(cursor_.GetCurrentRecord(buffer_.data()) == 0);
      Log("a " + std::to_string(TDataCursor::GetRecordID(buffer_.data())) + " " + Content());
      return;
    }
    // An edit start: the record locked (pessimistic) or its copy kept
    // (optimistic).
    if (const uint16_t code = cursor_.GetCurrentRecord(buffer_.data(), true); code != 0) {
      RaiseEngineError(code, {});
    }
    const std::string id = std::to_string(TDataCursor::GetRecordID(buffer_.data()));
    if (kind == 2) {
      Log("i d " + id);
      cursor_.DeleteRecord(buffer_.data());
      Log("d " + id);
      return;
    }
    if (random_() % 2 == 0) {
      Put(kClave, clave);
    } else {
      Put(kNombre, nombre);
    }
    // An append starts VERSION at 1 and each posted modify adds one, so a record at 4 has had
    // three. Two "m" lines with the same id and version would show that one edit overwrote
    // another.
    Put(kVersion, Integer(kVersion) + 1);
    PutMemo();
    Log("i m " + id + " " + Content());
    cursor_.ModifyRecord(buffer_.data());
    Log("m " + id + " " + Content());
  }

  static void Require(bool ok) {
    if (!ok) throw std::runtime_error("the posted record cannot be read");
  }

  // Positions count from 1 in the order of ChangesTableLayout and must change together with it; 1
  // is the auto-increment ID, which is not put here. kNotas exists only in the memo layout, hence
  // the test behind memo_.
  static constexpr uint16_t kNombre = 2, kClave = 3, kVersion = 4, kDueno = 5, kNotas = 6;
  TDataCursor& cursor_;
  uint32_t process_;
  std::mt19937 random_;
  uint32_t keys_;
  std::FILE* log_;
  std::vector<uint8_t> buffer_;
  bool memo_;
};

void AddRecordChangeCommands(TChildEngine& engine, const std::shared_ptr<TCursorState>& state) {
  // The wrapper looks the slot up anew at each call. It holds state and run by value, since the
  // handlers are called after this function has returned.
  const auto add = [&](const std::string& name,
                       std::function<std::string(TChildEngine&, TCursorSlot&, const TWords&)> run) {
    engine.Add(
        name, [state, run](TChildEngine& e, const TWords& w) { return run(e, state->Slot(w), w); });
  };
  add("cins", [](TChildEngine& e, TCursorSlot& slot, const TWords& w) {
    TDataCursor& c = *slot.Cursor;
    std::vector<uint8_t> buffer(c.GetRecordSize());
    c.InitRecord(buffer.data());
    PutWords(e, c, buffer.data(), w, 2);
    c.AppendRecord(buffer.data());
    const uint16_t code = c.GetCurrentRecord(slot.LastRead.data());
    if (code != 0) return Done(code);
    return "ok " + std::to_string(c.GetPhysicalRecordNumber()) + " " +
           std::to_string(TDataCursor::GetRecordID(slot.LastRead.data()));
  });
  add("cmod", [](TChildEngine& e, TCursorSlot& slot, const TWords& w) {
    std::vector<uint8_t> buffer = slot.LastRead;
    PutWords(e, *slot.Cursor, buffer.data(), w, 2);
    slot.Cursor->ModifyRecord(buffer.data());
    // Reached only when the post did not throw. After a refusal LastRead is still the record as it
    // was read, and cmod can be sent again.
    slot.LastRead = buffer;
    return std::string("ok");
  });
  add("cdel", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    slot.Cursor->DeleteRecord(slot.LastRead.data());
    return std::string("ok");
  });
  add("ccancel", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    slot.Cursor->CancelRecord();
    return std::string("ok");
  });
  add("rmix", [](TChildEngine&, TCursorSlot& slot, const TWords& w) {
    TChangeMix mix(*slot.Cursor, w);
    return mix.Run(Number(w, 4));
  });
  // One seam per process, replaced by each call.
  auto seam = std::make_shared<std::unique_ptr<platform::test::TScopedOsFaults>>();
  engine.Add("seam", [seam](TChildEngine&, const TWords& w) {
    // The old faults go before new ones are made; assigning over them would build the new object
    // while the old one was still in place.
    seam->reset();
    if (w.at(1) == "off") return std::string("ok");
    using platform::test::TOsCall;
    if (w[1] == "kill") {
      *seam = std::make_unique<platform::test::TScopedOsFaults>();
      (*seam)->Add({.Call = TOsCall::Pwrite, .Skip = static_cast<int>(Number(w, 2)), .Kill = true});
      return std::string("ok");
    }
    // A first word other than off, kill and fcntl means Pwrite. Error 0 is a case of its own
    // there: the fault's last value is then 0 instead of -1.
    const TOsCall call = w[1] == "fcntl" ? TOsCall::FcntlLock : TOsCall::Pwrite;
    const int error = static_cast<int>(Number(w, 2));
    *seam = std::make_unique<platform::test::TScopedOsFaults>();
    (*seam)->Add({call, error, static_cast<int>(Number(w, 3)), 1,
                  call == TOsCall::Pwrite && error == 0 ? 0 : -1});
    return std::string("ok");
  });
}

}  // namespace

std::string ChangesMemoText(const std::string& content) {
  // From nothing to a few blocks, so values are freed, reused and grown.
  uint32_t hash = 2166136261u;
  // An FNV-1a hash. Unsigned arithmetic wraps by definition, so the same content gives the same
  // memo in any process.
  for (char c : content) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  std::string text;
  // Gives 0 to 96 repeats, and 0 leaves the memo empty. "k3 n17 1" with its ";" is 9 characters,
  // so its memo has at most 864, more than one block of 512 bytes can hold.
  const uint32_t repeats = hash % 97;
  for (uint32_t i = 0; i < repeats; ++i) text += content + ";";
  return text;
}

TTableLayout ChangesMemoTableLayout() {
  TTableLayout layout = ChangesTableLayout();
  // Added last, so it becomes field 6, which is kNotas, and the field numbers in the indexes stay
  // right.
  layout.Fields.push_back({"NOTAS", eftBlob, 0, efsMemo});
  return layout;
}

TTableLayout ChangesTableLayout() {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"NOMBRE", eftString, 20},
                   {"CLAVE", eftString, 10},
                   {"VERSION", eftInteger},
                   {"DUENO", eftInteger}};
  layout.Primary = {"", {1}, true};
  // The numbers are field positions from 1: 2 is NOMBRE and 3 is CLAVE.
  layout.Secondary = {{"PorNombre", {2}}, {"PorClave", {3}, true}};
  return layout;
}

void AddCursorCommands(TChildEngine& engine) {
  auto state = std::make_shared<TCursorState>();
  const auto add = [&](const std::string& name,
                       std::function<std::string(TChildEngine&, TCursorSlot&, const TWords&)> run) {
    engine.Add(
        name, [state, run](TChildEngine& e, const TWords& w) { return run(e, state->Slot(w), w); });
  };
  engine.Add("copen", [state](TChildEngine& e, const TWords& w) {
    const std::string& name = w.at(1);
    if (state->Slots.count(name) != 0) return std::string("err open already");
    auto cursor = std::make_unique<TDataCursor>(e.Directory());
    cursor->SetTableName(w.at(2));
    cursor->SetPhysicalOrder(true);
    cursor->SetExclusive(w.size() > 3 && w[3] == "exclusive");
    cursor->OpenCursor();
    // The name is taken only after the open has succeeded: a throw above leaves no half-made slot,
    // and copen can be sent again.
    TCursorSlot& slot = state->Slots[name];
    slot.LastRead.assign(cursor->GetRecordSize(), 0);
    slot.Cursor = std::move(cursor);
    return std::string("ok");
  });
  engine.Add("protocol", [](TChildEngine& e, const TWords& w) {
    e.Session().SetLockProtocol(static_cast<uint8_t>(Number(w, 1)));
    return std::string("ok");
  });
  add("cclose", [state](TChildEngine&, TCursorSlot& slot, const TWords& w) {
    slot.Cursor->CloseCursor();
    // slot refers into the map and dangles after this line, so nothing may use it from here on.
    // The name is free for another copen.
    state->Slots.erase(w.at(1));
    return std::string("ok");
  });
  add("cfirst", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    slot.Cursor->SetToBegin();
    return ReadReply(slot, slot.Cursor->GetNextRecord(slot.LastRead.data()));
  });
  add("cnext", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    return ReadReply(slot, slot.Cursor->GetNextRecord(slot.LastRead.data()));
  });
  add("cprior", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    return ReadReply(slot, slot.Cursor->GetPriorRecord(slot.LastRead.data()));
  });
  add("ccurrent", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    return ReadReply(slot, slot.Cursor->GetCurrentRecord(slot.LastRead.data()));
  });
  add("cgoto", [](TChildEngine&, TCursorSlot& slot, const TWords& w) {
    const uint32_t n = Number(w, 2);
    static_cast<void>(slot.Cursor->SetToBookmark(&n, false, false));
    return ReadReply(slot, slot.Cursor->GetCurrentRecord(slot.LastRead.data()));
  });
  add("cedit", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    // The caller's copy stays as it was read: the edit start compares it.
    std::vector<uint8_t> buffer = slot.LastRead;
    const uint16_t code = slot.Cursor->GetCurrentRecord(buffer.data(), true);
    return code == 0 ? std::string("ok") : "err " + std::to_string(code);
  });
  add("cunlock", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    slot.Cursor->UnlockRecord(0);
    return std::string("ok");
  });
  add("clock", [](TChildEngine&, TCursorSlot& slot, const TWords& w) {
    slot.Cursor->LockRecord(Number(w, 2));
    return std::string("ok");
  });
  add("cunlockrec", [](TChildEngine&, TCursorSlot& slot, const TWords& w) {
    slot.Cursor->UnlockRecord(Number(w, 2));
    return std::string("ok");
  });
  add("cwlock", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    slot.Cursor->WriteLockTable();
    return std::string("ok");
  });
  add("cwunlock", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    slot.Cursor->WriteUnlockTable();
    return std::string("ok");
  });
  add("chold", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    slot.Cursor->HoldReadLock();
    return std::string("ok");
  });
  add("crelease", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    slot.Cursor->ReleaseReadLock();
    return std::string("ok");
  });
  add("cflush", [](TChildEngine&, TCursorSlot& slot, const TWords& w) {
    slot.Cursor->FlushBuffers({.Force = w.size() > 2 && w[2] == "force",
                               .DataHeader = true,
                               .IndexHeader = true,
                               .BlobHeader = true});
    return std::string("ok");
  });
  // cappend, cchange and cerase go through the row helpers and leave LastRead alone, so a cmod
  // after them still starts from the earlier read.
  add("cappend", [](TChildEngine& e, TCursorSlot& slot, const TWords& w) {
    return "ok " +
           std::to_string(AppendRow(*slot.Cursor, e.ParseValues(*slot.Cursor->GetTable(), w, 2)));
  });
  add("cchange", [](TChildEngine& e, TCursorSlot& slot, const TWords& w) {
    ChangeRow(*slot.Cursor, Number(w, 2), e.ParseValues(*slot.Cursor->GetTable(), w, 3));
    return std::string("ok");
  });
  add("cerase", [](TChildEngine&, TCursorSlot& slot, const TWords& w) {
    DeleteRow(*slot.Cursor, Number(w, 2));
    return std::string("ok");
  });
  add("csync", [state](TChildEngine&, TCursorSlot& slot, const TWords& w) {
    // Slot looks for the name at word 1, so the second cursor's name is moved there. The code from
    // SetToCursor follows "ok" even when it is not 0.
    TCursorSlot& other = state->Slot({w.at(0), w.at(2)});
    return "ok " + std::to_string(slot.Cursor->SetToCursor(*other.Cursor));
  });
  add("crefresh", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    slot.Cursor->Refresh();
    return std::string("ok");
  });
  // "ok 3 5 10 0 0" means record number 3, physical number 5, 10 records, and neither BOF nor EOF.
  // No record is read.
  add("cpos", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    const TDataCursor& c = *slot.Cursor;
    return "ok " + std::to_string(c.GetRecordNumber()) + " " +
           std::to_string(c.GetPhysicalRecordNumber()) + " " + std::to_string(c.GetRecordCount()) +
           " " + (c.GetBOF() ? "1" : "0") + " " + (c.GetEOF() ? "1" : "0");
  });
  // A reader's mix of operations (see the header), with the change
  // detection mode drawn anew for each.
  add("cmix", [state](TChildEngine& e, TCursorSlot& slot, const TWords& w) {
    TDataCursor& c = *slot.Cursor;
    TDataCursor& other = *state->Slot({w.at(0), w.at(2)}).Cursor;
    std::mt19937 random(Number(w, 3));
    const uint32_t ops = Number(w, 4);
    std::vector<uint8_t> buffer(c.GetRecordSize());
    for (uint32_t i = 0; i < ops; ++i) {
      // Each operation takes exactly two draws, this one and the switch, whatever the cursor
      // answers, so the seed alone fixes the sequence of choices.
      e.Session().SetStrictChangeDetection(random() % 2 == 0);
      try {
        switch (random() % 6) {
          case 0:
            c.SetToBegin();
            [[fallthrough]];
          case 1:
            // At the end the cursor goes back to the start; otherwise later steps forward would
            // keep meeting the end.
            if (c.GetNextRecord(buffer.data()) == ORDO_EOF) c.SetToBegin();
            break;
          case 2:
            static_cast<void>(c.GetPriorRecord(buffer.data()));
            break;
          case 3:
            // Record 1 is left to the test's own locks.
            if (c.GetCurrentRecord(buffer.data()) != 0 || c.GetPhysicalRecordNumber() == 1) break;
            // The plain read above settles the record number first, so no edit start is tried on
            // record 1. A started edit is let go at once, which keeps the time short in which it
            // can refuse others.
            if (c.GetCurrentRecord(buffer.data(), true) == 0) c.UnlockRecord(0);
            break;
          case 4:
            if (other.GetNextRecord(nullptr) == ORDO_EOF) other.SetToBegin();
            static_cast<void>(c.SetToCursor(other));
            break;
          default:
            c.Refresh();
        }
      } catch (const EOrdoEngineError& error) {
        // Another reader holds the record, or the writer changed it.
        if (error.ErrorCode != ORDO_RECLOCKFAILED && error.ErrorCode != ORDO_KEYORRECDELETED) {
          throw;
        }
      }
    }
    return "ok " + std::to_string(ops);
  });
  // A writer's appends and deletes, each under the cursor's write lock.
  add("wmix", [](TChildEngine&, TCursorSlot& slot, const TWords& w) {
    TDataCursor& c = *slot.Cursor;
    std::mt19937 random(Number(w, 2));
    const uint32_t ops = Number(w, 3);
    uint32_t appends = 0;
    uint32_t deletes = 0;
    for (uint32_t i = 0; i < ops; ++i) {
      const uint32_t slots = c.GetTable()->GetPhysicalRecordCount();
      // Record 1 is never deleted (nor its slot used again).
      if (slots > 1 && random() % 2 == 0) {
        // With 5 slots the remainder is 0 to 3 and n is 2 to 5. The test for more than one slot
        // also keeps the divisor above 0.
        const uint32_t n = 2 + static_cast<uint32_t>(random() % (slots - 1));
        try {
          DeleteRow(c, n);
          ++deletes;
        } catch (const EOrdoEngineError& error) {
          // A deleted slot, or a record a reader holds for its edit.
          if (error.ErrorCode != ORDO_RECNOTFOUND && error.ErrorCode != ORDO_RECLOCKFAILED) {
            throw;
          }
        }
      } else {
        try {
          // Three values in field order, a blank, a text and an integer, so the command expects a
          // table of that shape and not ChangesTableLayout with its five fields.
          AppendRow(c, {std::monostate(), "w" + std::to_string(random() % 1000),
                        static_cast<int64_t>(random() % 100)});
          ++appends;
        } catch (const EOrdoEngineError& error) {
          // The free slot an append takes is locked first: a reader whose
          // edit start reached it (the record it had read was deleted
          // since) holds it until it sees the record gone, and a reader
          // slowed by the machine can hold it past the retries. Nothing is
          // appended then.
          if (error.ErrorCode != ORDO_RECLOCKFAILED) throw;
        }
      }
    }
    // Refused operations are in neither number, so the two can add up to less than ops.
    return "ok " + std::to_string(appends) + " " + std::to_string(deletes);
  });
  AddRecordChangeCommands(engine, state);
  add("call", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    TDataCursor& c = *slot.Cursor;
    // A buffer of its own leaves LastRead as it was, but the scan does move the cursor, which ends
    // past the last record.
    std::vector<uint8_t> buffer(c.GetRecordSize());
    uint64_t count = 0;
    uint64_t sum = 0;
    c.SetToBegin();
    while (true) {
      const uint16_t code = c.GetNextRecord(buffer.data());
      if (code == ORDO_EOF) break;
      if (code != 0) return "err " + std::to_string(code);
      ++count;
      // Records with the ids 1, 2 and 4 give "ok 3 7". A lost or doubled record changes the count,
      // and one id in place of another changes the sum.
      sum += TDataCursor::GetRecordID(buffer.data());
    }
    return "ok " + std::to_string(count) + " " + std::to_string(sum);
  });
}

}  // namespace ordo::test
