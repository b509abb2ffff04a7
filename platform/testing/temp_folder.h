#pragma once
// TTempFolder: a fresh, empty folder for one test, removed with everything in
// it when the object goes (files a test made read-only included). Path()
// ends with "/", and File(name) is the path of a file in it.

#include <string>
#include <string_view>

namespace platform::test {

class TTempFolder {
 public:
  // Creates the folder below parent (the system's temporary folder when
  // empty); raises std::runtime_error when it cannot.
  explicit TTempFolder(std::string_view parent = {});
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const noexcept { return path_; }
  // Path() + name.
  std::string File(std::string_view name) const { return path_ + std::string(name); }

 private:
  std::string path_;
};

// Writes text as the whole content of the file at path (created or replaced
// with plain POSIX calls, bypassing the layers under test; raises
// std::runtime_error when it cannot); ReadFileText gives the whole content
// back ("" when the file cannot be read).
void WriteFileText(const std::string& path, std::string_view text);
std::string ReadFileText(const std::string& path);

}  // namespace platform::test
