// The grammars of the definition statements: CREATE TABLE, CREATE INDEX,
// ALTER TABLE, DROP TABLE and DROP INDEX, with their column options,
// primary key, index options and table options.
//
// Options are read in one fixed order each; an option written out of that
// order is not recognised where it stands and ends up at the next required
// token. Names and texts that would not fit the stored descriptors are
// refused here, before anything is written: a stored name holds 30
// characters, a description, default, minimum or maximum text 50.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "engine/sql/clause_wrappers.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace ordo::sql {

namespace {

// Descriptor widths the definitions are stored in.
constexpr size_t kStoredNameMax = 30;
// Applies to each text read by ParseOptionText, the table's description as well as the column
// options.
constexpr size_t kStoredTextMax = 50;
// Upper bound handed to ParseIntegerToken before a value is narrowed to uint16_t. Without it 65536
// would wrap to 0.
constexpr int64_t kU16Max = UINT16_MAX;

// Words that end the column list of CREATE TABLE.
constexpr std::initializer_list<const char*> kColumnListEnd = {
    "CONSTRAINT", "PRIMARY", "UNIQUE",      "ASC",  "ASCENDING", "DESC",      "DESCENDING",
    "NOCASE",     "TEXT",    "DESCRIPTION", "BLOB", "LANGUAGE",  "ENCRYPTED", "USER"};
// Words that start a primary-key definition.
constexpr std::initializer_list<const char*> kPrimaryKeyStart = {
    "CONSTRAINT", "PRIMARY", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"};
// After a REDEFINE's first name (and type), these mean no new name follows.
constexpr std::initializer_list<const char*> kRedefineNameEnd = {
    "AT", "DESCRIPTION", "NOT", "DEFAULT", "MIN", "MINIMUM", "MAX", "MAXIMUM", "CHARCASE"};

// A quoted string counts as a name too, which lets names hold spaces.
bool IsName(const TExpressionParser& p) {
  return p.IsTokenType(ttIdentifier) || p.IsTokenType(ttString);
}

bool IsAnyKeyword(const TExpressionParser& p, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (p.IsKeyword(word)) return true;
  return false;
}

// Counts bytes: 30 pass, 31 are refused. For tables the callers hand in only the file name, so
// folders do not use up the limit.
void CheckStoredName(const TExpressionParser& p, const std::string& name) {
  if (name.size() > kStoredNameMax)
    p.RaiseError("Name '" + name + "' is longer than " + std::to_string(kStoredNameMax) +
                 " characters");
}

}  // namespace

// StatementKind must be set before the call. Kinds other than the five listed fall through without
// reading a token.
void TDataQuery::ParseDefinitionStatement() {
  switch (StatementKind) {
    case skCreateTable:
      ParseCreateTable();
      break;
    case skCreateIndex:
      ParseCreateIndex();
      break;
    case skAlterTable:
      ParseAlterTable();
      break;
    case skDropTable:
      ParseDropTable();
      break;
    case skDropIndex:
      ParseDropIndex();
      break;
    default:
      break;
  }
}

// Once IF is read, NOT and EXISTS are both required. The flag is set only after all three words
// have matched, and is left alone when the clause is absent.
void TDataQuery::ParseIfNotExists() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("IF")) return;
  p.NextToken();
  if (!p.IsKeyword("NOT")) RaiseFound("NOT keyword expected after IF keyword, instead found '");
  p.NextToken();
  if (!p.IsKeyword("EXISTS"))
    RaiseFound("EXISTS keyword expected after NOT keyword, instead found '");
  p.NextToken();
  IfNotExists = true;
}

void TDataQuery::ParseIfExists() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("IF")) return;
  p.NextToken();
  if (!p.IsKeyword("EXISTS"))
    RaiseFound("EXISTS keyword expected after IF keyword, instead found '");
  p.NextToken();
  IfExists = true;
}

// Sets Memory and TargetTable for the statement. The name is checked on the full text before
// CutText limits it, so the cut cannot bring an overlong name under the limit.
void TDataQuery::ParseTargetTable(std::string_view errorPrefix) {
  ReadTableReference(errorPrefix, errorPrefix, Memory, TargetTable);
  CheckStoredName(Parser(), TableFileName(TargetTable));
  TargetTable = CutText(TargetTable, kSqlTextMax);
}

