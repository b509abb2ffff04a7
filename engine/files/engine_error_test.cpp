/*
 * Checks the error path from the raise to the formatted message, mostly through Catch, which
 * raises a code with seven context strings and hands back a copy of the thrown exception. The
 * expected messages are written out in full instead of being built from the patterns, so a changed
 * wording or slot shows up as a mismatch. A raise leaves its state on the thread, and several
 * tests read it afterwards through GetErrorContext, GetLastErrorCode or EngineErrorMessage. The
 * remaining tests cover the mapping of exceptions and errno values to engine codes, and the
 * separation of two threads.
 */
#include "engine/files/engine_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "platform/last_error.h"

namespace ordo {
namespace {

// One expected result, kept apart from TEngineErrorInfo so that the test does not take its answers
// from the table it checks. A new engine code needs a row here too, or the size comparison fails.
struct ExpectedRow {
  uint16_t code;
  const char* name;
  const char* message;  // with the context strings srv0 .. msg6 filled in
};

// Every code with its constant name and its message, each slot filled with
// the context element the code names.
const ExpectedRow kExpected[] = {
    {0, "ORDO_NONE", "An unknown error occurred"},
    {8705, "ORDO_BOF", "Beginning of table 'tbl3' unexpectedly encountered"},
    {8706, "ORDO_EOF", "End of table 'tbl3' unexpectedly encountered"},
    {8708, "ORDO_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table "
     "'tbl3'"},
    {8709, "ORDO_NOCURRREC", "No current record in the table 'tbl3'"},
    {8710, "ORDO_RECNOTFOUND", "Record not found in the table 'tbl3'"},
    {8711, "ORDO_ENDOFBLOB", "End of blob data in the table 'tbl3' reached prematurely"},
    {8961, "ORDO_HEADERCORRUPT", "Header information corrupt in the table 'tbl3'"},
    {8962, "ORDO_FILECORRUPT", "Data record buffers corrupt in the table 'tbl3'"},
    {8963, "ORDO_MEMOCORRUPT", "BLOB block buffers corrupt in the table 'tbl3'"},
    {8965, "ORDO_INDEXCORRUPT", "Index page buffers corrupt in the table 'tbl3'"},
    {9217, "ORDO_READERR", "Error reading from the table 'tbl3'"},
    {9218, "ORDO_WRITEERR", "Error writing to the table 'tbl3'"},
    {9220, "ORDO_FILEDELETEFAIL", "Cannot delete the table 'tbl3'"},
    {9221, "ORDO_FILENOACCESS", "Error accessing header information for the table 'tbl3'"},
    {9477, "ORDO_RECTOOBIG", "Maximum record size exceeded in the table 'tbl3'"},
    {9479, "ORDO_TABLEFULL", "The table 'tbl3' is full and cannot contain any more data"},
    {9482, "ORDO_INTERNALLIMIT", "Too many filters defined for the table 'tbl3'"},
    {9487, "ORDO_INDEXLIMIT",
     "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table "
     "'tbl3'"},
    {9492, "ORDO_FLDLIMIT",
     "Maximum or minimum limits on number of fields, auto-increment field value, or field size "
     "exceeded in the table 'tbl3'"},
    {9494, "ORDO_OPENBLOBLIMIT", "Too many blobs opened in the table 'tbl3'"},
    {9498, "ORDO_BLOBLIMIT",
     "Too many blob fields or invalid blob block size specified for the table 'tbl3'"},
    {9729, "ORDO_KEYVIOL", "Duplicate key found in the index 'idx5' of the table 'tbl3'"},
    {9730, "ORDO_MINVALERR",
     "The value for the field 'fld4' in the table 'tbl3' is below the minimum allowable value"},
    {9731, "ORDO_MAXVALERR",
     "The value for the field 'fld4' in the table 'tbl3' is above the maximum allowable value"},
    {9732, "ORDO_REQDERR", "A value must be provided for the field 'fld4' in the table 'tbl3'"},
    {9985, "ORDO_OUTOFRANGE", "Invalid field number or name 'fld4' specified for the table 'tbl3'"},
    {9993, "ORDO_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table 'tbl3' and cannot be added again"},
    {9998, "ORDO_INVALIDBLOBOFFSET", "Invalid blob offset into the table 'tbl3' specified"},
    {10000, "ORDO_INVALIDFLDTYPE",
     "Invalid field definition specified for the field 'fld4' in the table 'tbl3'"},
    {10006, "ORDO_INVALIDVCHKSTRUCT",
     "Invalid default, min or max validity check, or expression specified for the field 'fld4' in "
     "the table 'tbl3'"},
    {10010, "ORDO_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table 'tbl3'"},
    {10015, "ORDO_INVALIDPASSWORD", "Password provided for the table 'tbl3' is invalid"},
    {10022, "ORDO_INVALIDINDEXNAME",
     "Invalid secondary index name 'idx5' specified for the table 'tbl3'"},
    {10023, "ORDO_INVALIDIDXDESC",
     "Invalid field number 'fld4' specified in the index 'idx5' for the table 'tbl3'"},
    {10026, "ORDO_INVALIDKEY",
     "Invalid key size specified in the index 'idx5' for the table 'tbl3'"},
    {10027, "ORDO_INDEXEXISTS", "The secondary index 'idx5' already exists for the table 'tbl3'"},
    {10029, "ORDO_INVALIDBLOBLEN", "Invalid blob length in the table 'tbl3'"},
    {10030, "ORDO_INVALIDBLOBHANDLE", "Invalid blob handle for the table 'tbl3' specified"},
    {10031, "ORDO_TABLEOPEN", "The table 'tbl3' is already in use"},
    {10038, "ORDO_INVALIDFIELDNAME",
     "Invalid or duplicate field name 'fld4' specified for the table 'tbl3'"},
    {10050, "ORDO_NOSUCHFILTER", "Invalid filter handle specified for the table 'tbl3'"},
    {10051, "ORDO_INVALIDFILTER", "Filter error for the table 'tbl3' - msg6"},
    {10055, "ORDO_INVALIDINDEXDELETE", "The primary index cannot be removed from the table 'tbl3'"},
    {10241, "ORDO_LOCKED", "The table 'tbl3' is already locked by another user"},
    {10242, "ORDO_UNLOCKFAILED", "Cannot unlock table or record in the table 'tbl3'"},
    {10249, "ORDO_LOCKTIMEOUT", "General lock failure with the table 'tbl3'"},
    {10253, "ORDO_NEEDEXCLACCESS", "The table 'tbl3' must be opened exclusively"},
    {10258, "ORDO_RECLOCKFAILED", "Record in the table 'tbl3' is in use by another user"},
    {10498, "ORDO_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table 'tbl3', a password is required"},
    {10753, "ORDO_NOTABLOB", "Invalid blob field 'fld4' specified for the table 'tbl3'"},
    {10758, "ORDO_NOTINITIALIZED", "The database engine is not initialized"},
    {11010, "ORDO_OSENOENT", "Table 'tbl3' does not exist"},
    {11012, "ORDO_OSEMFILE",
     "Too many operating system files open while attempting to open the table 'tbl3'"},
    {11013, "ORDO_OSEACCES", "Access denied to table 'tbl3'"},
    {11014, "ORDO_OSEBADF", "Invalid operating system file handle for the table 'tbl3'"},
    {11016, "ORDO_OSENOMEM",
     "There is insufficient operating system memory available for the current operation"},
    {11017, "ORDO_OSEINVMEM", "Invalid length for the in-memory table 'tbl3'"},
    {11023, "ORDO_OSENODEV",
     "Access denied to logical operating system device for the table 'tbl3'"},
    {11025, "ORDO_OSENOTSAM", "The table 'tbl3' has been moved"},
    {11047, "ORDO_OSUNKNOWN", "An unknown operating system error occurred with the table 'tbl3'"},
    {11276, "ORDO_REMOTECOMMLOST", "The connection to the database server at 'srv0' has been lost"},
    {11279, "ORDO_REMOTEUNKNOWN",
     "An unknown error ('msg6') occurred with the connection to the database server at 'srv0', "
     "please check the server log"},
    {11280, "ORDO_REMOTECONNECT",
     "A connection to the database server at 'srv0' cannot be established"},
    {11281, "ORDO_REMOTENOLOGIN",
     "A connection to the database server at 'srv0' cannot be established, the server is not "
     "accepting new logins"},
    {11282, "ORDO_REMOTEMAXCONNECT",
     "A connection to the database server at 'srv0' cannot be established, the maximum number of "
     "connections has been reached"},
    {11283, "ORDO_REMOTEADDRESSBLOCK",
     "A connection to the database server at 'srv0' cannot be established, the client address is "
     "blocked"},
    {11284, "ORDO_REMOTECALLBACK", "An unknown error occurred"},
    {11285, "ORDO_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at 'srv0'"},
    {11286, "ORDO_REMOTEVERSION",
     "A call to the database server at 'srv0' failed, the client engine version does not match the "
     "server"},
    {11287, "ORDO_REMOTEINVLOGIN",
     "A connection to the database server at 'srv0' cannot be established, the login information "
     "provided is invalid"},
    {11288, "ORDO_REMOTENOTAUTH",
     "The user 'usr1' is not authorized to perform this operation with the database 'db2' on the "
     "database server at 'srv0'"},
    {11289, "ORDO_REMOTENOTADMIN",
     "The user 'usr1' is not authorized to perform administration functions on the database server "
     "at 'srv0'"},
    {11290, "ORDO_REMOTEINVUSER", "The user name is either invalid or blank"},
    {11291, "ORDO_REMOTENOUSER", "The user 'usr1' does not exist on the database server at 'srv0'"},
    {11292, "ORDO_REMOTEDUPUSER",
     "The user 'usr1' already exists on the database server at 'srv0'"},
    {11293, "ORDO_REMOTEINVDB", "The database name or directory is either invalid or blank"},
    {11294, "ORDO_REMOTENODB",
     "The database 'db2' does not exist on the database server at 'srv0'"},
    {11295, "ORDO_REMOTEDUPDB",
     "The database 'db2' already exists on the database server at 'srv0'"},
    {11296, "ORDO_REMOTEINVDBUSER", "The database user name is either invalid or blank"},
    {11297, "ORDO_REMOTENODBUSER",
     "The database user 'usr1' does not exist for the database 'db2' on the database server at "
     "'srv0'"},
    {11298, "ORDO_REMOTEDUPDBUSER",
     "The database user 'usr1' already exists for the database 'db2' on the database server at "
     "'srv0'"},
    {11299, "ORDO_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at 'srv0'"},
    {11300, "ORDO_IMPORTERROR", "An error occurred during the import into the table 'tbl3' - msg6"},
    {11301, "ORDO_EXPORTERROR", "An error occurred during the export from the table 'tbl3' - msg6"},
    {11302, "ORDO_REMOTELOCALONLY", "msg6 is not available for the remote table 'tbl3'"},
    {11949, "ORDO_SQLPARSE", "SQL error - msg6"},
    {12035, "ORDO_OLDVERSION", "The table 'tbl3' is not the correct version"},
    {12292, "ORDO_SEARCHCOLREQD",
     "Invalid field 'fld4' specified for the index 'idx5' in the table 'tbl3'"},
    {13060, "ORDO_TABLEEXISTS", "The table 'tbl3' already exists"},
    {15001, "ORDO_COMPRESS", "Error compressing data"},
    {15002, "ORDO_UNCOMPRESS", "Error uncompressing data"},
    {15878, "ORDO_CANNOTLOADLDDRV",
     "The language driver for the table 'tbl3' is not available or installed"},
};

// The array is indexed by element number, 0 for the server to 6 for the message, while the
// initializer below must follow the declaration order of TErrorStrings; that is why the indices
// appear as 3, 2, 4, 5, 6, 0, 1. The error state stays filled after the return, which later checks
// in the calling tests rely on.
EOrdoEngineError Catch(uint32_t code, const std::array<std::string, 7>& s) {
  try {
    RaiseEngineError(code, {.Table = s[3],
                            .Database = s[2],
                            .Field = s[4],
                            .Index = s[5],
                            .Message = s[6],
                            .Server = s[0],
                            .User = s[1]});
  } catch (const EOrdoEngineError& e) {
    // Returns a copy, since the caught object may be destroyed once the handler is left.
    return e;
  }
  // ADD_FAILURE records the failure and carries on. FAIL would not compile here, because it
  // returns without a value and this function has to return an exception object.
  ADD_FAILURE() << "RaiseEngineError returned";
  return EOrdoEngineError(0);
}

// Each text ends in its own element number, so a message that used the wrong slot is easy to spot:
// "idx5" where "tbl3" belongs means element 5 was inserted instead of 3.
const std::array<std::string, 7> kNames = {"srv0", "usr1", "db2", "tbl3", "fld4", "idx5", "msg6"};

TEST(EngineErrorTest, EveryCodeHasItsNameAndExactMessage) {
  // Catches a row added to or dropped from only one of the two tables. The loop below walks the
  // expected rows alone and would not notice an extra engine row.
  ASSERT_EQ(EngineErrorTable().size(), std::size(kExpected));
  for (const auto& row : kExpected) {
    // Adds the constant's name to any failure in this pass, since the checks are the same for all
    // rows.
    SCOPED_TRACE(row.name);
    EOrdoEngineError e = Catch(row.code, kNames);
    EXPECT_EQ(e.ErrorCode, row.code);
    // Compares the complete text including the prefix and the decimal code, so even a changed
    // blank or quote fails.
    EXPECT_EQ(std::string(e.what()),
              std::string("Ordo Engine Error # ") + std::to_string(row.code) + " " + row.message);
    // All seven strings must arrive, including those the message does not show; 10758, for
    // example, has no slot at all.
    EXPECT_EQ(e.ContextStrings, kNames);
    const TEngineErrorInfo* info = FindEngineError(row.code);
    // For 0 and 11284 the lookup gives nullptr by design, so their constant names are not compared
    // here; only their message is.
    if (row.code != ORDO_NONE && row.code != ORDO_REMOTECALLBACK) {
      // The fatal form is needed because the next line dereferences the pointer. It ends the whole
      // test, not just this row.
      ASSERT_NE(info, nullptr);
      EXPECT_STREQ(info->Name, row.name);
    }
  }
}

TEST(EngineErrorTest, ReadErrorCarriesOnlyTheTableString) {
  // The raise copies the thread's last OS error into the exception, so an error left behind by
  // earlier work would spoil the zero expected below.
  platform::SetOSLastError(0);
  EOrdoEngineError e = Catch(ORDO_READERR, {"", "", "", "x.DAT", "", "", ""});
  EXPECT_STREQ(e.what(), "Ordo Engine Error # 9217 Error reading from the table 'x.DAT'");
  // Looks at every element, so a table name that also landed in another position would be found;
  // the index is printed on failure.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(e.ContextStrings[i], i == 3 ? "x.DAT" : "") << i;
  EXPECT_EQ(e.OSErrorCode, 0);
  EXPECT_EQ(e.SocketErrorCode, 0);
}

// Covers the lock message that names another user although only the table string is given:
// "another user" is fixed wording and does not come from the user element.
TEST(EngineErrorTest, RecordLockMessageForTemas) {
  EOrdoEngineError e = Catch(ORDO_RECLOCKFAILED, {"", "", "", "Temas", "", "", ""});
  EXPECT_STREQ(e.what(),
               "Ordo Engine Error # 10258 Record in the table 'Temas' is in use by another user");
}

// Separates the code as raised from the code as reported. It covers the two codes whose rows are
// withheld, a code without a row, and values with bits above the lower 16.
TEST(EngineErrorTest, EdgeCodes) {
  struct Case {
    uint32_t raised;
    uint16_t code;
    std::string text;
  } cases[] = {
      {0, 0, "An unknown error occurred"},
      {11284, 11284, "An unknown error occurred"},
      {12345, 12345, "An unknown error occurred"},
      {0x12401, 9217, "Error reading from the table 'tbl3'"},
      {0xFFFF0000u + 10258, 10258, "Record in the table 'tbl3' is in use by another user"},
      // 11047 is formatted with the OS error too but shows only the table.
      {11047, 11047, "An unknown operating system error occurred with the table 'tbl3'"},
      // No placeholder: the server string is passed but not shown.
      {11290, 11290, "The user name is either invalid or blank"},
  };
  // 0x12401 loses its upper half and becomes 0x2401, or 9217; 0xFFFF0000 + 10258 likewise leaves
  // 10258. The unknown 12345 keeps its number in the prefix and only its text falls back to the
  // general one.
  for (const auto& c : cases) {
    EOrdoEngineError e = Catch(c.raised, kNames);
    EXPECT_EQ(e.ErrorCode, c.code) << c.raised;
    EXPECT_EQ(std::string(e.what()),
              "Ordo Engine Error # " + std::to_string(c.code) + " " + c.text);
    // The thread's state must hold the reduced code as well, not the wider value that was passed
    // in.
    EXPECT_EQ(GetLastErrorCode(), c.code);
  }
}

TEST(EngineErrorTest, NamesInTheTablesCodePageBecomeValidUtf8) {
  // "AÑO" as a Windows-1252 descriptor holds it, beside a UTF-8 table name.
  EOrdoEngineError e = Catch(ORDO_REQDERR, {"", "", "", "Años", "A\xD1O", "", ""});
  // 0xD1 would begin a two-byte sequence, but the 'O' after it is outside 0x80 to 0xBF, so the
  // byte is read alone as "Ñ".
  EXPECT_EQ(e.ContextStrings[4], "AÑO");
  // The two bytes of "ñ" already form a valid sequence and must come through unchanged, which
  // shows that the choice is made per sequence and not per string or per raise.
  EXPECT_EQ(e.ContextStrings[3], "Años");
  EXPECT_STREQ(e.what(),
               "Ordo Engine Error # 9732 A value must be provided for the field 'AÑO' in the "
               "table 'Años'");
  // Bytes that only look like the start of a UTF-8 sequence are read as
  // single characters too: a lead byte at the end, a surrogate, an overlong
  // form.
  const std::pair<std::string, std::string> cases[] = {
      {"FIN\xC3", "FINÃ"},
      {"\xED\xA0\x80", "í\xC2\xA0€"},
      {"\xC0\xAF", "À¯"},
      {"\xE2\x82\xAC", "€"},
  };
  // In "FIN\xC3" the announced second byte is past the end. In ED A0 80 the second byte exceeds
  // 0x9F, so the three bytes become three characters, 0x80 being "€" in Windows-1252. 0xC0 is
  // refused as a lead byte. E2 82 AC is well formed and stays one character, which guards against
  // converting too much.
  for (const auto& [stored, shown] : cases) {
    EOrdoEngineError f = Catch(ORDO_REQDERR, {"", "", "", "t", stored, "", ""});
    EXPECT_EQ(f.ContextStrings[4], shown);
  }
}

// Had the inserted text been scanned again, the "%s" inside the index name would have taken the
// table name, and the real table slot would have stayed empty. "%d" is no slot in any case and is
// plain text.
TEST(EngineErrorTest, PercentSInANameIsPrintedLiterally) {
  EOrdoEngineError e = Catch(ORDO_KEYVIOL, {"", "", "", "tab%sle", "", "i%s%d", ""});
  EXPECT_STREQ(e.what(),
               "Ordo Engine Error # 9729 Duplicate key found in the index 'i%s%d' of the table "
               "'tab%sle'");
}

TEST(EngineErrorTest, LongStringsAndMessagesAreCut) {
  const std::string longName(300, 'n');
  EOrdoEngineError e = Catch(ORDO_OSENOENT, {"", "", "", longName, "", "", ""});
  // The stored context string is cut before any message is built, so the exception carries 255 of
  // the 300 characters.
  EXPECT_EQ(e.ContextStrings[3], std::string(255, 'n'));
  // Formats again from the state the raise left on this thread. The full sentence would take 7 +
  // 255 + 16 = 278 bytes, so the limit of 254 applies and the closing words are missing.
  const std::string body = EngineErrorMessage(ORDO_OSENOENT);
  EXPECT_EQ(body.size(), 254u);
  EXPECT_EQ(body.substr(0, 7), "Table '");
  // Ten bytes leave room for nine characters and the zero: the seven of "Table '" and two of the
  // name.
  char small[10];
  EngineErrorMessage(ORDO_OSENOENT, small, sizeof small);
  EXPECT_STREQ(small, "Table 'nn");

  // Each name is below the 255 limit and is stored whole, so only the message limit acts. The
  // opening takes 10 bytes and the user name 200; the 44 left are used up by fixed wording before
  // the database name begins.
  const std::string n200(200, 'a');
  EOrdoEngineError e2 = Catch(ORDO_REMOTENOTAUTH, {n200, n200, n200, "", "", "", ""});
  const std::string msg = e2.what();
  // The prefix and code are added after the cut, so they do not count toward the 254.
  EXPECT_EQ(msg.size(), std::string("Ordo Engine Error # 11288 ").size() + 254);
  EXPECT_NE(msg.find("The user 'aaa"), std::string::npos);
}

TEST(EngineErrorTest, ContextElementsSevenAndEightAreTheErrorsAtTheRaise) {
  platform::SetOSLastError(ENOENT);
  // A negative value shows that the sign survives the way through decimal text: the state writes
  // "-104" and the exception's constructor parses it back to a number.
  platform::SetSocketLastError(-104);
  EOrdoEngineError e = Catch(ORDO_OSENOENT, {"", "", "", "t", "", "", ""});
  EXPECT_EQ(e.OSErrorCode, ENOENT);
  EXPECT_EQ(e.SocketErrorCode, -104);
  EXPECT_EQ(GetErrorContext(ceOSError), std::to_string(ENOENT));
  EXPECT_EQ(GetErrorContext(ceSocketError), "-104");
  // 9 and -1 lie just outside the valid elements 0 to 8 and must give an empty text instead of
  // reading beyond the array.
  EXPECT_EQ(GetErrorContext(9), "");
  EXPECT_EQ(GetErrorContext(-1), "");
  // Both errors are put back to 0 so that later tests on this thread, such as one expecting a
  // socket error of 0, do not pick them up.
  platform::SetOSLastError(0);
  platform::SetSocketLastError(0);
}

TEST(EngineErrorTest, ReraisingACaughtCodeKeepsItsContext) {
  // Fills the state with all seven names; nothing between here and the second raise changes it.
  EOrdoEngineError first = Catch(ORDO_KEYVIOL, kNames);
  try {
    // Only the bare code is passed, so whatever names the second exception shows must come from
    // the thread's state.
    RaiseOrdoError(first.ErrorCode);
    FAIL();
  } catch (const EOrdoEngineError& again) {
    EXPECT_EQ(again.ContextStrings, first.ContextStrings);
    // The text is formatted anew for the second exception, so equality shows that the context it
    // was filled from is still intact.
    EXPECT_STREQ(again.what(), first.what());
  }
}

TEST(EngineErrorTest, NonEngineExceptionsCountAsUnknownOSError) {
  EXPECT_EQ(GetExceptionErrorCode(std::bad_alloc()), ORDO_OSUNKNOWN);
  EXPECT_EQ(GetExceptionErrorCode(std::invalid_argument("conversion")), ORDO_OSUNKNOWN);
  // EDatabaseError is the base class of the engine's exception and has no engine code, so the cast
  // must fail for it although the two types are related.
  EXPECT_EQ(GetExceptionErrorCode(tk::EDatabaseError("x")), ORDO_OSUNKNOWN);
  EOrdoEngineError e = Catch(ORDO_EOF, kNames);
  EXPECT_EQ(GetExceptionErrorCode(e), ORDO_EOF);
  // make_exception_ptr keeps the type of its argument, so after the rethrow the engine code can
  // still be found.
  EXPECT_EQ(ExceptionToErrorCode(std::make_exception_ptr(e)), ORDO_EOF);
  // An int is no std::exception and takes the catch-all branch of ExceptionToErrorCode.
  EXPECT_EQ(ExceptionToErrorCode(std::make_exception_ptr(42)), ORDO_OSUNKNOWN);
}

// Besides the mapped values it lists several without a case of their own, and 0, which must all
// give 11047. EWOULDBLOCK has no label under that name in the switch; its 11013 can come only from
// the sharing violation constant, so this row ties the two together.
TEST(EngineErrorTest, OperatingSystemErrorsMapToEngineCodes) {
  struct Case {
    int error;
    uint16_t engine;
  } cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010},     {EMFILE, 11012},       {ENFILE, 11012},
      {EACCES, 11013}, {EPERM, 11013},       {EROFS, 11013},        {ETXTBSY, 11013},
      {EISDIR, 11013}, {EWOULDBLOCK, 11013}, {EBADF, 11014},        {ENOMEM, 11016},
      {ENODEV, 11023}, {ENXIO, 11023},       {EXDEV, 11025},        {EEXIST, 11047},
      {ENOSPC, 11047}, {EDQUOT, 11047},      {EIO, 11047},          {EINVAL, 11047},
      {ENOLCK, 11047}, {ELOOP, 11047},       {ENAMETOOLONG, 11047}, {0, 11047},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(MapOSError(c.error), c.engine);
    // Runs the same value through the overload without arguments, which fetches it from the
    // platform's stored error. The last row is 0, so the loop also ends with that error reset.
    platform::SetOSLastError(c.error);
    EXPECT_EQ(MapOSError(), c.engine);
  }
}

