#include "toolkit/report/testing/report_test_support.h"

#include <QApplication>
#include <QDir>

#include <cstdlib>

namespace tk::test {

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "report_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Kept for the whole process: Qt objects of the tests may outlive a test.
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

TTableRows::TTableRows(QStringList columns, std::vector<QStringList> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {}

void TTableRows::First() {
  current_ = 0;
  ++visits_;
  if (OnMove) OnMove(current_);
}

void TTableRows::Next() {
  if (current_ < static_cast<int32_t>(rows_.size())) ++current_;
  ++visits_;
  if (OnMove) OnMove(current_);
}

bool TTableRows::Eof() const {
  return current_ >= static_cast<int32_t>(rows_.size());
}

QString TTableRows::FieldText(const QString& fieldName) {
  const qsizetype column = columns_.indexOf(fieldName);
  if (column < 0) throw std::runtime_error("Field '" + fieldName.toStdString() + "' not found");
  if (rows_.empty()) return QString();
  const QStringList& row = rows_[static_cast<size_t>(
      std::min<int32_t>(current_, static_cast<int32_t>(rows_.size()) - 1))];
  return column < row.size() ? row[column] : QString();
}

TReportBand* AddPageNumberFooter(TReport& report, TReportAlignment alignment) {
  TReportBand* footer = report.AddBand(bkPageFooter);
  footer->Height = 48;
  auto* number = footer->Add<TReportSystemData>();
  number->Data = sdPageNumber;
  number->Prefix = QStringLiteral("Pág. ");
  number->AlignToBand = true;
  number->Alignment = alignment;
  number->SetBounds(0, 5, 0, 40);
  return footer;
}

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
      if (item.Kind == ikText && item.Text == text) found.push_back({page, item});
    }
  }
  return found;
}

QString ArtefactPath(const QString& name) {
  const QString folder = QStringLiteral(MARVOLEN_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  return QDir(folder).filePath(name);
}

}  // namespace tk::test
