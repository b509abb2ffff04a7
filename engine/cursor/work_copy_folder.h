#pragma once
// TWorkCopyFolder: a fresh folder of its own inside a work folder, where a
// maintenance operation builds the new files of a table under the table's
// own name (so whatever reports on them names the table) before they take
// the table's place. The name is made of the process and thread ids and a
// counter (MakeTempFileName), and the folder is created exclusively, so two
// operations never share one. The destructor deletes every file left in it
// and the folder itself; failures there are ignored (the folder is only
// ever left behind, never used again).

#include <string>

namespace ordo {

class TWorkCopyFolder {
 public:
  // workFolder ends in "/" or is empty. Raises the operating system's error
  // with the folder's name when no folder can be made there.
  explicit TWorkCopyFolder(const std::string& workFolder);
  ~TWorkCopyFolder();
  TWorkCopyFolder(const TWorkCopyFolder&) = delete;
  TWorkCopyFolder& operator=(const TWorkCopyFolder&) = delete;

  // Ends in "/".
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ordo
