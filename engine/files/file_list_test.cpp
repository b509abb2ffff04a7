// The file registry: sharing decisions, bookkeeping of entries, rename and
// delete, listing, masks and copies.

#include "engine/files/file_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::ReadFileText;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using platform::test::TTempFolder;
using platform::test::WriteFileText;

constexpr int32_t kOk = 1;  // expected: a handle id (or 0 for rename / delete)

// Describe uses the values as array indexes, so a new enumerator needs its text at the same
// position. The matrix uses OnDiskOnly for disk files only and RegisteredClosed for in-memory
// files only, since a disk entry goes at its last close.
enum class State { Absent, OnDiskOnly, RegisteredClosed, OpenShared, OpenExclusive };
enum class Op { OpenShared, OpenExclusive, Create, Rename, Delete };

// One row of the matrix: the operation is run on a file brought into the given state first.
struct MatrixCase {
  bool inMemory;
  State state;
  Op op;
  int32_t expected;  // kOk or the negative code
};

// Builds the label that tells the rows apart in a failure, such as "disk, open shared, rename".
std::string Describe(const MatrixCase& c) {
  static const char* states[] = {"absent", "on disk only", "registered closed", "open shared",
                                 "open exclusive"};
  static const char* ops[] = {"open shared", "open exclusive", "create", "rename", "delete"};
  return std::string(c.inMemory ? "memory, " : "disk, ") + states[static_cast<int>(c.state)] +
         ", " + ops[static_cast<int>(c.op)];
}

// Runs the five operations against four states for each kind of file. Every row gets its own
// folder and registry, so no row depends on what an earlier one left behind.
TEST(FileListTest, SharingMatrix) {
  const MatrixCase cases[] = {
      // In-memory files.
      {true, State::Absent, Op::OpenShared, -11010},
      {true, State::Absent, Op::OpenExclusive, -11010},
      {true, State::Absent, Op::Create, kOk},
      {true, State::Absent, Op::Rename, -11010},
      {true, State::Absent, Op::Delete, -11010},
      {true, State::RegisteredClosed, Op::OpenShared, kOk},
      {true, State::RegisteredClosed, Op::OpenExclusive, kOk},
      {true, State::RegisteredClosed, Op::Create, kOk},
      {true, State::RegisteredClosed, Op::Rename, kOk},
      {true, State::RegisteredClosed, Op::Delete, kOk},
      {true, State::OpenShared, Op::OpenShared, kOk},
      {true, State::OpenShared, Op::OpenExclusive, -11013},
      {true, State::OpenShared, Op::Create, -11013},
      {true, State::OpenShared, Op::Rename, -11013},
      {true, State::OpenShared, Op::Delete, -11013},
      {true, State::OpenExclusive, Op::OpenShared, -11013},
      {true, State::OpenExclusive, Op::OpenExclusive, -11013},
      {true, State::OpenExclusive, Op::Create, -11013},
      {true, State::OpenExclusive, Op::Rename, -11013},
      {true, State::OpenExclusive, Op::Delete, -11013},
      // Disk files.
      {false, State::Absent, Op::OpenShared, -11010},
      {false, State::Absent, Op::OpenExclusive, -11010},
      {false, State::Absent, Op::Create, kOk},
      {false, State::Absent, Op::Rename, -11010},
      {false, State::Absent, Op::Delete, -11010},
      {false, State::OnDiskOnly, Op::OpenShared, kOk},
      {false, State::OnDiskOnly, Op::OpenExclusive, kOk},
      {false, State::OnDiskOnly, Op::Create, kOk},
      {false, State::OnDiskOnly, Op::Rename, kOk},
      {false, State::OnDiskOnly, Op::Delete, kOk},
      {false, State::OpenShared, Op::OpenShared, kOk},
      {false, State::OpenShared, Op::OpenExclusive, -11013},
      {false, State::OpenShared, Op::Create, -11013},
      {false, State::OpenShared, Op::Rename, -11013},
      {false, State::OpenShared, Op::Delete, -11013},
      {false, State::OpenExclusive, Op::OpenShared, -11013},
      {false, State::OpenExclusive, Op::OpenExclusive, -11013},
      {false, State::OpenExclusive, Op::Create, -11013},
      {false, State::OpenExclusive, Op::Rename, -11013},
      {false, State::OpenExclusive, Op::Delete, -11013},
  };
  for (const MatrixCase& c : cases) {
    // The checks below are shared by all rows; the trace names the row that failed.
    SCOPED_TRACE(Describe(c));
    TTempFolder folder;
    TFileList registry;
    std::string name = folder.File("Temas.DAT");
    // The operation uses another spelling of the same name.
    std::string spelling = "  " + folder.Path() + "TEMAS.dat ";
    bool ro = false, dro = false;
    TAbstractFile* held = nullptr;
    switch (c.state) {
      case State::Absent:
        break;
      case State::OnDiskOnly:
        WriteFileText(name, "data");
        break;
      case State::RegisteredClosed: {
        // After the close the in-memory object stays registered with no handles, which is the
        // state wanted here.
        int32_t id = registry.CreateFile(name, c.inMemory, false, held);
        ASSERT_GT(id, 0);
        ASSERT_EQ(held->Write(static_cast<uint32_t>(id), "data", 4), 4);
        ASSERT_EQ(registry.CloseFile(held, c.inMemory, static_cast<uint32_t>(id)), 0);
        break;
      }
      case State::OpenShared:
      case State::OpenExclusive: {
        // CreateFile always opens exclusively, so the file is filled, closed and then opened again
        // in the mode the row asks for. For a disk file the close drops the entry, and the reopen
        // stores a new object in held.
        int32_t id = registry.CreateFile(name, c.inMemory, false, held);
        ASSERT_GT(id, 0);
        ASSERT_EQ(held->Write(static_cast<uint32_t>(id), "data", 4), 4);
        ASSERT_EQ(registry.CloseFile(held, c.inMemory, static_cast<uint32_t>(id)), 0);
        ASSERT_GT(registry.OpenFile(name,
                                    {.InMemory = c.inMemory,
                                     .Temporary = false,
                                     .Exclusive = c.state == State::OpenExclusive},
                                    ro, dro, held),
                  0);
        break;
      }
    }
    // Open and create set this only on success, and rename and delete do not touch it, so it must
    // still be null after any refusal.
    TAbstractFile* got = nullptr;
    int32_t result = 0;
    switch (c.op) {
      case Op::OpenShared:
        result = registry.OpenFile(spelling,
                                   {.InMemory = c.inMemory, .Temporary = false, .Exclusive = false},
                                   ro, dro, got);
        break;
      case Op::OpenExclusive:
        result = registry.OpenFile(spelling,
                                   {.InMemory = c.inMemory, .Temporary = false, .Exclusive = true},
                                   ro, dro, got);
        break;
      case Op::Create:
        result = registry.CreateFile(spelling, c.inMemory, false, got);
        break;
      case Op::Rename:
        // The new name is free, so only the state of the file being renamed decides the result.
        result = registry.RenameFile(spelling, c.inMemory, folder.File("Otro.DAT"));
        break;
      case Op::Delete:
        result = registry.DeleteFile(spelling, c.inMemory);
        break;
    }
    if (c.expected == kOk) {
      // Rename and delete report success as 0; open and create return a handle id above 0.
      if (c.op == Op::Rename || c.op == Op::Delete) {
        EXPECT_EQ(result, 0);
      } else {
        EXPECT_GT(result, 0);
        ASSERT_NE(got, nullptr);
        // A second shared open, made through the other spelling, must join the object already held
        // and not register another.
        if (held != nullptr && c.state != State::RegisteredClosed) {
          EXPECT_EQ(got, held);
        }
      }
    } else {
      EXPECT_EQ(result, c.expected);
      EXPECT_EQ(got, nullptr);
      // A refused operation leaves the held file and its data alone.
      if (c.state == State::OpenShared || c.state == State::OpenExclusive) {
        // The object must still be alive here, so this also shows that the refused call did not
        // unregister it.
        EXPECT_EQ(held->GetSize(), 4);
        if (!c.inMemory) {
          // Reads the disk directly, past the registry, to see what the refused operation left
          // there.
          EXPECT_EQ(ReadFileText(name), "data");
        }
      }
    }
  }
}

