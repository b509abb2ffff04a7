#pragma once
// Test support for evaluation: an in-memory record of typed field values,
// the column reader that serves it, and a cursor double for the functions
// that call a cursor (full-text search, last auto-increment value, record
// count of a sub-select).

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/testing/expr_fakes.h"

namespace ordo::test {

// One record: for each field (FieldNo 1, 2, ...) its value bytes in the
// engine encoding (strings without terminator) or NULL.
class TFakeRecord {
 public:
  struct TField {
    bool IsNull = true;
    std::string Bytes;
  };
  explicit TFakeRecord(size_t fieldCount) : Fields(fieldCount) {}

  std::vector<TField> Fields;
  // The source table the reader stores in every column token (or nil).
  TSourceTable* Source = nullptr;
  // Field numbers whose reading raises (to show what is not evaluated).
  std::vector<uint16_t> Failing;
  // Number of column reads, and of columns placed (Place answering True).
  int64_t Reads = 0;
  int64_t Placed = 0;

  template <class T>
  void Set(uint16_t fieldNo, T value) {
    TField& f = Fields.at(fieldNo - 1);
    f.IsNull = false;
    f.Bytes.assign(reinterpret_cast<const char*>(&value), sizeof(T));
  }
  void SetText(uint16_t fieldNo, std::string_view text) {
    TField& f = Fields.at(fieldNo - 1);
    f.IsNull = false;
    f.Bytes.assign(text);
  }
  void SetNull(uint16_t fieldNo) {
    TField& f = Fields.at(fieldNo - 1);
    f.IsNull = true;
    f.Bytes.clear();
  }

  // The column reader: Owner is unused, RecordContext the TFakeRecord.
  static void Read(TExpressionOwner* owner, void* record, TExpToken& token);
  // The column placer over the same record: a field's bytes in place when
  // they are the bytes Read gives (a non-text field holding exactly the
  // column's size), else False.
  static bool Place(TExpressionOwner* owner, void* record, const TExpToken& column,
                    TColumnBytes& bytes);
};

// A cursor that answers TEXTSEARCH by a plain substring search, TEXTOCCURS
// by the substring count, and returns fixed numbers for the rest; it counts
// its calls.
class TFakeCursor : public TEvaluationCursor {
 public:
  int32_t LastAutoInc = 0;
  int64_t RecordCount = 0;
  int32_t SearchCalls = 0;
  uint16_t LastFieldNo = 0;
  bool TextSearch(uint16_t fieldNo, std::string_view search, std::string_view text) override;
  int32_t TextOccurs(uint16_t fieldNo, std::string_view search, std::string_view text) override;
  int32_t GetLastAutoIncValue() override { return LastAutoInc; }
  int64_t GetRecordCount() override { return RecordCount; }
};

// A source table standing for a cursor (IsSql: an SQL source table, else a
// filter's own cursor).
class TFakeEvaluationSource : public TFakeSourceTable, public TEvaluationSource {
 public:
  TFakeEvaluationSource(TFakeCursor* cursor, bool isSql) : Cursor(cursor), IsSql(isSql) {}
  TFakeCursor* Cursor;
  bool IsSql;
  TEvaluationCursor* SourceCursor() override { return Cursor; }
  bool IsSqlSourceTable() const override { return IsSql; }
};

// A sub-select query whose result cursor shows RecordCount records when the
// last filter handed to it compares equal to one of Values (integers).
class TFakeSubSelect : public TFakeDataQuery, public TSubSelectResult {
 public:
  std::vector<int32_t> Values;
  TFakeCursor Result;
  int32_t FilterCalls = 0;
  void FilterSubSelectResult(TExpToken* comparison) override;
  TEvaluationCursor* ResultCursor() override { return &Result; }
};

// Parses text as a filter of table T over columns (with the parse flags)
// and type-checks it (conditionContext as given); errors are raised with
// 10051 as for a filter. The tree belongs to the caller.
TExpToken* ParseCheckedFilter(TFakeColumns& columns, std::string_view text,
                              uint8_t flags = pfPredicates, bool conditionContext = true);

}  // namespace ordo::test
