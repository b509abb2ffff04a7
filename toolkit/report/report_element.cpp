#include "toolkit/report/report_element.h"

#include "platform/code_page.h"
#include "platform/format_settings.h"

namespace tk {

namespace {

// The runtime's date and time texts are in the Windows code page of the
// format settings (Windows-1252 for the Spanish defaults).
QString RuntimeText(const std::string& text) {
  return QString::fromStdString(platform::CodePageToUtf8(1252, text));
}

}  // namespace

QString TReportSystemData::Text(TReportTextSource& source) const {
  switch (Data) {
    case sdPageNumber:
      return Prefix + QString::number(source.PageNumber());
    case sdDate:
      return Prefix + RuntimeText(platform::DateToStr(source.RunDateTime()));
    case sdTime:
      return Prefix + RuntimeText(platform::TimeToStr(source.RunDateTime()));
    case sdDateTime:
      break;
  }
  return Prefix + RuntimeText(platform::DateTimeToStr(source.RunDateTime()));
}

}  // namespace tk
