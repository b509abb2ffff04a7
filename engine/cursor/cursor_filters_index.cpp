// The filter engine's index-answered path: which nodes of a filter's tree an index
// answers (the marks of OptimizeFilterCondition), the choice of that index,
// the key ranges of conditions, their counts from the keys-below counts of
// the inner pages, and the records of a range marked into a bitmap.
//
// A range is bounded by places in the index's own order rather than by
// neighbouring keys: "before (after) the keys that equal this key over its
// first n bytes". The index's comparison decides every bound, so a range
// holds exactly the keys whose first field satisfies the condition, in byte
// order and under a locale's collation alike, on ascending and descending
// indexes, without stepping keys through the collation.
//
// In index order the first field's keys run in value order (or reversed on
// a descending index or field) with the NULL keys before (after) them. So
// each comparison against a constant is one run of keys: = the keys equal
// to it, < those between the NULLs and them, and so on. Between strings an
// ordering comparison reads a NULL as the empty text, the lowest value, so
// there the NULL keys join the lower side.
//
// The evaluator decides every result: a node is answered from an index
// only when the index's keys order and compare its values as the evaluator
// does: the constant of the field's own type and fitting its key; texts
// only under the table's collation (in byte order the keys are bytes but
// the evaluator still collates texts, so only null tests are answered
// there); no prefix matches, whose keys need not be neighbours under a
// collation. Anything else is evaluated record by record.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/cursor/cursor_filters.h"
#include "engine/expr/expression_parser.h"
#include "engine/files/engine_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_page.h"
#include "engine/storage/record.h"

namespace ordo {

namespace {

// A build or count that met a change runs again; the third restart means
// the files contradict themselves.
constexpr int32_t kMaxIndexRestarts = 2;

bool ColumnOperand(const TExpToken* node, const TExpToken*& column, bool& upper) {
  if (node == nullptr) return false;
  if (node->Kind == ekColumn) {
    column = node;
    upper = false;
  } else if (TExpressionParser::IsUpperOfColumn(node)) {
    column = node->Arguments[0];
    upper = true;
  } else {
    return false;
  }
  return column->FieldNo != 0;
}

bool IsConstantOperand(const TExpToken* node) {
  return node != nullptr && node->Kind == ekConstant && !node->IsParam;
}

// TEXTSEARCH(text IN column), bare or compared = TRUE: its search text and
// column.
bool TextSearchLeaf(const TExpToken& node, const TExpToken*& search, const TExpToken*& column) {
  const TExpToken* function = &node;
  if (node.Kind == ekBinary && node.Code == eoEqual) {
    const TExpToken* right = node.Right;
    if (right == nullptr || right->Kind != ekConstant || right->IsNull ||
        right->DataType != eftBoolean || right->ValueSize < 1 || right->Value[0] == 0) {
      return false;
    }
    function = node.Left;
  }
  if (!TExpressionParser::IsTextSearchFunction(function) || function->ArgumentCount() != 2) {
    return false;
  }
  search = function->GetArgument(0);
  column = function->GetArgument(1);
  return search != nullptr && search->Kind == ekConstant && !search->IsNull && column != nullptr &&
         column->Kind == ekColumn && column->FieldNo != 0;
}

// Field types whose keys order as the evaluator orders their values.
bool KeyedAsValues(uint8_t type) {
  switch (type) {
    case eftString:
    case eftDate:
    case eftBoolean:
    case eftSmallInt:
    case eftInteger:
    case eftFloat:
    case eftTime:
    case eftTimeStamp:
    case eftWord:
    case eftLongWord:
    case eftLargeInt:
      return true;
    default:
      return false;
  }
}

// Booleans compare for equality only: every ordering of them is False.
bool EqualityOnly(uint8_t type) {
  return type == eftBoolean;
}

bool IsOrdering(uint8_t code) {
  return code == eoLess || code == eoLessOrEqual || code == eoGreater || code == eoGreaterOrEqual;
}

size_t ConstantTextLength(const TExpToken& constant) {
  if (constant.ValueSize <= 0) return 0;
  const void* zero = std::memchr(constant.Value, 0, size_t(constant.ValueSize));
  return zero == nullptr ? size_t(constant.ValueSize)
                         : size_t(static_cast<const uint8_t*>(zero) - constant.Value);
}

// Whether a constant that is no NULL has the field's own type and fits its
// key (fieldKeySize bytes), so that the key made from it orders and compares
// as the evaluator compares the value.
bool KeyableConstant(const TFieldDescriptor& field, uint32_t fieldKeySize,
                     const TExpToken& constant) {
  const uint8_t type = field.FieldType;
  if (constant.DataType != type) return false;
  if (type == eftString) {
    // A text longer than the key holds would be cut short.
    if (ConstantTextLength(constant) + 1 > fieldKeySize) return false;
  } else if (constant.ValueSize < int32_t(StoredSizeOfType(type, field.DeclaredSize))) {
    return false;
  }
  if (type == eftFloat || type == eftTimeStamp) {
    double value = 0;
    std::memcpy(&value, constant.Value, sizeof value);
    if (std::isnan(value)) return false;
  }
  return true;
}

// Restores the source's current index on every path out.
class TIndexKeeper {
 public:
  explicit TIndexKeeper(TFilterRecordSource& source)
      : source_(source), saved_(source.CurrentIndex()) {}
  ~TIndexKeeper() {
    if (source_.CurrentIndex() != saved_) source_.SelectIndex(saved_);
  }
  TIndexKeeper(const TIndexKeeper&) = delete;
  TIndexKeeper& operator=(const TIndexKeeper&) = delete;

