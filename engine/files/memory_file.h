#pragma once
// TMemoryFile: the in-memory kind of file object, the storage of the tables
// of the in-memory database and of in-memory temporary tables. It lives as
// long as the registry keeps it, and its bytes disappear with the process.
//
// Invariants:
//  - the buffer is allocated in whole multiples of 4,096 bytes (growing
//    geometrically, so appends do not reallocate on every write), is never
//    made smaller while the file has data, and is freed when the file is cut
//    to length 0;
//  - every byte of the buffer beyond the file size is zero, so a write past
//    the end leaves a zero-filled gap, also after a truncation;
//  - the size never exceeds kMaxMemoryFileSize (the allocated size is a
//    32-bit count); a write that would go beyond it fails and changes nothing.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "engine/files/abstract_file.h"

namespace ordo {

class TMemoryFile : public TAbstractFile {
 public:
  static constexpr uint32_t kBlockSize = 4096;
  static constexpr int64_t kMaxMemoryFileSize = 0xFFFFF000;  // largest 32-bit multiple of 4 KiB

  explicit TMemoryFile(std::string_view name);
  ~TMemoryFile() override;

  int32_t CreateFile() override;
  int32_t Read(uint32_t id, void* buffer, int32_t count) override;
  int32_t Write(uint32_t id, const void* buffer, int32_t count) override;

  // Bytes currently allocated for the buffer.
  uint32_t AllocatedSize();

 private:
  // Makes the buffer hold at least `needed` bytes; False when it cannot.
  bool Reserve(int64_t needed);
  // Sets the size, zeroing the bytes cut off or freeing the buffer at 0.
  bool Resize(int64_t newSize);

  struct TFreeBuffer {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<uint8_t, TFreeBuffer> buffer_;
  uint32_t allocated_ = 0;
};

}  // namespace ordo
