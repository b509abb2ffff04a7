#include "engine/cursor/testing/cursor_commands.h"

#include <array>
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
#include "engine/cursor/testing/record_writer.h"
#include "engine/files/engine_error.h"

namespace ordo::test {

namespace {

using TWords = std::vector<std::string>;

struct TCursorSlot {
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<uint8_t> LastRead;
};

struct TCursorState {
  std::map<std::string, TCursorSlot> Slots;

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
  if (code != 0) return "err " + std::to_string(code);
  return "ok " + std::to_string(slot.Cursor->GetPhysicalRecordNumber()) + " " +
         std::to_string(TDataCursor::GetRecordID(slot.LastRead.data()));
}

// Runs change under the cursor's write lock (released on every path) and
// flushes through the cursor, as a post does; the cursor's own bitmaps and
// position then follow the change, as a post's re-positioning makes them.
template <class Change>
auto WriteThrough(TDataCursor& cursor, Change&& change) {
  cursor.WriteLockTable();
  auto result = platform::TryFinally(
      [&] {
        TRecordWriter writer(*cursor.GetTable());
        auto result = change(writer);
        cursor.FlushBuffers(false, false, true, true, true);
        return result;
      },
      [&] { cursor.WriteUnlockTable(); });
  cursor.Refresh();
  return result;
}

}  // namespace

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
    slot.Cursor->FlushBuffers(w.size() > 2 && w[2] == "force", false, true, true, true);
    return std::string("ok");
  });
  add("cappend", [](TChildEngine& e, TCursorSlot& slot, const TWords& w) {
    const uint32_t n = WriteThrough(*slot.Cursor, [&](TRecordWriter& writer) {
      return writer.Append(e.ParseValues(*slot.Cursor->GetTable(), w, 2));
    });
    return "ok " + std::to_string(n);
  });
  add("cchange", [](TChildEngine& e, TCursorSlot& slot, const TWords& w) {
    WriteThrough(*slot.Cursor, [&](TRecordWriter& writer) {
      writer.Change(Number(w, 2), e.ParseValues(*slot.Cursor->GetTable(), w, 3));
      return 0;
    });
    return std::string("ok");
  });
  add("cerase", [](TChildEngine&, TCursorSlot& slot, const TWords& w) {
    WriteThrough(*slot.Cursor, [&](TRecordWriter& writer) {
      writer.Delete(Number(w, 2));
      return 0;
    });
    return std::string("ok");
  });
  add("csync", [state](TChildEngine&, TCursorSlot& slot, const TWords& w) {
    TCursorSlot& other = state->Slot({w.at(0), w.at(2)});
    return "ok " + std::to_string(slot.Cursor->SetToCursor(*other.Cursor));
  });
  add("crefresh", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    slot.Cursor->Refresh();
    return std::string("ok");
  });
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
      e.Session().SetStrictChangeDetection(random() % 2 == 0);
      try {
        switch (random() % 6) {
          case 0:
            c.SetToBegin();
            [[fallthrough]];
          case 1:
            if (c.GetNextRecord(buffer.data()) == ORDO_EOF) c.SetToBegin();
            break;
          case 2:
            static_cast<void>(c.GetPriorRecord(buffer.data()));
            break;
          case 3:
            // Record 1 is left to the test's own locks.
            if (c.GetCurrentRecord(buffer.data()) != 0 || c.GetPhysicalRecordNumber() == 1) break;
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
      WriteThrough(c, [&](TRecordWriter& writer) {
        const uint32_t slots = c.GetTable()->GetPhysicalRecordCount();
        // Record 1 is never deleted (nor its slot used again).
        if (slots > 1 && random() % 2 == 0) {
          const uint32_t n = 2 + static_cast<uint32_t>(random() % (slots - 1));
          try {
            writer.Delete(n);
            ++deletes;
          } catch (const EOrdoEngineError& error) {
            if (error.ErrorCode != ORDO_RECNOTFOUND) throw;
          }
        } else {
          writer.Append({std::monostate(), "w" + std::to_string(random() % 1000),
                         static_cast<int64_t>(random() % 100)});
          ++appends;
        }
        return 0;
      });
    }
    return "ok " + std::to_string(appends) + " " + std::to_string(deletes);
  });
  add("call", [](TChildEngine&, TCursorSlot& slot, const TWords&) {
    TDataCursor& c = *slot.Cursor;
    std::vector<uint8_t> buffer(c.GetRecordSize());
    uint64_t count = 0;
    uint64_t sum = 0;
    c.SetToBegin();
    while (true) {
      const uint16_t code = c.GetNextRecord(buffer.data());
      if (code == ORDO_EOF) break;
      if (code != 0) return "err " + std::to_string(code);
      ++count;
      sum += TDataCursor::GetRecordID(buffer.data());
    }
    return "ok " + std::to_string(count) + " " + std::to_string(sum);
  });
}

}  // namespace ordo::test
