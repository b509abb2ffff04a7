// Whole-table work of a remote cursor: the requests of header reads,
// create, delete, rename, empty, restructure, repair, optimise, upgrade and
// index changes, byte for byte at each server version they test, their
// replies read into the cursor, error replies raised, and the rule that a
// request that could act twice reaches the server once when its reply is
// lost. Also the readers of a server-made cursor's identity and fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/remote_backend.h"
#include "engine/cursor/testing/cursor_tables.h"
#include "engine/cursor/testing/remote_table_script.h"
#include "engine/cursor/testing/restructure_table.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/flat_tree.h"
#include "engine/files/text_words.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::ErrorCodeOf;
using test::Join;
using test::LeI64;
using test::LeU16;
using test::LeU32;
using test::LeU8;
using test::TPosition;
using test::TRemoteTableScript;

// The size is passed along, so zero bytes inside a descriptor stay in the string. PutRequestRecord
// sends a record as its sizeof(T) bytes of memory, and this makes the same image for the expected
// side.
std::string Bytes(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

// A stored data header as a server would send it.
std::string HeaderImage() {
  // The factor 7 shares no divisor with 256, so no two of the header's bytes are equal and a
  // shifted or swapped copy shows. The values start 1, 8, 15; byte 73 is 73 * 7 + 1 = 512, which
  // is cut to 0, so the image also holds a zero byte in its middle.
  std::string header(kDataHeaderSize, '\0');
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<char>(i * 7 + 1);
  return header;
}

// The parameters of the frame the server received at position index.
std::vector<std::string> ParamsOf(const TRemoteTableScript& remote, size_t index, uint16_t& code) {
  // The bounds check comes before the split, so an index past the last frame is never read. Either
  // failure is recorded and the function still returns, which means a caller must compare the
  // list's size or the whole list before it indexes into it.
  const std::vector<std::string> received = remote.Server.Received();
  std::vector<std::string> params;
  if (index >= received.size() ||
      !test::SplitFrame(received[index], !remote.Session.NoCompression, code, params)) {
    ADD_FAILURE() << "no whole frame " << index;
  }
  return params;
}

// ---------------------------------------------------------------------------
// Requests about a closed table
// ---------------------------------------------------------------------------

struct TClosedCase {
  const char* Name;
  int64_t Version;
  bool InMemory;
  // The request frames' parameters after the handle, with their replies.
  std::vector<std::pair<uint16_t, std::vector<std::string>>> Requests;
  // Runs parallel to Requests: Replies[i] answers Requests[i], so both lists need the same length.
  // An empty inner list is a reply without parameters.
  std::vector<std::vector<std::string>> Replies;
  // The operation; answers its result as text.
  std::function<std::string(TDataCursor&)> Run;
  // Compared with what Run answers. For a header read it is the header's bytes, for a repair the
  // server's answer turned into a word, and for an operation without a result a fixed text that
  // only shows it returned without raising.
  std::string Result;
};

TEST(RemoteTableRequestsTest, ClosedTableRequestsCarryTheirParametersAtEachServerVersion) {
  const std::string header = HeaderImage();
  const auto readHeader = [](TDataCursor& cursor) {
    // The buffer is exactly one header long, which is all GetTableInfo may fill.
    std::string bytes(kDataHeaderSize, '\0');
    cursor.GetTableInfo(bytes.data());
    return bytes;
  };
  // The pair PutTableParams writes: the table's name, then 1 for an in-memory table or 0 for one
  // on disk.
  const std::vector<std::string> headerRequest = {"Temas", LeU8(0)};
  const std::vector<TClosedCase> cases = {
      {"header",
       kServerVersion303,
       false,
       {{REQUEST_GETDATAHEADER, headerRequest}},
       {{header}},
       readHeader,
       header},
      {"header of an in-memory table",
       kServerVersion311,
       true,
       {{REQUEST_GETDATAHEADER, {"Temas", LeU8(1)}}},
       {{header}},
       readHeader,
       header},
      // Deleting and renaming read the header first: the table must exist
      // and its password be known.
      {"delete",
       kServerVersion303,
       false,
       {{REQUEST_GETDATAHEADER, headerRequest}, {REQUEST_DELETETABLE, {"Temas", LeU8(0)}}},
       {{header}, {}},
       [](TDataCursor& cursor) {
         // A header read goes out before the delete, hence two requests and two replies for one
         // call. The delete's own reply carries nothing.
         cursor.DeleteTable();
         return std::string("deleted");
       },
       "deleted"},
      {"rename",
       kServerVersion311,
       false,
       {{REQUEST_GETDATAHEADER, headerRequest},
        {REQUEST_RENAMETABLE, {"Temas", LeU8(0), "Materias"}}},
       {{header}, {}},
       [](TDataCursor& cursor) {
         cursor.RenameTable("Materias");
         return std::string("renamed");
       },
       "renamed"},
      // Servers before 3.08 take no rebuild flag.
      {"verify before 3.08",
       kServerVersion306,
       false,
       {{REQUEST_REPAIRTABLE, {"Temas", LeU8(0), LeU8(1), LeU8(0), LeU8(1), LeU8(0)}}},
       {{LeU8(1)}},
       [](TDataCursor& cursor) {
         // RebuildIndexes is set although this server takes no such flag: the expected request
         // ends after the log flag, so the version test in RepairTable is what keeps it out. The
         // four flags sent are verify 1, stamp 0, progress 1, log 0.
         return std::string(
             cursor.RepairTable(
                 {.VerifyOnly = true, .ProgressAssigned = true, .RebuildIndexes = true})
                 ? "sound"
                 : "not");
       },
       "sound"},
      {"repair from 3.08",
       kServerVersion308,
       false,
       {{REQUEST_REPAIRTABLE, {"Temas", LeU8(0), LeU8(0), LeU8(1), LeU8(0), LeU8(1), LeU8(1)}}},
       {{LeU8(0)}},
       [](TDataCursor& cursor) {
         // The opposite pattern to the verify case: verify 0, stamp 1, progress 0, log 1, and now
         // rebuild 1 as a fifth flag. Two flags exchanged in the request would show in one of the
         // two cases. The reply 0 becomes false, "not".
         return std::string(
             cursor.RepairTable({.StampBlobIds = true, .LogAssigned = true, .RebuildIndexes = true})
                 ? "sound"
                 : "not");
       },
       "not"},
      {"optimise",
       kServerVersion309,
       false,
       {{REQUEST_OPTIMIZETABLE, {"Temas", LeU8(0), "PorNombre", LeU8(1), LeU8(0)}}},
       {{}},
       [](TDataCursor& cursor) {
         // The index name goes between the table's parameters and the two flags: no backup 1,
         // progress 0.
         cursor.OptimizeTable("PorNombre", true, false);
         return std::string("optimised");
       },
       "optimised"},
      {"upgrade",
       kServerVersion305,
       true,
       {{REQUEST_UPGRADETABLE, {"Temas", LeU8(1), LeU8(1), LeU8(0)}}},
       {{}},
       [](TDataCursor& cursor) {
         // The flags differ, progress 1 and log 0, so that an exchange of the two would be
         // noticed.
         cursor.UpgradeTable(true, false);
         return std::string("upgraded");
       },
       "upgraded"},
  };
  // Compression changes the frames but must not change the parameters or the result, so the same
  // table of cases serves both ways.
  for (const bool compressed : {false, true}) {
    for (const TClosedCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (compressed ? ", compressed" : ""));
      TRemoteTableScript remote(c.Version, compressed);
      // The script is written in the order the cursor will talk: its creation, the operation's
      // requests, its free. It has to be complete before Start.
      test::TFakeTableServer& server = remote.ScriptCreate();
      for (size_t i = 0; i < c.Requests.size(); ++i) {
        server.Expect(remote.Request(c.Requests[i].first, c.Requests[i].second))
            .Send(remote.Reply(c.Replies[i]));
      }
      remote.ScriptFree();
      server.Start();
      {
        // The cursor lives in a block of its own because its destruction sends the free request.
        // That must happen while the session is still connected, before the Disconnect below.
        std::unique_ptr<TDataCursor> cursor = remote.ClosedCursor("Temas", c.InMemory);
        EXPECT_EQ(c.Run(*cursor), c.Result);
      }
      remote.Session.Disconnect();
      // Finish tells whether the exchange went as scripted. For the operations without a result
      // this is the real check, as a wrong or additional request fails here and not in the
      // comparison above.
      EXPECT_TRUE(server.Finish()) << server.Report();
    }
  }
}

