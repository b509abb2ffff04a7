// The statement entry of the SQL parser and its SELECT grammar: a
// hand-written recursive descent over the tokens of the expression
// tokenizer. Keywords match identifiers only, without regard to ASCII case;
// a bracketed name or a quoted string is never a keyword.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "engine/files/identifier_rules.h"
#include "engine/files/locale.h"
#include "engine/sql/clause_wrappers.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace ordo::sql {

namespace {

// Sub-selects nest through the expression parser; deeper nesting than this
// is an error rather than a risk to the stack.
constexpr int32_t kMaxNestedQueries = 64;

// The words that end an implicit correlation name in a SELECT's FROM list.
constexpr std::initializer_list<const char*> kSelectTableStopWords = {
    "LEFT",   "RIGHT", "INNER", "JOIN", "FULL",      "WHERE",    "ORDER",          "GROUP",
    "HAVING", "TOP",   "RANGE", "WITH", "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION"};
// ON has to be left unread here: in "JOIN b ON ..." it would otherwise be taken as the name of b,
// and ParseJoinClauses would then miss its ON.
constexpr std::initializer_list<const char*> kJoinTableStopWords = {"ON", "FULL"};

// An unquoted keyword is an identifier token too and passes this test, so a caller that must stop
// at a keyword has to test for it as well. Bracketed names do not pass; IsLabel adds them.
bool IsName(const TExpressionParser& p) {
  return p.IsTokenType(ttIdentifier) || p.IsTokenType(ttString);
}

bool IsLabel(const TExpressionParser& p) {
  return IsName(p) || p.IsTokenType(ttBracketName);
}

// Holds one level of nesting for the life of a ParseStatement call. The destructor gives it back
// on a raised error too, so a failed parse leaves the counter where it was.
class TNestingCount {
 public:
  explicit TNestingCount(int32_t& n) : n_(n) { ++n_; }
  ~TNestingCount() { --n_; }
  TNestingCount(const TNestingCount&) = delete;
  TNestingCount& operator=(const TNestingCount&) = delete;

 private:
  int32_t& n_;
};

}  // namespace

// The new table is already in SourceTables when this runs, so it is told apart by address;
// compared by name alone it would clash with itself.
void CheckDuplicateCorrelationName(const TDataQuery& query, std::string_view name,
                                   const TSourceTable& table) {
  for (const auto& other : query.SourceTables) {
    if (other.get() != &table && SameFoldedName(other->CorrelationName, name))
      query.Parser().RaiseError("Duplicate table correlation name '" + std::string(name) + "'" +
                                " found in source tables");
  }
}

void MarkJoinCondition(TDataQuery& query, uint8_t joinType, TExpToken* node) {
  (void)query;
  std::vector<TExpToken*> pending{node};
  while (!pending.empty()) {
    TExpToken* n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    n->JoinAnalysed = 1;
    if (n->Kind == ekUnary && n->Code == eoNot) {
      pending.push_back(n->Left);
    } else if (n->Kind == ekBinary && (n->Code == eoAnd || n->Code == eoOr)) {
      // The right side is pushed first so that the left one is popped first, in the order written.
      pending.push_back(n->Right);
      pending.push_back(n->Left);
    } else if (n->Kind == ekBinary && IsComparisonCode(n->Code) && HasColumnReference(n->Left) &&
               HasColumnReference(n->Right)) {
      n->JoinKind = joinType;
    }
  }
}

