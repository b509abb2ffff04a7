/*
 * Turns a prepared report into one byte array and takes such an array apart again. EncodeQrp
 * builds the body first, because the header carries its size and checksum, and puts the header in
 * front at the end. DecodeQrp checks the header, then walks the body in the order it was written,
 * through a TQrpReader whose position moves forward with each piece. Both directions share the
 * TQrp structs, made of single bytes so that memory and file agree, so a changed field or order
 * has to be changed on both sides. WriteQrpFile and ReadQrpFile add the disk access.
 */
#include "toolkit/report/qrp_file.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>

#include "toolkit/report/picture_store.h"
#include "toolkit/report/report_error.h"

namespace tk {

namespace {

// An integer stored as little-endian bytes without alignment.
template <class T>
struct TLe {
  static_assert(std::is_integral_v<T>);
  // Single bytes give the struct an alignment of 1, so it can be copied to or from any offset.
  uint8_t Bytes[sizeof(T)];

  T Get() const {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    // Starts at the last byte, the most significant one: the stored bytes 34 12 give 0x12 and then
    // 0x1234.
    for (size_t i = sizeof(T); i-- > 0;) v = static_cast<U>((v << 8) | Bytes[i]);
    return static_cast<T>(v);
  }
  void Set(T value) {
    using U = std::make_unsigned_t<T>;
    // Shifting is done on the unsigned type so that negative values keep their bit pattern: -1 is
    // stored as FF FF FF FF, and Get turns that back into -1.
    U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
      Bytes[i] = static_cast<uint8_t>(v & 0xFF);
      v = static_cast<U>(v >> 8);
    }
  }
};
using TLeU16 = TLe<uint16_t>;
using TLeU32 = TLe<uint32_t>;
using TLeI32 = TLe<int32_t>;

constexpr uint8_t kMagic[8] = {'M', 'V', 'Q', 'R', 'P', 0x1A, 0x0D, 0x0A};

// The checksum covers the body alone, so DecodeQrp has to check the counts here by themselves. The
// order of the fields fixes their offsets: PageCount is at 12, BodySize at 24 and BodyCrc at 28.
struct TQrpHeader {
  uint8_t Magic[8];
  TLeU16 Version;
  TLeU16 HeaderSize;
  TLeU32 PageCount;
  TLeU32 PictureCount;
  TLeU32 FontCount;
  TLeU32 BodySize;
  TLeU32 BodyCrc;
};
// 8 + 2 + 2 + 5 * 4 = 32 with an alignment of 1: there is no padding, so copying the struct moves
// its fields and nothing else.
static_assert(sizeof(TQrpHeader) == 32 && alignof(TQrpHeader) == 1);

struct TQrpSetup {
  TLeI32 TopMargin;
  TLeI32 Length;
  TLeI32 BottomMargin;
  TLeI32 Width;
  TLeI32 LeftMargin;
  TLeI32 RightMargin;
  TLeI32 ColumnSpace;
  uint8_t Orientation;
  // Brings the struct to 32 bytes. It is written as zero and not looked at when reading.
  uint8_t Reserved[3];
};
static_assert(sizeof(TQrpSetup) == 32 && alignof(TQrpSetup) == 1);

struct TQrpPicture {
  TLeU32 Width;
  TLeU32 Height;
  // The number of zlib bytes that follow this struct.
  TLeU32 PackedSize;
  TLeU32 Reserved;
};
static_assert(sizeof(TQrpPicture) == 16 && alignof(TQrpPicture) == 1);

// Combined by OR in TQrpItem::Flags. DecodeQrp refuses values above 1 + 2 + 4 + 8 = 15, so a new
// flag must be added to that test as well.
enum : uint8_t { kFlagFilled = 1, kFlagBold = 2, kFlagItalic = 4, kFlagUnderline = 8 };

struct TQrpItem {
  uint8_t Kind;
  uint8_t Band;
  uint8_t Alignment;
  uint8_t Frame;
  uint8_t Flags;
  uint8_t Reserved;
  // Counts the font names from 0. It has a meaning for text items only; the others store 0.
  TLeU16 FontIndex;
  TLeI32 Left;
  TLeI32 Top;
  TLeI32 Width;
  TLeI32 Height;
  TLeU32 FillColor;
  TLeU32 TextColor;
  TLeU32 FontSize;  // hundredths of a point
  // An index into the pictures for a picture item. Other kinds must hold -1 here and 0 in
  // PictureHeight, or the file will not load back.
  TLeI32 Picture;
  TLeI32 PictureHeight;
  // Counted in UTF-8 bytes, not characters: a euro sign alone makes 3.
  TLeU32 TextLength;
};
static_assert(sizeof(TQrpItem) == 48 && alignof(TQrpItem) == 1);

// Bounds of stored values: ten metres for any length, 1000 points for a font.
constexpr int32_t kMaxLength = 100000;
constexpr uint32_t kMaxFontSize = 100000;
// 1 GiB. ReadQrpFile compares the size on disk with it before taking the file into memory.
constexpr int64_t kMaxFileSize = int64_t{1} << 30;
// zlib cannot pack better than about 1032 to 1: a picture claiming more
// pixels than its packed bytes can hold is refused before any allocation.
constexpr uint64_t kMaxPackRatio = 1032;

void Append(QByteArray& out, const void* data, size_t size) {
  out.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Copies the object's bytes as they stand, so T must have no padding and no pointers, as holds for
// the TLe types and the structs asserted above.
template <class T>
void AppendStruct(QByteArray& out, const T& value) {
  Append(out, &value, sizeof(T));
}

void AppendU32(QByteArray& out, uint32_t value) {
  TLeU32 v;
  v.Set(value);
  AppendStruct(out, v);
}

uint32_t Crc32(const char* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    // zlib takes a length as uInt, which can be narrower than size_t, so long data goes in pieces
    // of at most 1 GiB, each continuing from the checksum so far.
    const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), chunk);
    data += chunk;
    size -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t FontSizeField(double points) {
  const double hundredths = std::round(points * 100.0);
  // Negated so that NaN ends here too, along with zero and negative sizes. The answer is 1 because
  // DecodeQrp refuses a font size of 0.
  if (!(hundredths >= 1.0)) return 1;
  // The cap comes before the cast, since converting a double beyond the range of uint32_t is
  // undefined. 9 points become 900.
  return static_cast<uint32_t>(std::min<double>(hundredths, kMaxFontSize));
}

// Reads the body of a file, checking each piece against what remains.
class TQrpReader {
 public:
  // Keeps references to bytes and name, so both must outlive the reader. The start must not lie
  // past the end of the bytes.
  TQrpReader(const QByteArray& bytes, qsizetype start, const QString& name)
      : bytes_(bytes), pos_(start), name_(name) {}

