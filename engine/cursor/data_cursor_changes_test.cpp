// Record changes through the cursor: every refusal leaves the three files
// as they were and the cursor where it stood; appends, modifies and deletes
// keep every index, "Sys Deleted", the deleted-record chain and the record
// count; slot reuse, record ids, the two lock protocols, the position after
// a change, and a write that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/memo_changes.h"
#include "engine/files/engine_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::ErrorCodeOf;
using test::TEngineFixture;
using test::TTableLayout;
using Bytes = std::vector<uint8_t>;

// Reads a whole file in binary mode, so no byte is translated and two snapshots can be compared
// with ==. A file that cannot be opened gives an empty vector rather than an error, so a missing
// file compares equal to an empty one.
Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Field numbers of the test table.
constexpr uint16_t kId = 1, kNombre = 2, kNivel = 3, kCodigo = 4, kPeso = 5;

// ID auto-increment (primary), NOMBRE required (index "PorNombre"), NIVEL
// between 1 and 5, CODIGO unique (index "PorCodigo"), PESO a float at most
// 10.5.
TTableLayout PreguntasLayout() {
  TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"NOMBRE", eftString, 20},
                   {"NIVEL", eftInteger},
                   {"CODIGO", eftString, 10},
                   {"PESO", eftFloat}};
  // The primary index is given an empty name here; a key violation on it is expected under the
  // name "Primary" in the refusal cases.
  layout.Primary = {"", {kId}, true};
  layout.Secondary = {{"PorNombre", {kNombre}}, {"PorCodigo", {kCodigo}, true}};
  return layout;
}

// Turns the layout into a definition and adds the field rules the refusal cases run into. With
// primary false the key fields of the primary index are cleared, which gives a table without one:
// there deleted slots are not reused and a doubled record id is caught by "Sys Deleted" instead.
TTableDefinition PreguntasDefinition(bool primary = true) {
  TTableLayout layout = PreguntasLayout();
  if (!primary) layout.Primary.Fields.clear();
  TTableDefinition definition = layout.Definition();
  // Field numbers count from 1 and the Fields array from 0, hence the - 1 here and on the lines
  // after it.
  definition.Fields[kNombre - 1].Required = 1;
  // Limits are assigned as text whatever the type of the field: "1" and "5" for an integer, "10.5"
  // for a float.
  definition.Fields[kNivel - 1].MinValue.Assign("1");
  definition.Fields[kNivel - 1].MaxValue.Assign("5");
  definition.Fields[kPeso - 1].MaxValue.Assign("10.5");
  return definition;
}

// The values a test chooses for one record. An empty Nombre or Codigo is not put at all, so the
// field stays as InitRecord left it; that is how the "required blank" case gets its blank name.
// Nivel defaults to 1, the lowest value the table accepts.
struct TRow {
  std::string Nombre;
  int32_t Nivel = 1;
  std::string Codigo;
};

// Gives each test its own engine with an empty table "Preguntas" and the helpers that build, find
// and read records by name. The tests open their own cursors on it, often two, to set one against
// the other.
class CursorChangesTest : public ::testing::Test {
 protected:
  void SetUp() override { Create("Preguntas", true); }

  // An ASSERT that fails here returns from Create alone. When SetUp is the caller gtest then skips
  // the test body; a test that calls Create itself goes on with its next line.
  void Create(const std::string& name, bool primary) {
    TDataTable* table = nullptr;
    ASSERT_GE(
        Engine.Directory().CreateTable(name, PreguntasDefinition(primary), false, false, table), 0);
    // The table handle from CreateTable is closed at once; from here on the tests reach the table
    // through cursors of their own.
    ASSERT_GE(Engine.Directory().CloseTable(table), 0);
  }

  // Builds a record buffer the size this cursor asks for. InitRecord has to come first, because
  // the fields are put on top of what it sets up. ID and PESO are left alone: a test that cares
  // about them sets them in the returned buffer.
  static Bytes Record(TDataCursor& cursor, const TRow& row) {
    Bytes buffer(cursor.GetRecordSize());
    cursor.InitRecord(buffer.data());
    if (!row.Nombre.empty()) {
      // The length goes with the bytes and counts no terminating zero; "ana" is put as 3 bytes.
      cursor.PutField(kNombre, buffer.data(), row.Nombre.data(), uint32_t(row.Nombre.size()));
    }
    cursor.PutField(kNivel, buffer.data(), &row.Nivel, 4);
    if (!row.Codigo.empty()) {
      cursor.PutField(kCodigo, buffer.data(), row.Codigo.data(), uint32_t(row.Codigo.size()));
    }
    return buffer;
  }

  static std::string Text(TDataCursor& cursor, uint16_t field, const uint8_t* buffer) {
    // One byte longer than the size told to GetField and zeroed beforehand, so the text is
    // terminated even when a value fills the whole buffer.
    char value[kFieldValueBufferSize + 1] = {};
    bool blank = false;
    cursor.GetField(field, buffer, value, kFieldValueBufferSize, blank);
    // A blank field and an empty text both come back as "", so a test that must tell them apart
    // cannot use this helper.
    return blank ? std::string() : std::string(value);
  }

  static std::string CurrentNombre(TDataCursor& cursor) {
    Bytes buffer(cursor.GetRecordSize());
    if (cursor.GetCurrentRecord(buffer.data()) != 0) return "<none>";
    return Text(cursor, kNombre, buffer.data());
  }

  // The names in the cursor's order.
  static std::vector<std::string> Names(TDataCursor& cursor) {
    std::vector<std::string> names;
    // SetToBegin stands before the first record, so the first GetNextRecord returns it. The walk
    // moves the cursor and ends after the last record: a test that needs its position must set it
    // again after calling this.
    cursor.SetToBegin();
    Bytes buffer(cursor.GetRecordSize());
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      names.push_back(Text(cursor, kNombre, buffer.data()));
    }
    return names;
  }

  // A refusal is thrown as an exception and goes on to the test, which then fails. The buffer is
  // dropped afterwards; a test that needs the stored record, say for its id, reads it back as the
  // cursor's current record.
  void Append(TDataCursor& cursor, const TRow& row) {
    Bytes buffer = Record(cursor, row);
    cursor.AppendRecord(buffer.data());
  }

  // Puts the cursor (in its order) on the record with that name.
  static Bytes GoTo(TDataCursor& cursor, const std::string& nombre) {
    // A plain walk from the start, so it works in whatever order the cursor has and stops at the
    // first match; the tests keep names distinct. On a match the cursor stays on that record and
    // the returned buffer is its content, ready to edit or delete.
    cursor.SetToBegin();
    Bytes buffer(cursor.GetRecordSize());
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      if (Text(cursor, kNombre, buffer.data()) == nombre) return buffer;
    }
    // The failure is recorded but the caller still gets a buffer, which is then not the record it
    // asked for.
    ADD_FAILURE() << "no record " << nombre;
    return buffer;
  }

  // An empty string means that the contents check found nothing wrong; otherwise the text says
  // what is broken and shows up in the failure message.
  std::string Check(TDataCursor& cursor) { return test::CheckTableContents(*cursor.GetTable()); }

  // Snapshots the data, index and blob files from disk, change counters included. Equal snapshots
  // before and after a refusal therefore mean that it left no trace at all, not merely that the
  // records look the same.
  std::vector<Bytes> Files(const std::string& name) {
    return {FileBytes(Engine.Path(name + ".DAT")), FileBytes(Engine.Path(name + ".IDX")),
            FileBytes(Engine.Path(name + ".BLB"))};
  }

  // The same snapshot without the change counters, for writes that fail midway: undoing such a
  // write restores the bytes but does not turn the counters back.
  std::vector<Bytes> FilesBesideCounters(const std::string& name) {
    return test::FilesBesideCounters(
        [&](const std::string& extension) { return Engine.Path(name + extension); });
  }

  // Cursors are locals of the test bodies, so they are destroyed before this member and never
  // outlive the engine they were opened from.
  TEngineFixture Engine;
};

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

