// INSERT ... SELECT into a table with a primary and two secondary indexes,
// with the source's keys in ascending, descending, random and duplicate
// order: the copy holds every row as the source does, each index finds
// what the source's finds and the table verifies clean; a row part-way
// that collides with the target's primary key leaves exactly the
// intervals committed before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/sql/testing/select_fixture.h"

namespace ordo::sql {
namespace {

using Rows = std::vector<std::string>;

constexpr int32_t kRows = 3000;
constexpr int32_t kInterval = 250;

enum class TOrder { kAscending, kDescending, kRandom, kDuplicates };

struct TOrderCase {
  const char* Name;
  TOrder Order;
};

const TOrderCase kOrders[] = {
    {"ascending", TOrder::kAscending},
    {"descending", TOrder::kDescending},
    {"random", TOrder::kRandom},
    {"duplicates", TOrder::kDuplicates},
};

class InsertOrderTest : public test::TSelectFixture,
                        public ::testing::WithParamInterface<TOrderCase> {
 protected:
  // s and t of the same shape: ID the primary key, K and G indexed. s's
  // rows in the case's order (the order the statement walks them): ID and
  // K ascending, both descending, both a random permutation, or ID
  // ascending with K and G repeating few values. Ids answers the IDs in
  // that order.
  void Make(TOrder order) {
    for (const char* table : {"s", "t"}) {
      Run(std::string("CREATE TABLE ") + table +
          " (id INTEGER, k INTEGER, g INTEGER, nombre CHAR(40), PRIMARY KEY (id))");
      Run(std::string("CREATE INDEX ") + table + "k ON " + table + " (k)");
      Run(std::string("CREATE INDEX ") + table + "g ON " + table + " (g)");
    }
    Ids.resize(kRows);
    std::iota(Ids.begin(), Ids.end(), 1);
    std::vector<int32_t> keys = Ids;
    std::mt19937 random(53);
    switch (order) {
      case TOrder::kAscending:
        break;
      case TOrder::kDescending:
        std::reverse(Ids.begin(), Ids.end());
        std::reverse(keys.begin(), keys.end());
        break;
      case TOrder::kRandom:
        std::shuffle(Ids.begin(), Ids.end(), random);
        std::shuffle(keys.begin(), keys.end(), random);
        break;
      case TOrder::kDuplicates:
        for (int32_t& k : keys) k %= 7;
        break;
    }
    std::vector<ordo::test::TRecordValues> rows;
    for (int32_t i = 0; i < kRows; ++i) {
      const int64_t g = order == TOrder::kDuplicates ? Ids[i] % 3 : Ids[i] % 100;
      rows.push_back({int64_t{Ids[i]}, int64_t{keys[i]}, g,
                      "nombre " + std::to_string(Ids[i] * 7919 % 10007)});
    }
    Fill("s", rows);
  }
  Rows Of(const std::string& text) {
    Rows rows = Select(text);
    Statement.reset();
    return rows;
  }
  // What each index of t finds against s's: whole walks in its order and
  // ranges through it.
  void ExpectIndexesAsTheSources(const std::string& where) {
    for (const char* order : {"id", "k, id", "g, id"}) {
      const std::string tail = where + " ORDER BY " + order;
      EXPECT_EQ(Of("SELECT * FROM t" + tail), Of("SELECT * FROM s" + tail)) << tail;
    }
    for (int32_t from : {0, 1, 5, 700, 1499, 2998}) {
      for (const char* column : {"id", "k", "g"}) {
        const std::string range = std::string(" WHERE ") + column + " >= " +
                                  std::to_string(from) + " AND " + column + " < " +
                                  std::to_string(from + 40);
        const std::string and_where = where.empty() ? "" : " AND " + where.substr(7);
        EXPECT_EQ(Of("SELECT COUNT(*), SUM(id) FROM t" + range + and_where),
                  Of("SELECT COUNT(*), SUM(id) FROM s" + range + and_where))
            << range;
      }
    }
  }
  std::vector<int32_t> Ids;
};

TEST_P(InsertOrderTest, TheCopyHoldsEveryRowAndEveryIndexFindsIt) {
  Make(GetParam().Order);
  EXPECT_EQ(Run("INSERT INTO t SELECT * FROM s COMMIT INTERVAL " + std::to_string(kInterval))
                .RowsAffected,
            kRows);
  Statement.reset();
  ExpectIndexesAsTheSources("");
  EXPECT_TRUE(VerifiesClean("t"));
  // A second copy of every row (new ids above the first's) into the
  // indexes the first left.
  EXPECT_EQ(Run("INSERT INTO t SELECT id + 100000, k, g, nombre FROM s").RowsAffected, kRows);
  Statement.reset();
  EXPECT_EQ(Of("SELECT COUNT(*), SUM(k), SUM(g) FROM t WHERE id > 100000"),
            Of("SELECT COUNT(*), SUM(k), SUM(g) FROM s"));
  ExpectIndexesAsTheSources(" WHERE id < 100000");
  EXPECT_TRUE(VerifiesClean("t"));
}

TEST_P(InsertOrderTest, ACollidingRowLeavesTheIntervalsCommittedBeforeIt) {
  Make(GetParam().Order);
  // The walk's row at each of these positions (from 0) is already in t.
  for (const int32_t at : {0, 1, kInterval - 1, kInterval, 1234, kRows - 1}) {
    SCOPED_TRACE("colliding row " + std::to_string(at));
    Run("DELETE FROM t");
    Statement.reset();
    Run("INSERT INTO t VALUES (" + std::to_string(Ids[at]) + ", -1, -1, 'antes')");
    Statement.reset();
    EXPECT_EQ(
        RunErrorOf("INSERT INTO t SELECT * FROM s COMMIT INTERVAL " + std::to_string(kInterval))
            .substr(0, 10),
        "code 9729:");
    const int32_t committed = at / kInterval * kInterval;
    EXPECT_EQ(Statement->RowsAffected, committed);
    EXPECT_FALSE(Engine.Directory().GetInTransaction());
    Statement.reset();
    // Exactly the rows walked before the committed intervals' end, and the
    // row that was there.
    std::vector<int32_t> kept(Ids.begin(), Ids.begin() + committed);
    std::sort(kept.begin(), kept.end());
    int64_t sum = 0;
    for (int32_t id : kept) sum += id;
    EXPECT_EQ(Of("SELECT COUNT(*), SUM(id) FROM t WHERE k >= 0"),
              (Rows{std::to_string(committed) + "|" + (committed == 0 ? "-" : std::to_string(sum))}));
    EXPECT_EQ(Of("SELECT id FROM t WHERE k = -1"), (Rows{std::to_string(Ids[at])}));
    const std::string idList = [&] {
      std::string list = "-1";
      for (int32_t id : kept) list += "," + std::to_string(id);
      return list;
    }();
    ExpectIndexesAsTheSources(" WHERE id IN (" + idList + ")");
    EXPECT_TRUE(VerifiesClean("t"));
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, InsertOrderTest, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<TOrderCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace ordo::sql
