/*
 * Turns prepared pages into the bytes of a text, CSV or HTML file and writes them. Export calls
 * the filter's Encode for the whole content first and then goes through QSaveFile, so an existing
 * file stays as it was until the commit. Text and CSV share TextRows, which rebuilds the reading
 * order from item positions, while HTML writes the items in page order at their own places. The
 * format objects are function-local statics; callers can change the CSV one, and a filter takes
 * its separator when it is created.
 */
#include "toolkit/report/export_filter.h"

#include <QColor>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

#include "toolkit/report/qr_printer.h"
#include "toolkit/report/report_error.h"

namespace tk {

namespace {

// Texts whose tops lie this close to a row's first text belong to the row.
constexpr int32_t kRowTolerance = 10;
// Width of a column of the text export, in tenths of a millimetre.
constexpr int32_t kTextColumn = 20;

struct TCell {
  int32_t Left = 0;
  int32_t Top = 0;
  QStringList Lines;
};

// The texts of a page gathered into rows, top to bottom, each left to right.
std::vector<std::vector<TCell>> TextRows(const TPreparedPage& page) {
  std::vector<TCell> cells;
  for (const TPreparedItem& item : page.Items) {
    if (item.Kind != ikText || item.Text.isEmpty()) continue;
    cells.push_back({item.Left, item.Top, item.Text.split(QLatin1Char('\n'))});
  }
  // Grouping needs ascending tops, because each cell is compared only with the row opened last and
  // earlier rows are never reopened.
  std::stable_sort(cells.begin(), cells.end(), [](const TCell& a, const TCell& b) {
    return a.Top != b.Top ? a.Top < b.Top : a.Left < b.Left;
  });
  std::vector<std::vector<TCell>> rows;
  int32_t rowTop = 0;
  for (TCell& cell : cells) {
    // The distance is taken from the row's first cell, not the previous one, so a row cannot drift
    // down the page: tops 100, 110 and 115 give a row of the first two and a new row at 115.
    if (rows.empty() || cell.Top - rowTop > kRowTolerance) {
      rows.emplace_back();
      rowTop = cell.Top;
    }
    rows.back().push_back(std::move(cell));
  }
  // Tops within a row may differ slightly, so the order by top is not yet the order by left edge:
  // a text at left 50, top 104 must come before one at left 300, top 100.
  for (auto& row : rows) {
    std::stable_sort(row.begin(), row.end(),
                     [](const TCell& a, const TCell& b) { return a.Left < b.Left; });
  }
  return rows;
}

class TTextExportFilter : public TExportFilter {
 public:
  using TExportFilter::TExportFilter;

 protected:
  QByteArray Encode(const TQRPrinter& pages) const override {
    QString out;
    const int32_t margin = pages.PageSetup().LeftMargin;
    for (int32_t p = 0; p < pages.PageCount(); ++p) {
      if (p > 0) out += QStringLiteral("\f\n");
      for (const auto& row : TextRows(pages.Page(p))) {
        qsizetype lineCount = 0;
        for (const TCell& cell : row) lineCount = std::max(lineCount, cell.Lines.size());
        for (qsizetype k = 0; k < lineCount; ++k) {
          QString line;
          for (const TCell& cell : row) {
            // A shorter text has run out while a taller neighbour still has lines; it adds
            // nothing, and the next text is still padded to its own column.
            if (k >= cell.Lines.size()) continue;
            // Integer division picks the column: a left edge of 640 with a margin of 200 gives 440
            // / 20 = 22. A text left of the margin goes to column 0.
            qsizetype column = std::max(0, (cell.Left - margin) / kTextColumn);
            if (!line.isEmpty()) column = std::max(column, line.size() + 1);
            line = line.leftJustified(column, QLatin1Char(' ')) + cell.Lines[k];
          }
          while (line.endsWith(QLatin1Char(' '))) line.chop(1);
          out += line + QLatin1Char('\n');
        }
      }
    }
    return out.toUtf8();
  }
};

class TCSVExportFilter : public TExportFilter {
 public:
  TCSVExportFilter(QString fileName, QString separator)
      : TExportFilter(std::move(fileName)), separator_(std::move(separator)) {}

 protected:
  QByteArray Encode(const TQRPrinter& pages) const override {
    QString out;
    for (int32_t p = 0; p < pages.PageCount(); ++p) {
      for (const auto& row : TextRows(pages.Page(p))) {
        QStringList fields;
        for (const TCell& cell : row) fields << Field(cell.Lines.join(QLatin1Char(' ')));
        out += fields.join(separator_) + QStringLiteral("\r\n");
      }
    }
    return out.toUtf8();
  }

 private:
  QString Field(const QString& value) const {
    // An empty separator is ruled out first, since contains finds an empty string in any value and
    // every field would be quoted.
    const bool quote = (!separator_.isEmpty() && value.contains(separator_)) ||
                       value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\n')) ||
                       value.contains(QLatin1Char('\r')) || value.startsWith(QLatin1Char(' ')) ||
                       value.endsWith(QLatin1Char(' '));
    if (!quote) return value;
    QString quoted = value;
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
  }

  QString separator_;
};

QString Millimetres(int32_t tenths) {
  // QString::number ignores the locale, so the decimal sign is the point CSS needs: 219 gives
  // 21.9mm.
  return QString::number(tenths / 10.0, 'f', 1) + QStringLiteral("mm");
}

QString HtmlColour(QRgb colour) {
  return QColor::fromRgb(colour).name(QColor::HexRgb);
}

QString HtmlEscaped(const QString& text) {
  // Escaping comes first; done after the replacement it would turn the inserted line breaks into
  // visible text.
  QString escaped = text.toHtmlEscaped();
  escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  return escaped;
}

// Items keep their page order, and as all are absolutely positioned a later one is painted over an
// earlier one, so a filled box has to come before the texts it lies behind.
class THTMLExportFilter : public TExportFilter {
 public:
  using TExportFilter::TExportFilter;

