/*
 * Turns expression text into a tree of nodes by recursive descent. SetText stores the text and
 * NextToken must then read the first token; from there each parse routine is entered with its
 * first token current and leaves the token after its part current. Precedence comes from the call
 * chain OR, AND, NOT, comparison, additive, multiplicative, sign, primary, and keyword functions
 * are found through a table. Holders own unfinished nodes, so an error frees them. The outermost
 * call checks the depth of the tree and registers the collected "?" nodes with the owner's
 * statement.
 */
#include "engine/expr/expression_parser.h"

#include "engine/files/engine_utils.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/files/text_forms.h"
#include "platform/format_settings.h"

namespace ordo {

namespace {

// Deepest recursion of the parse routines (each level of parentheses or of
// function arguments passes through eight of them).
constexpr int32_t kMaxParseNesting = 1000;
// 24 * 60 * 60 * 1000. It fits an int32_t, but its product with a day number soon does not, so
// multiply in a wider type.
constexpr int32_t kMSecsPerDay = 86400000;

// Cuts by bytes. Column and table names pass through it, while a node's Text keeps the full
// spelling.
std::string CutShort(std::string s) {
  if (s.size() > kExpShortStringMax) s.resize(kExpShortStringMax);
  return s;
}

// The caller owns the new node and should have it in a holder before the next call that can raise.
TExpToken* NewNode(uint8_t kind, uint8_t code, std::string text, uint8_t dataType = 0) {
  TExpToken* n = NewExpToken();
  n->Kind = kind;
  n->Code = code;
  n->Text = std::move(text);
  n->DataType = dataType;
  return n;
}

// These setters store the number's bytes as they lie in memory, so the width written (2, 4 or 8)
// has to suit the node's DataType.
void SetInt32Value(TExpToken* n, int32_t v) {
  n->SetValueBytes(&v, 4);
}
void SetInt64Value(TExpToken* n, int64_t v) {
  n->SetValueBytes(&v, 8);
}
void SetDoubleValue(TExpToken* n, double v) {
  n->SetValueBytes(&v, 8);
}
void SetInt16Value(TExpToken* n, int16_t v) {
  n->SetValueBytes(&v, 2);
}

// The order matters: ParseExtract adds the index found here to eoExtractYear, so YEAR is 0, DAY is
// 3 and SECOND is 8, and the operation codes must run in the same order.
constexpr std::array<const char*, 9> kExtractParts = {
    "YEAR", "MONTH", "WEEK", "DAY", "DAYOFWEEK", "DAYOFYEAR", "HOUR", "MINUTE", "SECOND"};

}  // namespace

// --- free text routines ---

std::string RemoveLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Breaks are removed and not replaced by a blank, so two words parted only by a line break are
  // joined.
  for (char c : text)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

namespace {
// Scanning from the end, each adjacent pair of a quote character for which
// isQuote holds becomes one.
template <typename F>
std::string CollapseDoubledQuotes(std::string_view text, F&& isQuote) {
  std::string out(text);
  if (out.size() < 2) return out;
  size_t i = out.size() - 1;
  while (i > 0) {
    if (isQuote(out[i]) && out[i - 1] == out[i]) {
      out.erase(i, 1);
      // After the erase the surviving quote is at i - 1; going on from i - 2 keeps it from pairing
      // again, so four quotes become two. For i = 1 nothing stands before the survivor, and
      // subtracting 2 would wrap the unsigned index.
      if (i < 2) break;
      i -= 2;
    } else {
      --i;
    }
  }
  return out;
}
}  // namespace

// Only the given quote is collapsed: with the single quote, it''s becomes it's, while a doubled
// double quote stays as it is.
std::string UndoubleQuote(std::string_view text, char quote) {
  return CollapseDoubledQuotes(text, [quote](char c) { return c == quote; });
}

std::string UndoubleQuotes(std::string_view text) {
  return CollapseDoubledQuotes(text, [](char c) { return c == '\'' || c == '"'; });
}

// Returns 0 for a name that is no aggregate. The same six words stand in the table of
// ParseKeywordPrimary, and the two lists have to agree.
uint8_t AggregateCode(std::string_view name) {
  if (SameTextNoCase(name, "SUM")) return eoSum;
  if (SameTextNoCase(name, "RUNSUM")) return eoRunSum;
  if (SameTextNoCase(name, "COUNT")) return eoCount;
  if (SameTextNoCase(name, "MIN")) return eoMin;
  if (SameTextNoCase(name, "MAX")) return eoMax;
  if (SameTextNoCase(name, "AVG")) return eoAvg;
  return 0;
}

std::string QualifierTableName(std::string_view qualifier) {
  return CutShort(ExtractBaseFileName(qualifier, ".DAT"));
}

// --- tokenizer ---

TExpressionParser::TExpressionParser(TExpressionOwner* owner) : Owner(owner) {}

TExpressionParser::~TExpressionParser() {
  Reset();
}

// Clears the scan state only; Owner, ErrorCode and the names used in messages stay. With empty
// text NextToken reports ttEnd.
void TExpressionParser::Reset() {
  text_.clear();
  currentPos_ = tokenStart_ = tokenEnd_ = 0;
  tokenType_ = ttEnd;
  hasMark_ = false;
  markPos_ = 0;
  hasPrevEnd_ = false;
  prevTokenEnd_ = 0;
  nesting_ = 0;
  pendingParameters_.clear();
}

// Takes the text up to its first zero byte and adds one as end mark; the scanning loops stop there
// and so need no length checks. No token is read here: tokenType_ stays ttEnd until NextToken is
// called, and ParseWholeExpression would return null before that.
void TExpressionParser::SetText(std::string_view text) {
  Reset();
  const size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  text_.assign(text);
  text_.push_back('\0');
}

// Limits the message to 255 bytes and raises with the ErrorCode set on the parser. Callers count
// on control not coming back, as the code after their checks goes on as if the check had passed.
void TExpressionParser::RaiseError(std::string_view message) const {
  std::string m(message.substr(0, std::min<size_t>(message.size(), 255)));
  RaiseEngineError(ErrorCode, {.Table = ErrorTableName, .Database = ErrorContext, .Message = m});
}

// The prefix has to end with an opening quote, because the token text and the closing quote are
// added here.
void TExpressionParser::RaiseFound(std::string_view prefix) const {
  std::string m(prefix);
  m += GetTokenText();
  m += "' in ";
  m += ContextName;
  RaiseError(m);
}

void TExpressionParser::SkipBlanksAndComments() {
  for (;;) {
    while (true) {
      const uint8_t c = static_cast<uint8_t>(text_[currentPos_]);
      // Zero is kept out of the range, or the scan would run past the end mark.
      if (c >= 1 && c <= 32) {
        ++currentPos_;
      } else {
        break;
      }
    }
    if (text_[currentPos_] == '/' && text_[currentPos_ + 1] == '*') {
      // Starting two characters on means that the asterisk of the opening cannot also close the
      // comment. Comments do not nest: the first closing pair ends them.
      size_t p = currentPos_ + 2;
      while (text_[p] != '\0' && !(text_[p] == '*' && text_[p + 1] == '/')) ++p;
      if (text_[p] == '\0') {
        currentPos_ = p;
        RaiseError("Missing ending comment slash and asterisk in " + ContextName);
      }
      currentPos_ = p + 2;
      continue;
    }
    return;
  }
}

// Reads the next token and sets its type and bounds. A symbol without a rule of its own is
// returned as its character code, which is why the parser can compare the type with '=' or '('. On
// empty text it reports ttEnd and moves nothing.
uint8_t TExpressionParser::NextToken() {
  if (text_.empty()) {
    tokenType_ = ttEnd;
    return tokenType_;
  }
  // Taken before blanks are skipped, so this is the end of the previous token itself and
  // GetMarkedText gets no trailing blanks.
  prevTokenEnd_ = currentPos_;
  hasPrevEnd_ = true;
  SkipBlanksAndComments();
  tokenStart_ = currentPos_;
  tokenEnd_ = currentPos_;
  size_t p = currentPos_;
  const auto at = [this](size_t i) { return static_cast<uint8_t>(text_[i]); };
  const uint8_t c = at(p);

  if (IsIdentStartChar(c)) {
    ++p;
    while (IsIdentChar(at(p)) || IsIdentExtraChar(at(p))) ++p;
    tokenType_ = ttIdentifier;
  } else if (c == '#') {
    ++p;
    while (IsDigitChar(at(p))) ++p;
    tokenType_ = ttCharConst;
  } else if (c == '\'' || c == '"') {
    ++p;
    for (;;) {
      if (at(p) == 0) {
        const std::string rest = text_.substr(tokenStart_ + 1, p - tokenStart_ - 1);
        currentPos_ = p;
        RaiseError(std::string(c == '\'' ? "Missing single quote after '"
                                         : "Missing double quote after '") +
                   rest + "' in " + ContextName);
      }
      // A doubled delimiter stands for one and does not end the string: 'it''s' is one token,
      // which GetTokenText turns into it's. The other kind of quote is plain text inside.
      if (at(p) == c) {
        if (at(p + 1) == c) {
          p += 2;
          continue;
        }
        ++p;
        break;
      }
      ++p;
    }
    tokenEnd_ = p;
    tokenType_ = ttString;
  } else if (c == '[') {
    ++p;
    while (at(p) != 0 && at(p) != ']') ++p;
    if (at(p) == 0) {
      const std::string rest = text_.substr(tokenStart_ + 1, p - tokenStart_ - 1);
      currentPos_ = p;
      RaiseError("Missing right bracket after '" + rest + "' in " + ContextName);
    }
    ++p;
    tokenEnd_ = p;
    tokenType_ = ttBracketName;
  } else if (IsDigitChar(c)) {
    while (IsDigitChar(at(p))) ++p;
    // Digits alone stay ttInteger; a point or exponent makes the token ttFloat. A sign belongs to
    // the number only right after E, so 1E-5 is one token while 1-5 is three. The scan is loose
    // and takes 1.2.3 whole; ParseNumber decides whether the text is a number.
    tokenType_ = ttInteger;
    for (;;) {
      const uint8_t d = at(p);
      const uint8_t prev = at(p - 1);
      if (IsDigitChar(d) || d == '.' || d == 'E' || d == 'e' ||
          ((d == '+' || d == '-') && (prev == 'E' || prev == 'e'))) {
        ++p;
        tokenType_ = ttFloat;
      } else {
        break;
      }
    }
  } else if (c == '.' && IsDigitChar(at(p + 1))) {
    // A point starts a number only when a digit follows; otherwise it is returned as a symbol, the
    // separator in a qualified name.
    ++p;
    for (;;) {
      const uint8_t d = at(p);
      const uint8_t prev = at(p - 1);
      if (IsDigitChar(d) || d == 'E' || d == 'e' ||
          ((d == '+' || d == '-') && (prev == 'E' || prev == 'e'))) {
        ++p;
      } else {
        break;
      }
    }
    tokenType_ = ttFloat;
  } else if (c == 0) {
    // The position stays on the end mark, so further calls keep returning ttEnd.
    tokenType_ = ttEnd;
  } else {
    ++p;
    tokenType_ = c;
  }
  currentPos_ = p;
  return tokenType_;
}

bool TExpressionParser::IsKeyword(std::string_view word) const {
  // A quoted or bracketed word never counts as a keyword, so [AND] can name a column.
  if (tokenType_ != ttIdentifier) return false;
  return SameTextNoCase(std::string_view(text_).substr(tokenStart_, currentPos_ - tokenStart_),
                        word);
}

std::string TExpressionParser::GetTokenText() const {
  if (text_.empty()) return {};
  if (tokenType_ == ttBracketName || tokenType_ == ttString) {
    if (tokenEnd_ < tokenStart_ + 2) return {};
    std::string raw = text_.substr(tokenStart_ + 1, tokenEnd_ - tokenStart_ - 2);
    // Only the delimiter of a quoted string is doubled inside it; a bracketed
    // name is taken as it stands.
    if (tokenType_ == ttString) return UndoubleQuote(raw, text_[tokenStart_]);
    return raw;
  }
  return text_.substr(tokenStart_, currentPos_ - tokenStart_);
}

void TExpressionParser::MarkPosition() {
  markPos_ = tokenStart_;
  hasMark_ = !text_.empty();
}

// Returns the source from the mark to the end of the token before the current one, since the
// current token is already look-ahead. With the mark on A in "A + B, C" and the comma current, the
// result is "A + B". It is empty without a mark or when nothing was read past it.
std::string TExpressionParser::GetMarkedText() const {
  if (!hasMark_ || !hasPrevEnd_ || prevTokenEnd_ <= markPos_ || prevTokenEnd_ >= text_.size())
    return {};
  return RemoveLineBreaks(std::string_view(text_).substr(markPos_, prevTokenEnd_ - markPos_));
}

// --- parser ---

template <typename F>
TExpToken* TExpressionParser::Nested(F&& parse) {
  // The limit counts routines, not parentheses. A value inside 124 pairs of parentheses takes 8 *
  // 125 = 1000 levels and still passes through ParseExpression; ParseWholeExpression adds one
  // level of its own.
  if (nesting_ >= kMaxParseNesting) RaiseError("Expression too deeply nested in " + ContextName);
  // The destructor lowers the count when an exception passes as well; otherwise a failed parse
  // would make later calls look nested, and their parameters would not be registered.
  struct TCount {
    int32_t& n;
    explicit TCount(int32_t& v) : n(v) { ++n; }
    ~TCount() { --n; }
  } count(nesting_);
  if (nesting_ > 1) return parse();
  // The outermost routine: its "?" nodes go to the statement only with a
  // finished tree; on any error they are dropped with the freed nodes.
  pendingParameters_.clear();
  TExpTreeHolder result;
  try {
    result.reset(parse());
    // Separate from the nesting limit: a chain such as 1 + 1 + 1 is built in a loop and deepens
    // the tree by one level per operator without deeper recursion.
    if (ExpressionTreeDepth(result.get()) > kMaxExpressionDepth)
      RaiseError("Expression too deeply nested in " + ContextName);
    // Parameters are added in the order in which they were read from the text.
    TQueryStatement* statement = Owner != nullptr ? Owner->AsQueryStatement() : nullptr;
    if (statement != nullptr)
      for (TExpToken* parameter : pendingParameters_) statement->AddParameter(parameter);
  } catch (...) {
    pendingParameters_.clear();
    throw;
  }
  pendingParameters_.clear();
  return result.release();
}

// The Parse routines are the counted entries and the Do routines hold the grammar. A Do routine
// reaches the next level through its Parse entry, so that the limit in Nested covers it.
TExpToken* TExpressionParser::ParseExpression(uint8_t flags) {
  return Nested([&] { return DoExpression(flags); });
}
TExpToken* TExpressionParser::ParseAnd(uint8_t flags) {
  return Nested([&] { return DoAnd(flags); });
}
TExpToken* TExpressionParser::ParseNot(uint8_t flags) {
  return Nested([&] { return DoNot(flags); });
}
TExpToken* TExpressionParser::ParseComparison(uint8_t flags) {
  return Nested([&] { return DoComparison(flags); });
}
TExpToken* TExpressionParser::ParseAdditive(uint8_t flags) {
  return Nested([&] { return DoAdditive(flags); });
}
TExpToken* TExpressionParser::ParseMultiplicative(uint8_t flags) {
  return Nested([&] { return DoMultiplicative(flags); });
}
TExpToken* TExpressionParser::ParseUnary(uint8_t flags) {
  return Nested([&] { return DoUnary(flags); });
}
TExpToken* TExpressionParser::ParsePrimary(uint8_t flags) {
  return Nested([&] { return DoPrimary(flags); });
}

// Returns null when the current token is already the end, otherwise a tree that the caller owns.
// Text left over after the expression is an error.
TExpToken* TExpressionParser::ParseWholeExpression(uint8_t flags) {
  if (tokenType_ == ttEnd) return nullptr;
  // One level around the expression, so that its "?" nodes are registered
  // only when the text after it has been checked too.
  return Nested([&] {
    TExpTreeHolder root(ParseExpression(flags));
    if (tokenType_ != ttEnd)
      RaiseError("Unknown or unexpected symbol '" + GetTokenText() + "' found in " + ContextName);
    return root.release();
  });
}

namespace {
// Joins a finished left operand and a right operand under a new binary node.
void JoinBinary(TExpTreeHolder& left, uint8_t code, std::string text, TExpTreeHolder& right,
                uint8_t dataType) {
  // The node is made before either operand is released, so both still have an owner if making it
  // fails.
  TExpToken* n = NewNode(ekBinary, code, std::move(text), dataType);
  n->Left = left.release();
  n->Right = right.release();
  left.reset(n);
}
}  // namespace

// Builds to the left: A OR B OR C becomes (A OR B) OR C. Both operands are read at the AND level,
// which makes AND bind tighter.
TExpToken* TExpressionParser::DoExpression(uint8_t flags) {
  TExpTreeHolder left(ParseAnd(flags));
  while (IsKeyword("OR")) {
    std::string text = GetTokenText();
    NextToken();
    TExpTreeHolder right(ParseAnd(flags));
    JoinBinary(left, eoOr, std::move(text), right, eftBoolean);
  }
  return left.release();
}

TExpToken* TExpressionParser::DoAnd(uint8_t flags) {
  TExpTreeHolder left(ParseNot(flags));
  while (IsKeyword("AND")) {
    std::string text = GetTokenText();
    NextToken();
    TExpTreeHolder right(ParseNot(flags));
    JoinBinary(left, eoAnd, std::move(text), right, eftBoolean);
  }
  return left.release();
}

TExpToken* TExpressionParser::DoNot(uint8_t flags) {
  if (!IsKeyword("NOT")) return ParseComparison(flags);
  TExpTreeHolder node(NewNode(ekUnary, eoNot, GetTokenText(), eftBoolean));
  NextToken();
  // The operand is a whole comparison, so NOT A = B negates A = B and not A alone.
  node->Left = ParseComparison(flags);
  return node.release();
}

// Handles one comparison at most: in A = B = C the second sign is left current for the caller.
// Without an operator the left operand is returned unchanged.
TExpToken* TExpressionParser::DoComparison(uint8_t flags) {
  TExpTreeHolder left(ParseAdditive(flags));
  uint8_t code = 0;
  std::string text;
  switch (tokenType_) {
    case '=':
      code = eoEqual;
      text = "=";
      NextToken();
      break;
    case '<':
      // The two signs arrive as separate tokens, so a blank between them is accepted; the stored
      // text has the blank either way.
      NextToken();
      if (tokenType_ == '>') {
        code = eoNotEqual;
        text = "< >";
        NextToken();
      } else if (tokenType_ == '=') {
        code = eoLessOrEqual;
        text = "< =";
        NextToken();
      } else {
        code = eoLess;
        text = "<";
      }
      break;
    case '>':
      NextToken();
      if (tokenType_ == '=') {
        code = eoGreaterOrEqual;
        text = "> =";
        NextToken();
      } else {
        code = eoGreater;
        text = ">";
      }
      break;
    // Words such as AND, THEN or FROM arrive here too; they belong to a caller, so the operand is
    // returned with the word still current.
    case ttIdentifier:
      if (IsKeyword("NOT") || IsKeyword("LIKE") || IsKeyword("BETWEEN") || IsKeyword("IN") ||
          IsKeyword("IS")) {
        // ParsePredicate takes over the operand and puts it in a holder before its first check can
        // raise.
        TExpToken* l = left.release();
        return ParsePredicate(l, flags);
      }
      return left.release();
    default:
      return left.release();
  }
  TExpTreeHolder right(ParseAdditive(flags));
  JoinBinary(left, code, std::move(text), right, eftBoolean);
  return left.release();
}

TExpToken* TExpressionParser::ParsePredicate(TExpToken* leftOperand, uint8_t flags) {
  TExpTreeHolder left(leftOperand);
  if ((flags & pfPredicates) == 0)
    RaiseError("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in " +
               ContextName);

  if (IsKeyword("IS")) {
    std::string text = GetTokenText();
    NextToken();
    // IS NULL becomes a binary comparison with a null constant, not a predicate node; IS NOT NULL
    // uses eoNotEqual. Apart from its Text the node is like the one for A = NULL.
    uint8_t code = eoEqual;
    if (IsKeyword("NOT")) {
      text += " " + GetTokenText();
      NextToken();
      code = eoNotEqual;
    }
    if (!IsKeyword("NULL"))
      RaiseError("Unknown or unexpected symbol '" + GetTokenText() + "' found in " + ContextName);
    text += " " + GetTokenText();
    NextToken();
    TExpTreeHolder right(NewNode(ekConstant, eoNone, "NULL"));
    right->IsNull = true;
    JoinBinary(left, code, std::move(text), right, eftBoolean);
    return left.release();
  }

  bool negated = false;
  std::string text;
  if (IsKeyword("NOT")) {
    negated = true;
    text = GetTokenText() + " ";
    NextToken();
    if (!IsKeyword("BETWEEN") && !IsKeyword("LIKE") && !IsKeyword("IN"))
      RaiseError("Unknown or unexpected symbol '" + GetTokenText() + "' in " + ContextName);
  }
  text += GetTokenText();
  TExpTreeHolder node(NewNode(ekPredicate, eoNone, text, eftBoolean));
  // The tested operand is argument 0; LIKE adds one more, BETWEEN two, and IN one per list entry
  // or a single sub-select node.
  node->Arguments.push_back(left.release());

  if (IsKeyword("LIKE")) {
    node->Code = negated ? eoNotLike : eoLike;
    NextToken();
    node->Arguments.push_back(ParseAdditive(flags));
    return node.release();
  }
  if (IsKeyword("BETWEEN")) {
    node->Code = negated ? eoNotBetween : eoBetween;
    NextToken();
    // Bounds are read at the additive level, below AND, so the AND between them is left for the
    // check that follows. In A BETWEEN 1 AND 2 AND B the second AND is left for DoAnd.
    node->Arguments.push_back(ParseAdditive(flags));
    if (!IsKeyword("AND"))
      RaiseFound(negated ? "Expected AND operator in NOT BETWEEN operator, instead found '"
                         : "Expected AND operator in BETWEEN operator, instead found '");
    NextToken();
    node->Arguments.push_back(ParseAdditive(flags));
    return node.release();
  }
  // IN
  NextToken();
  return ParseInList(node.release(), flags, negated);
}

TExpToken* TExpressionParser::ParseInList(TExpToken* operand, uint8_t flags, bool negated) {
  TExpTreeHolder node(operand);
  if (!IsTokenType('('))
    RaiseFound(negated ? "Expected left parentheses for NOT IN operator, instead found '"
                       : "Expected left parentheses for IN operator, instead found '");
  NextToken();
  if (IsKeyword("SELECT")) {
    TQueryStatement* statement = Owner ? Owner->AsQueryStatement() : nullptr;
    // A sub-select needs both the permission in flags and an owner that is a statement, because
    // the statement creates the query.
    if ((flags & pfSubSelects) == 0 || statement == nullptr)
      RaiseError("Sub-select queries are not allowed in " + ContextName);
    node->Code = negated ? eoNotInSubSelect : eoInSubSelect;
    TExpToken* sub = NewNode(ekSubSelect, eoNone, "SELECT");
    node->Arguments.push_back(sub);
    // The sub-select is read while nesting_ is above 0, so expressions it parses through this
    // parser are not outermost and their "?" nodes join the same pending list.
    TDataQuery* query = statement->NewQuery();
    query->SetSubSelect(true);
    sub->SubQuery = query;
    // The query reads the SELECT statement from this parser and consumes the
    // closing parenthesis itself.
    query->ParseStatement(*this, true, true);
    return node.release();
  }
  node->Code = negated ? eoNotInList : eoInList;
  // At least one entry is needed: for IN () the right parenthesis reaches DoPrimary, which raises.
  node->Arguments.push_back(ParseAdditive(flags));
  while (IsTokenType(',')) {
    NextToken();
    node->Arguments.push_back(ParseAdditive(flags));
  }
  if (!IsTokenType(')'))
    RaiseFound(negated ? "Expected right parentheses after NOT IN operator, instead found '"
                       : "Expected right parentheses after IN operator, instead found '");
  NextToken();
  return node.release();
}

// Covers + and - and also ||, which is read as two tokens and becomes eoAdd; only Text tells it
// from +.
TExpToken* TExpressionParser::DoAdditive(uint8_t flags) {
  TExpTreeHolder left(ParseMultiplicative(flags));
  for (;;) {
    uint8_t code;
    std::string text;
    if (IsTokenType('+')) {
      code = eoAdd;
      text = "+";
    } else if (IsTokenType('-')) {
      code = eoSubtract;
      text = "-";
    } else if (IsTokenType('|')) {
      NextToken();
      if (!IsTokenType('|'))
        RaiseFound(
            "Second concatenation symbol '|' expected after first concatentation symbol, instead "
            "found '");
      code = eoAdd;
      text = "||";
    } else {
      break;
    }
    NextToken();
    TExpTreeHolder right(ParseMultiplicative(flags));
    // The result takes the type of the left operand alone: 1 + 2.5 is marked eftInteger, and a
    // column on the left gives 0, since column nodes are made without a type here.
    const uint8_t type = left->DataType;
    JoinBinary(left, code, std::move(text), right, type);
  }
  return left.release();
}

TExpToken* TExpressionParser::DoMultiplicative(uint8_t flags) {
  TExpTreeHolder left(ParseUnary(flags));
  for (;;) {
    uint8_t code;
    if (IsTokenType('*')) {
      code = eoMultiply;
    } else if (IsTokenType('/')) {
      code = eoDivide;
    } else {
      break;
    }
    std::string text(1, static_cast<char>(tokenType_));
    NextToken();
    TExpTreeHolder right(ParseUnary(flags));
    const uint8_t type = left->DataType;
    JoinBinary(left, code, std::move(text), right, type);
  }
  return left.release();
}

// Takes one sign at most, and its operand is a primary, so - -5 raises while -(-5) is accepted.
TExpToken* TExpressionParser::DoUnary(uint8_t flags) {
  uint8_t code;
  if (IsTokenType('+')) {
    code = eoPositive;
  } else if (IsTokenType('-')) {
    code = eoNegate;
  } else {
    return ParsePrimary(flags);
  }
  TExpTreeHolder node(NewNode(ekUnary, code, std::string(1, static_cast<char>(tokenType_))));
  NextToken();
  node->Left = ParsePrimary(flags);
  // The sign is a node of its own and not part of the constant. In -2147483648 the digits alone
  // exceed an int32_t, so the constant and this node are both eftLargeInt.
  node->DataType = node->Left->DataType;
  return node.release();
}

TExpToken* TExpressionParser::ParseNumber(uint8_t /*Flags*/) {
  const std::string text = GetTokenText();
  TExpTreeHolder node(NewNode(ekConstant, eoNone, text));
  int32_t i32 = 0;
  int64_t i64 = 0;
  // Tries the narrowest form first: 5 becomes eftInteger and 3000000000 eftLargeInt, while digits
  // too long for 64 bits go on to the float test, as 1.5 does.
  if (tokenType_ == ttInteger && platform::TryStrToInt(text, i32)) {
    node->DataType = eftInteger;
    SetInt32Value(node.get(), i32);
  } else if (tokenType_ == ttInteger && platform::TryStrToInt64(text, i64)) {
    node->DataType = eftLargeInt;
    SetInt64Value(node.get(), i64);
  } else if (IsValidFixedFloatText(text)) {
    node->DataType = eftFloat;
    SetDoubleValue(node.get(), FixedTextToFloat(text));
  } else {
    RaiseError("Constant '" + text + "' is not a valid number  in " + ContextName);
  }
  NextToken();
  return node.release();
}

// Turns #65 into a one-character string: the byte 65 and a terminating zero, with 65 as the node's
// Text.
TExpToken* TExpressionParser::ParseCharConstant() {
  const std::string text = GetTokenText();
  const std::string digits = text.size() > 1 ? text.substr(1) : std::string();
  // A "#" without digits, or a number beyond one byte, is the range error.
  int32_t value = -1;
  if (!digits.empty()) {
    value = 0;
    for (char ch : digits) {
      value = value * 10 + (ch - '0');
      // Stops at the first value above 255, so a long run of digits cannot overflow: 99999 ends at
      // 999.
      if (value > 255) break;
    }
  }
  if (value < 0 || value > 255)
    RaiseError(std::string("Character constants (#) must be within the range of ") + "0" + " to " +
               "255" + " in " + ContextName);
  TExpTreeHolder node(NewNode(ekConstant, eoNone, digits, eftString));
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), 0};
  node->SetValueBytes(bytes, 2);
  // This holds for #0 as well, in contrast to a quoted string without characters, which DoPrimary
  // marks as null.
  node->IsNull = false;
  NextToken();
  return node.release();
}

