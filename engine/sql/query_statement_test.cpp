// The statement object: binding parameter values by position, the setters
// and callbacks, the rights asked per statement kind, and the release of
// everything a parsed statement holds.
#include "engine/sql/query_statement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/expr/exp_token.h"
#include "engine/files/field_types.h"
#include "engine/sql/testing/statement_fixture.h"

namespace ordo::sql {
namespace {

using test::TStatementFixture;

// Adds nothing to the shared fixture; Parse, Engine and Statement, used by the tests below, come
// from the base class.
class QueryStatementTest : public TStatementFixture {};

// A parameter buffer built the way the query component lays it out: per
// parameter a descriptor and, at its offset, a null byte and the value.
class TParamBuffer {
 public:
  // The descriptor comes first because it takes its offset from the current end of Values. Each
  // integer then adds five bytes, the null byte and four of value, and a null parameter still
  // carries its four value bytes.
  void AddInteger(int32_t value, bool isNull = false) {
    TFieldDescriptor& d = NewDescriptor(eftInteger, 0, 4);
    WriteSlot(d, isNull, &value, 4);
  }
  // size counts the terminator, so it must be at least 1 and at most size - 1 characters are
  // copied. "abc" with size 11 is written as three characters and eight zeros.
  void AddString(const std::string& text, uint8_t size) {
    TFieldDescriptor& d = NewDescriptor(eftString, 0, size);
    std::vector<uint8_t> value(size, 0);
    std::memcpy(value.data(), text.data(), std::min<size_t>(text.size(), size - 1));
    WriteSlot(d, false, value.data(), size);
  }
  // The slot holds a four-byte length and then the eight-byte address of the data, not the data
  // itself, so the caller's bytes must stay alive until SetParams has run. PhysicalSize is 8
  // although 12 bytes follow the null byte.
  void AddBlob(uint8_t subType, const uint8_t* data, uint32_t length) {
    TFieldDescriptor& d = NewDescriptor(eftBlob, subType, 8);
    uint8_t slot[12];
    std::memcpy(slot, &length, 4);
    std::memcpy(slot + 4, &data, 8);
    WriteSlot(d, false, slot, 12);
  }
  // The pointer array is rebuilt on each call, so a returned pointer holds only until the next
  // call, and a parameter added later is missing from it.
  const TFieldDescriptor* const* Descriptors() {
    pointers_.clear();
    for (auto& d : descriptors_) pointers_.push_back(d.get());
    return pointers_.data();
  }
  uint16_t Count() const { return static_cast<uint16_t>(descriptors_.size()); }
  std::vector<uint8_t> Values;
  // Lets a test damage a descriptor after it was built; at least one parameter must have been
  // added.
  TFieldDescriptor& Last() { return *descriptors_.back(); }

