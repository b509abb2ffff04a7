/*
 * Tests the memory and file streams by moving known bytes and comparing the content, positions and
 * error numbers that result. The file tests work in a temporary folder. The last one makes chosen
 * operating system calls fail and checks which Windows number reaches the exception.
 */
#include "toolkit/data/stream.h"

#include <cerrno>

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace tk {
namespace {

TEST(Stream, MemoryStreamSeeksFromEachOriginAndFillsGapsWithZeros) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.Seek(-2, soEnd), 4);
  char two[2];
  // Asking for 10 with a two-byte buffer works because only two bytes remain after position 4, and
  // Read copies no more than that.
  EXPECT_EQ(s.Read(two, 10), 2);  // only what is left
  EXPECT_EQ(std::string(two, 2), "ef");
  EXPECT_EQ(s.Read(two, 1), 0);  // at the end
  // Two past the six bytes, so the next write has to fill positions 6 and 7.
  EXPECT_EQ(s.Seek(2, soCurrent), 8);
  s.WriteBuffer("Z", 1);
  // The length is given because the literal holds zeros that would otherwise end it.
  EXPECT_EQ(s.View(), std::string("abcdef\0\0Z", 9));
  // 9 - 100 is held at 0.
  EXPECT_EQ(s.Seek(-100, soCurrent), 0);
  s.SetSize(3);
  EXPECT_EQ(s.View(), "abc");
  s.SetPosition(1);
  EXPECT_EQ(s.ReadRest(), "bc");
  char four[4];
  s.SetPosition(0);
  EXPECT_THROW(s.ReadBuffer(four, 4), EReadError);
}

TEST(Stream, FileStreamWritesReadsAndReportsOpenErrors) {
  platform::test::TTempFolder folder;
  const std::string name = folder.File("datos.bin");
  {
    // The stream is confined to this block so that its exclusive handle is closed before the file
    // is opened again.
    TFileStream out(name, fmCreate);
    out.WriteBuffer("0123456789", 10);
    EXPECT_EQ(out.Size(), 10);
    out.SetSize(4);
  }
  TMemoryStream copy;
  copy.LoadFromFile(name);
  EXPECT_EQ(copy.View(), "0123");
  {
    TFileStream in(name, fmOpenReadWrite);
    // The copy lands at the position, so moving to the end makes it append.
    in.Seek(0, soEnd);
    TMemoryStream extra;
    extra.WriteBuffer("xy", 2);
    // After its write extra stands at its end; count 0 rewinds it first, so both bytes are copied.
    EXPECT_EQ(in.CopyFrom(extra, 0), 2);
    // An exclusive open refuses a second handle: the sharing violation.
    try {
      TFileStream second(name, fmOpenRead);
      ADD_FAILURE() << "second open succeeded";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.OSError(), 32);
    }
  }
  copy.LoadFromFile(name);
  EXPECT_EQ(copy.View(), "0123xy");
  try {
    TFileStream missing(folder.File("nada.bin"), fmOpenRead);
    ADD_FAILURE() << "missing file opened";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + folder.File("nada.bin") + "\"");
    // 2 is the Windows number for a file that was not found.
    EXPECT_EQ(e.OSError(), 2);
  }
}

// Every stream error is an in/out error; the file stream's carry the Windows
// number of the call the operating system refused, a short transfer without
// such a cause carries 0.
TEST(FileStream, ErrorsAreInOutErrorsWithTheFailingCallsNumber) {
  platform::test::TTempFolder folder;
  const std::string name = folder.File("datos.bin");
  struct Case {
    const char* what;
    platform::test::TOsFault fault;  // Call unset: no fault
    bool write;
    int32_t expected;
  };
  // ENOSPC and EIO are expected back as the Windows numbers for a full disk and a device error.
  const Case cases[] = {
      {"disk full", {platform::test::TOsCall::Write, ENOSPC, 0, -1}, true, 112},
      {"device error on read", {platform::test::TOsCall::Read, EIO, 0, -1}, false, 1117},
      {"end of file", {platform::test::TOsCall::kCount}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Four bytes, so the read of eight in the last case runs into the end of the file without any
    // fault.
    platform::test::WriteFileText(name, "0123");
    TFileStream stream(name, fmOpenReadWrite);
    char buffer[8] = {};
    // Set up after the file is written and opened, so that the faults meet only the transfer under
    // test.
    platform::test::TScopedOsFaults faults;
    if (c.fault.Call != platform::test::TOsCall::kCount) faults.Add(c.fault);
    try {
      if (c.write)
        stream.WriteBuffer("abcdefgh", 8);
      else
        stream.ReadBuffer(buffer, 8);
      ADD_FAILURE() << "no error";
    } catch (const platform::EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, c.expected);
      // Caught as the base class, so the cast checks that the object thrown is really a stream
      // error.
      EXPECT_NE(dynamic_cast<const EStreamError*>(&e), nullptr);
    }
  }
  try {
    TFileStream missing(folder.File("nada.bin"), fmOpenRead);
    ADD_FAILURE() << "missing file opened";
  } catch (const platform::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 2);
  }
}

}  // namespace
}  // namespace tk