// Parses one query from the current token. It is entered for the outermost statement, for
// sub-selects and, through ParseUnionChain, for each UNION member; the flags say which of these it
// is and so who reads the tokens after it.
void TDataQuery::ParseStatement(bool isSubSelect, bool parenthesised, bool isUnionMember,
                                TDataQuery* previousQuery) {
  // A query that has run keeps its parsed state: neither the reset nor the parse is done again.
  if (Executed) return;
  Reset();
  // The arguments are stored after Reset() so that the reset cannot undo them.
  SubSelect = isSubSelect;
  Parenthesised = parenthesised;
  UnionMember = isUnionMember;
  PreviousUnionQuery = previousQuery;
  TExpressionParser& p = Parser();
  // The count lives in the statement and is shared by its queries. It is raised before the test,
  // so a count of 64 still parses and 65 is an error. UNION members do not add up: each returns
  // before the next one starts.
  TNestingCount nesting(Statement.parseNesting_);
  if (Statement.parseNesting_ > kMaxNestedQueries)
    RaiseMessage("Sub-select queries nested too deeply in SQL statement");

  if (SubSelect || UnionMember) {
    // Nested queries and UNION members are SELECT statements only.
    if (!SubSelect && p.IsTokenType('(')) {
      // A member may stand in parentheses of its own. The "(" is read here and ParseSelectBody
      // asks for the matching ")". For a sub-select the caller reports its "(" through the
      // parenthesised argument instead.
      p.NextToken();
      Parenthesised = true;
    }
    if (!p.IsKeyword("SELECT")) RaiseFound("SELECT keyword expected, instead found '");
    StatementKind = skSelect;
    ParseSelect();
    return;
  }
  // Only a SELECT may open with a parenthesis. In "(SELECT ...) UNION SELECT ..." the head's body
  // ends at the ")" and the chain is read after it.
  if (p.IsTokenType('(')) {
    p.NextToken();
    Parenthesised = true;
    if (!p.IsKeyword("SELECT")) RaiseFound("SELECT keyword expected, instead found '");
  }
  if (p.IsKeyword("SELECT")) {
    StatementKind = skSelect;
    ParseSelect();
  } else if (p.IsKeyword("INSERT")) {
    StatementKind = skInsert;
    ParseInsert();
  } else if (p.IsKeyword("UPDATE")) {
    StatementKind = skUpdate;
    ParseUpdate();
  } else if (p.IsKeyword("DELETE")) {
    StatementKind = skDelete;
    ParseDelete();
  } else if (p.IsKeyword("CREATE")) {
    // For CREATE, ALTER and DROP the word after the verb only chooses the kind and stays the
    // current token, so ParseDefinitionStatement starts on TABLE, INDEX or an index option such as
    // UNIQUE, not on the verb.
    p.NextToken();
    if (p.IsKeyword("TABLE")) {
      StatementKind = skCreateTable;
    } else if (p.IsKeyword("INDEX") || p.IsKeyword("UNIQUE") || p.IsKeyword("ASC") ||
               p.IsKeyword("ASCENDING") || p.IsKeyword("DESC") || p.IsKeyword("DESCENDING") ||
               p.IsKeyword("NOCASE")) {
      StatementKind = skCreateIndex;
    } else {
      RaiseFound(
          "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, "
          "instead found '");
    }
    ParseDefinitionStatement();
  } else if (p.IsKeyword("ALTER")) {
    p.NextToken();
    if (!p.IsKeyword("TABLE")) RaiseFound("TABLE keyword expected, instead found '");
    StatementKind = skAlterTable;
    ParseDefinitionStatement();
  } else if (p.IsKeyword("DROP")) {
    p.NextToken();
    if (p.IsKeyword("TABLE"))
      StatementKind = skDropTable;
    else if (p.IsKeyword("INDEX"))
      StatementKind = skDropIndex;
    else
      RaiseFound("TABLE or INDEX keyword expected, instead found '");
    ParseDefinitionStatement();
  } else if (p.IsKeyword("START")) {
    // ParseStartTransaction begins on the TRANSACTION token, which is checked here but not read
    // past.
    p.NextToken();
    if (!p.IsKeyword("TRANSACTION")) RaiseFound("TRANSACTION keyword expected, instead found '");
    StatementKind = skStartTransaction;
    ParseStartTransaction();
  } else if (p.IsKeyword("ROLLBACK")) {
    StatementKind = skRollback;
    ParseRollback();
  } else if (p.IsKeyword("COMMIT")) {
    StatementKind = skCommit;
    ParseCommit();
  } else {
    RaiseFound(
        "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found '");
  }
}

