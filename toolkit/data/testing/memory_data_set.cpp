/*
 * Runs a dataset over rows held in memory: it opens a shared table, walks its rows with a cursor
 * and copies them into record buffers that the fields read and write. The cursor remembers a row
 * id and a table version, and Sync works out its position again once the table has changed.
 * Filters, the master range and searches copy a candidate row into filterRecord_ and switch the
 * dataset to dsFilter, so that fields read it like a current record. Edits stay in the active
 * buffer until the post, while BLOB values written meanwhile wait in pendingBlobs_.
 */
#include "toolkit/data/testing/memory_data_set.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/format_settings.h"
#include "toolkit/data/blob_field.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/date_time.h"
#include "toolkit/data/exception_handler.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/text_utils.h"

namespace tk::test {

namespace {

constexpr std::string_view kNoTable = "The dataset has no table";
constexpr std::string_view kFilterSyntax = "Invalid filter expression: %s";

// Record information after the calculated area.
constexpr int32_t kRecNoOffset = 0;
// The record number takes bytes 0 to 3, the bookmark flag byte 4 and the row id bytes 5 to 8,
// which gives the 9 of kInfoSize. This counts on a four-byte TRowId. The id is not aligned, so it
// has to be read and written with memcpy.
constexpr int32_t kFlagOffset = 4;
constexpr int32_t kBookmarkOffset = 5;
constexpr int32_t kInfoSize = 9;

bool IsTextField(const TField* field) {
  const TFieldType type = field->DataType();
  return IsStringType(type) || type == ftMemo || type == ftFmtMemo;
}

bool IsDateField(const TField* field) {
  const TFieldType type = field->DataType();
  return type == ftDate || type == ftTime || type == ftDateTime;
}

// Compares a field's value with a literal (-1, 0, 1), in the field's terms:
// text as text, dates as dates, Booleans as Booleans, the rest as numbers.
// partial: the literal is a prefix (the comparison is then 0 or 1).
int32_t CompareWithField(const TField* field, const Variant& value, const Variant& literal,
                         bool caseInsensitive, bool partial) {
  if (IsTextField(field)) {
    std::string a = value.AsString();
    std::string b = literal.AsString();
    // Case is folded for ASCII letters alone; other characters still have to match byte for byte.
    if (caseInsensitive) {
      a = platform::AsciiUpperCase(a);
      b = platform::AsciiUpperCase(b);
    }
    // Only the first b.size() bytes of the value count: "Tema" matches the prefix "Te", while a
    // value shorter than the prefix does not match. An empty prefix matches every value.
    if (partial) return a.compare(0, b.size(), b) == 0 ? 0 : 1;
    return a < b ? -1 : (a == b ? 0 : 1);
  }
  double x = 0;
  double y = 0;
  if (IsDateField(field)) {
    x = value.AsDateTime();
    y = literal.AsDateTime();
  } else if (field->DataType() == ftBoolean) {
    x = value.AsBoolean() ? 1 : 0;
    y = literal.AsBoolean() ? 1 : 0;
  } else {
    x = value.AsFloat();
    y = literal.AsFloat();
  }
  return x < y ? -1 : (x == y ? 0 : 1);
}

}  // namespace

// ---- The filter text ---------------------------------------------------------

// A parsed filter text, evaluated on the dataset's current filter record.
class TFilterExpression {
 public:
  // Tokenizes the whole text, then parses it by recursive descent. Fields are looked up while
  // parsing, so the dataset's fields must exist by now, and the tree keeps pointers to them: it
  // has to go before they are destroyed. Tokens left over after a complete expression fail the
  // text.
  TFilterExpression(TDataSet& dataSet, std::string_view text) : dataSet_(dataSet), text_(text) {
    Tokenize();
    root_ = ParseOr();
    if (Peek().Kind != TokenKind::End) Fail();
  }

  // The fields read whatever record the dataset's state points at, so the caller must have opened
  // a TK_ROW_SCOPE on the row first.
  bool Evaluate(TFilterOptions options) const { return Eval(*root_, options); }

 private:
  enum class TokenKind { Name, Number, Text, Op, LParen, RParen, And, Or, Not, Is, Null, End };
  struct Token {
    TokenKind Kind;
    std::string Text;
  };
  enum class NodeKind { And, Or, Not, Compare, IsNull };
  // Left and Right serve And and Or, and Not uses Left alone. Compare uses Field, Op and Literal;
  // IsNull uses Field, with Negated set for IS NOT NULL.
  struct Node {
    NodeKind Kind;
    std::unique_ptr<Node> Left;
    std::unique_ptr<Node> Right;
    TField* Field = nullptr;
    std::string Op;
    Variant Literal;
    bool Negated = false;
  };

  [[noreturn]] void Fail() const { DatabaseErrorFmt(kFilterSyntax, {text_}); }

  void Tokenize() {
    size_t i = 0;
    const std::string& s = text_;
    while (i < s.size()) {
      const char c = s[i];
      // The cast matters wherever a character class is tested here: a UTF-8 byte above 0x7F may be
      // a negative char, for which isspace and its kin are undefined.
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '(' || c == ')') {
        tokens_.push_back({c == '(' ? TokenKind::LParen : TokenKind::RParen, std::string(1, c)});
        ++i;
      } else if (c == '\'') {
        std::string text;
        ++i;
        for (;;) {
          if (i >= s.size()) Fail();
          if (s[i] == '\'') {
            // A doubled quote stands for one quote inside the text, so 'it''s' gives it's. A
            // single quote ends the literal, and the end of the input before it is an error.
            if (i + 1 < s.size() && s[i + 1] == '\'') {
              text += '\'';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          text += s[i++];
        }
        tokens_.push_back({TokenKind::Text, text});
      } else if (c == '[') {
        // Brackets allow field names with spaces, and since the name skips the keyword test below,
        // a field called NOT can be written as [NOT].
        const size_t end = s.find(']', i);
        if (end == std::string::npos) Fail();
        tokens_.push_back({TokenKind::Name, s.substr(i + 1, end - i - 1)});
        i = end + 1;
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 ((c == '-' || c == '.') && i + 1 < s.size() &&
                  std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
        size_t end = i + 1;
        while (end < s.size() &&
               (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '.'))
          ++end;
        tokens_.push_back({TokenKind::Number, s.substr(i, end - i)});
        i = end;
      } else if (c == '=' || c == '<' || c == '>') {
        // =, <>, <, >, <=, >=
        std::string op(1, c);
        // Takes a second character only where it completes an operator: "<" may be followed by "="
        // or ">", and ">" by "=". "=" always stands alone, so "=<" becomes two operators and fails
        // in the parser.
        if (c != '=' && i + 1 < s.size() && (s[i + 1] == '=' || (c == '<' && s[i + 1] == '>')))
          op += s[i + 1];
        tokens_.push_back({TokenKind::Op, op});
        i += op.size();
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
                 static_cast<unsigned char>(c) >= 0x80) {
        // Bytes from 0x80 up count as letters, which keeps UTF-8 names whole without decoding
        // them.
        size_t end = i + 1;
        while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) ||
                                  s[end] == '_' || static_cast<unsigned char>(s[end]) >= 0x80))
          ++end;
        const std::string word = s.substr(i, end - i);
        TokenKind kind = TokenKind::Name;
        if (SameText(word, "AND")) kind = TokenKind::And;
        if (SameText(word, "OR")) kind = TokenKind::Or;
        if (SameText(word, "NOT")) kind = TokenKind::Not;
        if (SameText(word, "IS")) kind = TokenKind::Is;
        if (SameText(word, "NULL")) kind = TokenKind::Null;
        tokens_.push_back({kind, word});
        i = end;
      } else {
        Fail();
      }
    }
    // The End token is what lets Peek and Take work without a check for the end of the list.
    tokens_.push_back({TokenKind::End, {}});
  }

  const Token& Peek() const { return tokens_[next_]; }
  // Stops at the End token instead of moving past it, so Peek stays valid after a text that breaks
  // off early.
  const Token& Take() { return tokens_[next_ < tokens_.size() - 1 ? next_++ : next_]; }

