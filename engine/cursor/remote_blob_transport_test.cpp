// A remote cursor's BLOB values travel whole as reply and request
// parameters: sizes are checked before the value is sized to them.
#include "engine/cursor/remote_blob_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/testing/blob_fakes.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;

// Reply parameters queued by the test; an empty queue is a lost connection.
class TFakeReply : public TReplyParams {
 public:
  std::deque<std::string> Params;
  uint32_t GetParam(void* destination, uint32_t capacity) override {
    if (Params.empty()) RaiseEngineError(ORDO_REMOTECOMMLOST);
    const std::string param = std::move(Params.front());
    Params.pop_front();
    const uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(param.size()));
    if (n > 0) std::memcpy(destination, param.data(), n);
    return static_cast<uint32_t>(param.size());
  }
  uint32_t NextParamSize() override {
    if (Params.empty()) RaiseEngineError(ORDO_REMOTECOMMLOST);
    return static_cast<uint32_t>(Params.front().size());
  }
};

class TFakeRequest : public TRequestParams {
 public:
  std::vector<std::string> Params;
  void PutParam(const void* source, uint32_t count) override {
    Params.emplace_back(static_cast<const char*>(source), count);
  }
};

TEST(RemoteBlobTransportTest, ValuesTravelAsParameters) {
  TFakeReply reply;
  TFakeRequest request;
  TRemoteBlobTransport transport(reply, request);
  test::TFakeBlobCursor cursor;
  cursor.Transport = &transport;
  TBlobBuffer buffer(&cursor, nullptr);
  buffer.SetTransportHandle(0x01020304);
  reply.Params = {std::string("\x05\x00\x00\x00", 4), "hola!"};
  buffer.LoadBlob();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize()),
            "hola!");
  EXPECT_FALSE(buffer.IsModified());
  // An empty value sends no data parameter.
  reply.Params = {std::string(4, '\0')};
  buffer.LoadBlob();
  EXPECT_EQ(buffer.GetSize(), 0u);
  EXPECT_TRUE(reply.Params.empty());
  // A reply that does not carry the announced bytes is refused.
  reply.Params = {std::string("\x09\x00\x00\x00", 4), "corto"};
  EXPECT_EQ(ErrorCodeOf([&] { buffer.LoadBlob(); }), ORDO_MEMOCORRUPT);
  reply.Params = {std::string("\x09\x00", 2)};
  EXPECT_EQ(ErrorCodeOf([&] { buffer.LoadBlob(); }), ORDO_MEMOCORRUPT);
  // A size the reply does not carry is refused before the buffer is sized
  // to it: 4 GB with nothing behind it, or more than the data that follows.
  const std::vector<std::vector<std::string>> refused = {
      {std::string("\xFF\xFF\xFF\xFF", 4)},
      {std::string("\xFF\xFF\xFF\xFF", 4), "hola!"},
      {std::string("\x00\x00\x00\x80", 4), std::string(16, 'x')},
      {std::string("\x06\x00\x00\x00", 4), "hola!"}};
  for (const auto& params : refused) {
    buffer.SetSize(5);
    std::memcpy(buffer.GetData(), "hola!", 5);
    reply.Params.assign(params.begin(), params.end());
    EXPECT_EQ(ErrorCodeOf([&] { buffer.LoadBlob(); }), ORDO_MEMOCORRUPT) << params.size();
    EXPECT_EQ(buffer.GetSize(), 5u);
  }

  buffer.SetSize(3);
  std::memcpy(buffer.GetData(), "abc", 3);
  buffer.SaveBlob();
  buffer.FreeBlob();
  const std::vector<std::string> want = {
      std::string("\x04\x03\x02\x01", 4), std::string("\x03\x00\x00\x00", 4), "abc",
      std::string("\x04\x03\x02\x01", 4), std::string("\x03\x00\x00\x00", 4)};
  EXPECT_EQ(request.Params, want);
}

}  // namespace
}  // namespace ordo