// Follows the registered count and the handle count through opens and closes, for a disk file, a
// lasting in-memory file and a temporary one.
TEST(FileListTest, EntriesComeAndGoWithTheirHandles) {
  TTempFolder folder;
  TFileList registry;
  bool ro = false, dro = false;
  TAbstractFile* disk = nullptr;
  WriteFileText(folder.File("D.DAT"), "0123456789");
  int32_t a =
      registry.OpenFile(folder.File("D.DAT"),
                        {.InMemory = false, .Temporary = false, .Exclusive = false}, ro, dro, disk);
  // "d.dat" is the same name as "D.DAT" to Find, so this adds a handle to the first object: one
  // entry, two handles.
  int32_t b =
      registry.OpenFile(folder.File("d.dat"),
                        {.InMemory = false, .Temporary = false, .Exclusive = false}, ro, dro, disk);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(registry.RegisteredCount(false), 1u);
  EXPECT_EQ(disk->HandleCount(), 2);
  EXPECT_EQ(registry.CloseFile(disk, false, static_cast<uint32_t>(a)), 0);
  EXPECT_EQ(registry.RegisteredCount(false), 1u);
  EXPECT_EQ(registry.CloseFile(disk, false, static_cast<uint32_t>(b)), 0);
  EXPECT_EQ(registry.RegisteredCount(false), 0u);  // last close: descriptor and entry gone
  // The object is already freed. The call is still allowed, because the pointer is only compared
  // with the registered ones and not followed.
  EXPECT_EQ(registry.CloseFile(disk, false, static_cast<uint32_t>(b)), -11010);

  // A non-temporary in-memory file keeps its data after its last close.
  TAbstractFile* mem = nullptr;
  int32_t id = registry.CreateFile("Mem.DAT", true, false, mem);
  ASSERT_EQ(mem->Write(static_cast<uint32_t>(id), "abc", 3), 3);
  ASSERT_EQ(registry.CloseFile(mem, true, static_cast<uint32_t>(id)), 0);
  // This call finds the object and fails on its handle count. The next one fails earlier, because
  // the lookup also compares the kind.
  EXPECT_EQ(registry.CloseFile(mem, true, static_cast<uint32_t>(id)), -11010);   // no handles
  EXPECT_EQ(registry.CloseFile(mem, false, static_cast<uint32_t>(id)), -11010);  // wrong kind
  EXPECT_TRUE(registry.FileExists("MEM.dat", true));
  // The in-memory entry does not answer for the disk: the lookup is by kind, and no such file lies
  // on disk.
  EXPECT_FALSE(registry.FileExists("Mem.DAT", false));
  TAbstractFile* again = nullptr;
  id = registry.OpenFile("mem.dat", {.InMemory = true, .Temporary = false, .Exclusive = false}, ro,
                         dro, again);
  ASSERT_GT(id, 0);
  // The same address shows that the object was kept through the close and not built again.
  EXPECT_EQ(again, mem);
  // Four zeroed bytes leave a terminator behind the three that are read, as the string comparison
  // needs.
  char text[4] = {};
  // There is no Seek before this read: a reopened file starts at offset 0, although the earlier
  // write ended at 3.
  EXPECT_EQ(again->Read(static_cast<uint32_t>(id), text, 3), 3);
  EXPECT_STREQ(text, "abc");
  ASSERT_EQ(registry.CloseFile(again, true, static_cast<uint32_t>(id)), 0);

  // A temporary one is gone with its last handle.
  TAbstractFile* temp = nullptr;
  // The second true asks for a temporary file, so CloseLocked deletes and unregisters it when the
  // only handle closes.
  id = registry.CreateFile("Temp.DAT", true, true, temp);
  ASSERT_GT(id, 0);
  ASSERT_EQ(registry.CloseFile(temp, true, static_cast<uint32_t>(id)), 0);
  EXPECT_FALSE(registry.FileExists("Temp.DAT", true));
  EXPECT_EQ(
      registry.OpenFile("Temp.DAT", {.InMemory = true, .Temporary = false, .Exclusive = false}, ro,
                        dro, temp),
      -11010);

  // The same name in memory and on disk are two files.
  TAbstractFile* onDisk = nullptr;
  TAbstractFile* inMemory = nullptr;
  // Both files stay open under the same full name. Were the kind not part of the lookup, the
  // second create would be refused with -11013.
  ASSERT_GT(registry.CreateFile(folder.File("Both.DAT"), false, false, onDisk), 0);
  ASSERT_GT(registry.CreateFile(folder.File("Both.DAT"), true, false, inMemory), 0);
  EXPECT_NE(onDisk, inMemory);
}

