#pragma once
// ErrorText: what an action raised, as a short text for tables of cases:
// "engine <code>" for an engine error, the message of the toolkit's
// database and list errors, "code page" for a character the table's code
// page lacks, "" when nothing was raised.
//
// Header-only.

#include <string>

#include "engine/files/engine_error.h"
#include "platform/code_page.h"
#include "toolkit/data/database_error.h"

namespace ordo::test {

template <class Action>
std::string ErrorText(Action&& action) {
  try {
    action();
  } catch (const EOrdoEngineError& e) {
    return "engine " + std::to_string(e.ErrorCode);
  } catch (const tk::EDatabaseError& e) {
    return e.what();
  } catch (const tk::EListError& e) {
    return e.what();
  } catch (const platform::ECodePageError&) {
    return "code page";
  }
  return "";
}

}  // namespace ordo::test
