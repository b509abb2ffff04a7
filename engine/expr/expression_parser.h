#pragma once
// Tokenizer and recursive-descent parser of the engine's expression language.
//
// TExpressionParser reads the text of a filter, a computed field or a whole
// SQL statement. The token interface (SetText, NextToken, IsKeyword,
// GetTokenText, MarkPosition ...) serves the SQL engine, which reads its own
// keywords through it; the Parse* routines build expression trees of pooled
// TExpToken nodes.
//
// Invariants: the parser keeps its own zero-terminated copy of the text and
// every position is an offset into that copy; nothing refers into the
// caller's string. Every error, of the tokenizer or of the parser, is raised
// as the engine error ErrorCode with a message of at most 255 characters that
// ends with " in " and ContextName (ErrorTableName as the table context,
// ErrorContext as the database context). A parse routine that raises frees
// the nodes it built and registers none of its "?" nodes with the statement;
// nesting deeper than kMaxExpressionDepth is an error.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/sql_services.h"
#include "engine/files/identifier_rules.h"

namespace ordo {

// Token types; every other value is a single character token whose type is
// the byte of the character.
enum TExpTokenType : uint8_t {
  ttEnd = 0,
  ttIdentifier = 1,
  ttBracketName = 2,  // [ ... ]
  ttString = 3,       // '...' or "..."
  ttCharConst = 4,    // "#" and digits
  ttInteger = 5,
  ttFloat = 6,
};

// Parse flags: what an expression may contain.
enum TParseFlags : uint8_t {
  pfAggregates = 1,   // SUM, RUNSUM, AVG, MIN, MAX, COUNT
  pfAllColumns = 2,   // "*" as a column reference
  pfPredicates = 4,   // NOT, LIKE, BETWEEN, IN, IS after a first operand
  pfParameters = 8,   // "?"
  pfSubSelects = 16,  // IN (SELECT ...)
};

// Filters parse with the extended predicates only.
inline constexpr uint8_t kFilterParseFlags = pfPredicates;

// A copy of Text without carriage returns and line feeds.
std::string RemoveLineBreaks(std::string_view Text);
// A copy in which, scanning from the end, each pair of adjacent equal quote
// characters ('' or "") is collapsed to one.
std::string UndoubleQuotes(std::string_view Text);
// As UndoubleQuotes, for one quote character only (the delimiter of a
// quoted string).
std::string UndoubleQuote(std::string_view Text, char Quote);
// The aggregate code of a name (SUM 23, RUNSUM 24, COUNT 25, MIN 26, MAX 27,
// AVG 28, compared without regard to case), 0 for any other name.
uint8_t AggregateCode(std::string_view Name);

class TExpressionParser {
 public:
  explicit TExpressionParser(TExpressionOwner* Owner = nullptr);
  virtual ~TExpressionParser();
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  TExpressionOwner* Owner = nullptr;
  uint16_t ErrorCode = 0;      // 10051 for filters, 11949 for SQL
  std::string ErrorContext;    // passed with every error (owners leave it empty)
  std::string ErrorTableName;  // table context of every error
  std::string ContextName;     // ends every message after " in "

  // --- tokens ---

  // Drops the loaded text; every position back to its start.
  void Reset();
  // Loads a copy of Text up to its first zero byte. The current token is
  // the end token until NextToken is called.
  void SetText(std::string_view Text);
  // Reads the next token and returns its type.
  uint8_t NextToken();
  uint8_t TokenType() const noexcept { return TokenType_; }
  bool IsTokenType(uint8_t T) const noexcept { return TokenType_ == T; }
  // The current token is an identifier equal to Word without regard to case.
  bool IsKeyword(std::string_view Word) const;
  // The text of the current token (quoted tokens without their delimiters).
  std::string GetTokenText() const;
  // Remembers the start of the current token.
  void MarkPosition();
  // The text from the mark up to the end of the previous token, without CR
  // and LF; empty when no mark was set for the current text.
  std::string GetMarkedText() const;
  // Bytes of the loaded text including its terminator, 0 when none.
  int32_t TextSize() const noexcept { return static_cast<int32_t>(Text_.size()); }