TEST(EngineErrorTest, ClearEmptiesTheState) {
  // The returned exception is dropped on purpose; the raise is wanted only for the state it leaves
  // behind.
  Catch(ORDO_EOF, kNames);
  ClearErrorContext();
  EXPECT_EQ(GetLastErrorCode(), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(GetErrorContext(i), "");
  // A cleared number reads as "0" and not as an empty text, which the exception's constructor
  // depends on when it parses the element.
  EXPECT_EQ(GetErrorContext(ceOSError), "0");
}

TEST(EngineErrorTest, ThreadsNeverSeeEachOthersContext) {
  // The worker counts its mismatches instead of using test macros, and each thread gets its own
  // counter, so the counting needs no lock. The table name is taken by value and thus belongs to
  // the thread.
  auto worker = [](uint16_t code, std::string table, int* mismatches) {
    for (int i = 0; i < 2000; ++i) {
      try {
        RaiseEngineError(code, {.Table = table});
      } catch (const EOrdoEngineError& e) {
        // Checks the code, the stored string and the text separately, because they are read from
        // the state in separate steps; with a shared state another thread's raise could slip in
        // between any two of them.
        if (e.ErrorCode != code || e.ContextStrings[3] != table ||
            std::string(e.what()).find(table) == std::string::npos)
          ++*mismatches;
      }
    }
  };
  int m1 = 0, m2 = 0;
  // Code and table name both differ between the threads, so a mix-up in either one is counted. The
  // 2000 rounds give the raises many chances to overlap.
  std::thread a(worker, ORDO_READERR, "alpha", &m1);
  std::thread b(worker, ORDO_WRITEERR, "beta", &m2);
  // The counters may be read only after both joins, which end the threads' writes to them.
  a.join();
  b.join();
  EXPECT_EQ(m1, 0);
  EXPECT_EQ(m2, 0);
}

}  // namespace
}  // namespace ordo