TEST(RemoteTableRequestsTest, ErrorRepliesAndBrokenHeadersAreRaisedAndStopTheOperation) {
  // The header read refused: nothing is deleted.
  {
    TRemoteTableScript remote(kServerVersion311);
    remote.ScriptCreate()
        .Expect(remote.Request(REQUEST_GETDATAHEADER, {"Temas", LeU8(0)}))
        .Send(remote.ErrorReply(ORDO_NOTSUFFTABLERIGHTS));
    remote.ScriptFree();
    remote.Server.Start();
    {
      std::unique_ptr<TDataCursor> cursor = remote.ClosedCursor("Temas");
      // DeleteTable calls GetTableInfo first, and its error leaves the method before the
      // directory's entry is touched or the delete request is begun. The script therefore goes
      // from the refused header straight to the cursor's free.
      EXPECT_EQ(ErrorCodeOf([&] { cursor->DeleteTable(); }), ORDO_NOTSUFFTABLERIGHTS);
      // An error reply is a complete reply: the connection stays usable, and the cursor's free
      // goes over it.
      EXPECT_TRUE(remote.Session.Connected);
    }
    remote.Session.Disconnect();
    EXPECT_TRUE(remote.Server.Finish()) << remote.Server.Report();
  }
  // A header of another size than 127 bytes is a broken reply; the
  // caller's buffer is left alone.
  for (const size_t size : {kDataHeaderSize - 1, kDataHeaderSize + 1}) {
    // One byte too few and one too many, 126 and 128, are the nearest sizes GetClosedTableInfo
    // must refuse. It compares the parameter's size before it copies anything.
    TRemoteTableScript remote(kServerVersion311);
    remote.ScriptCreate()
        .Expect(remote.Request(REQUEST_GETDATAHEADER, {"Temas", LeU8(0)}))
        .Send(remote.Reply({std::string(size, 'x')}));
    remote.ScriptFree();
    remote.Server.Start();
    {
      std::unique_ptr<TDataCursor> cursor = remote.ClosedCursor("Temas");
      // One byte longer than a header, so that a copy of the 128-byte reply would stay inside the
      // buffer and be seen by the comparison instead of overwriting other memory.
      std::string bytes(kDataHeaderSize + 1, '\0');
      EXPECT_EQ(ErrorCodeOf([&] { cursor->GetTableInfo(bytes.data()); }), ORDO_UNCOMPRESS);
      EXPECT_EQ(bytes, std::string(kDataHeaderSize + 1, '\0'));
    }
    remote.Session.Disconnect();
    EXPECT_TRUE(remote.Server.Finish()) << remote.Server.Report();
  }
  // A repair refused by the server: its code, no result.
  {
    TRemoteTableScript remote(kServerVersion311);
    remote.ScriptCreate()
        .Expect(remote.Request(REQUEST_REPAIRTABLE,
                               {"Temas", LeU8(0), LeU8(0), LeU8(0), LeU8(0), LeU8(0), LeU8(0)}))
        .Send(remote.ErrorReply(ORDO_OLDVERSION));
    remote.ScriptFree();
    remote.Server.Start();
    {
      std::unique_ptr<TDataCursor> cursor = remote.ClosedCursor("Temas");
      // Default options send all five flags as 0. The error is raised while the reply is taken, so
      // RepairTable does not get as far as reading a result.
      EXPECT_EQ(ErrorCodeOf([&] { (void)cursor->RepairTable({}); }), ORDO_OLDVERSION);
    }
    remote.Session.Disconnect();
    EXPECT_TRUE(remote.Server.Finish()) << remote.Server.Report();
  }
}

