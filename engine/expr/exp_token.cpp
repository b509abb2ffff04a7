/*
 * Implements the nodes of an expression tree: their growable value buffers, their flattened byte
 * records, the shared pool they are recycled through, and the walks over whole trees. NewExpToken
 * takes a node from the pool and DisposeExpToken gives it back, both under one lock on the pool
 * pointer and with a shared count of nodes in use. Setters on a node grow its buffer through
 * AllocValue before they store a size. The record writers and ReadRecord handle one node at a time
 * and carry child positions as offsets, without following or linking children. The tree walks keep
 * their pending nodes in a vector instead of recursing, so depth costs heap and not call stack.
 */
#include "engine/expr/exp_token.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "engine/files/engine_error.h"
#include "engine/files/engine_globals.h"
#include "engine/files/text_forms.h"

namespace ordo {

void CheckExpValueSize(int64_t size) {
  if (size > kMaxExpValueSize) {
    RaiseEngineError(ORDO_INVALIDBLOBLEN, {.Message = "Value of " + std::to_string(size) +
                                                      " bytes exceeds the largest "
                                                      "value an expression holds"});
  }
}

// Both sizes count a terminator and the result keeps one, hence the minus 1: "abc" (4) joined with
// "de" (3) gives 6, which is five characters and a zero. The sum is made in 64 bits because two
// large 32-bit sizes could overflow before the check sees them.
int32_t ConcatenatedSize(int32_t leftSize, int32_t rightSize) {
  const int64_t size = static_cast<int64_t>(leftSize) + rightSize - 1;
  CheckExpValueSize(size);
  return static_cast<int32_t>(size);
}

namespace {

// Rounds up to whole blocks: 300 becomes (300 + 255) / 256 = 2 blocks, so 512 bytes. The size
// check comes first because kMaxExpValueSize is itself a whole number of blocks, so a size that
// passes cannot round up beyond the 32-bit range.
int32_t RoundUpToBlock(int32_t size) {
  CheckExpValueSize(size);
  const int64_t blocks = (static_cast<int64_t>(size) + kExpValueBlock - 1) / kExpValueBlock;
  return static_cast<int32_t>(blocks * kExpValueBlock);
}

// Little-endian field writers of the flattened record. Each field is a
// 32-bit length followed by that many bytes.
class TRecordWriter {
 public:
  // Holds the vector and an index rather than a pointer into it, because Ensure may resize the
  // vector and move its bytes.
  TRecordWriter(std::vector<uint8_t>& buffer, int32_t position) : buf_(buffer), pos_(position) {}

  void Field(const void* data, int32_t length) {
    // Room for the length prefix and the data is made in one step, so PutLength and the copy below
    // can write without checks of their own.
    Ensure(4 + static_cast<int64_t>(length));
    PutLength(length);
    if (length > 0) std::memcpy(buf_.data() + pos_, data, static_cast<size_t>(length));
    pos_ += length;
  }
  void Byte(uint8_t v) { Field(&v, 1); }
  void U16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    Field(b, 2);
  }
  // An integer field takes 8 bytes whatever its value (length 4, then 4 bytes). A record written
  // again with other offsets therefore keeps its length.
  void I32(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                    static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
    Field(b, 4);
  }
  int32_t Position() const { return pos_; }

 private:
  // Grows the buffer only when the field would pass its end. Bytes already there are overwritten
  // in place, and anything beyond the record is kept. A start position past the current end leaves
  // a zero-filled gap.
  void Ensure(int64_t more) {
    const int64_t need = static_cast<int64_t>(pos_) + more;
    CheckExpValueSize(need);
    if (static_cast<int64_t>(buf_.size()) < need) buf_.resize(static_cast<size_t>(need), 0);
  }
  void PutLength(int32_t length) {
    const uint32_t u = static_cast<uint32_t>(length);
    buf_[pos_] = static_cast<uint8_t>(u);
    buf_[pos_ + 1] = static_cast<uint8_t>(u >> 8);
    buf_[pos_ + 2] = static_cast<uint8_t>(u >> 16);
    buf_[pos_ + 3] = static_cast<uint8_t>(u >> 24);
    pos_ += 4;
  }

