#pragma once
// Expression tree nodes, their codes and the process-wide pool of free nodes.
//
// Every expression of the engine (a filter, a computed field, a clause of an
// SQL statement) is a tree of TExpToken nodes. The parser builds it, the type
// check fills in types, sizes and parent links, the evaluator computes values
// into nodes taken from the same pool, and the remote client flattens it.
//
// Ownership: a tree owns its nodes. A node's destructor frees only its own
// value buffer and argument list, never the child nodes; whole trees are
// released with FreeExpressionTree, which gives every node back to the pool.
// Every node of every tree is obtained through NewExpToken and returned
// through DisposeExpToken.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ordo {

class TSourceTable;
class TDataQuery;

// Node kinds (one byte).
enum TExpTokenKind : uint8_t {
  ekNone = 0,
  ekUnary = 1,       // Left
  ekBinary = 2,      // Left, Right
  ekPartial = 3,     // partial comparison of a prepared filter: Left, Right
  ekColumn = 4,      // column reference, also the "*" of a select list
  ekConstant = 5,    // literal, parameter, TRUE/FALSE/NULL, CURRENT_*
  ekSubSelect = 6,   // holds the TDataQuery of IN (SELECT ...)
  ekFunction = 10,   // function or aggregate: Arguments
  ekPredicate = 12,  // LIKE, BETWEEN, IN: Arguments
};

// Operator and function codes (one byte), meaningful with the kinds noted.
enum TExpOperator : uint8_t {
  eoNone = 0,
  eoIsNull = 1,     // unary
  eoIsNotNull = 2,  // unary
  eoEqual = 3,      // binary, partial; also IS NULL
  eoNotEqual = 4,   // binary, partial; also IS NOT NULL
  eoGreater = 5,
  eoLess = 6,
  eoGreaterOrEqual = 7,
  eoLessOrEqual = 8,
  eoNot = 9,  // unary
  eoAnd = 10,
  eoOr = 11,
  eoNegate = 15,    // unary minus
  eoPositive = 16,  // unary plus
  eoAdd = 17,       // also string concatenation "||"
  eoSubtract = 18,
  eoMultiply = 19,
  eoDivide = 20,
  eoSum = 23,  // aggregates: 23 to 28
  eoRunSum = 24,
  eoCount = 25,
  eoMin = 26,
  eoMax = 27,
  eoAvg = 28,
  eoLike = 32,  // predicates
  eoInList = 33,
  eoInSubSelect = 34,
  eoUpper = 36,  // functions
  eoLower = 37,
  eoBetween = 41,
  eoNotBetween = 42,
  eoNotLike = 43,
  eoNotInList = 44,
  eoNotInSubSelect = 45,
  eoSubstring = 46,
  eoReplace = 47,
  eoPos = 48,
  eoOccurs = 49,
  eoTrimLeading = 50,
  eoTrimTrailing = 51,
  eoTrimBoth = 52,
  eoLength = 53,
  eoCast = 54,
  eoExtractYear = 55,
  eoExtractMonth = 56,
  eoExtractWeek = 57,
  eoExtractDay = 58,
  eoExtractDayOfWeek = 59,
  eoExtractDayOfYear = 60,
  eoExtractHour = 61,
  eoExtractMinute = 62,
  eoExtractSecond = 63,
  eoIf = 64,
  eoCoalesce = 65,
  eoIfNull = 66,
  eoAbs = 67,
  eoRound = 68,
  eoTextSearch = 69,
  eoTextOccurs = 70,
  eoLastAutoInc = 71,
  eoIdentCurrent = 72,
};

inline constexpr bool IsAggregateCode(uint8_t code) noexcept {
  return code >= eoSum && code <= eoAvg;
}
inline constexpr bool IsComparisonCode(uint8_t code) noexcept {
  return code >= eoEqual && code <= eoLessOrEqual;
}
// The comparison that reads the same with its operands swapped (a < b is
// b > a); = and <> and every other code stay as they are.
inline constexpr uint8_t MirroredComparison(uint8_t code) noexcept {
  switch (code) {
    case eoGreater:
      return eoLess;
    case eoLess:
      return eoGreater;
    case eoGreaterOrEqual:
      return eoLessOrEqual;
    case eoLessOrEqual:
      return eoGreaterOrEqual;
    default:
      return code;
  }
}
// Whether a function (kind 10) or predicate (kind 12) of this code takes
// count arguments: LIKE 2, BETWEEN 3, IN with a list 2 or more, IN with a
// sub-select 2, aggregates and one-operand functions 1, SUBSTRING 2 or 3,
// REPLACE 3, POS, OCCURS and TRIM 2, CAST 1 to 3 (the type's size arguments
// follow the operand), IF and IFNULL 3, COALESCE 1 or more, ROUND 1 or 2,
// TEXTSEARCH and TEXTOCCURS 2, LASTAUTOINC and IDENT_CURRENT 1. A code this
// language does not know takes none; every other kind takes none.
bool IsValidArgumentCount(uint8_t kind, uint8_t code, int32_t count) noexcept;