// The qualifier has been read already and is handed in as first. Text keeps both parts in full,
// while ColumnName and TableName are cut to the short length.
TExpToken* TExpressionParser::ParseQualifiedColumn(const std::string& first, uint8_t flags) {
  // The current token is the ".".
  NextToken();
  std::string second;
  if (tokenType_ == ttIdentifier || tokenType_ == ttBracketName || tokenType_ == ttString) {
    second = GetTokenText();
  } else if (tokenType_ == '*') {
    if ((flags & pfAllColumns) == 0)
      RaiseError("* (all columns) symbol is not allowed in " + ContextName);
    second = "*";
  } else {
    RaiseFound(
        "Symbol or string expression expected after table correlation name separator '.', instead "
        "found '");
  }
  TExpTreeHolder node(NewNode(ekColumn, eoNone, first + "." + second));
  node->ColumnName = CutShort(second);
  node->TableName = QualifierTableName(first);
  NextToken();
  return node.release();
}

TExpToken* TExpressionParser::DoPrimary(uint8_t flags) {
  switch (tokenType_) {
    case ttInteger:
    case ttFloat:
      return ParseNumber(flags);
    case ttCharConst:
      return ParseCharConstant();
    case ttString: {
      std::string text = GetTokenText();
      NextToken();
      // A quoted text followed by a point is a table qualifier; otherwise either kind of quote
      // makes a string constant, never a column.
      if (IsTokenType('.')) return ParseQualifiedColumn(text, flags);
      TExpTreeHolder node(NewNode(ekConstant, eoNone, text, eftString));
      node->SetStringValue(text);
      node->IsNull = text.empty();
      return node.release();
    }
    case ttBracketName: {
      std::string name = GetTokenText();
      NextToken();
      if (IsTokenType('.')) return ParseQualifiedColumn(name, flags);
      TExpTreeHolder node(NewNode(ekColumn, eoNone, name));
      node->ColumnName = CutShort(name);
      return node.release();
    }
    case '(': {
      NextToken();
      // Parentheses leave no node behind; the grouping survives in the shape of the tree.
      TExpTreeHolder node(ParseExpression(flags));
      RequireRightParen("Right parentheses expected, instead found '");
      return node.release();
    }
    case '*': {
      // The star in COUNT(*) also arrives here with the caller's flags, so it needs pfAllColumns
      // as well.
      if ((flags & pfAllColumns) == 0)
        RaiseError("* (all columns) symbol is not allowed in " + ContextName);
      TExpTreeHolder node(NewNode(ekColumn, eoNone, "*"));
      node->ColumnName = "*";
      NextToken();
      return node.release();
    }
    case '?': {
      if ((flags & pfParameters) == 0) RaiseError("Parameters are not allowed in " + ContextName);
      TExpTreeHolder node(NewNode(ekConstant, eoNone, "?"));
      node->IsParam = true;
      // Registered with the statement once the whole expression is parsed.
      if (Owner != nullptr && Owner->AsQueryStatement() != nullptr)
        pendingParameters_.push_back(node.get());
      NextToken();
      return node.release();
    }
    case ttIdentifier: {
      const std::string word = GetTokenText();
      bool matched = false;
      // Keywords win over names, so a column called COUNT or TRUE has to be written in brackets.
      // Without a match no token has been consumed, and the word is still current.
      TExpToken* keyword = ParseKeywordPrimary(word, flags, matched);
      if (matched) return keyword;
      NextToken();
      if (IsTokenType('('))
        RaiseError("Unknown or unexpected function '" + word + "' found in " + ContextName);
      if (IsTokenType('.')) return ParseQualifiedColumn(word, flags);
      TExpTreeHolder node(NewNode(ekColumn, eoNone, word));
      node->ColumnName = CutShort(word);
      return node.release();
    }
    default:
      RaiseError("Unknown or unexpected symbol '" + GetTokenText() + "' found in " + ContextName);
  }
}

