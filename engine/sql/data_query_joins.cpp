// Planning of the conditions of a SELECT over its source tables: the
// comparisons between two tables become the links of the join tree, the
// conditions over one table become filters of that table's cursor (pushed
// again at every execution), and what neither can take is evaluated for
// each combined row. The inner-joined table with the fewest filtered
// records may drive the nested loop.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/filter_prep.h"
#include "engine/expr/type_check.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/files/identifier_rules.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace ordo::sql {

namespace {

[[noreturn]] void RaiseStatementError(std::string_view message) {
  RaiseEngineError(ORDO_SQLPARSE, {.Message = message});
}

using TTableSet = std::set<TSourceTable*>;

void CollectTables(const TExpToken* node, TTableSet& tables) {
  if (node == nullptr) return;
  if (node->Kind == ekColumn && node->SourceTable != nullptr)
    tables.insert(static_cast<TSourceTable*>(dynamic_cast<TSourceTable*>(node->SourceTable)));
  CollectTables(node->Left, tables);
  CollectTables(node->Right, tables);
  for (const TExpToken* argument : node->Arguments) CollectTables(argument, tables);
}

TTableSet TablesOf(const TExpToken* node) {
  TTableSet tables;
  CollectTables(node, tables);
  tables.erase(nullptr);
  return tables;
}

bool IsAnd(const TExpToken* node) {
  return node != nullptr && node->Kind == ekBinary && node->Code == eoAnd;
}

TExpToken* TrueConstant() {
  TExpToken* node = NewExpToken();
  node->Kind = ekConstant;
  node->Text = "TRUE";
  node->DataType = eftBoolean;
  node->SetValueSize(2);
  node->Value[0] = 1;
  node->Value[1] = 0;
  node->JoinAnalysed = 1;
  return node;
}

// Comparisons whose columns stand only on the right read from the left
// (1 < a.x becomes a.x > 1), under AND, OR and NOT.
void MoveColumnsLeft(TExpToken* node) {
  std::vector<TExpToken*> pending{node};
  while (!pending.empty()) {
    TExpToken* n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    if ((n->Kind == ekUnary && n->Code == eoNot)) {
      pending.push_back(n->Left);
    } else if (n->Kind == ekBinary && (n->Code == eoAnd || n->Code == eoOr)) {
      pending.push_back(n->Left);
      pending.push_back(n->Right);
    } else if (n->Kind == ekBinary && IsComparisonCode(n->Code) && !HasColumnReference(n->Left) &&
               HasColumnReference(n->Right)) {
      std::swap(n->Left, n->Right);
      n->Code = MirroredComparison(n->Code);
    }
  }
}

// Whether from reaches to through typed links.
bool Reaches(const TSourceTable* from, const TSourceTable* to) {
  std::vector<const TSourceTable*> pending{from};
  std::set<const TSourceTable*> seen;
  while (!pending.empty()) {
    const TSourceTable* t = pending.back();
    pending.pop_back();
    if (t == to) return true;
    if (!seen.insert(t).second) continue;
    for (const auto& join : t->Joins)
      if (join->JoinType != ltChain) pending.push_back(join->JoinedTable);
  }
  return false;
}

// Every table reached through typed links from table gets its outer
// table's position + 1.
void Renumber(TSourceTable& table) {
  std::vector<TSourceTable*> pending{&table};
  std::set<TSourceTable*> seen;
  while (!pending.empty()) {
    TSourceTable* t = pending.back();
    pending.pop_back();
    if (!seen.insert(t).second) continue;
    for (auto& join : t->Joins) {
      if (join->JoinType == ltChain) continue;
      join->JoinedTable->JoinPosition = static_cast<uint16_t>(t->JoinPosition + 1);
      pending.push_back(join->JoinedTable);
    }
  }
}

}  // namespace

TSourceTable* TDataQuery::FindSourceTable(std::string_view correlation) const {
  if (SourceTables.empty()) return nullptr;
  if (correlation.empty()) return SourceTables.front().get();
  for (const auto& table : SourceTables)
    if (SameFoldedName(table->CorrelationName, correlation)) return table.get();
  return nullptr;
}

void TDataQuery::ChainSourceTables() {
  for (size_t i = 0; i + 1 < SourceTables.size(); ++i)
    SourceTables[i]->AddJoin(ltChain, nullptr, *SourceTables[i + 1]);
}

