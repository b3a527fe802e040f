// SaveDNA, SaveDNABatch and CountExistingDNA, and the save step they share.
#include "net/http_server.h"

#include "apps/quilld/batch_items.h"
#include "apps/quilld/column_fit.h"
#include "apps/quilld/dna_parse.h"
#include "apps/quilld/quilld.h"
#include "apps/quilld/reply.h"
#include "apps/quilld/request_body.h"
#include "net/messages.h"
#include "newdata/database_sql.h"
#include "util/format.h"
#include "util/log.h"

namespace quilld {

// Checks one save request, then finds its row or makes one, and returns the row's DID. Only an
// error of kind kInvalidArgument becomes a 400 in SaveDNA; in a batch, every error becomes that
// item's message.
util::Result<net::SaveDNAResponse> processSaveDNA(App& a, const net::SaveDNARequest& r) {
  // Only 0 and 1 pass; for example FLAGS 3 is refused here, before any store access.
  if (r.FLAGS != 0 && r.FLAGS != 1) return {{}, util::Errorf("invalid FLAGS value: %d", r.FLAGS).WithKind(util::ErrorKind::kInvalidArgument)};
  // This error carries no kind, so SaveDNA checks for an empty string first to answer it with 400
  // rather than 500.
  if (r.DNAString.empty()) return {{}, util::Error::New("DNA string is required")};
  const bool overwrite = (r.FLAGS & net::FlagOverwriteName) != 0;
  if (overwrite) {
    // The names go into the row, new or stored.
    for (const auto& [field, name] : {std::pair{"FirstName", &r.FirstName}, std::pair{"LastName", &r.LastName}}) {
      if (std::string msg = TooLong(field, *name, newdata::kPersonNameChars); !msg.empty()) {
        return {{}, util::Error::New(msg).WithKind(util::ErrorKind::kInvalidArgument)};
      }
    }
  }
  auto [inv, perr] = getInvFromDNAString(a, r.DNAString);
  if (perr) return {{}, perr};
  const std::string core = inv.GetDNACoreString();
  newdata::DatabaseSQL& sql = *a.sdb->SQLDB;

  std::optional<newdata::DNA> row;
  // A DID given selects the row by identifier, and the DNA string only supplies the core.
  // Otherwise the row is found by the core, so strings that share a core share a row.
  if (r.DID != 0) {
    auto [d, err] = sql.ReadDNA(r.DID);
    if (err) return {{}, util::Errorf("failed to read DNA for DID %d: %v", r.DID, err)};
    row = std::move(d);
  } else {
    auto [d, err] = sql.GetDNAByString(core);
    if (err) return {{}, util::Errorf("failed to check DNA: %v", err)};
    row = std::move(d);
  }
  net::SaveDNAResponse out{0, "success", "", 0};
  // With overwrite, the stored names are replaced by the request's, which were already checked
  // against the column width above. Without it, the row is left untouched and only its DID is
  // reported.
  auto stored = [&](newdata::DNA& row) -> util::Result<net::SaveDNAResponse> {
    if (overwrite) {
      row.FirstName = r.FirstName;
      row.LastName = r.LastName;
      if (util::Error e = sql.UpdateDNA(row)) return {{}, util::Errorf("failed to update DNA: %v", e)};
    }
    out.DID = row.DID;
    return {out, {}};
  };
  if (row) return stored(*row);
  newdata::DNA d;
  d.ID = inv.ID;
  d.DNAString = core;
  d.FirstName = overwrite ? r.FirstName : inv.FirstName;
  d.LastName = overwrite ? r.LastName : inv.LastName;
  d.BirthCertificate = inv.BirthCertificate;
  // Without overwrite, the names come from the parsed DNA string and have not been checked yet.
  // The flag makes the message name them as the DNA string's own.
  if (util::Error ferr = DNARowFits(d, overwrite)) return {{}, ferr};
  auto [did, cerr] = sql.CreateDNA(d);
  // This recovery is tried only when no DID was given. If the lookup fails or finds nothing, the
  // create error below is reported.
  if (cerr && r.DID == 0 && cerr.HasServerErrno(newdata::kErrDupEntry)) {
    // A request saving the same DNA beside this one stored it first: this one
    // ends as if it had come after. A row under the identifier that holds
    // another DNA is no such row, and the duplicate stands.
    auto [again, aerr] = sql.GetDNAByString(core);
    if (!aerr && again) return stored(*again);
  }
  if (cerr) return {{}, util::Errorf("failed to create DNA: %v", cerr)};
  out.DID = did;
  return {out, {}};
}

void SaveDNA(App& a, const net::Request& req, net::Response& res, const std::string& command) {
  util::LogTextf("SaveDNA called with command: %s", command);
  net::SaveDNARequest r;
  if (util::Error e = DecodeBody(req.body, r, ChargeTo(res))) {
    util::LogTextf("SaveDNA failed: invalid request payload, error: %v", e);
    WriteDecodeError(res, e, "invalid request payload");
    return;
  }
  if (r.DNAString.empty()) {
    util::LogTextf("SaveDNA failed: DNA string is empty");
    WriteErrorResponse(res, 400, "DNA string is required");
    return;
  }
  auto [out, err] = processSaveDNA(a, r);
  if (err) {
    util::LogTextf("SaveDNA failed during processing: %v", err);
    // Too-long values and a bad FLAGS reach the client as 400 with their own text. Store and parse
    // failures are wrapped as 500.
    if (err.Is(util::ErrorKind::kInvalidArgument)) {
      WriteErrorResponse(res, 400, err.Message());
    } else {
      WriteErrorResponse(res, 500, util::Sprintf("failed to process DNA: %v", err));
    }
    return;
  }
  WriteReply(res, out, 200, "text/plain; charset=utf-8");
}

void SaveDNABatch(App& a, const net::Request& req, net::Response& res, const std::string& command) {
  util::LogTextf("SaveDNABatch called with command: %s", command);
  // Read once, every item checked, so that a body that does not decode saves
  // nothing, and kept in a compact form rather than as records
  // (batch_items.h). The reading is charged for the items and for the
  // replies.
  auto [items, derr] = ReadBatchItems(req.body, ChargeTo(res));
  if (derr) {
    util::LogTextf("SaveDNABatch failed: invalid request payload, error: %v", derr);
    WriteDecodeError(res, derr, "Invalid request payload");
    return;
  }
  const size_t count = items.size();
  util::JSONWriter w;
  size_t failed = 0, succeeded = 0;
  // An empty batch, including a null body, is answered with JSON null rather than an empty array.
  if (count == 0) {
    w.Null();
  } else {
    w.BeginArray();
    net::SaveDNARequest item;
    BatchItems::Reader next(items);
    // Next rebuilds item each time, so no field carries over from the previous item. The item
    // index follows body order.
    for (size_t i = 0; next.Next(item); ++i) {
      auto [out, err] = processSaveDNA(a, item);
      const int index = static_cast<int>(i);
      if (err) {
        if (++failed <= kLoggedItems) util::LogTextf("SaveDNABatch request %d failed: %v", index, err);
        // A failed item still gets an entry at its index, echoing the DID it asked for, so the
        // reply has exactly one entry per item.
        out = net::SaveDNAResponse{index, "error", err.Message(), item.DID};
      } else {
        if (++succeeded <= kLoggedItems) util::LogTextf("SaveDNABatch request %d succeeded: DID = %d", index, out.DID);
        out.RequestIndex = index;
      }
      net::Write(w, out);
    }
    w.EndArray();
  }
  // Each outcome's log lines stop after kLoggedItems, and this summary gives the full counts.
  if (failed > kLoggedItems || succeeded > kLoggedItems) {
    util::LogTextf("SaveDNABatch: %d of %d requests failed, %d succeeded; the log shows the first %d of each", failed,
                   count, succeeded, kLoggedItems);
  }
  util::LogTextf("SaveDNABatch completed: %d requests processed", static_cast<int>(count));
  WriteJSON(res, 200, w.Take());
}

void CountExistingDNA(App& a, const net::Request& req, net::Response& res, const std::string&) {
  net::CountExistingDNARequest r;
  if (util::Error e = DecodeBody(req.body, r, ChargeTo(res))) {
    WriteDecodeError(res, e, "Invalid request payload");
    return;
  }
  net::CountExistingDNAResponse out{"success", "", 0};
  // An empty list never reaches the store and answers a count of 0.
  if (!r.DNAStrings.empty()) {
    auto [n, err] = a.sdb->SQLDB->CountExistingDNA(r.DNAStrings);
    if (err) {
      WriteErrorResponse(res, 500, util::Sprintf("Error counting DNA strings: %v", err));
      return;
    }
    out.Count = n;
  }
  WriteReply(res, out, 200, "text/plain; charset=utf-8");
}

}  // namespace quilld