// Reads the body, then, for a query that can head a chain, the UNION members and the clauses that
// apply to the whole chain.
void TDataQuery::ParseSelect() {
  ParseSelectBody();
  // A member's chain goes on in its head; a parenthesised sub-select ends
  // at its ")", so a UNION after it belongs to the statement around it.
  if (UnionMember || (SubSelect && Parenthesised)) return;
  ParseUnionChain();
  if (HasUnion) {
    // The ORDER BY and TOP written after the last member order and limit
    // the whole chain; they belong to its head.
    ParseOrderByClause();
    ParseTopClause();
  }
  // A sub-select is followed by the rest of the expression or statement around it, so only an
  // outer SELECT demands the end here.
  if (!SubSelect) ParseEndOfStatement();
}

// Reads the clauses in one fixed order. Each clause method returns at once when its keyword is not
// the current token, so optional clauses need no test here, but a clause out of order is left
// unread.
void TDataQuery::ParseSelectBody() {
  TExpressionParser& p = Parser();
  p.NextToken();  // SELECT
  if (p.IsKeyword("ALL")) p.NextToken();
  if (p.IsKeyword("DISTINCT")) {
    Distinct = true;
    p.NextToken();
  }
  for (;;) {
    // The field joins the list before it is parsed. The query owns it through a pointer, so the
    // reference stays good while the list grows.
    ResultFields.push_back(std::make_unique<TResultField>(*this));
    TResultField& field = *ResultFields.back();
    ParseResultColumn(*this, field);
    std::string name;
    bool named = false;
    if (p.IsKeyword("AS")) {
      p.NextToken();
      // After AS any label is taken, even a word such as FROM. Without AS, INTO and FROM end the
      // column instead of naming it.
      if (!IsLabel(p)) RaiseFound("Symbol or string expected after AS keyword, instead found '");
      name = p.GetTokenText();
      named = true;
      p.NextToken();
    } else if (IsLabel(p) && !p.IsKeyword("INTO") && !p.IsKeyword("FROM")) {
      name = p.GetTokenText();
      named = true;
      p.NextToken();
    }
    if (named) {
      // Of a dotted name only the last part is kept: "AS x.total" names the column total.
      if (p.IsTokenType('.')) {
        p.NextToken();
        if (!IsLabel(p))
          RaiseFound("Symbol or string expected after table correlation name, instead found '");
        name = p.GetTokenText();
        p.NextToken();
      }
      field.ResultName = CutText(name, kSqlNameMax);
      field.DefaultName = false;
    }
    if (!p.IsTokenType(',')) break;
    p.NextToken();
  }
  // Only a lone "*" counts; "*, id" has two result fields and leaves this false.
  SelectAll = ResultFields.size() == 1 && ResultFields.front()->ColumnName == "*";
  ParseIntoClause();
  if (!p.IsKeyword("FROM")) RaiseFound("FROM keyword expected, instead found '");
  p.NextToken();
  ParseFromList(kSelectTableStopWords);
  ParseWhereClause();
  ParseGroupByClause();
  ParseHavingClause();
  // A member leaves ORDER unread. In "SELECT id FROM t UNION SELECT id FROM u ORDER BY 1 TOP 5"
  // both clauses are therefore still there for ParseSelect to give to the head.
  if (!UnionMember) ParseOrderByClause();
  ParseSelectOptions();
  // The closing parenthesis comes after the options, so a TOP inside the parentheses belongs to
  // this query.
  if (Parenthesised) {
    if (!p.IsTokenType(')'))
      RaiseFound("Right parentheses expected after SELECT statement, instead found '");
    p.NextToken();
  }
}

