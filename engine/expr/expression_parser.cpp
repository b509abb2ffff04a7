#include "engine/expr/expression_parser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/expr/text_forms.h"
#include "engine/files/field_types.h"
#include "engine/storage/engine_error.h"
#include "platform/format_settings.h"

namespace ordo {

namespace {

// Deepest recursion of the parse routines (each level of parentheses or of
// function arguments passes through eight of them).
constexpr int32_t kMaxParseNesting = 2000;
constexpr int32_t kMSecsPerDay = 86400000;

std::string CutShort(std::string s) {
  if (s.size() > kExpShortStringMax) s.resize(kExpShortStringMax);
  return s;
}

TExpToken* NewNode(uint8_t kind, uint8_t code, std::string text, uint8_t dataType = 0) {
  TExpToken* n = NewExpToken();
  n->Kind = kind;
  n->Code = code;
  n->Text = std::move(text);
  n->DataType = dataType;
  return n;
}

void SetInt32Value(TExpToken* n, int32_t v) {
  n->SetValueBytes(&v, 4);
}
void SetInt64Value(TExpToken* n, int64_t v) { n->SetValueBytes(&v, 8); }
void SetDoubleValue(TExpToken* n, double v) { n->SetValueBytes(&v, 8); }
void SetInt16Value(TExpToken* n, int16_t v) { n->SetValueBytes(&v, 2); }

// The function keywords with their codes and provisional types.
struct TFunctionWord {
  const char* Word;
  uint8_t Code;
  uint8_t DataType;
};

constexpr std::array<const char*, 9> kExtractParts = {"YEAR",      "MONTH", "WEEK",   "DAY",   "DAYOFWEEK",
                                                      "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND"};

}  // namespace

// --- free text routines ---

std::string RemoveLineBreaks(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

namespace {
// Scanning from the end, each adjacent pair of a quote character for which
// isQuote holds becomes one.
template <typename F>
std::string CollapseDoubledQuotes(std::string_view Text, F&& isQuote) {
  std::string out(Text);
  if (out.size() < 2) return out;
  size_t i = out.size() - 1;
  while (i > 0) {
    if (isQuote(out[i]) && out[i - 1] == out[i]) {
      out.erase(i, 1);
      if (i < 2) break;
      i -= 2;
    } else {
      --i;
    }
  }
  return out;
}
}  // namespace

std::string UndoubleQuote(std::string_view Text, char Quote) {
  return CollapseDoubledQuotes(Text, [Quote](char c) { return c == Quote; });
}

std::string UndoubleQuotes(std::string_view Text) {
  return CollapseDoubledQuotes(Text, [](char c) { return c == '\'' || c == '"'; });
}

std::string ExtractBaseName(std::string_view Name, std::string_view Ext) {
  const size_t cut = Name.find_last_of("\\/:");
  std::string_view base = cut == std::string_view::npos ? Name : Name.substr(cut + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    if (Ext.empty() || SameTextNoCase(base.substr(dot), Ext)) base = base.substr(0, dot);
  }
  return std::string(base);
}

uint8_t AggregateCode(std::string_view Name) {
  if (SameTextNoCase(Name, "SUM")) return eoSum;
  if (SameTextNoCase(Name, "RUNSUM")) return eoRunSum;
  if (SameTextNoCase(Name, "COUNT")) return eoCount;
  if (SameTextNoCase(Name, "MIN")) return eoMin;
  if (SameTextNoCase(Name, "MAX")) return eoMax;
  if (SameTextNoCase(Name, "AVG")) return eoAvg;
  return 0;
}

// --- tokenizer ---

TExpressionParser::TExpressionParser(TExpressionOwner* owner) : Owner(owner) {}

TExpressionParser::~TExpressionParser() { Reset(); }

void TExpressionParser::Reset() {
  Text_.clear();
  CurrentPos_ = TokenStart_ = TokenEnd_ = 0;
  TokenType_ = ttEnd;
  HasMark_ = false;
  MarkPos_ = 0;
  HasPrevEnd_ = false;
  PrevTokenEnd_ = 0;
  Nesting_ = 0;
}

void TExpressionParser::SetText(std::string_view Text) {
  Reset();
  const size_t zero = Text.find('\0');
  if (zero != std::string_view::npos) Text = Text.substr(0, zero);
  Text_.assign(Text);
  Text_.push_back('\0');
}

void TExpressionParser::RaiseError(std::string_view Message) const {
  std::string m(Message.substr(0, std::min<size_t>(Message.size(), 255)));
  RaiseEngineError(ErrorCode, {}, {}, ErrorContext, ErrorTableName, {}, {}, m);
}

void TExpressionParser::RaiseFound(std::string_view Prefix) const {
  std::string m(Prefix);
  m += GetTokenText();
  m += "' in ";
  m += ContextName;
  RaiseError(m);
}

void TExpressionParser::SkipBlanksAndComments() {
  for (;;) {
    while (true) {
      const uint8_t c = static_cast<uint8_t>(Text_[CurrentPos_]);
      if (c >= 1 && c <= 32) {
        ++CurrentPos_;
      } else {
        break;
      }
    }
    if (Text_[CurrentPos_] == '/' && Text_[CurrentPos_ + 1] == '*') {
      size_t p = CurrentPos_ + 2;
      while (Text_[p] != '\0' && !(Text_[p] == '*' && Text_[p + 1] == '/')) ++p;
      if (Text_[p] == '\0') {
        CurrentPos_ = p;
        RaiseError("Missing ending comment slash and asterisk in " + ContextName);
      }
      CurrentPos_ = p + 2;
      continue;
    }
    return;
  }
}

uint8_t TExpressionParser::NextToken() {
  if (Text_.empty()) {
    TokenType_ = ttEnd;
    return TokenType_;
  }
  PrevTokenEnd_ = CurrentPos_;
  HasPrevEnd_ = true;
  SkipBlanksAndComments();
  TokenStart_ = CurrentPos_;
  TokenEnd_ = CurrentPos_;
  size_t p = CurrentPos_;
  const auto at = [this](size_t i) { return static_cast<uint8_t>(Text_[i]); };
  const uint8_t c = at(p);

  if (IsIdentStartChar(c)) {
    ++p;
    while (IsIdentChar(at(p)) || IsIdentExtraChar(at(p))) ++p;
    TokenType_ = ttIdentifier;
  } else if (c == '#') {
    ++p;
    while (IsDigitChar(at(p))) ++p;
    TokenType_ = ttCharConst;
  } else if (c == '\'' || c == '"') {
    ++p;
    for (;;) {
      if (at(p) == 0) {
        const std::string rest = Text_.substr(TokenStart_ + 1, p - TokenStart_ - 1);
        CurrentPos_ = p;
        RaiseError(std::string(c == '\'' ? "Missing single quote after '" : "Missing double quote after '") + rest +
                   "' in " + ContextName);
      }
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
    TokenEnd_ = p;
    TokenType_ = ttString;
  } else if (c == '[') {
    ++p;
    while (at(p) != 0 && at(p) != ']') ++p;
    if (at(p) == 0) {
      const std::string rest = Text_.substr(TokenStart_ + 1, p - TokenStart_ - 1);
      CurrentPos_ = p;
      RaiseError("Missing right bracket after '" + rest + "' in " + ContextName);
    }
    ++p;
    TokenEnd_ = p;
    TokenType_ = ttBracketName;
  } else if (IsDigitChar(c)) {
    while (IsDigitChar(at(p))) ++p;
    TokenType_ = ttInteger;
    for (;;) {
      const uint8_t d = at(p);
      const uint8_t prev = at(p - 1);
      if (IsDigitChar(d) || d == '.' || d == 'E' || d == 'e' ||
          ((d == '+' || d == '-') && (prev == 'E' || prev == 'e'))) {
        ++p;
        TokenType_ = ttFloat;
      } else {
        break;
      }
    }
  } else if (c == '.' && IsDigitChar(at(p + 1))) {
    ++p;
    for (;;) {
      const uint8_t d = at(p);
      const uint8_t prev = at(p - 1);
      if (IsDigitChar(d) || d == 'E' || d == 'e' || ((d == '+' || d == '-') && (prev == 'E' || prev == 'e'))) {
        ++p;
      } else {
        break;
      }
    }
    TokenType_ = ttFloat;
  } else if (c == 0) {
    TokenType_ = ttEnd;
  } else {
    ++p;
    TokenType_ = c;
  }
  CurrentPos_ = p;
  return TokenType_;
}

bool TExpressionParser::IsKeyword(std::string_view Word) const {
  if (TokenType_ != ttIdentifier) return false;
  return SameTextNoCase(std::string_view(Text_).substr(TokenStart_, CurrentPos_ - TokenStart_), Word);
}

std::string TExpressionParser::GetTokenText() const {
  if (Text_.empty()) return {};
  if (TokenType_ == ttBracketName || TokenType_ == ttString) {
    if (TokenEnd_ < TokenStart_ + 2) return {};
    std::string raw = Text_.substr(TokenStart_ + 1, TokenEnd_ - TokenStart_ - 2);
    // Only the delimiter of a quoted string is doubled inside it; a bracketed
    // name is taken as it stands.
    if (TokenType_ == ttString) return UndoubleQuote(raw, Text_[TokenStart_]);
    return raw;
  }
  return Text_.substr(TokenStart_, CurrentPos_ - TokenStart_);
}

void TExpressionParser::MarkPosition() {
  MarkPos_ = TokenStart_;
  HasMark_ = !Text_.empty();
}

std::string TExpressionParser::GetMarkedText() const {
  if (!HasMark_ || !HasPrevEnd_ || PrevTokenEnd_ <= MarkPos_ || PrevTokenEnd_ >= Text_.size()) return {};
  return RemoveLineBreaks(std::string_view(Text_).substr(MarkPos_, PrevTokenEnd_ - MarkPos_));
}

// --- parser ---

template <typename F>
TExpToken* TExpressionParser::Nested(F&& parse) {
  if (Nesting_ >= kMaxParseNesting) RaiseError("Expression too deeply nested in " + ContextName);
  struct TCount {
    int32_t& n;
    explicit TCount(int32_t& v) : n(v) { ++n; }
    ~TCount() { --n; }
  } count(Nesting_);
  TExpToken* result = parse();
  if (Nesting_ == 1 && ExpressionTreeDepth(result) > kMaxExpressionDepth) {
    FreeExpressionTree(result);
    RaiseError("Expression too deeply nested in " + ContextName);
  }
  return result;
}

TExpToken* TExpressionParser::ParseExpression(uint8_t Flags) {
  return Nested([&] { return DoExpression(Flags); });
}
TExpToken* TExpressionParser::ParseAnd(uint8_t Flags) {
  return Nested([&] { return DoAnd(Flags); });
}
TExpToken* TExpressionParser::ParseNot(uint8_t Flags) {
  return Nested([&] { return DoNot(Flags); });
}
TExpToken* TExpressionParser::ParseComparison(uint8_t Flags) {
  return Nested([&] { return DoComparison(Flags); });
}
TExpToken* TExpressionParser::ParseAdditive(uint8_t Flags) {
  return Nested([&] { return DoAdditive(Flags); });
}
TExpToken* TExpressionParser::ParseMultiplicative(uint8_t Flags) {
  return Nested([&] { return DoMultiplicative(Flags); });
}
TExpToken* TExpressionParser::ParseUnary(uint8_t Flags) {
  return Nested([&] { return DoUnary(Flags); });
}
TExpToken* TExpressionParser::ParsePrimary(uint8_t Flags) {
  return Nested([&] { return DoPrimary(Flags); });
}

TExpToken* TExpressionParser::ParseWholeExpression(uint8_t Flags) {
  if (TokenType_ == ttEnd) return nullptr;
  TExpTreeHolder root(ParseExpression(Flags));
  if (TokenType_ != ttEnd)
    RaiseError("Unknown or unexpected symbol '" + GetTokenText() + "' found in " + ContextName);
  return root.release();
}

namespace {
// Joins a finished left operand and a right operand under a new binary node.
void JoinBinary(TExpTreeHolder& left, uint8_t code, std::string text, TExpTreeHolder& right, uint8_t dataType) {
  TExpToken* n = NewNode(ekBinary, code, std::move(text), dataType);
  n->Left = left.release();
  n->Right = right.release();
  left.reset(n);
}
}  // namespace

TExpToken* TExpressionParser::DoExpression(uint8_t Flags) {
  TExpTreeHolder left(ParseAnd(Flags));
  while (IsKeyword("OR")) {
    std::string text = GetTokenText();
    NextToken();
    TExpTreeHolder right(ParseAnd(Flags));
    JoinBinary(left, eoOr, std::move(text), right, eftBoolean);
  }
  return left.release();
}

TExpToken* TExpressionParser::DoAnd(uint8_t Flags) {
  TExpTreeHolder left(ParseNot(Flags));
  while (IsKeyword("AND")) {
    std::string text = GetTokenText();
    NextToken();
    TExpTreeHolder right(ParseNot(Flags));
    JoinBinary(left, eoAnd, std::move(text), right, eftBoolean);
  }
  return left.release();
}

TExpToken* TExpressionParser::DoNot(uint8_t Flags) {
  if (!IsKeyword("NOT")) return ParseComparison(Flags);
  TExpTreeHolder node(NewNode(ekUnary, eoNot, GetTokenText(), eftBoolean));
  NextToken();
  node->Left = ParseComparison(Flags);
  return node.release();
}

TExpToken* TExpressionParser::DoComparison(uint8_t Flags) {
  TExpTreeHolder left(ParseAdditive(Flags));
  uint8_t code = 0;
  std::string text;
  switch (TokenType_) {
    case '=':
      code = eoEqual;
      text = "=";
      NextToken();
      break;
    case '<':
      NextToken();
      if (TokenType_ == '>') {
        code = eoNotEqual;
        text = "< >";
        NextToken();
      } else if (TokenType_ == '=') {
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
      if (TokenType_ == '=') {
        code = eoGreaterOrEqual;
        text = "> =";
        NextToken();
      } else {
        code = eoGreater;
        text = ">";
      }
      break;
    case ttIdentifier:
      if (IsKeyword("NOT") || IsKeyword("LIKE") || IsKeyword("BETWEEN") || IsKeyword("IN") || IsKeyword("IS")) {
        TExpToken* l = left.release();
        return ParsePredicate(l, Flags);
      }
      return left.release();
    default:
      return left.release();
  }
  TExpTreeHolder right(ParseAdditive(Flags));
  JoinBinary(left, code, std::move(text), right, eftBoolean);
  return left.release();
}

TExpToken* TExpressionParser::ParsePredicate(TExpToken* LeftOperand, uint8_t Flags) {
  TExpTreeHolder left(LeftOperand);
  if ((Flags & pfPredicates) == 0)
    RaiseError("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in " + ContextName);

  if (IsKeyword("IS")) {
    std::string text = GetTokenText();
    NextToken();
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
  node->Arguments.push_back(left.release());

  if (IsKeyword("LIKE")) {
    node->Code = negated ? eoNotLike : eoLike;
    NextToken();
    node->Arguments.push_back(ParseAdditive(Flags));
    return node.release();
  }
  if (IsKeyword("BETWEEN")) {
    node->Code = negated ? eoNotBetween : eoBetween;
    NextToken();
    node->Arguments.push_back(ParseAdditive(Flags));
    if (!IsKeyword("AND"))
      RaiseFound(negated ? "Expected AND operator in NOT BETWEEN operator, instead found '"
                         : "Expected AND operator in BETWEEN operator, instead found '");
    NextToken();
    node->Arguments.push_back(ParseAdditive(Flags));
    return node.release();
  }
  // IN
  NextToken();
  return ParseInList(node.release(), Flags, negated);
}

TExpToken* TExpressionParser::ParseInList(TExpToken* Node, uint8_t Flags, bool Negated) {
  TExpTreeHolder node(Node);
  if (!IsTokenType('('))
    RaiseFound(Negated ? "Expected left parentheses for NOT IN operator, instead found '"
                       : "Expected left parentheses for IN operator, instead found '");
  NextToken();
  if (IsKeyword("SELECT")) {
    TQueryStatement* statement = Owner ? Owner->AsQueryStatement() : nullptr;
    if ((Flags & pfSubSelects) == 0 || statement == nullptr)
      RaiseError("Sub-select queries are not allowed in " + ContextName);
    node->Code = Negated ? eoNotInSubSelect : eoInSubSelect;
    TExpToken* sub = NewNode(ekSubSelect, eoNone, "SELECT");
    node->Arguments.push_back(sub);
    TDataQuery* query = statement->NewQuery();
    query->SetSubSelect(true);
    sub->SubQuery = query;
    // The query reads the SELECT statement from this parser and consumes the
    // closing parenthesis itself.
    query->ParseStatement(*this, true, true);
    return node.release();
  }
  node->Code = Negated ? eoNotInList : eoInList;
  node->Arguments.push_back(ParseAdditive(Flags));
  while (IsTokenType(',')) {
    NextToken();
    node->Arguments.push_back(ParseAdditive(Flags));
  }
  if (!IsTokenType(')'))
    RaiseFound(Negated ? "Expected right parentheses after NOT IN operator, instead found '"
                       : "Expected right parentheses after IN operator, instead found '");
  NextToken();
  return node.release();
}

TExpToken* TExpressionParser::DoAdditive(uint8_t Flags) {
  TExpTreeHolder left(ParseMultiplicative(Flags));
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
            "Second concatenation symbol '|' expected after first concatentation symbol, instead found '");
      code = eoAdd;
      text = "||";
    } else {
      break;
    }
    NextToken();
    TExpTreeHolder right(ParseMultiplicative(Flags));
    const uint8_t type = left->DataType;
    JoinBinary(left, code, std::move(text), right, type);
  }
  return left.release();
}

TExpToken* TExpressionParser::DoMultiplicative(uint8_t Flags) {
  TExpTreeHolder left(ParseUnary(Flags));
  for (;;) {
    uint8_t code;
    if (IsTokenType('*')) {
      code = eoMultiply;
    } else if (IsTokenType('/')) {
      code = eoDivide;
    } else {
      break;
    }
    std::string text(1, static_cast<char>(TokenType_));
    NextToken();
    TExpTreeHolder right(ParseUnary(Flags));
    const uint8_t type = left->DataType;
    JoinBinary(left, code, std::move(text), right, type);
  }
  return left.release();
}

TExpToken* TExpressionParser::DoUnary(uint8_t Flags) {
  uint8_t code;
  if (IsTokenType('+')) {
    code = eoPositive;
  } else if (IsTokenType('-')) {
    code = eoNegate;
  } else {
    return ParsePrimary(Flags);
  }
  TExpTreeHolder node(NewNode(ekUnary, code, std::string(1, static_cast<char>(TokenType_))));
  NextToken();
  node->Left = ParsePrimary(Flags);
  node->DataType = node->Left->DataType;
  return node.release();
}

TExpToken* TExpressionParser::ParseNumber(uint8_t /*Flags*/) {
  const std::string text = GetTokenText();
  TExpTreeHolder node(NewNode(ekConstant, eoNone, text));
  int32_t i32 = 0;
  int64_t i64 = 0;
  if (TokenType_ == ttInteger && platform::TryStrToInt(text, i32)) {
    node->DataType = eftInteger;
    SetInt32Value(node.get(), i32);
  } else if (TokenType_ == ttInteger && platform::TryStrToInt64(text, i64)) {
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

TExpToken* TExpressionParser::ParseCharConstant() {
  const std::string text = GetTokenText();
  const std::string digits = text.size() > 1 ? text.substr(1) : std::string();
  // A "#" without digits, or a number beyond one byte, is the range error.
  int32_t value = -1;
  if (!digits.empty()) {
    value = 0;
    for (char ch : digits) {
      value = value * 10 + (ch - '0');
      if (value > 255) break;
    }
  }
  if (value < 0 || value > 255)
    RaiseError(std::string("Character constants (#) must be within the range of ") + "0" + " to " + "255" +
               " in " + ContextName);
  TExpTreeHolder node(NewNode(ekConstant, eoNone, digits, eftString));
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), 0};
  node->SetValueBytes(bytes, 2);
  node->IsNull = false;
  NextToken();
  return node.release();
}

TExpToken* TExpressionParser::ParseQualifiedColumn(const std::string& First, uint8_t Flags) {
  // The current token is the ".".
  NextToken();
  std::string second;
  if (TokenType_ == ttIdentifier || TokenType_ == ttBracketName || TokenType_ == ttString) {
    second = GetTokenText();
  } else if (TokenType_ == '*') {
    if ((Flags & pfAllColumns) == 0) RaiseError("* (all columns) symbol is not allowed in " + ContextName);
    second = "*";
  } else {
    RaiseFound("Symbol or string expression expected after table correlation name separator '.', instead found '");
  }
  TExpTreeHolder node(NewNode(ekColumn, eoNone, First + "." + second));
  node->ColumnName = CutShort(second);
  node->TableName = CutShort(ExtractBaseName(First, ".DAT"));
  NextToken();
  return node.release();
}

void TExpressionParser::RequireLeftParen(std::string_view Name) {
  if (!IsTokenType('('))
    RaiseFound("Left parentheses expected after " + std::string(Name) + " keyword, instead found '");
  NextToken();
}

void TExpressionParser::RequireRightParen(std::string_view Message) {
  if (!IsTokenType(')')) RaiseFound(Message);
  NextToken();
}

void TExpressionParser::ExpectKeyword(std::string_view Word, std::string_view Message) {
  if (!IsKeyword(Word)) RaiseFound(Message);
  NextToken();
}

TExpToken* TExpressionParser::DoPrimary(uint8_t Flags) {
  switch (TokenType_) {
    case ttInteger:
    case ttFloat:
      return ParseNumber(Flags);
    case ttCharConst:
      return ParseCharConstant();
    case ttString: {
      std::string text = GetTokenText();
      NextToken();
      if (IsTokenType('.')) return ParseQualifiedColumn(text, Flags);
      TExpTreeHolder node(NewNode(ekConstant, eoNone, text, eftString));
      node->SetStringValue(text);
      node->IsNull = text.empty();
      return node.release();
    }
    case ttBracketName: {
      std::string name = GetTokenText();
      NextToken();
      if (IsTokenType('.')) return ParseQualifiedColumn(name, Flags);
      TExpTreeHolder node(NewNode(ekColumn, eoNone, name));
      node->ColumnName = CutShort(name);
      return node.release();
    }
    case '(': {
      NextToken();
      TExpTreeHolder node(ParseExpression(Flags));
      RequireRightParen("Right parentheses expected, instead found '");
      return node.release();
    }
    case '*': {
      if ((Flags & pfAllColumns) == 0) RaiseError("* (all columns) symbol is not allowed in " + ContextName);
      TExpTreeHolder node(NewNode(ekColumn, eoNone, "*"));
      node->ColumnName = "*";
      NextToken();
      return node.release();
    }
    case '?': {
      if ((Flags & pfParameters) == 0) RaiseError("Parameters are not allowed in " + ContextName);
      TExpTreeHolder node(NewNode(ekConstant, eoNone, "?"));
      node->IsParam = true;
      if (Owner != nullptr) {
        if (TQueryStatement* statement = Owner->AsQueryStatement()) statement->AddParameter(node.get());
      }
      NextToken();
      return node.release();
    }
    case ttIdentifier: {
      const std::string word = GetTokenText();
      bool matched = false;
      TExpToken* keyword = ParseKeywordPrimary(word, Flags, matched);
      if (matched) return keyword;
      NextToken();
      if (IsTokenType('('))
        RaiseError("Unknown or unexpected function '" + word + "' found in " + ContextName);
      if (IsTokenType('.')) return ParseQualifiedColumn(word, Flags);
      TExpTreeHolder node(NewNode(ekColumn, eoNone, word));
      node->ColumnName = CutShort(word);
      return node.release();
    }
    default:
      RaiseError("Unknown or unexpected symbol '" + GetTokenText() + "' found in " + ContextName);
  }
}

TExpToken* TExpressionParser::ParseKeywordPrimary(const std::string& Word, uint8_t Flags, bool& Matched) {
  Matched = true;
  // Aggregates.
  if (const uint8_t agg = AggregateCode(Word); agg != 0) {
    if ((Flags & pfAggregates) == 0) RaiseError("Aggregate functions are not allowed in " + ContextName);
    std::string name = Word;
    for (auto& ch : name)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    TExpTreeHolder node(NewNode(ekFunction, agg, Word));
    NextToken();
    if (!IsTokenType('('))
      RaiseFound("Left parentheses expected after aggregate function '" + name + "', instead found '");
    NextToken();
    node->Arguments.push_back(ParseAdditive(Flags));
    RequireRightParen("Right parentheses expected after aggregate " + name + " function argument, instead found '");
    return node.release();
  }

  // Functions of one additive argument.
  static constexpr TFunctionWord kSingle[] = {
      {"LOWER", eoLower, eftString}, {"UPPER", eoUpper, eftString}, {"LENGTH", eoLength, eftInteger}};
  for (const auto& f : kSingle) {
    if (!SameTextNoCase(Word, f.Word)) continue;
    TExpTreeHolder node(NewNode(ekFunction, f.Code, Word, f.DataType));
    NextToken();
    RequireLeftParen(f.Word);
    node->Arguments.push_back(ParseAdditive(Flags));
    RequireRightParen("Right parentheses expected after " + std::string(f.Word) +
                      " function argument, instead found '");
    return node.release();
  }

  if (SameTextNoCase(Word, "SUBSTRING")) {
    TExpTreeHolder node(NewNode(ekFunction, eoSubstring, Word, eftString));
    NextToken();
    RequireLeftParen("SUBSTRING");
    node->Arguments.push_back(ParseAdditive(Flags));
    ExpectKeyword("FROM", "FROM keyword expected after first SUBSTRING function argument, instead found '");
    node->Arguments.push_back(ParseAdditive(Flags));
    if (IsKeyword("FOR")) {
      NextToken();
      node->Arguments.push_back(ParseAdditive(Flags));
    }
    RequireRightParen("Right parentheses expected after SUBSTRING function arguments, instead found '");
    return node.release();
  }

  if (SameTextNoCase(Word, "REPLACE")) {
    TExpTreeHolder node(NewNode(ekFunction, eoReplace, Word, eftString));
    NextToken();
    RequireLeftParen("REPLACE");
    node->Arguments.push_back(ParseAdditive(Flags));
    ExpectKeyword("WITH", "WITH keyword expected after first REPLACE function argument, instead found '");
    node->Arguments.push_back(ParseAdditive(Flags));
    ExpectKeyword("IN", "IN keyword expected after second REPLACE function argument, instead found '");
    node->Arguments.push_back(ParseAdditive(Flags));
    RequireRightParen("Right parentheses expected after REPLACE function arguments, instead found '");
    return node.release();
  }

  static constexpr TFunctionWord kSearch[] = {{"POS", eoPos, eftInteger}, {"OCCURS", eoOccurs, eftInteger}};
  for (const auto& f : kSearch) {
    if (!SameTextNoCase(Word, f.Word)) continue;
    const std::string name = f.Word;
    TExpTreeHolder node(NewNode(ekFunction, f.Code, Word, f.DataType));
    NextToken();
    RequireLeftParen(name);
    node->Arguments.push_back(ParseAdditive(Flags));
    ExpectKeyword("IN", "IN keyword expected after first " + name + " function argument, instead found '");
    node->Arguments.push_back(ParseAdditive(Flags));
    RequireRightParen("Right parentheses expected after " + name + " function arguments, instead found '");
    return node.release();
  }

  if (SameTextNoCase(Word, "CAST")) {
    TExpTreeHolder node(NewNode(ekFunction, eoCast, Word));
    NextToken();
    RequireLeftParen("CAST");
    node->Arguments.push_back(ParseAdditive(Flags));
    ExpectKeyword("AS", "AS keyword expected after first CAST function argument, instead found '");
    ParseDataType(node.get(), Flags, false);
    RequireRightParen("Right parentheses expected after CAST function arguments, instead found '");
    return node.release();
  }

  if (SameTextNoCase(Word, "TRIM")) {
    TExpTreeHolder node(NewNode(ekFunction, eoNone, Word, eftString));
    NextToken();
    RequireLeftParen("TRIM");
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
    node->Arguments.push_back(ParsePrimary(Flags));
    ExpectKeyword("FROM", "FROM keyword expected after second TRIM function argument, instead found '");
    node->Arguments.push_back(ParseAdditive(Flags));
    RequireRightParen("Right parentheses expected after TRIM function arguments, instead found '");
    return node.release();
  }

  if (SameTextNoCase(Word, "EXTRACT")) {
    TExpTreeHolder node(NewNode(ekFunction, eoNone, Word, eftInteger));
    NextToken();
    RequireLeftParen("EXTRACT");
    for (size_t i = 0; i < kExtractParts.size(); ++i) {
      if (IsKeyword(kExtractParts[i])) {
        node->Code = static_cast<uint8_t>(eoExtractYear + i);
        break;
      }
    }
    if (node->Code == eoNone)
      RaiseFound(
          "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after EXTRACT "
          "keyword, instead found '");
    NextToken();
    ExpectKeyword("FROM", "FROM keyword expected after second EXTRACT function argument, instead found '");
    node->Arguments.push_back(ParseAdditive(Flags));
    RequireRightParen("Right parentheses expected after EXTRACT function arguments, instead found '");
    return node.release();
  }

  if (SameTextNoCase(Word, "ABS")) {
    TExpTreeHolder node(NewNode(ekFunction, eoAbs, Word));
    NextToken();
    RequireLeftParen("ABS");
    node->Arguments.push_back(ParseAdditive(Flags));
    RequireRightParen("Right parentheses expected after ABS function argument, instead found '");
    return node.release();
  }

  if (SameTextNoCase(Word, "ROUND")) {
    TExpTreeHolder node(NewNode(ekFunction, eoRound, Word));
    NextToken();
    RequireLeftParen("ROUND");
    TExpToken* operand = ParseAdditive(Flags);
    node->Arguments.push_back(operand);
    node->DataType = operand->DataType;
    node->SetValueSize(operand->ValueSize);
    node->Decimals = operand->Decimals;
    if (IsKeyword("TO")) {
      NextToken();
      node->Arguments.push_back(ParsePrimary(Flags));
    }
    RequireRightParen("Right parentheses expected after ROUND function arguments, instead found '");
    return node.release();
  }

  if (SameTextNoCase(Word, "IF") || SameTextNoCase(Word, "IFNULL")) {
    const bool isIf = SameTextNoCase(Word, "IF");
    const std::string name = isIf ? "IF" : "IFNULL";
    TExpTreeHolder node(NewNode(ekFunction, isIf ? eoIf : eoIfNull, Word));
    NextToken();
    RequireLeftParen(name);
    node->Arguments.push_back(ParseExpression(isIf ? static_cast<uint8_t>(Flags | pfPredicates) : Flags));
    if (!IsKeyword("THEN") && !IsTokenType(','))
      RaiseFound("THEN keyword or comma expected after first " + name + " function argument, instead found '");
    NextToken();
    node->Arguments.push_back(ParseAdditive(Flags));
    if (!IsKeyword("ELSE") && !IsTokenType(','))
      RaiseFound("ELSE keyword or comma expected after second " + name + " function argument, instead found '");
    NextToken();
    node->Arguments.push_back(ParseAdditive(Flags));
    RequireRightParen("Right parentheses expected after " + name + " function arguments, instead found '");
    return node.release();
  }

  if (SameTextNoCase(Word, "COALESCE")) {
    TExpTreeHolder node(NewNode(ekFunction, eoCoalesce, Word));
    NextToken();
    RequireLeftParen("COALESCE");
    node->Arguments.push_back(ParseAdditive(Flags));
    while (IsTokenType(',')) {
      NextToken();
      node->Arguments.push_back(ParseAdditive(Flags));
    }
    RequireRightParen("Expected right parentheses after COALESCE expression arguments, instead found '");
    return node.release();
  }

  static constexpr TFunctionWord kText[] = {{"TEXTSEARCH", eoTextSearch, eftBoolean},
                                            {"TEXTOCCURS", eoTextOccurs, eftWord}};
  for (const auto& f : kText) {
    if (!SameTextNoCase(Word, f.Word)) continue;
    const std::string name = f.Word;
    TExpTreeHolder node(NewNode(ekFunction, f.Code, Word, f.DataType));
    NextToken();
    RequireLeftParen(name);
    node->Arguments.push_back(ParseAdditive(Flags));
    ExpectKeyword("IN", "IN keyword expected after first " + name + " function argument, instead found '");
    node->Arguments.push_back(ParsePrimary(Flags));
    RequireRightParen("Right parentheses expected after " + name + " function argument, instead found '");
    return node.release();
  }

  if (SameTextNoCase(Word, "TRUE") || SameTextNoCase(Word, "FALSE")) {
    TExpTreeHolder node(NewNode(ekConstant, eoNone, Word, eftBoolean));
    SetInt16Value(node.get(), SameTextNoCase(Word, "TRUE") ? 1 : 0);
    NextToken();
    return node.release();
  }

  static constexpr TFunctionWord kTableFunctions[] = {{"LASTAUTOINC", eoLastAutoInc, eftInteger},
                                                      {"IDENT_CURRENT", eoIdentCurrent, eftInteger}};
  for (const auto& f : kTableFunctions) {
    if (!SameTextNoCase(Word, f.Word)) continue;
    const std::string name = f.Word;
    TExpTreeHolder node(NewNode(ekFunction, f.Code, Word, f.DataType));
    NextToken();
    RequireLeftParen(name);
    node->Arguments.push_back(ParsePrimary(Flags));
    RequireRightParen("Right parentheses expected after " + name + " function argument, instead found '");
    return node.release();
  }

  if (SameTextNoCase(Word, "NULL")) {
    TExpTreeHolder node(NewNode(ekConstant, eoNone, Word));
    node->IsNull = true;
    NextToken();
    return node.release();
  }

  static constexpr const char* kCurrent[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"};
  for (int i = 0; i < 3; ++i) {
    if (!SameTextNoCase(Word, kCurrent[i])) continue;
    TExpTreeHolder node(NewNode(ekConstant, eoNone, Word));
    // Taken from the clock when the expression is parsed.
    const platform::TTimeStamp now = platform::DateTimeToTimeStamp(platform::Now());
    if (i == 0) {
      node->DataType = eftDate;
      SetInt32Value(node.get(), now.Date);
    } else if (i == 1) {
      node->DataType = eftTime;
      SetInt32Value(node.get(), now.Time);
    } else {
      node->DataType = eftTimeStamp;
      SetDoubleValue(node.get(), static_cast<double>(now.Date) * kMSecsPerDay + now.Time);
    }
    NextToken();
    if (IsTokenType('(')) {
      NextToken();
      RequireRightParen("Right parentheses expected after first " + std::string(kCurrent[i]) +
                        " function parentheses, instead found '");
    }
    return node.release();
  }

  Matched = false;
  return nullptr;
}

bool TExpressionParser::ParseDataType(TExpToken* Node, uint8_t Flags, bool Optional) {
  struct TTypeWord {
    const char* Word;
    uint8_t Type;
    uint8_t SubType;
    uint8_t Args;  // 0 none, 1 decimal-like optional, 2 one required, 3 blob optional pair
  };
  static constexpr TTypeWord kTypes[] = {
      {"SMALLINT", eftSmallInt, 0, 0},     {"WORD", eftWord, 0, 0},
      {"INTEGER", eftInteger, 0, 0},       {"INT", eftInteger, 0, 0},
      {"LARGEINT", eftLargeInt, 0, 0},     {"AUTOINC", eftInteger, efsAutoInc, 0},
      {"DECIMAL", eftBCD, 0, 1},           {"NUMERIC", eftBCD, 0, 1},
      {"FLOAT", eftFloat, 0, 1},           {"MONEY", eftFloat, efsMoney, 0},
      {"CHARACTER", eftString, 0, 2},      {"CHAR", eftString, 0, 2},
      {"VARCHAR", eftString, 0, 2},        {"BYTES", eftBytes, 0, 2},
      {"VARBYTES", eftBytes, 0, 2},        {"BINARY", eftBytes, 0, 2},
      {"VARBINARY", eftBytes, 0, 2},       {"DATE", eftDate, 0, 0},
      {"TIME", eftTime, 0, 0},             {"TIMESTAMP", eftTimeStamp, 0, 0},
      {"BOOLEAN", eftBoolean, 0, 0},       {"BOOL", eftBoolean, 0, 0},
      {"BIT", eftBoolean, 0, 0},           {"BLOB", eftBlob, efsBinary, 3},
      {"LONGVARBINARY", eftBlob, efsBinary, 0}, {"LONGVARCHAR", eftBlob, efsMemo, 0},
      {"MEMO", eftBlob, efsMemo, 0},       {"GRAPHIC", eftBlob, efsGraphic, 0},
  };
  const TTypeWord* match = nullptr;
  for (const auto& t : kTypes) {
    if (IsKeyword(t.Word)) {
      match = &t;
      break;
    }
  }
  if (match == nullptr) {
    if (Optional) return false;
    RaiseFound("SQL data type keyword expected, instead found '");
  }
  const std::string kw = match->Word;
  Node->DataType = match->Type;
  Node->SubType = match->SubType;
  NextToken();
  switch (match->Args) {
    case 1:
      if (IsTokenType('(')) {
        NextToken();
        Node->SetArgument(1, ParsePrimary(Flags));
        if (IsTokenType(')')) {
          NextToken();
        } else if (IsTokenType(',')) {
          NextToken();
          Node->SetArgument(2, ParsePrimary(Flags));
          RequireRightParen("Right parentheses expected after " + kw + " data type arguments, instead found '");
        } else {
          RaiseFound("Comma expected after first " + kw + " argument, instead found '");
        }
      }
      break;
    case 2:
      if (!IsTokenType('(')) RaiseFound("Left parentheses expected after " + kw + " data type, instead found '");
      NextToken();
      Node->SetArgument(1, ParsePrimary(Flags));
      RequireRightParen("Right parentheses expected after " + kw + " data type arguments, instead found '");
      break;
    case 3:
      if (IsTokenType('(')) {
        Node->SubType = 0;
        NextToken();
        Node->SetArgument(1, ParsePrimary(Flags));
        if (!IsTokenType(',')) RaiseFound("Comma expected after first BLOB argument, instead found '");
        NextToken();
        Node->SetArgument(2, ParsePrimary(Flags));
        RequireRightParen("Right parentheses expected after BLOB data type arguments, instead found '");
      }
      break;
    default:
      break;
  }
  return true;
}

bool TExpressionParser::IsUpperOfColumn(const TExpToken* Node) {
  return Node != nullptr && Node->Kind == ekFunction && Node->Code == eoUpper && Node->ArgumentCount() == 1 &&
         Node->Arguments[0] != nullptr && Node->Arguments[0]->Kind == ekColumn;
}

bool TExpressionParser::IsTextSearchFunction(const TExpToken* Node) {
  return Node != nullptr && Node->Kind == ekFunction && Node->Code == eoTextSearch;
}

}  // namespace ordo
