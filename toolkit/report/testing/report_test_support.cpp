/*
 * Supplies report tests with data to print and with ways to look at the result. TReportData turns
 * lists of strings into an open dataset that a report can walk, and its scroll handler counts
 * every move. After a run, Items, Texts and FindTexts read the prepared pages back from the
 * TQRPrinter.
 */
#include "toolkit/report/testing/report_test_support.h"

#include <QApplication>
#include <QDir>

#include <cstdlib>

namespace tk::test {

void EnsureApplication() {
  // Static because QApplication keeps referring to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "report_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance()) return;
  // Has to be set before the QApplication is constructed, which is when Qt chooses its platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Kept for the whole process: Qt objects of the tests may outlive a test.
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

TReportData::TReportData(const QStringList& columns, const std::vector<QStringList>& rows)
    : owner_(std::make_unique<TComponent>(nullptr)) {
  auto table = std::make_shared<TMemoryTable>();
  for (qsizetype c = 0; c < columns.size(); ++c) {
    bool memo = false;
    // The whole column is scanned first, since its field type must be settled before rows are
    // appended.
    for (const QStringList& row : rows) {
      const QString value = c < row.size() ? row[c] : QString();
      memo = memo || value.size() > 250 || value.contains(QLatin1Char('\n'));
    }
    table->AddField(columns[c].toStdString(), memo ? ftMemo : ftString, memo ? 0 : 250);
  }
  for (const QStringList& row : rows) {
    std::vector<Variant> values;
    for (qsizetype c = 0; c < columns.size(); ++c) {
      const QString value = c < row.size() ? row[c] : QString();
      // Empty strings and cells missing from a short row both become null.
      values.push_back(value.isEmpty() ? Variant::Null() : Variant(value.toStdString()));
    }
    table->AppendValues(values);
  }
  dataSet_ = new TMemoryDataSet(owner_.get(), table);
  // Attached before Open, so a scroll caused by opening counts as well. The handler holds this, so
  // the object must stay where it was built.
  dataSet_->AfterScroll = [this](TDataSet* data) {
    ++visits_;
    if (OnMove) OnMove(data->RecNo());
  };
  dataSet_->Open();
}

TReportData::~TReportData() = default;

TDataSet* TReportData::DataSet() const {
  return dataSet_;
}

QString TReportData::FieldText(const QString& fieldName) const {
  return QString::fromStdString(dataSet_->FieldByName(fieldName.toStdString())->AsString());
}

TReportBand* AddPageNumberFooter(TReport& report, TReportAlignment alignment) {
  TReportBand* footer = report.AddBand(bkPageFooter);
  footer->Height = 48;
  auto* number = footer->Add<TReportSystemData>();
  number->Data = sdPageNumber;
  number->Prefix = QStringLiteral("Pág. ");
  number->AlignToBand = true;
  number->Alignment = alignment;
  // The number spans 5 to 45 of the band's 48.
  number->SetBounds(0, 5, 0, 40);
  return footer;
}

// Returns a copy, which stays valid after the pages are gone.
std::vector<TPreparedItem> Items(const TQRPrinter& pages, int32_t page) {
  return pages.Page(page).Items;
}

std::vector<TPreparedItem> Items(const TQRPrinter& pages, int32_t page, TPreparedItemKind kind) {
  std::vector<TPreparedItem> items;
  for (const TPreparedItem& item : pages.Page(page).Items) {
    if (item.Kind == kind) items.push_back(item);
  }
  return items;
}

QStringList Texts(const TQRPrinter& pages, int32_t page) {
  QStringList texts;
  for (const TPreparedItem& item : Items(pages, page, ikText)) texts << item.Text;
  return texts;
}

std::vector<TFoundText> FindTexts(const TQRPrinter& pages, const QString& text) {
  std::vector<TFoundText> found;
  for (int32_t page = 0; page < pages.PageCount(); ++page) {
    for (const TPreparedItem& item : pages.Page(page).Items) {
      // The whole text must match, including the line breaks that wrapping put in.
      if (item.Kind == ikText && item.Text == text) found.push_back({page, item});
    }
  }
  return found;
}

QString ArtefactPath(const QString& name) {
  const QString folder = QStringLiteral(MARVOLEN_SCREENSHOT_DIR);
  // An existing folder is accepted, so repeated calls do no harm.
  QDir().mkpath(folder);
  return QDir(folder).filePath(name);
}

}  // namespace tk::test