void TDataQuery::BindCondition(TExpToken* node) {
  if (node == nullptr) return;
  CheckExpressionTypes(ORDO_SQLPARSE, "", "", true, true, &TDataQuery::ResolveSourceColumn, this,
                       nullptr, node, "WHERE or JOIN clause");
  if (node->DataType != eftBoolean)
    RaiseStatementError("WHERE or JOIN clause must be a boolean expression");
}

void TDataQuery::BindConditions() {
  BindCondition(Condition);
  BindCondition(Residual);
  for (const auto& table : SourceTables)
    for (const auto& join : table->Joins)
      if (join->JoinType != ltChain) BindCondition(join->Condition);
}

namespace {

bool IsJoinTarget(const TDataQuery& query, const TSourceTable& table, uint8_t type = 255) {
  for (const auto& t : query.SourceTables)
    for (const auto& join : t->Joins)
      if (join->JoinedTable == &table && join->JoinType != ltChain &&
          (type == 255 || join->JoinType == type))
        return true;
  return false;
}

}  // namespace

void TDataQuery::ExtractJoins() {
  if (Condition == nullptr) return;
  // The conjuncts reached from the root through AND, each with the ON
  // clause it was written in.
  struct TConjunct {
    TExpToken* Node;
    TJoinClause* Clause;
  };
  std::vector<TConjunct> conjuncts;
  std::vector<TExpToken*> andNodes;
  {
    std::vector<TConjunct> pending{{Condition, nullptr}};
    while (!pending.empty()) {
      TConjunct c = pending.back();
      pending.pop_back();
      for (TJoinClause& clause : JoinClauses)
        if (clause.Root == c.Node) c.Clause = &clause;
      if (IsAnd(c.Node)) {
        andNodes.push_back(c.Node);
        pending.push_back({c.Node->Right, c.Clause});
        pending.push_back({c.Node->Left, c.Clause});
      } else {
        conjuncts.push_back(c);
      }
    }
  }
  // Checked before the tree is taken apart, so a refused condition stays
  // whole for the query to free.
  for (const TConjunct& c : conjuncts) {
    const TExpToken* node = c.Node;
    if (!MultipleTables || node->Kind != ekBinary || !IsComparisonCode(node->Code) ||
        !HasColumnReference(node->Left) || !HasColumnReference(node->Right))
      continue;
    if (TablesOf(node->Left).size() > 1 || TablesOf(node->Right).size() > 1)
      RaiseStatementError(
          "The join condition cannot contain multiple table correlation names in "
          "either the left or right operand in WHERE or JOIN clause");
  }
  for (TExpToken* node : andNodes) {
    node->Left = node->Right = nullptr;
    DisposeExpToken(node);
  }
  Condition = nullptr;
  for (TJoinClause& clause : JoinClauses) clause.Root = nullptr;

  std::vector<TConjunct> rest;
  std::vector<bool> taken(conjuncts.size(), false);
  // Two-table comparisons become links.
  for (size_t i = 0; i < conjuncts.size() && MultipleTables; ++i) {
    TExpToken* node = conjuncts[i].Node;
    if (node->Kind != ekBinary || !IsComparisonCode(node->Code) ||
        !HasColumnReference(node->Left) || !HasColumnReference(node->Right))
      continue;
    const TTableSet left = TablesOf(node->Left);
    const TTableSet right = TablesOf(node->Right);
    if (left.size() > 1 || right.size() > 1)
      RaiseStatementError(
          "The join condition cannot contain multiple table correlation names in "
          "either the left or right operand in WHERE or JOIN clause");
    if (left.empty() || right.empty() || left == right) continue;
    TSourceTable* l = *left.begin();
    TSourceTable* r = *right.begin();
    if (FindSourceTable(l->CorrelationName) == nullptr ||
        FindSourceTable(r->CorrelationName) == nullptr)
      RaiseStatementError(
          "Internal join error attempting to validate table correlation names "
          "involved in join");
    const uint8_t type = (node->JoinKind == jtLeftOuter || node->JoinKind == jtRightOuter)
                             ? static_cast<uint8_t>(ltOuter)
                             : static_cast<uint8_t>(ltInner);
    bool reversed = false;
    if (l->HasJoinTo(*r)) {
      if (l->JoinPosition > r->JoinPosition) {
        r->JoinPosition = static_cast<uint16_t>(l->JoinPosition + 1);
        Renumber(*r);
      }
    } else if (r->HasJoinTo(*l)) {
      reversed = true;
      if (r->JoinPosition > l->JoinPosition) {
        l->JoinPosition = static_cast<uint16_t>(r->JoinPosition + 1);
        Renumber(*l);
      }
    } else if (l->JoinPosition > r->JoinPosition) {
      if (type == ltInner && IsJoinTarget(*this, *l)) {
        r->JoinPosition = static_cast<uint16_t>(l->JoinPosition + 1);
        Renumber(*r);
      } else {
        reversed = true;
      }
    } else if (IsJoinTarget(*this, *r) && type == ltInner && !IsJoinTarget(*this, *l)) {
      reversed = true;
      l->JoinPosition = static_cast<uint16_t>(r->JoinPosition + 1);
      Renumber(*l);
    }
    TSourceTable* driver = reversed ? r : l;
    TSourceTable* target = reversed ? l : r;
    // A link that would close a cycle of the join tree or give a table a
    // second link into it (a table an outer join supplies among them: its
    // NULL row must meet the comparison, not a filter) is evaluated for
    // each combined row instead.
    const TTableJoin* existing = driver->FindJoinTo(*target);
    if (existing != nullptr ? existing->JoinType != type
                            : (Reaches(target, driver) || IsJoinTarget(*this, *target)))
      continue;
    if (reversed) {
      std::swap(node->Left, node->Right);
      node->Code = MirroredComparison(node->Code);
    }
    driver->AddJoin(type, node, *target);
    taken[i] = true;
    if (type == ltOuter && conjuncts[i].Clause != nullptr)
      conjuncts[i].Clause->Link = driver->FindJoinTo(*target);
  }

  // What an outer join's ON condition holds beyond its own joined table
  // decides only whether a joined row matches: it joins the link.
  const auto nullSide = [](const TJoinClause& clause) -> TSourceTable* {
    if (clause.Type == jtLeftOuter) return clause.Table;
    return clause.Link != nullptr ? clause.Link->JoinedTable : clause.Other;
  };
  std::vector<std::vector<TExpToken*>> extras(JoinClauses.size());
  for (size_t i = 0; i < conjuncts.size(); ++i) {
    if (taken[i]) continue;
    TExpToken* node = conjuncts[i].Node;
    TJoinClause* clause = conjuncts[i].Clause;
    const bool outer = clause != nullptr && clause->Type != jtInner && MultipleTables;
    const TTableSet tables = TablesOf(node);
    if (outer) {
      TSourceTable* joined = nullSide(*clause);
      if (!(tables.size() == 1 && *tables.begin() == joined)) {
        extras[static_cast<size_t>(clause - JoinClauses.data())].push_back(node);
        continue;
      }
    } else if (tables.size() > 1) {
      Residual = AndOf(Residual, node);
      continue;
    }
    MoveColumnsLeft(node);
    Condition = AndOf(Condition, node);
  }
  for (size_t c = 0; c < JoinClauses.size(); ++c) {
    TJoinClause& clause = JoinClauses[c];
    if (clause.Type == jtInner || !MultipleTables) continue;
    TExpToken* more = nullptr;
    for (TExpToken* node : extras[c]) more = AndOf(more, node);
    if (clause.Link != nullptr) {
      if (more != nullptr) clause.Link->AddCondition(ltOuter, more);
      continue;
    }
    // An outer join without a comparison between its tables: the rows of
    // the joined table pair with every preserved row, or a NULL row.
    TSourceTable* joined = nullSide(clause);
    TSourceTable* driver = clause.Type == jtLeftOuter ? clause.Other : clause.Table;
    if (driver == nullptr || joined == nullptr || driver == joined) {
      FreeExpressionTree(more);
      for (size_t later = c + 1; later < JoinClauses.size(); ++later)
        for (TExpToken*& node : extras[later]) FreeExpressionTree(node);
      RaiseStatementError(
          "Internal join error attempting to validate table correlation names "
          "involved in join");
    }
    driver->AddJoin(ltOuter, more != nullptr ? more : TrueConstant(), *joined);
    clause.Link = driver->FindJoinTo(*joined);
  }
  if (Condition == nullptr) HasCondition = Residual != nullptr;
}