  std::vector<uint8_t>& buf_;
  int32_t pos_;
};

[[noreturn]] void RaiseMalformedRecord(const char* what) {
  std::string message = "Malformed expression record: ";
  message += what;
  RaiseEngineError(ORDO_INVALIDFILTER, {.Message = message});
}

// Bounded reader of the flattened record.
class TRecordReader {
 public:
  TRecordReader(const uint8_t* buffer, int32_t length, int32_t position)
      : buf_(buffer), len_(length), pos_(position) {
    // Establishes 0 <= pos_ <= len_. Field relies on this, and keeps it, so that len_ - pos_ is
    // never negative.
    if (buffer == nullptr || length < 0 || position < 0 || position > length)
      RaiseMalformedRecord("position outside the buffer");
  }

  // The next field: its length and a pointer to its bytes.
  std::pair<int32_t, const uint8_t*> Field() {
    if (len_ - pos_ < 4) RaiseMalformedRecord("truncated field length");
    const uint32_t u = static_cast<uint32_t>(buf_[pos_]) |
                       (static_cast<uint32_t>(buf_[pos_ + 1]) << 8) |
                       (static_cast<uint32_t>(buf_[pos_ + 2]) << 16) |
                       (static_cast<uint32_t>(buf_[pos_ + 3]) << 24);
    pos_ += 4;
    const int32_t n = static_cast<int32_t>(u);
    // A length with its top bit set turns negative in the cast, so bytes FF FF FF FF read as -1
    // and are refused. The comparison is with the bytes left, not pos_ + n against len_, since
    // that sum could overflow.
    if (n < 0 || n > len_ - pos_) RaiseMalformedRecord("field runs past the end of the buffer");
    const uint8_t* p = buf_ + pos_;
    pos_ += n;
    // The pointer refers to the caller's buffer, so the bytes must be copied out while that buffer
    // still exists.
    return {n, p};
  }
  // The width is checked before the pointer is handed out, so Byte, U16 and I32 can index it
  // without a bounds test.
  const uint8_t* Fixed(int32_t width) {
    auto [n, p] = Field();
    if (n != width) RaiseMalformedRecord("fixed field of the wrong width");
    return p;
  }
  uint8_t Byte() { return *Fixed(1); }
  uint16_t U16() {
    const uint8_t* p = Fixed(2);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  int32_t I32() {
    const uint8_t* p = Fixed(4);
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
  }
  int32_t Position() const { return pos_; }
  int32_t Remaining() const { return len_ - pos_; }

 private:
  const uint8_t* buf_;
  int32_t len_;
  int32_t pos_;
};

std::atomic<int64_t> gTokensInUse{0};
// Guards the pointer gPool, not the pool's contents, which have their own lock. Where both are
// held, this one is taken first; keep that order to avoid a deadlock.
std::mutex gPoolPointerLock;
TExpTokenStack* gPool = nullptr;

}  // namespace

// --- TExpToken ---

TExpToken::TExpToken() {
  // Value comes from calloc here and in ResizeValue, so it must be released with std::free, not
  // with delete.
  Value = static_cast<uint8_t*>(std::calloc(kExpValueBlock, 1));
  if (Value == nullptr) throw std::bad_alloc();
  ValueCapacity = kExpValueBlock;
}

TExpToken::~TExpToken() {
  std::free(Value);
}

void TExpToken::Clear() {
  Text.clear();
  Kind = ekNone;
  Code = eoNone;
  ExtraByte1 = ExtraByte2 = ExtraByte3 = 0;
  ExtraInt1 = ExtraInt2 = -1;
  JoinKind = JoinAnalysed = 0;
  ColumnName.clear();
  FieldNo = 0;
  TableName.clear();
  SourceTable = nullptr;
  SubQuery = nullptr;
  // Drops a grown buffer for a single block, or zeroes the block in place, so a recycled node
  // neither holds on to a large value nor shows old bytes.
  AllocValue(0);
  IsNull = IsParam = false;
  PrefixLength = 0;
  NoCase = false;
  DataType = SubType = 0;
  ValueSize = 0;
  Decimals = 0;
  FromStringConstant = false;
  SavedType = SavedSubType = 0;
  SavedSize = 0;
  SavedDecimals = 0;
  Parent = Left = Right = Third = nullptr;
  Arguments.clear();
  LeftOffset = RightOffset = ThirdOffset = ArgumentsOffset = 0;
  WritePos = ReadPos = 0;
}

void TExpToken::Assign(const TExpToken& source) {
  if (&source == this) return;
  // Copies the base fields only, among them Parent, Left and Right as plain pointers. Both nodes
  // then refer to the same children, so a caller that wants a separate tree must replace those
  // links before either tree is freed.
  static_cast<TExpTokenFields&>(*this) = source;
  if (source.ValueCapacity > ValueCapacity) AllocValue(source.ValueCapacity);
  std::memcpy(Value, source.Value, static_cast<size_t>(source.ValueCapacity));
  // When this buffer is the larger one, its tail is cleared so that no bytes of the earlier value
  // remain behind the copied ones.
  if (ValueCapacity > source.ValueCapacity)
    std::memset(Value + source.ValueCapacity, 0,
                static_cast<size_t>(ValueCapacity - source.ValueCapacity));
  ValueSize = source.ValueSize;
  Arguments = source.Arguments;
}

void TExpToken::ResizeValue(int32_t size) {
  if (size <= 0) {
    // No value: one zeroed block, so that Value is never null.
    if (ValueCapacity != kExpValueBlock) {
      // The new block is obtained before the old one is freed, so a failed allocation leaves the
      // node with its previous buffer and capacity.
      auto* block = static_cast<uint8_t*>(std::calloc(kExpValueBlock, 1));
      if (block == nullptr) throw std::bad_alloc();
      std::free(Value);
      Value = block;
      ValueCapacity = kExpValueBlock;
    } else {
      std::memset(Value, 0, kExpValueBlock);
    }
    return;
  }
  const int32_t wanted = RoundUpToBlock(size);
  if (wanted <= ValueCapacity) return;
  // A zeroed buffer with the old bytes copied in: the zero pages of a large
  // value are left untouched until they are written.
  auto* grown = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(wanted), 1));
  if (grown == nullptr) throw std::bad_alloc();
  // Copies the whole old capacity rather than ValueSize bytes, so bytes placed in the buffer
  // before ValueSize was updated also survive growth.
  std::memcpy(grown, Value, static_cast<size_t>(ValueCapacity));
  std::free(Value);
  Value = grown;
  ValueCapacity = wanted;
}