// ---------------------------------------------------------------------------
// Create and restructure: the whole definition
// ---------------------------------------------------------------------------

// The definition parameters as the server reads them: locale, versions,
// encryption, texts, BLOB block size, fields, indexes and, from 3.04 on, the
// full-text index and its parameters.
std::vector<std::string> DefinitionParams(const test::TCursorDefinition& d, int64_t version,
                                          const std::vector<std::string>& textParams) {
  // The order is that of PutDefinitionParams and has to change together with it. The literals 2
  // and 7 are the user major and minor version that the test gives its definition.
  std::vector<std::string> params = {LeU16(d.LanguageID),
                                     LeU16(d.SortID),
                                     LeU16(2),
                                     LeU16(7),
                                     LeU8(d.Encrypted),
                                     d.Password,
                                     d.Description,
                                     LeU16(static_cast<uint16_t>(d.BlobBlockSize)),
                                     LeU16(static_cast<uint16_t>(d.Fields.size()))};
  for (const TFieldDescriptor& field : d.Fields) params.push_back(Bytes(&field, sizeof field));
  params.push_back(LeU8(static_cast<uint8_t>(d.SecondaryIndexCount)));
  // The bound is inclusive, as in PutDefinitionParams: slot 0 travels too but is not in the count
  // sent. With a count of 2 the descriptors of slots 0, 1 and 2 follow.
  for (uint32_t i = 0; i <= d.SecondaryIndexCount; ++i) {
    params.push_back(Bytes(&d.Indexes[i], sizeof(TIndexDescriptor)));
  }
  // The caller supplies the text parameters because their number varies: a stop word list is a
  // count and its words, while no list is the single value UINT32_MAX. For an older server both
  // the descriptor and these parameters are left out.
  if (version >= kServerVersion304) {
    params.push_back(Bytes(&d.Indexes[kTextIndexSlot], sizeof(TIndexDescriptor)));
    params = Join(params, textParams);
  }
  return params;
}

struct TDefinitionCase {
  const char* Name;
  int64_t Version;
  bool Compressed;
  bool Restructure;
};

TEST(RemoteTableRequestsTest, CreateAndRestructureSendTheCheckedDefinition) {
  const std::vector<TDefinitionCase> cases = {
      {"create for 3.03", kServerVersion303, false, false},
      {"create from 3.04", kServerVersion304, false, false},
      {"create from 3.04, compressed", kServerVersion308, true, false},
      {"restructure for 3.03", kServerVersion303, false, true},
      {"restructure from 3.04", kServerVersion304, false, true},
      {"restructure from 3.04, compressed", kServerVersion311, true, true},
  };
  // Declared outside the loop because the definitions only point to it; it has to outlive each
  // request that reads the words.
  TLanguageStringList words(0, 0, true);
  words.Add("DE");
  words.Add("LA");
  // Character sets travel as text made by CharSetToString: these two arrive as " -" and "_".
  TCharSet spaces{};
  spaces.Include(' ');
  spaces.Include('-');
  TCharSet includes{};
  includes.Include('_');
  for (const TDefinitionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRemoteTableScript remote(c.Version, c.Compressed);
    test::TFakeTableServer& server = remote.ScriptCreate();
    // Only CreateTable asks whether the table exists. The answer here is yes, and the create goes
    // on nevertheless because it is called with overwrite.
    if (!c.Restructure) {
      // The existence test goes to the directory's handle first.
      server
          .Expect(remote.Message(REQUEST_TABLEEXISTS,
                                 {LeU32(test::kDirectoryHandle), "Temas", LeU8(0)}))
          .Send(remote.Reply({LeU8(1)}));
    }
    // The request's content cannot be scripted here: the cursor completes the definition while it
    // checks it, and the expected bytes are only known after the call. The frame is taken as it
    // comes and compared at the end of the test.
    server.ReceiveAny().Send(remote.Reply());
    remote.ScriptFree();
    server.Start();
    // A new definition for every case, since the call writes into it and a second use would start
    // from completed descriptors.
    test::TCursorDefinition d = test::BaseDefinition();
    d.Description = "Materias del curso";
    d.Encrypted = true;
    d.Password = "clave";
    d.UserMajorVersion = 2;
    d.UserMinorVersion = 7;
    d.SpaceChars = spaces;
    d.IncludeChars = includes;
    // Built up in the order of the request: table name and in-memory flag now, the definition and
    // the closing flags after the call, the handle in front at the very end.
    std::vector<std::string> expected{"Temas", LeU8(0)};
    {
      std::unique_ptr<TDataCursor> cursor = remote.ClosedCursor("Temas");
      if (c.Restructure) {
        // The handler is there to be announced: RestructureTable derives its last two flags from
        // the events the cursor has. The server sends no callback, so the count has to stay 0.
        int calls = 0;
        cursor->SetDataLostEvent(
            [&](TDataCursor&, uint8_t, std::string_view, bool&, bool&) { ++calls; });
        cursor->RestructureTable(d, {.AllowNoPrimaryKey = true, .NoBackup = true});
        // The definitions were checked (and completed) before they went.
        expected = Join(expected, DefinitionParams(d, c.Version, {LeU32(UINT32_MAX), " -", "_"}));
        // Allow no primary key, last value kept (-1), no backup, then which
        // handlers the cursor has: progress none, data lost one.
        expected = Join(expected, {LeU8(1), LeU32(UINT32_MAX), LeU8(1), LeU8(0), LeU8(1)});
        EXPECT_EQ(calls, 0);
      } else {
        // The restructure leaves StopWords null and expects UINT32_MAX alone; here the list gives
        // its count 2, then "DE" and "LA".
        d.StopWords = &words;
        cursor->CreateTable(d, false, true);
        expected.push_back(LeU8(0));  // not temporary
        expected =
            Join(expected, DefinitionParams(d, c.Version, {LeU32(2), "DE", "LA", " -", "_"}));
        expected = Join(expected, {LeU8(0), LeU8(1)});  // a primary index; overwrite
      }
      // Neither operation opens the table for this cursor. CreateTable closes the directory's
      // entry again whether the request succeeds or raises.
      EXPECT_FALSE(cursor->GetOpen());
    }
    remote.Session.Disconnect();
    EXPECT_TRUE(server.Finish()) << server.Report();
    uint16_t code = 0;
    // Frames are counted from 0. Two go ahead of the operation's own, so a restructure is frame 2;
    // the existence test of a create adds one and makes it frame 3.
    const std::vector<std::string> params = ParamsOf(remote, c.Restructure ? 2 : 3, code);
    EXPECT_EQ(code, c.Restructure ? REQUEST_RESTRUCTURETABLE : REQUEST_CREATETABLE);
    expected.insert(expected.begin(), LeU32(test::kCursorHandle));
    // Fatal on purpose: the loop below indexes both lists up to the size of one.
    ASSERT_EQ(params.size(), expected.size());
    for (size_t i = 0; i < params.size(); ++i) EXPECT_EQ(params[i], expected[i]) << "item " << i;
    // The checked field descriptors carry their record offsets.
    EXPECT_NE(d.Fields[1].Offset, 0);
  }
}

