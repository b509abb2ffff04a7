#pragma once
// Export of prepared pages as text, CSV and HTML.
//
// The formats form an ordered registry (text, CSV, HTML), each with the
// description and the extension a save dialog lists; a format creates a
// filter for a file name, and the filter writes all the prepared pages to that
// file (replacing it only once complete).
//
// What each format writes, from the text items of the pages (pictures and
// boxes carry no text; HTML draws the boxes):
// - text: UTF-8 lines. The texts of a page are gathered into rows (texts
//   whose tops lie within 1 mm of the row's first), read from left to right;
//   each lands at the column of its left edge, one column per 2 mm from the
//   left margin, at least one blank after the text before it; a text of
//   several lines continues on the following lines at the same column. Pages
//   are separated by a line holding a form feed.
// - CSV: one record per row as above, one field per text (its lines joined
//   by blanks), separated by the format's separator (","); a field holding
//   the separator, a quote, a line break, or blanks at either end is quoted,
//   its quotes doubled. Records end with CR LF.
// - HTML: one page-sized block per page, with every box (frame sides and
//   background) and every text placed in millimetres in its font.

#include <QString>

#include <memory>
#include <vector>

namespace tk {

class TQRPrinter;

class TExportFilter {
 public:
  explicit TExportFilter(QString fileName) : fileName_(std::move(fileName)) {}
  virtual ~TExportFilter() = default;
  const QString& FileName() const { return fileName_; }
  // Writes every page of Pages; raises EReportError when the file cannot be
  // written.
  void Export(const TQRPrinter& pages) const;

 protected:
  virtual QByteArray Encode(const TQRPrinter& pages) const = 0;

 private:
  QString fileName_;
};

class TExportFormat {
 public:
  virtual ~TExportFormat() = default;
  virtual QString Description() const = 0;
  // With the leading dot: ".txt".
  virtual QString Extension() const = 0;
  virtual std::unique_ptr<TExportFilter> Create(const QString& fileName) const = 0;
};

class TTextExportFormat : public TExportFormat {
 public:
  QString Description() const override { return QStringLiteral("Text File"); }
  QString Extension() const override { return QStringLiteral(".txt"); }
  std::unique_ptr<TExportFilter> Create(const QString& fileName) const override;
};

class TCSVExportFormat : public TExportFormat {
 public:
  QString Description() const override { return QStringLiteral("CSV File"); }
  QString Extension() const override { return QStringLiteral(".csv"); }
  std::unique_ptr<TExportFilter> Create(const QString& fileName) const override;

  QString Separator = QStringLiteral(",");
};

class THTMLExportFormat : public TExportFormat {
 public:
  QString Description() const override { return QStringLiteral("HTML File"); }
  QString Extension() const override { return QStringLiteral(".htm"); }
  std::unique_ptr<TExportFilter> Create(const QString& fileName) const override;
};

// The process's export formats, in their order: text, CSV, HTML.
const std::vector<TExportFormat*>& ExportFormats();
TCSVExportFormat& CSVExportFormat();

// The save dialog's list of formats in the toolkit's "description|mask|..."
// form: the prepared report first, then the export formats in order.
QString ReportSaveFilter();
// Description and extension of the prepared-report format.
QString PreparedReportDescription();
inline constexpr const char* kPreparedReportExtension = ".qrp";

}  // namespace tk
