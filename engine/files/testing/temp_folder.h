#pragma once
// TTempFolder: a fresh, empty folder under the system's temporary folder for
// one test, removed with everything in it when the object goes. Path() ends
// in "/" so a file name can be appended directly.

#include <string>
#include <string_view>

namespace ordo::testkit {

class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return Folder; }
  std::string operator/(std::string_view name) const { return Folder + std::string(name); }

 private:
  std::string Folder;
};

// Whole-file helpers for checking results from outside the engine.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, std::string_view data);

}  // namespace ordo::testkit