  // OR binds weakest, as each operand is a whole AND chain: a = 1 OR b = 2 AND c = 3 becomes Or(a,
  // And(b, c)). The loop hangs the tree built so far on the left, so equal operators group from
  // the left.
  std::unique_ptr<Node> ParseOr() {
    auto left = ParseAnd();
    while (Peek().Kind == TokenKind::Or) {
      Take();
      auto node = std::make_unique<Node>();
      node->Kind = NodeKind::Or;
      node->Left = std::move(left);
      node->Right = ParseAnd();
      left = std::move(node);
    }
    return left;
  }

  std::unique_ptr<Node> ParseAnd() {
    auto left = ParseUnary();
    while (Peek().Kind == TokenKind::And) {
      Take();
      auto node = std::make_unique<Node>();
      node->Kind = NodeKind::And;
      node->Left = std::move(left);
      node->Right = ParseUnary();
      left = std::move(node);
    }
    return left;
  }

  // Parses one operand: NOT with its operand, a bracketed expression, or a test on a field. NOT
  // takes just the next operand, so NOT a = 1 AND b = 2 negates the first test alone.
  std::unique_ptr<Node> ParseUnary() {
    if (Peek().Kind == TokenKind::Not) {
      Take();
      auto node = std::make_unique<Node>();
      node->Kind = NodeKind::Not;
      node->Left = ParseUnary();
      return node;
    }
    if (Peek().Kind == TokenKind::LParen) {
      Take();
      auto inner = ParseOr();
      if (Take().Kind != TokenKind::RParen) Fail();
      return inner;
    }
    // A test starts with the field name and has a literal on its right; two fields cannot be
    // compared with each other.
    const Token name = Take();
    if (name.Kind != TokenKind::Name) Fail();
    auto node = std::make_unique<Node>();
    node->Field = dataSet_.FieldByName(name.Text);
    if (Peek().Kind == TokenKind::Is) {
      Take();
      node->Kind = NodeKind::IsNull;
      if (Peek().Kind == TokenKind::Not) {
        Take();
        node->Negated = true;
      }
      if (Take().Kind != TokenKind::Null) Fail();
      return node;
    }
    node->Kind = NodeKind::Compare;
    const Token op = Take();
    if (op.Kind != TokenKind::Op) Fail();
    node->Op = op.Text;
    const Token literal = Take();
    switch (literal.Kind) {
      case TokenKind::Text:
        node->Literal = Variant(literal.Text);
        break;
      case TokenKind::Null:
        node->Literal = Variant::Null();
        break;
      case TokenKind::Number: {
        const std::string& t = literal.Text;
        // Without a point the number stays an integer, and one that TryStrToInt64 rejects fails
        // the whole text. "12" becomes an int64 and "12.5" a double.
        if (t.find('.') == std::string::npos) {
          int64_t v = 0;
          if (!platform::TryStrToInt64(t, v)) Fail();
          node->Literal = Variant(v);
        } else {
          node->Literal = Variant(std::strtod(t.c_str(), nullptr));
        }
        break;
      }
      default:
        Fail();
    }
    return node;
  }

  bool Eval(const Node& node, TFilterOptions options) const {
    switch (node.Kind) {
      case NodeKind::And:
        return Eval(*node.Left, options) && Eval(*node.Right, options);
      case NodeKind::Or:
        return Eval(*node.Left, options) || Eval(*node.Right, options);
      case NodeKind::Not:
        return !Eval(*node.Left, options);
      case NodeKind::IsNull:
        // The inequality flips the result for IS NOT NULL: a null field gives true != true, which
        // is false.
        return node.Field->IsNull() != node.Negated;
      case NodeKind::Compare:
        break;
    }
    const Variant value = node.Field->Value();
    // Null is compared as a value of its own, unlike in SQL: "=" holds when both sides are null,
    // "<>" when exactly one is, and the ordering operators never hold.
    if (node.Literal.IsNull() || value.IsNull()) {
      const bool same = node.Literal.IsNull() && value.IsNull();
      if (node.Op == "=") return same;
      if (node.Op == "<>") return !same && (node.Literal.IsNull() || value.IsNull());
      return false;
    }
    Variant literal = node.Literal;
    bool partial = false;
    if (IsTextField(node.Field) && literal.VarType() == varString &&
        !options.Contains(foNoPartialCompare)) {
      const std::string text = literal.AsString();
      // A trailing * turns the literal into a prefix: 'Te*' becomes "Te" and matches "Tema". The
      // option foNoPartialCompare keeps the * as an ordinary character. A lone '*' leaves an empty
      // prefix, which any text that is not null matches.
      if (!text.empty() && text.back() == '*') {
        partial = true;
        literal = Variant(text.substr(0, text.size() - 1));
      }
    }
    int32_t c = 0;
    try {
      c = CompareWithField(node.Field, value, literal, options.Contains(foCaseInsensitive),
                           partial);
    } catch (const platform::EConvertError&) {
      // A value that cannot be converted to the field's terms is unequal to it, so only "<>"
      // holds. The filter goes on instead of raising for each row.
      return node.Op == "<>";
    }
    if (node.Op == "=") return c == 0;
    if (node.Op == "<>") return c != 0;
    // A prefix has no order, so past this point "<", ">", "<=" and ">=" give false with a partial
    // literal.
    if (partial) return false;
    if (node.Op == "<") return c < 0;
    if (node.Op == ">") return c > 0;
    if (node.Op == "<=") return c <= 0;
    return c >= 0;
  }

  TDataSet& dataSet_;
  std::string text_;
  std::vector<Token> tokens_;
  size_t next_ = 0;
  std::unique_ptr<Node> root_;
};

// ---- BLOB streams ---------------------------------------------------------------

// A stream over one BLOB field of the record buffer of the dataset's state.
// Reading works on a copy of the content; a stream that wrote stores the new
// content as a pending value of the table when it goes.
class TMemoryBlobStream : public TStream {
 public:
  // Keeps references to the dataset and the field and a pointer into the record buffer of the
  // moment, so the stream must go before the dataset leaves that record or its state. Without a
  // record, as in an empty dataset, opened_ stays false and the stream reads and stores nothing.
  TMemoryBlobStream(TMemoryDataSet& dataSet, TField& field, TBlobStreamMode mode)
      : dataSet_(dataSet), field_(field) {
    buffer_ = dataSet.GetActiveRecBuf();
    if (buffer_ == nullptr) return;
    if (mode != bmRead) {
      if (field.ReadOnly()) DatabaseErrorFmt(kFieldReadOnly, {field.DisplayName()});
      if (dataSet.State() != dsEdit && dataSet.State() != dsInsert)
        DatabaseError(std::string(kNotEditing));
    }
    const TMemoryColumn& column =
        dataSet.table_->Columns()[static_cast<size_t>(field.FieldNo() - 1)];
    offset_ = column.Offset;
    if (mode != bmWrite) {
      const std::string* blob = dataSet.table_->Blob(CurrentId());
      if (blob != nullptr) content_ = *blob;
    } else {
      // Because of this, a write stream that is closed without a single Write still commits, and
      // so empties the field.
      wrote_ = true;  // a write stream starts empty
    }
    opened_ = true;
  }

  // The content is stored here, not in Write, so the field shows the new value once the stream is
  // gone. An exception may not leave a destructor, so a failed commit is handed to the exception
  // handler.
  ~TMemoryBlobStream() override {
    if (!opened_ || !wrote_) return;
    try {
      Commit();
    } catch (...) {
      HandleCurrentException(&dataSet_);
    }
  }

  int64_t Read(void* buffer, int64_t count) override {
    const auto size = static_cast<int64_t>(content_.size());
    if (!opened_ || count <= 0 || position_ >= size) return 0;
    const int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, content_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }

