#pragma once
// Test support of the report layer: the Qt application the tests run under
// (the offscreen platform unless another is set), an in-memory dataset to
// report on, readers of prepared items, and the folder test artefacts go to.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"
#include "toolkit/data/component.h"
#include "toolkit/data/testing/memory_data_set.h"
#include "toolkit/report/qr_printer.h"
#include "toolkit/report/report.h"

// Readable QString values in test messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace tk::test {

// Creates the process's QApplication on first call.
void EnsureApplication();

// A table of named text columns in an open in-memory dataset, as reports
// print them. A column is a memo when one of its values has a line break or
// more than 250 characters, a string of 250 otherwise. Counts the scrolls of
// the dataset, so tests can tell whether a report ran again.
class TReportData {
 public:
  TReportData(const QStringList& columns, const std::vector<QStringList>& rows);
  ~TReportData();
  TReportData(const TReportData&) = delete;
  TReportData& operator=(const TReportData&) = delete;

  TDataSet* DataSet() const;
  // The text of a field of the dataset's current row.
  QString FieldText(const QString& fieldName) const;
  int32_t Visits() const { return visits_; }
  // Runs after every scroll of the dataset, with the number of the row
  // reached (from 1).
  std::function<void(int32_t row)> OnMove;

 private:
  std::unique_ptr<TComponent> owner_;
  TMemoryDataSet* dataSet_;
  int32_t visits_ = 0;
};

// Adds a page footer 4.8 mm high showing "Pág. N" on the band, aligned as
// given (as the program's listings do).
TReportBand* AddPageNumberFooter(TReport& report, TReportAlignment alignment);

// The items of a page, optionally only those of one kind.
std::vector<TPreparedItem> Items(const TQRPrinter& pages, int32_t page);
std::vector<TPreparedItem> Items(const TQRPrinter& pages, int32_t page, TPreparedItemKind kind);
// The texts of a page's text items, in the order they were laid out.
QStringList Texts(const TQRPrinter& pages, int32_t page);

struct TFoundText {
  int32_t Page = -1;
  TPreparedItem Item;
};
// Every text item whose text equals Text, page by page.
std::vector<TFoundText> FindTexts(const TQRPrinter& pages, const QString& text);

// Path of a test artefact (pictures of pages, PDFs) kept after the run, in
// the build folder's "screenshots/report" (created).
QString ArtefactPath(const QString& name);

// Base of report tests: the application, and a fresh folder per test.
class TReportTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApplication(); }
  QString File(const char* name) const { return QString::fromStdString(folder_.File(name)); }

  platform::test::TTempFolder folder_;
};

}  // namespace tk::test