TEST_F(CursorChangesTest, EveryRefusalLeavesTheFilesAndTheCursorAsTheyWere) {
  {
    // The inner block closes the writer before the cases run. The four records get the ids 1 to 4
    // in this order, so "carla", on which both cursors will stand, has id 3.
    auto writer = Engine.OpenCursor("Preguntas");
    for (const char* n : {"ana", "berta", "carla", "diana"}) {
      Append(*writer, {n, 2, std::string("c-") + n});
    }
  }
  // One refused change: what to do with the two cursors, both on "carla", and the error that must
  // come out. An empty Field or Index means that the error names none.
  struct TCase {
    const char* Name;
    std::function<void(TDataCursor&, TDataCursor& other)> Run;
    uint16_t Code;
    const char* Field;
    const char* Index;
  };
  // Makes a case out of a row. The row is captured by value because the returned function runs
  // long after this call has ended.
  const auto append = [this](TRow row) {
    return [this, row](TDataCursor& c, TDataCursor&) {
      Bytes b = Record(c, row);
      c.AppendRecord(b.data());
    };
  };
  // Makes a case that reads the current record, "carla", lets edit change the copy and posts it.
  // The other fields keep their stored values, so the edited field alone can cause the refusal.
  const auto modify = [this](std::function<void(TDataCursor&, Bytes&)> edit) {
    return [edit](TDataCursor& c, TDataCursor&) {
      Bytes b(c.GetRecordSize());
      ASSERT_EQ(c.GetCurrentRecord(b.data()), 0);
      edit(c, b);
      c.ModifyRecord(b.data());
    };
  };
  // Rows meant to break a field rule carry a codigo of their own (x1, x2 ...), so the unique index
  // cannot be what refuses them. The limits are tried one step outside: NIVEL 0 and 6 around the
  // range 1 to 5.
  const std::vector<TCase> cases = {
      {"required blank", append({"", 2, "x1"}), ORDO_REQDERR, "NOMBRE", ""},
      {"below minimum", append({"eva", 0, "x2"}), ORDO_MINVALERR, "NIVEL", ""},
      {"above maximum", append({"eva", 6, "x3"}), ORDO_MAXVALERR, "NIVEL", ""},
      {"a blank number under a minimum of 1",
       [this](TDataCursor& c, TDataCursor&) {
         Bytes b = Record(c, {"eva", 1, "x4"});
         // Null data with length 0 makes the field blank. NIVEL is not a required field, yet the
         // blank is refused by its minimum.
         c.PutField(kNivel, b.data(), nullptr, 0);
         c.AppendRecord(b.data());
       },
       ORDO_MINVALERR, "NIVEL", ""},
      {"float above maximum",
       [this](TDataCursor& c, TDataCursor&) {
         Bytes b = Record(c, {"eva", 1, "x5"});
         // Both 10.75 and the limit 10.5 are exact in binary, so rounding plays no part in the
         // comparison.
         const double peso = 10.75;
         c.PutField(kPeso, b.data(), &peso, 8);
         c.AppendRecord(b.data());
       },
       ORDO_MAXVALERR, "PESO", ""},
      {"unique key on append", append({"eva", 2, "c-berta"}), ORDO_KEYVIOL, "", "PorCodigo"},
      {"unique key on modify",
       modify([](TDataCursor& c, Bytes& b) { c.PutField(kCodigo, b.data(), "c-ana", 5); }),
       ORDO_KEYVIOL, "", "PorCodigo"},
      {"constraint on modify",
       modify([](TDataCursor& c, Bytes& b) { c.PutField(kNombre, b.data(), nullptr, 0); }),
       ORDO_REQDERR, "NOMBRE", ""},
      {"duplicate record id kept (the primary index holds it)",
       [this](TDataCursor& c, TDataCursor&) {
         // With auto-increment suppressed the append keeps the id found in the buffer instead of
         // giving out the next one. Id 3 belongs to "carla", so the primary key is already taken.
         c.SetSuppressAutoInc(true);
         Bytes b = Record(c, {"eva", 2, "x6"});
         TDataCursor::SetRecordID(b.data(), 3);
         c.AppendRecord(b.data());
       },
       ORDO_KEYVIOL, "", "Primary"},
      {"read-only append",
       [this](TDataCursor& c, TDataCursor&) {
         // The read-only mode is set while the cursor is closed and the cursor then opened again.
         // Order and position are set anew, because the checks after the case expect "PorNombre"
         // and "carla".
         c.CloseCursor();
         c.SetReadOnly(true);
         c.OpenCursor();
         c.SetIndexName("PorNombre");
         GoTo(c, "carla");
         Bytes b = Record(c, {"eva", 2, "x7"});
         c.AppendRecord(b.data());
       },
       ORDO_OSEACCES, "", ""},
      {"another cursor holds the record (modify)",
       [](TDataCursor& c, TDataCursor& other) {
         // The second read, with true, is the one that takes the record lock for the other cursor.
         // The plain read by c still succeeds: a held record can be read, and it is the post that
         // is refused.
         Bytes b(c.GetRecordSize());
         ASSERT_EQ(other.GetCurrentRecord(b.data()), 0);
         ASSERT_EQ(other.GetCurrentRecord(b.data(), true), 0);
         ASSERT_EQ(c.GetCurrentRecord(b.data()), 0);
         c.ModifyRecord(b.data());
       },
       ORDO_RECLOCKFAILED, "", ""},
      {"another cursor holds the record (delete)",
       [](TDataCursor& c, TDataCursor& other) {
         Bytes b(c.GetRecordSize());
         ASSERT_EQ(other.GetCurrentRecord(b.data()), 0);
         ASSERT_EQ(other.GetCurrentRecord(b.data(), true), 0);
         ASSERT_EQ(c.GetCurrentRecord(b.data()), 0);
         c.DeleteRecord(b.data());
       },
       ORDO_RECLOCKFAILED, "", ""},
      {"delete of a record changed since it was read",
       [](TDataCursor& c, TDataCursor&) {
         Bytes b(c.GetRecordSize());
         ASSERT_EQ(c.GetCurrentRecord(b.data()), 0);
         // Flipping one bit of the buffer has the same effect as another cursor changing the
         // stored record after this read: the two no longer agree, and the delete must refuse to
         // remove a record the caller has not seen.
         b[b.size() - 1] ^= 1;
         c.DeleteRecord(b.data());
       },
       ORDO_KEYORRECDELETED, "", ""},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    // New cursors for each case, so settings such as suppressed auto-increment or read-only do not
    // carry over into the next one.
    auto cursor = Engine.OpenCursor("Preguntas");
    auto other = Engine.OpenCursor("Preguntas");
    cursor->SetIndexName("PorNombre");
    other->SetIndexName("PorNombre");
    GoTo(*cursor, "carla");
    GoTo(*other, "carla");
    // Taken after both cursors are placed, so the comparison covers the refused change and nothing
    // before it.
    const std::vector<Bytes> before = Files("Preguntas");
    const int32_t recordNumber = cursor->GetRecordNumber();
    try {
      row.Run(*cursor, *other);
      // Reached when the change went through without an exception, or when an ASSERT inside the
      // case returned early.
      ADD_FAILURE() << "not refused";
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, row.Code);
      EXPECT_EQ(e.ContextStrings[ceField], row.Field);
      EXPECT_EQ(e.ContextStrings[ceIndex], row.Index);
    }
    EXPECT_EQ(Files("Preguntas"), before);
    EXPECT_EQ(cursor->GetIndexName(), "PorNombre");
    EXPECT_EQ(cursor->GetRecordNumber(), recordNumber);
    EXPECT_EQ(CurrentNombre(*cursor), "carla");
    EXPECT_EQ(cursor->GetTableRecordCount(), 4u);
    EXPECT_TRUE(cursor->GetHeldRecordLocks().empty());
    EXPECT_FALSE(cursor->GetTable()->GetWriteLocked() && !other->GetTable()->GetWriteLocked());
    EXPECT_EQ(Check(*cursor), "");
    // Lets go of the lock the other cursor took in the two cases where it holds "carla".
    other->CancelRecord();
  }
}