void TExpToken::SetValueSize(int32_t size) {
  if (size < 0) size = 0;
  if (size == ValueSize) return;
  // The buffer grows before ValueSize changes, so if the size is refused the node keeps its old
  // size. A size of 0 changes only ValueSize and leaves the buffer and its bytes as they are.
  if (size > 0) AllocValue(size);
  ValueSize = size;
}

void TExpToken::SetValueBytes(const void* data, int32_t length) {
  if (length < 0) length = 0;
  if (length > 0) AllocValue(length);
  // With null data and a positive length nothing is copied: the buffer is grown and the size set,
  // while the bytes already in Value stay.
  if (length > 0 && data != nullptr) std::memcpy(Value, data, static_cast<size_t>(length));
  ValueSize = length;
}

void TExpToken::SetStringValue(std::string_view s) {
  const int32_t n = static_cast<int32_t>(s.size());
  // One extra byte for the terminator: "abc" is stored as 4 bytes with ValueSize 4. An empty text
  // gives ValueSize 1, which keeps it distinct from a node without a value, whose size is 0.
  AllocValue(n + 1);
  if (n > 0) std::memcpy(Value, s.data(), s.size());
  Value[n] = 0;
  ValueSize = n + 1;
}

std::string TExpToken::StringValue() const {
  if (ValueSize <= 0) return {};
  // The search for the terminator stays within both the used size and the allocated size, because
  // ValueSize is a public field and may have been set directly. Without a zero in that range the
  // whole range is returned; with one, the text ends at the first, even if more bytes follow.
  const size_t limit = static_cast<size_t>(std::min(ValueSize, ValueCapacity));
  const void* zero = std::memchr(Value, 0, limit);
  const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - Value) : limit;
  return std::string(reinterpret_cast<const char*>(Value), n);
}