// OpenFile registers the object before it tries the disk, so a failed open has to take the entry
// out again.
TEST(FileListTest, FailedDiskOpenLeavesNoEntry) {
  TTempFolder folder;
  TFileList registry;
  bool ro = false, dro = false;
  TAbstractFile* file = nullptr;
  EXPECT_EQ(
      registry.OpenFile(folder.File("None.DAT"),
                        {.InMemory = false, .Temporary = false, .Exclusive = false}, ro, dro, file),
      -11010);
  EXPECT_EQ(registry.RegisteredCount(false), 0u);
  // A leftover entry would make this true, since a registered name counts as existing.
  EXPECT_FALSE(registry.FileExists(folder.File("None.DAT"), false));
}

// Covers both paths: on disk the refusal comes back from the rename itself, in memory from the
// registry's own search for the new name.
TEST(FileListTest, RenameNeverReplacesAnExistingFile) {
  TTempFolder folder;
  TFileList registry;
  WriteFileText(folder.File("A.DAT"), "first");
  WriteFileText(folder.File("B.DAT"), "second");
  // Neither file is registered, so the rename runs through a local object and creates no entry.
  EXPECT_EQ(registry.RenameFile(folder.File("A.DAT"), false, folder.File("B.DAT")), -11047);
  EXPECT_EQ(ReadFileText(folder.File("A.DAT")), "first");
  EXPECT_EQ(ReadFileText(folder.File("B.DAT")), "second");
  EXPECT_EQ(registry.RenameFile(folder.File("A.DAT"), false, folder.File("C.DAT")), 0);
  EXPECT_EQ(ReadFileText(folder.File("C.DAT")), "first");
  EXPECT_FALSE(registry.FileExists(folder.File("A.DAT"), false));

  // In memory: never two registered objects under one name.
  TAbstractFile* a = nullptr;
  TAbstractFile* b = nullptr;
  // Both files are filled and then closed, because a rename is refused while the file has handles.
  // The different sizes, 5 and 6, tell the two apart later.
  int32_t ia = registry.CreateFile("A.MEM", true, false, a);
  int32_t ib = registry.CreateFile("B.MEM", true, false, b);
  ASSERT_EQ(a->Write(static_cast<uint32_t>(ia), "first", 5), 5);
  ASSERT_EQ(b->Write(static_cast<uint32_t>(ib), "second", 6), 6);
  ASSERT_EQ(registry.CloseFile(a, true, static_cast<uint32_t>(ia)), 0);
  ASSERT_EQ(registry.CloseFile(b, true, static_cast<uint32_t>(ib)), 0);
  // The target is spelled in another case and must still be recognised as B.MEM.
  EXPECT_EQ(registry.RenameFile("A.MEM", true, "b.mem"), -11047);
  EXPECT_EQ(a->FileName(), "A.MEM");
  EXPECT_EQ(a->GetSize(), 5);
  EXPECT_EQ(b->GetSize(), 6);
  EXPECT_EQ(registry.RenameFile("A.MEM", true, "a.Mem"), 0);  // its own name, another case
  // The file is now looked up by the name the previous rename gave it.
  EXPECT_EQ(registry.RenameFile("a.mem", true, "C.MEM"), 0);
  EXPECT_TRUE(registry.FileExists("C.MEM", true));
  EXPECT_FALSE(registry.FileExists("A.MEM", true));
  EXPECT_EQ(registry.DeleteFile("C.MEM", true), 0);
  EXPECT_FALSE(registry.FileExists("C.MEM", true));
  // The one left is B.MEM.
  EXPECT_EQ(registry.RegisteredCount(true), 1u);
}

