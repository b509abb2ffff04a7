// Full-text parameters of a remote cursor: asked once per open from a
// server of 3.04 or later (request 120, the cursor's handle only), never
// from an older one; the reply's stop words and character sets become the
// cursor's only when read whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_backend.h"
#include "engine/cursor/testing/remote_cursor_fixture.h"
#include "engine/files/text_words.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::CursorFrame;
using test::ErrorCodeOf;
using test::Frame;
using test::LeU32;
using test::TPosition;

std::vector<std::string> Words(TDataCursor& cursor) {
  const TLanguageStringList& list = cursor.GetStopWords();
  std::vector<std::string> words;
  for (int32_t i = 0; i < list.Count(); ++i) words.push_back(list.Strings(i));
  return words;
}

TCharSet Space(TDataCursor& cursor) {
  TCharSet set{};
  cursor.GetSpaceChars(set);
  return set;
}

TCharSet Include(TDataCursor& cursor) {
  TCharSet set{};
  cursor.GetIncludeChars(set);
  return set;
}

std::string AllCharacters() {
  std::string all(256, '\0');
  for (int c = 0; c < 256; ++c) all[c] = static_cast<char>(c);
  return all;
}

TEST(RemoteTextIndexTest, AServerFrom304IsAskedOnceAnOlderOneNever) {
  const std::string longWord(300, 'P');
  struct TCase {
    const char* Name;
    int64_t Version;
    bool Compressed;
    bool Asked;
  };
  const TCase cases[] = {
      {"3.03, plain", kServerVersion303, false, false},
      {"3.04, plain", kServerVersion304, false, true},
      {"3.04, compressed", kServerVersion304, true, true},
      {"3.11, plain", kServerVersion311, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TRemoteCursorFixture f;
    f.Session.NoCompression = !c.Compressed;
    test::TFakeTableServer& server = f.ScriptOpen(TPosition{.Bof = true}, 0, c.Version);
    if (c.Asked) {
      // Unsorted words, one longer than a word may be, a 256-character set.
      server.Expect(CursorFrame(REQUEST_TEXTINDEXPARAMS, {}, c.Compressed))
          .Send(Frame(0, {LeU32(3), "LA", "DE", longWord, " ,.", AllCharacters()}, c.Compressed));
    }
    f.ScriptCloseAndFree(server, !f.Session.NoCompression);
    server.ExpectClosed();
    f.Server.Start();
    {
      std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
      if (c.Asked) {
        EXPECT_EQ(Words(*cursor), (std::vector<std::string>{"DE", "LA", std::string(255, 'P')}));
        EXPECT_EQ(Space(*cursor), StringToCharSet(" ,."));
        EXPECT_EQ(Include(*cursor), StringToCharSet(AllCharacters()));
        EXPECT_TRUE(cursor->IsStopWord("DE"));
      } else {
        EXPECT_TRUE(Words(*cursor).empty());
        EXPECT_EQ(Space(*cursor), TCharSet{});
        EXPECT_EQ(Include(*cursor), TCharSet{});
      }
      // Loaded once per open: the script holds one request at the most.
      EXPECT_EQ(Words(*cursor).size(), c.Asked ? 3u : 0u);
      EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_OPENCURSOR);
    }
    f.Session.Disconnect();
    EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  }
}

// A count naming more words than the reply holds, a set of more than 256
// characters and an error reply leave the parameters unloaded (the next use
// asks again); a reply lost with the connection is asked for again once.
TEST(RemoteTextIndexTest, ABrokenOrRefusedReplyLoadsNothing) {
  test::TRemoteCursorFixture f;
  const std::string ask = CursorFrame(REQUEST_TEXTINDEXPARAMS);
  f.ScriptOpen(TPosition{.Bof = true}, 0)
      .Expect(ask)
      .Send(Frame(0, {LeU32(3), "LA", "DE"}))
      .Expect(ask)
      .Send(Frame(0, {LeU32(1), "LA", " ", AllCharacters() + "x"}))
      .Expect(ask)
      .Send(Frame(ORDO_INDEXCORRUPT, {"Origen", "Remoto", "", "", "", ""}))
      .Expect(ask)
      .Send(std::string("\x20\x00", 2))
      .Close();
  f.ScriptReconnect().Expect(ask).Send(Frame(0, {LeU32(1), "EL", " ", ""}));
  f.ScriptCloseAndFree(f.Server, !f.Session.NoCompression);
  f.Server.ExpectClosed();
  f.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = f.OpenCursor();
    EXPECT_EQ(ErrorCodeOf([&] { Words(*cursor); }), ORDO_UNCOMPRESS);
    EXPECT_EQ(ErrorCodeOf([&] { Words(*cursor); }), ORDO_UNCOMPRESS);
    EXPECT_EQ(ErrorCodeOf([&] { Words(*cursor); }), ORDO_INDEXCORRUPT);
    EXPECT_EQ(Words(*cursor), std::vector<std::string>{"EL"});
    EXPECT_EQ(Space(*cursor), StringToCharSet(" "));
    EXPECT_EQ(Include(*cursor), TCharSet{});
  }
  f.Session.Disconnect();
  EXPECT_TRUE(f.Server.Finish()) << f.Server.Report();
  const std::vector<std::string> received = f.Server.Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), ask), 5);
}

}  // namespace
}  // namespace ordo
