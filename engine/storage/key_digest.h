#pragma once
// TKeyDigest: an order-free summary of a set of index entries (key bytes and
// record number), so that the entries an index holds can be compared with
// the entries its records call for without looking each one up.
//
// Each entry is hashed twice (two independent 64-bit mixes over its key
// bytes, its key size and its record number) and the hashes are added up,
// so the summary does not depend on the order the entries come in; the
// number of entries is kept beside them. Two sets of entries with equal
// summaries are the same set with a chance of error of about 2^-128 for
// entries that differ; an entry added twice counts twice. Keys are compared
// as bytes: only indexes whose keys compare as bytes may be summarised.

#include <cstdint>

namespace ordo {

class TKeyDigest {
 public:
  void Add(const uint8_t* key, uint32_t keySize, uint32_t recordNo);

  uint64_t Count() const { return count_; }
  bool operator==(const TKeyDigest&) const = default;

 private:
  uint64_t count_ = 0;
  uint64_t sumA_ = 0;
  uint64_t sumB_ = 0;
};

}  // namespace ordo
