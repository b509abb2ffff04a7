// Filters answered from indexes: which nodes of a filter's tree an index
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
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/page_pin.h"
#include "engine/expr/expression_parser.h"
#include "engine/files/engine_error.h"
#include "engine/storage/index_page.h"
#include "engine/storage/record.h"
#include "platform/try_finally.h"

namespace ordo {

// What a resolvable condition node needs of its index.
struct TDataCursor::TLeafPlan {
  uint8_t Kind = ekNone;
  uint8_t Code = eoNone;
  bool Upper = false;  // UPPER(column)
  const TExpToken* Column = nullptr;
  std::vector<const TExpToken*> Constants;  // one, two (BETWEEN) or the IN list
  bool NullAsEmpty = false;                 // string orderings
  uint32_t CompareLength = 0;               // null byte and the compared key bytes
  TFieldDescriptor Field{};
};

namespace {

// A build or count that met a change runs again; the third restart means
// the files contradict themselves.
constexpr int32_t kMaxIndexRestarts = 2;
// "Sys Text" keys: a byte, the field number (2 bytes), the word.
constexpr uint32_t kTextWordOffset = 3;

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

// Restores the cursor's current index on every path out.
class TIndexKeeper {
 public:
  explicit TIndexKeeper(TDataCursor& cursor)
      : cursor_(cursor), saved_(cursor.GetCurrentIndexNumber()) {}
  ~TIndexKeeper() {
    if (cursor_.GetCurrentIndexNumber() != saved_) cursor_.SelectIndexNumber(saved_);
  }
  TIndexKeeper(const TIndexKeeper&) = delete;
  TIndexKeeper& operator=(const TIndexKeeper&) = delete;

