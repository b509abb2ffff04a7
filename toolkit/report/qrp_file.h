#pragma once
// The ".qrp" prepared-report file: the project's own versioned binary form of
// a prepared report (title, page setup, pictures, pages and their items).
//
// Layout (little-endian throughout):
//   header   TQrpHeader: magic, version, header size, page, picture and font
//            counts, body size and the CRC-32 of the body;
//   body     TQrpSetup; title (u32 length, UTF-8 bytes); FontCount family
//            names (u16 length, UTF-8 bytes); PictureCount pictures
//            (TQrpPicture, then its zlib-packed premultiplied ARGB pixels);
//            PageCount pages (u32 item count, then per item a TQrpItem and
//            its UTF-8 text).
// The body must end exactly at the end of the file.
//
// A file is untrusted input: its size, magic, version and checksum are
// checked first, then every count, length and offset against the bytes that
// remain before anything is allocated for it, and every enumerated value and
// index against its range. A file that fails any check raises EReportError
// naming the file; nothing is half loaded.

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

#include "toolkit/report/page_setup.h"
#include "toolkit/report/prepared_page.h"

namespace tk {

inline constexpr uint16_t kQrpVersion = 1;

struct TQrpContent {
  QString Title;
  TPageSetup Setup;
  std::vector<TPreparedPage> Pages;
  std::vector<QImage> Pictures;
};

// The file's bytes for Content, and Content read back from such bytes (Name
// only names the file in messages).
QByteArray EncodeQrp(const TQrpContent& content);
TQrpContent DecodeQrp(const QByteArray& bytes, const QString& name);

// Writes the file through a temporary that replaces it once complete.
void WriteQrpFile(const QString& fileName, const TQrpContent& content);
TQrpContent ReadQrpFile(const QString& fileName);

}  // namespace tk