// The keyword primaries in their matching order. Each routine is entered
// with its keyword current and reads the keyword and its arguments; the
// routines are kept apart so that the recursion through function arguments
// stays shallow on the stack.
struct TExpressionParser::TKeyword {
  const char* Word;
  // For TRUE and FALSE this is the constant's value and not an operation code. TRIM and EXTRACT
  // carry eoNone, because a following keyword selects their code.
  uint8_t Code;
  uint8_t DataType;
  TExpToken* (TExpressionParser::*Parse)(const TKeyword& k, const std::string& word, uint8_t flags);
};

TExpToken* TExpressionParser::ParseKeywordPrimary(const std::string& word, uint8_t flags,
                                                  bool& matched) {
  using P = TExpressionParser;
  static constexpr TKeyword kKeywords[] = {
      {"SUM", eoSum, 0, &P::ParseAggregate},
      {"RUNSUM", eoRunSum, 0, &P::ParseAggregate},
      {"AVG", eoAvg, 0, &P::ParseAggregate},
      {"MIN", eoMin, 0, &P::ParseAggregate},
      {"MAX", eoMax, 0, &P::ParseAggregate},
      {"COUNT", eoCount, 0, &P::ParseAggregate},
      {"LOWER", eoLower, eftString, &P::ParseOneArgument},
      {"UPPER", eoUpper, eftString, &P::ParseOneArgument},
      {"LENGTH", eoLength, eftInteger, &P::ParseOneArgument},
      {"SUBSTRING", eoSubstring, eftString, &P::ParseSubstring},
      {"REPLACE", eoReplace, eftString, &P::ParseReplace},
      {"POS", eoPos, eftInteger, &P::ParseSearch},
      {"OCCURS", eoOccurs, eftInteger, &P::ParseSearch},
      {"CAST", eoCast, 0, &P::ParseCast},
      {"TRIM", eoNone, eftString, &P::ParseTrim},
      {"EXTRACT", eoNone, eftInteger, &P::ParseExtract},
      {"ABS", eoAbs, 0, &P::ParseOneArgument},
      {"ROUND", eoRound, 0, &P::ParseRound},
      {"IF", eoIf, 0, &P::ParseConditional},
      {"IFNULL", eoIfNull, 0, &P::ParseConditional},
      {"COALESCE", eoCoalesce, 0, &P::ParseCoalesce},
      {"TEXTSEARCH", eoTextSearch, eftBoolean, &P::ParseTextFunction},
      {"TEXTOCCURS", eoTextOccurs, eftWord, &P::ParseTextFunction},
      {"TRUE", 1, eftBoolean, &P::ParseConstantKeyword},
      {"LASTAUTOINC", eoLastAutoInc, eftInteger, &P::ParseTableFunction},
      {"IDENT_CURRENT", eoIdentCurrent, eftInteger, &P::ParseTableFunction},
      {"FALSE", 0, eftBoolean, &P::ParseConstantKeyword},
      {"NULL", 0, 0, &P::ParseConstantKeyword},
      {"CURRENT_DATE", 0, eftDate, &P::ParseCurrent},
      {"CURRENT_TIME", 0, eftTime, &P::ParseCurrent},
      {"CURRENT_TIMESTAMP", 0, eftTimeStamp, &P::ParseCurrent},
  };
  for (const auto& k : kKeywords) {
    // Compares whole words, so IFNULL is not taken for IF although IF stands first.
    if (SameTextNoCase(word, k.Word)) {
      matched = true;
      return (this->*k.Parse)(k, word, flags);
    }
  }
  matched = false;
  return nullptr;
}