// Expects the option's keyword as the current token and leaves the token after the value current.
// Values are kept as text whatever their kind, with no comparison against the column's type here:
// DEFAULT 3 gives "3".
std::string TDataQuery::ParseOptionText() {
  TExpressionParser& p = Parser();
  // The keyword as written names the option in the messages.
  const std::string word = p.GetTokenText();
  p.NextToken();
  std::string text;
  // The sign arrives as a token of its own and has to be joined to the number. -10 becomes "-10",
  // while +10 becomes "10"; a sign before anything but a number is refused.
  if (p.IsTokenType('-') || p.IsTokenType('+')) {
    // A signed number is one value: MIN -10.
    text = p.IsTokenType('-') ? "-" : "";
    p.NextToken();
    if (!p.IsTokenType(ttInteger) && !p.IsTokenType(ttFloat))
      RaiseFound("Number expected after sign in " + word + " clause, instead found '");
    text += p.GetTokenText();
  } else if (p.IsTokenType(ttString) || p.IsTokenType(ttIdentifier) ||
             p.IsTokenType(ttBracketName) || p.IsTokenType(ttInteger) || p.IsTokenType(ttFloat) ||
             p.IsTokenType(ttCharConst)) {
    text = p.GetTokenText();
  } else {
    RaiseFound("Text expected after " + word + " keyword, instead found '");
  }
  // The length is taken after joining, so a minus sign counts as one of the 50 characters.
  if (text.size() > kStoredTextMax)
    RaiseMessage(word + " text '" + text + "' is longer than " + std::to_string(kStoredTextMax) +
                 " characters");
  p.NextToken();
  return text;
}

// Each option is tried once, in the order written here: NOT NULL DEFAULT 3 is read whole, but
// after DEFAULT 3 NOT NULL the method returns with NOT still current. The Given flags record that
// an option was written, which the value alone cannot show: CHARCASE NOCHANGE stores 0, and only
// CharCaseGiven tells it from silence. AT is recognised for ALTER TABLE only.
void TDataQuery::ParseColumnOptions(TCreateField& field, bool alter) {
  TExpressionParser& p = Parser();
  if (alter && p.IsKeyword("AT")) {
    p.NextToken();
    field.Position = static_cast<uint16_t>(
        ParseIntegerToken("Integer value expected after AT keyword, instead found '", 0, kU16Max));
    p.NextToken();
  }
  if (p.IsKeyword("DESCRIPTION")) {
    field.Description = ParseOptionText();
    field.DescriptionGiven = true;
  }
  if (p.IsKeyword("NOT")) {
    p.NextToken();
    if (!p.IsKeyword("NULL"))
      RaiseFound("NULL keyword expected after NOT keyword, instead found '");
    p.NextToken();
    field.Required = true;
    field.RequiredGiven = true;
  }
  if (p.IsKeyword("DEFAULT")) {
    field.Default = ParseOptionText();
    field.DefaultGiven = true;
  }
  if (p.IsKeyword("MIN") || p.IsKeyword("MINIMUM")) {
    field.Minimum = ParseOptionText();
    field.MinimumGiven = true;
  }
  if (p.IsKeyword("MAX") || p.IsKeyword("MAXIMUM")) {
    field.Maximum = ParseOptionText();
    field.MaximumGiven = true;
  }
  if (p.IsKeyword("CHARCASE")) {
    p.NextToken();
    if (p.IsKeyword("UPPER"))
      field.CharCase = 2;
    else if (p.IsKeyword("LOWER"))
      field.CharCase = 1;
    else if (p.IsKeyword("NOCHANGE"))
      field.CharCase = 0;
    else
      RaiseFound(
          "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '");
    field.CharCaseGiven = true;
    p.NextToken();
  }
}

// Shared by CREATE INDEX and primary keys. The order is UNIQUE, direction, NOCASE. ASC is consumed
// without setting anything, because an index is ascending unless Descending is set.
void TDataQuery::ParseIndexOptions(TCreateIndex& index) {
  TExpressionParser& p = Parser();
  if (p.IsKeyword("UNIQUE")) {
    index.Unique = true;
    p.NextToken();
  }
  if (p.IsKeyword("ASC") || p.IsKeyword("ASCENDING")) {
    p.NextToken();
  } else if (p.IsKeyword("DESC") || p.IsKeyword("DESCENDING")) {
    index.Descending = true;
    p.NextToken();
  }
  if (p.IsKeyword("NOCASE")) {
    index.CaseInsensitive = true;
    p.NextToken();
  }
}

