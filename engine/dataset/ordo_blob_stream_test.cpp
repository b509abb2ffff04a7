/*
 * Runs blob streams on the memo and binary fields of a small table and checks what they return,
 * what the record then holds and what stays open in the cursor. The random test applies each step
 * to a stream and to a byte vector and compares the two; the others fix single rules such as empty
 * starts, sharing, refusals and position limits. A stream that writes before a post or cancel sits
 * in its own scope, because its destructor is what marks the field modified.
 */
#include "engine/dataset/ordo_blob_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/dataset/ordo_dataset.h"
#include "engine/dataset/testing/cursor_dataset.h"
#include "engine/files/engine_error.h"
#include "toolkit/data/blob_field.h"
#include "toolkit/data/database_error.h"

namespace ordo::test {
namespace {

// Notes: ID (auto-increment, primary), TITULO, TEXTO (memo), DATOS (binary).
TTableLayout NotesLayout() {
  TTableLayout layout;
  // Field numbers follow this list from 1, so GetBlobFieldData(4, ...) further down means DATOS
  // and 3 means TEXTO; reordering the fields breaks those calls.
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc},
                   {"TITULO", eftString, 20},
                   {"TEXTO", eftBlob, 0, efsMemo},
                   {"DATOS", eftBlob, 0, efsBinary}};
  layout.Primary = {"", {1}, true};
  return layout;
}

class OrdoBlobStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.CreateTable("Notas", NotesLayout());
    // Each row gives values for the first two fields only: the empty ID is left to the
    // auto-increment, and both BLOB fields start blank, which the tests rely on.
    FillTable(engine_.Directory(), "Notas", 3, [](uint32_t i) {
      return TRecordValues{std::monostate(), "Nota " + std::to_string(i)};
    });
  }
  TCursorDataSet* Open() {
    auto* data = new TCursorDataSet(&owner_, engine_.Directory(), "Notas");
    data->Open();
    return data;
  }
  // Needs the name of a BLOB field: dynamic_cast yields null for another field class, and the
  // result is dereferenced at once.
  static tk::TBlobField& Blob(tk::TDataSet& data, const char* name) {
    return *dynamic_cast<tk::TBlobField*>(data.FieldByName(name));
  }
  // Writes the text as the memo of the current record and posts it.
  static void PostMemo(tk::TDataSet& data, const std::string& text) {
    data.Edit();
    data.FieldByName("TEXTO")->SetAsString(text);
    data.Post();
  }

  // Members are destroyed in reverse order, so owner_ and its datasets go while the engine still
  // exists.
  TEngineFixture engine_;
  tk::TComponent owner_{nullptr};
};

// Turns an engine error into its code so that a test can compare it; 0 means the action raised
// nothing. Exceptions of other types pass through and fail the test.
uint16_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EOrdoEngineError& error) {
    return error.ErrorCode;
  }
  return 0;
}

TEST_F(OrdoBlobStreamTest, RandomSeeksWritesTruncatesAndReadsMatchAByteVector) {
  TCursorDataSet* data = Open();
  std::mt19937 random(20261213);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    data->Edit();
    // The model starts empty in each round although earlier rounds posted bytes, because bmWrite
    // drops the old value.
    std::vector<uint8_t> model;
    {
      TOrdoBlobStream stream(Blob(*data, "DATOS"), tk::bmWrite);
      int64_t position = 0;
      for (int step = 0; step < 300; ++step) {
        switch (random() % 4) {
          case 0: {  // seek from one of the three origins
            const auto origin = static_cast<tk::TSeekOrigin>(random() % 3);
            // The target is chosen first and turned into an offset from the origin. With position
            // 10, target 4 and soCurrent the offset is -6, and Seek must return 4.
            const int64_t base = origin == tk::soBeginning ? 0
                                 : origin == tk::soCurrent ? position
                                                           : static_cast<int64_t>(model.size());
            // Ranges from 0 up to 39 bytes past the end, so the target is never negative but can
            // leave a gap for the next write.
            const int64_t target = static_cast<int64_t>(random() % (model.size() + 40));
            ASSERT_EQ(stream.Seek(target - base, origin), target);
            position = target;
            break;
          }
          case 1: {  // write: a gap past the end is filled with zeros
            std::vector<uint8_t> bytes(random() % 64);
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
            ASSERT_EQ(stream.Write(bytes.data(), static_cast<int64_t>(bytes.size())),
                      static_cast<int64_t>(bytes.size()));
            if (!bytes.empty()) {
              // With 5 bytes held and the position at 9, writing 3 bytes gives end 12: the model
              // grows to 12 and bytes 5 to 8 stay zero.
              const size_t end = static_cast<size_t>(position) + bytes.size();
              if (model.size() < end) model.resize(end, 0);
              std::copy(bytes.begin(), bytes.end(), model.begin() + position);
            }
            position += static_cast<int64_t>(bytes.size());
            break;
          }
          case 2: {  // truncate at the position
            // Past the end there is nothing to cut, so the step is skipped; break leaves only the
            // switch, and the checks after it still run.
            if (static_cast<size_t>(position) > model.size()) break;
            stream.Truncate();
            model.resize(static_cast<size_t>(position));
            break;
          }
          default: {  // read: the bytes left, never more
            std::vector<uint8_t> bytes(random() % 80);
            const int64_t read = stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
            // With 10 bytes held and the position at 7, a request for 20 must return 3. At
            // position 15 the difference is -5, which max turns into 0.
            const int64_t left =
                std::max<int64_t>(0, static_cast<int64_t>(model.size()) - position);
            ASSERT_EQ(read, std::min<int64_t>(left, static_cast<int64_t>(bytes.size())));
            ASSERT_TRUE(std::equal(bytes.begin(), bytes.begin() + read, model.begin() + position));
            position += read;
            break;
          }
        }
        ASSERT_EQ(stream.Position(), position);
        ASSERT_EQ(stream.Size(), static_cast<int64_t>(model.size()));
      }
    }
    data->Post();
    EXPECT_EQ(Blob(*data, "DATOS").Bytes(), std::string(model.begin(), model.end()));
  }
  // What was posted is in the table: another component reads it.
  TCursorDataSet* other = Open();
  other->Last();
  data->Last();
  EXPECT_EQ(Blob(*other, "DATOS").Bytes(), Blob(*data, "DATOS").Bytes());
}