 private:
  // Offset is the size of Values at this moment, so the matching WriteSlot has to follow before
  // another descriptor is made. It has 16 bits; the largest buffer here, 1025 integers of five
  // bytes, ends at 5125 and fits.
  TFieldDescriptor& NewDescriptor(uint8_t type, uint8_t subType, uint8_t size) {
    descriptors_.push_back(std::make_unique<TFieldDescriptor>());
    TFieldDescriptor& d = *descriptors_.back();
    std::memset(&d, 0, sizeof d);
    d.FieldType = type;
    d.SubType = subType;
    d.PhysicalSize = size;
    d.Offset = static_cast<uint16_t>(Values.size());
    return d;
  }
  // The leading byte is 0 for a null and 1 for a value that is present, the reverse of the isNull
  // argument.
  void WriteSlot(const TFieldDescriptor&, bool isNull, const void* value, size_t size) {
    Values.push_back(isNull ? 0 : 1);
    const auto* bytes = static_cast<const uint8_t*>(value);
    Values.insert(Values.end(), bytes, bytes + size);
  }
  // Held by pointer so that a descriptor keeps its address when the vector grows; the references
  // from NewDescriptor and the array from Descriptors rely on that.
  std::vector<std::unique_ptr<TFieldDescriptor>> descriptors_;
  std::vector<const TFieldDescriptor*> pointers_;
};

// Copies the bytes out rather than casting the pointer, so the value needs no alignment; the token
// must hold at least four bytes.
int32_t IntegerOf(const TExpToken& token) {
  int32_t v;
  std::memcpy(&v, token.Value, 4);
  return v;
}

TEST_F(QueryStatementTest, ValuesBindByPositionAndExtraValuesAreIgnored) {
  TQueryStatement& s = Parse("SELECT a FROM t WHERE b = ? AND c = ?");
  ASSERT_EQ(s.ParameterTokens().size(), 2u);
  for (const TExpToken* t : s.ParameterTokens()) EXPECT_TRUE(t->IsNull);
  TParamBuffer params;
  params.AddInteger(7);
  params.AddString("abc", 11);
  // A third value for a statement with two markers; it must neither fail nor shift the first two.
  params.AddInteger(9);
  s.SetParams(params.Count(), params.Descriptors(), params.Values.data(),
              static_cast<uint32_t>(params.Values.size()));
  const TExpToken& first = *s.ParameterTokens()[0];
  const TExpToken& second = *s.ParameterTokens()[1];
  EXPECT_FALSE(first.IsNull);
  EXPECT_EQ(first.DataType, eftInteger);
  EXPECT_EQ(first.ValueSize, 4);
  EXPECT_EQ(IntegerOf(first), 7);
  EXPECT_FALSE(second.IsNull);
  EXPECT_EQ(second.DataType, eftString);
  // ValueSize is the declared size of 11, terminator and padding included, while StringValue gives
  // only the three characters.
  EXPECT_EQ(second.ValueSize, 11);
  EXPECT_EQ(second.StringValue(), "abc");
}

TEST_F(QueryStatementTest, ANullValueSetsTheNullFlagAndExtraMarkersStayNull) {
  TQueryStatement& s = Parse("INSERT INTO t VALUES (?, ?, ?)");
  TParamBuffer params;
  // The value 5 travels with the null byte, so a binding that looked at the value alone would be
  // caught.
  params.AddInteger(5, true);
  params.AddInteger(6);
  s.SetParams(params.Count(), params.Descriptors(), params.Values.data(),
              static_cast<uint32_t>(params.Values.size()));
  EXPECT_TRUE(s.ParameterTokens()[0]->IsNull);
  EXPECT_FALSE(s.ParameterTokens()[1]->IsNull);
  EXPECT_TRUE(s.ParameterTokens()[2]->IsNull);
  // Two values for three markers: the last token is never bound and so has no data type either.
  EXPECT_EQ(s.ParameterTokens()[2]->DataType, 0);
}

TEST_F(QueryStatementTest, MemoAndBlobValuesAreCopied) {
  TQueryStatement& s = Parse("UPDATE t SET m = ?, b = ?");
  const std::string memo = "texto largo";
  auto memoData = std::make_unique<uint8_t[]>(memo.size());
  std::memcpy(memoData.get(), memo.data(), memo.size());
  auto blobData = std::make_unique<uint8_t[]>(5);
  for (uint8_t i = 0; i < 5; ++i) blobData[i] = static_cast<uint8_t>(0xF0 + i);
  TParamBuffer params;
  params.AddBlob(efsMemo, memoData.get(), static_cast<uint32_t>(memo.size()));
  params.AddBlob(efsBinary, blobData.get(), 5);
  s.SetParams(params.Count(), params.Descriptors(), params.Values.data(),
              static_cast<uint32_t>(params.Values.size()));
  // The caller's buffers go away; the statement keeps its copies.
  memoData.reset();
  // From here a token that had kept the address from the slot would read freed memory.
  blobData.reset();
  const TExpToken& m = *s.ParameterTokens()[0];
  EXPECT_EQ(m.DataType, eftBlob);
  EXPECT_EQ(m.SubType, efsMemo);
  // A memo gains one byte for a terminator, so the 11 characters take 12 bytes; reading the value
  // as a C string below depends on it.
  EXPECT_EQ(m.ValueSize, static_cast<int32_t>(memo.size()) + 1);
  EXPECT_EQ(m.Decimals, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Value)), memo);
  const TExpToken& b = *s.ParameterTokens()[1];
  // A binary blob gets no terminator: five bytes in, five bytes held.
  EXPECT_EQ(b.ValueSize, 5);
  for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(b.Value[i], 0xF0 + i);
}