// Reads a parenthesised list of at least one column into index.Columns. The messages are
// parameters because TEXT INDEX words its errors differently.
void TDataQuery::ParseIndexColumnList(TCreateIndex& index, bool refuseQualified,
                                      std::string_view leftMessage, std::string_view rightMessage) {
  TExpressionParser& p = Parser();
  if (!p.IsTokenType('(')) RaiseFound(leftMessage);
  p.NextToken();
  for (;;) {
    ParseIndexColumn(*this, index);
    // The newest column sits at the far end of the Left chain, so the check after each column
    // needs to look at that one only. For (a, s.b) the first pass finds no table name and the
    // second finds "s".
    if (refuseQualified) {
      const TExpToken* last = index.Columns;
      while (last->Left != nullptr) last = last->Left;
      if (!last->TableName.empty())
        RaiseMessage("Invalid use of table correlation name '" + last->TableName + "'" +
                     " specified in indexed columns");
    }
    if (!p.IsTokenType(',')) break;
    p.NextToken();
  }
  if (!p.IsTokenType(')')) RaiseFound(rightMessage);
  p.NextToken();
}

// The strict form, used by CREATE INDEX and primary keys. TEXT INDEX calls ParseIndexColumnList
// directly and does not refuse qualified columns.
void TDataQuery::ParseIndexColumns(TCreateIndex& index) {
  ParseIndexColumnList(index, true, "Left parentheses expected, instead found '",
                       "Right parentheses expected, instead found '");
}

// The stored codes do not follow the order of the tests: NONE is 0, DUPBYTE 1, TRAILBYTE 2 and
// FULL 3. Without COMPRESS the index keeps the value it had.
void TDataQuery::ParseCompression(TCreateIndex& index) {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("COMPRESS")) return;
  p.NextToken();
  if (p.IsKeyword("FULL"))
    index.Compression = 3;
  else if (p.IsKeyword("DUPBYTE"))
    index.Compression = 1;
  else if (p.IsKeyword("TRAILBYTE"))
    index.Compression = 2;
  else if (p.IsKeyword("NONE"))
    index.Compression = 0;
  else
    RaiseFound(
        "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead "
        "found '");
  p.NextToken();
}

// Appends the key to CreateIndexes and returns it so that ParseAlterItem can mark it as added or
// redefined. The vector holds pointers, so the reference stays valid when more indexes are
// appended.
TCreateIndex& TDataQuery::ParsePrimaryKey() {
  TExpressionParser& p = Parser();
  CreateIndexes.push_back(std::make_unique<TCreateIndex>(*this));
  TCreateIndex& index = *CreateIndexes.back();
  if (p.IsKeyword("CONSTRAINT")) {
    // The constraint's name is not kept: the primary index has none.
    p.NextToken();
    p.NextToken();
  }
  ParseIndexOptions(index);
  if (!p.IsKeyword("PRIMARY")) RaiseFound("PRIMARY keyword expected, instead found '");
  p.NextToken();
  if (!p.IsKeyword("KEY"))
    RaiseFound("KEY keyword expected after PRIMARY keyword, instead found '");
  p.NextToken();
  ParseIndexColumns(index);
  ParseCompression(index);
  return index;
}

// The primary key and the table options stand inside the parentheses, after the columns. An option
// written behind the closing one, as in (a INTEGER) ENCRYPTED WITH 'x', is therefore met by
// ParseEndOfStatement and refused.
void TDataQuery::ParseCreateTable() {
  TExpressionParser& p = Parser();
  p.NextToken();  // TABLE
  ParseIfNotExists();
  ParseTargetTable("Table name expected after CREATE TABLE keywords, instead found '");
  if (!p.IsTokenType('('))
    RaiseFound("Left parentheses expected before list of table columns, instead found '");
  p.NextToken();
  // After a comma, one of the end words closes the list instead of starting another column: in (a
  // INTEGER, PRIMARY KEY (a)) the loop stops at PRIMARY.
  while (!p.IsTokenType(')') && !IsAnyKeyword(p, kColumnListEnd)) {
    CreateFields.push_back(std::make_unique<TCreateField>(*this));
    TCreateField& field = *CreateFields.back();
    // The last argument is true where a column needs a type, in CREATE TABLE and ADD, and false
    // for DROP and REDEFINE, which may go without one.
    ParseColumnDefinition(*this, field, true);
    if (!p.IsTokenType(',')) {
      // Column options are tried before table options, so the comma decides who owns a
      // DESCRIPTION. In a INTEGER DESCRIPTION 'x' it belongs to the column; in a INTEGER,
      // DESCRIPTION 'x' the loop has ended and it belongs to the table.
      ParseColumnOptions(field, false);
      if (!p.IsTokenType(',')) break;
    }
    p.NextToken();
  }
  if (IsAnyKeyword(p, kPrimaryKeyStart)) ParsePrimaryKey();
  ParseTableOptions(false);
  if (!p.IsTokenType(')'))
    RaiseFound("Right parentheses expected after CREATE TABLE statement, instead found '");
  p.NextToken();
  ParseEndOfStatement();
}