  // Raises ErrorCode with Message cut to 255 characters.
  [[noreturn]] void RaiseError(std::string_view Message) const;
  // Raises "<Prefix><token text>' in <ContextName>" (the standard ending of
  // "... instead found '" messages).
  [[noreturn]] void RaiseFound(std::string_view Prefix) const;

  // --- parser ---

  TExpToken* ParseExpression(uint8_t Flags);
  TExpToken* ParseAnd(uint8_t Flags);
  TExpToken* ParseNot(uint8_t Flags);
  TExpToken* ParseComparison(uint8_t Flags);
  TExpToken* ParseAdditive(uint8_t Flags);
  TExpToken* ParseMultiplicative(uint8_t Flags);
  TExpToken* ParseUnary(uint8_t Flags);
  TExpToken* ParsePrimary(uint8_t Flags);
  // Reads an SQL data type keyword and its arguments into Node (DataType,
  // SubType, arguments 1 and 2). With Optional set and no type keyword,
  // nothing is consumed and False is returned.
  bool ParseDataType(TExpToken* Node, uint8_t Flags, bool Optional);

  // Parses a whole text that has been loaded and whose first token has been
  // read: nullptr for an empty or blank text, else the tree of one
  // expression, which must end the text (a token left over is the
  // unknown-symbol error).
  TExpToken* ParseWholeExpression(uint8_t Flags);

  static bool IsUpperOfColumn(const TExpToken* Node);
  static bool IsTextSearchFunction(const TExpToken* Node);

 private:
  class TNestingGuard;
  friend class TNestingGuard;

  void SkipBlanksAndComments();
  std::string TokenTextAt(size_t start, size_t end, uint8_t type) const;
  // Runs one parse level under the nesting guard; the outermost level also
  // checks the depth of the tree it returns.
  template <typename F>
  TExpToken* Nested(F&& parse);

  TExpToken* DoExpression(uint8_t Flags);
  TExpToken* DoAnd(uint8_t Flags);
  TExpToken* DoNot(uint8_t Flags);
  TExpToken* DoComparison(uint8_t Flags);
  TExpToken* DoAdditive(uint8_t Flags);
  TExpToken* DoMultiplicative(uint8_t Flags);
  TExpToken* DoUnary(uint8_t Flags);
  TExpToken* DoPrimary(uint8_t Flags);
  TExpToken* ParsePredicate(TExpToken* Left, uint8_t Flags);
  TExpToken* ParseInList(TExpToken* Node, uint8_t Flags, bool Negated);
  TExpToken* ParseQualifiedColumn(const std::string& First, uint8_t Flags);
  TExpToken* ParseKeywordPrimary(const std::string& Word, uint8_t Flags, bool& Matched);
  struct TKeyword;
  TExpToken* ParseAggregate(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseOneArgument(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseSubstring(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseReplace(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseSearch(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseCast(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseTrim(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseExtract(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseRound(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseConditional(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseCoalesce(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseTextFunction(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseTableFunction(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseConstantKeyword(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseCurrent(const TKeyword& K, const std::string& Word, uint8_t Flags);
  TExpToken* ParseNumber(uint8_t Flags);
  TExpToken* ParseCharConstant();
  // Each requirement builds its message (the parts joined) only on failure.
  void RequireLeftParen(std::string_view Name);
  void RequireRightParen(std::string_view A, std::string_view B = {}, std::string_view C = {});
  void ExpectKeyword(std::string_view Word, std::string_view A, std::string_view B = {},
                     std::string_view C = {});

  std::string Text_;       // the copy of the text with its terminator
  size_t CurrentPos_ = 0;  // where the next token is looked for
  size_t TokenStart_ = 0;
  size_t TokenEnd_ = 0;  // one past the closing delimiter of quoted tokens
  uint8_t TokenType_ = ttEnd;
  bool HasMark_ = false;
  size_t MarkPos_ = 0;
  bool HasPrevEnd_ = false;
  size_t PrevTokenEnd_ = 0;
  int32_t Nesting_ = 0;
  // "?" nodes of the expression being parsed, in text order. They are handed
  // to the statement only when the outermost parse routine returns a tree,
  // so a failed parse, whose nodes are freed, leaves none of them behind.
  std::vector<TExpToken*> PendingParameters_;
};

}  // namespace ordo
