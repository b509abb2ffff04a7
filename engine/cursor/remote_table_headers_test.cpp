// The headers and counters a server's reply gives a remote table's files:
// taken when whole and sound, refused (and nothing taken) when cut short or
// damaged, as a header read from disk would be.
#include "engine/cursor/remote_table_headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/testing/data_file_bytes.h"
#include "engine/storage/testing/index_fakes.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::PutLe;

// Reply parameters handed out in order, as a server's reply would; past the
// last one it raises endCode.
class TReplyList : public TReplyParams {
 public:
  explicit TReplyList(uint16_t endCode) : endCode_(endCode) {}
  std::vector<std::string> Params;
  // Index of the parameter handed out next. A test that replaces Params must set it back to 0, or
  // reading goes on from the old position.
  size_t Next = 0;
  uint32_t GetParam(void* destination, uint32_t capacity) override {
    if (Next >= Params.size()) RaiseEngineError(endCode_);
    const std::string& p = Params[Next++];
    const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(p.size()));
    std::memcpy(destination, p.data(), n);
    // The full size is returned even when fewer bytes were copied. An 800-byte parameter read into
    // 768 bytes therefore returns 800, which is how the reader notices that it is too long.
    return static_cast<uint32_t>(p.size());
  }
  uint32_t NextParamSize() override {
    if (Next >= Params.size()) RaiseEngineError(endCode_);
    return static_cast<uint32_t>(Params[Next].size());
  }

 private:
  uint16_t endCode_;
};

TEST(RemoteTableHeadersTest, DataHeaderAndCountersAreCheckedLikeStoredOnes) {
  platform::test::TTempFolder folder;
  test::TFakeTable table;
  TDataFile file(&table);
  file.FileName = folder.File("CLIENTES.DAT");
  const std::string stored = test::HeaderOnlyFile(10, 4, 3);
  TReplyList reply(ORDO_UNCOMPRESS);
  // The stored header is cut as the reader asks for it: 127 header bytes, then two descriptors of
  // 768 bytes, the second starting at 127 + 768 = 895.
  reply.Params = {stored.substr(0, 127), stored.substr(127, 768), stored.substr(895, 768)};
  ReadRemoteDataHeader(file, reply);
  EXPECT_EQ(file.GetRecordCount(), 3u);
  EXPECT_EQ(file.GetRecordSize(), 21u);
  EXPECT_EQ(file.GetFieldIndex("NOMBRE"), 2u);

  std::string counters(16, '\0');
  PutLe(reinterpret_cast<uint8_t*>(&counters[0]), 41, 4);
  PutLe(reinterpret_cast<uint8_t*>(&counters[4]), 57, 4);
  const double when = 46000.5;
  std::memcpy(&counters[8], &when, 8);
  reply.Params = {counters.substr(0, 4), counters.substr(4, 4), counters.substr(8, 8)};
  reply.Next = 0;
  ReadRemoteDataCounters(file, reply);
  EXPECT_EQ(file.GetRecordCount(), 41u);
  EXPECT_EQ(file.GetLastRecordID(), 57u);
  // GetLastUpdate gives the stored stamp less 693594, so 46000.5 comes back as -647593.5.
  EXPECT_DOUBLE_EQ(file.Header().GetLastUpdate(), when - 693594.0);

  struct Case {
    const char* name;
    std::vector<std::string> params;
  };
  std::string badHeader = stored.substr(0, 127);
  badHeader[23] = 3;  // three fields, two descriptors follow
  const Case cases[] = {
      {"short header", {stored.substr(0, 100)}},
      {"descriptor missing", {badHeader, stored.substr(127, 768), stored.substr(895, 768)}},
      {"descriptor too long",
       {stored.substr(0, 127), stored.substr(127, 800), stored.substr(895, 768)}},
  };
  for (const Case& c : cases) {
    reply.Params = c.params;
    reply.Next = 0;
    const uint16_t code = ErrorCodeOf([&] { ReadRemoteDataHeader(file, reply); });
    // Either code is right: a parameter of the wrong size raises ORDO_HEADERCORRUPT in the reader,
    // while a reply that runs out raises its own end code, here ORDO_UNCOMPRESS.
    EXPECT_TRUE(code == ORDO_HEADERCORRUPT || code == ORDO_UNCOMPRESS) << c.name << " " << code;
    // 41 came from the counters read earlier, while the stored header says 3, so a header taken by
    // mistake would show here.
    EXPECT_EQ(file.GetRecordCount(), 41u) << c.name;  // nothing taken
  }
}

TEST(RemoteTableHeadersTest, IndexHeaderAndRecordCountComeFromTheReply) {
  platform::test::TTempFolder folder;
  test::TFakeIndexTable table;
  table.PrivateDir = folder.Path();
  table.Fields[2] = {eftInteger, "Codigo"};
  const std::string path = folder.File("PREGUNTAS.IDX");
  {
    TIndexFile local(&table);
    local.FileName = path;
    local.Exclusive = true;
    local.CreateFile();
    TIndexDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.Name.Assign("PorCodigo");
    d.KeySize = 9;
    d.KeyCompression = kcBoth;
    d.FieldCount = 1;
    // Field 2 is the Codigo entry set up in the fake table above.
    d.FieldNumbers[0] = 2;
    local.AddIndexDescriptor(d);
    local.SetRecordCount(41);
    local.WriteHeader(false);
  }
  const std::string image = platform::test::ReadFileText(path).substr(0, kIndexPageSize);

  // No FileName is set on this one: its header and count can come only from the reply.
  TIndexFile remote(&table, true);
  TReplyList reply(ORDO_REMOTEINVREQUEST);
  // The explicit length of 4 keeps the zero bytes, at which a plain C string would end. Read as
  // little-endian they give 0x2A = 42, unlike the 41 in the page image, so the second read is seen
  // to replace the first.
  reply.Params = {image, std::string("\x2A\0\0\0", 4)};
  ReadRemoteIndexHeader(remote, reply);
  EXPECT_EQ(remote.GetIndexCount(), 1);
  EXPECT_EQ(remote.GetRecordCount(), 41u);
  EXPECT_EQ(remote.GetIndexDescriptor(1).Name.View(), "PorCodigo");
  ReadRemoteIndexRecordCount(remote, reply);
  EXPECT_EQ(remote.GetRecordCount(), 42u);

  // Short or corrupt headers are refused and change nothing.
  std::string bad = image;
  bad[13] = 31;
  // One parameter for each refusal below: a page cut to 100 bytes, a page of full length with a
  // damaged byte, and a count of 1 byte where 4 are needed. The two header reads use up the first
  // two, which leaves the last for the count.
  reply.Params = {image.substr(0, 100), bad, "\x01"};
  reply.Next = 0;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(ErrorCodeOf([&] { ReadRemoteIndexHeader(remote, reply); }), ORDO_HEADERCORRUPT);
  EXPECT_EQ(ErrorCodeOf([&] { ReadRemoteIndexRecordCount(remote, reply); }), ORDO_HEADERCORRUPT);
  EXPECT_EQ(remote.GetIndexCount(), 1);
  // The damaged page still carries 41 and the short count holds 1, so 42 shows that neither was
  // taken.
  EXPECT_EQ(remote.GetRecordCount(), 42u);
}

}  // namespace
}  // namespace ordo