TEST_F(CursorChangesTest, RecordIdsUsedUpAreRefusedBeforeAnyChange) {
  auto cursor = Engine.OpenCursor("Preguntas");
  Append(*cursor, {"ana", 1, "a"});
  // The header is changed under the table's write lock and flushed to disk before the unlock. The
  // snapshot below is then taken of files that already hold the exhausted counter.
  cursor->WriteLockTable();
  cursor->SetLastRecordID(kMaxCounterId);
  cursor->FlushBuffers({.DataHeader = true});
  cursor->WriteUnlockTable();
  const std::vector<Bytes> before = Files("Preguntas");
  Bytes b = Record(*cursor, {"berta", 1, "b"});
  // The last id handed out is already kMaxCounterId, so there is no next one. The refusal must
  // come before a slot or a key is written, which the unchanged files prove.
  EXPECT_EQ(ErrorCodeOf([&] { cursor->AppendRecord(b.data()); }), ORDO_FLDLIMIT);
  EXPECT_EQ(Files("Preguntas"), before);
  EXPECT_EQ(Check(*cursor), "");
}

// ---------------------------------------------------------------------------
// Indexes, slots and record ids
// ---------------------------------------------------------------------------

TEST_F(CursorChangesTest, RandomChangesKeepEveryIndexAndMatchAModel) {
  // Runs 400 random appends, modifies and deletes against a std::map that predicts the outcome of
  // each: accepted, or refused for a codigo already in use. The cursor stays in "PorCodigo" order,
  // the order in which the map is walked.
  auto cursor = Engine.OpenCursor("Preguntas");
  cursor->SetIndexName("PorCodigo");
  // A fixed seed, and mt19937 gives the same sequence on every platform, so a failing step can be
  // repeated.
  std::mt19937 random(25);
  std::map<std::string, std::string> model;  // codigo -> nombre
  int serial = 0;
  // Picks a random codigo in use. The model must not be empty, as the modulo would divide by zero.
  // The key is returned as a copy, so it stays usable after its entry is erased.
  const auto pick = [&]() {
    auto it = model.begin();
    std::advance(it, random() % model.size());
    return it->first;
  };
  for (int step = 1; step <= 400; ++step) {
    const unsigned op = random() % 10;
    // Four draws in ten append, three modify and three delete. An empty model forces an append, so
    // pick is never called on it.
    if (model.empty() || op < 4) {
      // Just 300 different codigos, so repeats are frequent and the unique index has to refuse
      // some of the appends.
      const std::string codigo = "k" + std::to_string(random() % 300);
      const std::string nombre = "n" + std::to_string(++serial);
      Bytes b = Record(*cursor, {nombre, int32_t(1 + random() % 5), codigo});
      const uint16_t code = ErrorCodeOf([&] { cursor->AppendRecord(b.data()); });
      EXPECT_EQ(code, model.count(codigo) != 0 ? ORDO_KEYVIOL : 0);
      if (code == 0) {
        model[codigo] = nombre;
        EXPECT_EQ(CurrentNombre(*cursor), nombre);
      }
    } else if (op < 7) {
      const std::string codigo = pick();
      // Looks the record up by codigo, the key of the current order, so the blank name in the
      // search record does not matter. The temporary buffer lives until the end of the call, long
      // enough for its data pointer.
      ASSERT_TRUE(
          cursor->FindKey(false, Record(*cursor, {"", 1, codigo}).data(), 1, false, 0, nullptr));
      Bytes b(cursor->GetRecordSize());
      ASSERT_EQ(cursor->GetCurrentRecord(b.data()), 0);
      // Half of the modifies put the old codigo back, so posts with and without a change of that
      // key are mixed.
      const bool keyChange = random() % 2 == 0;
      const std::string newCodigo = keyChange ? "k" + std::to_string(random() % 300) : codigo;
      const std::string nombre = "m" + std::to_string(++serial);
      cursor->PutField(kNombre, b.data(), nombre.data(), uint32_t(nombre.size()));
      cursor->PutField(kCodigo, b.data(), newCodigo.data(), uint32_t(newCodigo.size()));
      const uint16_t code = ErrorCodeOf([&] { cursor->ModifyRecord(b.data()); });
      // A draw may hit the record's own codigo again; that is no clash, since the key it meets is
      // its own.
      const bool clash = newCodigo != codigo && model.count(newCodigo) != 0;
      EXPECT_EQ(code, clash ? ORDO_KEYVIOL : 0);
      if (code == 0) {
        // Erase first, then insert: when the codigo did not change, the other way round would
        // remove the entry just written.
        model.erase(codigo);
        model[newCodigo] = nombre;
        EXPECT_EQ(CurrentNombre(*cursor), nombre);
      } else {
        // Ends the edit after a refused post, so the next step starts without anything pending
        // from this one.
        cursor->CancelRecord();
      }
    } else {
      const std::string codigo = pick();
      ASSERT_TRUE(
          cursor->FindKey(false, Record(*cursor, {"", 1, codigo}).data(), 1, false, 0, nullptr));
      Bytes b(cursor->GetRecordSize());
      ASSERT_EQ(cursor->GetCurrentRecord(b.data()), 0);
      cursor->DeleteRecord(b.data());
      model.erase(codigo);
    }
    // Every 25th step, 16 times in all, the whole table is compared with the model. Names leaves
    // the cursor after the last record, which does no harm: each step places the cursor itself.
    if (step % 25 == 0) {
      SCOPED_TRACE(step);
      ASSERT_EQ(Check(*cursor), "");
      std::vector<std::string> expected;
      for (const auto& [codigo, nombre] : model) expected.push_back(nombre);
      EXPECT_EQ(Names(*cursor), expected);
      EXPECT_EQ(cursor->GetTableRecordCount(), model.size());
      EXPECT_EQ(cursor->GetRecordCount(), model.size());
    }
  }
}