// Existence has to depend on the file being there and being a regular file, not on a timestamp
// that might be zero.
TEST(FileListTest, FileExistsOnDiskIsIndependentOfTheDate) {
  TTempFolder folder;
  TFileList registry;
  WriteFileText(folder.File("Old.DAT"), "x");
  // Access and modification time both become 0, the start of the Unix epoch.
  struct utimbuf epoch = {0, 0};
  ASSERT_EQ(utime((folder.File("Old.DAT")).c_str(), &epoch), 0);
  EXPECT_TRUE(registry.FileExists(folder.File("Old.DAT"), false));
  // Nothing is registered here, so the other spelling has to be resolved on disk.
  EXPECT_TRUE(registry.FileExists(folder.File("OLD.dat"), false));
  // A folder may carry a name that looks like a data file; it must not count as one.
  ASSERT_EQ(mkdir((folder.File("Dir.DAT")).c_str(), 0700), 0);
  EXPECT_FALSE(registry.FileExists(folder.File("Dir.DAT"), false));
  EXPECT_FALSE(registry.FileExists(folder.File("Missing.DAT"), false));
}

// A file whose permissions forbid writing still opens, with both results set: this opener cannot
// write, and the file itself is marked read-only.
TEST(FileListTest, ReadOnlyDiskFileOpensReadOnly) {
  TTempFolder folder;
  TFileList registry;
  WriteFileText(folder.File("R.DAT"), "data");
  ASSERT_EQ(chmod((folder.File("R.DAT")).c_str(), 0444), 0);
  bool ro = false, dro = false;
  TAbstractFile* file = nullptr;
  int32_t id =
      registry.OpenFile(folder.File("R.DAT"),
                        {.InMemory = false, .Temporary = false, .Exclusive = false}, ro, dro, file);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(ro);
  EXPECT_TRUE(dro);
  // The handle is valid, but the write is refused with -1 and the content on disk stays as it was.
  EXPECT_EQ(file->Write(static_cast<uint32_t>(id), "x", 1), -1);
  EXPECT_EQ(ReadFileText(folder.File("R.DAT")), "data");
}

// Tells the two read-only results apart: here the file's permissions allow writing and only the
// attempt to open it so is refused. That gives readOnly without diskReadOnly.
TEST(FileListTest, FileThatCannotBeOpenedForWritingOpensReadOnly) {
  TTempFolder folder;
  TFileList registry;
  WriteFileText(folder.File("W.DAT"), "data");
  // Both start with the opposite of the expected value, so the checks show that OpenFile really
  // set them.
  bool ro = false, dro = true;
  TAbstractFile* file = nullptr;
  int32_t id = 0;
  {
    // The read-write open is refused once; the read-only retry gets through.
    TScopedOsFaults faults;
    faults.Add({TOsCall::Open, EACCES});
    id = registry.OpenFile(folder.File("W.DAT"),
                           {.InMemory = false, .Temporary = false, .Exclusive = false}, ro, dro,
                           file);
    // Exactly one injected failure was used up, so the open that succeeded was a second attempt.
    EXPECT_EQ(faults.Injected(TOsCall::Open), 1);
  }
  ASSERT_GT(id, 0);
  EXPECT_TRUE(ro);
  EXPECT_FALSE(dro);
  // Without this close the next OpenFile would share the existing descriptor, and the injected
  // failures would not be reached.
  ASSERT_EQ(registry.CloseFile(file, false, static_cast<uint32_t>(id)), 0);
  {
    // Both refused: the second failure is the one reported.
    TScopedOsFaults faults;
    // The failures are used in order: EACCES meets the read-write attempt and EMFILE the read-only
    // one. The -11012 expected below belongs to the second.
    faults.Add({TOsCall::Open, EACCES});
    faults.Add({TOsCall::Open, EMFILE});
    EXPECT_EQ(registry.OpenFile(folder.File("W.DAT"),
                                {.InMemory = false, .Temporary = false, .Exclusive = false}, ro,
                                dro, file),
              -11012);
  }
  EXPECT_EQ(registry.RegisteredCount(false), 0u);
}