TExpToken* TExpToken::GetArgument(int32_t n) const noexcept {
  if (n < 0 || n >= ArgumentCount()) return nullptr;
  return Arguments[static_cast<size_t>(n)];
}

// Setting position 2 of an empty list makes three entries, the first two null, and ArgumentCount
// then reports 3. An entry that is replaced is not given back to the pool; that is left to the
// caller. A negative position is ignored.
void TExpToken::SetArgument(int32_t n, TExpToken* node) {
  if (n < 0) return;
  if (n >= ArgumentCount()) Arguments.resize(static_cast<size_t>(n) + 1, nullptr);
  Arguments[static_cast<size_t>(n)] = node;
}

bool IsValidArgumentCount(uint8_t kind, uint8_t code, int32_t count) noexcept {
  auto within = [count](int32_t least, int32_t most) { return count >= least && count <= most; };
  // Codes are judged together with their kind: eoUpper with one argument is valid as a function
  // but falls to the default, and is refused, as a predicate.
  if (kind == ekPredicate) {
    switch (code) {
      case eoLike:
      case eoNotLike:
      case eoInSubSelect:
      case eoNotInSubSelect:
        return count == 2;
      case eoBetween:
      case eoNotBetween:
        return count == 3;
      case eoInList:
      case eoNotInList:
        return count >= 2;
      default:
        return false;
    }
  }
  if (kind != ekFunction) return count == 0;
  if (IsAggregateCode(code) || (code >= eoExtractYear && code <= eoExtractSecond))
    return count == 1;
  switch (code) {
    case eoUpper:
    case eoLower:
    case eoLength:
    case eoAbs:
    case eoLastAutoInc:
    case eoIdentCurrent:
      return count == 1;
    case eoSubstring:
      return within(2, 3);
    case eoReplace:
    case eoIf:
    case eoIfNull:
      return count == 3;
    case eoPos:
    case eoOccurs:
    case eoTrimLeading:
    case eoTrimTrailing:
    case eoTrimBoth:
    case eoTextSearch:
    case eoTextOccurs:
      return count == 2;
    case eoCast:
      return within(1, 3);
    case eoCoalesce:
      return count >= 1;
    case eoRound:
      return within(1, 2);
    default:
      // An unlisted function code is refused with every count, including 0.
      return false;
  }
}

// Text and FieldNo take no part, so two nodes spelled differently in the source can still agree.
bool TExpToken::IsSame(const TExpToken& other) const {
  if (Kind != other.Kind || Code != other.Code) return false;
  if (!SameTextNoCase(ColumnName, other.ColumnName)) return false;
  if (!SameTextNoCase(TableName, other.TableName)) return false;
  if (IsParam != other.IsParam || PrefixLength != other.PrefixLength || NoCase != other.NoCase)
    return false;
  if (DataType != other.DataType || SubType != other.SubType || ValueSize != other.ValueSize ||
      Decimals != other.Decimals)
    return false;
  // Only a constant is compared by null state and value bytes. For other kinds the bytes in Value
  // are ignored, so a value left there does not make two nodes differ.
  if (Kind == ekConstant) {
    if (IsNull != other.IsNull) return false;
    // The whole value in use is compared (not only its first 64 KB).
    const int32_t n = std::min({ValueSize, ValueCapacity, other.ValueCapacity});
    if (n > 0 && std::memcmp(Value, other.Value, static_cast<size_t>(n)) != 0) return false;
  }
  return true;
}