 protected:
  QByteArray Encode(const TQRPrinter& pages) const override {
    QString out =
        QStringLiteral(
            "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>%1</title>\n"
            "<style>\n"
            "body { background: #808080; margin: 0; padding: 4mm 0; }\n"
            ".page { position: relative; background: #ffffff; margin: 0 auto 4mm auto; "
            "overflow: hidden; }\n"
            ".page div { position: absolute; box-sizing: border-box; }\n"
            ".page .t { white-space: pre; }\n"
            "</style>\n</head>\n<body>\n")
            .arg(pages.Title().toHtmlEscaped());
    const TPageSetup& setup = pages.PageSetup();
    for (int32_t p = 0; p < pages.PageCount(); ++p) {
      out += QStringLiteral("<div class=\"page\" style=\"width:%1;height:%2\">\n")
                 .arg(Millimetres(setup.PageWidth()), Millimetres(setup.PageHeight()));
      for (const TPreparedItem& item : pages.Page(p).Items) {
        const QString place = QStringLiteral("left:%1;top:%2;width:%3;height:%4")
                                  .arg(Millimetres(item.Left), Millimetres(item.Top),
                                       Millimetres(item.Width), Millimetres(item.Height));
        if (item.Kind == ikBox && (item.Frame != 0 || item.Filled)) {
          QString style = place;
          static const struct {
            TFrameSide Side;
            const char* Name;
          } kSides[] = {{fsTop, "top"}, {fsBottom, "bottom"}, {fsLeft, "left"}, {fsRight, "right"}};
          for (const auto& side : kSides) {
            if (item.Frame & side.Side) {
              style += QStringLiteral(";border-%1:%2 solid #000000")
                           .arg(QLatin1String(side.Name), Millimetres(kFrameLineWidth));
            }
          }
          if (item.Filled) style += QStringLiteral(";background:") + HtmlColour(item.FillColor);
          out += QStringLiteral("<div style=\"%1\"></div>\n").arg(style);
        } else if (item.Kind == ikText && !item.Text.isEmpty()) {
          QString font;
          if (item.Font.Italic) font += QStringLiteral("italic ");
          if (item.Font.Bold) font += QStringLiteral("bold ");
          font += QString::number(item.Font.Size) + QStringLiteral("pt '") +
                  item.Font.Family.toHtmlEscaped() + QLatin1Char('\'');
          // line-height has to follow font, because the font shorthand resets it.
          QString style = place + QStringLiteral(";font:") + font +
                          QStringLiteral(";line-height:") +
                          QString::number(LineHeight(item.Font) / 10.0, 'f', 2) +
                          QStringLiteral("mm;text-align:") +
                          (item.Alignment == raCenter  ? QStringLiteral("center")
                           : item.Alignment == raRight ? QStringLiteral("right")
                                                       : QStringLiteral("left")) +
                          QStringLiteral(";color:") + HtmlColour(item.Font.Color);
          if (item.Font.Underline) style += QStringLiteral(";text-decoration:underline");
          // Both places are filled in a single arg call, so a %1 or %2 inside the text is not
          // taken for a placeholder.
          out += QStringLiteral("<div class=\"t\" style=\"%1\">%2</div>\n")
                     .arg(style, HtmlEscaped(item.Text));
        }
      }
      out += QStringLiteral("</div>\n");
    }
    out += QStringLiteral("</body>\n</html>\n");
    return out.toUtf8();
  }
};

}  // namespace

void TExportFilter::Export(const TQRPrinter& pages) const {
  const QByteArray bytes = Encode(pages);
  QSaveFile file(fileName_);
  // The steps run in order and stop at the first failure; without a successful commit QSaveFile
  // drops its temporary file and the old file remains. A short write counts as a failure.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    ReportError("Cannot write the export file \"" + fileName_.toStdString() +
                "\": " + file.errorString().toStdString());
  }
}

std::unique_ptr<TExportFilter> TTextExportFormat::Create(const QString& fileName) const {
  return std::make_unique<TTextExportFilter>(fileName);
}

std::unique_ptr<TExportFilter> TCSVExportFormat::Create(const QString& fileName) const {
  return std::make_unique<TCSVExportFilter>(fileName, Separator);
}

std::unique_ptr<TExportFilter> THTMLExportFormat::Create(const QString& fileName) const {
  return std::make_unique<THTMLExportFilter>(fileName);
}

TCSVExportFormat& CSVExportFormat() {
  static TCSVExportFormat format;
  return format;
}

const std::vector<TExportFormat*>& ExportFormats() {
  static TTextExportFormat text;
  static THTMLExportFormat html;
  // The pointers lead to statics that live until the process ends; callers do not own them. The
  // order here is also the order of the save dialog's entries.
  static const std::vector<TExportFormat*> formats = {&text, &CSVExportFormat(), &html};
  return formats;
}

QString PreparedReportDescription() {
  return QStringLiteral("Report Files");
}

QString ReportSaveFilter() {
  auto entry = [](const QString& description, const QString& extension) {
    return QStringLiteral("%1 (*%2)|*%2").arg(description, extension);
  };
  QStringList entries;
  entries << entry(PreparedReportDescription(), QLatin1String(kPreparedReportExtension));
  // The prepared report takes the first entry, so the format at index i of ExportFormats stands at
  // i + 1.
  for (const TExportFormat* format : ExportFormats()) {
    entries << entry(format->Description(), format->Extension());
  }
  return entries.join(QLatin1Char('|'));
}

}  // namespace tk
