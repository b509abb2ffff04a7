/*
 * Turns a message into a thrown EReportError, so callers never continue.
 */
#include "toolkit/report/report_error.h"

namespace tk {

void ReportError(const std::string& message) {
  throw EReportError(message);
}

}  // namespace tk
