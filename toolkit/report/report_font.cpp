/*
 * Measures and breaks report text in layout units, independent of the output device. Fonts are
 * built by DeviceFont against a tiny in-memory image whose resolution makes one dot equal one
 * layout unit. LineHeight and TextWidth read cached metrics for it, while WrapText splits the text
 * into paragraphs and lets a text layout break each one to the width.
 */
#include "toolkit/report/report_font.h"

#include <QFontMetricsF>
#include <QImage>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "toolkit/report/page_setup.h"

namespace tk {

namespace {

// One dot per tenth of a millimetre: measurements come out in layout units.
const QPaintDevice& MeasureDevice() {
  // An image stores its resolution in dots per metre: 254 per inch divided by 0.0254 gives 10000.
  // One pixel is enough, as nothing is drawn on it.
  static const QImage device = [] {
    QImage image(1, 1, QImage::Format_ARGB32);
    const int dotsPerMetre = static_cast<int>(std::lround(kTenthsPerInch / 0.0254));
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    return image;
  }();
  return device;
}

// Metrics of the few fonts a report uses, kept for the run of the program.
const QFontMetricsF& Metrics(const TReportFont& font) {
  // The metrics sit behind a pointer, so references returned earlier stay valid when the vector
  // grows and moves its entries.
  struct TEntry {
    TReportFont Font;
    std::unique_ptr<QFontMetricsF> Metrics;
  };
  static std::vector<TEntry> cache;
  for (const TEntry& entry : cache) {
    // Colour is left out of the key because it does not affect measurements; any new field that
    // does must be added here.
    if (entry.Font.Family == font.Family && entry.Font.Size == font.Size &&
        entry.Font.Bold == font.Bold && entry.Font.Italic == font.Italic &&
        entry.Font.Underline == font.Underline) {
      return *entry.Metrics;
    }
  }
  cache.push_back(
      {font, std::make_unique<QFontMetricsF>(DeviceFont(font, MeasureDevice()), &MeasureDevice())});
  return *cache.back().Metrics;
}

QString WithoutTrailingBlanks(QString line) {
  qsizetype end = line.size();
  while (end > 0 && line[end - 1].isSpace()) --end;
  line.truncate(end);
  return line;
}

}  // namespace

QString ResolveFontFamily(const QString& family) {
  struct TAlias {
    const char* Windows;
    const char* Installed;
  };
  static const TAlias kAliases[] = {
      {"Arial", "Liberation Sans"},         {"Helvetica", "Liberation Sans"},
      {"MS Sans Serif", "Liberation Sans"}, {"Times New Roman", "Liberation Serif"},
      {"Times", "Liberation Serif"},        {"Courier New", "Liberation Mono"},
      {"Courier", "Liberation Mono"},
  };
  for (const TAlias& alias : kAliases) {
    if (family.compare(QLatin1String(alias.Windows), Qt::CaseInsensitive) == 0) {
      return QString::fromLatin1(alias.Installed);
    }
  }
  return family;
}

QFont DeviceFont(const TReportFont& font, const QPaintDevice& device) {
  QFont result(ResolveFontFamily(font.Family));
  const double dpi = std::max(1, device.logicalDpiY());
  // On a 96 dpi device 8 points become 8 * 254 / 96, about 21.2, which is 28.2 dots and so 28.2
  // tenths of a millimetre, the true height of 8 points. The lower bounds keep the size positive
  // and the division valid.
  result.setPointSizeF(std::max(0.1, font.Size) * kTenthsPerInch / dpi);
  result.setBold(font.Bold);
  result.setItalic(font.Italic);
  result.setUnderline(font.Underline);
  result.setHintingPreference(QFont::PreferNoHinting);
  return result;
}

double LineHeight(const TReportFont& font) {
  return Metrics(font).lineSpacing();
}

double TextWidth(const TReportFont& font, const QString& line) {
  return Metrics(font).horizontalAdvance(line);
}

QStringList SplitLines(const QString& text) {
  QStringList lines;
  // Splitting an empty string would give one empty line instead of none. A text ending in a line
  // feed does keep an empty last line: "a\r\n" gives "a" and "".
  if (text.isEmpty()) return lines;
  for (QString line : text.split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    lines << line;
  }
  return lines;
}

QStringList WrapText(const TReportFont& font, const QString& text, int32_t width) {
  QStringList lines;
  const QFont layoutFont = DeviceFont(font, MeasureDevice());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  for (const QString& paragraph : SplitLines(text)) {
    if (paragraph.isEmpty()) {
      lines << QString();
      continue;
    }
    QTextLayout layout(paragraph, layoutFont, const_cast<QPaintDevice*>(&MeasureDevice()));
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      // A zero or negative width is raised to 1, so the text still breaks into lines.
      line.setLineWidth(std::max<int32_t>(width, 1));
      // The blank at a break stays on the upper line, where it would count in the measured width,
      // so it is cut.
      lines << WithoutTrailingBlanks(paragraph.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
  }
  return lines;
}

}  // namespace tk