  // Writes over the content at the position and keeps what lies behind it. If a Seek went past the
  // end, the resize fills the gap with zero bytes.
  int64_t Write(const void* buffer, int64_t count) override {
    if (!opened_ || count <= 0) return 0;
    if (position_ + count > static_cast<int64_t>(content_.size()))
      content_.resize(static_cast<size_t>(position_ + count));
    std::memcpy(content_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    wrote_ = true;
    return count;
  }

  // The position is held at 0 or above but may lie past the end; Read then returns 0 and Write
  // extends the content.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = 0;
    if (origin == soCurrent) base = position_;
    if (origin == soEnd) base = static_cast<int64_t>(content_.size());
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
  }

  void SetSize(int64_t size) override {
    if (!opened_) return;
    content_.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
    wrote_ = true;
  }

 private:
  // A BLOB column holds a flag byte and a four-byte id of the content in the table. A flag of 0
  // gives id 0, meaning no content.
  uint32_t CurrentId() const {
    if (buffer_[offset_] == 0) return 0;
    uint32_t id = 0;
    std::memcpy(&id, buffer_ + offset_ + 1, sizeof(id));
    return id;
  }

  // Stores the content under a new id and points the record at it. An id written earlier in the
  // same edit is dropped at once, but one that came from the stored row is left for the post or
  // cancel to decide. Say the row holds 7: a first stream stores 9, a second drops 9 and stores
  // 12, and 7 survives until InternalPost drops it; a cancel drops 12 instead.
  void Commit() {
    TMemoryTable& table = *dataSet_.table_;
    const uint32_t old = CurrentId();
    auto& pending = dataSet_.pendingBlobs_;
    const auto it = std::find(pending.begin(), pending.end(), old);
    if (old != 0 && it != pending.end()) {
      table.DropBlob(old);
      pending.erase(it);
    }
    // Empty content takes no place in the table: the field becomes null with id 0.
    const uint32_t id = content_.empty() ? 0 : table.AddBlob(content_);
    if (id != 0) pending.push_back(id);
    buffer_[offset_] = id != 0 ? 1 : 0;
    std::memcpy(buffer_ + offset_ + 1, &id, sizeof(id));
    if (auto* blob = dynamic_cast<TBlobField*>(&field_)) blob->SetModified(true);
    dataSet_.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field_));
  }

  TMemoryDataSet& dataSet_;
  TField& field_;
  TRecordBuffer buffer_ = nullptr;
  int32_t offset_ = 0;
  bool opened_ = false;
  bool wrote_ = false;
  std::string content_;
  int64_t position_ = 0;
};

// ---- Evaluating a row in the filter state ------------------------------------

namespace {

// Copies a row into the dataset's filter record and keeps the dataset in
// dsFilter, so that its fields read that row, until the scope ends.
template <typename TSetState, typename TRestore>
class TRowScope {
 public:
  // The state is switched in the constructor and put back in the destructor, so early returns and
  // exceptions in the guarded block restore it too.
  TRowScope(TSetState setState, TRestore restore) : restore_(restore) { saved_ = setState(); }
  ~TRowScope() { restore_(saved_); }
  TRowScope(const TRowScope&) = delete;
  TRowScope& operator=(const TRowScope&) = delete;

 private:
  TRestore restore_;
  TDataSetState saved_ = dsInactive;
};

}  // namespace

// Needs a row of at least recordSize_ bytes. It declares locals, so it must stand as a statement
// of a block, once per block, and holds until that block ends. Only the state is restored at the
// end: filterRecord_ keeps the last row copied, so a later scope must copy its own row again. The
// calculated area behind the record is not filled.
#define TK_ROW_SCOPE(row)                                                     \
  std::memcpy(filterRecord_.data(), (row), static_cast<size_t>(recordSize_)); \
  filterBuffer_ = filterRecord_.data();                                       \
  auto setFilterState = [this] { return SetTempState(dsFilter); };            \
  auto restoreState = [this](TDataSetState saved) { RestoreState(saved); };   \
  TRowScope<decltype(setFilterState), decltype(restoreState)> rowScope(setFilterState, restoreState)

// ---- TMemoryDataSet -------------------------------------------------------------

TMemoryDataSet::TMemoryDataSet(TComponent* owner, std::shared_ptr<TMemoryTable> table)
    : TDataSet(owner), table_(std::move(table)) {
  // The master link reports to this dataset: a move in the master ends in MasterChanged, the loss
  // of the master in MasterDisabled.
  masterLink_.OnMasterChange = [this](TObject*) { MasterChanged(); };
  masterLink_.OnMasterDisable = [this](TObject*) { MasterDisabled(); };
}

TMemoryDataSet::~TMemoryDataSet() {
  MarkDestroying();
  // Close can raise, and an exception leaving a destructor would end the program. The link to the
  // master is cut afterwards, while this object is still whole.
  try {
    Close();
  } catch (...) {
    HandleCurrentException(this);
  }
  masterLink_.SetDataSource(nullptr);
}

// Allowed only while closed, since buffers, order and fields are all laid out for the old table.
// Both definition lists are marked stale so that they are read again from the new one.
void TMemoryDataSet::SetTable(std::shared_ptr<TMemoryTable> table) {
  CheckInactive();
  table_ = std::move(table);
  FieldDefs().SetUpdated(false);
  indexDefs_.SetUpdated(false);
}

void TMemoryDataSet::SetReadOnly(bool readOnly) {
  CheckInactive();
  readOnly_ = readOnly;
}

void TMemoryDataSet::SetIndexName(const std::string& name) {
  SetIndex(name, false);
}

void TMemoryDataSet::SetIndexFieldNames(const std::string& names) {
  SetIndex(names, true);
}

// Index name and index fields exclude each other, so setting one clears the other. In an open
// dataset the current record stays current: the cursor is first brought to it, the order is
// switched, and Resync reads the window again around it.
void TMemoryDataSet::SetIndex(const std::string& text, bool byFields) {
  if (Active()) CheckBrowseMode();
  const std::string& current = byFields ? indexFieldNames_ : indexName_;
  const std::string& other = byFields ? indexName_ : indexFieldNames_;
  if (text == current && other.empty()) return;
  const std::string oldName = indexName_;
  const std::string oldFields = indexFieldNames_;
  indexName_ = byFields ? std::string() : text;
  indexFieldNames_ = byFields ? text : std::string();
  if (!Active()) return;
  UpdateCursorPos();
  try {
    ResolveOrder();
  } catch (...) {
    // A name that does not resolve restores both old settings and their order before the error
    // goes on, so the dataset stays usable.
    indexName_ = oldName;
    indexFieldNames_ = oldFields;
    ResolveOrder();
    throw;
  }
  // The table has not changed, so its version alone would not show that the cursor's position is
  // out of date. UINT64_MAX makes the next Sync search for the row in the new order.
  cursor_.Version = UINT64_MAX;
  // Whether the master range can use the index depends on the order, so it is worked out again.
  UpdateRange();
  Resync({});
}

void TMemoryDataSet::SetMasterSource(TDataSource* source) {
  // A master that depends on this dataset, directly or through others, would make each follow the
  // other without end.
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(std::string(kCircularDataLink));
  masterLink_.SetDataSource(source);
}

TDataSource* TMemoryDataSet::GetDataSource() const {
  return masterLink_.DataSource();
}

void TMemoryDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields,
                                         std::vector<TField*>& detailFields) {
  masterFields = masterLink_.Fields();
  detailFields = rangeFields_;
}

// ---- Opening and closing --------------------------------------------------------

void TMemoryDataSet::InternalInitFieldDefs() {
  if (!table_) DatabaseError(std::string(kNoTable));
  FieldDefs().Clear();
  for (const TMemoryColumn& column : table_->Columns())
    FieldDefs().Add(column.Name, column.DataType, column.Size, column.Required);
}

void TMemoryDataSet::UpdateIndexDefs() {
  if (table_)
    indexDefs_.Assign(table_->Indexes());
  else
    indexDefs_.Clear();
}