// In memory the list comes from the registered names; on disk it comes from the folder in the
// mask. The in-memory files stay open throughout, which does not hide them.
TEST(FileListTest, FileNamesOfBothKinds) {
  TTempFolder folder;
  TFileList registry;
  TAbstractFile* file = nullptr;
  // The names use both folder marks, to check that either is stripped, and one holds a literal
  // "?".
  for (const char* name : {"C:\\Mem\\Temas.DAT", "Mem/Niveles.dat", "Preguntas.IDX", "T?S.DAT"}) {
    int32_t id = registry.CreateFile(name, true, false, file);
    ASSERT_GT(id, 0);
  }
  // The old entry must disappear: GetFileNames clears the list before adding to it.
  std::vector<std::string> list = {"stale"};
  registry.GetFileNames(true, "*.dat", list, true);
  // In-memory names come in the order they were registered, spelled as they were created.
  EXPECT_EQ(list, (std::vector<std::string>{"Temas.DAT", "Niveles.dat", "T?S.DAT"}));
  registry.GetFileNames(true, "*", list, false);
  EXPECT_EQ(list, (std::vector<std::string>{"Temas", "Niveles", "Preguntas", "T?S"}));
  registry.GetFileNames(true, "T?S.DAT", list, true);
  EXPECT_EQ(list, (std::vector<std::string>{"T?S.DAT"}));  // "?" is no wildcard in memory

  WriteFileText(folder.File("Temas.DAT"), "");
  WriteFileText(folder.File("Temas.IDX"), "");
  WriteFileText(folder.File("Niveles.dat"), "");
  // This folder matches "*.DAT" and must still be missing from the list, which holds regular files
  // only.
  ASSERT_EQ(mkdir((folder.File("Sub.DAT")).c_str(), 0700), 0);
  // Niveles is expected first although Temas was written first. The mask takes "Niveles.dat" in
  // spite of its case and leaves "Temas.IDX" out.
  registry.GetFileNames(false, folder.File("*.DAT"), list, false);
  EXPECT_EQ(list, (std::vector<std::string>{"Niveles", "Temas"}));
}

// Compares single names with single masks, without a registry, including the empty name and the
// empty mask.
TEST(FileListTest, MatchesFileMaskTable) {
  struct Case {
    const char* name;
    const char* mask;
    bool expected;
  };
  // A mask has to account for the whole name: "*.DAT" fails on "TEMAS.DAT.BAK" because ".BAK" is
  // left over. "*a*a*" fits "Temas.DAT" through the "a" of "Temas" and the "A" of "DAT". "Temas**"
  // fails on "Temas" because only a single final star may match a name that is used up.
  const Case cases[] = {
      {"Temas.DAT", "*.dat", true},
      {"Temas.DAT", "T*S.DAT", true},
      {"Temas.DAT", "*.IDX", false},
      {"Temas.DAT", "?", false},
      {"?", "?", true},
      {"Temas.DAT", "*", true},
      {"", "*", true},
      {"", "", true},
      {"", "*.DAT", false},
      {"Temas.DAT", "", false},
      {"Temas.DAT", "temas.dat", true},
      {"Temas.DAT", "Temas", false},
      {"Temas", "Temas*", true},
      {"Temas", "Temas**", false},
      {"Temas.DAT", "T?mas.DAT", false},
      {"Temas.DAT", "*a*a*", true},
      {"TEMAS.DAT.BAK", "*.DAT", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesFileMask(c.name, c.mask), c.expected) << c.name << " / " << c.mask;
  }
  // Many stars against a long name that almost matches stay cheap.
  std::string name(250, 'a');
  // The name holds no "b", so trying every placement of the stars would take enormous time before
  // failing. The table needs just 251 rows, one for each position in the name and one for its end.
  EXPECT_FALSE(MatchesFileMask(name, "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

// ---- copies ---------------------------------------------------------------

std::string Pattern(size_t size) {
  // The same bytes come out on every run, and a shorter pattern is always the beginning of a
  // longer one, because each byte depends only on its index.
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere. It advances
    // for each byte, also in the blocks that do not use it. Blocks of 4096 bytes alternate: the
    // first repeats "abcdefg", the second takes the top byte of x.
    x = x * 1103515245u + 12345u;
    // Half random, half runs, so compression has something to do.
    bytes[i] = (i / 4096) % 2 ? static_cast<char>(x >> 24) : static_cast<char>('a' + i % 7);
  }
  return bytes;
}

// Inflates back-to-back zlib streams; the number of streams in `streams`.
std::string InflateStreams(const std::string& packed, int& streams) {
  // Starts a fresh inflater at the point where the previous stream ended, until the input is used
  // up.
  std::string out;
  streams = 0;
  size_t at = 0;
  while (at < packed.size()) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + at));
    // All remaining input is offered, although it may hold several streams; inflate stops by
    // itself at the end of the current one.
    z.avail_in = static_cast<uInt>(packed.size() - at);
    char chunk[65536];
    int rc;
    // Z_OK means the stream has not ended yet, so the output buffer is emptied and offered again.
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof(chunk);
      rc = inflate(&z, Z_NO_FLUSH);
      // avail_out is what was left unused, so the difference is what this call produced.
      out.append(chunk, sizeof(chunk) - z.avail_out);
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    // total_in counts only the bytes this stream took, which puts the next round exactly on the
    // following stream.
    at += z.total_in;
    inflateEnd(&z);
    ++streams;
    // After an error the position may not have moved, and the outer loop could then go on for
    // ever.
    if (rc != Z_STREAM_END) break;
  }
  return out;
}