void TExpressionParser::RequireLeftParen(std::string_view name) {
  if (!IsTokenType('('))
    RaiseFound("Left parentheses expected after " + std::string(name) +
               " keyword, instead found '");
  NextToken();
}

// The message comes in up to three pieces that are joined only when the check fails. On success
// the parenthesis is consumed.
void TExpressionParser::RequireRightParen(std::string_view a, std::string_view b,
                                          std::string_view c) {
  if (!IsTokenType(')')) RaiseFound(std::string(a) + std::string(b) + std::string(c));
  NextToken();
}

void TExpressionParser::ExpectKeyword(std::string_view word, std::string_view a, std::string_view b,
                                      std::string_view c) {
  if (!IsKeyword(word)) RaiseFound(std::string(a) + std::string(b) + std::string(c));
  NextToken();
}

TExpToken* TExpressionParser::ParseAggregate(const TKeyword& k, const std::string& word,
                                             uint8_t flags) {
  if ((flags & pfAggregates) == 0)
    RaiseError("Aggregate functions are not allowed in " + ContextName);
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word));
  NextToken();
  if (!IsTokenType('('))
    RaiseFound("Left parentheses expected after aggregate function '" + std::string(k.Word) +
               "', instead found '");
  NextToken();
  node->Arguments.push_back(ParseAdditive(flags));
  RequireRightParen("Right parentheses expected after aggregate ", k.Word,
                    " function argument, instead found '");
  return node.release();
}