 private:
  TFilterRecordSource& source_;
  uint8_t saved_;
};

int32_t CapToInt32(int64_t n) {
  return static_cast<int32_t>(std::clamp<int64_t>(n, -1, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------
// Index choice and leaf plans
// ---------------------------------------------------------------------------

bool TCursorFilters::SelectIndexForField(uint16_t fieldNo, bool caseInsensitive, bool anyCase) {
  TFieldDescriptor field{};
  source_.FieldDesc(fieldNo, field);
  return SelectIndexForField(fieldNo, field.FieldType == eftString, caseInsensitive, anyCase);
}

bool TCursorFilters::SelectIndexForField(uint16_t fieldNo, bool isString, bool caseInsensitive,
                                         bool anyCase) {
  const uint8_t count = source_.IndexCount();
  for (uint16_t n = source_.HasNoPrimaryIndex() ? 1 : 0; n <= count; ++n) {
    const TIndexDescriptor index = source_.IndexDesc(static_cast<uint8_t>(n));
    if (index.FieldCount == 0 || index.FieldNumbers[0] != fieldNo) continue;
    if (isString && !anyCase && (index.CaseInsensitive != 0) != caseInsensitive) continue;
    // In byte order a descending first field of an ascending index has its
    // key bytes inverted, NULL keys included: its runs are not those of
    // the value order this file builds on.
    if (source_.LanguageId() == 0 && index.Descending == 0 && index.FieldDescending[0] != 0)
      continue;
    source_.SelectIndex(static_cast<uint8_t>(n));
    return true;
  }
  return false;
}

bool TCursorFilters::PlanIndexLeaf(const TExpToken& node, TLeafPlan& plan) {
  // Field is read below before anything uses it (a plan is used only when
  // this answers True): the large descriptor is not cleared first.
  plan.Upper = false;
  plan.Column = nullptr;
  plan.Constants.clear();
  plan.NullAsEmpty = false;
  plan.CompareLength = 0;
  plan.Kind = node.Kind;
  plan.Code = node.Code;
  bool anyCase = false;
  bool wantCaseInsensitive = false;
  switch (node.Kind) {
    case ekUnary:
      if (node.Code != eoIsNull && node.Code != eoIsNotNull) return false;
      if (node.Left == nullptr || node.Left->Kind != ekColumn || node.Left->FieldNo == 0) {
        return false;
      }
      plan.Column = node.Left;
      anyCase = true;
      break;
    case ekBinary:
      if (!IsComparisonCode(node.Code)) return false;
      if (!ColumnOperand(node.Left, plan.Column, plan.Upper)) return false;
      if (!IsConstantOperand(node.Right)) return false;
      plan.Constants = {node.Right};
      wantCaseInsensitive = plan.Upper;
      break;
    case ekPredicate: {
      if (node.Code != eoBetween && node.Code != eoNotBetween && node.Code != eoInList &&
          node.Code != eoNotInList) {
        return false;
      }
      if (node.ArgumentCount() < 2) return false;
      if (!ColumnOperand(node.GetArgument(0), plan.Column, plan.Upper)) return false;
      for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
        if (!IsConstantOperand(node.GetArgument(i))) return false;
        plan.Constants.push_back(node.GetArgument(i));
      }
      if ((node.Code == eoBetween || node.Code == eoNotBetween) && plan.Constants.size() != 2) {
        return false;
      }
      wantCaseInsensitive = plan.Upper;
      break;
    }
    default:
      return false;
  }
  // A column of another source (an SQL tree's outer table) is no field of
  // this table, whatever its number.
  if (plan.Column->SourceTable != nullptr && plan.Column->SourceTable != source_.OwnColumns()) {
    return false;
  }
  if (plan.Column->FieldNo > source_.FieldCount()) return false;
  source_.FieldDesc(plan.Column->FieldNo, plan.Field);
  const uint8_t type = plan.Field.FieldType;
  if (!KeyedAsValues(type)) return false;
  if (plan.Upper && type != eftString) return false;
  const uint32_t fieldKeySize = FieldKeySize(plan.Field);
  if (fieldKeySize == 0 || fieldKeySize + 1 > kMaxStoredKeySize) return false;
  const bool comparison = plan.Kind == ekBinary;
  for (const TExpToken* constant : plan.Constants) {
    if (constant->IsNull) {
      // = NULL and <> NULL are the null tests; nothing else takes a NULL.
      if (!comparison || (plan.Code != eoEqual && plan.Code != eoNotEqual)) return false;
      continue;
    }
    if (!KeyableConstant(plan.Field, fieldKeySize, *constant)) return false;
  }
  // In byte order string keys sort and compare by their bytes, while the
  // evaluator compares texts by the default collation, which orders them
  // otherwise and takes some different texts for equal (characters it
  // ignores): only the null tests agree there.
  const bool nullTest =
      plan.Kind == ekUnary || (plan.Constants.size() == 1 && plan.Constants[0]->IsNull);
  if (type == eftString && source_.LanguageId() == 0 && !nullTest) return false;
  if (EqualityOnly(type)) {
    if (comparison && IsOrdering(plan.Code)) return false;
    if (plan.Code == eoBetween || plan.Code == eoNotBetween) return false;
  }
  plan.NullAsEmpty = type == eftString;
  if (plan.Kind == ekUnary) {
    plan.CompareLength = 1;
  } else {
    plan.CompareLength = 1 + fieldKeySize;
  }
  return SelectIndexForField(plan.Column->FieldNo, type == eftString, wantCaseInsensitive, anyCase);
}

// ---------------------------------------------------------------------------
// Key ranges
// ---------------------------------------------------------------------------

void TCursorFilters::BuildConditionKeyRange(uint8_t code, const uint8_t* constantKey,
                                            uint32_t compareLength, bool nullAsEmpty,
                                            bool emptyConstant, TKeyRange& range) const {
  using K = TKeyBound;
  // The first field runs backwards in this index's order.
  const bool reversed = source_.FirstFieldReversed();
  const uint8_t nullByte[1] = {0};
  const uint8_t valueByte[1] = {1};
  const auto set = [&](K low, K high) {
    range.Low = low;
    range.High = high;
  };
  switch (code) {
    case eoIsNull:
      set(PlaceAt(nullByte, 1, false), PlaceAt(nullByte, 1, true));
      return;
    case eoIsNotNull:
      set(PlaceAt(valueByte, 1, false), PlaceAt(valueByte, 1, true));
      return;
    case eoEqual: {
      // Written in place (a join builds one per outer row): only the first
      // Length bytes of a place's key are ever read.
      const auto place = [&](K& bound, bool after) {
        bound.Kind = K::kKey;
        bound.AfterEqual = after;
        bound.Length = std::min<uint32_t>(compareLength, kMaxStoredKeySize);
        std::memcpy(bound.Key.data(), constantKey, bound.Length);
      };
      place(range.Low, false);
      place(range.High, true);
      return;
    }
    default:
      break;
  }
  const K before = PlaceAt(constantKey, compareLength, false);
  const K after = PlaceAt(constantKey, compareLength, true);
  if (nullAsEmpty && emptyConstant) {
    // Nothing is below the empty text; the NULLs read as equal to it.
    switch (code) {
      case eoLess:
        set(Place(K::kStart), Place(K::kStart));
        return;
      case eoLessOrEqual:
        if (reversed) {
          set(before, Place(K::kEnd));
        } else {
          set(Place(K::kStart), after);
        }
        return;
      case eoGreaterOrEqual:
        set(Place(K::kStart), Place(K::kEnd));
        return;
      default:
        break;  // > '' is every text above it, as for any constant
    }
  }
  // The values below and above the constant: one run each, the NULLs on the
  // lower side's far end for strings.
  const K valuesFirst = PlaceAt(valueByte, 1, false);
  const K valuesLast = PlaceAt(valueByte, 1, true);
  K lessLow, lessHigh, greaterLow, greaterHigh;
  if (reversed) {
    greaterLow = valuesFirst;
    greaterHigh = before;
    lessLow = after;
    lessHigh = nullAsEmpty ? Place(K::kEnd) : valuesLast;
  } else {
    lessLow = nullAsEmpty ? Place(K::kStart) : valuesFirst;
    lessHigh = before;
    greaterLow = after;
    greaterHigh = valuesLast;
  }
  switch (code) {
    case eoLess:
      set(lessLow, lessHigh);
      break;
    case eoLessOrEqual:
      if (reversed) {
        set(before, lessHigh);
      } else {
        set(lessLow, after);
      }
      break;
    case eoGreater:
      set(greaterLow, greaterHigh);
      break;
    case eoGreaterOrEqual:
      if (reversed) {
        set(greaterLow, after);
      } else {
        set(before, greaterHigh);
      }
      break;
    default:
      set(Place(K::kStart), Place(K::kStart));
      break;
  }
}

void TCursorFilters::LeafRange(const TLeafPlan& plan, uint8_t code, const TExpToken* constant,
                               TKeyRange& range) const {
  // Only the plan's compared bytes of the key are ever read (a join builds
  // one range per outer row): only they are cleared.
  uint8_t key[kMaxStoredKeySize];
  std::memset(key, 0, std::clamp<uint32_t>(plan.CompareLength, 1, kMaxStoredKeySize));
  bool empty = false;
  if (constant != nullptr && constant->IsNull) {
    // = NULL is the null test, <> NULL the not-null test.
    code = code == eoEqual ? eoIsNull : eoIsNotNull;
  } else if (constant != nullptr) {
    key[0] = 1;
    // A string condition's index is case-sensitive, or it holds the
    // upper-cased values UPPER(column) compares: the constant stays as
    // written either way.
    source_.ValueKey(plan.Field, constant->Value, key);
    empty = plan.Field.FieldType == eftString && ConstantTextLength(*constant) == 0;
  }
  const uint32_t length = code == eoIsNull || code == eoIsNotNull ? 1 : plan.CompareLength;
  BuildConditionKeyRange(code, key, length, plan.NullAsEmpty, empty, range);
}

void TCursorFilters::IntersectRanges(const TKeyRange& a, const TKeyRange& b, TKeyRange& result,
                                     bool& restart) {
  // Both are runs of the same order: the later start and the earlier end.
  const int64_t aLow = source_.CountKeysBefore(a.Low, restart);
  if (restart) return;
  const int64_t bLow = source_.CountKeysBefore(b.Low, restart);
  if (restart) return;
  const int64_t aHigh = source_.CountKeysBefore(a.High, restart);
  if (restart) return;
  const int64_t bHigh = source_.CountKeysBefore(b.High, restart);
  if (restart) return;
  result.Low = aLow >= bLow ? a.Low : b.Low;
  result.High = aHigh <= bHigh ? a.High : b.High;
  if (std::max(aLow, bLow) >= std::min(aHigh, bHigh)) {
    result.Low = Place(TKeyBound::kStart);
    result.High = Place(TKeyBound::kStart);
  }
}

void TCursorFilters::AddKeyRangeToBitmap(const TKeyRange& range, bool& restart,
                                         TRecordsBitmap& bitmap) {
  bitmap.ClearAll();
  MarkKeyRange(range, restart, bitmap);
}

void TCursorFilters::BetweenRange(const TLeafPlan& plan, TKeyRange& range, bool& restart) {
  TKeyRange low;
  TKeyRange high;
  LeafRange(plan, eoGreaterOrEqual, plan.Constants[0], low);
  LeafRange(plan, eoLessOrEqual, plan.Constants[1], high);
  IntersectRanges(low, high, range, restart);
}

void TCursorFilters::MarkKeyRange(const TKeyRange& range, bool& restart, TRecordsBitmap& bitmap) {
  source_.WalkKeyRange(
      range, restart,
      [](void* b, std::span<const uint32_t> records) {
        static_cast<TRecordsBitmap*>(b)->SetBits(records);
        return true;
      },
      &bitmap);
}

bool TCursorFilters::PlanSeek(const TExpToken& node) {
  // column = constant, the column bare (no UPPER) and the constant no NULL
  // (whose = is the null test).
  if (node.Kind != ekBinary || node.Code != eoEqual) return false;
  const TExpToken* column = node.Left;
  const TExpToken* constant = node.Right;
  if (column == nullptr || column->Kind != ekColumn || column->FieldNo == 0 ||
      !IsConstantOperand(constant) || constant->IsNull) {
    return false;
  }
  TSeekPlan& seek = seek_;
  const uint64_t stamp = source_.DefinitionStamp();
  bool kept = seek.Valid && seek.Stamp == stamp && seek.FieldNo == column->FieldNo &&
              seek.Columns == column->SourceTable;
  if (kept) {
    // The index chosen, as it was chosen (a slot dropped and defined again
    // under an unchanged count would differ here).
    const TIndexDescriptor index = source_.IndexDesc(seek.Index);
    kept = std::memcmp(&index, &seek.IndexDesc, sizeof index) == 0;
  }
  if (!kept) {
    // The plan made again: PlanIndexLeaf checks the constant too and
    // selects the index.
    seek.Valid = false;
    if (!PlanIndexLeaf(node, seek.Leaf)) return false;
    seek.Stamp = stamp;
    seek.FieldNo = column->FieldNo;
    seek.Columns = column->SourceTable;
    seek.Index = source_.CurrentIndex();
    seek.IndexDesc = source_.IndexDesc(seek.Index);
    seek.Valid = true;
    return true;
  }
  // Only the constant is new: the checks PlanIndexLeaf makes of it.
  TLeafPlan& leaf = seek.Leaf;
  if (!KeyableConstant(leaf.Field, leaf.CompareLength - 1, *constant)) return false;
  leaf.Column = column;
  leaf.Constants[0] = constant;
  if (source_.CurrentIndex() != seek.Index) source_.SelectIndex(seek.Index);
  return true;
}

bool TCursorFilters::ReadRangeRecords(const TKeyRange& range, const TConditionReadOptions& options,
                                      TConditionRecords& out, bool& restart) {
  out.Numbers.clear();
  out.Images.clear();
  if (options.CountOnly) {
    out.Keys = source_.CountKeysInRange(range, restart);
    return !restart;
  }
  // The record numbers, stopping past the most wanted.
  struct TCollect {
    std::vector<uint32_t>* Numbers;
    uint32_t Most;
  } collect{&out.Numbers, options.MostRecords};
  source_.WalkKeyRange(
      range, restart,
      [](void* c, std::span<const uint32_t> records) {
        auto* context = static_cast<TCollect*>(c);
        context->Numbers->insert(context->Numbers->end(), records.begin(), records.end());
        return context->Numbers->size() <= context->Most;
      },
      &collect);
  if (restart || out.Numbers.size() > options.MostRecords) return false;
  out.Keys = static_cast<int64_t>(out.Numbers.size());
  if (out.Numbers.size() > 1) {
    std::sort(out.Numbers.begin(), out.Numbers.end());
    out.Numbers.erase(std::unique(out.Numbers.begin(), out.Numbers.end()), out.Numbers.end());
  }
  // The records in ascending order: runs of neighbours come with one read.
  const uint32_t slots = source_.PhysicalRecordCount();
  const uint32_t recordSize = source_.CursorRecordSize();
  const uint32_t stored = std::min<uint32_t>(source_.StoredRecordSize(), recordSize);
  out.Images.reserve(out.Numbers.size() * size_t(recordSize));
  // The record object of the last read when the definitions (its size)
  // are unchanged; a read that re-enters makes its own.
  struct TKeptRecord {
    TCursorFilters& Filters;
    uint64_t Stamp;
    TRecord* Record = nullptr;
    ~TKeptRecord() {
      if (Record == nullptr) return;
      if (Filters.rangeRecord_ == nullptr) {
        Filters.rangeRecord_ = Record;
        Filters.rangeRecordStamp_ = Stamp;
      } else {
        Filters.source_.DisposeRecord(Record);
      }
    }
  } scratch{*this, source_.DefinitionStamp()};
  scratch.Record = std::exchange(rangeRecord_, nullptr);
  if (scratch.Record != nullptr && rangeRecordStamp_ != scratch.Stamp) {
    source_.DisposeRecord(std::exchange(scratch.Record, nullptr));
  }
  if (scratch.Record == nullptr) scratch.Record = source_.NewRecord();
  TRecord& record = *scratch.Record;
  size_t kept = 0;
  for (const uint32_t number : out.Numbers) {
    if (number == 0 || number > slots) continue;
    if (!source_.ReadRecord(number, record, false)) {
      restart = true;
      return false;
    }
    if (record.GetStatus() == rsDeleted) continue;
    // The stored bytes copied once, the rest of the cursor's record zeroed.
    const size_t at = out.Images.size();
    out.Images.insert(out.Images.end(), record.GetBuffer(), record.GetBuffer() + stored);
    out.Images.resize(at + recordSize, 0);
    source_.ComputeFields(out.Images.data() + at);
    out.Numbers[kept++] = number;
  }
  out.Numbers.resize(kept);
  return true;
}

bool TCursorFilters::ReadConditionRecords(std::span<const TExpToken* const> conditions,
                                          const TConditionReadOptions& options,
                                          TConditionRecords& out) {
  // A lone column = constant: one range of one index, the plan of the last
  // such read kept (PlanSeek).
  if (conditions.size() == 1 && conditions[0] != nullptr) {
    const TExpToken& node = *conditions[0];
    TIndexKeeper keeper(source_);
    for (int32_t passes = 0; PlanSeek(node); ++passes) {
      if (passes > kMaxIndexRestarts) RaiseIndexCorrupt();
      out.IndexNumber = seek_.Index;
      out.Whole = true;
      LeafRange(seek_.Leaf, eoEqual, node.Right, out.Range);
      bool restart = false;
      const bool found = ReadRangeRecords(out.Range, options, out, restart);
      if (!restart) {
        if (!found) {
          out.Numbers.clear();
          out.Images.clear();
        }
        return found;
      }
    }
  }
  // The conjuncts and the groups below live in buffers the engine keeps
  // between reads (a join reads one range per outer row); a read that
  // re-enters takes fresh ones.
  TConditionBuffers buffers;
  std::swap(buffers, conditionBuffers_);
  struct TGiveBack {
    TConditionBuffers& Kept;
    TConditionBuffers& Used;
    ~TGiveBack() { std::swap(Kept, Used); }
  } giveBack{conditionBuffers_, buffers};
  std::vector<const TExpToken*>& conjuncts = buffers.Conjuncts;
  conjuncts.clear();
  for (const TExpToken* condition : conditions) {
    std::vector<const TExpToken*> pending;
    const TExpToken* node = condition;
    while (node != nullptr || !pending.empty()) {
      if (node == nullptr) {
        node = pending.back();
        pending.pop_back();
        continue;
      }
      if (node->Kind == ekBinary && node->Code == eoAnd && node->Left != nullptr &&
          node->Right != nullptr) {
        pending.push_back(node->Right);
        node = node->Left;
      } else {
        conjuncts.push_back(node);
        node = nullptr;
      }
    }
  }
  using TGroup = TConditionBuffers::TGroup;
  std::vector<TGroup>& groups = buffers.Groups;
  TLeafPlan& plan = buffers.Plan;
  // A change by another process seen by a page or record read makes the
  // pass start again (under the read lock that check took).
  const auto pass = [&](bool& restart) -> bool {
    out.Numbers.clear();
    out.Images.clear();
    groups.clear();
    for (const TExpToken* node : conjuncts) {
      if (!PlanIndexLeaf(*node, plan)) continue;
      const TExpToken* constant = plan.Constants.empty() ? nullptr : plan.Constants[0];
      switch (plan.Code) {
        case eoInList:
        case eoNotInList:
        case eoNotBetween:
          continue;  // several runs of keys
        case eoNotEqual:
          if (constant == nullptr || !constant->IsNull) continue;
          break;
        default:
          break;
      }
      // The first conjunct over an index puts its range straight into its
      // group; a later one is intersected with it.
      const uint8_t index = source_.CurrentIndex();
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const TGroup& g) { return g.Index == index; });
      const bool first = group == groups.end();
      if (first) {
        group = groups.emplace(groups.end());
        group->Index = index;
        group->Members = 0;
        group->Keys = -1;
      }
      std::optional<TKeyRange> extra;
      if (!first) extra.emplace();
      TKeyRange& range = first ? group->Range : *extra;
      switch (plan.Code) {
        case eoNotEqual:
          LeafRange(plan, eoNotEqual, constant, range);
          break;
        case eoBetween:
          BetweenRange(plan, range, restart);
          if (restart) return false;
          break;
        default:
          LeafRange(plan, plan.Code, constant, range);
          break;
      }
      if (!first) {
        TKeyRange both;
        IntersectRanges(group->Range, range, both, restart);
        if (restart) return false;
        group->Range = both;
      }
      ++group->Members;
    }
    if (groups.empty()) return false;
    // Among several indexes the range of fewest keys.
    TGroup* best = &groups.front();
    if (groups.size() > 1) {
      for (TGroup& group : groups) {
        source_.SelectIndex(group.Index);
        group.Keys = source_.CountKeysInRange(group.Range, restart);
        if (restart) return false;
        if (group.Keys < best->Keys) best = &group;
      }
    }
    out.IndexNumber = best->Index;
    out.Range = best->Range;
    out.Whole = groups.size() == 1 && best->Members == conjuncts.size();
    if (options.Whole && !out.Whole) return false;
    // One group's index is still the current one (its plan selected it).
    if (source_.CurrentIndex() != best->Index) source_.SelectIndex(best->Index);
    if (options.CountOnly && best->Keys >= 0) {
      out.Keys = best->Keys;
      return true;
    }
    return ReadRangeRecords(best->Range, options, out, restart);
  };
  TIndexKeeper keeper(source_);
  for (int32_t passes = 0;; ++passes) {
    if (passes > kMaxIndexRestarts) RaiseIndexCorrupt();
    bool restart = false;
    const bool found = pass(restart);
    if (!restart) {
      if (!found) {
        out.Numbers.clear();
        out.Images.clear();
      }
      return found;
    }
  }
}

// ---------------------------------------------------------------------------
// Estimates and marks
// ---------------------------------------------------------------------------

int64_t TCursorFilters::CountLeafKeys(const TLeafPlan& plan, bool& restart) {
  restart = false;
  TKeyRange range;
  switch (plan.Code) {
    case eoInList:
    case eoNotInList: {
      int64_t sum = 0;
      for (const TExpToken* constant : plan.Constants) {
        LeafRange(plan, eoEqual, constant, range);
        sum += source_.CountKeysInRange(range, restart);
        if (restart) return 0;
      }
      return std::min<int64_t>(sum, source_.TableRecordCount());
    }
    case eoBetween:
    case eoNotBetween:
      BetweenRange(plan, range, restart);
      if (restart) return 0;
      return source_.CountKeysInRange(range, restart);
    case eoNotEqual:
      if (!plan.Constants.empty() && plan.Constants[0]->IsNull) {
        LeafRange(plan, eoNotEqual, plan.Constants[0], range);
      } else {
        // The keys a <> refuses, as the inverted set is marked from them.
        LeafRange(plan, eoEqual, plan.Constants.empty() ? nullptr : plan.Constants[0], range);
      }
      return source_.CountKeysInRange(range, restart);
    default:
      LeafRange(plan, plan.Code, plan.Constants.empty() ? nullptr : plan.Constants[0], range);
      return source_.CountKeysInRange(range, restart);
  }
}

int64_t TCursorFilters::EstimateMatchingKeys(const TExpToken& node) {
  TIndexKeeper keeper(source_);
  TLeafPlan plan;
  if (!PlanIndexLeaf(node, plan)) return -1;
  for (int32_t pass = 0;; ++pass) {
    if (pass > kMaxIndexRestarts) RaiseIndexCorrupt();
    bool restart = false;
    const int64_t count = CountLeafKeys(plan, restart);
    if (!restart) return count;
  }
}

uint8_t TCursorFilters::OptimizeFilterCondition(TExpToken* node, bool estimate, bool limit) {
  if (node == nullptr) return 0;
  TIndexKeeper keeper(source_);
  return MarkFilterNode(node, estimate, limit);
}

uint8_t TCursorFilters::MarkFilterNode(TExpToken* node, bool estimate, bool limit) {
  node->ExtraByte1 = 0;
  node->ExtraByte2 = 0;
  node->ExtraByte3 = 0;
  node->ExtraInt1 = -1;
  node->ExtraInt2 = -1;
  if (node->Kind == ekBinary && (node->Code == eoAnd || node->Code == eoOr) &&
      node->Left != nullptr && node->Right != nullptr) {
    uint8_t left = MarkFilterNode(node->Left, estimate, limit);
    uint8_t right = MarkFilterNode(node->Right, estimate, limit);
    // A condition refused for matching too much is taken back beside a
    // wholly resolvable sibling.
    if (limit) {
      const auto giveBack = [](TExpToken* child, uint8_t& level) {
        child->ExtraByte1 = child->ExtraByte3;
        child->ExtraByte2 = 0;
        level = child->ExtraByte1;
      };
      if (left == 2 && right == 0 && node->Right->ExtraByte2 != 0) giveBack(node->Right, right);
      if (right == 2 && left == 0 && node->Left->ExtraByte2 != 0) giveBack(node->Left, left);
    }
    const int64_t l = node->Left->ExtraInt1;
    const int64_t r = node->Right->ExtraInt1;
    if (l >= 0 && r >= 0) {
      node->ExtraInt1 =
          CapToInt32(node->Code == eoAnd ? std::min(l, r)
                                         : std::min<int64_t>(l + r, source_.TableRecordCount()));
    }
    if (node->Left->ExtraInt2 >= 0 && node->Right->ExtraInt2 >= 0) {
      node->ExtraInt2 = CapToInt32(int64_t(node->Left->ExtraInt2) + node->Right->ExtraInt2);
    }
    uint8_t level = 0;
    if (node->Code == eoOr) {
      level = left == 2 && right == 2 ? 2 : 0;
    } else if (left == 2 && right == 2) {
      level = 2;
    } else if (left >= 1 && right <= 1) {
      level = 1;
    } else if (right >= 1 && (left == 0 || (left == 1 && right == 2))) {
      // The resolvable side goes first, for good.
      std::swap(node->Left, node->Right);
      level = 1;
    }
    node->ExtraByte1 = level;
    return level;
  }
  if (node->Kind == ekUnary &&
      (node->Code == eoNot || node->Code == eoNegate || node->Code == eoPositive) &&
      node->Left != nullptr) {
    node->ExtraByte1 = MarkFilterNode(node->Left, estimate, limit);
    node->ExtraInt1 = node->Left->ExtraInt1;
    node->ExtraInt2 = node->Left->ExtraInt2;
    return node->ExtraByte1;
  }
  if (TextSearchUsesIndex(*node)) {
    node->ExtraByte1 = 2;  // the word keys answer it; nothing is estimated
    return 2;
  }
  TLeafPlan plan;
  if (!PlanIndexLeaf(*node, plan)) return 0;
  if (!estimate) {
    node->ExtraByte1 = 2;
    return 2;
  }
  int64_t count = 0;
  for (int32_t pass = 0;; ++pass) {
    if (pass > kMaxIndexRestarts) RaiseIndexCorrupt();
    bool restart = false;
    count = CountLeafKeys(plan, restart);
    if (!restart) break;
  }
  node->ExtraInt1 = CapToInt32(count);
  node->ExtraInt2 = CapToInt32(count * int64_t(source_.KeySize()));
  const int64_t most = static_cast<int64_t>(double(source_.TableRecordCount()) * 0.9);
  if (limit && count > most) {
    node->ExtraByte2 = 1;
    node->ExtraByte3 = 2;
    return 0;
  }
  node->ExtraByte1 = 2;
  return 2;
}

// ---------------------------------------------------------------------------
// Bitmaps of conditions
// ---------------------------------------------------------------------------

bool TCursorFilters::TextSearchUsesIndex(const TExpToken& node) {
  const TExpToken* search = nullptr;
  const TExpToken* column = nullptr;
  // In byte order the word keys compare as the evaluator's words do; under
  // a collation different words may sort as equal.
  return TextSearchLeaf(node, search, column) && source_.LanguageId() == 0 &&
         source_.IsTextIndexField(column->FieldNo) &&
         source_.IndexDesc(kTextIndexSlot).KeySize != 0;
}

void TCursorFilters::TextSearchBitmap(uint16_t fieldNo, std::string_view text,
                                      TRecordsBitmap& bitmap, bool& restart) {
  restart = false;
  TIndexKeeper keeper(source_);
  source_.SelectIndex(kTextIndexSlot);
  // Every word must be there; a search of stop words only keeps every
  // record, as the evaluator's search does.
  bitmap.SetAll();
  TPooledRecordsBitmap word = NewPooledRecordsBitmap();
  word->SetSize(bitmap.RecordCount());
  for (const TKeyRange& range : source_.TextWordRanges(fieldNo, text)) {
    AddKeyRangeToBitmap(range, restart, *word);
    if (restart) return;
    bitmap.AndWith(*word);
  }
}

bool TCursorFilters::IndexConditionBitmap(const TExpToken& node, bool countKeys,
                                          TRecordsBitmap& bitmap, bool& restart) {
  restart = false;
  TIndexKeeper keeper(source_);
  if (TextSearchUsesIndex(node)) {
    const TExpToken* search = nullptr;
    const TExpToken* column = nullptr;
    TextSearchLeaf(node, search, column);
    TextSearchBitmap(column->FieldNo, search->StringValue(), bitmap, restart);
    return true;
  }
  TLeafPlan plan;
  if (!PlanIndexLeaf(node, plan)) return false;
  bitmap.ClearAll();
  bool invert = plan.Code == eoNotBetween || plan.Code == eoNotInList;
  TKeyRange range;
  switch (plan.Code) {
    case eoInList:
    case eoNotInList:
      // The OR of the equality runs of the values.
      for (const TExpToken* constant : plan.Constants) {
        LeafRange(plan, eoEqual, constant, range);
        MarkKeyRange(range, restart, bitmap);
        if (restart) return true;
      }
      if (invert) bitmap.Invert();
      return true;
    case eoBetween:
    case eoNotBetween:
      BetweenRange(plan, range, restart);
      if (restart) return true;
      break;
    case eoNotEqual:
      if (plan.Constants[0]->IsNull) {
        LeafRange(plan, eoNotEqual, plan.Constants[0], range);
      } else {
        LeafRange(plan, eoEqual, plan.Constants[0], range);
        invert = true;
      }
      break;
    default:
      LeafRange(plan, plan.Code, plan.Constants.empty() ? nullptr : plan.Constants[0], range);
      break;
  }
  bool outside = false;
  // The keys under the root's entries that the range touches bound its
  // count: a range within at most half of the keys is marked by itself
  // without an exact count.
  bool withinHalf = false;
  if (countKeys && source_.KeyCountsKept()) {
    withinHalf = source_.RangeWithinHalf(range, restart);
    if (restart) return true;
  }
  if (countKeys && source_.KeyCountsKept() && !withinHalf) {
    // A range holding most keys is marked by the keys outside it (counted
    // from the keys-below counts: without them counting costs a walk).
    const int64_t inside = source_.CountKeysInRange(range, restart);
    if (restart) return true;
    const int64_t total = source_.CountKeysBefore(Place(TKeyBound::kEnd), restart);
    if (restart) return true;
    outside = inside > total - inside;
  }
  if (outside) {
    TKeyRange first{Place(TKeyBound::kStart), range.Low};
    TKeyRange last{range.High, Place(TKeyBound::kEnd)};
    MarkKeyRange(first, restart, bitmap);
    if (restart) return true;
    MarkKeyRange(last, restart, bitmap);
    if (restart) return true;
    invert = !invert;
  } else {
    MarkKeyRange(range, restart, bitmap);
    if (restart) return true;
  }
  if (invert) bitmap.Invert();
  return true;
}

void TCursorFilters::BuildRangeBitmap(bool& restart) {
  restart = false;
  TRecordsBitmap& bitmap = *range_;
  bitmap.ClearAll();
  TKeyRange range;
  if (!source_.RangeKeys(range)) return;
  if (source_.LanguageId() == 0 && source_.KeyCountsKept()) {
    const int64_t inside = source_.CountKeysInRange(range, restart);
    if (restart) return;
    const int64_t total = source_.CountKeysBefore(Place(TKeyBound::kEnd), restart);
    if (restart) return;
    if (inside > total - inside) {
      MarkKeyRange({Place(TKeyBound::kStart), range.Low}, restart, bitmap);
      if (restart) return;
      MarkKeyRange({range.High, Place(TKeyBound::kEnd)}, restart, bitmap);
      if (restart) return;
      bitmap.Invert();
      return;
    }
  }
  MarkKeyRange(range, restart, bitmap);
}

// ---------------------------------------------------------------------------
// The filter's walk
// ---------------------------------------------------------------------------

bool TCursorFilters::UseIndexForNode(const TExpToken& node, const TRecordsBitmap& bitmap) const {
  if (node.ExtraByte1 == 0) return false;
  if (node.ExtraInt2 < 0) return true;
  // Reading the keys must cost no more than reading the candidates; the
  // candidates are counted only as far as that needs.
  const int64_t recordSize = std::max<int64_t>(source_.CursorRecordSize(), 1);
  const int32_t enough = static_cast<int32_t>(
      std::min<int64_t>((int64_t(node.ExtraInt2) + recordSize - 1) / recordSize, INT32_MAX));
  if (enough == 0) return true;
  int32_t recNo = 0;
  int32_t position = 0;
  return bitmap.FindNextSet(recNo, enough, position);
}

void TCursorFilters::EvaluateFilterNode(const TFilter& filter, TRecordsBitmap& bitmap,
                                        TExpToken& node, bool& restart) {
  restart = false;
  int32_t first = 0;
  int32_t position = 0;
  if (!bitmap.FindNextSet(first, 1, position)) return;  // no candidate
  if (!UseIndexForNode(node, bitmap)) {
    EvaluateConditionOverBitmap(node, bitmap, restart);
    return;
  }
  const int32_t size = bitmap.RecordCount();
  const auto scratch = [&] {
    TPooledRecordsBitmap b = NewPooledRecordsBitmap();
    b->SetSize(size);
    return b;
  };
  if (node.Kind == ekBinary && node.Code == eoAnd) {
    // The right side sees only the records the left one passes.
    EvaluateFilterNode(filter, bitmap, *node.Left, restart);
    if (!restart) EvaluateFilterNode(filter, bitmap, *node.Right, restart);
    return;
  }
  if (node.Kind == ekBinary && node.Code == eoOr) {
    TPooledRecordsBitmap rest = scratch();
    rest->Assign(bitmap);
    EvaluateFilterNode(filter, bitmap, *node.Left, restart);
    if (restart) return;
    // The right side needs only the candidates the left one refused.
    TPooledRecordsBitmap passed = scratch();
    passed->Assign(bitmap);
    passed->Invert();
    rest->AndWith(*passed);
    EvaluateFilterNode(filter, *rest, *node.Right, restart);
    if (!restart) bitmap.OrWith(*rest);
    return;
  }
  if (node.Kind == ekUnary && node.Code == eoNot) {
    TPooledRecordsBitmap candidates = scratch();
    candidates->Assign(bitmap);
    EvaluateFilterNode(filter, bitmap, *node.Left, restart);
    if (restart) return;
    bitmap.Invert();
    bitmap.AndWith(*candidates);
    return;
  }
  if (node.Kind == ekUnary && (node.Code == eoNegate || node.Code == eoPositive)) {
    EvaluateFilterNode(filter, bitmap, *node.Left, restart);
    return;
  }
  TPooledRecordsBitmap matching = scratch();
  if (!IndexConditionBitmap(node, filter.GetLimit(), *matching, restart)) {
    // The index that marked the node is gone: the evaluator answers.
    EvaluateConditionOverBitmap(node, bitmap, restart);
    return;
  }
  if (restart) return;
  // Over every record the candidates add nothing: the marks are the result.
  if (matching->RecordCount() == size && bitmap.KnownAllSet()) {
    bitmap.Swap(*matching);
  } else {
    bitmap.AndWith(*matching);
  }
}

}  // namespace ordo
