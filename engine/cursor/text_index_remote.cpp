// The full-text index of a remote cursor (TRemoteTextIndex, made by the
// cursor of a remote session in place of the local TTextIndex). The server
// keeps the index and puts the words of the records it changes; the cursor
// only asks for the parameters: a server from 3.04 on sends the stop words
// and both character sets of its table in one reply (request 120); an older
// one is not asked and the cursor keeps what it holds. Parameters set here
// go with the server's table requests, never into an index file here.
//
// The reply's form: the word count (u32), one item per word (its
// characters; a word is at most 255 of them and a longer item is cut), then
// the space characters and the include characters, each one item holding
// the set's members in ascending code order (at most 256 characters). The
// values are taken only once the reply was read whole.
#include <memory>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/remote_backend.h"
#include "engine/cursor/text_index.h"
#include "engine/files/engine_error.h"

namespace ordo {

namespace {

constexpr uint32_t kMaxSetCharacters = 256;

TCharSet GetReplyCharSet(TReplyParams& reply) {
  // A set names each of the 256 characters at most once.
  if (reply.NextParamSize() > kMaxSetCharacters) RaiseEngineError(ORDO_UNCOMPRESS);
  char members[kMaxSetCharacters];
  const uint32_t count = reply.GetParam(members, kMaxSetCharacters);
  return StringToCharSet(std::string_view(members, count));
}

}  // namespace

class TRemoteTextIndex final : public TTextIndex {
 public:
  using TTextIndex::TTextIndex;

 private:
  void ReadParams() override;
  void CheckParamsChange() const override {}
  void SettleAtClose() override {}
  bool HoldsAppendedWords() const override { return false; }
  void GrowWordPagesForPost() override {}
  // The reply's stop words and sets replace the cursor's once read whole.
  void ReadTextIndexParams(TReplyParams& reply);
};

std::unique_ptr<TTextIndex> MakeRemoteTextIndex(TDataCursor& cursor) {
  return std::make_unique<TRemoteTextIndex>(cursor);
}

void TRemoteTextIndex::ReadParams() {
  if (cursor_.GetSession().GetServerVersion() < kServerVersion304) return;
  cursor_.RemoteBackend().BeginCursorRequest(REQUEST_TEXTINDEXPARAMS);
  cursor_.RemoteBackend().SendCursorRequest();
  ReadTextIndexParams(cursor_.GetSession());
}

void TRemoteTextIndex::ReadTextIndexParams(TReplyParams& reply) {
  // The count only says how many items follow; each is read within the
  // reply, so a count larger than the reply holds ends with 15002.
  const uint32_t count = GetReplyU32(reply);
  TLanguageStringList words(cursor_.languageID_, cursor_.sortID_, true);
  for (uint32_t i = 0; i < count; ++i) words.Add(GetReplyText(reply));
  const TCharSet space = GetReplyCharSet(reply);
  const TCharSet include = GetReplyCharSet(reply);
  stopWords_ = std::move(words);
  spaceChars_ = space;
  includeChars_ = include;
  SetStopWordKeys();
  textParamsChanged_ = false;
}

}  // namespace ordo
