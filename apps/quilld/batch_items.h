// The items of a SaveDNABatch body, read once and kept between their check
// and their saves in a compact form rather than as records: a record is 176
// bytes even when empty, ten times the body it comes from, and reading the
// body again for the saves would cost its whole parse a second time.
//
// An item is kept as a byte that says which of its fields differ from a
// fresh record's, then those fields: a number as its 8 bytes, a text as its
// length and bytes (a text of kMovedText bytes or more is moved aside
// rather than copied, so that a long one is never held twice). A batch of
// 200,000 tiny items keeps some 200 KB. A request's own, read and used on
// its thread alone.
//
//   auto [items, err] = ReadBatchItems(req.body, ChargeTo(res));
//   for (BatchItems::Reader r(items); r.Next(rec);) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/messages.h"
#include "util/error.h"
#include "util/jsonwire.h"

namespace quilld {

class BatchItems {
 public:
  static constexpr size_t kMovedText = size_t{64} << 10;

  // Keeps r, whose long texts it may take.
  void Add(net::SaveDNARequest& r);
  size_t size() const { return count_; }

  // The items in order, each into a record of the caller's, once: the texts
  // moved aside move on into the records.
  class Reader {
   public:
    explicit Reader(BatchItems& items) : items_(items) {}
    // The next item into r (false after the last); r is made afresh.
    bool Next(net::SaveDNARequest& r);

   private:
    BatchItems& items_;
    size_t at_ = 0;     // in bytes_
    size_t moved_ = 0;  // in moved_
  };

 private:
  std::string bytes_;
  std::vector<std::string> moved_;
  size_t count_ = 0;
};

// Reads a batch body, a JSON list of save requests (null reads as none), item
// by item: each is checked by the record's rules and kept. The error of a
// body that is no batch, or of its first item that does not decode, and then
// no item is kept. charge is charged for what the reading builds
// (util::JSONCharge).
util::Result<BatchItems> ReadBatchItems(const std::string& body, util::JSONCharge charge = {});

}  // namespace quilld