// Starts on the token right after CREATE, since the options come before INDEX; there is no leading
// word to skip as in ParseCreateTable. This is also why CREATE UNIQUE TABLE t is reported as a
// missing INDEX keyword.
void TDataQuery::ParseCreateIndex() {
  TExpressionParser& p = Parser();
  CreateIndexes.push_back(std::make_unique<TCreateIndex>(*this));
  TCreateIndex& index = *CreateIndexes.back();
  ParseIndexOptions(index);
  if (!p.IsKeyword("INDEX")) RaiseFound("INDEX keyword expected, instead found '");
  p.NextToken();
  ParseIfNotExists();
  if (!IsName(p)) RaiseFound("Index name expected after INDEX keyword, instead found '");
  index.IndexName = p.GetTokenText();
  CheckStoredName(p, index.IndexName);
  p.NextToken();
  if (!p.IsKeyword("ON")) RaiseFound("ON keyword expected after index name, instead found '");
  p.NextToken();
  ParseTargetTable("Table name expected after ON keyword, instead found '");
  ParseIndexColumns(index);
  ParseCompression(index);
  ParseEndOfStatement();
}

void TDataQuery::ParseAlterTable() {
  TExpressionParser& p = Parser();
  p.NextToken();  // TABLE
  ParseTargetTable("Table name expected after ALTER TABLE keywords, instead found '");
  // A comma may lead to another item or to the table options: in ADD b DATE, DESCRIPTION 'x' the
  // loop test fails at DESCRIPTION and ParseTableOptions takes over. A statement with no items at
  // all is accepted.
  while (p.IsKeyword("ADD") || p.IsKeyword("REDEFINE") || p.IsKeyword("DROP")) {
    ParseAlterItem();
    if (!p.IsTokenType(',')) break;
    p.NextToken();
  }
  ParseTableOptions(true);
  ParseEndOfStatement();
}

// The caller's loop guarantees that the current word is ADD, REDEFINE or DROP, so neither of the
// first two means DROP. Added, redefined and dropped things share CreateFields and CreateIndexes;
// readers of these lists must look at the Add, Redefine and Drop flags.
void TDataQuery::ParseAlterItem() {
  TExpressionParser& p = Parser();
  const bool add = p.IsKeyword("ADD");
  const bool redefine = p.IsKeyword("REDEFINE");
  p.NextToken();
  if (!add && !redefine) {
    // DROP: the primary key or one column.
    if (p.IsKeyword("CONSTRAINT") || p.IsKeyword("PRIMARY")) {
      CreateIndexes.push_back(std::make_unique<TCreateIndex>(*this));
      CreateIndexes.back()->Drop = true;
      if (p.IsKeyword("CONSTRAINT")) {
        p.NextToken();
        p.NextToken();
      }
      if (!p.IsKeyword("PRIMARY")) RaiseFound("PRIMARY keyword expected, instead found '");
      p.NextToken();
      if (!p.IsKeyword("KEY"))
        RaiseFound("KEY keyword expected after PRIMARY keyword, instead found '");
      p.NextToken();
      return;
    }
    if (p.IsKeyword("COLUMN")) p.NextToken();
    CreateFields.push_back(std::make_unique<TCreateField>(*this));
    TCreateField& field = *CreateFields.back();
    field.Drop = true;
    ParseColumnDefinition(*this, field, false);
    return;
  }
  // Tested before COLUMN is skipped, so a word such as UNIQUE directly after ADD starts a primary
  // key, whereas after ADD COLUMN it is handed to the column definition.
  if (IsAnyKeyword(p, kPrimaryKeyStart)) {
    TCreateIndex& index = ParsePrimaryKey();
    index.Add = add;
    index.Redefine = redefine;
    return;
  }
  if (p.IsKeyword("COLUMN")) p.NextToken();
  CreateFields.push_back(std::make_unique<TCreateField>(*this));
  TCreateField& field = *CreateFields.back();
  field.Add = add;
  field.Redefine = redefine;
  ParseColumnDefinition(*this, field, add);
  // In REDEFINE b bb CHAR(30) the first definition takes b, and bb is neither an end of the item
  // nor an option word, so a second definition is read. In REDEFINE a NOT NULL the word NOT
  // prevents that.
  if (redefine && !p.IsTokenType(ttEnd) && !p.IsTokenType(';') && !p.IsTokenType(',') &&
      !IsAnyKeyword(p, kRedefineNameEnd)) {
    // REDEFINE old new [type]: the second definition holds the first.
    ParseColumnDefinition(*this, field, false);
  }
  if (!p.IsTokenType(',')) ParseColumnOptions(field, true);
}