TExpToken* TExpressionParser::ParseOneArgument(const TKeyword& k, const std::string& word,
                                               uint8_t flags) {
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word, k.DataType));
  NextToken();
  RequireLeftParen(k.Word);
  // Read at the additive level, so A || B is accepted as it stands, but a comparison only in
  // parentheses of its own.
  node->Arguments.push_back(ParseAdditive(flags));
  RequireRightParen("Right parentheses expected after ", k.Word,
                    " function argument, instead found '");
  return node.release();
}

// SUBSTRING(A FROM 2 FOR 3) gives three arguments; without FOR there are two, and the argument
// count is what shows that the length is missing.
TExpToken* TExpressionParser::ParseSubstring(const TKeyword& k, const std::string& word,
                                             uint8_t flags) {
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word, k.DataType));
  NextToken();
  RequireLeftParen(k.Word);
  node->Arguments.push_back(ParseAdditive(flags));
  ExpectKeyword("FROM",
                "FROM keyword expected after first SUBSTRING function argument, instead found '");
  node->Arguments.push_back(ParseAdditive(flags));
  if (IsKeyword("FOR")) {
    NextToken();
    node->Arguments.push_back(ParseAdditive(flags));
  }
  RequireRightParen(
      "Right parentheses expected after SUBSTRING function arguments, instead found '");
  return node.release();
}