TEST(RemoteTableRequestsTest, AnExistingTableIsNotCreatedOverWithoutOverwrite) {
  TRemoteTableScript remote(kServerVersion311);
  remote.ScriptCreate()
      .Expect(
          remote.Message(REQUEST_TABLEEXISTS, {LeU32(test::kDirectoryHandle), "Temas", LeU8(0)}))
      .Send(remote.Reply({LeU8(1)}));
  remote.ScriptFree();
  remote.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = remote.ClosedCursor("Temas");
    test::TCursorDefinition d = test::BaseDefinition();
    // Without overwrite the server's answer 1 ends CreateTable at its first statement, before the
    // directory books the table or a create request is begun.
    EXPECT_EQ(ErrorCodeOf([&] { d.Create(*cursor); }), ORDO_TABLEEXISTS);
    // A refused definition never reaches the server.
    d.Encrypted = true;
    // A password of blanks does not count as one for an encrypted table. This call allows
    // overwriting, so nothing but the password can stop it, and it stops before the existence
    // test: the script holds a single one, already used by the call above.
    d.Password = "  ";
    EXPECT_EQ(ErrorCodeOf([&] { d.Create(*cursor, true); }), ORDO_INVALIDPASSWORD);
  }
  remote.Session.Disconnect();
  EXPECT_TRUE(remote.Server.Finish()) << remote.Server.Report();
}

// ---------------------------------------------------------------------------
// Requests on an open table: empty, add and drop indexes
// ---------------------------------------------------------------------------

class RemoteOpenTableTest : public ::testing::Test {
 protected:
  RemoteOpenTableTest() : images_(test::ImagesOfATable(engine_)) {}
  // Members are built in the order they are declared, and the constructor makes images_ from
  // engine_. Moving engine_ below images_ would hand over a fixture that is not constructed yet.
  test::TEngineFixture engine_;
  test::THeaderImages images_;
};

