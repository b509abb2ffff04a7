#pragma once
// TReportRows: what a report run reads of its data. A forward walk from the
// first row to the end, and the text of a field of the current row. The
// report reaches its dataset through it; keeping the run on this narrow
// surface keeps the layout free of the dataset's other duties.

#include <QString>

namespace tk {

class TReportRows {
 public:
  virtual ~TReportRows() = default;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;
  // The text of the named field in the current row ("" for a null value, or
  // when there is no row); raises when no field has that name.
  virtual QString FieldText(const QString& fieldName) = 0;
};

}  // namespace tk
