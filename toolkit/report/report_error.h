#pragma once
// The report layer's exception. Every failure of a report run, of a prepared
// report file or of an export is raised as EReportError with an English
// message through ReportError; failures of the dataset a report reads keep
// their own exception class.

#include <stdexcept>
#include <string>

namespace tk {

class EReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises EReportError with the given message; never returns.
[[noreturn]] void ReportError(const std::string& message);

}  // namespace tk
