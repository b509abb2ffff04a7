/*
 * Serves column values to the evaluator from an in-memory record and stands in for its cursors,
 * counting calls so that tests can see what was evaluated. Read copies a field into the token's
 * own buffer, whereas Place lends a pointer to the bytes and answers false where only a copy will
 * do. Field numbers listed in Failing raise in both.
 */
#include "engine/expr/testing/fake_record.h"

#include <algorithm>

#include "engine/expr/type_check.h"
#include "engine/expr/value_access.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"

namespace ordo::test {

void TFakeRecord::Read(TExpressionOwner*, void* record, TExpToken& token) {
  auto* r = static_cast<TFakeRecord*>(record);
  ++r->Reads;
  if (std::find(r->Failing.begin(), r->Failing.end(), token.FieldNo) != r->Failing.end())
    RaiseEngineError(ORDO_INVALIDFILTER, {.Message = "column read that should not happen"});
  const TField& f = r->Fields.at(token.FieldNo - 1);
  token.SourceTable = r->Source;
  const bool text = token.DataType == eftString || token.DataType == eftBlob;
  // Texts get one byte more than their length; the zeroed buffer then supplies the terminator, so
  // "abc" gives size 4.
  const int32_t size = text ? static_cast<int32_t>(f.Bytes.size()) + 1 : token.ValueSize;
  token.AllocValue(size);
  std::memset(token.Value, 0, static_cast<size_t>(size));
  if (!f.IsNull)
    std::memcpy(token.Value, f.Bytes.data(), std::min(f.Bytes.size(), static_cast<size_t>(size)));
  token.ValueSize = size;
  token.IsNull = f.IsNull;
}

bool TFakeRecord::Place(TExpressionOwner*, void* record, const TExpToken& column,
                        TColumnBytes& bytes) {
  auto* r = static_cast<TFakeRecord*>(record);
  if (std::find(r->Failing.begin(), r->Failing.end(), column.FieldNo) != r->Failing.end())
    RaiseEngineError(ORDO_INVALIDFILTER, {.Message = "column read that should not happen"});
  const TField& f = r->Fields.at(column.FieldNo - 1);
  const bool text = column.DataType == eftString || column.DataType == eftBlob;
  if (text || column.ValueSize <= 0 || (!f.IsNull && f.Bytes.size() != size_t(column.ValueSize)))
    return false;
  ++r->Placed;
  // The pointer leads into the record itself, so it holds only until the field is set again.
  bytes.Value = reinterpret_cast<const uint8_t*>(f.Bytes.data());
  bytes.Size = static_cast<uint32_t>(column.ValueSize);
  bytes.IsNull = f.IsNull;
  return true;
}

bool TFakeCursor::TextSearch(uint16_t fieldNo, std::string_view search, std::string_view text) {
  ++SearchCalls;
  LastFieldNo = fieldNo;
  return !search.empty() && text.find(search) != std::string_view::npos;
}

int32_t TFakeCursor::TextOccurs(uint16_t fieldNo, std::string_view search, std::string_view text) {
  ++SearchCalls;
  LastFieldNo = fieldNo;
  if (search.empty()) return 0;
  int32_t n = 0;
  // The search goes on after the whole match, so matches do not overlap: "aa" occurs twice in
  // "aaaa" and once in "aaa".
  for (size_t at = text.find(search); at != std::string_view::npos;
       at = text.find(search, at + search.size()))
    ++n;
  return n;
}

void TFakeSubSelect::FilterSubSelectResult(TExpToken* comparison) {
  ++FilterCalls;
  const int32_t v = values::Int32Of(*comparison->Left);
  const bool isNull = comparison->Left->IsNull;
  Result.RecordCount = 0;
  // Duplicates count: with Values 5, 5 and 7, a left side of 5 gives two records. NULL gives none.
  for (int32_t x : Values)
    if (!isNull && x == v) ++Result.RecordCount;
}

TExpToken* ParseCheckedFilter(TFakeColumns& columns, std::string_view text, uint8_t flags,
                              bool conditionContext) {
  TExpressionParser parser;
  parser.ErrorCode = ORDO_INVALIDFILTER;
  parser.ErrorTableName = "T";
  parser.ContextName = "filter expression";
  parser.SetText(text);
  parser.NextToken();
  // The holder frees the tree if the check raises. The check rewrites nodes in place, so the root
  // released below is still the parsed one.
  TExpTreeHolder tree(parser.ParseWholeExpression(flags));
  CheckExpressionTypes(ORDO_INVALIDFILTER, "", "T", true, conditionContext, &TFakeColumns::Resolve,
                       &columns, nullptr, tree.get(), "filter expression");
  return tree.release();
}

}  // namespace ordo::test
