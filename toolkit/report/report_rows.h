#pragma once
// TReportRows: what a report run reads of its data. A forward walk from the
// first row to the end, and the text of a field of the current row. A run
// reads its report's dataset through it; keeping the layout on this narrow
// surface keeps it free of the dataset's other duties.

#include <QString>

#include <memory>

namespace tk {

class TDataSet;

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

// The rows of a dataset, walked with First and Next in its current order,
// range and filter (its scroll events fire as they would for any walk);
// field texts are the fields' AsString (a memo's whole text), UTF-8. An
// unknown field raises the dataset's "Field '%s' not found".
std::unique_ptr<TReportRows> DataSetRows(TDataSet& dataSet);

}  // namespace tk
