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

// A copy of text without carriage returns and line feeds.
std::string RemoveLineBreaks(std::string_view text);
// A copy in which, scanning from the end, each pair of adjacent equal quote
// characters ('' or "") is collapsed to one.
std::string UndoubleQuotes(std::string_view text);
// As UndoubleQuotes, for one quote character only (the delimiter of a
// quoted string).
std::string UndoubleQuote(std::string_view text, char quote);
// The aggregate code of a name (SUM 23, RUNSUM 24, COUNT 25, MIN 26, MAX 27,
// AVG 28, compared without regard to case), 0 for any other name.
uint8_t AggregateCode(std::string_view name);
// The table name of a column reference's qualifier ("Orders" of Orders.Total,
// of 'C:\Datos\Orders.DAT'.Total and of '/srv/datos/Orders.dat'.Total): its
// file name without folders and without a ".DAT" extension, at most 255
// characters.
std::string QualifierTableName(std::string_view qualifier);

class TExpressionParser {
 public:
  explicit TExpressionParser(TExpressionOwner* owner = nullptr);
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
  // Loads a copy of text up to its first zero byte. The current token is
  // the end token until NextToken is called.
  void SetText(std::string_view text);
  // Reads the next token and returns its type.
  uint8_t NextToken();
  uint8_t TokenType() const noexcept { return tokenType_; }
  bool IsTokenType(uint8_t t) const noexcept { return tokenType_ == t; }
  // The current token is an identifier equal to word without regard to case.
  bool IsKeyword(std::string_view word) const;
  // The text of the current token (quoted tokens without their delimiters).
  std::string GetTokenText() const;
  // Remembers the start of the current token.
  void MarkPosition();
  // The text from the mark up to the end of the previous token, without CR
  // and LF; empty when no mark was set for the current text.
  std::string GetMarkedText() const;
  // Bytes of the loaded text including its terminator, 0 when none.
  int32_t TextSize() const noexcept { return static_cast<int32_t>(text_.size()); }

  // Raises ErrorCode with message cut to 255 characters.
  [[noreturn]] void RaiseError(std::string_view message) const;
  // Raises "<prefix><token text>' in <ContextName>" (the standard ending of
  // "... instead found '" messages).
  [[noreturn]] void RaiseFound(std::string_view prefix) const;

  // --- parser ---

  TExpToken* ParseExpression(uint8_t flags);
  TExpToken* ParseAnd(uint8_t flags);
  TExpToken* ParseNot(uint8_t flags);
  TExpToken* ParseComparison(uint8_t flags);
  TExpToken* ParseAdditive(uint8_t flags);
  TExpToken* ParseMultiplicative(uint8_t flags);
  TExpToken* ParseUnary(uint8_t flags);
  TExpToken* ParsePrimary(uint8_t flags);
  // Reads an SQL data type keyword and its arguments into node (DataType,
  // SubType, arguments 1 and 2). With optional set and no type keyword,
  // nothing is consumed and False is returned.
  bool ParseDataType(TExpToken* node, uint8_t flags, bool optional);

  // Parses a whole text that has been loaded and whose first token has been
  // read: nullptr for an empty or blank text, else the tree of one
  // expression, which must end the text (a token left over is the
  // unknown-symbol error).
  TExpToken* ParseWholeExpression(uint8_t flags);

  static bool IsUpperOfColumn(const TExpToken* node);
  static bool IsTextSearchFunction(const TExpToken* node);

 private:
  class TNestingGuard;
  friend class TNestingGuard;

  void SkipBlanksAndComments();
  std::string TokenTextAt(size_t start, size_t end, uint8_t type) const;
  // Runs one parse level under the nesting guard; the outermost level also
  // checks the depth of the tree it returns.
  template <typename F>
  TExpToken* Nested(F&& parse);

  TExpToken* DoExpression(uint8_t flags);
  TExpToken* DoAnd(uint8_t flags);
  TExpToken* DoNot(uint8_t flags);
  TExpToken* DoComparison(uint8_t flags);
  TExpToken* DoAdditive(uint8_t flags);
  TExpToken* DoMultiplicative(uint8_t flags);
  TExpToken* DoUnary(uint8_t flags);
  TExpToken* DoPrimary(uint8_t flags);
  TExpToken* ParsePredicate(TExpToken* left, uint8_t flags);
  TExpToken* ParseInList(TExpToken* operand, uint8_t flags, bool negated);
  TExpToken* ParseQualifiedColumn(const std::string& first, uint8_t flags);
  TExpToken* ParseKeywordPrimary(const std::string& word, uint8_t flags, bool& matched);
  struct TKeyword;
  TExpToken* ParseAggregate(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseOneArgument(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseSubstring(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseReplace(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseSearch(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseCast(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseTrim(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseExtract(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseRound(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseConditional(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseCoalesce(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseTextFunction(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseTableFunction(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseConstantKeyword(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseCurrent(const TKeyword& k, const std::string& word, uint8_t flags);
  TExpToken* ParseNumber(uint8_t flags);
  TExpToken* ParseCharConstant();
  // Each requirement builds its message (the parts joined) only on failure.
  void RequireLeftParen(std::string_view name);
  void RequireRightParen(std::string_view a, std::string_view b = {}, std::string_view c = {});
  void ExpectKeyword(std::string_view word, std::string_view a, std::string_view b = {},
                     std::string_view c = {});

  std::string text_;       // the copy of the text with its terminator
  size_t currentPos_ = 0;  // where the next token is looked for
  size_t tokenStart_ = 0;
  size_t tokenEnd_ = 0;  // one past the closing delimiter of quoted tokens
  uint8_t tokenType_ = ttEnd;
  bool hasMark_ = false;
  size_t markPos_ = 0;
  bool hasPrevEnd_ = false;
  size_t prevTokenEnd_ = 0;
  int32_t nesting_ = 0;
  // "?" nodes of the expression being parsed, in text order. They are handed
  // to the statement only when the outermost parse routine returns a tree,
  // so a failed parse, whose nodes are freed, leaves none of them behind.
  std::vector<TExpToken*> pendingParameters_;
};

}  // namespace ordo