TEST_F(OrdoBlobStreamTest, ReadsOfBlankAndShortValues) {
  TCursorDataSet* data = Open();
  {
    TOrdoBlobStream stream(Blob(*data, "TEXTO"), tk::bmRead);
    char buffer[8];
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(stream.Size(), 0);
  }
  PostMemo(*data, "abcdefghij");
  TOrdoBlobStream stream(Blob(*data, "TEXTO"), tk::bmRead);
  char buffer[8];
  // Only 4 of the 10 bytes lie after position 6, so a request for 8 comes back short; the next
  // read, at the end, returns 0 without an error.
  EXPECT_EQ(stream.Seek(6, tk::soBeginning), 6);
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "ghij");
  EXPECT_EQ(stream.Position(), 10);
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
}

TEST_F(OrdoBlobStreamTest, AWriteStreamStartsEmptyCancelDiscardsAndPostPersists) {
  TCursorDataSet* data = Open();
  PostMemo(*data, "primera versión");
  data->Edit();
  {
    TOrdoBlobStream stream(Blob(*data, "TEXTO"), tk::bmWrite);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Write("0123456789", 10), 10);
    EXPECT_EQ(stream.Seek(0, tk::soEnd), 10);
  }
  // The destructor has marked the field modified, so its value is still open and AsString already
  // sees the unposted text.
  EXPECT_TRUE(Blob(*data, "TEXTO").Modified());
  EXPECT_EQ(data->FieldByName("TEXTO")->AsString(), "0123456789");
  data->Cancel();
  EXPECT_EQ(data->FieldByName("TEXTO")->AsString(), "primera versión");
  EXPECT_TRUE(data->Handle()->GetOpenBlobs().empty());

  data->Edit();
  data->FieldByName("TEXTO")->SetAsString("segunda versión");
  data->Post();
  data->Close();
  data->Open();
  EXPECT_EQ(data->FieldByName("TEXTO")->AsString(), "segunda versión");
  // A read stream leaves nothing open when it goes.
  EXPECT_TRUE(data->Handle()->GetOpenBlobs().empty());
}

TEST_F(OrdoBlobStreamTest, TwoStreamsOnAModifiedFieldShareOneValue) {
  TCursorDataSet* data = Open();
  data->Edit();
  {
    TOrdoBlobStream writer(Blob(*data, "DATOS"), tk::bmWrite);
    writer.Write("compartido", 10);
  }
  ASSERT_EQ(data->Handle()->GetOpenBlobs().size(), 1u);
  {
    // bmReadWrite keeps the shared value, where bmWrite would start again from an empty one. The
    // count staying at 1 shows that no second copy was opened.
    TOrdoBlobStream reader(Blob(*data, "DATOS"), tk::bmReadWrite);
    EXPECT_EQ(reader.Size(), 10);
    reader.Seek(0, tk::soEnd);
    reader.Write("!", 1);
  }
  EXPECT_EQ(data->Handle()->GetOpenBlobs().size(), 1u);
  EXPECT_EQ(Blob(*data, "DATOS").Bytes(), "compartido!");
  data->Post();
  EXPECT_TRUE(data->Handle()->GetOpenBlobs().empty());
  EXPECT_EQ(Blob(*data, "DATOS").Bytes(), "compartido!");
}