void TDataQuery::SortSourceTables() {
  std::stable_sort(SourceTables.begin(), SourceTables.end(),
                   [](const auto& a, const auto& b) { return a->JoinPosition < b->JoinPosition; });
  DrivingTable = SourceTables.empty() ? nullptr : SourceTables.front().get();
}

void TDataQuery::CheckJoinTargets() {
  for (const auto& table : SourceTables) {
    for (size_t i = table->Joins.size(); i-- > 0;) {
      TTableJoin& join = *table->Joins[i];
      bool otherTyped = false;
      for (const auto& t : SourceTables)
        for (const auto& other : t->Joins)
          if (other.get() != &join && other->JoinType != ltChain &&
              other->JoinedTable == join.JoinedTable)
            otherTyped = true;
      if (otherTyped) {
        if (join.JoinType != ltChain)
          RaiseStatementError("Internal join error - table correlation name \"" +
                              join.JoinedTable->CorrelationName + "\" is target of multiple " +
                              "join conditions in WHERE or JOIN clause");
        table->Joins.erase(table->Joins.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (join.JoinType == ltChain && join.JoinedTable == DrivingTable) {
        table->Joins.erase(table->Joins.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

void TDataQuery::DropAllFilters() {
  for (const auto& table : SourceTables) {
    for (const auto& join : table->Joins) join->DropFilter();
    table->ClearConditions();
  }
  for (const auto& table : SourceTables)
    if (table->Cursor != nullptr && table->Cursor->GetOpen() &&
        !table->Cursor->GetFilters().empty())
      table->Cursor->DropFilter(nullptr);
  FreeExpressionTree(OuterResidual);
}

void TDataQuery::RestartSourceTables() {
  DropAllFilters();
  for (const auto& table : SourceTables) {
    table->NullRow = false;
    table->RecordsRead = 0;
  }
  BindConditions();
  // A table whose conditions are collected is refreshed when they are
  // placed.
  for (const auto& table : SourceTables)
    if (!table->CollectConditions) table->Cursor->Refresh();
  for (const auto& table : FunctionTables) {
    if (table->Cursor == nullptr || !table->Cursor->GetOpen())
      RaiseStatementError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    table->Cursor->Refresh();
  }
}

void TDataQuery::PushFilter(uint8_t pass, const TExpToken* node, TSourceTable& table, bool fromOn) {
  // Conditions that go to a cursor whole are placed by pass 1 alone, and a
  // condition pass 1 found an index answers was placed by it: pass 0 has
  // nothing to do with either, so it does not prepare them again.
  if (pass != 1) {
    if (fromOn || SingleCountStar) return;
    if (IndexAnsweredValid &&
        std::find(IndexAnswered.begin(), IndexAnswered.end(), node) != IndexAnswered.end())
      return;
  }
  TExpTreeHolder prepared(
      PrepareFilterTree(node, this, &ReadSourceColumn, LanguageId, SortId, false, false));
  ClaimColumnsForCursor(prepared.get());
  TDataCursor& cursor = *table.Cursor;
  const auto addFilter = [&] {
    if (table.CollectConditions) {
      table.Conditions.push_back(prepared.get());
      prepared.release();
      return;
    }
    TFilter* filter =
        cursor.AddFilter(std::nullopt, prepared.get(), nullptr, nullptr, {.OwnsTree = true});
    prepared.release();
    cursor.ActivateFilter(filter);
  };
  const auto toResidual = [&] { OuterResidual = AndOf(OuterResidual, CopyExpressionTree(node)); };
  if (fromOn || SingleCountStar) {
    if (pass == 1) addFilter();
    return;
  }
  const bool resolvable = cursor.OptimizeFilterCondition(prepared.get(), false, false) > 0;
  const bool outerTarget = IsJoinTarget(*this, table, ltOuter);
  if (resolvable) {
    if (pass != 1) return;
    IndexAnswered.push_back(node);
    if (outerTarget)
      toResidual();
    else
      addFilter();
    return;
  }
  if (pass != 0) return;
  if (SourceTables.size() == 1 || IsJoinTarget(*this, table))
    toResidual();
  else
    addFilter();
}

void TDataQuery::OptimizeWhere(uint8_t pass) {
  if (pass == 1) {
    IndexAnswered.clear();
    IndexAnsweredValid = true;
  }
  if (Condition == nullptr) return;
  // Whether every condition below an AND comes from the same kind of
  // clause (ON or WHERE): only then does it go to a cursor whole.
  struct TWalk {
    TDataQuery& Query;
    uint8_t Pass;
    int Origin(const TExpToken* n) const {
      if (!IsAnd(n)) return n->JoinAnalysed != 0 ? 1 : 0;
      const int l = Origin(n->Left);
      const int r = Origin(n->Right);
      return l == r ? l : 2;
    }
    void Push(const TExpToken* n) const {
      const TTableSet tables = TablesOf(n);
      const int origin = Origin(n);
      // Each part of an AND goes to its own table: a condition without
      // columns is not moved onto the table of another.
      if (IsAnd(n) &&
          (tables.size() > 1 || origin == 2 || TablesOf(n->Left) != TablesOf(n->Right))) {
        Push(n->Left);
        Push(n->Right);
        return;
      }
      if (tables.size() > 1) RaiseStatementError("Internal table filter error");
      TSourceTable* table = tables.empty() ? Query.SourceTables.front().get() : *tables.begin();
      Query.PushFilter(Pass, n, *table, origin == 1);
    }
  };
  TWalk{*this, pass}.Push(Condition);
}

void TDataQuery::OptimizeJoinOrder() {
  if (NoJoinOptimize || SourceTables.size() < 2 || DrivingTable == nullptr) return;
  // The link by which a table is reached, or nullptr for a root.
  const auto inbound = [&](const TSourceTable& table) -> TTableJoin* {
    for (const auto& t : SourceTables)
      for (const auto& join : t->Joins)
        if (join->JoinedTable == &table && join->JoinType != ltChain) return join.get();
    return nullptr;
  };
  // A candidate is reached from the driving table through inner links
  // only.
  const auto candidate = [&](const TSourceTable& table) {
    TTableJoin* link = inbound(table);
    if (link == nullptr || link->JoinType != ltInner) return false;
    for (size_t guard = 0; guard <= SourceTables.size(); ++guard) {
      if (link->JoinType != ltInner) return false;
      if (link->OuterTable == DrivingTable) return true;
      link = inbound(*link->OuterTable);
      if (link == nullptr) return false;
    }
    return false;
  };
  TSourceTable* best = nullptr;
  uint32_t bestCount = 0;
  for (const auto& table : SourceTables) {
    if (!candidate(*table)) continue;
    const uint32_t count = table->Cursor->GetRecordCount();
    if (best == nullptr || count < bestCount) {
      best = table.get();
      bestCount = count;
    }
  }
  if (best == nullptr || bestCount >= DrivingTable->Cursor->GetRecordCount()) return;
  // Turns the inner links above table around, from the root down.
  std::vector<TSourceTable*> path{best};
  while (TTableJoin* link = inbound(*path.back())) path.push_back(link->OuterTable);
  for (size_t i = path.size() - 1; i-- > 0;) {
    TSourceTable* winner = path[i];
    TSourceTable* driver = path[i + 1];
    auto at = std::find_if(driver->Joins.begin(), driver->Joins.end(),
                           [&](const auto& j) { return j->JoinedTable == winner; });
    if (at == driver->Joins.end()) RaiseStatementError("Internal join optimization error");
    std::unique_ptr<TTableJoin> link = std::move(*at);
    driver->Joins.erase(at);
    link->DropFilter();
    link->SwapSides();
    link->OuterTable = winner;
    link->JoinedTable = driver;
    const bool driverAlone = driver->Joins.empty();
    winner->Joins.push_back(std::move(link));
    auto winnerAt = std::find_if(SourceTables.begin(), SourceTables.end(),
                                 [&](const auto& t) { return t.get() == winner; });
    auto driverAt = std::find_if(SourceTables.begin(), SourceTables.end(),
                                 [&](const auto& t) { return t.get() == driver; });
    if (winnerAt == SourceTables.end() || driverAt == SourceTables.end())
      RaiseStatementError("Internal join optimization error");
    if (driverAlone) {
      std::iter_swap(winnerAt, driverAt);
    } else {
      std::unique_ptr<TSourceTable> moved = std::move(*winnerAt);
      SourceTables.erase(winnerAt);
      driverAt = std::find_if(SourceTables.begin(), SourceTables.end(),
                              [&](const auto& t) { return t.get() == driver; });
      SourceTables.insert(driverAt, std::move(moved));
    }
  }
  for (size_t i = 0; i < SourceTables.size(); ++i)
    SourceTables[i]->JoinPosition = static_cast<uint16_t>(i + 1);
  DrivingTable = SourceTables.front().get();
}

}  // namespace ordo::sql