// The order of the steps matters. Fields must be created and bound before the buffer size is asked
// for, as it includes the calculated fields, and before the filter is compiled, as it looks fields
// up. The row order must be known before UpdateRange, which decides by it how to apply the
// master's values.
void TMemoryDataSet::InternalOpen() {
  if (!table_) DatabaseError(std::string(kNoTable));
  // UpdateRange at the end does nothing unless this is set.
  open_ = true;
  SetCodePage(table_->CodePage());
  FieldDefs().SetUpdated(false);
  // The definitions are marked stale and read again at each open, so a table whose columns changed
  // while closed gets matching fields.
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  recordSize_ = table_->RecordSize();
  SetBookmarkSize(static_cast<int32_t>(sizeof(TRowId)));
  const auto bufferSize = static_cast<size_t>(GetRecordBufferSize());
  oldValues_.assign(bufferSize, 0);
  curValues_.assign(bufferSize, 0);
  filterRecord_.assign(bufferSize, 0);
  cursorRecord_.assign(static_cast<size_t>(recordSize_), 0);
  indexDefs_.SetUpdated(false);
  ResolveOrder();
  CompileFilter();
  cursor_ = TCursor{};
  rangeActive_ = false;
  if (masterLink_.Active() && !masterLink_.Fields().empty()) UpdateRange();
}

// Undoes InternalOpen. Blobs of an unfinished edit are dropped while the table is at hand, and the
// filter tree and the range lists, which hold field pointers, are emptied before DestroyFields.
void TMemoryDataSet::InternalClose() {
  open_ = false;
  DropPendingBlobs();
  filter_.reset();
  rangeActive_ = false;
  rangeFields_.clear();
  rangeValues_.clear();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  oldValues_.clear();
  curValues_.clear();
  filterRecord_.clear();
  cursorRecord_.clear();
  filterBuffer_ = nullptr;
}

// Turns the index name or the field list into column numbers with the index's options. The result
// is built in a local and assigned at the very end, so an unknown field leaves order_ as it was.
// With neither setting the column list stays empty, which means rows in the table's own order.
void TMemoryDataSet::ResolveOrder() {
  indexDefs_.Update();
  TRowOrder order;
  std::string fields;
  TIndexOptions options;
  if (!indexName_.empty()) {
    const TIndexDef* def = indexDefs_.Find(indexName_);
    fields = def->Fields();
    options = def->Options();
  } else if (!indexFieldNames_.empty()) {
    // An index for the fields lends its options; the fields order the rows
    // even without one.
    fields = indexFieldNames_;
    if (const TIndexDef* def = indexDefs_.GetIndexForFields(indexFieldNames_, false))
      options = def->Options();
  }
  size_t pos = 0;
  while (pos < fields.size()) {
    const std::string name = ExtractFieldName(fields, pos);
    const int32_t column = table_->ColumnIndex(name);
    if (column < 0) DatabaseErrorFmt(kFieldNotFound, {name});
    order.Columns.push_back(column);
  }
  order.CaseInsensitive = options.Contains(ixCaseInsensitive);
  order.Descending = options.Contains(ixDescending);
  order_ = order;
}

void TMemoryDataSet::CompileFilter() {
  if (Filter().empty())
    filter_.reset();
  else
    filter_ = std::make_unique<TFilterExpression>(*this, Filter());
}

// ---- Record buffers ---------------------------------------------------------------

int32_t TMemoryDataSet::GetRecordBufferSize() const {
  return recordSize_ + CalcFieldsSize() + kInfoSize;
}

int32_t TMemoryDataSet::RecordInfoOffset() const {
  return recordSize_ + CalcFieldsSize();
}

// Reads the row id stored behind the calculated fields. With a 40-byte record and 10 bytes of
// calculated fields the information starts at 50, and the id at 55.
TRowId TMemoryDataSet::BufferRowId(TRecordBuffer buffer) const {
  TRowId id = 0;
  std::memcpy(&id, buffer + RecordInfoOffset() + kBookmarkOffset, sizeof(id));
  return id;
}

// Zeroing clears every field's flag byte, so all fields read as null, and leaves row id 0. Record
// number -1 means not known.
void TMemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<size_t>(GetRecordBufferSize()));
  const int32_t recNo = -1;
  std::memcpy(buffer + RecordInfoOffset() + kRecNoOffset, &recNo, sizeof(recNo));
}

void TMemoryDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
}

void TMemoryDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + RecordInfoOffset() + kBookmarkOffset, sizeof(TRowId));
}

void TMemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + RecordInfoOffset() + kBookmarkOffset, data, sizeof(TRowId));
}

TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[RecordInfoOffset() + kFlagOffset]);
}

void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[RecordInfoOffset() + kFlagOffset] = static_cast<uint8_t>(flag);
}

// Picks the record that fields read and write in the present state; this is how one TField can
// show the edited, old, stored, filtered or calculated value. A null result means there is no
// record: reads then give null and SetFieldData raises.
TRecordBuffer TMemoryDataSet::GetActiveRecBuf() const {
  switch (State()) {
    case dsBrowse:
    case dsBlockRead:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return filterBuffer_;
    case dsOldValue:
      return const_cast<uint8_t*>(oldValues_.data());
    case dsCurValue:
      return const_cast<uint8_t*>(curValues_.data());
    default:
      return nullptr;
  }
}

// Gives 0 when there is no row behind the active buffer: closed, empty, or holding a record whose
// flag is not bfCurrent, such as one still being inserted.
TRowId TMemoryDataSet::ActiveRowId() {
  if (!Active() || WindowRecordCount() == 0) return 0;
  TRecordBuffer buffer = ActiveBuffer();
  return GetBookmarkFlag(buffer) == bfCurrent ? BufferRowId(buffer) : 0;
}

// ---- Field data ----------------------------------------------------------------------

bool TMemoryDataSet::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer record = GetActiveRecBuf();
  if (record == nullptr) return false;
  // A positive FieldNo is a 1-based table column; other fields live in the calculated area. Both
  // are stored as a flag byte, 0 for null, followed by the value.
  if (field->FieldNo() > 0) {
    const TMemoryColumn& column = table_->Columns()[static_cast<size_t>(field->FieldNo() - 1)];
    const uint8_t* p = record + column.Offset;
    if (p[0] == 0) return false;
    // A null buffer just asks whether there is a value. For a BLOB the answer is given without
    // copying, as the record holds an id and not the content.
    if (buffer != nullptr && !IsBlobType(column.DataType))
      std::memcpy(buffer, p + 1, static_cast<size_t>(column.StorageSize));
    return true;
  }
  const uint8_t* p = record + recordSize_ + field->Offset();
  if (p[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

// Table columns are refused while fields are being calculated, so a calculation can change
// calculated fields only. Read-only fields can still be set in dsFilter, which UpdateRange needs
// to build its search key.
void TMemoryDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  if (!IsWriteState(state)) DatabaseError(std::string(kNotEditing));
  TRecordBuffer record = GetActiveRecBuf();
  if (record == nullptr) DatabaseError(std::string(kNotEditing));
  if (field->FieldNo() > 0) {
    if (state == dsCalcFields) DatabaseError(std::string(kNotEditing));
    if (field->ReadOnly() && state != dsSetKey && state != dsFilter)
      DatabaseErrorFmt(kFieldReadOnly, {field->DisplayName()});
    // Validation comes before the first byte is stored, so a rejected value leaves the record
    // unchanged.
    field->Validate(buffer);
    const TMemoryColumn& column = table_->Columns()[static_cast<size_t>(field->FieldNo() - 1)];
    uint8_t* p = record + column.Offset;
    if (IsBlobType(column.DataType)) {
      // BLOB content goes through streams; the record only loses its value.
      if (buffer != nullptr) DatabaseErrorFmt(kFieldAccessError, {field->DisplayName(), "Bytes"});
      std::memset(p, 0, static_cast<size_t>(1 + column.StorageSize));
    } else if (buffer == nullptr) {
      std::memset(p, 0, static_cast<size_t>(1 + column.StorageSize));
    } else {
      p[0] = 1;
      std::memcpy(p + 1, buffer, static_cast<size_t>(column.StorageSize));
      // The value fills p[1] to p[StorageSize], so this is its last byte: with a storage size of
      // 21, p[21] is set to 0 and the string is terminated whatever the caller passed.
      if (IsStringType(column.DataType)) p[column.StorageSize] = 0;
    }
  } else {
    uint8_t* p = record + recordSize_ + field->Offset();
    p[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr)
      std::memcpy(p + 1, buffer, static_cast<size_t>(field->DataSize()));
    else
      std::memset(p + 1, 0, static_cast<size_t>(field->DataSize()));
  }
  // Calculating, filtering and proposing new values are not edits by the user, so they send no
  // change event.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

std::unique_ptr<TStream> TMemoryDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  if (field == nullptr || !field->IsBlob() || field->FieldNo() <= 0)
    DatabaseErrorFmt(kNotBlobField, {field != nullptr ? field->DisplayName() : std::string()});
  CheckActive();
  return std::make_unique<TMemoryBlobStream>(*this, *field, mode);
}

Variant TMemoryDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  if (state == dsCurValue) {
    // The current value is fetched from the table at each call and so shows what others sharing
    // the table have posted since the edit began. The zeroed rest makes calculated fields read as
    // null, and a row deleted meanwhile gives null.
    std::fill(curValues_.begin(), curValues_.end(), 0);
    const TRowId id = ActiveRowId() != 0 ? ActiveRowId() : BufferRowId(ActiveBuffer());
    const uint8_t* row = table_->Row(id);
    if (row == nullptr) return Variant::Null();
    std::memcpy(curValues_.data(), row, static_cast<size_t>(recordSize_));
  }
  return TDataSet::GetStateFieldValue(state, field);
}