TExpToken* TExpressionParser::ParseReplace(const TKeyword& k, const std::string& word,
                                           uint8_t flags) {
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word, k.DataType));
  NextToken();
  RequireLeftParen(k.Word);
  node->Arguments.push_back(ParseAdditive(flags));
  ExpectKeyword("WITH",
                "WITH keyword expected after first REPLACE function argument, instead found '");
  node->Arguments.push_back(ParseAdditive(flags));
  ExpectKeyword("IN",
                "IN keyword expected after second REPLACE function argument, instead found '");
  node->Arguments.push_back(ParseAdditive(flags));
  RequireRightParen("Right parentheses expected after REPLACE function arguments, instead found '");
  return node.release();
}

TExpToken* TExpressionParser::ParseSearch(const TKeyword& k, const std::string& word,
                                          uint8_t flags) {
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word, k.DataType));
  NextToken();
  RequireLeftParen(k.Word);
  // The additive level stops in front of IN; reading a comparison here would take IN for the list
  // predicate.
  node->Arguments.push_back(ParseAdditive(flags));
  ExpectKeyword("IN", "IN keyword expected after first ", k.Word,
                " function argument, instead found '");
  node->Arguments.push_back(ParseAdditive(flags));
  RequireRightParen("Right parentheses expected after ", k.Word,
                    " function arguments, instead found '");
  return node.release();
}