TEST_F(QueryStatementTest, DescriptorsOutsideTheBufferAreRefusedBeforeAnyBinding) {
  // As built, the two integers fill ten bytes and the second starts at offset 5, with its value in
  // bytes 6 to 9. One byte less cuts that value short, and offset 65535 puts even its null byte
  // outside.
  const struct {
    const char* Name;
    int32_t Shorten;        // bytes taken off the buffer's real size
    uint16_t SecondOffset;  // 0: as built
    const char* Message;
  } cases[] = {
      {"value cut short", 1, 0, "Parameter 2 lies outside the parameter buffer"},
      {"null byte beyond the end", 0, 65535, "Parameter 2 lies outside the parameter buffer"},
      {"whole buffer fits", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TQueryStatement& s = Parse("SELECT a FROM t WHERE b = ? AND c = ?");
    TParamBuffer params;
    params.AddInteger(1);
    params.AddInteger(2);
    // Only the second descriptor is moved, so the first stays valid and would show whether binding
    // had begun before the check was complete.
    if (c.SecondOffset != 0) params.Last().Offset = c.SecondOffset;
    std::string message;
    try {
      s.SetParams(params.Count(), params.Descriptors(), params.Values.data(),
                  static_cast<uint32_t>(params.Values.size() - c.Shorten));
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, ORDO_SQLPARSE);
      message = e.ContextStrings[6];
    }
    // The message stays empty when SetParams does not throw, which is what the fitting case
    // expects.
    EXPECT_EQ(message, c.Message);
    // Nothing is bound when any descriptor is refused.
    EXPECT_EQ(s.ParameterTokens()[0]->IsNull, !message.empty());
  }
}

// The limit applies to the number of values passed, not to the markers: one marker with 1025
// values is refused, and nothing is bound.
TEST_F(QueryStatementTest, MoreThan1024ParametersAreRefused) {
  TQueryStatement& s = Parse("SELECT a FROM t WHERE b = ?");
  TParamBuffer params;
  for (int i = 0; i < 1025; ++i) params.AddInteger(i);
  EXPECT_THROW(s.SetParams(params.Count(), params.Descriptors(), params.Values.data(),
                           static_cast<uint32_t>(params.Values.size())),
               EOrdoEngineError);
  EXPECT_TRUE(s.ParameterTokens()[0]->IsNull);
  // The same buffers with a count of 1024 pass, so the limit is inclusive and bytes left over at
  // the end of the buffer do no harm.
  s.SetParams(1024, params.Descriptors(), params.Values.data(),
              static_cast<uint32_t>(params.Values.size()));
  EXPECT_FALSE(s.ParameterTokens()[0]->IsNull);
}

TEST_F(QueryStatementTest, AMarkerOfALaterStatementReadsAsNull) {
  TQueryStatement& s = Parse("SELECT a FROM t WHERE b = ?; DELETE FROM t WHERE c = ?");
  TParamBuffer params;
  params.AddInteger(1);
  // Only the first statement has been parsed at this point, so this value has no marker to go to
  // and is not kept for the second statement.
  params.AddInteger(2);
  s.SetParams(params.Count(), params.Descriptors(), params.Values.data(),
              static_cast<uint32_t>(params.Values.size()));
  EXPECT_FALSE(s.ParameterTokens()[0]->IsNull);
  ASSERT_FALSE(s.AtEndOfText());
  s.ParseNextStatement();
  EXPECT_EQ(s.StatementKind, skDelete);
  // One query and one marker, not two of each: parsing the next statement replaces what the
  // previous one held.
  ASSERT_EQ(s.Queries().size(), 1u);
  ASSERT_EQ(s.ParameterTokens().size(), 1u);
  EXPECT_TRUE(s.ParameterTokens()[0]->IsNull);
  EXPECT_TRUE(s.AtEndOfText());
}

TEST_F(QueryStatementTest, AScriptParsesOneStatementAtATime) {
  TQueryStatement& s = Parse("START TRANSACTION; UPDATE t SET a = 1; ROLLBACK;");
  std::vector<uint8_t> kinds{s.StatementKind};
  // Parse has already taken the first statement. The semicolon after ROLLBACK must not yield a
  // fourth, empty one.
  while (!s.AtEndOfText()) {
    s.ParseNextStatement();
    kinds.push_back(s.StatementKind);
  }
  EXPECT_EQ(kinds, (std::vector<uint8_t>{skStartTransaction, skUpdate, skRollback}));
}