namespace {
// Data bytes of the fixed-width fields, length prefixes excluded. The common part has seven single
// bytes besides Kind and Code, here counted as 26 bytes in all with the 16-bit field and the four
// 32-bit ones; ThirdOffset adds 4 for 30, while the argument count and ArgumentsOffset add 8 for
// 34. Change these whenever a field is added to the writers.
constexpr int32_t kLegacyFixedBytes = 30;
constexpr int32_t kCurrentFixedBytes = 34;

// Counts the column name as cut to kExpShortStringMax, just as WriteCommonFields writes it; the
// two must agree or the computed record size is wrong.
int32_t VariableBytes(const TExpToken& t) {
  const int32_t name = static_cast<int32_t>(std::min(t.ColumnName.size(), kExpShortStringMax));
  return static_cast<int32_t>(t.Text.size()) + name + std::max(t.ValueSize, 0);
}

// Writes the 16 fields both layouts share. ReadRecord takes them in this same order, so a change
// here needs the matching change there. TableName, the links and the second and third extra bytes
// are not part of a record.
void WriteCommonFields(TRecordWriter& w, TExpToken& t) {
  w.Field(t.Text.data(), static_cast<int32_t>(t.Text.size()));
  w.Byte(t.Kind);
  w.Byte(t.Code);
  w.Byte(t.ExtraByte1);
  w.Field(t.ColumnName.data(),
          static_cast<int32_t>(std::min(t.ColumnName.size(), kExpShortStringMax)));
  w.U16(t.FieldNo);
  const int32_t size = std::max(t.ValueSize, 0);
  // A size set directly may exceed the buffer; growing it first keeps the write below from reading
  // past its end. This is why the node is not const.
  if (size > t.ValueCapacity) t.AllocValue(size);
  w.I32(size);
  w.Field(t.Value, size);
  w.Byte(t.IsNull ? 1 : 0);
  w.I32(t.PrefixLength);
  w.Byte(t.NoCase ? 1 : 0);
  w.Byte(t.DataType);
  w.Byte(t.SubType);
  w.Byte(t.Decimals);
  w.I32(t.LeftOffset);
  w.I32(t.RightOffset);
}
}  // namespace

int32_t TExpToken::LegacyRecordSize() const {
  // 17 length prefixes of 4 bytes: the 16 common fields and ThirdOffset. A node with no text, name
  // or value takes 68 + 30 = 98 bytes.
  return 17 * 4 + kLegacyFixedBytes + VariableBytes(*this);
}

int32_t TExpToken::RecordSize() const {
  // 18 length prefixes, as the argument count and ArgumentsOffset replace ThirdOffset. The
  // smallest record is 72 + 34 = 106 bytes.
  return 18 * 4 + kCurrentFixedBytes + VariableBytes(*this);
}

// The offset fields must be set before the call, since they are written as they stand. Arguments
// do not appear in this layout; only ThirdOffset goes beyond the common fields.
int32_t TExpToken::WriteLegacyRecord(std::vector<uint8_t>& buffer, int32_t position) {
  TRecordWriter w(buffer, position);
  WritePos = position;
  WriteCommonFields(w, *this);
  w.I32(ThirdOffset);
  WritePos = w.Position();
  return w.Position();
}

int32_t TExpToken::WriteRecord(std::vector<uint8_t>& buffer, int32_t position) {
  TRecordWriter w(buffer, position);
  WritePos = position;
  WriteCommonFields(w, *this);
  w.I32(ArgumentCount());
  w.I32(ArgumentsOffset);
  WritePos = w.Position();
  return w.Position();
}

// Fills only what a record carries, and as it goes: fields outside the record keep their values,
// which is why the node should be cleared first, and an error part way leaves it partly filled.
// Left and Right stay unlinked; only their offsets are read.
int32_t TExpToken::ReadRecord(const uint8_t* buffer, int32_t length, int32_t position) {
  TRecordReader r(buffer, length, position);
  ReadPos = position;
  {
    auto [n, p] = r.Field();
    Text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  }
  Kind = r.Byte();
  Code = r.Byte();
  ExtraByte1 = r.Byte();
  {
    auto [n, p] = r.Field();
    // The writer cuts names at this length, so a longer one cannot come from it.
    if (static_cast<size_t>(n) > kExpShortStringMax) RaiseMalformedRecord("column name too long");
    ColumnName.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  }
  FieldNo = r.U16();
  const int32_t size = r.I32();
  if (size < 0) RaiseMalformedRecord("negative value size");
  {
    auto [n, p] = r.Field();
    // The value's size is stored twice, once as a number and once as the length of the value
    // field, and the two must match.
    if (n != size) RaiseMalformedRecord("value length differs from the value size");
    SetValueBytes(p, n);
  }
  IsNull = r.Byte() != 0;
  PrefixLength = r.I32();
  NoCase = r.Byte() != 0;
  DataType = r.Byte();
  SubType = r.Byte();
  Decimals = r.Byte();
  LeftOffset = r.I32();
  RightOffset = r.I32();
  const int32_t count = r.I32();
  // Every argument needs at least one record of 18 lengths after this one.
  if (count < 0 || count > r.Remaining() / (18 * 4)) RaiseMalformedRecord("bad argument count");
  ArgumentsOffset = r.I32();
  Arguments.assign(static_cast<size_t>(count), nullptr);
  ReadPos = r.Position();
  return r.Position();
}