// Links the members into a list in the order written. HasUnion and UnionAll sit on the left query
// of each link: for A UNION B UNION ALL C, A has UnionAll false and points to B, B has it true and
// points to C, and C has no union.
void TDataQuery::ParseUnionChain() {
  TExpressionParser& p = Parser();
  TDataQuery* last = this;
  while (p.IsKeyword("UNION")) {
    // Members never read an ORDER BY in their body, so this catches one written in the head before
    // the first UNION.
    if (last->HasOrderBy) RaiseMessage("You cannot use an ORDER BY clause within a UNIONed query");
    last->HasUnion = true;
    TDataQuery* member = static_cast<TDataQuery*>(Statement.NewQuery());
    last->NextUnionQuery = member;
    p.NextToken();
    last->UnionAll = p.IsKeyword("ALL");
    if (last->UnionAll) p.NextToken();
    // The member returns after its own body, and this loop, not the member, looks for the next
    // UNION. A long chain thus needs no deeper recursion.
    member->ParseStatement(false, false, true, last);
    last = member;
  }
}

void TDataQuery::ParseIntoClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("INTO")) return;
  if (!IsMaster()) RaiseMessage("The INTO clause can only be used with the master query");
  p.NextToken();
  if (p.IsKeyword("MEMORY")) {
    Memory = true;
    p.NextToken();
    // The name after MEMORY is optional: in "INTO MEMORY FROM t" the FROM must not become the
    // table name, and TargetTable is not set here.
    if (IsName(p) && !p.IsKeyword("FROM")) {
      TargetTable = CutText(p.GetTokenText(), kSqlTextMax);
      p.NextToken();
    }
    return;
  }
  if (!IsName(p)) RaiseFound("Result table name expected in INTO clause, instead found '");
  std::string name = p.GetTokenText();
  p.NextToken();
  // A name in two parts is joined again with the backslash between them: x\y is read as three
  // tokens.
  if (p.IsTokenType('\\')) {
    p.NextToken();
    if (!IsName(p)) RaiseFound("Result table name expected in INTO clause, instead found '");
    name += "\\" + p.GetTokenText();
    p.NextToken();
  }
  TargetTable = CutText(name, kSqlTextMax);
}

// Reads [MEMORY] name[\name]. errorPrefix reports a missing first token, memoryErrorPrefix a name
// missing after MEMORY or after the backslash. A quoted "MEMORY" is a string token and so an
// ordinary table name.
void TDataQuery::ReadTableReference(std::string_view errorPrefix,
                                    std::string_view memoryErrorPrefix, bool& memory,
                                    std::string& name) {
  TExpressionParser& p = Parser();
  if (!IsName(p)) RaiseFound(errorPrefix);
  memory = p.IsKeyword("MEMORY");
  if (memory) {
    p.NextToken();
    if (!IsName(p)) RaiseFound(memoryErrorPrefix);
  }
  name = p.GetTokenText();
  p.NextToken();
  if (p.IsTokenType('\\')) {
    p.NextToken();
    if (!IsName(p)) RaiseFound(memoryErrorPrefix);
    name += "\\" + p.GetTokenText();
    p.NextToken();
  }
}

TSourceTable& TDataQuery::ParseTableReference(std::string_view errorPrefix, bool atFront) {
  bool memory = false;
  std::string name;
  ReadTableReference(errorPrefix, errorPrefix, memory, name);
  auto table = std::make_unique<TSourceTable>(*this);
  table->Memory = memory;
  // The 1-based place in the text, taken before the insertion. It does not follow the list order:
  // "a RIGHT JOIN b" gives the list b, a with positions 2 and 1.
  table->WrittenPosition = static_cast<uint16_t>(SourceTables.size() + 1);
  table->SetTableName(name);
  // Taken before the pointer is moved into the list; the table itself does not move, so the
  // reference outlives later insertions.
  TSourceTable& result = *table;
  if (atFront)
    SourceTables.insert(SourceTables.begin(), std::move(table));
  else
    SourceTables.push_back(std::move(table));
  return result;
}