bool TMemoryDataSet::GetIsIndexField(TField* field) {
  if (field->FieldNo() <= 0) return false;
  const int32_t column = field->FieldNo() - 1;
  return std::find(order_.Columns.begin(), order_.Columns.end(), column) != order_.Columns.end();
}

bool TMemoryDataSet::GetCanModify() const {
  return !readOnly_;
}

// ---- The cursor ----------------------------------------------------------------------

const std::vector<TRowId>& TMemoryDataSet::Order() {
  return table_->OrderedRows(order_);
}

// Finds the cursor's position again after the table changed; without it a stored position could
// point at another row. If the row is gone, the cursor falls into the gap, as kind Before with the
// id of the following row. Take rows 1, 2, 3, 4 with the cursor on 2: after 2 is deleted the
// position is still 1 but the id is 3, so the next read gives 3 and the prior read 1.
void TMemoryDataSet::Sync() {
  if (cursor_.Version == table_->Version()) return;
  const std::vector<TRowId>& order = Order();
  cursor_.Version = table_->Version();
  const auto size = static_cast<int64_t>(order.size());
  if (cursor_.Kind == TCursorKind::Bof) {
    cursor_.Pos = 0;
    return;
  }
  if (cursor_.Kind == TCursorKind::Eof) {
    cursor_.Pos = size;
    return;
  }
  const TRowId id = cursor_.Id;
  int64_t pos = 0;
  if (order_.Columns.empty()) {
    // Without key columns the rows must lie in ascending row id, which is what this search relies
    // on.
    pos = std::lower_bound(order.begin(), order.end(), id) - order.begin();
  } else {
    const uint8_t* key = table_->Row(id);
    // A deleted row has no key in the table any more, so the copy kept in cursorRecord_ says where
    // it used to stand.
    if (key == nullptr) key = cursorRecord_.data();
    pos = std::partition_point(order.begin(), order.end(),
                               [&](TRowId row) {
                                 const int32_t c =
                                     table_->CompareKeys(order_, table_->Row(row), key);
                                 // Equal keys are told apart by row id, so the search ends at this
                                 // very row and not at the first with its key. The table's ordered
                                 // rows must break ties in the same way.
                                 return c < 0 || (c == 0 && row < id);
                               }) -
          order.begin();
  }
  cursor_.Pos = pos;
  if (cursor_.Kind == TCursorKind::Row && pos < size && order[static_cast<size_t>(pos)] == id)
    return;
  if (pos < size) {
    cursor_.Kind = TCursorKind::Before;
    cursor_.Id = order[static_cast<size_t>(pos)];
  } else {
    cursor_.Kind = TCursorKind::Eof;
    cursor_.Id = 0;
  }
}

// Puts the cursor on a row. The position must come from the present order and lie inside it, as
// FindVisible and SearchRows return it, but not their -1.
void TMemoryDataSet::LandOn(int64_t pos) {
  const std::vector<TRowId>& order = Order();
  cursor_.Kind = TCursorKind::Row;
  cursor_.Pos = pos;
  cursor_.Id = order[static_cast<size_t>(pos)];
  cursor_.Version = table_->Version();
  // The copy is needed for key orders alone; without columns Sync finds the place by the id.
  if (!order_.Columns.empty())
    std::memcpy(cursorRecord_.data(), table_->Row(cursor_.Id), static_cast<size_t>(recordSize_));
}

// Takes an id without knowing its position: the version is spoiled so that Sync looks it up. If
// the row does not exist, the cursor ends in the gap before the next row, or at the end.
void TMemoryDataSet::SetCursorToRow(TRowId id) {
  cursor_.Kind = TCursorKind::Row;
  cursor_.Id = id;
  cursor_.Version = UINT64_MAX;
  if (const uint8_t* row = table_->Row(id))
    std::memcpy(cursorRecord_.data(), row, static_cast<size_t>(recordSize_));
  Sync();
}

bool TMemoryDataSet::FiltersActive() const {
  return Filtered() && (filter_ != nullptr || static_cast<bool>(OnFilterRecord()));
}

// Tests the range field by field on the row in the filter record, for ranges that the index cannot
// serve. A value that cannot be converted does not match.
bool TMemoryDataSet::MatchesRange() {
  for (size_t i = 0; i < rangeFields_.size(); ++i) {
    try {
      if (CompareWithField(rangeFields_[i], rangeFields_[i]->Value(), rangeValues_[i], false,
                           false) != 0)
        return false;
    } catch (const platform::EConvertError&) {
      return false;
    }
    // A null may convert to the same zero or empty text as a real value, so nullness has to agree
    // as well.
    if (rangeFields_[i]->IsNull() != rangeValues_[i].IsClear()) return false;
  }
  return true;
}

// Decides whether a row passes the master range, the filter text and the filter event, in that
// order. A range served by the index is left out, as RangeBounds has limited the positions
// already. With filtersAlways the filters count even when Filtered is off, which FindRecord uses.
bool TMemoryDataSet::RowVisible(const uint8_t* row, bool filtersAlways) {
  const bool checkRange = rangeActive_ && !rangeByIndex_;
  const bool hasFilters = filter_ != nullptr || static_cast<bool>(OnFilterRecord());
  const bool checkFilters = hasFilters && (filtersAlways || Filtered());
  // Leaves before the row is copied when there is nothing to test.
  if (!checkRange && !checkFilters) return true;
  TK_ROW_SCOPE(row);
  if (checkRange && !MatchesRange()) return false;
  if (!checkFilters) return true;
  if (filter_ != nullptr && !filter_->Evaluate(FilterOptions())) return false;
  bool accept = true;
  if (OnFilterRecord()) {
    try {
      OnFilterRecord()(this, accept);
    } catch (...) {
      // A handler that raises does not stop the scan: the error is reported and the row is judged
      // by accept as the handler left it, true unless it was changed.
      HandleCurrentException(this);
    }
  }
  return accept;
}