// Keys that arrive in order go past the last entry of every page on their
// way down; a key equal to the last one, or below it, must still be refused
// or placed as a search would. Ascending codigos over several leaves, with a
// repeat of the last codigo, a codigo between earlier ones and one below all
// of them at fixed steps.
TEST_F(CursorChangesTest, KeysArrivingInOrderAndThenOutOfItKeepTheIndexes) {
  auto cursor = Engine.OpenCursor("Preguntas");
  cursor->SetIndexName("PorCodigo");
  std::map<std::string, std::string> model;  // codigo -> nombre
  // Pads to six digits so that text order is number order: 10 becomes "c000010" and sorts before
  // "c000100". The number must not have more than six digits, or the size of the padding would
  // wrap around.
  const auto codigo = [](int n) {
    std::string text = std::to_string(n);
    return "c" + std::string(6 - text.size(), '0') + text;
  };
  int serial = 0;
  std::string last;
  // The serial moves on even when the append is refused, so names are never repeated, and the
  // model takes the row only when the append was meant to succeed.
  const auto append = [&](const std::string& code, uint16_t expected) {
    const std::string nombre = "n" + std::to_string(++serial);
    Bytes b = Record(*cursor, {nombre, 1, code});
    EXPECT_EQ(ErrorCodeOf([&] { cursor->AppendRecord(b.data()); }), expected) << code;
    if (expected == 0) model[code] = nombre;
  };
  // Even numbers only, which leaves the odd ones free for the codigos that go in between. That
  // makes 1496 ascending appends.
  for (int n = 10; n <= 3000; n += 2) {
    last = codigo(n);
    append(last, 0);
    switch (n % 200) {
      case 40:
        append(last, ORDO_KEYVIOL);
        break;
      case 80:
        // At n = 80 this is 41, which falls between c000040 and c000042. For each n that gets here
        // n / 2 is even, so the result is odd and cannot meet a codigo of the main series.
        append(codigo(n / 2 + 1), 0);
        break;
      case 120:
        // "a" sorts before "c", so this key goes below the whole main series, at the opposite end
        // from the appends around it.
        append("a" + std::to_string(n), 0);
        break;
      default:
        break;
    }
  }
  ASSERT_EQ(Check(*cursor), "");
  std::vector<std::string> expected;
  for (const auto& [code, nombre] : model) expected.push_back(nombre);
  EXPECT_EQ(Names(*cursor), expected);
  EXPECT_EQ(cursor->GetRecordCount(), model.size());
}

TEST_F(CursorChangesTest, AnAppendReusesTheLastDeletedSlotAndMovesItsDeletedKey) {
  auto cursor = Engine.OpenCursor("Preguntas");
  for (const char* n : {"a", "b", "c", "d"}) Append(*cursor, {n, 1, n});
  // Physical order: delete slot 2, then slot 4.
  for (uint32_t n : {2u, 4u}) {
    // In physical order the bookmark is the slot number itself, passed by address.
    ASSERT_TRUE(cursor->SetToBookmark(&n, false, false));
    Bytes b(cursor->GetRecordSize());
    ASSERT_EQ(cursor->GetCurrentRecord(b.data()), 0);
    cursor->DeleteRecord(b.data());
  }
  ASSERT_EQ(Check(*cursor), "");
  Append(*cursor, {"e", 1, "e"});
  // The slot deleted last is reused first: after deleting 2 and then 4, "e" gets 4. Further down
  // "f" gets 2, and "g", with no deleted slot left, gets the new slot 5.
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 4u);
  EXPECT_EQ(cursor->GetPhysicalRecordCount(), 4u);
  Bytes e(cursor->GetRecordSize());
  ASSERT_EQ(cursor->GetCurrentRecord(e.data()), 0);
  // The slot is reused but its id is not: "e" takes the next id, 5, although it lies where id 4
  // was.
  EXPECT_EQ(TDataCursor::GetRecordID(e.data()), 5u);
  // "Sys Deleted": (1, 4) gave way to (0, 5); (1, 2) is still there.
  cursor->SelectIndexNumber(kDeletedIndexSlot);
  Bytes probe(cursor->GetRecordSize(), 0);
  uint8_t key[kKeyBufferSize] = {};
  // Asks whether "Sys Deleted" holds the key made of a status and a record id. The probe needs
  // just these two, with the status in its first byte. KeyExists looks in the selected index, so
  // this works only while "Sys Deleted" is selected.
  const auto has = [&](uint8_t status, uint32_t id) {
    probe[0] = status;
    TDataCursor::SetRecordID(probe.data(), id);
    cursor->BuildDeletedIndexKey(probe.data(), key, probe.data());
    return cursor->KeyExists(key);
  };
  EXPECT_FALSE(has(rsDeleted, 4));
  EXPECT_TRUE(has(rsActive, 5));
  EXPECT_TRUE(has(rsDeleted, 2));
  // Back to physical order before the next appends, since the selection above served the key
  // probes alone.
  cursor->SelectIndexNumber(kPhysicalOrderIndex);
  Append(*cursor, {"f", 1, "f"});
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 2u);
  Append(*cursor, {"g", 1, "g"});
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 5u);
  EXPECT_EQ(Check(*cursor), "");
}

TEST_F(CursorChangesTest, ATableWithoutAPrimaryIndexAlwaysAppends) {
  Create("Sueltas", false);
  auto cursor = Engine.OpenCursor("Sueltas");
  for (const char* n : {"a", "b", "c"}) Append(*cursor, {n, 1, n});
  uint32_t two = 2;
  ASSERT_TRUE(cursor->SetToBookmark(&two, false, false));
  Bytes b(cursor->GetRecordSize());
  ASSERT_EQ(cursor->GetCurrentRecord(b.data()), 0);
  cursor->DeleteRecord(b.data());
  Append(*cursor, {"d", 1, "d"});
  // Slot 2 is free, yet the new record goes to slot 4, after the last one; without a primary index
  // the deleted slot stays unused.
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 4u);
  EXPECT_EQ(Names(*cursor), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(Check(*cursor), "");
}

