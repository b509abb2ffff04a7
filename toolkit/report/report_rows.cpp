#include "toolkit/report/report_rows.h"

#include <map>

#include "toolkit/data/data_set.h"
#include "toolkit/data/field.h"

namespace tk {

namespace {

class TDataSetRows : public TReportRows {
 public:
  explicit TDataSetRows(TDataSet& dataSet) : dataSet_(dataSet) {}

  void First() override { dataSet_.First(); }
  void Next() override { dataSet_.Next(); }
  bool Eof() const override { return dataSet_.Eof(); }

  QString FieldText(const QString& fieldName) override {
    // Fields are looked up once per run: a run reads the same few fields of
    // every row.
    auto found = fields_.find(fieldName);
    if (found == fields_.end()) {
      found = fields_.emplace(fieldName, dataSet_.FieldByName(fieldName.toStdString())).first;
    }
    const TField* field = found->second;
    if (dataSet_.IsEmpty() || field->IsNull()) return QString();
    return QString::fromStdString(field->AsString());
  }

 private:
  TDataSet& dataSet_;
  std::map<QString, TField*> fields_;
};

}  // namespace

std::unique_ptr<TReportRows> DataSetRows(TDataSet& dataSet) {
  return std::make_unique<TDataSetRows>(dataSet);
}

}  // namespace tk