  [[noreturn]] void Damaged(const std::string& what) const {
    ReportError("The report file \"" + name_.toStdString() + "\" is damaged: " + what);
  }
  qsizetype Remaining() const { return bytes_.size() - pos_; }
  // The count is 64 bits wide so that a product such as items times 48 arrives here without
  // wrapping. pos_ moves only after this check has passed, so Remaining is not negative and its
  // cast keeps the value.
  void Need(uint64_t count, const char* what) const {
    if (count > static_cast<uint64_t>(Remaining())) Damaged(std::string(what) + " beyond the end");
  }
  template <class T>
  T Read(const char* what) {
    Need(sizeof(T), what);
    T value;
    std::memcpy(&value, bytes_.constData() + pos_, sizeof(T));
    pos_ += static_cast<qsizetype>(sizeof(T));
    return value;
  }
  // The pointer leads into the reader's bytes; nothing is copied.
  const char* Take(uint64_t count, const char* what) {
    Need(count, what);
    const char* data = bytes_.constData() + pos_;
    pos_ += static_cast<qsizetype>(count);
    return data;
  }
  QString Text(uint64_t length, const char* what) {
    const char* data = Take(length, what);
    // Stateless makes a sequence cut off at the end of the text count as an error, where the
    // decoder would otherwise wait for more bytes.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The result must be a QString, not auto: decode returns an object that does its work on
    // conversion, and hasError below would be asked too early.
    QString text = decoder.decode(QByteArrayView(data, static_cast<qsizetype>(length)));
    if (decoder.hasError()) Damaged(std::string(what) + " is not UTF-8 text");
    return text;
  }