TEST_F(CursorChangesTest, AKeptRecordIdInUseIsRefusedByTheDeletedIndex) {
  Create("Sueltas", false);
  // With no primary index to refuse a doubled id, the key of an active record with id 1 in "Sys
  // Deleted" is what stops the append.
  auto cursor = Engine.OpenCursor("Sueltas");
  Append(*cursor, {"a", 1, "a"});
  cursor->SetSuppressAutoInc(true);
  const std::vector<Bytes> before = Files("Sueltas");
  Bytes b = Record(*cursor, {"b", 1, "b"});
  TDataCursor::SetRecordID(b.data(), 1);
  try {
    cursor->AppendRecord(b.data());
    ADD_FAILURE() << "not refused";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_KEYVIOL);
    EXPECT_EQ(e.ContextStrings[ceIndex], "Sys Deleted");
  }
  EXPECT_EQ(Files("Sueltas"), before);
  // The same buffer with a free id goes through, so nothing but the id was the reason for the
  // refusal.
  TDataCursor::SetRecordID(b.data(), 2);
  cursor->AppendRecord(b.data());
  EXPECT_EQ(Check(*cursor), "");
}

TEST_F(CursorChangesTest, KeptRecordIdsRaiseTheLastIdAndMoveTheirDeletedKey) {
  auto cursor = Engine.OpenCursor("Preguntas");
  Append(*cursor, {"a", 1, "a"});
  cursor->SetSuppressAutoInc(true);
  Bytes b = Record(*cursor, {"b", 1, "b"});
  // Id 40 jumps ahead of the 1 given out so far, and the last id must follow it, or later
  // automatic ids would run into 40. The id 7 used next lies below the last id and must leave it
  // at 40.
  TDataCursor::SetRecordID(b.data(), 40);
  cursor->AppendRecord(b.data());
  EXPECT_EQ(cursor->GetLastAutoIncValue(), 40u);
  Bytes c = Record(*cursor, {"c", 1, "c"});
  TDataCursor::SetRecordID(c.data(), 7);
  cursor->AppendRecord(c.data());
  EXPECT_EQ(cursor->GetLastAutoIncValue(), 40u);
  // A modify that changes the kept id moves the "Sys Deleted" key.
  Bytes current(cursor->GetRecordSize());
  ASSERT_EQ(cursor->GetCurrentRecord(current.data()), 0);
  // The cursor is still on "c", the record just appended with id 7. Changing its id to 41 raises
  // the last id as an append would, and Check finds out whether the key under the old id is gone.
  TDataCursor::SetRecordID(current.data(), 41);
  cursor->ModifyRecord(current.data());
  EXPECT_EQ(cursor->GetLastAutoIncValue(), 41u);
  ASSERT_EQ(Check(*cursor), "");
  cursor->SetSuppressAutoInc(false);
  Append(*cursor, {"d", 1, "d"});
  Bytes d(cursor->GetRecordSize());
  ASSERT_EQ(cursor->GetCurrentRecord(d.data()), 0);
  // Automatic ids go on from the highest kept one: 41 is followed by 42.
  EXPECT_EQ(TDataCursor::GetRecordID(d.data()), 42u);
  EXPECT_EQ(Check(*cursor), "");
}

TEST_F(CursorChangesTest, AModifyWithoutKeyChangeLeavesTheIndexFile) {
  auto cursor = Engine.OpenCursor("Preguntas");
  for (const char* n : {"a", "b", "c"}) Append(*cursor, {n, 1, n});
  const Bytes index = FileBytes(Engine.Path("Preguntas.IDX"));
  const Bytes data = FileBytes(Engine.Path("Preguntas.DAT"));
  Bytes b(cursor->GetRecordSize());
  ASSERT_EQ(cursor->GetCurrentRecord(b.data()), 0);
  // NIVEL belongs to no index, so posting it has to change the data file and leave every byte of
  // the index file alone.
  const int32_t nivel = 4;
  cursor->PutField(kNivel, b.data(), &nivel, 4);
  cursor->ModifyRecord(b.data());
  EXPECT_EQ(FileBytes(Engine.Path("Preguntas.IDX")), index);
  EXPECT_NE(FileBytes(Engine.Path("Preguntas.DAT")), data);
  EXPECT_EQ(Check(*cursor), "");
}

// ---------------------------------------------------------------------------
// Position
// ---------------------------------------------------------------------------

TEST_F(CursorChangesTest, ThePositionFollowsTheChange) {
  auto cursor = Engine.OpenCursor("Preguntas");
  cursor->SetIndexName("PorNombre");
  for (const char* n : {"b", "d", "f"}) Append(*cursor, {n, 1, n});
  Append(*cursor, {"c", 1, "c"});
  EXPECT_EQ(CurrentNombre(*cursor), "c");
  // Among b, c, d, f the new "c" is second, although it was appended last.
  EXPECT_EQ(cursor->GetRecordNumber(), 2);
  // A modify that moves the record in the order follows it.
  Bytes b = GoTo(*cursor, "c");
  // Renaming "c" to "g" gives the order b, d, f, g, so the cursor has to move along from the
  // second place to the fourth.
  cursor->PutField(kNombre, b.data(), "g", 1);
  cursor->ModifyRecord(b.data());
  EXPECT_EQ(CurrentNombre(*cursor), "g");
  EXPECT_EQ(cursor->GetRecordNumber(), 4);
  // A delete leaves the cursor on the record that followed ...
  b = GoTo(*cursor, "d");
  cursor->DeleteRecord(b.data());
  EXPECT_EQ(CurrentNombre(*cursor), "f");
  // ... and after the last when the last record goes.
  b = GoTo(*cursor, "g");
  cursor->DeleteRecord(b.data());
  EXPECT_TRUE(cursor->GetEOF());
  EXPECT_EQ(Names(*cursor), (std::vector<std::string>{"b", "f"}));
  EXPECT_EQ(Check(*cursor), "");
}