// The operand is argument 0 and ParseDataType adds the arguments of the type behind it: CAST(A AS
// DECIMAL(10, 2)) ends with A, 10 and 2. The node's DataType is the target type.
TExpToken* TExpressionParser::ParseCast(const TKeyword& k, const std::string& word, uint8_t flags) {
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word));
  NextToken();
  RequireLeftParen(k.Word);
  node->Arguments.push_back(ParseAdditive(flags));
  ExpectKeyword("AS", "AS keyword expected after first CAST function argument, instead found '");
  ParseDataType(node.get(), flags, false);
  RequireRightParen("Right parentheses expected after CAST function arguments, instead found '");
  return node.release();
}

// The word after the parenthesis is required and selects the code. Argument 0 is the primary
// before FROM, argument 1 the expression after it.
TExpToken* TExpressionParser::ParseTrim(const TKeyword& k, const std::string& word, uint8_t flags) {
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word, k.DataType));
  NextToken();
  RequireLeftParen(k.Word);
  if (IsKeyword("LEADING")) {
    node->Code = eoTrimLeading;
  } else if (IsKeyword("TRAILING")) {
    node->Code = eoTrimTrailing;
  } else if (IsKeyword("BOTH")) {
    node->Code = eoTrimBoth;
  } else {
    RaiseFound("LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '");
  }
  NextToken();
  node->Arguments.push_back(ParsePrimary(flags));
  ExpectKeyword("FROM",
                "FROM keyword expected after second TRIM function argument, instead found '");
  node->Arguments.push_back(ParseAdditive(flags));
  RequireRightParen("Right parentheses expected after TRIM function arguments, instead found '");
  return node.release();
}

TExpToken* TExpressionParser::ParseExtract(const TKeyword& k, const std::string& word,
                                           uint8_t flags) {
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word, k.DataType));
  NextToken();
  RequireLeftParen(k.Word);
  for (size_t i = 0; i < kExtractParts.size(); ++i) {
    if (IsKeyword(kExtractParts[i])) {
      node->Code = static_cast<uint8_t>(eoExtractYear + i);
      break;
    }
  }
  if (node->Code == eoNone)
    RaiseFound(
        "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected "
        "after EXTRACT "
        "keyword, instead found '");
  NextToken();
  ExpectKeyword("FROM",
                "FROM keyword expected after second EXTRACT function argument, instead found '");
  node->Arguments.push_back(ParseAdditive(flags));
  RequireRightParen("Right parentheses expected after EXTRACT function arguments, instead found '");
  return node.release();
}

TExpToken* TExpressionParser::ParseRound(const TKeyword& k, const std::string& word,
                                         uint8_t flags) {
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word));
  NextToken();
  RequireLeftParen(k.Word);
  TExpToken* operand = ParseAdditive(flags);
  node->Arguments.push_back(operand);
  // The node is described like its operand: type, value size and decimals are taken over, but not
  // the value bytes.
  node->DataType = operand->DataType;
  node->SetValueSize(operand->ValueSize);
  node->Decimals = operand->Decimals;
  if (IsKeyword("TO")) {
    NextToken();
    // A primary takes no sign, so a negative count has to be written as (-1).
    node->Arguments.push_back(ParsePrimary(flags));
  }
  RequireRightParen("Right parentheses expected after ROUND function arguments, instead found '");
  return node.release();
}

// IF(c THEN a ELSE b) and IF(c, a, b) give the same three arguments, and the styles can be mixed,
// since each separator is checked alone. Only the first argument is a full expression; the other
// two are additive and keep the original flags.
TExpToken* TExpressionParser::ParseConditional(const TKeyword& k, const std::string& word,
                                               uint8_t flags) {
  const bool isIf = k.Code == eoIf;
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word));
  NextToken();
  RequireLeftParen(k.Word);
  // The condition of IF may always use the extended predicates.
  node->Arguments.push_back(
      ParseExpression(isIf ? static_cast<uint8_t>(flags | pfPredicates) : flags));
  if (!IsKeyword("THEN") && !IsTokenType(','))
    RaiseFound("THEN keyword or comma expected after first " + std::string(k.Word) +
               " function argument, instead found '");
  NextToken();
  node->Arguments.push_back(ParseAdditive(flags));
  if (!IsKeyword("ELSE") && !IsTokenType(','))
    RaiseFound("ELSE keyword or comma expected after second " + std::string(k.Word) +
               " function argument, instead found '");
  NextToken();
  node->Arguments.push_back(ParseAdditive(flags));
  RequireRightParen("Right parentheses expected after ", k.Word,
                    " function arguments, instead found '");
  return node.release();
}

TExpToken* TExpressionParser::ParseCoalesce(const TKeyword& k, const std::string& word,
                                            uint8_t flags) {
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word));
  NextToken();
  RequireLeftParen(k.Word);
  node->Arguments.push_back(ParseAdditive(flags));
  while (IsTokenType(',')) {
    NextToken();
    node->Arguments.push_back(ParseAdditive(flags));
  }
  RequireRightParen(
      "Expected right parentheses after COALESCE expression arguments, instead found '");
  return node.release();
}

TExpToken* TExpressionParser::ParseTextFunction(const TKeyword& k, const std::string& word,
                                                uint8_t flags) {
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word, k.DataType));
  NextToken();
  RequireLeftParen(k.Word);
  node->Arguments.push_back(ParseAdditive(flags));
  ExpectKeyword("IN", "IN keyword expected after first ", k.Word,
                " function argument, instead found '");
  // The second operand is a primary and not an additive expression, so a concatenation needs
  // parentheses here.
  node->Arguments.push_back(ParsePrimary(flags));
  RequireRightParen("Right parentheses expected after ", k.Word,
                    " function argument, instead found '");
  return node.release();
}

TExpToken* TExpressionParser::ParseTableFunction(const TKeyword& k, const std::string& word,
                                                 uint8_t flags) {
  TExpTreeHolder node(NewNode(ekFunction, k.Code, word, k.DataType));
  NextToken();
  RequireLeftParen(k.Word);
  node->Arguments.push_back(ParsePrimary(flags));
  RequireRightParen("Right parentheses expected after ", k.Word,
                    " function argument, instead found '");
  return node.release();
}