 private:
  TDataCursor& cursor_;
  uint8_t saved_;
};

TDataCursor::TKeyBound Place(TDataCursor::TKeyBound::TKind kind) {
  TDataCursor::TKeyBound bound;
  bound.Kind = kind;
  return bound;
}

// Before (after) the keys equal to key over length bytes.
TDataCursor::TKeyBound PlaceAt(const uint8_t* key, uint32_t length, bool after) {
  TDataCursor::TKeyBound bound;
  bound.Kind = TDataCursor::TKeyBound::kKey;
  bound.AfterEqual = after;
  bound.Length = std::min<uint32_t>(length, kKeyBufferSize);
  std::memcpy(bound.Key.data(), key, bound.Length);
  return bound;
}

// Whether a key lies before a place of the cursor's current index.
bool KeyBefore(TDataCursor& cursor, const TDataCursor::TKeyBound& bound, const uint8_t* key) {
  if (bound.Kind == TDataCursor::TKeyBound::kStart) return false;
  if (bound.Kind == TDataCursor::TKeyBound::kEnd) return true;
  const int c = cursor.CompareKeys(key, bound.Key.data(), bound.Length);
  return c < 0 || (c == 0 && bound.AfterEqual);
}

// How many entries of a page, from the first, lie before a place (the
// entries are in index order, so they form a run).
uint32_t EntriesBefore(TDataCursor& cursor, const TPage& page,
                       const TDataCursor::TKeyBound& bound) {
  uint32_t lo = 0;
  uint32_t hi = page.KeyCount;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo + 1) / 2;
    if (KeyBefore(cursor, bound, page.GetEntryKey(mid))) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

int32_t CapToInt32(int64_t n) {
  return static_cast<int32_t>(std::clamp<int64_t>(n, -1, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------
// Index choice and leaf plans
// ---------------------------------------------------------------------------

bool TDataCursor::SelectIndexForField(uint16_t fieldNo, bool caseInsensitive, bool anyCase) {
  TFieldDescriptor field{};
  GetTableFieldDesc(fieldNo, field);
  const bool isString = field.FieldType == eftString;
  const uint8_t count = GetIndexCount();
  for (uint16_t n = HasNoPrimaryIndex() ? 1 : 0; n <= count; ++n) {
    const TIndexDescriptor index = GetIndexDesc(static_cast<uint8_t>(n));
    if (index.FieldCount == 0 || index.FieldNumbers[0] != fieldNo) continue;
    if (isString && !anyCase && (index.CaseInsensitive != 0) != caseInsensitive) continue;
    // In byte order a descending first field of an ascending index has its
    // key bytes inverted, NULL keys included: its runs are not those of
    // the value order this file builds on.
    if (languageID_ == 0 && index.Descending == 0 && index.FieldDescending[0] != 0) continue;
    SelectIndexNumber(static_cast<uint8_t>(n));
    return true;
  }
  return false;
}

bool TDataCursor::PlanIndexLeaf(const TExpToken& node, TLeafPlan& plan) {
  plan = TLeafPlan{};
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
  if (plan.Column->SourceTable != nullptr && plan.Column->SourceTable != &filterSource_) {
    return false;
  }
  if (plan.Column->FieldNo > GetTableFieldCount()) return false;
  GetTableFieldDesc(plan.Column->FieldNo, plan.Field);
  const uint8_t type = plan.Field.FieldType;
  if (!KeyedAsValues(type)) return false;
  if (plan.Upper && type != eftString) return false;
  const uint32_t fieldKeySize = FieldKeySize(plan.Field);
  if (fieldKeySize == 0 || fieldKeySize + 1 > kKeyBufferSize) return false;
  const bool comparison = plan.Kind == ekBinary;
  for (const TExpToken* constant : plan.Constants) {
    if (constant->IsNull) {
      // = NULL and <> NULL are the null tests; nothing else takes a NULL.
      if (!comparison || (plan.Code != eoEqual && plan.Code != eoNotEqual)) return false;
      continue;
    }
    if (constant->DataType != type) return false;
    if (type == eftString) {
      // A text longer than the key holds would be cut short.
      if (ConstantTextLength(*constant) + 1 > fieldKeySize) return false;
    } else if (constant->ValueSize < int32_t(StoredSizeOfType(type, plan.Field.DeclaredSize))) {
      return false;
    }
    if (type == eftFloat || type == eftTimeStamp) {
      double value = 0;
      std::memcpy(&value, constant->Value, sizeof value);
      if (std::isnan(value)) return false;
    }
  }
  // In byte order string keys sort and compare by their bytes, while the
  // evaluator compares texts by the default collation, which orders them
  // otherwise and takes some different texts for equal (characters it
  // ignores): only the null tests agree there.
  const bool nullTest =
      plan.Kind == ekUnary || (plan.Constants.size() == 1 && plan.Constants[0]->IsNull);
  if (type == eftString && languageID_ == 0 && !nullTest) return false;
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
  return SelectIndexForField(plan.Column->FieldNo, wantCaseInsensitive, anyCase);
}

// ---------------------------------------------------------------------------
// Key ranges
// ---------------------------------------------------------------------------

void TDataCursor::BuildConditionKeyRange(uint8_t code, const uint8_t* constantKey,
                                         uint32_t compareLength, bool nullAsEmpty,
                                         bool emptyConstant, TKeyRange& range) const {
  using K = TKeyBound;
  // The first field runs backwards in this index's order.
  const bool reversed = keyFieldCount_ > 0 ? keyParts_[0].Descending : descending_;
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
    case eoEqual:
      set(PlaceAt(constantKey, compareLength, false), PlaceAt(constantKey, compareLength, true));
      return;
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

void TDataCursor::LeafRange(const TLeafPlan& plan, uint8_t code, const TExpToken* constant,
                            TKeyRange& range) const {
  uint8_t key[kKeyBufferSize] = {};
  bool empty = false;
  if (constant != nullptr && constant->IsNull) {
    // = NULL is the null test, <> NULL the not-null test.
    code = code == eoEqual ? eoIsNull : eoIsNotNull;
  } else if (constant != nullptr) {
    key[0] = 1;
    // A string condition's index is case-sensitive, or it holds the
    // upper-cased values UPPER(column) compares: the constant stays as
    // written either way.
    const bool fieldDescending = !descending_ && fieldDescending_[0] != 0;
    FieldValueToKey(plan.Field, constant->Value, key, false, fieldDescending, languageID_, sortID_);
    empty = plan.Field.FieldType == eftString && ConstantTextLength(*constant) == 0;
  }
  const uint32_t length = code == eoIsNull || code == eoIsNotNull ? 1 : plan.CompareLength;
  BuildConditionKeyRange(code, key, length, plan.NullAsEmpty, empty, range);
}

int64_t TDataCursor::CountKeysBefore(const TKeyBound& bound, bool& restart) {
  restart = false;
  if (bound.Kind == TKeyBound::kStart) return 0;
  const auto entriesBefore = [&](const TPage& page) { return EntriesBefore(*this, page, bound); };
  TPage* root = nullptr;
  if (!GetRootPage(root, restart)) return 0;
  TPagePin page(*table_, root);
  if (page->KeyCount == 0) return 0;
  const bool counted = !noKeyCounts_ && page->KeepsCounts();
  if (bound.Kind == TKeyBound::kEnd && counted) return page->GetTotalKeys();
  int64_t count = 0;
  for (uint32_t level = 1; !page->IsLeaf(); ++level) {
    if (level >= TKeyPath::kMaxLevels) RaiseIndexCorrupt();
    // Without keys-below counts the leaves are counted from the first one.
    uint32_t pos = 1;
    if (counted && bound.Kind == TKeyBound::kKey) {
      pos = std::max<uint32_t>(entriesBefore(*page.Get()), 1);
      count += page->GetKeysBefore(pos);
    }
    const uint32_t child = page->GetEntryPointer(pos);
    page.Release();
    TPage* next = nullptr;
    if (!GetIndexPage(child, next, false)) {
      restart = true;
      return 0;
    }
    page.Reset(next);
    if (page->KeyCount == 0) RaiseIndexCorrupt();
  }
  if (counted) return count + entriesBefore(*page.Get());
  const uint32_t pageLimit = table_->GetIndexFile().GetLastPageNumber() + 1;
  for (uint32_t leaves = 1;; ++leaves) {
    if (leaves > pageLimit) RaiseIndexCorrupt();
    const uint32_t n = bound.Kind == TKeyBound::kEnd ? page->KeyCount : entriesBefore(*page.Get());
    count += n;
    const uint32_t nextNumber = page->NextPage;
    if (n < page->KeyCount || nextNumber == 0) return count;
    page.Release();
    TPage* next = nullptr;
    if (!GetIndexPage(nextNumber, next, false)) {
      restart = true;
      return 0;
    }
    page.Reset(next);
  }
}

int64_t TDataCursor::CountKeysInRange(const TKeyRange& range, bool& restart) {
  restart = false;
  const auto separately = [&] {
    const int64_t low = CountKeysBefore(range.Low, restart);
    if (restart) return int64_t(0);
    const int64_t high = CountKeysBefore(range.High, restart);
    if (restart) return int64_t(0);
    return std::max<int64_t>(high - low, 0);
  };
  if (range.Low.Kind != TKeyBound::kKey || range.High.Kind != TKeyBound::kKey) return separately();
  TPage* root = nullptr;
  if (!GetRootPage(root, restart)) return 0;
  TPagePin page(*table_, root);
  if (page->KeyCount == 0) return 0;
  if (noKeyCounts_ || !page->KeepsCounts()) {
    page.Release();
    return separately();
  }
  // Both places descend together through the keys-below counts while they
  // lie under the same entry (a narrow range shares its whole path); where
  // they part, each goes on down alone.
  const auto fetch = [&](uint32_t number, TPagePin& into) {
    TPage* next = nullptr;
    if (!GetIndexPage(number, next, false)) {
      restart = true;
      return false;
    }
    into.Reset(next);
    if (into->KeyCount == 0) RaiseIndexCorrupt();
    return true;
  };
  const auto downAlone = [&](uint32_t child, uint32_t level, const TKeyBound& bound,
                             int64_t count) -> int64_t {
    TPagePin alone(*table_, nullptr);
    if (!fetch(child, alone)) return 0;
    for (; !alone->IsLeaf(); ++level) {
      if (level >= TKeyPath::kMaxLevels) RaiseIndexCorrupt();
      const uint32_t pos = std::max<uint32_t>(EntriesBefore(*this, *alone.Get(), bound), 1);
      count += alone->GetKeysBefore(pos);
      const uint32_t next = alone->GetEntryPointer(pos);
      alone.Release();
      if (!fetch(next, alone)) return 0;
    }
    return count + EntriesBefore(*this, *alone.Get(), bound);
  };
  int64_t low = 0;
  int64_t high = 0;
  for (uint32_t level = 1; !page->IsLeaf(); ++level) {
    if (level >= TKeyPath::kMaxLevels) RaiseIndexCorrupt();
    const uint32_t lowPos = std::max<uint32_t>(EntriesBefore(*this, *page.Get(), range.Low), 1);
    const uint32_t highPos = std::max<uint32_t>(EntriesBefore(*this, *page.Get(), range.High), 1);
    low += page->GetKeysBefore(lowPos);
    high += page->GetKeysBefore(highPos);
    const uint32_t lowChild = page->GetEntryPointer(lowPos);
    const uint32_t highChild = page->GetEntryPointer(highPos);
    page.Release();
    if (lowPos != highPos) {
      low = downAlone(lowChild, level + 1, range.Low, low);
      if (restart) return 0;
      high = downAlone(highChild, level + 1, range.High, high);
      if (restart) return 0;
      return std::max<int64_t>(high - low, 0);
    }
    if (!fetch(lowChild, page)) return 0;
  }
  low += EntriesBefore(*this, *page.Get(), range.Low);
  high += EntriesBefore(*this, *page.Get(), range.High);
  return std::max<int64_t>(high - low, 0);
}

void TDataCursor::IntersectRanges(const TKeyRange& a, const TKeyRange& b, TKeyRange& result,
                                  bool& restart) {
  // Both are runs of the same order: the later start and the earlier end.
  const int64_t aLow = CountKeysBefore(a.Low, restart);
  if (restart) return;
  const int64_t bLow = CountKeysBefore(b.Low, restart);
  if (restart) return;
  const int64_t aHigh = CountKeysBefore(a.High, restart);
  if (restart) return;
  const int64_t bHigh = CountKeysBefore(b.High, restart);
  if (restart) return;
  result.Low = aLow >= bLow ? a.Low : b.Low;
  result.High = aHigh <= bHigh ? a.High : b.High;
  if (std::max(aLow, bLow) >= std::min(aHigh, bHigh)) {
    result.Low = Place(TKeyBound::kStart);
    result.High = Place(TKeyBound::kStart);
  }
}

void TDataCursor::AddKeyRangeToBitmap(const TKeyRange& range, bool& restart,
                                      TRecordsBitmap& bitmap) {
  bitmap.ClearAll();
  MarkKeyRange(range, restart, bitmap);
}

void TDataCursor::MarkKeyRange(const TKeyRange& range, bool& restart, TRecordsBitmap& bitmap) {
  WalkKeyRange(
      range, restart,
      [](void* b, uint32_t record) {
        if (record <= uint32_t(INT32_MAX)) static_cast<TRecordsBitmap*>(b)->SetBit(int32_t(record));
        return true;
      },
      &bitmap);
}

void TDataCursor::WalkKeyRange(const TKeyRange& range, bool& restart,
                               bool (*visit)(void*, uint32_t), void* context) {
  restart = false;
  if (range.High.Kind == TKeyBound::kStart || range.Low.Kind == TKeyBound::kEnd) return;
  TPage* root = nullptr;
  if (!GetRootPage(root, restart)) return;
  TPagePin page(*table_, root);
  if (page->KeyCount == 0) return;
  // Down to the leaf holding the first key at or after the low place: on
  // each page the last entry whose subtree starts before it.
  const auto lastBefore = [&](const TPage& p) { return EntriesBefore(*this, p, range.Low); };
  for (uint32_t level = 1; !page->IsLeaf(); ++level) {
    if (level >= TKeyPath::kMaxLevels) RaiseIndexCorrupt();
    const uint32_t pos = std::max<uint32_t>(lastBefore(*page.Get()), 1);
    const uint32_t child = page->GetEntryPointer(pos);
    page.Release();
    TPage* next = nullptr;
    if (!GetIndexPage(child, next, false)) {
      restart = true;
      return;
    }
    page.Reset(next);
    if (page->KeyCount == 0) RaiseIndexCorrupt();
  }
  uint32_t pos = lastBefore(*page.Get()) + 1;
  const uint32_t pageLimit = table_->GetIndexFile().GetLastPageNumber() + 1;
  for (uint32_t leaves = 1;; ++leaves) {
    if (leaves > pageLimit) RaiseIndexCorrupt();
    for (; pos <= page->KeyCount; ++pos) {
      if (!KeyBefore(*this, range.High, page->GetEntryKey(pos))) return;
      if (!visit(context, page->GetEntryPointer(pos))) return;
    }
    const uint32_t nextNumber = page->NextPage;
    if (nextNumber == 0) return;
    page.Release();
    TPage* next = nullptr;
    if (!GetIndexPage(nextNumber, next, false)) {
      restart = true;
      return;
    }
    page.Reset(next);
    pos = 1;
  }
}

// ---------------------------------------------------------------------------
// Conditions walked through one index range
// ---------------------------------------------------------------------------

bool TDataCursor::ReadConditionRecords(std::span<const TExpToken* const> conditions, bool whole,
                                       bool countOnly, uint32_t mostRecords,
                                       bool checkChanges, TConditionRecords& out) {
  out = TConditionRecords{};
  if (IsRemote()) return false;
  CheckOpen();
  std::vector<const TExpToken*> conjuncts;
  for (const TExpToken* condition : conditions) {
    std::vector<const TExpToken*> pending{condition};
    while (!pending.empty()) {
      const TExpToken* node = pending.back();
      pending.pop_back();
      if (node == nullptr) continue;
      if (node->Kind == ekBinary && node->Code == eoAnd && node->Left != nullptr &&
          node->Right != nullptr) {
        pending.push_back(node->Right);
        pending.push_back(node->Left);
      } else {
        conjuncts.push_back(node);
      }
    }
  }
  // The conjuncts over one index, their ranges intersected.
  struct TGroup {
    uint8_t Index = 0;
    TKeyRange Range;
    size_t Members = 0;
    int64_t Keys = -1;
  };
  // A change by another process seen by a page or record read makes the
  // pass start again (under the read lock that check took).
  const auto pass = [&](bool& restart) -> bool {
    out.Numbers.clear();
    out.Images.clear();
    std::vector<TGroup> groups;
    for (const TExpToken* node : conjuncts) {
      TLeafPlan plan;
      if (!PlanIndexLeaf(*node, plan)) continue;
      const TExpToken* constant = plan.Constants.empty() ? nullptr : plan.Constants[0];
      TKeyRange range;
      switch (plan.Code) {
        case eoInList:
        case eoNotInList:
        case eoNotBetween:
          continue;  // several runs of keys
        case eoNotEqual:
          if (constant == nullptr || !constant->IsNull) continue;
          LeafRange(plan, eoNotEqual, constant, range);
          break;
        case eoBetween: {
          TKeyRange low;
          TKeyRange high;
          LeafRange(plan, eoGreaterOrEqual, plan.Constants[0], low);
          LeafRange(plan, eoLessOrEqual, plan.Constants[1], high);
          IntersectRanges(low, high, range, restart);
          if (restart) return false;
          break;
        }
        default:
          LeafRange(plan, plan.Code, constant, range);
          break;
      }
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const TGroup& g) { return g.Index == indexNumber_; });
      if (group == groups.end()) {
        groups.push_back({indexNumber_, range, 1, -1});
      } else {
        TKeyRange both;
        IntersectRanges(group->Range, range, both, restart);
        if (restart) return false;
        group->Range = both;
        ++group->Members;
      }
    }
    if (groups.empty()) return false;
    // Among several indexes the range of fewest keys.
    TGroup* best = &groups.front();
    if (groups.size() > 1) {
      for (TGroup& group : groups) {
        SelectIndexNumber(group.Index);
        group.Keys = CountKeysInRange(group.Range, restart);
        if (restart) return false;
        if (group.Keys < best->Keys) best = &group;
      }
    }
    out.IndexNumber = best->Index;
    out.Range = best->Range;
    out.Whole = groups.size() == 1 && best->Members == conjuncts.size();
    if (whole && !out.Whole) return false;
    SelectIndexNumber(best->Index);
    if (countOnly) {
      out.Keys = best->Keys >= 0 ? best->Keys : CountKeysInRange(best->Range, restart);
      return !restart;
    }
    // The record numbers, stopping past the most wanted.
    struct TCollect {
      std::vector<uint32_t>* Numbers;
      uint32_t Most;
    } collect{&out.Numbers, mostRecords};
    WalkKeyRange(
        best->Range, restart,
        [](void* c, uint32_t record) {
          auto* context = static_cast<TCollect*>(c);
          context->Numbers->push_back(record);
          return context->Numbers->size() <= context->Most;
        },
        &collect);
    if (restart || out.Numbers.size() > mostRecords) return false;
    out.Keys = static_cast<int64_t>(out.Numbers.size());
    std::sort(out.Numbers.begin(), out.Numbers.end());
    out.Numbers.erase(std::unique(out.Numbers.begin(), out.Numbers.end()), out.Numbers.end());
    // The records in ascending order: runs of neighbours come with one read.
    const uint32_t slots = GetPhysicalRecordCount();
    const uint32_t stored = std::min<uint32_t>(table_->GetRecordSize(), recordSize_);
    out.Images.reserve(out.Numbers.size() * size_t(recordSize_));
    TRecord* scratch = NewRecordObject();
    const std::unique_ptr<TRecord, std::function<void(TRecord*)>> record(
        scratch, [this](TRecord* r) { DisposeRecordObject(r); });
    size_t kept = 0;
    for (const uint32_t number : out.Numbers) {
      if (number == 0 || number > slots) continue;
      if (!table_->ReadRecordCopy(this, number, *record, true, false)) {
        restart = true;
        return false;
      }
      if (record->GetStatus() == rsDeleted) continue;
      const size_t at = out.Images.size();
      out.Images.resize(at + recordSize_, 0);
      std::memcpy(out.Images.data() + at, record->GetBuffer(), stored);
      ComputeFields(out.Images.data() + at);
      out.Numbers[kept++] = number;
    }
    out.Numbers.resize(kept);
    return true;
  };
  return ReadFramed([&] {
    // The table's read lock and change check from the start: another
    // process's change since the last read is seen, and the range and its
    // records are read as one state of the files.
    if (checkChanges) ReadLockTable();
    TIndexKeeper keeper(*this);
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
  });
}

// ---------------------------------------------------------------------------
// Estimates and marks
// ---------------------------------------------------------------------------

int64_t TDataCursor::CountLeafKeys(const TLeafPlan& plan, bool& restart) {
  restart = false;
  TKeyRange range;
  switch (plan.Code) {
    case eoInList:
    case eoNotInList: {
      int64_t sum = 0;
      for (const TExpToken* constant : plan.Constants) {
        LeafRange(plan, eoEqual, constant, range);
        sum += CountKeysInRange(range, restart);
        if (restart) return 0;
      }
      return std::min<int64_t>(sum, GetTableRecordCount());
    }
    case eoBetween:
    case eoNotBetween: {
      TKeyRange low;
      TKeyRange high;
      LeafRange(plan, eoGreaterOrEqual, plan.Constants[0], low);
      LeafRange(plan, eoLessOrEqual, plan.Constants[1], high);
      IntersectRanges(low, high, range, restart);
      if (restart) return 0;
      return CountKeysInRange(range, restart);
    }
    case eoNotEqual:
      if (!plan.Constants.empty() && plan.Constants[0]->IsNull) {
        LeafRange(plan, eoNotEqual, plan.Constants[0], range);
      } else {
        // The keys a <> refuses, as the inverted set is marked from them.
        LeafRange(plan, eoEqual, plan.Constants.empty() ? nullptr : plan.Constants[0], range);
      }
      return CountKeysInRange(range, restart);
    default:
      LeafRange(plan, plan.Code, plan.Constants.empty() ? nullptr : plan.Constants[0], range);
      return CountKeysInRange(range, restart);
  }
}

int64_t TDataCursor::EstimateMatchingKeys(const TExpToken& node) {
  TIndexKeeper keeper(*this);
  TLeafPlan plan;
  if (!PlanIndexLeaf(node, plan)) return -1;
  for (int32_t pass = 0;; ++pass) {
    if (pass > kMaxIndexRestarts) RaiseIndexCorrupt();
    bool restart = false;
    const int64_t count = CountLeafKeys(plan, restart);
    if (!restart) return count;
  }
}

uint8_t TDataCursor::OptimizeFilterCondition(TExpToken* node, bool estimate, bool limit) {
  if (node == nullptr || IsRemote()) return 0;
  TIndexKeeper keeper(*this);
  return MarkFilterNode(node, estimate, limit);
}

uint8_t TDataCursor::MarkFilterNode(TExpToken* node, bool estimate, bool limit) {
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
      node->ExtraInt1 = CapToInt32(
          node->Code == eoAnd ? std::min(l, r) : std::min<int64_t>(l + r, GetTableRecordCount()));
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
  node->ExtraInt2 = CapToInt32(count * int64_t(keySize_));
  const int64_t most = static_cast<int64_t>(double(GetTableRecordCount()) * 0.9);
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

bool TDataCursor::TextSearchUsesIndex(const TExpToken& node) {
  const TExpToken* search = nullptr;
  const TExpToken* column = nullptr;
  // In byte order the word keys compare as the evaluator's words do; under
  // a collation different words may sort as equal.
  return TextSearchLeaf(node, search, column) && languageID_ == 0 &&
         IsTextIndexField(column->FieldNo) && GetIndexDesc(kTextIndexSlot).KeySize != 0;
}

void TDataCursor::TextSearchBitmap(uint16_t fieldNo, std::string_view text, TRecordsBitmap& bitmap,
                                   bool& restart) {
  restart = false;
  TIndexKeeper keeper(*this);
  SelectIndexNumber(kTextIndexSlot);
  // Every word must be there; a search of stop words only keeps every
  // record, as the evaluator's search does.
  bitmap.SetAll();
  TPooledRecordsBitmap word = NewPooledRecordsBitmap();
  word->SetSize(bitmap.RecordCount());
  uint8_t key[kKeyBufferSize] = {};
  for (const auto& [searched, count] : ExtractWords(text, true)) {
    const bool prefix = !searched.empty() && searched.back() == '*';
    const std::string_view w(searched.data(), searched.size() - (prefix ? 1 : 0));
    // The index holds no stop word, so a prefix finds only other words.
    if (!prefix && IsStopWord(w)) continue;
    BuildTextKey(fieldNo, w, 0, key);
    const uint32_t length = kTextWordOffset + uint32_t(prefix ? w.size() : kMaxTextWordLength);
    TKeyRange range{PlaceAt(key, length, false), PlaceAt(key, length, true)};
    AddKeyRangeToBitmap(range, restart, *word);
    if (restart) return;
    bitmap.AndWith(*word);
  }
}

bool TDataCursor::IndexConditionBitmap(const TExpToken& node, bool countKeys,
                                       TRecordsBitmap& bitmap, bool& restart) {
  restart = false;
  TIndexKeeper keeper(*this);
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
    case eoNotBetween: {
      TKeyRange low;
      TKeyRange high;
      LeafRange(plan, eoGreaterOrEqual, plan.Constants[0], low);
      LeafRange(plan, eoLessOrEqual, plan.Constants[1], high);
      IntersectRanges(low, high, range, restart);
      if (restart) return true;
      break;
    }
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
  if (countKeys && !noKeyCounts_ && range.Low.Kind == TKeyBound::kKey &&
      range.High.Kind == TKeyBound::kKey) {
    TPage* root = nullptr;
    if (GetRootPage(root, restart)) {
      TPagePin page(*table_, root);
      if (page->KeyCount > 0 && !page->IsLeaf() && page->KeepsCounts()) {
        const uint32_t lowPos = std::max<uint32_t>(EntriesBefore(*this, *page.Get(), range.Low), 1);
        const uint32_t highPos =
            std::max<uint32_t>(EntriesBefore(*this, *page.Get(), range.High), 1);
        const int64_t touched = highPos < lowPos ? 0
                                                 : int64_t(page->GetKeysBefore(highPos + 1)) -
                                                       page->GetKeysBefore(lowPos);
        withinHalf = 2 * touched <= int64_t(page->GetTotalKeys());
      }
    }
    if (restart) return true;
  }
  if (countKeys && !noKeyCounts_ && !withinHalf) {
    // A range holding most keys is marked by the keys outside it (counted
    // from the keys-below counts: without them counting costs a walk).
    const int64_t inside = CountKeysInRange(range, restart);
    if (restart) return true;
    const int64_t total = CountKeysBefore(Place(TKeyBound::kEnd), restart);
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

void TDataCursor::BuildRangeBitmap(bool& restart) {
  restart = false;
  TRecordsBitmap& bitmap = *rangeBitmap_;
  bitmap.ClearAll();
  if (CompareKeys(rangeStartKey_.data(), rangeEndKey_.data(), keySize_) > 0) return;
  const TKeyRange range{PlaceAt(rangeStartKey_.data(), keySize_, false),
                        PlaceAt(rangeEndKey_.data(), keySize_, true)};
  if (languageID_ == 0 && !noKeyCounts_) {
    const int64_t inside = CountKeysInRange(range, restart);
    if (restart) return;
    const int64_t total = CountKeysBefore(Place(TKeyBound::kEnd), restart);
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

void TDataCursor::EvaluateConditionOverBitmap(const TExpToken& node, TRecordsBitmap& bitmap,
                                              bool& restart) {
  struct TContext {
    TDataCursor* Cursor;
    const TExpToken* Node;
  } context{this, &node};
  ScanBitmapRecords(
      bitmap, false,
      [](void* c, const uint8_t* record, uint32_t) {
        auto* ctx = static_cast<TContext*>(c);
        return ctx->Cursor->EvaluateFilterCondition(*ctx->Node, record);
      },
      &context, restart);
}

// ---------------------------------------------------------------------------
// The filter's walk
// ---------------------------------------------------------------------------

bool TFilter::UseIndexForNode(const TExpToken& node, const TRecordsBitmap& bitmap) const {
  if (node.ExtraByte1 == 0) return false;
  if (node.ExtraInt2 < 0) return true;
  // Reading the keys must cost no more than reading the candidates; the
  // candidates are counted only as far as that needs.
  const int64_t recordSize = std::max<int64_t>(cursor_.GetRecordSize(), 1);
  const int32_t enough = static_cast<int32_t>(
      std::min<int64_t>((int64_t(node.ExtraInt2) + recordSize - 1) / recordSize, INT32_MAX));
  if (enough == 0) return true;
  int32_t recNo = 0;
  int32_t position = 0;
  return bitmap.FindNextSet(recNo, enough, position);
}

void TFilter::EvaluateFilterNode(TRecordsBitmap& bitmap, TExpToken& node, bool& restart) {
  restart = false;
  int32_t first = 0;
  int32_t position = 0;
  if (!bitmap.FindNextSet(first, 1, position)) return;  // no candidate
  if (!UseIndexForNode(node, bitmap)) {
    cursor_.EvaluateConditionOverBitmap(node, bitmap, restart);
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
    EvaluateFilterNode(bitmap, *node.Left, restart);
    if (!restart) EvaluateFilterNode(bitmap, *node.Right, restart);
    return;
  }
  if (node.Kind == ekBinary && node.Code == eoOr) {
    TPooledRecordsBitmap rest = scratch();
    rest->Assign(bitmap);
    EvaluateFilterNode(bitmap, *node.Left, restart);
    if (restart) return;
    // The right side needs only the candidates the left one refused.
    TPooledRecordsBitmap passed = scratch();
    passed->Assign(bitmap);
    passed->Invert();
    rest->AndWith(*passed);
    EvaluateFilterNode(*rest, *node.Right, restart);
    if (!restart) bitmap.OrWith(*rest);
    return;
  }
  if (node.Kind == ekUnary && node.Code == eoNot) {
    TPooledRecordsBitmap candidates = scratch();
    candidates->Assign(bitmap);
    EvaluateFilterNode(bitmap, *node.Left, restart);
    if (restart) return;
    bitmap.Invert();
    bitmap.AndWith(*candidates);
    return;
  }
  if (node.Kind == ekUnary && (node.Code == eoNegate || node.Code == eoPositive)) {
    EvaluateFilterNode(bitmap, *node.Left, restart);
    return;
  }
  TPooledRecordsBitmap matching = scratch();
  if (!cursor_.IndexConditionBitmap(node, limit_, *matching, restart)) {
    // The index that marked the node is gone: the evaluator answers.
    cursor_.EvaluateConditionOverBitmap(node, bitmap, restart);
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