// In physical order the record number counts the records before the current
// slot. It must stay right through appends into new and reused slots,
// modifies and deletes, over more slots than one counted block of the
// visible set holds.
TEST_F(CursorChangesTest, InPhysicalOrderTheRecordNumberFollowsEveryChange) {
  auto cursor = Engine.OpenCursor("Preguntas");
  cursor->SetPhysicalOrder(true);
  // The slots in use, kept sorted. In physical order the record number of a slot is its place in
  // this set, which makes the set the reference for each check.
  std::set<uint32_t> live;
  int32_t made = 0;
  const auto append = [&] {
    const std::string n = std::to_string(++made);
    Append(*cursor, {"r" + n, 1, "c" + n});
    // The slot is asked of the cursor rather than counted, because an append may fill a deleted
    // slot anywhere in the table.
    live.insert(cursor->GetPhysicalRecordNumber());
  };
  const auto check = [&](int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_EQ(cursor->GetRecordCount(), live.size());
    Bytes b(cursor->GetRecordSize());
    // Deleting the record in the last slot leaves the cursor past the end. There is no record
    // number to compare then, and the count above has already been checked.
    if (cursor->GetCurrentRecord(b.data()) != 0) return;  // after the last record
    const auto at = live.find(cursor->GetPhysicalRecordNumber());
    ASSERT_NE(at, live.end());
    // With slots 1, 3 and 4 in use, slot 4 is two steps from the start, so its record number is 3.
    ASSERT_EQ(cursor->GetRecordNumber(), int32_t(std::distance(live.begin(), at)) + 1);
  };
  for (int i = 0; i < 1100; ++i) append();
  check(0);
  std::mt19937 random(5);
  for (int step = 1; step <= 300; ++step) {
    // 0 deletes, 1 modifies and 2 appends. At most 300 of the 1100 records can go, so the set is
    // never empty when a slot is drawn from it.
    const int action = int(random() % 3);
    if (action == 2) {
      append();
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      uint32_t slot = *it;
      ASSERT_TRUE(cursor->SetToBookmark(&slot, false, false));
      Bytes b(cursor->GetRecordSize());
      ASSERT_EQ(cursor->GetCurrentRecord(b.data()), 0);
      if (action == 0) {
        cursor->DeleteRecord(b.data());
        // The cursor now stands on the record that followed the deleted one, and the check at the
        // end of the step compares the number of that record.
        live.erase(slot);
      } else {
        // Stays within the 1 to 5 the table allows, whatever the step.
        const int32_t nivel = 1 + step % 5;
        cursor->PutField(kNivel, b.data(), &nivel, 4);
        cursor->ModifyRecord(b.data());
      }
    }
    check(step);
  }
  EXPECT_EQ(Check(*cursor), "");
}

// ---------------------------------------------------------------------------
// Keys and position after a modify
// ---------------------------------------------------------------------------

// A table keyed by a two-field index (N, then A without letter case, not
// unique) beside a field no index holds (X), with a cursor in that index's
// order.
class CursorModifyKeysTest : public CursorChangesTest {
 protected:
  static constexpr uint16_t kA = 2, kN = 3, kX = 4;
  // The three values of a row as a test sees them. N is optional because a blank number and 0 are
  // different keys in the index, and two of the cases turn on that difference.
  struct TValues {
    std::optional<int32_t> N;
    std::string A;
    int32_t X = 0;
    bool operator==(const TValues&) const = default;
  };

  // Creates a table under a name not yet used in the test and returns a cursor on it in "PorNA"
  // order. It uses EXPECT where Create uses ASSERT, since a gtest ASSERT cannot stand in a
  // function that returns a value.
  std::unique_ptr<TDataCursor> Open(const std::string& name) {
    TTableLayout layout;
    layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                     {"A", eftString, 10},
                     {"N", eftInteger},
                     {"X", eftInteger}};
    layout.Primary = {"", {1}, true};
    // N comes before A in the key although A has the lower field number. The first flag leaves the
    // index not unique, the second makes it ignore letter case.
    layout.Secondary = {{"PorNA", {kN, kA}, false, true}};
    TDataTable* table = nullptr;
    EXPECT_GE(Engine.Directory().CreateTable(name, layout.Definition(), false, false, table), 0);
    EXPECT_GE(Engine.Directory().CloseTable(table), 0);
    auto cursor = Engine.OpenCursor(name);
    cursor->SetIndexName("PorNA");
    return cursor;
  }

  static void Put(TDataCursor& cursor, uint8_t* buffer, const TValues& v) {
    // A missing N is put as null, which makes the field blank. All three fields are written on
    // each call, so a buffer that held another row keeps none of its values.
    cursor.PutField(kN, buffer, v.N ? &*v.N : nullptr, 4);
    cursor.PutField(kA, buffer, v.A.data(), uint32_t(v.A.size()));
    cursor.PutField(kX, buffer, &v.X, 4);
  }

  static TValues Get(TDataCursor& cursor, const uint8_t* buffer) {
    TValues v;
    int32_t number = 0;
    bool blank = false;
    cursor.GetField(kN, buffer, &number, 4, blank);
    // N is set only when the field is not blank, so a blank read back equals the nullopt that was
    // put.
    if (!blank) v.N = number;
    v.A = Text(cursor, kA, buffer);
    cursor.GetField(kX, buffer, &v.X, 4, blank);
    return v;
  }

  // The index's order of rows: a blank N first, then by N, by A without
  // letter case, by record id (the rows' positions here).
  static std::vector<size_t> Order(const std::vector<TValues>& rows) {
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto lower = [](std::string text) {
      // The cast to unsigned char matters because tolower is undefined for negative values other
      // than EOF.
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      const TValues& a = rows[x];
      const TValues& b = rows[y];
      // has_value comes first, and false sorts before true, so a blank N comes before 0 even
      // though value_or gives 0 for both. The position in rows decides between equal keys; it
      // agrees with the record ids because rows are appended in this order.
      return std::make_tuple(a.N.has_value(), a.N.value_or(0), lower(a.A), x) <
             std::make_tuple(b.N.has_value(), b.N.value_or(0), lower(b.A), y);
    });
    return order;
  }
};

// Each case changes the bytes of one field, or only a null byte, or only the
// letter case of a key that ignores it: the index must then hold exactly
// the keys the records give, and the cursor stand on the record at its rank
// in the index, its next record the next one in that order.
TEST_F(CursorModifyKeysTest, AModifyRekeysExactlyTheIndexesWhoseKeyBytesChanged) {
  struct TCase {
    const char* Name;
    TValues Before;
    TValues After;
  };
  const TCase cases[] = {
      {"a field no index holds", {1, "m", 0}, {1, "m", 7}},
      {"a blank first key field becomes 0", {std::nullopt, "m", 0}, {0, "m", 0}},
      {"a first key field of 0 becomes blank", {0, "m", 0}, {std::nullopt, "m", 0}},
      {"the first key field", {1, "m", 0}, {3, "m", 0}},
      {"the second key field", {1, "m", 0}, {1, "zz", 0}},
      {"only the letter case of the second", {1, "m", 0}, {1, "M", 0}},
  };
  int made = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A table for each case, "Claves1", "Claves2" and so on, so one case's records never mix with
    // another's.
    auto cursor = Open("Claves" + std::to_string(++made));
    // Neighbours on both sides of the places the changed row can move to. Changing N from 1 to 3,
    // for example, takes it from between (1, a) and (1, n) to between (2, a) and (4, a), which
    // makes it record number 7.
    std::vector<TValues> rows = {{std::nullopt, "b", 0}, {0, "a", 0}, {1, "a", 0}, {1, "n", 0},
                                 {1, "z", 0},            {2, "a", 0}, {4, "a", 0}};
    rows.push_back(c.Before);
    Bytes buffer(cursor->GetRecordSize());
    for (const TValues& row : rows) {
      cursor->InitRecord(buffer.data());
      Put(*cursor, buffer.data(), row);
      cursor->AppendRecord(buffer.data());
    }
    // The append left the cursor on the last row.
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
    ASSERT_EQ(Get(*cursor, buffer.data()), c.Before);
    Put(*cursor, buffer.data(), c.After);
    cursor->ModifyRecord(buffer.data());
    // The changed row was appended last and keeps its place in rows, as a modify does not change
    // its record id.
    rows.back() = c.After;
    EXPECT_EQ(Check(*cursor), "");

    const std::vector<size_t> order = Order(rows);
    // Place of the changed row in the expected order, counted from 0; the record number counts
    // from 1.
    const auto rank = std::find(order.begin(), order.end(), rows.size() - 1) - order.begin();
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
    EXPECT_EQ(Get(*cursor, buffer.data()), c.After);
    EXPECT_EQ(cursor->GetRecordNumber(), int32_t(rank) + 1);
    if (size_t(rank) + 1 < order.size()) {
      ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
      EXPECT_EQ(Get(*cursor, buffer.data()), rows[order[size_t(rank) + 1]]);
    } else {
      EXPECT_NE(cursor->GetNextRecord(buffer.data()), 0);
    }
    std::vector<TValues> walked;
    // The full walk shows what the checks around the cursor can miss: an old key left in the index
    // would bring the row up twice, a missing one not at all.
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) walked.push_back(Get(*cursor, buffer.data()));
    std::vector<TValues> expected;
    for (size_t i : order) expected.push_back(rows[i]);
    EXPECT_EQ(walked, expected);
  }
}