// Runs each copy test twice, the parameter being true for in-memory files and false for disk
// files. The helpers create and read files of that kind, so the tests themselves need no branches.
class CopyTest : public ::testing::TestWithParam<bool> {
 protected:
  bool InMemory() const { return GetParam(); }
  // In-memory files get a name under the folder as well. There it is only a key in the registry.
  std::string Name(const char* name) const { return folder_.File(name); }

  // A file of the test's kind holding `data`, open through `id`.
  TAbstractFile* Make(const char* name, const std::string& data, int32_t& id) {
    TAbstractFile* file = nullptr;
    // The file is left open for the caller, and exclusively, as CreateFile does. A test that wants
    // to use it as a named source has to close it first.
    id = registry_.CreateFile(Name(name), InMemory(), false, file);
    EXPECT_GT(id, 0);
    EXPECT_EQ(
        file->Write(static_cast<uint32_t>(id), data.data(), static_cast<int32_t>(data.size())),
        static_cast<int32_t>(data.size()));
    return file;
  }

  // The whole content of a closed file of the test's kind.
  std::string Content(const char* name) {
    // Opening the file is a check in itself: had a copy left its destination open, this would be
    // refused with -11013.
    bool ro = false, dro = false;
    TAbstractFile* file = nullptr;
    int32_t id = registry_.OpenFile(
        Name(name), {.InMemory = InMemory(), .Temporary = false, .Exclusive = false}, ro, dro,
        file);
    EXPECT_GT(id, 0);
    // EXPECT_GT does not leave the function, and after a failed open file is null.
    if (id <= 0) return {};
    std::string data(static_cast<size_t>(file->GetSize()), '\0');
    EXPECT_EQ(file->Read(static_cast<uint32_t>(id), data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    // Closing here leaves the file free for a later create or exclusive open in the same test.
    registry_.CloseFile(file, InMemory(), static_cast<uint32_t>(id));
    return data;
  }

  // Members are destroyed in reverse order, so the registry closes its files before the folder
  // object goes.
  TTempFolder folder_;
  TFileList registry_;
};

TEST_P(CopyTest, CopyToReportsProgressByStepAndCopiesEveryByte) {
  // Two full chunks and one byte, 131,073 in all, so the last read is a short one.
  const std::string data = Pattern(2 * 65536 + 1);
  int32_t id = 0;
  TAbstractFile* source = Make("S.DAT", data, id);
  std::vector<uint16_t> reported;
  TProgressEvent progress = [&](uint16_t percentage) { reported.push_back(percentage); };
  ASSERT_EQ(registry_.CopyFileTo(source, static_cast<uint32_t>(id), 10, progress, false,
                                 Name("D.DAT"), InMemory()),
            0);
  // The chunks end at 49, 99 and 100 percent, rounded down. With step 10 the first two are
  // reported, and 100 is not, because 99 + 10 lies beyond it.
  EXPECT_EQ(reported, (std::vector<uint16_t>{49, 99}));
  EXPECT_EQ(Content("D.DAT"), data);
  // The destination's handle is closed: it can be created again at once.
  TAbstractFile* dest = nullptr;
  // This would give -11013 if the copy had kept its handle open.
  EXPECT_GT(registry_.CreateFile(Name("D.DAT"), InMemory(), false, dest), 0);
  // Without a progress method, and of an empty file.
  ASSERT_EQ(registry_.CloseFile(dest, InMemory(), 1), 0);
  // The first read returns 0, so nothing is written, yet the destination exists because it is
  // created before the loop. The empty progress function must not be called.
  TAbstractFile* empty = Make("E.DAT", "", id);
  EXPECT_EQ(registry_.CopyFileTo(empty, static_cast<uint32_t>(id), 1, {}, false, Name("F.DAT"),
                                 InMemory()),
            0);
  EXPECT_EQ(Content("F.DAT"), "");
}

// Unpacks the result stream by stream, which checks the data and where one stream ends and the
// next begins.
TEST_P(CopyTest, CompressedCopyIsOneStreamPerChunk) {
  // Three full chunks and a remainder of 100 bytes, hence the four streams expected below.
  const std::string data = Pattern(3 * 65536 + 100);
  int32_t id = 0;
  TAbstractFile* source = Make("S.DAT", data, id);
  ASSERT_EQ(registry_.CopyFileTo(source, static_cast<uint32_t>(id), 1, {}, true, Name("Z.DAT"),
                                 InMemory()),
            0);
  std::string packed = Content("Z.DAT");
  // The repeating blocks shrink by more than the random ones and the stream headers add.
  EXPECT_LT(packed.size(), data.size());
  int streams = 0;
  EXPECT_EQ(InflateStreams(packed, streams), data);
  EXPECT_EQ(streams, 4);
}

// Copies a shorter file over a longer one that is already open, so bytes of the old content would
// show at the end if the cut were missing.
TEST_P(CopyTest, CopyFromCutsTheDestinationToTheSource) {
  const std::string longer = Pattern(200000);
  // Without the new first bytes this would equal the beginning of the longer pattern, and a copy
  // that only cut the destination would pass unnoticed.
  const std::string shorter = Pattern(70000).replace(0, 5, "SHORT");
  int32_t sid = 0;
  TAbstractFile* source = Make("Backup.IBK", shorter, sid);
  // CopyFileFrom opens its source exclusively and would be refused while this handle is open.
  ASSERT_EQ(registry_.CloseFile(source, InMemory(), static_cast<uint32_t>(sid)), 0);
  int32_t did = 0;
  // Stays open with its position at the end of 200,000 bytes, so the copy has to go back to 0
  // before it writes.
  TAbstractFile* dest = Make("Table.IDX", longer, did);
  std::vector<uint16_t> reported;
  ASSERT_EQ(registry_.CopyFileFrom(
                dest, static_cast<uint32_t>(did), 50, [&](uint16_t p) { reported.push_back(p); },
                false, Name("Backup.IBK"), InMemory()),
            0);
  // The first chunk is 65,536 of 70,000 bytes, or 93 percent. The second reaches 100, short of the
  // 143 that step 50 would need.
  EXPECT_EQ(reported, (std::vector<uint16_t>{93}));
  EXPECT_EQ(dest->GetSize(), static_cast<int64_t>(shorter.size()));
  ASSERT_EQ(registry_.CloseFile(dest, InMemory(), static_cast<uint32_t>(did)), 0);
  EXPECT_EQ(Content("Table.IDX"), shorter);
  EXPECT_EQ(Content("Backup.IBK"), shorter);  // the source is closed again and intact
}

// Each call is refused before any data moves; the checks at the end confirm that no destination
// appeared and that the source kept its size.
TEST_P(CopyTest, CopiesRefuseFilesInUse) {
  int32_t id = 0;
  TAbstractFile* source = Make("S.DAT", "data", id);
  // Onto itself, and from a file the process holds open.
  EXPECT_EQ(registry_.CopyFileTo(source, static_cast<uint32_t>(id), 1, {}, false, Name("s.dat"),
                                 InMemory()),
            -11013);
  // The named source is the destination itself, which is open, so the exclusive open inside the
  // copy fails.
  EXPECT_EQ(registry_.CopyFileFrom(source, static_cast<uint32_t>(id), 1, {}, false, Name("S.DAT"),
                                   InMemory()),
            -11013);
  // For both kinds a missing source gives the same code: in memory the registry answers, on disk
  // the failed open does.
  EXPECT_EQ(registry_.CopyFileFrom(source, static_cast<uint32_t>(id), 1, {}, false,
                                   Name("Missing.DAT"), InMemory()),
            -11010);
  // This id was not handed out for the object, so the handle check fails before the destination is
  // created.
  EXPECT_EQ(registry_.CopyFileTo(source, static_cast<uint32_t>(id) + 7, 1, {}, false, Name("T.DAT"),
                                 InMemory()),
            -11014);
  // Null equals no registered object, so the copy is refused without following the pointer.
  EXPECT_EQ(registry_.CopyFileTo(nullptr, 1, 1, {}, false, Name("T.DAT"), InMemory()), -11010);
  TFileList other;
  // The pointer is valid but belongs to another registry; only membership in the list of the
  // registry being called counts.
  EXPECT_EQ(other.CopyFileFrom(source, static_cast<uint32_t>(id), 1, {}, false, Name("S.DAT"),
                               InMemory()),
            -11010);  // not an object of that registry
  EXPECT_FALSE(registry_.FileExists(Name("T.DAT"), InMemory()));
  EXPECT_EQ(source->GetSize(), 4);
}

// The generator makes the runs show up as "InMemory" and "Disk" instead of plain numbers.
INSTANTIATE_TEST_SUITE_P(BothKinds, CopyTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "InMemory" : "Disk"; });

// Makes single system calls fail partway through a copy and checks the code returned, the partial
// file left behind and the entries still registered. One source handle serves all the copies, so
// each must also leave it usable.
TEST(FileListTest, InjectedFailuresInTheMiddleOfACopyAreReported) {
  TTempFolder folder;
  TFileList registry;
  const std::string data = Pattern(3 * 65536);
  WriteFileText(folder.File("S.DAT"), data);
  bool ro = false, dro = false;
  TAbstractFile* source = nullptr;
  uint32_t id = static_cast<uint32_t>(registry.OpenFile(
      folder.File("S.DAT"), {.InMemory = false, .Temporary = false, .Exclusive = false}, ro, dro,
      source));
  ASSERT_GT(id, 0u);
  {
    TScopedOsFaults faults;
    // The first chunk is read normally and the second read fails, which must come back as the read
    // error.
    faults.Add({TOsCall::Pread, EIO, /*skip=*/1});
    EXPECT_EQ(registry.CopyFileTo(source, id, 1, {}, false, folder.File("R.DAT"), false), -9217);
    EXPECT_EQ(faults.Injected(TOsCall::Pread), 1);
  }
  {
    // The device takes nothing more after the first chunk.
    TScopedOsFaults faults;
    // These writes report no error but accept 0 bytes, so only the comparison with the requested
    // size can notice. Compression is on, so that size is the packed one.
    faults.Add({TOsCall::Pwrite, 0, /*skip=*/1, /*times=*/-1, /*short=*/0});
    EXPECT_EQ(registry.CopyFileTo(source, id, 1, {}, true, folder.File("W.DAT"), false), -9218);
  }
  {
    TScopedOsFaults faults;
    // Two chunks are written before the disk is reported full; that is the length checked in N.DAT
    // below.
    faults.Add({TOsCall::Pwrite, ENOSPC, /*skip=*/2});
    EXPECT_EQ(registry.CopyFileTo(source, id, 1, {}, false, folder.File("N.DAT"), false), -9218);
  }
  // The partial copies are closed and left for the caller to delete.
  EXPECT_EQ(registry.RegisteredCount(false), 1u);
  EXPECT_EQ(ReadFileText(folder.File("N.DAT")), data.substr(0, 2 * 65536));
  for (const char* name : {"R.DAT", "W.DAT", "N.DAT"}) {
    // A destination still open would refuse the delete with -11013.
    EXPECT_EQ(registry.DeleteFile(folder.File(name), false), 0) << name;
  }

  // Copying back: a failed cut of the destination, a failed read of the source.
  WriteFileText(folder.File("B.DAT"), data.substr(0, 1000));
  {
    TScopedOsFaults faults;
    // The data itself is copied; only the final cut fails. The fault goes on repeating, so the
    // direct zero-byte write below meets it too.
    faults.Add({TOsCall::Ftruncate, EIO, 0, -1});
    EXPECT_EQ(registry.CopyFileFrom(source, id, 1, {}, false, folder.File("B.DAT"), false), -9218);
    EXPECT_EQ(source->Write(id, nullptr, 0), -1);  // a failed cut is never success
  }
  {
    TScopedOsFaults faults;
    // Here the source fails on its first read, so the code must be the read error although the
    // destination was already positioned.
    faults.Add({TOsCall::Pread, EIO});
    EXPECT_EQ(registry.CopyFileFrom(source, id, 1, {}, false, folder.File("B.DAT"), false), -9217);
  }
  // B.DAT was opened by the copies and must have been closed on both failures, which leaves only
  // the source.
  EXPECT_EQ(registry.RegisteredCount(false), 1u);
  EXPECT_EQ(registry.CloseFile(source, false, id), 0);
}

// Nothing in the copy catches the exception, so its cleanup depends on the scope objects: the lock
// on the source is released first, then the destination is closed.
TEST(FileListTest, ProgressCallbackThatThrowsLeavesNoHandleBehind) {
  TFileList registry;
  TAbstractFile* source = nullptr;
  uint32_t id = static_cast<uint32_t>(registry.CreateFile("S", true, false, source));
  // Two chunks, so the first report comes at 50 percent with data still to be copied.
  const std::string data = Pattern(65536 * 2);
  ASSERT_EQ(source->Write(id, data.data(), static_cast<int32_t>(data.size())),
            static_cast<int32_t>(data.size()));
  // Throws at the very first report, after one chunk has been written.
  TProgressEvent cancel = [](uint16_t) { throw std::runtime_error("cancelled"); };
  EXPECT_THROW(registry.CopyFileTo(source, id, 1, cancel, false, "D", true), std::runtime_error);
  TAbstractFile* dest = nullptr;
  // Creating the name again succeeds only when it has no open handle.
  EXPECT_GT(registry.CreateFile("D", true, false, dest), 0);  // not left open
  // The handle the test opened is the only one, untouched by the copy.
  EXPECT_EQ(source->HandleCount(), 1);
}

// Creates a file through the registry object and looks for it through the free functions, which
// must reach the same instance.
TEST(FileRegistryTest, ProcessWideEntryPointsUseTheOneRegistry) {
  TAbstractFile* file = nullptr;
  // The file is temporary, so closing it removes it from the registry that the whole process
  // shares.
  int32_t id = FileRegistry().CreateFile("Global.MEM", true, true, file);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(EngineFileExists("GLOBAL.mem", true));
  std::vector<std::string> list;
  // The mask is written in lower case and the name is not; with the extension left out, "Global"
  // remains.
  GetEngineFileNames(list, "global.*", true, false);
  EXPECT_EQ(list, std::vector<std::string>{"Global"});
  ASSERT_EQ(FileRegistry().CloseFile(file, true, static_cast<uint32_t>(id)), 0);
  EXPECT_FALSE(EngineFileExists("Global.MEM", true));
}

}  // namespace
}  // namespace ordo