TEST_F(RemoteOpenTableTest, EmptyingAndIndexChangesTakeThePositionTheServerSends) {
  TRemoteTableScript remote(kServerVersion311);
  TPosition first;
  first.Bof = true;
  // The position after emptying, with no records and BOF set. It is sent again as the reply to the
  // drop, so that the record count falls from 5 back to 0 and shows that the second reply was
  // read.
  TPosition emptied{.Logical = 0, .Physical = 0, .Count = 0, .IndexCount = 0, .Bof = true};
  // Logical and physical number differ, 3 and 6, so that a mix-up of the two would show. The
  // bookmark 6 has to come back as the first position parameter of the next request, the index
  // drop.
  TPosition third{.Logical = 3, .Physical = 6, .Count = 5, .IndexCount = 5};
  third.Bookmark = LeU32(6);
  // The position the cursor sends after emptying: a bookmark of four zero bytes, then the BOF flag
  // set and the other flag clear.
  const std::vector<std::string> atBegin = {std::string(4, '\0'), LeU8(1), LeU8(0)};
  test::TFakeTableServer& server =
      remote.ScriptOpen(images_, first, kPhysicalOrderIndex)
          .Expect(remote.Request(REQUEST_EMPTYTABLE))
          .Send(remote.Reply(emptied.Items()))
          .ReceiveAny()
          .Send(remote.Reply(third.Items()))
          .Expect(remote.Request(REQUEST_DELETEINDEX,
                                 Join({LeU32(6), LeU8(0), LeU8(0)}, {"PorNumero", LeU8(1)})))
          .Send(remote.Reply(Join({LeU8(0)}, emptied.Items())));
  remote.ScriptClose();
  remote.ScriptFree();
  server.Start();
  // Lives outside the cursor's block because AddSecondaryIndex completes it in place, and the sent
  // frame is compared with the completed bytes after the session has ended.
  TIndexDescriptor added{};
  {
    std::unique_ptr<TDataCursor> cursor = remote.OpenCursor();
    const uint8_t indexes = cursor->GetIndexCount();
    cursor->EmptyTable();
    EXPECT_EQ(cursor->RemoteBackend().GetRecordCount(), 0u);
    EXPECT_TRUE(cursor->GetBOF());
    EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_EMPTYTABLE);

    // The blanks around the name are there to be trimmed: the drop below and the expected request
    // use "PorNumero" without them.
    added.Name.Assign("  PorNumero ");
    added.FieldNumbers[0] = 3;
    cursor->AddSecondaryIndex(added, 3);
    // The descriptor went completed: name trimmed, key size and field count.
    EXPECT_EQ(added.Name.Str(), "PorNumero");
    EXPECT_EQ(added.FieldCount, 1);
    EXPECT_NE(added.KeySize, 0);
    // The count comes from the cursor's own copy of the index header, which AddSecondaryIndex
    // extends before it sends the request.
    EXPECT_EQ(cursor->GetIndexCount(), indexes + 1);
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 6u);

    // The reply holds the number of the index now in use, 0, ahead of the position.
    // DeleteIndexSlot reads both, removes the descriptor from the cursor's copy and only then
    // selects the index, as the number refers to the shortened list.
    cursor->DeleteIndex("PorNumero", true);
    EXPECT_EQ(cursor->GetIndexCount(), indexes);
    EXPECT_EQ(cursor->GetCurrentIndexNumber(), 0);
    EXPECT_EQ(cursor->RemoteBackend().GetRecordCount(), 0u);
    // A name the cursor's header does not list never goes to the server.
    EXPECT_EQ(ErrorCodeOf([&] { cursor->DeleteIndex("Nada", true); }), ORDO_INVALIDINDEXNAME);
  }
  remote.Session.Disconnect();
  EXPECT_TRUE(server.Finish()) << server.Report();
  // The add: position (the bookmark, BOF set), the descriptor, the option.
  uint16_t code = 0;
  // The frame after the emptying: two before the cursor is ready, the open as frame 2, the
  // emptying as frame 3, so the add is frame 4.
  const std::vector<std::string> params = ParamsOf(remote, 4, code);
  EXPECT_EQ(code, REQUEST_ADDSECONDARYINDEX);
  EXPECT_EQ(params, Join({LeU32(test::kCursorHandle)},
                         Join(atBegin, {Bytes(&added, sizeof added), LeU8(3)})));
}

TEST_F(RemoteOpenTableTest, AnIndexTheServerRefusesIsNotListedByTheCursor) {
  TRemoteTableScript remote(kServerVersion311);
  TPosition first;
  first.Bof = true;
  test::TFakeTableServer& server = remote.ScriptOpen(images_, first, 0)
                                       .ReceiveAny()
                                       .Send(remote.ErrorReply(ORDO_KEYVIOL, "PorNumero"));
  remote.ScriptClose();
  remote.ScriptFree();
  server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = remote.OpenCursor();
    const uint8_t indexes = cursor->GetIndexCount();
    TIndexDescriptor added{};
    added.Name.Assign("PorNumero");
    added.FieldNumbers[0] = 3;
    added.Unique = 1;
    // The descriptor is already in the cursor's copy when the error reply arrives. The catch in
    // AddSecondaryIndex takes it out again and rethrows, so the caller sees the server's code and
    // the count below is the old one.
    EXPECT_EQ(ErrorCodeOf([&] { cursor->AddSecondaryIndex(added); }), ORDO_KEYVIOL);
    EXPECT_EQ(cursor->GetIndexCount(), indexes);
    // The position is read only from a good reply, so the refused add leaves the cursor where it
    // was.
    EXPECT_TRUE(cursor->GetBOF());
    // The cursor's own checks refuse before anything is sent.
    TIndexDescriptor unnamed{};
    // Has a field but no name. The script holds one request for the add, already used, so this
    // refusal must come from the cursor itself; which code it gives is left open.
    unnamed.FieldNumbers[0] = 2;
    EXPECT_NE(ErrorCodeOf([&] { cursor->AddSecondaryIndex(unnamed); }), 0);
    EXPECT_EQ(cursor->GetIndexCount(), indexes);
  }
  remote.Session.Disconnect();
  EXPECT_TRUE(server.Finish()) << server.Report();
}

// The steps of the local maintenance have no request: on a remote cursor
// each refuses, naming itself, and nothing goes to the server.
TEST_F(RemoteOpenTableTest, LocalMaintenanceStepsRefuseOnARemoteCursor) {
  TRemoteTableScript remote(kServerVersion311);
  TPosition first;
  first.Bof = true;
  test::TFakeTableServer& server = remote.ScriptOpen(images_, first, 0);
  remote.ScriptClose();
  remote.ScriptFree();
  server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = remote.OpenCursor();
    bool data = false;
    bool index = false;
    bool blob = false;
    // Each name serves twice: as the trace and as the text that must appear in the error, because
    // RaiseLocalOnly puts the operation's name into the message.
    const struct {
      const char* Name;
      std::function<void()> Call;
    } steps[] = {
        {"BackupIndexFile", [&] { cursor->BackupIndexFile(); }},
        {"RestoreIndexFile", [&] { cursor->RestoreIndexFile(false, true); }},
        {"RepairTableFiles", [&] { cursor->RepairTableFiles(false, data, index, blob); }},
        {"TruncateIndexFile", [&] { cursor->TruncateIndexFile(); }},
        {"SetHeaderInfo", [&] { cursor->SetHeaderInfo("", "Nueva", 0, 1, 2); }},
        {"DropIndexByNumber", [&] { cursor->DropIndexByNumber(1, true); }},
    };
    const uint8_t indexes = cursor->GetIndexCount();
    for (const auto& step : steps) {
      SCOPED_TRACE(step.Name);
      try {
        step.Call();
        ADD_FAILURE() << "no refusal";
      } catch (const EOrdoEngineError& e) {
        EXPECT_EQ(e.ErrorCode, ORDO_REMOTELOCALONLY);
        EXPECT_NE(std::string(e.what()).find(step.Name), std::string::npos) << e.what();
      }
    }
    // The list held a drop of index 1 with its descriptor; an unchanged count shows that the
    // refusal came before the cursor's copy of the index header was altered.
    EXPECT_EQ(cursor->GetIndexCount(), indexes);
  }
  remote.Session.Disconnect();
  EXPECT_TRUE(server.Finish()) << server.Report();
}