// Value buffers grow in blocks of this many bytes.
inline constexpr int32_t kExpValueBlock = 256;
// The pool keeps at most this many free nodes.
inline constexpr size_t kExpTokenPoolCapacity = 256;
// Names (ColumnName, TableName) are short strings of at most this length.
inline constexpr size_t kExpShortStringMax = 255;
// The largest value a node holds, in bytes (a text's terminator included):
// value buffers count their bytes in 32 bits and grow in whole blocks, so no
// stored text or memo longer than this can be carried by a node. A result
// that would be larger (a concatenation, a REPLACE) is refused with
// ORDO_INVALIDBLOBLEN before anything is allocated.
inline constexpr int32_t kMaxExpValueSize = INT32_MAX - (kExpValueBlock - 1);
// Raises ORDO_INVALIDBLOBLEN when a value of size bytes would exceed
// kMaxExpValueSize.
void CheckExpValueSize(int64_t size);
// The size of two texts joined (each size counts its terminator, the result
// one terminator), computed without overflow and checked by CheckExpValueSize.
int32_t ConcatenatedSize(int32_t leftSize, int32_t rightSize);
// Deepest expression tree the parser, the type check and the tree routines
// accept; deeper nesting is an expression error, never a stack overflow.
inline constexpr int32_t kMaxExpressionDepth = 512;

class TExpToken;

// The fields of a node that copy as plain values: everything but the value
// buffer, the argument list, the third link and the flattening positions.
// A node's copies (TExpToken::Assign, a result made from its node) take them
// as one assignment.
struct TExpTokenFields {
  std::string Text;        // source text of the node
  uint8_t Kind = ekNone;   // TExpTokenKind
  uint8_t Code = eoNone;   // TExpOperator for kinds 1, 2, 3, 10, 12
  uint8_t ExtraByte1 = 0;  // kept for the SQL engine; the first is flattened
  uint8_t ExtraByte2 = 0;
  uint8_t ExtraByte3 = 0;
  int32_t ExtraInt1 = 0;  // kept for the SQL engine (-1 after Clear)
  int32_t ExtraInt2 = 0;
  uint8_t JoinKind = 0;      // set by the SQL engine on join conditions
  uint8_t JoinAnalysed = 0;  // set by the SQL engine's join analysis
  std::string ColumnName;    // column name, at most 255 characters
  uint16_t FieldNo = 0;      // field number of a resolved column
  std::string TableName;     // correlation or table name, at most 255
  TSourceTable* SourceTable = nullptr;
  TDataQuery* SubQuery = nullptr;  // statement of a sub-select node
  bool IsNull = false;
  bool IsParam = false;      // "?" placeholder
  int32_t PrefixLength = 0;  // partial comparison: characters compared
  bool NoCase = false;       // partial comparison: ignore case
  uint8_t DataType = 0;      // TEngineFieldType, 0 until known
  uint8_t SubType = 0;
  uint8_t Decimals = 0;
  bool FromStringConstant = false;  // a string constant resolved as a column
  uint8_t SavedType = 0;            // the constant's type, subtype, size and
  uint8_t SavedSubType = 0;         // decimals before that resolution
  int32_t SavedSize = 0;
  uint8_t SavedDecimals = 0;
  TExpToken* Parent = nullptr;
  TExpToken* Left = nullptr;
  TExpToken* Right = nullptr;
};

// One node of an expression tree.
//
// Invariants: Value is never null; it holds ValueCapacity bytes, a multiple
// of kExpValueBlock, zero-filled when it grows, and it never shrinks except
// through Clear or AllocValue(0). ValueSize is the number of bytes in use; a
// size of 0 or less means the node holds no value bytes, and readers must not
// look at Value then. ValueSize never exceeds ValueCapacity when set through
// SetValueSize.
class TExpToken : public TExpTokenFields {
 public:
  TExpToken();
  ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  int32_t ValueCapacity = 0;          // bytes allocated for Value
  uint8_t* Value = nullptr;           // value in the encoding of DataType
  int32_t ValueSize = 0;              // bytes of Value in use (strings: length + 1)
  TExpToken* Third = nullptr;         // only for the legacy flattened shape
  std::vector<TExpToken*> Arguments;  // kinds 10 and 12; nodes belong to the tree
  int32_t LeftOffset = 0;             // positions while a tree is flattened
  int32_t RightOffset = 0;
  int32_t ThirdOffset = 0;
  int32_t ArgumentsOffset = 0;
  int32_t WritePos = 0;
  int32_t ReadPos = 0;