TEST_F(QueryStatementTest, DestroyingAParsedStatementReleasesEveryNode) {
  // The count is compared with its value before the statement existed, so tokens held elsewhere do
  // not matter.
  const int64_t before = ExpTokensInUse();
  {
    TQueryStatement s(Engine.Directory());
    s.Parse(
        "SELECT a, SUM(b) FROM t x LEFT JOIN u ON x.k = u.k WHERE a IN (SELECT c FROM v WHERE "
        "d IN (SELECT e FROM w)) AND f = ? GROUP BY a HAVING SUM(b) > 1 UNION SELECT g, h FROM y "
        "ORDER BY 1");
    // The four are the outer SELECT, the two nested IN queries and the SELECT after UNION.
    EXPECT_EQ(s.Queries().size(), 4u);
    EXPECT_GT(ExpTokensInUse(), before);
  }
  EXPECT_EQ(ExpTokensInUse(), before);
  {
    TQueryStatement s(Engine.Directory());
    s.Parse("INSERT INTO t (a, b) SELECT c, d FROM u JOIN v ON u.k = v.k WHERE e = ?");
    // The INSERT counts as one query and the SELECT that feeds it as the other.
    EXPECT_EQ(s.Queries().size(), 2u);
    // A failed parse leaves a partly filled query behind; it goes too, and
    // so do the markers it had registered.
    EXPECT_THROW(s.Parse("SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d = ) "),
                 EOrdoEngineError);
    // The error is the stray x after a complete VALUES list, so both markers were already
    // registered when the parse failed.
    EXPECT_THROW(s.Parse("INSERT INTO t VALUES (?, ?) x"), EOrdoEngineError);
    EXPECT_TRUE(s.ParameterTokens().empty());
    // Parsing again starts from a new master query.
    s.Parse("SELECT a FROM t");
    s.Parse("SELECT b, c FROM u");
    // Two fields, not three: the second parse did not add to the list left by the first.
    EXPECT_EQ(s.CurrentQuery().ResultFields.size(), 2u);
  }
  EXPECT_EQ(ExpTokensInUse(), before);
}