// Looks at the current token without reading it. A new keyword that may follow a table has to be
// added to the stop words, or it is swallowed as a correlation name.
bool TDataQuery::CorrelationStopWord(std::initializer_list<const char*> stopWords) const {
  const TExpressionParser& p = Parser();
  for (const char* word : stopWords)
    if (p.IsKeyword(word)) return true;
  // Inside the source query of INSERT ... SELECT the INSERT's own options
  // follow the FROM list.
  if (!IsMaster() && Statement.CurrentQuery().StatementKind == skInsert &&
      (p.IsKeyword("NOAUTOINC") || p.IsKeyword("COMMIT")))
    return true;
  return false;
}

void TDataQuery::ParseCorrelationName(TSourceTable& table,
                                      std::initializer_list<const char*> stopWords, bool allowAs) {
  TExpressionParser& p = Parser();
  if (allowAs && p.IsKeyword("AS")) {
    p.NextToken();
    if (!IsName(p)) RaiseFound("Symbol or string expected after AS keyword, instead found '");
    // A name after AS is taken without the stop word test, since it can be nothing else.
    table.SetCorrelationName(p.GetTokenText());
    p.NextToken();
    return;
  }
  if (IsName(p) && !CorrelationStopWord(stopWords)) {
    table.SetCorrelationName(p.GetTokenText());
    p.NextToken();
  }
}

// Joins are read right after each table, so "a JOIN b ON ..., c" adds a, b and c in that order and
// the comma starts a fresh reference.
void TDataQuery::ParseFromList(std::initializer_list<const char*> stopWords) {
  TExpressionParser& p = Parser();
  for (;;) {
    TSourceTable& table =
        ParseTableReference("Table name expected after FROM keyword, instead found '");
    ParseCorrelationName(table, stopWords);
    CheckDuplicateCorrelationName(*this, table.CorrelationName, table);
    ParseJoinClauses();
    if (!p.IsTokenType(',')) break;
    MultipleTables = true;
    p.NextToken();
  }
}

// Reads joins until a token starts none, and leaves that token for the caller.
void TDataQuery::ParseJoinClauses() {
  TExpressionParser& p = Parser();
  for (;;) {
    uint8_t type = jtInner;
    if (p.IsKeyword("JOIN")) {
      p.NextToken();
    } else if (p.IsKeyword("INNER")) {
      p.NextToken();
      if (!p.IsKeyword("JOIN"))
        RaiseFound("JOIN keyword expected after INNER keyword, instead found '");
      p.NextToken();
    } else if (p.IsKeyword("LEFT") || p.IsKeyword("RIGHT")) {
      const bool left = p.IsKeyword("LEFT");
      type = left ? jtLeftOuter : jtRightOuter;
      p.NextToken();
      if (p.IsKeyword("OUTER")) p.NextToken();
      if (!p.IsKeyword("JOIN"))
        RaiseFound(left ? "JOIN keyword expected after LEFT or OUTER keyword, instead found '"
                        : "JOIN keyword expected after RIGHT or OUTER keyword, instead found '");
      p.NextToken();
    } else if (p.IsKeyword("FULL")) {
      RaiseMessage("Full outer joins are currently not supported in Ordo SQL SELECT statements");
    } else {
      return;
    }
    MultipleTables = true;
    // The partner is picked before the new table is added, as front() or back() would then be the
    // new table itself. For "a LEFT JOIN b RIGHT JOIN c" the second join pairs c with a, the front
    // of the list, and the list becomes c, a, b.
    TSourceTable* other =
        type == jtRightOuter ? SourceTables.front().get() : SourceTables.back().get();
    TSourceTable& table = ParseTableReference(
        "Table name expected after JOIN keyword, instead found '", type == jtRightOuter);
    ParseCorrelationName(table, kJoinTableStopWords);
    CheckDuplicateCorrelationName(*this, table.CorrelationName, table);
    if (!p.IsKeyword("ON")) RaiseFound("ON keyword expected in JOIN clause, instead found '");
    p.NextToken();
    TExpToken* condition = ParseWhereOrJoin(*this, false);
    MarkJoinCondition(*this, type, condition);
    JoinClauses.push_back({.Root = condition, .Type = type, .Table = &table, .Other = other});
    HasCondition = true;
  }
}