// A modify of a field no index holds, which a filter of the cursor then
// hides: the cursor leaves the record for the next one the filter shows.
TEST_F(CursorModifyKeysTest, AModifyThatAFilterHidesMovesToTheNextShownRecord) {
  auto cursor = Open("Filtrada");
  const std::vector<TValues> rows = {{1, "a", 0}, {1, "b", 9}, {1, "c", 0}, {1, "d", 0}};
  Bytes buffer(cursor->GetRecordSize());
  for (const TValues& row : rows) {
    cursor->InitRecord(buffer.data());
    Put(*cursor, buffer.data(), row);
    cursor->AppendRecord(buffer.data());
  }
  // X < 5 hides "b" from the start, so the second record shown is "c".
  cursor->ActivateFilter(cursor->AddFilter("X < 5", nullptr, nullptr, nullptr));
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
  ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
  ASSERT_EQ(Get(*cursor, buffer.data()).A, "c");
  TValues hidden = Get(*cursor, buffer.data());
  hidden.X = 7;
  Put(*cursor, buffer.data(), hidden);
  cursor->ModifyRecord(buffer.data());
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
  EXPECT_EQ(Get(*cursor, buffer.data()).A, "d");
  // "c" is now hidden as well, so "a" and "d" are left and "d" is number 2: the number counts the
  // records the filter shows.
  EXPECT_EQ(cursor->GetRecordNumber(), 2);
  EXPECT_EQ(Check(*cursor), "");
}

// ---------------------------------------------------------------------------
// Lock protocols
// ---------------------------------------------------------------------------

TEST_F(CursorChangesTest, AnOptimisticPostOfAChangedRecordFailsUntilCancelled) {
  // The protocol is set on the session before either cursor is opened.
  Engine.Session().SetLockProtocol(lpOptimistic);
  auto mine = Engine.OpenCursor("Preguntas");
  auto theirs = Engine.OpenCursor("Preguntas");
  Append(*mine, {"a", 1, "a"});
  Bytes edit(mine->GetRecordSize());
  ASSERT_EQ(mine->GetCurrentRecord(edit.data()), 0);
  // Starts the edit. Under the optimistic protocol this keeps nobody out, which is why the other
  // cursor can post its own change below.
  ASSERT_EQ(mine->GetCurrentRecord(edit.data(), true), 0);
  Bytes other = GoTo(*theirs, "a");
  const int32_t three = 3;
  theirs->PutField(kNivel, other.data(), &three, 4);
  theirs->ModifyRecord(other.data());

  // Taken after the other cursor's change, so it holds NIVEL 3; the refused posts must leave
  // exactly that.
  const std::vector<Bytes> before = Files("Preguntas");
  const int32_t five = 5;
  mine->PutField(kNivel, edit.data(), &five, 4);
  EXPECT_EQ(ErrorCodeOf([&] { mine->ModifyRecord(edit.data()); }), ORDO_KEYORRECDELETED);
  EXPECT_TRUE(mine->GetRecordChanged());
  // Posting again does not help: the edit still rests on the record as it was before the other
  // change, and it stays refused until it is cancelled.
  EXPECT_EQ(ErrorCodeOf([&] { mine->ModifyRecord(edit.data()); }), ORDO_KEYORRECDELETED);
  EXPECT_EQ(Files("Preguntas"), before);
  EXPECT_TRUE(mine->GetHeldRecordLocks().empty());
  mine->CancelRecord();
  EXPECT_FALSE(mine->GetRecordChanged());
  // After the cancel the record is read afresh and a new edit started, now from the content the
  // other cursor wrote, so the same change goes through.
  ASSERT_EQ(mine->GetCurrentRecord(edit.data()), 0);
  ASSERT_EQ(mine->GetCurrentRecord(edit.data(), true), 0);
  mine->PutField(kNivel, edit.data(), &five, 4);
  mine->ModifyRecord(edit.data());
  Bytes now(mine->GetRecordSize());
  ASSERT_EQ(theirs->GetCurrentRecord(now.data()), 0);
  int32_t nivel = 0;
  bool blank = true;
  theirs->GetField(kNivel, now.data(), &nivel, 4, blank);
  EXPECT_EQ(nivel, 5);
  EXPECT_EQ(Check(*mine), "");
}

TEST_F(CursorChangesTest, AnOptimisticDeleteEndsTheEditItStartedFrom) {
  Engine.Session().SetLockProtocol(lpOptimistic);
  auto cursor = Engine.OpenCursor("Preguntas");
  Append(*cursor, {"a", 1, "a"});
  Append(*cursor, {"b", 1, "b"});
  Bytes gone = GoTo(*cursor, "a");
  ASSERT_EQ(cursor->GetCurrentRecord(gone.data(), true), 0);
  // The edit begun on "a" must end together with the record. Were it still open, the post of "b"
  // below could be judged against the start of an edit that has nothing to do with it.
  cursor->DeleteRecord(gone.data());
  // Another record, posted without an edit start of its own.
  Bytes edit = GoTo(*cursor, "b");
  const int32_t four = 4;
  cursor->PutField(kNivel, edit.data(), &four, 4);
  // ErrorCodeOf gives 0 when nothing is thrown, so this expects the post to succeed.
  EXPECT_EQ(ErrorCodeOf([&] { cursor->ModifyRecord(edit.data()); }), 0);
  Bytes now = GoTo(*cursor, "b");
  int32_t nivel = 0;
  bool blank = true;
  cursor->GetField(kNivel, now.data(), &nivel, 4, blank);
  EXPECT_EQ(nivel, 4);
  EXPECT_EQ(Check(*cursor), "");
}