TExpToken* TExpressionParser::ParseConstantKeyword(const TKeyword& k, const std::string& word,
                                                   uint8_t) {
  TExpTreeHolder node(NewNode(ekConstant, eoNone, word, k.DataType));
  if (k.DataType == eftBoolean) {
    SetInt16Value(node.get(), k.Code);  // TRUE 1, FALSE 0
  } else {
    node->IsNull = true;  // NULL: no type, no value
  }
  NextToken();
  return node.release();
}

// Date and time are stored as 32-bit integers, the timestamp as a double counting milliseconds.
// The node is an ordinary constant, so the tree keeps this moment however late it is used.
TExpToken* TExpressionParser::ParseCurrent(const TKeyword& k, const std::string& word, uint8_t) {
  TExpTreeHolder node(NewNode(ekConstant, eoNone, word, k.DataType));
  // Taken from the clock when the expression is parsed.
  const platform::TTimeStamp now = platform::DateTimeToTimeStamp(platform::Now());
  if (k.DataType == eftDate) {
    SetInt32Value(node.get(), now.Date);
  } else if (k.DataType == eftTime) {
    SetInt32Value(node.get(), now.Time);
  } else {
    // Casting the day number first makes the product a double; in 32 bits it would overflow from
    // day 25 on (25 * 86400000 = 2160000000). Day 2 at one second past midnight gives 172801000.
    SetDoubleValue(node.get(), static_cast<double>(now.Date) * kMSecsPerDay + now.Time);
  }
  NextToken();
  if (IsTokenType('(')) {
    NextToken();
    RequireRightParen("Right parentheses expected after first ", k.Word,
                      " function parentheses, instead found '");
  }
  return node.release();
}

// Reads a type name and its arguments into node. With optional set, a token that is no type name
// returns false with nothing consumed or changed; otherwise it raises. Type arguments go to index
// 1 and 2, because index 0 belongs to the operand of CAST; on a node without arguments it becomes
// null.
bool TExpressionParser::ParseDataType(TExpToken* node, uint8_t flags, bool optional) {
  struct TTypeWord {
    const char* Word;
    uint8_t Type;
    uint8_t SubType;
    uint8_t Args;  // 0 none, 1 decimal-like optional, 2 one required, 3 blob optional pair
  };
  static constexpr TTypeWord kTypes[] = {
      {"SMALLINT", eftSmallInt, 0, 0},
      {"WORD", eftWord, 0, 0},
      {"INTEGER", eftInteger, 0, 0},
      {"INT", eftInteger, 0, 0},
      {"LARGEINT", eftLargeInt, 0, 0},
      {"AUTOINC", eftInteger, efsAutoInc, 0},
      {"DECIMAL", eftBCD, 0, 1},
      {"NUMERIC", eftBCD, 0, 1},
      {"FLOAT", eftFloat, 0, 1},
      {"MONEY", eftFloat, efsMoney, 0},
      {"CHARACTER", eftString, 0, 2},
      {"CHAR", eftString, 0, 2},
      {"VARCHAR", eftString, 0, 2},
      {"BYTES", eftBytes, 0, 2},
      {"VARBYTES", eftBytes, 0, 2},
      {"BINARY", eftBytes, 0, 2},
      {"VARBINARY", eftBytes, 0, 2},
      {"DATE", eftDate, 0, 0},
      {"TIME", eftTime, 0, 0},
      {"TIMESTAMP", eftTimeStamp, 0, 0},
      {"BOOLEAN", eftBoolean, 0, 0},
      {"BOOL", eftBoolean, 0, 0},
      {"BIT", eftBoolean, 0, 0},
      {"BLOB", eftBlob, efsBinary, 3},
      {"LONGVARBINARY", eftBlob, efsBinary, 0},
      {"LONGVARCHAR", eftBlob, efsMemo, 0},
      {"MEMO", eftBlob, efsMemo, 0},
      {"GRAPHIC", eftBlob, efsGraphic, 0},
  };
  const TTypeWord* match = nullptr;
  for (const auto& t : kTypes) {
    if (IsKeyword(t.Word)) {
      match = &t;
      break;
    }
  }
  if (match == nullptr) {
    if (optional) return false;
    RaiseFound("SQL data type keyword expected, instead found '");
  }
  const std::string kw = match->Word;
  node->DataType = match->Type;
  node->SubType = match->SubType;
  NextToken();
  switch (match->Args) {
    case 1:
      // DECIMAL, DECIMAL(10) and DECIMAL(10, 2) are all accepted; the argument count tells them
      // apart.
      if (IsTokenType('(')) {
        NextToken();
        node->SetArgument(1, ParsePrimary(flags));
        if (IsTokenType(')')) {
          NextToken();
        } else if (IsTokenType(',')) {
          NextToken();
          node->SetArgument(2, ParsePrimary(flags));
          RequireRightParen("Right parentheses expected after " + kw +
                            " data type arguments, instead found '");
        } else {
          RaiseFound("Comma expected after first " + kw + " argument, instead found '");
        }
      }
      break;
    case 2:
      // These types need their argument: CHAR(20) passes, CHAR alone raises.
      if (!IsTokenType('('))
        RaiseFound("Left parentheses expected after " + kw + " data type, instead found '");
      NextToken();
      node->SetArgument(1, ParsePrimary(flags));
      RequireRightParen("Right parentheses expected after " + kw +
                        " data type arguments, instead found '");
      break;
    case 3:
      if (IsTokenType('(')) {
        // With explicit arguments the preset efsBinary no longer applies, and both arguments are
        // required; plain BLOB keeps efsBinary.
        node->SubType = 0;
        NextToken();
        node->SetArgument(1, ParsePrimary(flags));
        if (!IsTokenType(','))
          RaiseFound("Comma expected after first BLOB argument, instead found '");
        NextToken();
        node->SetArgument(2, ParsePrimary(flags));
        RequireRightParen(
            "Right parentheses expected after BLOB data type arguments, instead found '");
      }
      break;
    default:
      break;
  }
  return true;
}

// True only for UPPER applied directly to a column, as in UPPER(A), and not for UPPER(A || B). A
// null node or a null argument entry gives false.
bool TExpressionParser::IsUpperOfColumn(const TExpToken* node) {
  return node != nullptr && node->Kind == ekFunction && node->Code == eoUpper &&
         node->ArgumentCount() == 1 && node->Arguments[0] != nullptr &&
         node->Arguments[0]->Kind == ekColumn;
}

// Looks at the node itself and not at its children; null gives false.
bool TExpressionParser::IsTextSearchFunction(const TExpToken* node) {
  return node != nullptr && node->Kind == ekFunction && node->Code == eoTextSearch;
}

}  // namespace ordo
