#pragma once
// A fresh, empty folder for one test, removed with everything in it when the
// object goes. Path() ends with "/".

#include <string>
#include <string_view>

namespace platform::testkit {

class TempFolder {
 public:
  // Creates the folder below Parent (the temporary folder when empty).
  explicit TempFolder(std::string_view parent = {});
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const noexcept { return path_; }
  // Path() + Name.
  std::string File(std::string_view name) const { return path_ + std::string(name); }

 private:
  std::string path_;
};

// Writes Text as the whole content of the file Path (created or replaced
// with plain POSIX calls, bypassing the layer under test); ReadFileText gives
// the whole content back ("" when the file cannot be read).
void WriteFileText(const std::string& path, std::string_view text);
std::string ReadFileText(const std::string& path);

}  // namespace platform::testkit