TEST_F(CursorChangesTest, PessimisticPostKeepsItsLockOnFailureAndCancelReleasesOnlyItsOwn) {
  auto mine = Engine.OpenCursor("Preguntas");
  auto theirs = Engine.OpenCursor("Preguntas");
  Append(*mine, {"a", 1, "a"});
  Append(*mine, {"b", 1, "b"});
  Bytes edit = GoTo(*mine, "a");
  ASSERT_EQ(mine->GetCurrentRecord(edit.data(), true), 0);
  // The record this cursor has locked for its edit; 0 stands for none.
  const uint32_t locked = mine->GetEditLockedRecord();
  ASSERT_NE(locked, 0u);
  // A failed post keeps the lock, so the edit can be mended and posted.
  mine->PutField(kCodigo, edit.data(), "b", 1);
  EXPECT_EQ(ErrorCodeOf([&] { mine->ModifyRecord(edit.data()); }), ORDO_KEYVIOL);
  EXPECT_EQ(mine->GetEditLockedRecord(), locked);
  // Another cursor's cancel releases nothing of this one.
  GoTo(*theirs, "a");
  // This cursor holds no lock of its own, so its cancel has nothing to release. The refused post
  // below proves that the lock of the first cursor is still in force.
  theirs->CancelRecord();
  Bytes probe(theirs->GetRecordSize());
  ASSERT_EQ(theirs->GetCurrentRecord(probe.data()), 0);
  EXPECT_EQ(ErrorCodeOf([&] { theirs->ModifyRecord(probe.data()); }), ORDO_RECLOCKFAILED);
  // The same buffer is mended and posted without reading the record again, which works because the
  // failed post kept the lock. The successful post then releases it.
  mine->PutField(kCodigo, edit.data(), "z", 1);
  mine->ModifyRecord(edit.data());
  EXPECT_EQ(mine->GetEditLockedRecord(), 0u);
  EXPECT_TRUE(mine->GetHeldRecordLocks().empty());
  EXPECT_EQ(Check(*mine), "");
}

// ---------------------------------------------------------------------------
// A write that fails
// ---------------------------------------------------------------------------

TEST_F(CursorChangesTest, AWriteThatFailsIsUndoneWhicheverWriteItIs) {
  // For each kind of write fault and each kind of change, the change is repeated with its first
  // write failing, then its second, and so on until it gets through. After each failure the table
  // must be as before, so each round starts from the same records.
  const std::vector<std::string> ops = {"append", "key modify", "modify", "delete"};
  for (const test::TWriteFault& fault : test::WriteFaults()) {
    for (const std::string& op : ops) {
      auto cursor = Engine.OpenCursor("Preguntas");
      cursor->SetIndexName("PorNombre");
      // True on the first pass alone; later passes work on the same table, brought back at the end
      // of each one.
      if (cursor->GetTableRecordCount() == 0) {
        // Enough records for index pages to split and deleted slots to reuse.
        for (int i = 0; i < 300; ++i) {
          const std::string n = "r" + std::to_string(1000 + i);
          Append(*cursor, {n, 1, n});
        }
        // Removes r1000, r1003 and so on up to r1297, 100 records in all. r1001, which the
        // operations below work on, is not among them.
        for (int i = 0; i < 300; i += 3) {
          Bytes r = GoTo(*cursor, "r" + std::to_string(1000 + i));
          cursor->DeleteRecord(r.data());
        }
      }
      // Performs one change from the position on "r1001". The key modify moves the record to the
      // end of the name order as "zz", while the plain modify touches NIVEL, which no index holds.
      const auto run = [&](Bytes& b) {
        if (op == "append") {
          Bytes r = Record(*cursor, {"r1001a", 1, "r1001a"});
          cursor->AppendRecord(r.data());
        } else if (op == "delete") {
          cursor->DeleteRecord(b.data());
        } else {
          Bytes r = b;
          const int32_t nivel = 3;
          cursor->PutField(kNivel, r.data(), &nivel, 4);
          if (op == "key modify") cursor->PutField(kNombre, r.data(), "zz", 2);
          cursor->ModifyRecord(r.data());
        }
      };
      // k is the number of writes let through before one fails. The loop has no limit of its own:
      // it ends when the change needs no more than k writes, so that no fault is injected.
      for (int k = 0;; ++k) {
        SCOPED_TRACE(std::string(fault.Name) + " " + op + " write " + std::to_string(k));
        Bytes b = GoTo(*cursor, "r1001");
        const std::vector<Bytes> before = FilesBesideCounters("Preguntas");
        const std::vector<Bytes> whole = Files("Preguntas");
        TDataTable& table = *cursor->GetTable();
        const uint32_t dataBefore = table.GetDataChangeCount();
        const uint32_t indexBefore = table.GetIndexChangeCount();
        uint16_t code = 0;
        int injected = 0;
        {
          // The faults last for this block alone, so the checks below work with real writes. The
          // number injected has to be read before the block ends, while the seam still exists.
          TScopedOsFaults seam;
          seam.Add({TOsCall::Pwrite, fault.Error, k, 1, fault.ShortCount});
          code = ErrorCodeOf([&] { run(b); });
          injected = seam.Injected(TOsCall::Pwrite);
        }
        EXPECT_FALSE(cursor->GetTable()->GetWriteLocked());
        EXPECT_TRUE(cursor->GetHeldRecordLocks().empty());
        EXPECT_EQ(cursor->GetIndexName(), "PorNombre");
        // An ASSERT, because further rounds on a damaged table would tell nothing.
        ASSERT_EQ(Check(*cursor), "");
        if (injected == 0) {
          // Past the change's last write: it went through.
          EXPECT_EQ(code, 0);
          // At least one write must have failed before the change succeeds. A success at k = 0
          // would mean that the change made no write the seam could see, and nothing was tested.
          EXPECT_GT(k, 0);
          break;
        }
        EXPECT_EQ(code, ORDO_WRITEERR);
        // The bytes are back; the counters moved on, never back, unless the
        // write that failed was the table journal's before any byte of the
        // table changed.
        ASSERT_EQ(FilesBesideCounters("Preguntas"), before);
        EXPECT_GE(table.GetDataChangeCount(), dataBefore);
        EXPECT_GE(table.GetIndexChangeCount(), indexBefore);
        // The bytes beside the counters are already known to be equal, so a difference here lies
        // in the counters, and at least one of the two must have gone up.
        if (Files("Preguntas") != whole) {
          EXPECT_GT(
              table.GetDataChangeCount() - dataBefore + table.GetIndexChangeCount() - indexBefore,
              0u);
        }
        EXPECT_EQ(CurrentNombre(*cursor), "r1001");
      }
      // Back to the records before the change for the next case.
      if (op == "append") {
        Bytes r = GoTo(*cursor, "r1001a");
        cursor->DeleteRecord(r.data());
      } else if (op == "delete") {
        Append(*cursor, {"r1001", 1, "r1001"});
      } else if (op == "key modify") {
        Bytes r = GoTo(*cursor, "zz");
        cursor->PutField(kNombre, r.data(), "r1001", 5);
        cursor->ModifyRecord(r.data());
      }
      EXPECT_EQ(Check(*cursor), "");
    }
  }
}

}  // namespace
}  // namespace ordo