TEST_F(OrdoBlobStreamTest, RefusesWritesOutsideEditingAndOnReadOnlyFields) {
  TCursorDataSet* data = Open();
  const auto message = [&](tk::TBlobStreamMode mode) {
    try {
      TOrdoBlobStream stream(Blob(*data, "TEXTO"), mode);
    } catch (const tk::EDatabaseError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  EXPECT_EQ(message(tk::bmWrite), "Table is not in edit or insert mode.");
  EXPECT_EQ(message(tk::bmReadWrite), "Table is not in edit or insert mode.");
  EXPECT_EQ(message(tk::bmRead), "");
  data->FieldByName("TEXTO")->SetReadOnly(true);
  data->Edit();
  EXPECT_EQ(message(tk::bmWrite), "Field TEXTO cannot be modified.");
  data->Cancel();
}

TEST_F(OrdoBlobStreamTest, PositionsStayInsideTheValueRange) {
  TCursorDataSet* data = Open();
  data->Edit();
  TOrdoBlobStream stream(Blob(*data, "DATOS"), tk::bmWrite);
  stream.Write("abc", 3);
  // Before the start: refused, the position kept.
  EXPECT_EQ(CodeOf([&] { stream.Seek(-4, tk::soCurrent); }), ORDO_INVALIDBLOBOFFSET);
  // The refused seek asked for 3 - 4 = -1, so the old position 3 must still stand.
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(CodeOf([&] { stream.Seek(-1, tk::soBeginning); }), ORDO_INVALIDBLOBOFFSET);
  // At 4 GiB - 1 one byte still fits nowhere past it: 10029 before the
  // engine is asked, nothing wrapped around to the start.
  const int64_t limit = int64_t{UINT32_MAX};
  EXPECT_EQ(stream.Seek(limit, tk::soBeginning), limit);
  EXPECT_EQ(CodeOf([&] { stream.Write("x", 1); }), ORDO_INVALIDBLOBLEN);
  // Seeking past the limit is allowed, since only transfers and cuts are checked. A position kept
  // in 32 bits would wrap to 0 here and Truncate would empty the value; the size of 3 shows that
  // it does not.
  EXPECT_EQ(stream.Seek(limit + 1, tk::soBeginning), limit + 1);
  char buffer[4];
  EXPECT_EQ(CodeOf([&] { stream.Read(buffer, 4); }), ORDO_INVALIDBLOBLEN);
  EXPECT_EQ(CodeOf([&] { stream.Truncate(); }), ORDO_INVALIDBLOBLEN);
  EXPECT_EQ(stream.Size(), 3);
  stream.Seek(0, tk::soBeginning);
  EXPECT_EQ(stream.Read(buffer, 4), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(OrdoBlobStreamTest, GetBlobFieldDataEnlargesTheArrayByAQuarter) {
  TCursorDataSet* data = Open();
  const std::string hundred(100, 'x');
  data->Edit();
  Blob(*data, "DATOS").SetBytes(hundred);
  data->Post();
  std::vector<uint8_t> bytes;
  EXPECT_EQ(data->GetBlobFieldData(4, bytes), 100);
  // A quarter on top of 100 bytes makes 125; the return value, not the array size, tells how many
  // bytes are valid.
  EXPECT_EQ(bytes.size(), 125u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 100), hundred);
  // A large enough array is used as it is; a blank value reads nothing.
  std::vector<uint8_t> large(300, 0);
  EXPECT_EQ(data->GetBlobFieldData(4, large), 100);
  EXPECT_EQ(large.size(), 300u);
  EXPECT_EQ(data->GetBlobFieldData(3, large), 0);
  EXPECT_TRUE(data->Handle()->GetOpenBlobs().empty());
}

TEST_F(OrdoBlobStreamTest, PostsAndCancelsLeaveNoValueOpen) {
  // More posts than the cursor can hold open values: each post, each
  // cancel and each emptied value gives its value back.
  TCursorDataSet* data = Open();
  // The last round is i = 2 * kMaxOpenBlobs + 9, and it must neither empty the value (i % 3 == 2)
  // nor cancel (i % 5 == 4), or the final check fails. That holds unless kMaxOpenBlobs is a
  // multiple of 5 or one more than a multiple of 3, so check this again when the constant changes.
  const int rounds = 2 * static_cast<int>(kMaxOpenBlobs) + 10;  // the last one writes and posts
  for (int i = 0; i < rounds; ++i) {
    SCOPED_TRACE(i);
    data->Edit();
    if (i % 3 == 2) {
      TOrdoBlobStream stream(Blob(*data, "TEXTO"), tk::bmWrite);  // emptied, left blank
    } else {
      data->FieldByName("TEXTO")->SetAsString("texto " + std::to_string(i));
    }
    if (i % 5 == 4)
      data->Cancel();
    else
      data->Post();
    ASSERT_TRUE(data->Handle()->GetOpenBlobs().empty());
  }
  data->Close();
  data->Open();
  EXPECT_EQ(data->FieldByName("TEXTO")->AsString(), "texto " + std::to_string(rounds - 1));
}

}  // namespace
}  // namespace ordo::test