// Gives the positions [lo, hi) that the master range leaves, or all rows when no index range
// applies. The bounds are kept until the table version changes or rangeVersion_ is spoiled.
void TMemoryDataSet::RangeBounds(int64_t& lo, int64_t& hi) {
  const std::vector<TRowId>& order = Order();
  lo = 0;
  hi = static_cast<int64_t>(order.size());
  if (!rangeActive_ || !rangeByIndex_) return;
  if (rangeVersion_ != table_->Version()) {
    const auto k = static_cast<int32_t>(rangeFields_.size());
    auto compare = [&](TRowId row) {
      return table_->CompareKeys(order_, table_->Row(row), rangeKey_.data(), k);
    };
    // Two binary searches compare just the first k key columns. With master values 1, 1, 2, 3 in
    // the first column and 2 wanted, the first search gives 2 and the second 3, so one row
    // remains. If no row matches, both give the same position and the range is empty.
    rangeLo_ = std::partition_point(order.begin(), order.end(),
                                    [&](TRowId row) { return compare(row) < 0; }) -
               order.begin();
    rangeHi_ = std::partition_point(order.begin(), order.end(),
                                    [&](TRowId row) { return compare(row) <= 0; }) -
               order.begin();
    rangeVersion_ = table_->Version();
  }
  lo = rangeLo_;
  hi = rangeHi_;
}

bool TMemoryDataSet::Visible(int64_t pos) {
  int64_t lo = 0;
  int64_t hi = 0;
  RangeBounds(lo, hi);
  if (pos < lo || pos >= hi) return false;
  return RowVisible(table_->Row(Order()[static_cast<size_t>(pos)]), false);
}

// Scans from a position, itself included, to the first visible row in the given direction and
// returns -1 if there is none. The start may lie outside the range: it is pulled to lo going
// forward and to hi - 1 going back.
int64_t TMemoryDataSet::FindVisible(int64_t from, bool forward, bool filtersAlways) {
  int64_t lo = 0;
  int64_t hi = 0;
  RangeBounds(lo, hi);
  const std::vector<TRowId>& order = Order();
  if (forward) {
    for (int64_t p = std::max(from, lo); p < hi; ++p)
      if (RowVisible(table_->Row(order[static_cast<size_t>(p)]), filtersAlways)) return p;
  } else {
    for (int64_t p = std::min(from, hi - 1); p >= lo; --p)
      if (RowVisible(table_->Row(order[static_cast<size_t>(p)]), filtersAlways)) return p;
  }
  return -1;
}

// Gives the 1-based number among the visible rows. Sequenced, it is a subtraction: position 7 in a
// range starting at 5 is number 3. Otherwise the rows up to the position are tested one by one.
int32_t TMemoryDataSet::VisibleNumber(int64_t pos) {
  int64_t lo = 0;
  int64_t hi = 0;
  RangeBounds(lo, hi);
  if (IsSequenced()) return static_cast<int32_t>(pos - lo + 1);
  int32_t number = 0;
  const std::vector<TRowId>& order = Order();
  for (int64_t p = lo; p <= pos && p < hi; ++p)
    if (RowVisible(table_->Row(order[static_cast<size_t>(p)]), false)) ++number;
  return number;
}

void TMemoryDataSet::FillBuffer(TRecordBuffer buffer, int64_t pos) {
  const TRowId id = Order()[static_cast<size_t>(pos)];
  std::memcpy(buffer, table_->Row(id), static_cast<size_t>(recordSize_));
  ClearCalcFields(buffer);
  // Under a filter the number would cost a count for every row read, so -1 is stored and RecNo
  // counts when it is asked.
  int32_t recNo = -1;
  if (IsSequenced()) {
    int64_t lo = 0;
    int64_t hi = 0;
    RangeBounds(lo, hi);
    recNo = static_cast<int32_t>(pos - lo + 1);
  }
  uint8_t* info = buffer + RecordInfoOffset();
  std::memcpy(info + kRecNoOffset, &recNo, sizeof(recNo));
  info[kFlagOffset] = bfCurrent;
  std::memcpy(info + kBookmarkOffset, &id, sizeof(id));
  // Comes last, because calculations may read the record, its number and its bookmark.
  GetCalcFields(buffer);
}

// Reads the record at, after or before the cursor, and moves the cursor only as far as a visible
// row. When none is left it goes to the end or the beginning, so that a read in the other
// direction starts from there.
TGetResult TMemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  if (!open_) return grError;
  Sync();
  const auto size = static_cast<int64_t>(Order().size());
  int64_t pos = -1;
  switch (mode) {
    case gmCurrent:
      // A row that was deleted or that the filter now hides is not replaced by a neighbour; the
      // caller gets grEOF.
      if (cursor_.Kind != TCursorKind::Row || !Visible(cursor_.Pos)) return grEOF;
      pos = cursor_.Pos;
      break;
    case gmNext: {
      int64_t from = 0;
      if (cursor_.Kind == TCursorKind::Row) from = cursor_.Pos + 1;
      // In a gap the position is that of the row after it, so the next read takes that row itself,
      // while the prior read goes one back.
      if (cursor_.Kind == TCursorKind::Before) from = cursor_.Pos;
      // Uses the size and not cursor_.Pos, as InternalLast sets the kind without working out a
      // position.
      if (cursor_.Kind == TCursorKind::Eof) from = size;
      pos = FindVisible(from, true);
      if (pos < 0) {
        cursor_.Kind = TCursorKind::Eof;
        cursor_.Id = 0;
        cursor_.Pos = size;
        return grEOF;
      }
      break;
    }
    case gmPrior: {
      int64_t from = -1;
      if (cursor_.Kind == TCursorKind::Row || cursor_.Kind == TCursorKind::Before)
        from = cursor_.Pos - 1;
      if (cursor_.Kind == TCursorKind::Eof) from = size - 1;
      pos = FindVisible(from, false);
      if (pos < 0) {
        cursor_.Kind = TCursorKind::Bof;
        cursor_.Id = 0;
        cursor_.Pos = 0;
        return grBOF;
      }
      break;
    }
  }
  LandOn(pos);
  FillBuffer(buffer, pos);
  return grOK;
}

void TMemoryDataSet::InternalFirst() {
  cursor_ = TCursor{};
  cursor_.Kind = TCursorKind::Bof;
}

void TMemoryDataSet::InternalLast() {
  cursor_ = TCursor{};
  cursor_.Kind = TCursorKind::Eof;
}

// Spoils both versions so that the cursor's position and the range bounds are worked out again
// even if the table's version is the same.
void TMemoryDataSet::InternalRefresh() {
  cursor_.Version = UINT64_MAX;
  rangeVersion_ = UINT64_MAX;
}

void TMemoryDataSet::InternalGotoBookmark(const void* bookmark) {
  TRowId id = 0;
  std::memcpy(&id, bookmark, sizeof(id));
  SetCursorToRow(id);
}

void TMemoryDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  InternalGotoBookmark(buffer + RecordInfoOffset() + kBookmarkOffset);
}

// ---- Positions ---------------------------------------------------------------------

bool TMemoryDataSet::IsSequenced() const {
  // Row numbers can be had by subtraction only if the visible rows lie side by side. An index
  // range keeps them so; a filter or a range tested row by row leaves holes.
  return !FiltersActive() && !(rangeActive_ && !rangeByIndex_);
}

int32_t TMemoryDataSet::RecordCount() const {
  CheckActive();
  auto* self = const_cast<TMemoryDataSet*>(this);
  int64_t lo = 0;
  int64_t hi = 0;
  self->RangeBounds(lo, hi);
  // Sequenced, the count is the width of the range; otherwise every row in it is tested, at a cost
  // that grows with the table.
  if (IsSequenced()) return static_cast<int32_t>(hi - lo);
  int32_t count = 0;
  const std::vector<TRowId>& order = self->Order();
  for (int64_t p = lo; p < hi; ++p)
    if (self->RowVisible(table_->Row(order[static_cast<size_t>(p)]), false)) ++count;
  return count;
}

int32_t TMemoryDataSet::RecNo() const {
  CheckActive();
  auto* self = const_cast<TMemoryDataSet*>(this);
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr || (WindowRecordCount() == 0 && State() != dsCalcFields)) return 0;
  int32_t recNo = -1;
  std::memcpy(&recNo, buffer + RecordInfoOffset() + kRecNoOffset, sizeof(recNo));
  // A record that is not a row of the table, such as one being inserted, keeps its -1.
  if (recNo >= 0 || self->GetBookmarkFlag(buffer) != bfCurrent) return recNo;
  // Not stored while filtered: count the visible rows up to this one.
  const TRowId id = BufferRowId(buffer);
  const std::vector<TRowId>& order = self->Order();
  const auto it = std::find(order.begin(), order.end(), id);
  if (it == order.end()) return -1;
  return self->VisibleNumber(it - order.begin());
}