// Dropping the index that ordered a table without a primary index leaves
// physical order (the server answers 255).
TEST_F(RemoteOpenTableTest, ADropThatLeavesPhysicalOrderSelectsIt) {
  TRemoteTableScript remote(kServerVersion311);
  TPosition first;
  first.Bof = true;
  TPosition after{.Logical = 0, .Physical = 0, .Count = 3, .IndexCount = 3, .Bof = true};
  test::TFakeTableServer& server =
      remote.ScriptOpen(images_, first, 1)
          .ReceiveAny()
          .Send(remote.Reply(Join({LeU8(kPhysicalOrderIndex)}, after.Items())));
  remote.ScriptClose();
  remote.ScriptFree();
  server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = remote.OpenCursor();
    EXPECT_EQ(cursor->GetIndexName(), "PorNombre");
    // The name is written in another case than the index has, and is still found. The descriptor
    // is to be kept this time, so only the selection is checked, not the number of indexes.
    cursor->DeleteIndex("porNOMBRE", false);
    // The 255 of the reply goes to SelectIndexNumber like any index number; it is
    // kPhysicalOrderIndex and means that no index orders the cursor.
    EXPECT_TRUE(cursor->IsPhysicalOrder());
    EXPECT_EQ(cursor->RemoteBackend().GetLastRequestCode(), REQUEST_DELETEINDEX);
  }
  remote.Session.Disconnect();
  EXPECT_TRUE(server.Finish()) << server.Report();
}

// ---------------------------------------------------------------------------
// Lost connections and the server's callbacks
// ---------------------------------------------------------------------------

