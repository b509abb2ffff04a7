#pragma once
// Fixed sizes and marks of the backup archive layout (see backup_file.h).

#include <cstdint>
#include <string_view>

namespace marvolen {

// Input bytes per block, and the most data bytes a block holds.
inline constexpr int32_t kBlockSize = 16384;
// A volume takes no new block once its size reaches MaxSize less this (a
// block, its length and the entries that may follow it).
inline constexpr int32_t kVolumeReserve = kBlockSize + 100;
// The longest title or entry name accepted; longer ones are damage.
inline constexpr int32_t kMaxNameLength = 32767;
// A legacy chunk and its decoded output each fit in this many bytes.
inline constexpr int32_t kLegacyBufferSize = 32768 + 15;

inline constexpr char kSectionSignature[4] = {'E', 'C', '2', '\0'};
inline constexpr char kLegacySignature[4] = {'E', 'C', 'S', '\0'};
inline constexpr std::string_view kFileListName = "FILE:LIST";

}  // namespace marvolen
