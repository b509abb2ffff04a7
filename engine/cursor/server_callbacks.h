#pragma once
// TServerCallbacks: what a remote session asks of the object whose request
// is in flight when the server calls back instead of replying (result code
// 11284, TServerCallbackCode). The session reads each callback's items,
// calls the matching method here and, for sub-codes 0, 1 and 8, sends the
// answer as REQUEST_CALLBACKRESPONSE (75); then it waits for the next reply.
// Sub-codes 11 to 14 (SQL statements) and any above 16 are passed over.
//
// Every method has the behaviour of an object with no handler for it:
// refuse the password, no record filter (the record-filter callback is then
// answered False without its items being read), events dropped, the
// data-lost Booleans left as they came. A cursor overrides the methods that
// have a slot or filter to serve; the session's own requests and the
// directory's use this base as it is.
//
// An exception thrown by a method ends the exchange: the session
// disconnects (the server still waits for the rest of the exchange, which
// cannot be resumed), sends nothing more and passes the exception on.

#include <cstdint>
#include <span>
#include <string_view>

namespace ordo {

class TServerCallbacks {
 public:
  virtual ~TServerCallbacks() = default;

  // 0: True when a password was added and the server should try again.
  virtual bool PasswordRequested() { return false; }
  // 1: whether the cursor has a callback filter; only then are the record
  // (record-size bytes) and its physical record number read and the filter
  // asked for its verdict.
  virtual bool HasRecordFilter() const { return false; }
  virtual bool FilterRecord(std::span<const uint8_t> /*record*/, uint32_t /*recordNo*/) {
    return false;
  }
  // 2, 3: verify and repair progress and log lines.
  virtual void RepairProgress(std::string_view /*step*/, uint16_t /*percent*/) {}
  virtual void RepairLog(std::string_view /*line*/) {}
  // 4 to 7: index, copy, optimise and restructure progress.
  virtual void IndexProgress(uint16_t /*percent*/) {}
  virtual void CopyProgress(uint16_t /*percent*/) {}
  virtual void OptimizeProgress(uint16_t /*percent*/) {}
  virtual void RestructureProgress(uint16_t /*percent*/) {}
  // 8: continueOn and stopAsking arrive as the server sent them; what the
  // handler leaves in them is the answer.
  virtual void DataLost(uint8_t /*cause*/, std::string_view /*context*/, bool& /*continueOn*/,
                        bool& /*stopAsking*/) {}
  // 9, 10: upgrade progress and log lines.
  virtual void UpgradeProgress(std::string_view /*step*/, uint16_t /*percent*/) {}
  virtual void UpgradeLog(std::string_view /*line*/) {}
  // 15, 16: two further progress events.
  virtual void ExtraProgress1(uint16_t /*percent*/) {}
  virtual void ExtraProgress2(uint16_t /*percent*/) {}
};

}  // namespace ordo