// A request that could act twice reaches the server once when its reply is
// lost, and the caller learns of the lost connection; the header read, which
// cannot, goes again.
TEST_F(RemoteOpenTableTest, ARequestThatCouldActTwiceIsNotSentAgainAfterALostReply) {
  // Open decides both the script and the cursor: an open table is opened, closed and freed, a
  // closed one only created and freed.
  struct TCase {
    const char* Name;
    bool Open;
    std::function<void(TDataCursor&)> Run;
  };
  const std::vector<TCase> cases = {
      {"create", false,
       [](TDataCursor& cursor) {
         test::TCursorDefinition d = test::BaseDefinition();
         d.Create(cursor, true);
       }},
      {"restructure", false,
       [](TDataCursor& cursor) {
         test::TCursorDefinition d = test::BaseDefinition();
         cursor.RestructureTable(d, {.AllowNoPrimaryKey = true});
       }},
      {"repair", false, [](TDataCursor& cursor) { (void)cursor.RepairTable({}); }},
      {"add index", true,
       [](TDataCursor& cursor) {
         TIndexDescriptor added{};
         added.Name.Assign("PorNumero");
         added.FieldNumbers[0] = 2;
         cursor.AddSecondaryIndex(added);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRemoteTableScript remote(kServerVersion311);
    TPosition first;
    first.Bof = true;
    test::TFakeTableServer& server =
        c.Open ? remote.ScriptOpen(images_, first, 0) : remote.ScriptCreate();
    // The case is recognised by its name, so a renamed create case would lose the scripted
    // existence test and fail.
    if (std::string(c.Name) == "create") {
      server
          .Expect(remote.Message(REQUEST_TABLEEXISTS,
                                 {LeU32(test::kDirectoryHandle), "Origen", LeU8(0)}))
          .Send(remote.Reply({LeU8(0)}));
    }
    // Half a reply, then the connection ends.
    server.ReceiveAny().Send(std::string("\x40\x00", 2)).Close();
    // The session connects again although the request is not repeated: the cursor's close and free
    // still have to reach the server, and they go over the new connection.
    remote.ScriptReconnect();
    if (c.Open) remote.ScriptClose();
    remote.ScriptFree();
    server.Start();
    {
      std::unique_ptr<TDataCursor> cursor =
          c.Open ? remote.OpenCursor() : remote.ClosedCursor("Origen");
      EXPECT_EQ(ErrorCodeOf([&] { c.Run(*cursor); }), ORDO_REMOTECOMMLOST);
    }
    remote.Session.Disconnect();
    EXPECT_TRUE(server.Finish()) << server.Report();
  }
  // The header read goes again after the reconnect.
  TRemoteTableScript remote(kServerVersion311);
  // Used for both attempts, so the repeated request must equal the first byte for byte. No error
  // reaches the caller, who just gets the header.
  const std::string request = remote.Request(REQUEST_GETDATAHEADER, {"Temas", LeU8(0)});
  remote.ScriptCreate().Expect(request).Close();
  remote.ScriptReconnect().Expect(request).Send(remote.Reply({HeaderImage()}));
  remote.ScriptFree();
  remote.Server.Start();
  {
    std::unique_ptr<TDataCursor> cursor = remote.ClosedCursor("Temas");
    std::string bytes(kDataHeaderSize, '\0');
    cursor->GetTableInfo(bytes.data());
    EXPECT_EQ(bytes, HeaderImage());
  }
  remote.Session.Disconnect();
  EXPECT_TRUE(remote.Server.Finish()) << remote.Server.Report();
}

TEST(RemoteTableRequestsTest, ARemoteRepairReportsThroughTheCursorsEventsUntilAHandlerFails) {
  // Made with a script object that is dropped at once, because both blocks need the same bytes.
  // The flags are verify 0, stamp 0, progress 1, log 1, rebuild 0.
  const std::string repair = TRemoteTableScript(kServerVersion311)
                                 .Request(REQUEST_REPAIRTABLE, {"Temas", LeU8(0), LeU8(0), LeU8(0),
                                                                LeU8(1), LeU8(1), LeU8(0)});
  // Progress and log lines as the server sends them, then the result.
  {
    TRemoteTableScript remote(kServerVersion311);
    remote.ScriptCreate()
        .Expect(repair)
        .Send(remote.Callback(scRepairLog, {"Repair of table Temas started"}))
        .Send(remote.Callback(scRepairProgress, {"Repairing headers", LeU16(0)}))
        .Send(remote.Callback(scRepairProgress, {"Repairing headers", LeU16(100)}))
        .Send(remote.Reply({LeU8(1)}));
    remote.ScriptFree();
    remote.Server.Start();
    {
      std::unique_ptr<TDataCursor> cursor = remote.ClosedCursor("Temas");
      // Both handlers write into one list, so the order between log lines and progress is checked
      // as well: the log line comes first.
      std::vector<std::string> events;
      cursor->SetRepairProgressEvent([&](TDataCursor&, std::string_view step, uint16_t percent) {
        events.push_back(std::string(step) + " " + std::to_string(percent));
      });
      cursor->SetRepairLogEvent(
          [&](TDataCursor&, std::string_view line) { events.push_back(std::string(line)); });
      // RepairTable takes the two flags from the options, not from the handlers set on the cursor,
      // so a caller who wants reports has to give both.
      EXPECT_TRUE(cursor->RepairTable({.ProgressAssigned = true, .LogAssigned = true}));
      EXPECT_EQ(events, (std::vector<std::string>{"Repair of table Temas started",
                                                  "Repairing headers 0", "Repairing headers 100"}));
    }
    remote.Session.Disconnect();
    EXPECT_TRUE(remote.Server.Finish()) << remote.Server.Report();
  }
  // A handler that fails ends the exchange: the session disconnects, the
  // repair is not sent again and nothing answers the server; the cursor's
  // free then goes on a new connection.
  {
    TRemoteTableScript remote(kServerVersion311);
    remote.ScriptCreate()
        .Expect(repair)
        .Send(remote.Callback(scRepairProgress, {"Repairing headers", LeU16(0)}))
        .ExpectClosed();
    remote.ScriptReconnect();
    remote.ScriptFree();
    remote.Server.Start();
    {
      std::unique_ptr<TDataCursor> cursor = remote.ClosedCursor("Temas");
      cursor->SetRepairProgressEvent(
          [&](TDataCursor&, std::string_view, uint16_t) { throw std::runtime_error("cancelado"); });
      // The handler's exception arrives with its own type, not turned into an engine error.
      EXPECT_THROW((void)cursor->RepairTable({.ProgressAssigned = true, .LogAssigned = true}),
                   std::runtime_error);
      EXPECT_FALSE(remote.Session.Connected);
    }
    remote.Session.Disconnect();
    EXPECT_TRUE(remote.Server.Finish()) << remote.Server.Report();
    const std::vector<std::string> received = remote.Server.Received();
    // Counted over the frames of both connections, which is how a repeat after the reconnect would
    // be found.
    EXPECT_EQ(std::count(received.begin(), received.end(), repair), 1);
  }
}

// ---------------------------------------------------------------------------
// A server-made cursor: identity and fields
// ---------------------------------------------------------------------------

// The reply of a statement the server ran, read by a cursor that has no
// handle of its own yet.
void ExchangeStatement(TRemoteTableScript& remote) {
  // Leaves the session at the first parameter of the reply, where the readers under test go on.
  // The error check comes before them, since an error reply has other parameters than they expect.
  TDataSession& session = remote.Session;
  session.EnsureConnected();
  session.SetRequestCode(REQUEST_EXECUTESTMT);
  session.BeginRequest();
  session.FinishRequest();
  session.SendAndReceive();
  session.CheckReplyError();
}

TFieldDescriptor FieldOf(uint16_t number, const char* name, uint8_t type, uint8_t size,
                         uint16_t offset, bool computed) {
  // Zeroed first, because the whole descriptor is sent as bytes and each field not set below has
  // to have a known value.
  TFieldDescriptor field{};
  field.FieldNumber = number;
  field.Name.Assign(name);
  field.FieldType = type;
  field.DeclaredSize = size;
  field.PhysicalSize = size;
  field.Offset = offset;
  field.Computed = computed ? 1 : 0;
  return field;
}

TEST(RemoteTableRequestsTest, AServerMadeCursorTakesItsIdentityAndFieldsFromTheReply) {
  const TFieldDescriptor name = FieldOf(1, "NOMBRE", eftString, 31, 9, false);
  const TFieldDescriptor doubled = FieldOf(2, "DOBLE", eftInteger, 4, 0, true);
  TExpressionParser parser;
  parser.SetText("20 + 22");
  parser.NextToken();
  // The holder owns the parsed tree. NextToken has to load the first token before the parse
  // starts.
  TExpTreeHolder tree(parser.ParseWholeExpression(0));
  std::vector<uint8_t> flat;
  const int32_t length = WriteExpressionTree(tree.get(), flat);
  const std::string flatText(flat.begin(), flat.end());
  // In the order ReadRemoteCursorInfo reads: handle 31, name, then exclusive 0, in-memory 1,
  // temporary 1, query result 1, physical order 0.
  const std::vector<std::string> identity = {LeU32(31), "Resultado", LeU8(0), LeU8(1),
                                             LeU8(1),   LeU8(1),     LeU8(0)};
  // Before 3.08 a computed field comes without its tree; from 3.08 with it.
  for (const int64_t version : {kServerVersion306, kServerVersion308}) {
    SCOPED_TRACE(version);
    std::vector<std::string> fields = {LeU16(2), Bytes(&name, sizeof name),
                                       Bytes(&doubled, sizeof doubled)};
    if (version >= kServerVersion308) {
      fields = Join(fields, {LeU32(static_cast<uint32_t>(length)), flatText});
    }
    TRemoteTableScript remote(version);
    remote.ScriptConnect(7, version)
        .Expect(remote.Message(REQUEST_EXECUTESTMT, {}))
        .Send(remote.Reply(Join(identity, fields)))
        .ExpectClosed();
    remote.Server.Start();
    {
      remote.Session.Connect();
      TDataCursor cursor(remote.Directory(), true);
      ExchangeStatement(remote);
      // Both readers consume the same reply from front to back, so the identity has to be read
      // before the fields.
      cursor.RemoteBackend().ReadRemoteCursorInfo();
      EXPECT_EQ(cursor.RemoteBackend().GetHandle(), 31u);
      EXPECT_EQ(cursor.GetTableName(), "Resultado");
      EXPECT_FALSE(cursor.GetExclusive());
      EXPECT_TRUE(cursor.GetInMemory());
      EXPECT_TRUE(cursor.GetTemporary());
      EXPECT_TRUE(cursor.GetQueryResult());
      cursor.RemoteBackend().ReadRemoteFieldDescriptors();
      ASSERT_EQ(cursor.GetFieldCount(), 2);
      const std::vector<TCursorField>& list = cursor.GetFieldList();
      EXPECT_EQ(list[0].Descriptor.Name.Str(), "NOMBRE");
      EXPECT_EQ(list[1].Descriptor.Computed, 1);
      if (version >= kServerVersion308) {
        ASSERT_NE(list[1].Expression, nullptr);
        // The rebuilt tree is written out again and compared as bytes, which checks its structure
        // and values without walking through the nodes.
        std::vector<uint8_t> again;
        WriteExpressionTree(list[1].Expression.get(), again);
        EXPECT_EQ(again, flat);
      } else {
        EXPECT_EQ(list[1].Expression, nullptr);
      }
      // The server's query result is its own: nothing to free here.
      cursor.SetQueryResult(true);
    }
    remote.Session.Disconnect();
    EXPECT_TRUE(remote.Server.Finish()) << remote.Server.Report();
  }
}

TEST(RemoteTableRequestsTest, ABrokenFieldListLeavesTheCursorsFieldsAsTheyWere) {
  const TFieldDescriptor name = FieldOf(1, "NOMBRE", eftString, 31, 9, false);
  const TFieldDescriptor computed = FieldOf(2, "DOBLE", eftInteger, 4, 0, true);
  const std::vector<std::vector<std::string>> replies = {
      // More fields than a cursor holds.
      {LeU16(kMaxFieldCount + 1)},
      // A descriptor one byte short.
      {LeU16(1), Bytes(&name, sizeof name - 1)},
      // A tree whose length disagrees with its parameter.
      {LeU16(1), Bytes(&computed, sizeof computed), LeU32(40), std::string(39, '\0')},
      // A tree of garbage.
      {LeU16(1), Bytes(&computed, sizeof computed), LeU32(12), std::string(12, '\x7f')},
      // Fewer fields than counted.
      {LeU16(2), Bytes(&name, sizeof name)},
  };
  // Matched to the replies by position. The garbage tree has the right length, 12, and passes the
  // size checks, so its error comes from ReadExpressionTree. In the last reply the second
  // descriptor's size is asked for when no parameter is left.
  const std::vector<uint16_t> codes = {ORDO_FLDLIMIT, ORDO_UNCOMPRESS, ORDO_UNCOMPRESS,
                                       ORDO_INVALIDFILTER, ORDO_UNCOMPRESS};
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    TRemoteTableScript remote(kServerVersion311);
    remote.ScriptConnect(7, kServerVersion311)
        .Expect(remote.Message(REQUEST_EXECUTESTMT, {}))
        .Send(remote.Reply(replies[i]))
        .ExpectClosed();
    remote.Server.Start();
    {
      remote.Session.Connect();
      TDataCursor cursor(remote.Directory(), true);
      // The identity is not read here, so the cursor is marked as a query result by hand;
      // otherwise it would send a free that the script does not expect.
      cursor.SetQueryResult(true);
      ExchangeStatement(remote);
      EXPECT_EQ(ErrorCodeOf([&] { cursor.RemoteBackend().ReadRemoteFieldDescriptors(); }),
                codes[i]);
      // The fields are gathered in local lists and handed to the cursor after the last one is
      // read. The last reply shows it: its first descriptor is good, yet the count stays 0 and not
      // 1.
      EXPECT_EQ(cursor.GetFieldCount(), 0);
    }
    remote.Session.Disconnect();
    EXPECT_TRUE(remote.Server.Finish()) << remote.Server.Report();
  }
}

}  // namespace
}  // namespace ordo