void TMemoryDataSet::SetRecNo(int32_t recNo) {
  CheckBrowseMode();
  if (recNo == RecNo()) return;
  DoBeforeScroll();
  int64_t lo = 0;
  int64_t hi = 0;
  Sync();
  RangeBounds(lo, hi);
  int64_t pos = -1;
  if (IsSequenced()) {
    // Numbers out of range go to the nearest end. For positions 3 to 7, lo is 3 and hi is 8:
    // number 2 gives position 4, and number 9 would give 11 and is held at 7.
    if (hi > lo) pos = std::clamp<int64_t>(lo + recNo - 1, lo, hi - 1);
  } else {
    int32_t number = 0;
    for (int64_t p = lo; p < hi; ++p) {
      if (!Visible(p)) continue;
      pos = p;
      // If there are fewer visible rows than asked for, pos is left at the last of them.
      if (++number >= recNo) break;
    }
  }
  if (pos >= 0) LandOn(pos);
  Resync({rmCenter});
  DoAfterScroll();
}

// Checking moves the cursor: it lands on the bookmarked row to see whether range and filter show
// it. CursorPosChanged comes first to tell the base class that the cursor no longer matches the
// window.
bool TMemoryDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!Active() || bookmark.size() != sizeof(TRowId)) return false;
  TRowId id = 0;
  std::memcpy(&id, bookmark.data(), sizeof(id));
  if (!table_->RowExists(id)) return false;
  CursorPosChanged();
  SetCursorToRow(id);
  return cursor_.Kind == TCursorKind::Row && Visible(cursor_.Pos);
}

int32_t TMemoryDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // A missing bookmark: only the first one 1, only the second -1, both 0.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  TRowId x = 0;
  TRowId y = 0;
  std::memcpy(&x, a.data(), sizeof(x));
  std::memcpy(&y, b.data(), sizeof(y));
  if (x == y) return 0;
  // Without a key order, rows lie by ascending id, so the ids compare directly. Otherwise the
  // positions in the order decide.
  if (!Active() || order_.Columns.empty()) return x < y ? -1 : 1;
  const std::vector<TRowId>& order = Order();
  const auto px = std::find(order.begin(), order.end(), x);
  const auto py = std::find(order.begin(), order.end(), y);
  return px < py ? -1 : 1;
}

// ---- Editing -----------------------------------------------------------------------

void TMemoryDataSet::InternalEdit() {
  TRecordBuffer buffer = ActiveBuffer();
  const uint8_t* row = table_->Row(BufferRowId(buffer));
  if (row == nullptr) DatabaseError(std::string(kRecordNotFound));
  // The record as the table holds it now, and its image for the old values.
  std::memcpy(buffer, row, static_cast<size_t>(recordSize_));
  // Copies the whole buffer, not just the record, so that calculated fields have old values too.
  std::memcpy(oldValues_.data(), buffer, oldValues_.size());
}

// Old values of a new record are all null. The master's values are filled in before the base class
// runs its part, so that a new detail record belongs to the current master and later code can
// still change them.
void TMemoryDataSet::DoOnNewRecord() {
  std::fill(oldValues_.begin(), oldValues_.end(), 0);
  if (rangeActive_)
    for (size_t i = 0; i < rangeFields_.size(); ++i) rangeFields_[i]->SetValue(rangeValues_[i]);
  TDataSet::DoOnNewRecord();
}

// Compares the record with every row for each unique or primary index and raises on an equal key.
// self is the row being edited, which must not collide with itself; a new row passes 0.
void TMemoryDataSet::CheckUniqueKeys(const uint8_t* record, TRowId self) {
  const TIndexDefs& indexes = table_->Indexes();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TIndexDef* def = indexes.Items(i);
    if (!def->Options().Contains(ixUnique) && !def->Options().Contains(ixPrimary)) continue;
    TRowOrder order;
    size_t pos = 0;
    while (pos < def->Fields().size())
      order.Columns.push_back(table_->ColumnIndex(ExtractFieldName(def->Fields(), pos)));
    order.CaseInsensitive = def->Options().Contains(ixCaseInsensitive);
    for (TRowId id : table_->PhysicalOrder())
      if (id != self && table_->CompareKeys(order, table_->Row(id), record) == 0)
        DatabaseError(std::string(kKeyViolation));
  }
}

void TMemoryDataSet::InternalPost() {
  TDataSet::InternalPost();
  TRecordBuffer buffer = ActiveBuffer();
  std::vector<uint8_t> record(buffer, buffer + recordSize_);
  // An edit checks that the row still exists and that its keys are free before it touches the
  // table, so a refused post changes nothing there.
  if (State() == dsEdit) {
    const TRowId id = BufferRowId(buffer);
    const uint8_t* old = table_->Row(id);
    if (old == nullptr) DatabaseError(std::string(kRecordNotFound));
    CheckUniqueKeys(record.data(), id);
    // BLOB values the post replaces leave the store with it.
    std::vector<uint32_t> replaced;
    for (const TMemoryColumn& column : table_->Columns()) {
      if (!IsBlobType(column.DataType) || old[column.Offset] == 0) continue;
      uint32_t before = 0;
      uint32_t after = 0;
      // Both ids are compared by number: a changed id or a cleared field puts the old one on the
      // list. The contents are dropped after UpdateRow, so the stored row never points at content
      // that is gone.
      std::memcpy(&before, old + column.Offset + 1, sizeof(before));
      if (record[static_cast<size_t>(column.Offset)] != 0)
        std::memcpy(&after, record.data() + column.Offset + 1, sizeof(after));
      if (before != after) replaced.push_back(before);
    }
    table_->UpdateRow(id, record.data());
    for (uint32_t blob : replaced) table_->DropBlob(blob);
    SetCursorToRow(id);
  } else {
    AddRow(buffer);
  }
  // Reached only when the post succeeded: the new contents now belong to the row. After an error
  // the list is kept, so that a cancel can still drop them.
  pendingBlobs_.clear();
}

// Works on a copy, so a record refused for its key leaves the caller's buffer unchanged.
// Auto-increment columns get a number only if they are null, and get it before the key check, as
// they may be part of a key.
void TMemoryDataSet::AddRow(TRecordBuffer buffer) {
  std::vector<uint8_t> record(buffer, buffer + recordSize_);
  for (const TMemoryColumn& column : table_->Columns()) {
    if (column.DataType != ftAutoInc || record[static_cast<size_t>(column.Offset)] != 0) continue;
    record[static_cast<size_t>(column.Offset)] = 1;
    const int32_t next = table_->NextAutoInc();
    std::memcpy(record.data() + column.Offset + 1, &next, sizeof(next));
  }
  CheckUniqueKeys(record.data(), 0);
  SetCursorToRow(table_->AppendRow(record.data()));
}

void TMemoryDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  // Rows are added as a post adds them (by key in an index order), wherever
  // the caller asked for them.
  TDataSet::InternalPost();
  AddRow(buffer);
  pendingBlobs_.clear();
}

void TMemoryDataSet::InternalCancel() {
  DropPendingBlobs();
}

// Removes contents stored during an edit that will not be posted. Contents of the stored row are
// not on this list and stay.
void TMemoryDataSet::DropPendingBlobs() {
  if (table_)
    for (uint32_t id : pendingBlobs_) table_->DropBlob(id);
  pendingBlobs_.clear();
}

void TMemoryDataSet::InternalDelete() {
  const TRowId id = BufferRowId(ActiveBuffer());
  const uint8_t* row = table_->Row(id);
  if (row == nullptr) DatabaseError(std::string(kRecordNotFound));
  // Keeps the key while the row still exists; in a key order Sync needs it to find the gap the row
  // leaves.
  std::memcpy(cursorRecord_.data(), row, static_cast<size_t>(recordSize_));
  table_->DeleteRow(id);
  // The cursor stays where the row was: the next read gives the row after.
  cursor_.Kind = TCursorKind::Row;
  cursor_.Id = id;
  cursor_.Version = UINT64_MAX;
  Sync();
}

