#pragma once
// The test kit of the SQL parser: a started engine with a directory on a
// fresh folder, statements parsed on it, and the 11949 message of a text
// that fails to parse.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/cursor/testing/engine_fixture.h"
#include "engine/files/engine_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace ordo::sql::test {

class TStatementFixture : public ::testing::Test {
 protected:
  // A new statement with text parsed (a failure raises).
  TQueryStatement& Parse(std::string_view text) {
    Statement = std::make_unique<TQueryStatement>(Engine.Directory());
    Statement->Parse(text);
    return *Statement;
  }
  TDataQuery& Master() { return Statement->CurrentQuery(); }

  // The message of the error text raises on a new statement: "" when it
  // parses, "code <n>" for an error other than 11949 with only its message
  // as context.
  std::string ParseErrorOf(std::string_view text) {
    Statement = std::make_unique<TQueryStatement>(Engine.Directory());
    try {
      Statement->Parse(text);
    } catch (const EOrdoEngineError& e) {
      if (e.ErrorCode != ORDO_SQLPARSE) return "code " + std::to_string(e.ErrorCode);
      for (size_t i = 0; i < 6; ++i)
        if (!e.ContextStrings[i].empty()) return "context " + std::to_string(i) + " set";
      return e.ContextStrings[6];
    }
    return "";
  }

  // Prepares and executes text (a script runs whole) on a new statement; a
  // failure raises.
  TQueryStatement& Run(std::string_view text) {
    Statement = std::make_unique<TQueryStatement>(Engine.Directory());
    Statement->Prepare(text);
    TDataCursor* result = nullptr;
    Statement->Execute(result);
    return *Statement;
  }

  // "code <n>: <message>" of the error that preparing and executing text
  // raises (the message is the last context string), "" when it runs.
  std::string RunErrorOf(std::string_view text) {
    try {
      Run(text);
    } catch (const EOrdoEngineError& e) {
      return "code " + std::to_string(e.ErrorCode) + ": " + e.ContextStrings[6];
    }
    return "";
  }

  ordo::test::TEngineFixture Engine;
  std::unique_ptr<TQueryStatement> Statement;
};

}  // namespace ordo::sql::test
