/*
 * Creates a band's child once; later calls return the same band.
 */
#include "toolkit/report/report_band.h"

namespace tk {

TReportBand* TReportBand::AddChild() {
  if (!child_) child_ = std::make_unique<TReportBand>(bkChild);
  return child_.get();
}

}  // namespace tk