// --- TExpTokenStack ---

TExpTokenStack::TExpTokenStack() {
  // Reserving the full capacity up front means that push_back in Push, which stops at that limit,
  // never has to allocate.
  free_.reserve(kExpTokenPoolCapacity);
}

TExpTokenStack::~TExpTokenStack() {
  while (!free_.empty()) {
    delete free_.back();
    free_.pop_back();
  }
}

TExpToken* TExpTokenStack::Pop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!free_.empty()) {
      TExpToken* node = free_.back();
      free_.pop_back();
      // Clearing happens when a node is taken out, not when it is put in, so a pooled node keeps
      // its old fields and buffer until it is reused.
      node->Clear();
      return node;
    }
  }
  return new TExpToken();
}

void TExpTokenStack::Push(TExpToken*& node) {
  if (node == nullptr) return;
  TExpToken* token = node;
  // The caller's pointer is nulled before the node becomes available to other threads through the
  // pool.
  node = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (free_.size() < kExpTokenPoolCapacity) {
      free_.push_back(token);
      return;
    }
  }
  // Reached only with a full pool; the node is freed after the lock has been released.
  delete token;
}

size_t TExpTokenStack::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return free_.size();
}

// --- global pool ---

// The pool lives from engine start to engine stop, created first and freed
// last among the engine's globals.
[[maybe_unused]] const bool kExpTokenPoolRegistered = RegisterEngineGlobals(
    kGlobalsOrderExpTokenPool, "ExpTokenPool", InitExpTokenPool, DoneExpTokenPool);

// A second call while a pool exists changes nothing.
void InitExpTokenPool() {
  std::lock_guard<std::mutex> guard(gPoolPointerLock);
  if (gPool == nullptr) gPool = new TExpTokenStack();
}

void DoneExpTokenPool() {
  TExpTokenStack* pool;
  {
    std::lock_guard<std::mutex> guard(gPoolPointerLock);
    // The pointer is taken away under the lock and the pool deleted afterwards. Threads arriving
    // later see no pool and fall back to plain nodes. Nodes still in use are not touched, as the
    // pool owns only its free ones.
    pool = gPool;
    gPool = nullptr;
  }
  delete pool;
}

size_t ExpTokenPoolCount() {
  std::lock_guard<std::mutex> guard(gPoolPointerLock);
  return gPool ? gPool->Count() : 0;
}

TExpToken* NewExpToken() {
  TExpToken* node;
  {
    // Held through Pop, not just while reading the pointer, so DoneExpTokenPool cannot delete the
    // pool in the middle of the call.
    std::lock_guard<std::mutex> guard(gPoolPointerLock);
    if (gPool != nullptr) {
      node = gPool->Pop();
    } else {
      node = new TExpToken();
      node->Clear();
    }
  }
  // Relaxed order is enough because the counter guards no other data. It is raised only once a
  // node exists, so a failed allocation is not counted.
  gTokensInUse.fetch_add(1, std::memory_order_relaxed);
  return node;
}