void TDataQuery::ParseWhereClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("WHERE")) return;
  p.NextToken();
  HasCondition = true;
  ParseWhereOrJoin(*this, true);
}

// Returns the current integer without reading past it; the caller moves on. Testing against high
// after each digit keeps the int64 from overflowing however long the number is: with high 65535,
// "99999" fails at its fifth digit. high must fit in 32 bits for the cast at the end.
int32_t TDataQuery::ParseIntegerToken(std::string_view errorPrefix, int64_t low, int64_t high) {
  TExpressionParser& p = Parser();
  if (!p.IsTokenType(ttInteger)) RaiseFound(errorPrefix);
  const std::string digits = p.GetTokenText();
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') RaiseFound(errorPrefix);
    value = value * 10 + (c - '0');
    if (value > high) RaiseFound(errorPrefix);
  }
  if (digits.empty() || value < low) RaiseFound(errorPrefix);
  return static_cast<int32_t>(value);
}

// Fills either columnNumber or the names and leaves the others untouched, so the caller's initial
// values tell which form was written.
void TDataQuery::ParseColumnItem(std::string_view errorPrefix, std::string& tableName,
                                 std::string& columnName, uint16_t& columnNumber) {
  TExpressionParser& p = Parser();
  if (p.IsTokenType(ttInteger)) {
    // A position in the select list: 1-based and within 16 bits.
    columnNumber = static_cast<uint16_t>(ParseIntegerToken(errorPrefix, 1, UINT16_MAX));
    p.NextToken();
    return;
  }
  if (!IsLabel(p)) RaiseFound(errorPrefix);
  // Whether this is a table or a column shows only at the next token, so the text is kept before
  // moving on.
  std::string first = p.GetTokenText();
  p.NextToken();
  if (p.IsTokenType('.')) {
    p.NextToken();
    if (!IsLabel(p)) RaiseFound(errorPrefix);
    tableName = CutText(first, kSqlNameMax);
    columnName = CutText(p.GetTokenText(), kSqlNameMax);
    p.NextToken();
    return;
  }
  columnName = CutText(first, kSqlNameMax);
}

void TDataQuery::ParseGroupByClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("GROUP")) return;
  p.NextToken();
  if (!p.IsKeyword("BY")) RaiseFound("BY keyword expected after GROUP keyword, instead found '");
  p.NextToken();
  for (;;) {
    GroupByFields.push_back(std::make_unique<TGroupByField>(*this));
    TGroupByField& item = *GroupByFields.back();
    ParseColumnItem("Column name or column number expected in GROUP BY clause, instead found '",
                    item.TableName, item.ColumnName, item.ColumnNumber);
    if (!p.IsTokenType(',')) break;
    p.NextToken();
  }
  HasGroupBy = true;
}

// HAVING is accepted here without a GROUP BY before it.
void TDataQuery::ParseHavingClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("HAVING")) return;
  p.NextToken();
  HasHaving = true;
  HavingMark = true;
  ParseHaving(*this);
}

