// Random expressions of every operator and function, over random records,
// through the whole pipeline: parse, type check, evaluation with and without
// result tokens, filter preparation, flattening in both layouts and reading
// back. Bad input may only raise engine errors; nothing crashes, reads out of
// bounds (under the sanitizers) or keeps a pooled node.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/filter_prep.h"
#include "engine/expr/flat_tree.h"
#include "engine/expr/testing/expr_fakes.h"
#include "engine/expr/testing/fake_record.h"
#include "engine/expr/type_check.h"
#include "engine/expr/value_access.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "platform/format_settings.h"

namespace ordo {
namespace {

using test::TFakeColumn;
using test::TFakeColumns;
using test::TFakeRecord;

// The order matters: Fill chooses values by 1-based position, with 1 and 8 as the text columns, so
// moving or inserting a column means renumbering its cases. The names are those that the generated
// expressions refer to.
std::vector<TFakeColumn> Columns() {
  return {{"S", eftString, 0, 21, 0, ""},    {"I", eftInteger, 0, 4, 0, ""},
          {"F", eftFloat, 0, 8, 0, ""},      {"B", eftBCD, 0, 34, 2, ""},
          {"D", eftDate, 0, 4, 0, ""},       {"T", eftTime, 0, 4, 0, ""},
          {"TS", eftTimeStamp, 0, 8, 0, ""}, {"M", eftBlob, efsMemo, 8, 0, ""},
          {"L", eftBoolean, 0, 2, 0, ""},    {"SI", eftSmallInt, 0, 2, 0, ""},
          {"BI", eftLargeInt, 0, 8, 0, ""},  {"W", eftWord, 0, 2, 0, ""}};
}

// Writes random expression texts and fills random records from one generator, so every draw shifts
// all later ones. Operands of + may be evaluated in either order, so the texts of a seed can
// differ between toolchains. Types are not matched on purpose of the grammar alone: many texts
// parse and are then refused by the type check.
class TGen {
 public:
  explicit TGen(uint32_t seed) : rng_(seed) {}
  // Gives 0 .. n - 1; n must be positive, as 0 would divide by zero.
  int R(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  // N is deduced from the braced list at the call. The list itself is temporary, but the pointer
  // returned is to a string literal and stays valid.
  template <size_t N>
  const char* Pick(const char* const (&a)[N]) {
    return a[R(N)];
  }

  std::string Value(int depth) {
    // Columns appear bare and qualified, with T serving both as a column and as the table name
    // given to the type check. Several numbers sit at the edge of a type: 65535, 2147483647 and
    // 9223372036854775807 are the largest 16-bit unsigned, 32-bit and 64-bit signed values.
    static const char* const leaves[] = {"S",
                                         "I",
                                         "F",
                                         "B",
                                         "D",
                                         "T",
                                         "TS",
                                         "M",
                                         "L",
                                         "SI",
                                         "BI",
                                         "W",
                                         "0",
                                         "1",
                                         "-1",
                                         "2147483647",
                                         "7",
                                         "2.5",
                                         "1E300",
                                         "-1E300",
                                         "'abc'",
                                         "''",
                                         "'%a_'",
                                         "'2020-02-29'",
                                         "'12:30'",
                                         "'2020-01-01 10:00'",
                                         "#0",
                                         "#65",
                                         "NULL",
                                         "TRUE",
                                         "FALSE",
                                         "CURRENT_DATE",
                                         "CURRENT_TIME",
                                         "CURRENT_TIMESTAMP",
                                         "9223372036854775807",
                                         "65535",
                                         "'x*'",
                                         "'*'",
                                         "T.S",
                                         "T.I",
                                         "'C:\\Datos\\T.DAT'.D",
                                         "[T].[TS]"};
    if (depth <= 0) return Pick(leaves);
    const int d = depth - 1;
    // Draws 16 to 30 fall to the default, so nearly half of the calls stop at a leaf even with
    // depth left. Every other branch passes a smaller depth on, which bounds the nesting.
    switch (R(31)) {
      case 0:
        return "(" + Value(d) + " " + Pick({"+", "-", "*", "/", "||"}) + " " + Value(d) + ")";
      case 1:
        // Pick returns a bare pointer, which cannot be added to a literal, so one side has to be a
        // std::string first.
        return std::string(Pick({"-", "+"})) + "(" + Value(d) + ")";
      case 2:
        return std::string(Pick({"UPPER", "LOWER", "LENGTH", "ABS"})) + "(" + Value(d) + ")";
      case 3:
        return "SUBSTRING(" + Value(d) + " FROM " + Value(d) + (R(2) ? " FOR " + Value(d) : "") +
               ")";
      case 4:
        return "REPLACE(" + Value(d) + " WITH " + Value(d) + " IN " + Value(d) + ")";
      case 5:
        return std::string(Pick({"POS", "OCCURS"})) + "(" + Value(d) + " IN " + Value(d) + ")";
      case 6:
        // The trim text is not always one constant character: 'ab' has two, and S changes from
        // record to record.
        return std::string("TRIM(") + Pick({"LEADING", "TRAILING", "BOTH"}) + " " +
               Pick({"'a'", "' '", "#0", "'ab'", "S"}) + " FROM " + Value(d) + ")";
      case 7:
        return "CAST(" + Value(d) + " AS " +
               Pick({"SMALLINT",       "WORD",       "INTEGER", "LARGEINT",   "AUTOINC",
                     "DECIMAL(10, 2)", "NUMERIC(5)", "FLOAT",   "MONEY",      "CHAR(5)",
                     "VARCHAR(250)",   "BYTES(4)",   "DATE",    "TIME",       "TIMESTAMP",
                     "BOOLEAN",        "BLOB",       "MEMO",    "BLOB(1, 1)", "GRAPHIC"}) +
               ")";
      case 8:
        return std::string("EXTRACT(") +
               Pick({"YEAR", "MONTH", "WEEK", "DAY", "DAYOFWEEK", "DAYOFYEAR", "HOUR", "MINUTE",
                     "SECOND"}) +
               " FROM " + Value(d) + ")";
      case 9:
        // 5 and 32 lie beyond the 4 decimals from which RoundCurrency leaves an amount as it is.
        return "ROUND(" + Value(d) +
               (R(2) ? std::string(" TO ") + Pick({"0", "2", "32", "5"}) : "") + ")";
      case 10:
        return "IF(" + Cond(d) + ", " + Value(d) + ", " + Value(d) + ")";
      case 11:
        return "IFNULL(" + Value(d) + ", " + Value(d) + ", " + Value(d) + ")";
      case 12:
        return "COALESCE(" + Value(d) + ", " + Value(d) + (R(2) ? ", " + Value(d) : "") + ")";
      case 13:
        return std::string(Pick({"SUM", "MIN", "MAX", "AVG", "COUNT", "RUNSUM"})) + "(" + Value(d) +
               ")";
      case 14:
        return std::string(Pick({"TEXTSEARCH", "TEXTOCCURS"})) + "(" + Value(d) + " IN " +
               Pick({"S", "M", "T.S"}) + ")";
      case 15:
        return Growth(1 + R(3));
      default:
        return Value(0);
    }
  }

  // A text that grows fast: REPLACE('a' WITH X IN X) squares the length of
  // a text of 'a's, and joining doubles it, so a few levels pass the largest
  // value a node holds while every operand below stays small.
  std::string Growth(int depth) {
    // The 16-character text is listed twice so that half of the draws start from it.
    if (depth <= 0) return Pick({"'a'", "'aaaaaaaaaaaaaaaa'", "'aaaaaaaaaaaaaaaa'", "S"});
    // Generated once and used twice, so both operands are the same text. With 16 'a's at the
    // bottom, three squaring levels give 256, then 65536, then 4294967296 characters.
    const std::string x = Growth(depth - 1);
    switch (R(4)) {
      case 0:
        return "(" + x + " || " + x + ")";
      case 1:
        return "REPLACE('a' WITH 'aa' IN " + x + ")";
      default:
        return "REPLACE('a' WITH " + x + " IN " + x + ")";
    }
  }

  std::string Cond(int depth) {
    // Depth stays at 0 once it gets there, and case 0 can still call Cond again. The recursion
    // dies out because only one draw in nine does so, adding 2/9 of a call on average.
    const int d = depth > 0 ? depth - 1 : 0;
    switch (R(9)) {
      case 0:
        return "(" + Cond(d) + (R(2) ? " AND " : " OR ") + Cond(d) + ")";
      case 1:
        // Without parentheses, the parser's precedence decides how much NOT covers.
        return "NOT " + Value(d) + " " + Pick({"=", "<", ">"}) + " " + Value(d);
      case 2:
        return Value(d) + (R(2) ? " NOT" : "") + " LIKE " + Value(d);
      case 3:
        return Value(d) + (R(2) ? " NOT" : "") + " BETWEEN " + Value(d) + " AND " + Value(d);
      case 4:
        return Value(d) + (R(2) ? " NOT" : "") + " IN (" + Value(d) + ", " + Value(d) + ")";
      case 5:
        return Value(d) + (R(2) ? " IS NULL" : " IS NOT NULL");
      case 6:
        return Pick({"L", "NOT L", "TEXTSEARCH('a' IN S)"});
      default:
        return Value(d) + " " + Pick({"=", "<>", "<", ">", "<=", ">="}) + " " + Value(d);
    }
  }

  void Fill(TFakeRecord& r) {
    // One field in five is NULL, so operators meet it beside ordinary values in the same record.
    auto null = [&] { return R(5) == 0; };
    const uint16_t n = static_cast<uint16_t>(r.Fields.size());
    for (uint16_t f = 1; f <= n; ++f) {
      if (null()) {
        r.SetNull(f);
        continue;
      }
      switch (f) {
        case 1:
        case 8: {
          std::string s;
          // Up to five characters, among them both LIKE wildcards and a byte above 127, which goes
          // negative where char is signed.
          for (int i = R(6); i > 0; --i) s += Pick({"a", "b", "%", "_", " ", "\xE1", "*"});
          r.SetText(f, s);
          break;
        }
        case 2:
          r.Set<int32_t>(f, static_cast<int32_t>(rng_()));
          break;
        case 3:
          // Half of the values are eighths from -125 to 125, which a double holds exactly; the
          // others are whole multiples of 1048576.
          r.Set<double>(f, R(2) ? (R(2001) - 1000) / 8.0
                                : static_cast<double>(static_cast<int64_t>(rng_() << 20)));
          break;
        case 4: {
          TBCD bcd;
          // Currency counts ten-thousandths, so this range is -100 to 100.
          CurrencyToBCD(2, bcd, static_cast<int64_t>(rng_() % 2000001) - 1000000);
          // The BCD bytes are stored directly, so the null mark has to be cleared here too; Fields
          // counts from 0 while f counts from 1.
          r.Fields[f - 1].IsNull = false;
          r.Fields[f - 1].Bytes.assign(reinterpret_cast<const char*>(&bcd), sizeof bcd);
          break;
        }
        case 5:
          // Three in four are ordinary day numbers, the rest any 32-bit pattern, negative ones
          // included.
          r.Set<int32_t>(f, R(4) ? 730000 + R(20000) : static_cast<int32_t>(rng_()));
          break;
        case 6:
          // Milliseconds of the day, below 86400000, except for one in four that may be far
          // outside it.
          r.Set<int32_t>(f, R(4) ? R(86400000) : static_cast<int32_t>(rng_()));
          break;
        case 7:
          // Days times 86400000 plus the milliseconds of the day: day 730000 starts at
          // 63072000000000, still exact in a double. The 1e300 values fit no integer type, so
          // converting them without a range check would be undefined.
          r.Set<double>(
              f, R(4) ? (730000.0 + R(20000)) * 86400000.0 + R(86400000) : (R(2) ? 1e300 : -1e300));
          break;
        case 9:
          // 2 is included so that a flag other than 0 and 1 is read as well.
          r.Set<uint16_t>(f, static_cast<uint16_t>(R(3)));
          break;
        case 10:
          r.Set<int16_t>(f, static_cast<int16_t>(rng_()));
          break;
        case 11:
          // INT64_MIN has no positive counterpart, so negating it or taking its absolute value
          // overflows.
          r.Set<int64_t>(f, R(2) ? static_cast<int64_t>(rng_()) : INT64_MIN);
          break;
        default:
          r.Set<uint16_t>(f, static_cast<uint16_t>(rng_()));
          break;
      }
    }
  }

 private:
  std::mt19937 rng_;
};

TEST(ExpressionPipelineFuzz, RandomExpressionsOnlyRaiseEngineErrors) {
  // Compared again at the end, so nodes already in use before the test do not count against it.
  const int64_t before = ExpTokensInUse();
  TGen gen(4242);
  TFakeColumns columns(Columns());
  std::vector<TFakeRecord> records;
  for (int i = 0; i < 8; ++i) {
    records.emplace_back(Columns().size());
    gen.Fill(records.back());
  }
  // Errors are an accepted outcome, so a pipeline that refused everything would pass without these
  // counts and their lower bounds.
  int checked = 0;
  int evaluated = 0;
  int tooLarge = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = gen.R(3) ? gen.Cond(1 + gen.R(3)) : gen.Value(1 + gen.R(3));
    // Gives 150 of the 3000 rounds to fast-growing texts. The ordinary text is still drawn first,
    // so the generator moves on in these rounds as well.
    if (i % 20 == 0) text = "LENGTH(" + gen.Growth(3) + ") > " + gen.Value(0);
    SCOPED_TRACE(text);
    try {
      TExpressionParser parser;
      // The type check below gets the same code, because the handler accepts no other one besides
      // the error for an oversized value.
      parser.ErrorCode = ORDO_INVALIDFILTER;
      parser.ContextName = "filter expression";
      parser.SetText(text);
      parser.NextToken();
      TExpTreeHolder tree(parser.ParseWholeExpression(pfPredicates | pfAggregates));
      CheckExpressionTypes(ORDO_INVALIDFILTER, "", "T", true, true, &TFakeColumns::Resolve,
                           &columns, nullptr, tree.get(), "filter expression");
      ++checked;
      TExpTreeHolder prepared(PrepareFilterTree(tree.get(), nullptr, nullptr, 0, 0, false, true));
      // The try block surrounds the whole loop, so an error on one record also skips the remaining
      // records and the flattening of this expression.
      for (auto& r : records) {
        TTokenHolder v(EvaluateExpression(tree.get(), &r, nullptr, &TFakeRecord::Read, 0, 0));
        TTokenHolder p(EvaluateExpression(prepared.get(), &r, nullptr, &TFakeRecord::Read, 0, 0));
        if (v->DataType == eftBoolean) {
          // Without prefix wildcards and case folding the prepared tree
          // answers exactly as the checked one, with or without tokens.
          const bool plain = EvaluateCondition(tree.get(), &r, nullptr, &TFakeRecord::Read, 0, 0);
          EXPECT_EQ(plain, values::LoadFlag(*v) != 0);
          EXPECT_EQ(EvaluateCondition(prepared.get(), &r, nullptr, &TFakeRecord::Read, 0, 0),
                    plain);
          EXPECT_EQ(values::LoadFlag(*p) != 0, plain);
        }
        ++evaluated;
      }
      std::vector<uint8_t> buffer;
      const int32_t length = WriteExpressionTree(prepared.get(), buffer);
      TExpToken* back = nullptr;
      // The reader must use up exactly the bytes written; a shorter or longer count means the two
      // sides disagree on the layout.
      EXPECT_EQ(ReadExpressionTree(buffer.data(), length, back), length);
      TExpTreeHolder backHolder(back);
      EXPECT_TRUE(SameExpressionTrees(prepared.get(), back));
      // The arguments are moved within the tree itself, so this works on a copy. The legacy layout
      // is only written, not read back.
      TExpTreeHolder copy(CopyExpressionTree(prepared.get()));
      MoveArgumentsToChildren(copy.get());
      WriteLegacyExpressionTree(copy.get(), buffer);
    } catch (const EOrdoEngineError& e) {
      // A filter error, or a text grown beyond the largest value.
      if (e.ErrorCode == ORDO_INVALIDBLOBLEN)
        ++tooLarge;
      else
        EXPECT_EQ(e.ErrorCode, ORDO_INVALIDFILTER) << e.what();
      EXPECT_LE(e.ContextStrings[ceMessage].size(), 255u);
    }
  }
  EXPECT_GT(checked, 500);
  // Counts records rather than expressions, up to 8 for each, so more than 500 expressions must
  // contribute.
  EXPECT_GT(evaluated, 4000);
  EXPECT_GT(tooLarge, 0);
  // The holders of every round are gone by now, including rounds cut short by an error, so any
  // difference is a node that was not returned.
  EXPECT_EQ(ExpTokensInUse(), before);
}

}  // namespace
}  // namespace ordo