void DisposeExpToken(TExpToken*& node) {
  if (node == nullptr) return;
  gTokensInUse.fetch_sub(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(gPoolPointerLock);
  if (gPool != nullptr) {
    gPool->Push(node);
  } else {
    delete node;
    node = nullptr;
  }
}

int64_t ExpTokensInUse() {
  return gTokensInUse.load(std::memory_order_relaxed);
}

// --- whole-tree utilities ---

namespace {
// Children of a node in walking order: left, right, third, arguments.
template <typename Node, typename F>
void ForEachChild(Node* n, bool withThird, F&& f) {
  if (n->Left) f(n->Left);
  if (n->Right) f(n->Right);
  if (withThird && n->Third) f(n->Third);
  for (auto* a : n->Arguments)
    if (a) f(a);
}
}  // namespace

void FreeExpressionTree(TExpToken*& root) noexcept {
  if (root == nullptr) return;
  // Post-order without recursion: a node is given back once its children
  // have been detached and queued.
  std::vector<TExpToken*> stack;
  // Each node must be reachable by one path only; a node linked twice would be given back twice.
  stack.push_back(root);
  root = nullptr;
  while (!stack.empty()) {
    TExpToken* node = stack.back();
    stack.pop_back();
    if (node->Left) {
      stack.push_back(node->Left);
      node->Left = nullptr;
    }
    if (node->Right) {
      stack.push_back(node->Right);
      node->Right = nullptr;
    }
    if (node->Third) {
      stack.push_back(node->Third);
      node->Third = nullptr;
    }
    for (auto& a : node->Arguments) {
      if (a) stack.push_back(a);
      a = nullptr;
    }
    node->Arguments.clear();
    // The children are already on the stack and their links cleared, so nothing reads this node
    // again and it carries no pointers to them into the pool.
    DisposeExpToken(node);
  }
}

// The copies share the SourceTable and SubQuery pointers of their sources; what those point to is
// not duplicated.
TExpToken* CopyExpressionTree(const TExpToken* root) {
  if (root == nullptr) return nullptr;
  TExpTreeHolder result(NewExpToken());
  result->Assign(*root);
  result->Parent = nullptr;
  // Assign has just copied the source's child links. They are cleared, and the argument slots
  // nulled at their original count, so that the copy refers only to nodes of its own.
  result->Left = result->Right = nullptr;
  result->Arguments.assign(root->Arguments.size(), nullptr);
  // Pairs of (source, copy) whose children still have to be copied. Each
  // child copy is linked into its parent at once, so a failure part way
  // frees everything through the holder.
  std::vector<std::pair<const TExpToken*, TExpToken*>> work;
  work.emplace_back(root, result.get());
  auto copyOne = [](const TExpToken* src, TExpToken* parent) {
    TExpToken* c = NewExpToken();
    c->Assign(*src);
    c->Parent = parent;
    c->Left = c->Right = nullptr;
    c->Arguments.assign(src->Arguments.size(), nullptr);
    return c;
  };
  while (!work.empty()) {
    // The pair is copied out before pop_back, because the emplace_back calls below may reuse or
    // move its storage.
    auto [src, dst] = work.back();
    work.pop_back();
    if (src->Left) {
      dst->Left = copyOne(src->Left, dst);
      work.emplace_back(src->Left, dst->Left);
    }
    if (src->Right) {
      dst->Right = copyOne(src->Right, dst);
      work.emplace_back(src->Right, dst->Right);
    }
    for (size_t i = 0; i < src->Arguments.size(); ++i) {
      if (src->Arguments[i]) {
        dst->Arguments[i] = copyOne(src->Arguments[i], dst);
        work.emplace_back(src->Arguments[i], dst->Arguments[i]);
      }
    }
  }
  return result.release();
}

bool SameExpressionTrees(const TExpToken* tree1, const TExpToken* tree2) {
  std::vector<std::pair<const TExpToken*, const TExpToken*>> work;
  work.emplace_back(tree1, tree2);
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    // Null children are queued too, so a child present on one side only is found as a difference.
    // Two null trees count as the same.
    if (a == nullptr && b == nullptr) continue;
    if (a == nullptr || b == nullptr) return false;
    if (!a->IsSame(*b)) return false;
    if (a->Arguments.size() != b->Arguments.size()) return false;
    work.emplace_back(a->Left, b->Left);
    work.emplace_back(a->Right, b->Right);
    for (size_t i = 0; i < a->Arguments.size(); ++i)
      work.emplace_back(a->Arguments[i], b->Arguments[i]);
  }
  return true;
}