 private:
  const QByteArray& bytes_;
  qsizetype pos_;
  const QString& name_;
};

// Both ends are allowed. Paper sides pass a low of 1, margins and item sizes a low of 0.
void CheckLength(const TQrpReader& reader, int32_t value, int32_t low, const char* what) {
  if (value < low || value > kMaxLength) reader.Damaged(std::string(what) + " out of range");
}

}  // namespace

QByteArray EncodeQrp(const TQrpContent& content) {
  // Font families are stored once each and named by index.
  std::map<QString, uint16_t> fontIndex;
  // The reverse of fontIndex: the position of a family here is its index. Families stand in order
  // of first use, so equal content gives an equal list.
  std::vector<QString> fonts;
  for (const TPreparedPage& page : content.Pages) {
    for (const TPreparedItem& item : page.Items) {
      if (item.Kind != ikText || fontIndex.count(item.Font.Family)) continue;
      // Indexes and the stored field have 16 bits. At most 65535 families are taken, the last with
      // index 65534.
      if (fonts.size() >= 0xFFFF) ReportError("Too many font families for a report file");
      fontIndex.emplace(item.Font.Family, static_cast<uint16_t>(fonts.size()));
      fonts.push_back(item.Font.Family);
    }
  }

  QByteArray body;
  // The braces zero the reserved bytes too, so no stray memory gets into the file.
  TQrpSetup setup{};
  setup.TopMargin.Set(content.Setup.TopMargin);
  setup.Length.Set(content.Setup.Length);
  setup.BottomMargin.Set(content.Setup.BottomMargin);
  setup.Width.Set(content.Setup.Width);
  setup.LeftMargin.Set(content.Setup.LeftMargin);
  setup.RightMargin.Set(content.Setup.RightMargin);
  setup.ColumnSpace.Set(content.Setup.ColumnSpace);
  setup.Orientation = content.Setup.Orientation;
  AppendStruct(body, setup);

  const QByteArray title = content.Title.toUtf8();
  AppendU32(body, static_cast<uint32_t>(title.size()));
  body.append(title);

  for (const QString& family : fonts) {
    const QByteArray name = family.toUtf8().left(0xFFFF);
    TLeU16 length;
    length.Set(static_cast<uint16_t>(name.size()));
    AppendStruct(body, length);
    body.append(name);
  }

  for (const QImage& source : content.Pictures) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Four bytes a pixel: a picture of 300 by 200 has rows of 1200 bytes and 240,000 bytes in all.
    const size_t rowBytes = static_cast<size_t>(image.width()) * 4;
    QByteArray raw;
    raw.reserve(static_cast<qsizetype>(rowBytes * static_cast<size_t>(image.height())));
    for (int y = 0; y < image.height(); ++y) {
      Append(raw, image.constScanLine(y), rowBytes);
    }
    // compressBound gives the worst case, so the buffer is large enough even for pixels that do
    // not shrink. compress2 then replaces packedSize with the length it used, to which the array
    // is cut below.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    QByteArray packed(static_cast<qsizetype>(packedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.constData()), static_cast<uLong>(raw.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
      ReportError("A picture of the report could not be packed");
    }
    packed.truncate(static_cast<qsizetype>(packedSize));
    TQrpPicture header{};
    header.Width.Set(static_cast<uint32_t>(image.width()));
    header.Height.Set(static_cast<uint32_t>(image.height()));
    header.PackedSize.Set(static_cast<uint32_t>(packed.size()));
    AppendStruct(body, header);
    body.append(packed);
  }

  for (const TPreparedPage& page : content.Pages) {
    // A page without items is stored as this zero count alone.
    AppendU32(body, static_cast<uint32_t>(page.Items.size()));
    for (const TPreparedItem& item : page.Items) {
      const QByteArray text = item.Text.toUtf8();
      TQrpItem stored{};
      stored.Kind = item.Kind;
      stored.Band = item.Band;
      stored.Alignment = item.Alignment;
      stored.Frame = item.Frame;
      stored.Flags = static_cast<uint8_t>(
          (item.Filled ? kFlagFilled : 0) | (item.Font.Bold ? kFlagBold : 0) |
          (item.Font.Italic ? kFlagItalic : 0) | (item.Font.Underline ? kFlagUnderline : 0));
      // at() finds every text's family because the first pass over the same items has entered it.
      stored.FontIndex.Set(item.Kind == ikText ? fontIndex.at(item.Font.Family) : 0);
      stored.Left.Set(item.Left);
      stored.Top.Set(item.Top);
      stored.Width.Set(item.Width);
      stored.Height.Set(item.Height);
      stored.FillColor.Set(item.FillColor);
      stored.TextColor.Set(item.Font.Color);
      stored.FontSize.Set(FontSizeField(item.Font.Size));
      stored.Picture.Set(item.Picture);
      stored.PictureHeight.Set(item.PictureHeight);
      stored.TextLength.Set(static_cast<uint32_t>(text.size()));
      AppendStruct(body, stored);
      body.append(text);
    }
  }

  TQrpHeader header{};
  std::memcpy(header.Magic, kMagic, sizeof(kMagic));
  header.Version.Set(kQrpVersion);
  header.HeaderSize.Set(sizeof(TQrpHeader));
  header.PageCount.Set(static_cast<uint32_t>(content.Pages.size()));
  header.PictureCount.Set(static_cast<uint32_t>(content.Pictures.size()));
  header.FontCount.Set(static_cast<uint32_t>(fonts.size()));
  header.BodySize.Set(static_cast<uint32_t>(body.size()));
  header.BodyCrc.Set(Crc32(body.constData(), static_cast<size_t>(body.size())));
  QByteArray file;
  file.reserve(static_cast<qsizetype>(sizeof(header)) + body.size());
  AppendStruct(file, header);
  file.append(body);
  return file;
}

