#pragma once
// Stored bytes of a data file written byte by byte from the stored layout,
// for tests that check how a header and its field descriptors are read:
// little-endian numbers, one field descriptor (768 bytes), and the header of
// a sample table (an auto-increment ID and a NOMBRE string) that claims
// records it does not store.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace ordo::test {

inline void PutLe(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <size_t N>
std::string AsString(const std::array<uint8_t, N>& a) {
  return std::string(reinterpret_cast<const char*>(a.data()), N);
}

// A field descriptor written byte by byte from the stored layout.
inline std::array<uint8_t, 768> DescriptorBytes(uint16_t number, const char* name, uint8_t type,
                                                uint8_t subType, uint8_t declared, uint8_t stored,
                                                uint16_t offset) {
  std::array<uint8_t, 768> d{};
  PutLe(&d[0], number, 2);
  d[2] = static_cast<uint8_t>(std::strlen(name));
  std::memcpy(&d[3], name, std::strlen(name));
  d[84] = type;
  d[85] = subType;
  d[86] = declared;
  d[88] = stored;
  PutLe(&d[90], offset, 2);
  return d;
}

// The sample table's auto-increment ID field.
inline std::array<uint8_t, 768> IdBytes() {
  return DescriptorBytes(1, "ID", 6, 29, 0, 4, 5);
}

// A sample table whose header claims nextRecord - 1 records (none stored):
// 127 bytes of header, then the ID and NOMBRE (nameSize) descriptors.
inline std::string HeaderOnlyFile(uint16_t nameSize, uint32_t nextRecord, uint32_t lastId) {
  std::array<uint8_t, 127> header{};
  header[8] = 5;
  const uint32_t r = 9 + nameSize + 2;
  PutLe(&header[13], nextRecord, 4);
  PutLe(&header[17], lastId, 4);
  PutLe(&header[21], r, 2);
  PutLe(&header[23], 2, 2);
  auto name = DescriptorBytes(2, "NOMBRE", 1, 0, static_cast<uint8_t>(nameSize),
                              static_cast<uint8_t>(nameSize + 1), 9);
  return AsString(header) + AsString(IdBytes()) + AsString(name);
}

}  // namespace ordo::test