TEST_F(QueryStatementTest, RightsAreAskedWithTheOperationOfTheKind) {
  std::vector<uint8_t> asked;
  Engine.Session().DatabaseRightCallback = [&](TDataDirectory&, uint8_t operation) {
    asked.push_back(operation);
  };
  const struct {
    const char* Text;
    int32_t Operation;  // -1: nothing asked
  } cases[] = {
      {"INSERT INTO t VALUES (1)", 1},
      {"UPDATE t SET a = 1", 2},
      {"DELETE FROM t", 3},
      {"SELECT a FROM t", 4},
      {"START TRANSACTION", -1},
      {"ROLLBACK", -1},
      {"COMMIT", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    asked.clear();
    // The list is cleared before Parse, so a right asked during parsing would show up as well.
    // CheckRight is called directly and nothing is executed.
    Parse(c.Text).CurrentQuery().CheckRight(Engine.Directory());
    if (c.Operation < 0)
      EXPECT_TRUE(asked.empty());
    else
      EXPECT_EQ(asked, std::vector<uint8_t>{static_cast<uint8_t>(c.Operation)});
  }
  // The definition kinds, set as their parser will.
  const std::pair<uint8_t, uint8_t> kinds[] = {{skCreateTable, 4},
                                               {skCreateIndex, 4},
                                               {skAlterTable, 5},
                                               {skDropTable, 6},
                                               {skDropIndex, 6}};
  for (const auto& [kind, operation] : kinds) {
    asked.clear();
    // COMMIT asks for no right of its own, as the cases above show, so whatever is asked here
    // comes from the kind set by hand.
    TDataQuery& q = Parse("COMMIT").CurrentQuery();
    q.StatementKind = kind;
    q.CheckRight(Engine.Directory());
    EXPECT_EQ(asked, std::vector<uint8_t>{operation}) << int(kind);
  }
}

TEST_F(QueryStatementTest, CallbacksAndRowLimit) {
  TQueryStatement& s = Parse("SELECT a FROM t");
  // With no callback set, the password call answers false and the progress call leaves abort as it
  // was.
  EXPECT_FALSE(s.CallPasswordCallback());
  bool abort = false;
  s.CallProgressCallback(50, abort);
  EXPECT_FALSE(abort);
  s.SetPasswordCallback([](TQueryStatement&) { return true; });
  std::vector<uint16_t> seen;
  s.SetProgressCallback([&](TQueryStatement&, uint16_t percent, bool& stop) {
    seen.push_back(percent);
    stop = percent >= 50;
  });
  EXPECT_TRUE(s.CallPasswordCallback());
  // Progress raised on the query reaches the callback set on the statement, and its stop flag
  // comes back through abort: 25 lets the work go on, 50 ends it.
  s.CurrentQuery().DoProgress(25, abort);
  EXPECT_FALSE(abort);
  s.CurrentQuery().DoProgress(50, abort);
  EXPECT_TRUE(abort);
  EXPECT_EQ(seen, (std::vector<uint16_t>{25, 50}));
  s.SetMaxRowCount(10);
  EXPECT_EQ(s.MaxRowCount, 10);
  // The limit is passed on to the current query as well as kept on the statement.
  EXPECT_EQ(s.CurrentQuery().MaxRowCount, 10);
}

TEST_F(QueryStatementTest, ResetPutsTheParseFieldsBackToTheirDefaults) {
  TDataQuery& q =
      Parse(
          "SELECT DISTINCT a INTO MEMORY r FROM t WITH LOCKS UNION SELECT b FROM s ORDER BY 1 "
          "NOCASE TOP 3")
          .CurrentQuery();
  q.Reset();
  // A newly built query supplies the expected values, so a changed default needs no change here.
  TDataQuery fresh(*Statement);
  EXPECT_EQ(q.Distinct, fresh.Distinct);
  EXPECT_EQ(q.Memory, fresh.Memory);
  EXPECT_EQ(q.TargetTable, fresh.TargetTable);
  EXPECT_EQ(q.HasUnion, fresh.HasUnion);
  EXPECT_EQ(q.UnionAll, fresh.UnionAll);
  EXPECT_EQ(q.HasOrderBy, fresh.HasOrderBy);
  EXPECT_EQ(q.OrderByNoCase, fresh.OrderByNoCase);
  EXPECT_EQ(q.Top, fresh.Top);
  EXPECT_EQ(q.BlobBlockSize, fresh.BlobBlockSize);
  EXPECT_EQ(q.UserMajorVersion, fresh.UserMajorVersion);
  EXPECT_EQ(q.LastAutoInc, fresh.LastAutoInc);
  EXPECT_EQ(q.WithLocks, fresh.WithLocks);
  EXPECT_EQ(q.StatementKind, fresh.StatementKind);
  // Lists are left for their owner.
  EXPECT_EQ(q.ResultFields.size(), 1u);
}

TEST_F(QueryStatementTest, ResultCursorsAndDirectoriesAreReleasedOnceWhoeverOwnsThem) {
  Engine.CreateTable("Temas", ordo::test::SampleTableLayout());
  const size_t directories = Engine.Session().GetDirectoryCount();
  {
    TQueryStatement s(Engine.Directory());
    s.Parse("SELECT * FROM Temas x JOIN Temas y ON x.a = y.a WHERE x.b IN (SELECT c FROM u)");
    // A stored result: the query's own cursor on its own directory.
    TDataQuery& stored = s.CurrentQuery();
    // release() hands the cursor to the query, which must free it when the statement goes.
    stored.ResultCursor = Engine.OpenCursor("Temas").release();
    stored.ResultDirectory =
        &Engine.Session().OpenDataDirectory("Result", Engine.Directory().GetDirectoryPath());
    // A live result: the cursor belongs to a source table.
    TDataQuery& live = *static_cast<TDataQuery*>(s.NewQuery());
    auto* table = static_cast<TSourceTable*>(live.NewSourceTable());
    table->Cursor = Engine.OpenCursor("Temas").release();
    live.ResultCursor = table->Cursor;
    // Marks the cursor as the source table's. Both objects point at the same one, and without the
    // flag the query would free it a second time.
    live.SourceCursor = true;
    // Shows that the table is open while the cursors live, so the null result after the block
    // proves that they were closed.
    EXPECT_NE(Engine.Directory().FindTable("Temas", false), nullptr);
  }
  // Every cursor closed (the table object is gone) and freed once (ASan).
  EXPECT_EQ(Engine.Directory().FindTable("Temas", false), nullptr);
  // The directory opened for the stored result has to be gone too, not only its cursor.
  EXPECT_EQ(Engine.Session().GetDirectoryCount(), directories);
}

TEST_F(QueryStatementTest, AServerSideSessionNamesDatabasesWithoutOuterBackslashes) {
  TDataSession session(true);
  TDataDirectory directory(session, "Ventas", Engine.FolderPath());
  {
    // The inner block ends the statement before the directory it works on is destroyed.
    TQueryStatement s(directory);
    s.Parse("SELECT * FROM t, '\\Datos\\Pedidos\\u.dat', 'c:\\x\\v'");
    const TDataQuery& q = s.CurrentQuery();
    // A table without a path takes the directory's own name as its database.
    EXPECT_EQ(q.SourceTables[0]->Database, "Ventas");
    EXPECT_EQ(q.SourceTables[1]->Database, "Datos\\Pedidos");
    EXPECT_EQ(q.SourceTables[1]->TableName, "u");
    EXPECT_EQ(q.SourceTables[2]->Database, "c:\\x");
  }
  directory.Destroy();
}

}  // namespace
}  // namespace ordo::sql
