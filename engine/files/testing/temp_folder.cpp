/*
 * Gives each test its own directory on disk, made when the object is built and deleted when it is
 * destroyed, plus two helpers that read and write whole files as raw bytes through the standard
 * streams.
 */
#include "engine/files/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/file_io.h"

namespace ordo::testkit {

TTempFolder::TTempFolder() {
  std::string pattern = platform::GetTempDirectory() + "ordo-files-XXXXXX";
  // mkdtemp replaces the six X characters in place, so pattern must be a writable string;
  // afterwards it holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
  }
  Folder = pattern + "/";
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  // Files made read-only by a test must not block the removal.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(Folder, ignored);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteWholeFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace ordo::testkit