void TDataQuery::ParseOrderByClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("ORDER")) return;
  p.NextToken();
  if (!p.IsKeyword("BY")) RaiseFound("BY keyword expected after ORDER keyword, instead found '");
  p.NextToken();
  for (;;) {
    OrderByFields.push_back(std::make_unique<TOrderByField>(*this));
    TOrderByField& item = *OrderByFields.back();
    ParseColumnItem("Column name or column number expected in ORDER BY clause, instead found '",
                    item.TableName, item.ColumnName, item.ColumnNumber);
    // Ascending is the default, so ASC is only skipped.
    if (p.IsKeyword("ASC") || p.IsKeyword("ASCENDING")) {
      p.NextToken();
    } else if (p.IsKeyword("DESC") || p.IsKeyword("DESCENDING")) {
      item.Descending = true;
      p.NextToken();
    }
    if (!p.IsTokenType(',')) break;
    p.NextToken();
  }
  // NOCASE is written once after the last key and holds for all of them: SortForOrderBy passes it
  // as one setting for the whole sort.
  if (p.IsKeyword("NOCASE")) {
    OrderByNoCase = true;
    p.NextToken();
  }
  HasOrderBy = true;
}

void TDataQuery::ParseTopClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("TOP")) return;
  p.NextToken();
  // Zero is a valid limit: WalkRows then reads no row at all. The run takes a negative Top as no
  // limit, which is why the range starts at 0.
  Top =
      ParseIntegerToken("Integer value expected after TOP keyword, instead found '", 0, INT32_MAX);
  p.NextToken();
}

// The options have one fixed order. In a plain SELECT, "NOJOINOPTIMIZE TOP 5" leaves TOP unread
// and ParseEndOfStatement raises the error.
void TDataQuery::ParseSelectOptions() {
  TExpressionParser& p = Parser();
  ParseTopClause();
  if (p.IsKeyword("WITH")) {
    p.NextToken();
    if (!p.IsKeyword("LOCKS"))
      RaiseFound("LOCKS keyword expected after WITH keyword, instead found '");
    // ExecuteSelect then holds a read lock on every source table for the whole run.
    WithLocks = true;
    p.NextToken();
  }
  ParseLanguageClause();
  ParseEncryptedClause();
  ParseNoJoinOptimize();
}

void TDataQuery::ParseLanguageClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("LANGUAGE")) return;
  p.NextToken();
  const std::string language = p.GetTokenText();
  if (!FindLanguageName(language))
    RaiseMessage("Invalid language constant '" + language + "'" +
                 " specified after LANGUAGE keyword");
  LanguageId = LanguageIdFromName(language);
  LanguageGiven = true;
  p.NextToken();
  // SORT is read only after a LANGUAGE, because sort names are looked up within the language just
  // set. Without it SortId and SortGiven stay as they were.
  if (!p.IsKeyword("SORT")) return;
  p.NextToken();
  const std::string sort = p.GetTokenText();
  if (!FindSortOrderName(LanguageId, sort))
    RaiseMessage("Invalid sort constant '" + sort + "'" + " specified after SORT keyword");
  SortId = SortIdFromName(LanguageId, sort);
  SortGiven = true;
  p.NextToken();
}

void TDataQuery::ParseEncryptedClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("ENCRYPTED")) return;
  p.NextToken();
  if (!p.IsKeyword("WITH"))
    RaiseFound("WITH keyword expected after ENCRYPTED keyword, instead found '");
  p.NextToken();
  Password = CutText(p.GetTokenText(), kSqlTextMax);
  // An empty password turns encryption off, while EncryptedGiven still records that the clause was
  // written.
  Encrypted = !Password.empty();
  EncryptedGiven = true;
  p.NextToken();
}

void TDataQuery::ParseNoJoinOptimize() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("NOJOINOPTIMIZE")) return;
  NoJoinOptimize = true;
  p.NextToken();
}

void TDataQuery::ParseEndOfStatement() {
  TExpressionParser& p = Parser();
  // One semicolon ends the statement and is read; the tokens after it are not looked at here.
  if (p.IsTokenType(';')) {
    p.NextToken();
    return;
  }
  if (p.IsTokenType(ttEnd)) return;
  RaiseMessage("End of " + std::string(StatementKindText(StatementKind)) + " statement expected, " +
               "instead found " + "'" + p.GetTokenText() + "'");
}

}  // namespace ordo::sql
