/*
 * Produces file contents and dates that repeat from run to run, and redirects the temporary folder
 * for as long as an object lives. Contents depend on size and seed alone, and WriteTestFile hands
 * its unpacked date to SetFileTime. Failing to date a file or make a folder raises, while FileTime
 * answers -1 when the file cannot be examined.
 */
#include "app/maint/testing/backup_test_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <random>
#include <stdexcept>

#include "platform/testing/temp_folder.h"

namespace marvolen::test {

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string TextBytes(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"tema",     "nivel", "pregunta", "respuesta", "examen",
                                       "historia", "año",   "Álgebra",  "  ",        "0001"};
  std::mt19937 generator(seed);
  std::string text;
  while (text.size() < size) {
    text += kWords[generator() % 10];
    text += (generator() % 8 == 0) ? "\r\n" : " ";
  }
  // The last word can overshoot, so the text is cut to the exact size, even inside a word or a
  // two-byte letter.
  text.resize(size);
  return text;
}

void WriteTestFile(const std::string& path, const std::string& bytes, int32_t date) {
  platform::test::WriteFileText(path, bytes);
  if (date == 0) return;
  uint32_t d = static_cast<uint32_t>(date);
  struct tm local {};
  // tm_year counts from 1900 and the packed year from 1980, hence 80: a packed 19 becomes 99,
  // which is 1999. The month drops by one because tm_mon starts at 0.
  local.tm_year = static_cast<int>(d >> 25) + 80;
  local.tm_mon = static_cast<int>((d >> 21) & 15) - 1;
  local.tm_mday = static_cast<int>((d >> 16) & 31);
  local.tm_hour = static_cast<int>((d >> 11) & 31);
  local.tm_min = static_cast<int>((d >> 5) & 63);
  local.tm_sec = static_cast<int>(d & 31) * 2;
  local.tm_isdst = -1;
  SetFileTime(path, mktime(&local));
}

void SetFileTime(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot date " + path);
}

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path);
}

int64_t FileTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

TScopedTempDirectory::TScopedTempDirectory(const std::string& folder) {
  const char* previous = getenv("TMPDIR");
  // An unset TMPDIR is told apart from an empty one, so the destructor can unset it again.
  had_ = previous != nullptr;
  if (had_) previous_ = previous;
  setenv("TMPDIR", folder.c_str(), 1);
}

TScopedTempDirectory::~TScopedTempDirectory() {
  if (had_)
    setenv("TMPDIR", previous_.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace marvolen::test