TExpToken* FindColumnReference(TExpToken* root) {
  std::vector<TExpToken*> stack;
  if (root) stack.push_back(root);
  while (!stack.empty()) {
    TExpToken* n = stack.back();
    stack.pop_back();
    switch (n->Kind) {
      case ekColumn:
        return n;
      case ekUnary:
        if (n->Left) stack.push_back(n->Left);
        break;
      case ekBinary:
        // Right pushed first so that the left side is searched first.
        if (n->Right) stack.push_back(n->Right);
        if (n->Left) stack.push_back(n->Left);
        break;
      case ekFunction:
      case ekPredicate:
        // Pushed in reverse so that the first argument is popped first: for a LIKE b the stack
        // holds b, then a, and a is returned.
        for (auto it = n->Arguments.rbegin(); it != n->Arguments.rend(); ++it)
          if (*it) stack.push_back(*it);
        break;
      default:
        break;
    }
  }
  return nullptr;
}

namespace {
template <typename Pred>
bool AnyInSubtree(const TExpToken* node, Pred&& hit) {
  std::vector<const TExpToken*> stack;
  if (node) stack.push_back(node);
  while (!stack.empty()) {
    const TExpToken* n = stack.back();
    stack.pop_back();
    // The node itself is tested before its children are queued, and the walk ends at the first
    // hit. Order does not matter here, since only existence is asked.
    if (hit(n)) return true;
    switch (n->Kind) {
      case ekUnary:
        if (n->Left) stack.push_back(n->Left);
        break;
      case ekBinary:
        if (n->Left) stack.push_back(n->Left);
        if (n->Right) stack.push_back(n->Right);
        break;
      case ekFunction:
      case ekPredicate:
        for (auto* a : n->Arguments)
          if (a) stack.push_back(a);
        break;
      default:
        break;
    }
  }
  return false;
}
}  // namespace

bool HasColumnReference(const TExpToken* node) {
  return AnyInSubtree(node, [](const TExpToken* n) { return n->Kind == ekColumn; });
}

bool HasAggregate(const TExpToken* node) {
  return AnyInSubtree(
      node, [](const TExpToken* n) { return n->Kind == ekFunction && IsAggregateCode(n->Code); });
}

bool IsOrCondition(const TExpToken* node) {
  bool negate = false;
  while (node != nullptr) {
    // Each NOT passed on the way down flips the answer. For NOT (a AND b) negate is true and the
    // code is not eoOr, so the result is true, as the condition equals NOT a OR NOT b. Under two
    // NOTs the flips cancel.
    if (node->Kind == ekBinary) return (node->Code == eoOr) != negate;
    if (node->Kind == ekUnary && node->Code == eoNot) {
      negate = !negate;
      node = node->Left;
      continue;
    }
    return negate;  // False for any other node, negated under each NOT
  }
  // A NOT without operand: the answer for nil is False, negated.
  return negate;
}

// Climbs the Parent links, which must be filled in beforehand. The first unary node met, possibly
// the start itself, decides: for a = 1 in NOT (a = 1 AND b = 2) the climb passes the AND and ends
// at the NOT with true, whereas a unary minus gives false.
bool IsUnderNot(const TExpToken* node) {
  while (node != nullptr) {
    if (node->Kind == ekUnary) return node->Code == eoNot;
    if (node->Kind != ekBinary) return false;
    node = node->Parent;
  }
  return false;
}

int32_t ExpressionTreeDepth(const TExpToken* root) {
  if (root == nullptr) return 0;
  int32_t deepest = 0;
  std::vector<std::pair<const TExpToken*, int32_t>> stack;
  stack.emplace_back(root, 1);
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    // Each child is queued with its own depth, so no way back up is needed: for a + b the root has
    // depth 1 and both operands 2, giving 2.
    ForEachChild(n, true, [&](const TExpToken* c) { stack.emplace_back(c, d + 1); });
  }
  return deepest;
}

}  // namespace ordo
