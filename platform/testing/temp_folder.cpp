/*
 * Makes a uniquely named folder for a test, removes the whole tree at the end, and writes and
 * reads whole files through standard streams.
 */
#include "platform/testing/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/file_io.h"

namespace platform::test {

TTempFolder::TTempFolder(std::string_view parent) {
  std::string base = parent.empty() ? GetTempDirectory() : std::string(parent);
  if (base.back() != '/') base += '/';
  std::string pattern = base + "marvolen_test_XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot create a test folder in " + base);
  path_ = std::string(buffer.data()) + "/";
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  // Files a test made read-only must not block the removal.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // Runs before the iterator steps into a folder, so a subfolder without owner access is opened
    // up before its entries are read.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  // The error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void WriteFileText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace platform::test