TQrpContent DecodeQrp(const QByteArray& bytes, const QString& name) {
  const std::string quoted = "\"" + name.toStdString() + "\"";
  // The size is tested first, so the comparison and the header copy below stay inside the bytes.
  if (bytes.size() < static_cast<qsizetype>(sizeof(TQrpHeader)) ||
      std::memcmp(bytes.constData(), kMagic, sizeof(kMagic)) != 0) {
    ReportError("The file " + quoted + " is not a prepared report");
  }
  TQrpHeader header;
  std::memcpy(&header, bytes.constData(), sizeof(header));
  TQrpReader reader(bytes, static_cast<qsizetype>(sizeof(header)), name);
  // Comes before the other header checks, so a file of another version is reported as such and not
  // as damaged.
  if (header.Version.Get() != kQrpVersion) {
    ReportError("The report file " + quoted + " has version " +
                std::to_string(header.Version.Get()) + ", which this program cannot read");
  }
  if (header.HeaderSize.Get() != sizeof(TQrpHeader)) reader.Damaged("wrong header size");
  // Catches a cut or lengthened file before the checksum is worked out over the whole body.
  if (header.BodySize.Get() != static_cast<uint64_t>(reader.Remaining())) {
    reader.Damaged("its size does not match its header");
  }
  if (header.BodyCrc.Get() !=
      Crc32(bytes.constData() + sizeof(header), static_cast<size_t>(reader.Remaining()))) {
    reader.Damaged("checksum mismatch");
  }

  // Filled locally and returned only at the end, so an error on the way leaves the caller with
  // nothing.
  TQrpContent content;
  const TQrpSetup setup = reader.Read<TQrpSetup>("page setup");
  TPageSetup& s = content.Setup;
  s.TopMargin = setup.TopMargin.Get();
  s.Length = setup.Length.Get();
  s.BottomMargin = setup.BottomMargin.Get();
  s.Width = setup.Width.Get();
  s.LeftMargin = setup.LeftMargin.Get();
  s.RightMargin = setup.RightMargin.Get();
  s.ColumnSpace = setup.ColumnSpace.Get();
  CheckLength(reader, s.Width, 1, "paper width");
  CheckLength(reader, s.Length, 1, "paper length");
  for (int32_t margin : {s.TopMargin, s.BottomMargin, s.LeftMargin, s.RightMargin, s.ColumnSpace}) {
    CheckLength(reader, margin, 0, "margin");
  }
  // Tested as a plain byte before the cast, so only known values reach the enumeration. The item
  // fields below are treated the same way.
  if (setup.Orientation > poLandscape) reader.Damaged("unknown orientation");
  s.Orientation = static_cast<TOrientation>(setup.Orientation);

  content.Title = reader.Text(reader.Read<TLeU32>("title length").Get(), "title");

  const uint32_t fontCount = header.FontCount.Get();
  // Each name takes at least its 2 length bytes, so a count that passes cannot make reserve ask
  // for more entries than half the bytes left. Pictures, pages and items are bounded alike by
  // their smallest stored size.
  reader.Need(uint64_t{fontCount} * sizeof(TLeU16), "font names");
  std::vector<QString> fonts;
  fonts.reserve(fontCount);
  for (uint32_t i = 0; i < fontCount; ++i) {
    fonts.push_back(reader.Text(reader.Read<TLeU16>("font name length").Get(), "font name"));
  }

  const uint32_t pictureCount = header.PictureCount.Get();
  reader.Need(uint64_t{pictureCount} * sizeof(TQrpPicture), "pictures");
  content.Pictures.reserve(pictureCount);
  for (uint32_t i = 0; i < pictureCount; ++i) {
    const TQrpPicture picture = reader.Read<TQrpPicture>("picture");
    const uint32_t width = picture.Width.Get();
    const uint32_t height = picture.Height.Get();
    const uint32_t packedSize = picture.PackedSize.Get();
    // Zero sides are refused as well, so a null image further down does not come from an empty
    // picture.
    if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) {
      reader.Damaged("picture size out of range");
    }
    const char* packed = reader.Take(packedSize, "picture data");
    const uint64_t rawSize = uint64_t{width} * height * 4;
    // A picture of 300 by 200 unpacks to 240,000 bytes and so needs at least 233 packed ones; with
    // fewer it ends here.
    if (rawSize > uint64_t{packedSize} * kMaxPackRatio) reader.Damaged("picture data too short");
    QImage image(static_cast<int>(width), static_cast<int>(height),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) ReportError("Not enough memory to read the report file " + quoted);
    QByteArray raw(static_cast<qsizetype>(rawSize), Qt::Uninitialized);
    uLongf rawLength = static_cast<uLongf>(rawSize);
    // rawLength goes in as the room available and comes out as the bytes produced. Data that
    // unpacks to too little still returns Z_OK, so the length is compared too; otherwise the
    // uninitialized rest of raw would become pixels.
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawLength,
                   reinterpret_cast<const Bytef*>(packed), packedSize) != Z_OK ||
        rawLength != rawSize) {
      reader.Damaged("picture data cannot be unpacked");
    }
    const size_t rowBytes = size_t{width} * 4;
    // Copied row by row, so the file does not depend on how QImage spaces its rows in memory.
    for (uint32_t y = 0; y < height; ++y) {
      std::memcpy(image.scanLine(static_cast<int>(y)), raw.constData() + rowBytes * y, rowBytes);
    }
    content.Pictures.push_back(std::move(image));
  }

  const uint32_t pageCount = header.PageCount.Get();
  reader.Need(uint64_t{pageCount} * sizeof(TLeU32), "pages");
  content.Pages.reserve(pageCount);
  for (uint32_t p = 0; p < pageCount; ++p) {
    const uint32_t itemCount = reader.Read<TLeU32>("item count").Get();
    reader.Need(uint64_t{itemCount} * sizeof(TQrpItem), "items");
    TPreparedPage page;
    page.Items.reserve(itemCount);
    for (uint32_t i = 0; i < itemCount; ++i) {
      const TQrpItem stored = reader.Read<TQrpItem>("item");
      if (stored.Kind > ikPicture) reader.Damaged("unknown item kind");
      if (stored.Band >= kBandKindCount) reader.Damaged("unknown band kind");
      if (stored.Alignment > raRight) reader.Damaged("unknown alignment");
      if (stored.Frame > fsAll) reader.Damaged("unknown frame sides");
      if (stored.Flags > (kFlagFilled | kFlagBold | kFlagItalic | kFlagUnderline)) {
        reader.Damaged("unknown item flags");
      }
      TPreparedItem item;
      item.Kind = static_cast<TPreparedItemKind>(stored.Kind);
      item.Band = static_cast<TBandKind>(stored.Band);
      item.Alignment = static_cast<TReportAlignment>(stored.Alignment);
      item.Frame = stored.Frame;
      item.Filled = (stored.Flags & kFlagFilled) != 0;
      item.Left = stored.Left.Get();
      item.Top = stored.Top.Get();
      item.Width = stored.Width.Get();
      item.Height = stored.Height.Get();
      // Positions may be negative, unlike sizes. With both limited to 100000, a left edge plus a
      // width is at most 200000 and cannot overflow.
      if (item.Left < -kMaxLength || item.Left > kMaxLength || item.Top < -kMaxLength ||
          item.Top > kMaxLength) {
        reader.Damaged("item position out of range");
      }
      CheckLength(reader, item.Width, 0, "item width");
      CheckLength(reader, item.Height, 0, "item height");
      item.FillColor = stored.FillColor.Get();
      item.Font.Color = stored.TextColor.Get();
      item.Font.Bold = (stored.Flags & kFlagBold) != 0;
      item.Font.Italic = (stored.Flags & kFlagItalic) != 0;
      item.Font.Underline = (stored.Flags & kFlagUnderline) != 0;
      const uint32_t fontSize = stored.FontSize.Get();
      if (fontSize < 1 || fontSize > kMaxFontSize) reader.Damaged("font size out of range");
      item.Font.Size = fontSize / 100.0;
      if (item.Kind == ikText) {
        // With no fonts in the file, any index is refused here.
        if (stored.FontIndex.Get() >= fonts.size()) reader.Damaged("font index out of range");
        item.Font.Family = fonts[stored.FontIndex.Get()];
      }
      item.Picture = stored.Picture.Get();
      item.PictureHeight = stored.PictureHeight.Get();
      if (item.Kind == ikPicture) {
        // The negative test must come first: the cast would turn -1 into a large number.
        if (item.Picture < 0 || static_cast<uint32_t>(item.Picture) >= pictureCount) {
          reader.Damaged("picture index out of range");
        }
        CheckLength(reader, item.PictureHeight, 0, "picture height");
      } else if (item.Picture != -1 || item.PictureHeight != 0) {
        reader.Damaged("picture on an item that is not a picture");
      }
      item.Text = reader.Text(stored.TextLength.Get(), "item text");
      page.Items.push_back(std::move(item));
    }
    content.Pages.push_back(std::move(page));
  }
  // Every count can be valid and still leave bytes unread, so the end is checked separately.
  if (reader.Remaining() != 0) reader.Damaged("bytes after the last page");
  return content;
}

void WriteQrpFile(const QString& fileName, const TQrpContent& content) {
  // Encoding comes before the file is opened, so content that cannot be encoded does not touch the
  // disk.
  const QByteArray bytes = EncodeQrp(content);
  QSaveFile file(fileName);
  // The steps stop at the first failure. Without a successful commit, QSaveFile drops its
  // temporary and an existing file keeps its content.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    ReportError("Cannot write the report file \"" + fileName.toStdString() +
                "\": " + file.errorString().toStdString());
  }
}

TQrpContent ReadQrpFile(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    ReportError("Cannot open the report file \"" + fileName.toStdString() +
                "\": " + file.errorString().toStdString());
  }
  if (file.size() > kMaxFileSize) {
    ReportError("The file \"" + fileName.toStdString() + "\" is too large for a prepared report");
  }
  const QByteArray bytes = file.readAll();
  // readAll has no error result of its own, so a failed or short read shows only as a difference
  // in size.
  if (bytes.size() != file.size()) {
    ReportError("Cannot read the report file \"" + fileName.toStdString() +
                "\": " + file.errorString().toStdString());
  }
  return DecodeQrp(bytes, fileName);
}

}  // namespace tk