// ---- Filters, searches and the master link ------------------------------------------

void TMemoryDataSet::SetFilterText(const std::string& text) {
  // While closed there are no fields to look up, so the text is just stored and InternalOpen
  // parses it.
  if (!Active()) {
    TDataSet::SetFilterText(text);
    return;
  }
  CheckBrowseMode();
  if (text != Filter()) {
    // Parse first: a text that does not parse leaves the old filter.
    std::unique_ptr<TFilterExpression> parsed;
    if (!text.empty()) parsed = std::make_unique<TFilterExpression>(*this, text);
    TDataSet::SetFilterText(text);
    filter_ = std::move(parsed);
  }
  if (Filtered()) First();
}

void TMemoryDataSet::SetFilterOptions(TFilterOptions options) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetFilterOptions(options);
  if (Active() && Filtered()) First();
}

void TMemoryDataSet::SetFiltered(bool filtered) {
  if (!Active()) {
    TDataSet::SetFiltered(filtered);
    return;
  }
  CheckBrowseMode();
  TDataSet::SetFiltered(filtered);
  // The set of visible rows may be quite different now, so the dataset goes to the first of them
  // instead of looking for the old record.
  First();
}

void TMemoryDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(handler));
  if (Active() && Filtered()) First();
}

bool TMemoryDataSet::FieldsMatch(const std::vector<TField*>& fields, const Variant& values,
                                 bool caseInsensitive, bool partial) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const Variant& wanted =
        fields.size() == 1 && !values.IsArray() ? values : values[static_cast<int32_t>(i)];
    TField* field = fields[i];
    // An empty wanted value matches null fields only, and a null field matches nothing else.
    if (wanted.IsClear()) {
      if (!field->IsNull()) return false;
      continue;
    }
    if (field->IsNull()) return false;
    try {
      if (CompareWithField(field, field->Value(), wanted, caseInsensitive,
                           partial && IsTextField(field)) != 0)
        return false;
    } catch (const platform::EConvertError&) {
      return false;
    }
  }
  return true;
}

// Walks the range row by row in the current order and returns the position of the first match, or
// -1. No index is used to find the key, so a search costs up to a full pass. The cursor is
// synchronised but not moved.
int64_t TMemoryDataSet::SearchRows(const std::vector<TField*>& fields, const Variant& values,
                                   bool caseInsensitive, bool partial, bool filtersAlways) {
  Sync();
  int64_t lo = 0;
  int64_t hi = 0;
  RangeBounds(lo, hi);
  const std::vector<TRowId>& order = Order();
  for (int64_t p = lo; p < hi; ++p) {
    const uint8_t* row = table_->Row(order[static_cast<size_t>(p)]);
    if (!RowVisible(row, filtersAlways)) continue;
    // RowVisible closes its own scope before it returns and copies no row when it has nothing to
    // test, so the row is copied here for FieldsMatch.
    TK_ROW_SCOPE(row);
    if (FieldsMatch(fields, values, caseInsensitive, partial)) return p;
  }
  return -1;
}

// On a match the cursor lands on the row and the window is read again around it. Without one,
// false is returned before LandOn and Resync, so the window still shows the old record.
bool TMemoryDataSet::Locate(std::string_view keyFields, const Variant& keyValues,
                            TLocateOptions options) {
  DoBeforeScroll();
  CheckBrowseMode();
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  CursorPosChanged();
  const int64_t pos = SearchRows(fields, keyValues, options.Contains(loCaseInsensitive),
                                 options.Contains(loPartialKey), false);
  if (pos < 0) return false;
  LandOn(pos);
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

Variant TMemoryDataSet::Lookup(std::string_view keyFields, const Variant& keyValues,
                               std::string_view resultFields) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  GetFieldList(fields, keyFields);
  const int64_t pos = SearchRows(fields, keyValues, false, false, false);
  if (pos < 0) return Variant::Null();
  // The found record goes to the spare buffer; the window stays as it is.
  TRecordBuffer temp = TempBuffer();
  std::memcpy(temp, table_->Row(Order()[static_cast<size_t>(pos)]),
              static_cast<size_t>(recordSize_));
  // In dsCalcFields the fields read the calculation buffer, so result fields may be calculated
  // ones too. The state has to be restored on both ways out, or later reads would go on using that
  // buffer.
  const TDataSetState saved = SetTempState(dsCalcFields);
  Variant result;
  try {
    CalculateFields(temp);
    result = FieldValues(resultFields);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return result;
}

// Moves to the next row that passes the filters even when Filtered is off. The search starts at an
// end of the table when restart is set, and otherwise beside the current row, which is itself left
// out.
bool TMemoryDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  // The window may show another row than the one the cursor stands on, so the cursor is first
  // brought to the active record.
  UpdateCursorPos();
  Sync();
  const auto size = static_cast<int64_t>(Order().size());
  int64_t from = goForward ? 0 : size - 1;
  if (!restart) {
    if (cursor_.Kind == TCursorKind::Row) from = goForward ? cursor_.Pos + 1 : cursor_.Pos - 1;
    if (cursor_.Kind == TCursorKind::Before) from = goForward ? cursor_.Pos : cursor_.Pos - 1;
    if (cursor_.Kind == TCursorKind::Eof) from = goForward ? size : size - 1;
  }
  CursorPosChanged();
  const int64_t pos = FindVisible(from, goForward, true);
  if (pos < 0) return false;
  LandOn(pos);
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

// Rebuilds the range from the master's current values, starting from no range, which is also what
// remains when the link is inactive or has no fields.
void TMemoryDataSet::UpdateRange() {
  rangeActive_ = false;
  rangeByIndex_ = false;
  rangeFields_.clear();
  rangeValues_.clear();
  rangeVersion_ = UINT64_MAX;
  if (!open_ || !masterLink_.Active() || masterLink_.Fields().empty()) return;
  const std::vector<TField*>& masters = masterLink_.Fields();
  // If the order has at least as many columns as there are master fields, the two are paired by
  // place: the first master field with the first order column, whatever their names. Otherwise
  // each master field is paired with the detail field of the same name, and rows are tested one by
  // one.
  const bool byIndex = masters.size() <= order_.Columns.size();
  for (size_t i = 0; i < masters.size(); ++i) {
    const std::string name = byIndex
                                 ? table_->Columns()[static_cast<size_t>(order_.Columns[i])].Name
                                 : masters[i]->FieldName();
    rangeFields_.push_back(FieldByName(name));
    rangeValues_.push_back(masters[i]->Value());
  }
  rangeActive_ = true;
  rangeByIndex_ = byIndex;
  if (byIndex) {
    // The master values in the record form, to search the index with.
    rangeKey_.assign(filterRecord_.size(), 0);
    const std::vector<uint8_t> blank(filterRecord_.size(), 0);
    // Setting the fields on a blank filter record lets them convert the values to the stored form,
    // so the key can be compared with table rows byte layout for byte layout.
    TK_ROW_SCOPE(blank.data());
    for (size_t i = 0; i < rangeFields_.size(); ++i) rangeFields_[i]->SetValue(rangeValues_[i]);
    std::memcpy(rangeKey_.data(), filterRecord_.data(), rangeKey_.size());
  }
}

// Goes to the first detail row only if the range is new or its values differ, so a change in the
// master that leaves the linked fields alone keeps the detail's position.
void TMemoryDataSet::MasterChanged() {
  CheckBrowseMode();
  const std::vector<Variant> before = rangeValues_;
  const bool wasActive = rangeActive_;
  UpdateRange();
  if (!wasActive || before != rangeValues_) First();
}

void TMemoryDataSet::MasterDisabled() {
  CheckBrowseMode();
  if (!rangeActive_) return;
  // Brings the cursor to the active record before the range goes, so that the same record stays
  // current among all the rows.
  UpdateCursorPos();
  UpdateRange();
  Resync({});
}

}  // namespace tk::test