// Each clause returns at once when its keyword is absent, so this sequence of calls is the
// grammar's order. The user version is tried twice to take MAJOR and MINOR in either order.
// NOBACKUP is read for ALTER TABLE only.
void TDataQuery::ParseTableOptions(bool alter) {
  ParseTextIndexClause();
  ParseDescriptionClause();
  ParseBlobBlockSizeClause();
  ParseLanguageClause();
  ParseEncryptedClause();
  ParseUserVersionClause();
  ParseUserVersionClause();
  ParseLastAutoIncClause();
  if (alter) ParseNoBackupClause();
}

// The text index is kept in TextIndex, apart from CreateIndexes, so the latter holds only primary
// keys and ordinary indexes. STOP WORDS, SPACE CHARS and INCLUDE CHARS are read only behind TEXT
// INDEX, in that order.
void TDataQuery::ParseTextIndexClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("TEXT")) return;
  p.NextToken();
  if (!p.IsKeyword("INDEX"))
    RaiseFound("INDEX keyword expected after TEXT keyword, instead found '");
  p.NextToken();
  TextIndex = std::make_unique<TCreateIndex>(*this);
  ParseIndexColumnList(*TextIndex, false,
                       "Left parentheses expected after TEXTINDEX keyword, instead found '",
                       "Right parentheses expected after TEXT INDEX clause, instead found '");
  if (p.IsKeyword("STOP")) {
    p.NextToken();
    if (!p.IsKeyword("WORDS"))
      RaiseFound("WORDS keyword expected after STOP keyword, instead found '");
    p.NextToken();
    std::string text;
    ParseStopWords(*this, text);
    StopWords.clear();
    size_t at = 0;
    // Splits at spaces and skips runs of them. For 'the a an' the first word spans 0 to 3, the
    // next search starts at 3, and the last word has no space after it and takes the rest. A text
    // of blanks alone gives an empty list with StopWordsGiven still set.
    while (at < text.size()) {
      const size_t start = text.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      const size_t end = text.find(' ', start);
      StopWords.push_back(text.substr(start, end == std::string::npos ? end : end - start));
      at = end == std::string::npos ? text.size() : end;
    }
    StopWordsGiven = true;
  }
  const auto readSet = [&](const char* word, TCharacterSet& set) {
    if (!p.IsKeyword(word)) return;
    p.NextToken();
    if (!p.IsKeyword("CHARS"))
      RaiseFound(std::string("CHARS keyword expected after ") + word + " keyword, instead found '");
    p.NextToken();
    std::string text;
    ParseCharacterSet(*this, text);
    // The written characters replace the set instead of adding to it.
    set.fill(0);
    for (char c : text) {
      // One bit per character: '-' is 45, so byte 5 gets bit 5, the value 32. The cast to unsigned
      // matters because a char above 127 may be negative and would index outside the set.
      const auto b = static_cast<uint8_t>(c);
      set[b >> 3] = static_cast<uint8_t>(set[b >> 3] | (1u << (b & 7)));
    }
  };
  readSet("SPACE", SpaceChars);
  readSet("INCLUDE", IncludeChars);
}

void TDataQuery::ParseDescriptionClause() {
  if (!Parser().IsKeyword("DESCRIPTION")) return;
  Description = ParseOptionText();
  DescriptionGiven = true;
}

void TDataQuery::ParseBlobBlockSizeClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("BLOB")) return;
  p.NextToken();
  if (!p.IsKeyword("BLOCK"))
    RaiseFound("BLOCK keyword expected after BLOB keyword, instead found '");
  p.NextToken();
  if (!p.IsKeyword("SIZE"))
    RaiseFound("SIZE keyword expected after BLOCK keyword, instead found '");
  p.NextToken();
  BlobBlockSize = static_cast<uint16_t>(
      ParseIntegerToken("Integer value expected after SIZE keyword, instead found '", 0, kU16Max));
  BlobBlockSizeGiven = true;
  p.NextToken();
}

// Reads one version per call. If the same part is written twice, the later value stays.
void TDataQuery::ParseUserVersionClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("USER")) return;
  p.NextToken();
  const bool major = p.IsKeyword("MAJOR");
  if (!major && !p.IsKeyword("MINOR"))
    RaiseFound("MAJOR or MINOR keyword expected after USER keyword, instead found '");
  p.NextToken();
  if (!p.IsKeyword("VERSION"))
    RaiseFound(major ? "VERSION keyword expected after MAJOR keyword, instead found '"
                     : "VERSION keyword expected after MINOR keyword, instead found '");
  p.NextToken();
  const auto version = static_cast<uint16_t>(ParseIntegerToken(
      "Integer value expected after VERSION keyword, instead found '", 0, kU16Max));
  p.NextToken();
  if (major) {
    UserMajorVersion = version;
    UserMajorVersionGiven = true;
  } else {
    UserMinorVersion = version;
    UserMinorVersionGiven = true;
  }
}

void TDataQuery::ParseLastAutoIncClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("LAST")) return;
  p.NextToken();
  if (!p.IsKeyword("AUTOINC"))
    RaiseFound("AUTOINC keyword expected after LAST keyword, instead found '");
  p.NextToken();
  // Takes a signed number and moves past it itself, so no NextToken follows as it does after
  // ParseIntegerToken.
  const int32_t value = ParseNextAutoInc(*this);
  // -1 is the mark for "keep the table's value"; no other negative number
  // names a record id.
  if (value < 0)
    RaiseMessage("Integer value expected after AUTOINC keyword, instead found '" +
                 p.GetMarkedText() + "'");
  LastAutoInc = value;
}

void TDataQuery::ParseNoBackupClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("NOBACKUP")) return;
  NoBackup = true;
  p.NextToken();
}

void TDataQuery::ParseDropTable() {
  TExpressionParser& p = Parser();
  p.NextToken();  // TABLE
  ParseIfExists();
  ParseTargetTable("Table name expected after DROP TABLE keywords, instead found '");
  ParseEndOfStatement();
}

void TDataQuery::ParseDropIndex() {
  TExpressionParser& p = Parser();
  p.NextToken();  // INDEX
  ParseIfExists();
  // MEMORY is read here because the table's name comes from ParseIndexName, not from
  // ParseTargetTable, which handles it elsewhere.
  if (p.IsKeyword("MEMORY")) {
    Memory = true;
    p.NextToken();
  }
  constexpr const char* kNameMessage =
      "Table name expected after DROP INDEX keywords, instead found '";
  if (!IsName(p)) RaiseFound(kNameMessage);
  std::string table;
  std::string index;
  ParseIndexName(*this, table, kSqlTextMax, index, kSqlTextMax);
  // For db/t.ix the first read finds no dot and leaves "db" in index with table empty. The second
  // read gives "t" and "ix", and the parts are joined as db\t, with a backslash whichever slash
  // was written.
  if (table.empty() && (p.IsTokenType('\\') || p.IsTokenType('/'))) {
    // database\table.index: what was read is the database.
    const std::string database = index;
    p.NextToken();
    if (!IsName(p)) RaiseFound(kNameMessage);
    ParseIndexName(*this, table, kSqlTextMax, index, kSqlTextMax);
    if (!table.empty()) table = database + "\\" + table;
  }
  // Reached for a bare ix and also for db\ix, because the database is put in front only when a
  // table was found.
  if (table.empty())
    RaiseMessage("Index name must be written as table.index in DROP INDEX statement");
  CheckStoredName(p, TableFileName(table));
  CheckStoredName(p, index);
  TargetTable = CutText(table, kSqlTextMax);
  IndexName = index;
  ParseEndOfStatement();
}

}  // namespace ordo::sql
