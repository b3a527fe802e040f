// quilld's request binder: the input is a request body, bound to each request
// record of the commands (SaveDNA, SaveDNABatch, CountExistingDNA,
// SaveDNAGroup, AddGroupMembers and DeleteGroupMembers). A record bound
// without error, written back as a JSON object with its field names and bound
// again into a fresh record, gives the same record.
#include <string>
#include <tuple>
#include <vector>

#include "apps/quilld/request_body.h"
#include "fuzz/fuzz_support.h"
#include "net/messages.h"

namespace {

// Each overload ties a record's members by reference, so two records compare member by member
// through tuple equality; a member left out of a tie is never checked by the round trip.
auto fields(const net::SaveDNARequest& r) {
  return std::tie(r.DID, r.ID, r.DNAString, r.FirstName, r.LastName, r.BirthCertificate, r.FLAGS);
}
auto fields(const net::CountExistingDNARequest& r) { return std::tie(r.DNAStrings); }
auto fields(const net::SaveDNAGroupRequest& r) { return std::tie(r.GID, r.Name, r.Description, r.DNAStrings); }
auto fields(const net::GroupMembersRequest& r) { return std::tie(r.GID, r.Members); }

// A batch matches only when both vectors have the same length and each pair at the same index has
// equal fields.
bool same(const std::vector<net::SaveDNARequest>& a, const std::vector<net::SaveDNARequest>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fields(a[i]) != fields(b[i])) return false;
  return true;
}
// Serves the single records; for a batch the non-template vector overload above is preferred,
// because a non-template wins over an equally good template.
template <class T>
bool same(const T& a, const T& b) {
  return fields(a) == fields(b);
}

// Writes the strings as one JSON array, keeping their order.
void strings(util::JSONWriter& w, const std::vector<std::string>& v) {
  w.BeginArray();
  for (const auto& s : v) w.String(s);
  w.EndArray();
}

// Each key is written under the member's own name, which the round trip needs so that DecodeBody
// finds every field again.
void write(util::JSONWriter& w, const net::SaveDNARequest& r) {
  w.BeginObject().Key("DID").Int(r.DID).Key("ID").String(r.ID).Key("DNAString").String(r.DNAString);
  w.Key("FirstName").String(r.FirstName).Key("LastName").String(r.LastName);
  w.Key("BirthCertificate").String(r.BirthCertificate).Key("FLAGS").Int(r.FLAGS).EndObject();
}
void write(util::JSONWriter& w, const std::vector<net::SaveDNARequest>& v) {
  w.BeginArray();
  for (const auto& r : v) write(w, r);
  w.EndArray();
}
void write(util::JSONWriter& w, const net::CountExistingDNARequest& r) {
  w.BeginObject().Key("DNAStrings");
  strings(w, r.DNAStrings);
  w.EndObject();
}
void write(util::JSONWriter& w, const net::SaveDNAGroupRequest& r) {
  w.BeginObject().Key("GID").Int(r.GID).Key("Name").String(r.Name).Key("Description").String(r.Description);
  w.Key("DNAStrings");
  strings(w, r.DNAStrings);
  w.EndObject();
}
// Members are written as JSON integers in their order, matching the int64_t values the record
// holds.
void write(util::JSONWriter& w, const net::GroupMembersRequest& r) {
  w.BeginObject().Key("GID").Int(r.GID).Key("Members").BeginArray();
  for (int64_t m : r.Members) w.Int(m);
  w.EndArray().EndObject();
}

// Decodes body into a value-initialised T; a rejected body only needs a nonempty message. An
// accepted record is written out, decoded into a fresh T, and must bind without error and compare
// equal field by field.
template <class T>
void bind(const std::string& body, const char* what) {
  T rec{};
  util::Error err = quilld::DecodeBody(body, rec);
  if (err) {
    if (err.Message().empty()) fuzzsupport::Violated("an error without a message", what);
    return;
  }
  util::JSONWriter w;
  write(w, rec);
  T back{};
  // The written text must bind again; the report names the record kind and gives the written JSON
  // and the error.
  if (util::Error e = quilld::DecodeBody(w.Text(), back))
    fuzzsupport::Violated("a bound record written back does not bind", std::string(what) + ": " + w.Text() + "\n" + e.Message());
  if (!same(rec, back)) {
    // On a mismatch the second record is written too, so that both JSON texts stand side by side
    // in the report.
    util::JSONWriter w2;
    write(w2, back);
    fuzzsupport::Violated("a bound record written back binds to another", std::string(what) + ": " + w.Text() + "\n" + w2.Text());
  }
}

}  // namespace

// The same body is tried against every record kind in turn, and each kind that accepts it is
// checked on its own; GroupMembersRequest is bound once, under the label "GroupMembers".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(fuzzsupport::Text(data, size));
  bind<net::SaveDNARequest>(body, "SaveDNA");
  bind<std::vector<net::SaveDNARequest>>(body, "SaveDNABatch");
  bind<net::CountExistingDNARequest>(body, "CountExistingDNA");
  bind<net::SaveDNAGroupRequest>(body, "SaveDNAGroup");
  bind<net::GroupMembersRequest>(body, "GroupMembers");
  return 0;
}