  // Resets a pooled node for reuse (extra integers -1, one zeroed value block).
  void Clear();
  // Shallow copy of every field except Third and the offsets; the value buffer
  // is grown to the source's capacity and copied whole.
  void Assign(const TExpToken& source);
  // Grows Value to hold size bytes (rounded up to a block, new bytes zero).
  // A size of 0 or less resets it to one zeroed block: Value stays usable.
  // A size above kMaxExpValueSize raises ORDO_INVALIDBLOBLEN.
  void AllocValue(int32_t size) {
    // A buffer that already holds size bytes (the usual case of a column
    // read once per record) is left as it is without a call.
    if (size > 0 && size <= ValueCapacity) return;
    ResizeValue(size);
  }
  // Grows Value like AllocValue and stores size in ValueSize (a negative
  // size is stored as 0).
  void SetValueSize(int32_t size);
  // Copies length bytes into Value (growing it) and sets ValueSize to length.
  void SetValueBytes(const void* data, int32_t length);
  // Stores a string value: the text, its terminator, ValueSize = length + 1.
  void SetStringValue(std::string_view text);
  // The zero-terminated text held in Value (empty when ValueSize <= 0).
  std::string StringValue() const;

  int32_t ArgumentCount() const noexcept { return static_cast<int32_t>(Arguments.size()); }
  // The argument at position N (from 0), nullptr when N is out of range.
  TExpToken* GetArgument(int32_t n) const noexcept;
  // Puts node at position N, first growing the list with nullptr entries.
  void SetArgument(int32_t n, TExpToken* node);

  // Agreement of the node's own fields (children are not compared).
  bool IsSame(const TExpToken& other) const;

  // Flattened record of one node. The writers grow Buffer (never shrink it)
  // to hold the record at Position and return the position after it.
  int32_t LegacyRecordSize() const;
  int32_t WriteLegacyRecord(std::vector<uint8_t>& buffer, int32_t position);
  int32_t RecordSize() const;
  int32_t WriteRecord(std::vector<uint8_t>& buffer, int32_t position);
  // Reads a current-layout record at position of a buffer of length bytes
  // into this (cleared) node and returns the position after it. A malformed
  // record raises ORDO_INVALIDFILTER and never reads past the buffer.
  int32_t ReadRecord(const uint8_t* buffer, int32_t length, int32_t position);

 private:
  // AllocValue beyond the inline case: resets or grows the buffer.
  void ResizeValue(int32_t size);
};

// The process-wide locked pool of up to 256 free nodes.
class TExpTokenStack {
 public:
  TExpTokenStack();
  ~TExpTokenStack();
  TExpTokenStack(const TExpTokenStack&) = delete;
  TExpTokenStack& operator=(const TExpTokenStack&) = delete;

  // A cleared pooled node, or a new one when the pool is empty.
  TExpToken* Pop();
  // Keeps the node while fewer than 256 are pooled, else frees it; nil is
  // ignored; the caller's reference becomes nil.
  void Push(TExpToken*& node);
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  std::vector<TExpToken*> free_;
};

// Creates and frees the process's pool (called from the engine's global
// start-up and shut-down). Without a pool, NewExpToken creates plain nodes
// and DisposeExpToken frees them.
void InitExpTokenPool();
void DoneExpTokenPool();
// The free nodes held by the process's pool (0 without a pool).
size_t ExpTokenPoolCount();

// A cleared node from the pool.
TExpToken* NewExpToken();
// Gives a node back to the pool (or frees it) and sets the reference to nil.
void DisposeExpToken(TExpToken*& node);
// Nodes handed out by NewExpToken and not yet given back (leak accounting).
int64_t ExpTokensInUse();

// --- Whole-tree utilities (iterative: any depth is safe) ---

// Returns every node of the tree (left, right, third, arguments, then the
// node) to the pool and sets the reference to nil; nil is ignored.
void FreeExpressionTree(TExpToken*& root) noexcept;
// A pooled copy of the tree (Third is not copied); the copies' Parent links
// point at their new parents (nil at the root). nil gives nil.
TExpToken* CopyExpressionTree(const TExpToken* root);
// True when both trees agree node by node (IsSame, links and arguments).
bool SameExpressionTrees(const TExpToken* tree1, const TExpToken* tree2);
// The first column reference (left to right), or nil.
TExpToken* FindColumnReference(TExpToken* root);
// The subtree holds a column reference.
bool HasColumnReference(const TExpToken* node);
// The subtree holds an aggregate (a function of code 23 to 28).
bool HasAggregate(const TExpToken* node);
// A binary node: whether it is OR; a NOT node: the negation for its operand.
bool IsOrCondition(const TExpToken* node);
// Whether a condition stands under NOT through a chain of binary nodes.
bool IsUnderNot(const TExpToken* node);
// The depth of the tree (0 for nil, 1 for a single node).
int32_t ExpressionTreeDepth(const TExpToken* root);

// Holds a tree and frees it on every path unless released.
struct TExpTreeDeleter {
  void operator()(TExpToken* root) const noexcept { FreeExpressionTree(root); }
};
using TExpTreeHolder = std::unique_ptr<TExpToken, TExpTreeDeleter>;

}  // namespace ordo
