/*
 * Turns quilld's reply records into JSON and binds the keys of decoded request objects to record
 * fields. Each Write opens an object, writes the record's keys through chained JSONWriter calls
 * and closes it; each DecodeFields hands the decoder one pointer per key, so the key text has to
 * match the client's spelling exactly. Nested lists go through writeArray or one of two writeList
 * overloads, and which one a reply uses decides whether an empty list goes out as [] or as null.
 */
#include "net/messages.h"

#include "util/config.h"

namespace net {

namespace {

// Writes every element in vector order between the brackets, so an empty vector gives []. writeOne
// must put exactly one JSON value on w per element, which each caller's lambda does with one
// object or one string.
template <class T, class F>
void writeArray(util::JSONWriter& w, const std::vector<T>& list, F writeOne) {
  w.BeginArray();
  for (const T& x : list) writeOne(x);
  w.EndArray();
}

// A list, or null when it has no entries.
template <class T, class F>
void writeList(util::JSONWriter& w, const std::vector<T>& list, F writeOne) {
  // An empty vector is not told apart from a missing one: a GenerateRandomNamesResponse with no
  // names writes "Names":null.
  if (list.empty()) {
    w.Null();
    return;
  }
  writeArray(w, list, writeOne);
}

// A list, or null when there is none; an empty one is [].
template <class T, class F>
void writeList(util::JSONWriter& w, const std::optional<std::vector<T>>& list, F writeOne) {
  // Here absence and emptiness differ: nullopt writes null, while an engaged but empty vector
  // reaches writeArray and writes [].
  if (!list) {
    w.Null();
    return;
  }
  writeArray(w, *list, writeOne);
}

}  // namespace

void Write(util::JSONWriter& w, const ErrorResponse& r) {
  // Status defaults to "error" in the record, so a caller that sets only Error and Message still
  // sends a status.
  w.BeginObject().Key("Status").String(r.Status).Key("Error").String(r.Error).Key("Message").String(r.Message);
  w.EndObject();
}

void Write(util::JSONWriter& w, const StatusOnly& r) { w.BeginObject().Key("Status").String(r.Status).EndObject(); }

void DecodeFields(util::ObjectDecoder& d, SaveDNARequest& r) {
  d.Field("DID", &r.DID)
      .Field("ID", &r.ID)
      .Field("DNAString", &r.DNAString)
      .Field("FirstName", &r.FirstName)
      .Field("LastName", &r.LastName)
      .Field("BirthCertificate", &r.BirthCertificate)
      .Field("FLAGS", &r.FLAGS);
}

void Write(util::JSONWriter& w, const SaveDNAResponse& r) {
  // RequestIndex goes out first so the client can match this reply to its request.
  w.BeginObject().Key("RequestIndex").Int(r.RequestIndex).Key("Status").String(r.Status);
  w.Key("Message").String(r.Message).Key("DID").Int(r.DID).EndObject();
}

void DecodeFields(util::ObjectDecoder& d, CountExistingDNARequest& r) { d.Field("DNAStrings", &r.DNAStrings); }

void Write(util::JSONWriter& w, const CountExistingDNAResponse& r) {
  w.BeginObject().Key("Status").String(r.Status).Key("Message").String(r.Message).Key("Count").Int(r.Count);
  w.EndObject();
}

void DecodeFields(util::ObjectDecoder& d, SaveDNAGroupRequest& r) {
  d.Field("GID", &r.GID).Field("Name", &r.Name).Field("Description", &r.Description).Field("DNAStrings", &r.DNAStrings);
}

void Write(util::JSONWriter& w, const SaveDNAGroupResponse& r) {
  w.BeginObject().Key("Status").String(r.Status).Key("GID").Int(r.GID).Key("IsNewGroup").Bool(r.IsNewGroup);
  w.Key("DNAResults");
  // DNAResults calls writeArray directly rather than writeList, so a group save with no results
  // still writes "DNAResults":[] and never null.
  writeArray(w, r.DNAResults, [&w](const DNAGroupResult& x) {
    w.BeginObject().Key("DID").Int(x.DID).Key("DNAString").String(x.DNAString).Key("Result").String(x.Result);
    w.EndObject();
  });
  w.Key("Count").Int(r.Count).EndObject();
}

void DecodeFields(util::ObjectDecoder& d, GroupMembersRequest& r) { d.Field("GID", &r.GID).Field("Members", &r.Members); }

void Write(util::JSONWriter& w, const GroupMembersResponse& r) {
  w.BeginObject().Key("Status").String(r.Status).Key("Message").String(r.Message).EndObject();
}

void Write(util::JSONWriter& w, const GenerateRandomNameResponse& r) {
  w.BeginObject().Key("Status").String(r.Status).Key("FirstName").String(r.FirstName);
  w.Key("LastName").String(r.LastName).Key("Message").String(r.Message).EndObject();
}

// The key is the lower-case "count", unlike the capitalised keys of every other request in this
// file.
void DecodeFields(util::ObjectDecoder& d, GenerateRandomNamesRequest& r) { d.Field("count", &r.count); }

void Write(util::JSONWriter& w, const GenerateRandomNamesResponse& r) {
  w.BeginObject().Key("Status").String(r.Status).Key("Names");
  // Uses the vector overload, so an empty Names list is written as null.
  writeList(w, r.Names, [&w](const NameStruct& n) {
    w.BeginObject().Key("FirstName").String(n.FirstName).Key("LastName").String(n.LastName).EndObject();
  });
  w.EndObject();
}

void DecodeFields(util::ObjectDecoder& d, GetMInfluencerSubclassesRequest& r) { d.Field("Metrics", &r.Metrics); }

void Write(util::JSONWriter& w, const MInfluencerSubclass& m) {
  w.BeginObject().Key("MID").Int(m.MID).Key("Name").String(m.Name).Key("Metric").String(m.Metric);
  w.Key("BlocType").Int(m.BlocType).Key("LocaleType").Int(m.LocaleType).Key("MetricType").Int(m.MetricType);
  w.Key("Predictor").Int(m.Predictor).Key("Subclass").String(m.Subclass);
  w.Key("MinDelta1").Int(m.MinDelta1).Key("MaxDelta1").Int(m.MaxDelta1);
  w.Key("MinDelta2").Int(m.MinDelta2).Key("MaxDelta2").Int(m.MaxDelta2);
  w.Key("FitnessW1").Float(m.FitnessW1).Key("FitnessW2").Float(m.FitnessW2).EndObject();
}

void Write(util::JSONWriter& w, const GetMInfluencerSubclassesResponse& r) {
  w.BeginObject().Key("Status").String(r.Status).Key("MInfluencerClasses");
  // Both lists use the vector overload: a reply with no classes and no errors writes
  // "MInfluencerClasses":null and "Errlist":null.
  writeList(w, r.MInfluencerClasses, [&w](const MInfluencerSubclass& m) { Write(w, m); });
  w.Key("Errlist");
  writeList(w, r.Errlist, [&w](const std::string& e) { w.String(e); });
  w.EndObject();
}

void DecodeFields(util::ObjectDecoder& d, GetDNAGroupRequest& r) { d.Field("GID", &r.GID); }

void DecodeFields(util::ObjectDecoder& d, GetGroupByNameRequest& r) { d.Field("GroupName", &r.GroupName); }

void Write(util::JSONWriter& w, const GetDNAGroupResponse& r) {
  w.BeginObject().Key("Status").String(r.Status).Key("Message").String(r.Message).Key("GID").Int(r.GID);
  w.Key("GroupName").String(r.GroupName).Key("Description").String(r.Description).Key("Count").Int(r.Count);
  w.EndObject();
}

void Write(util::JSONWriter& w, const SearchGroupNamesResponse& r) {
  // Writes a bare value with no enclosing object, so the whole body is null when Names is nullopt
  // and [] when it is present but empty.
  writeList(w, r.Names, [&w](const std::string& n) { w.String(n); });
}

void DecodeFields(util::ObjectDecoder& d, GetGroupMembersRequest& r) {
  d.Field("GID", &r.GID).Field("Offset", &r.Offset).Field("Count", &r.Count);
}

void Write(util::JSONWriter& w, const newdata::DNA& r) {
  w.BeginObject().Key("DID").Int(r.DID).Key("ID").String(r.ID).Key("DNAString").String(r.DNAString);
  w.Key("FirstName").String(r.FirstName).Key("LastName").String(r.LastName);
  w.Key("BirthCertificate").String(r.BirthCertificate).EndObject();
}

void Write(util::JSONWriter& w, const GetGroupMembersResponse& r) {
  w.BeginObject().Key("Status").String(r.Status).Key("TotalMembers").Int(r.TotalMembers);
  w.Key("Offset").Int(r.Offset).Key("Count").Int(r.Count).Key("Members");
  // Members is optional: nullopt writes null, an engaged empty vector writes []. Message follows
  // the list, after the page fields.
  writeList(w, r.Members, [&w](const newdata::DNA& d) { Write(w, d); });
  w.Key("Message").String(r.Message).EndObject();
}

void DecodeFields(util::ObjectDecoder& d, SaveFundRequest& r) {
  d.Field("FundID", &r.FundID).Field("FundName", &r.FundName);
  // StartDate is bound through util::RFC3339Field rather than Field, so it is read as an RFC 3339
  // time while the other keys stay in their order around it.
  util::RFC3339Field(d, "StartDate", &r.StartDate);
  d.Field("BaseCurrency", &r.BaseCurrency).Field("GID", &r.GID).Field("Description", &r.Description);
}

void Write(util::JSONWriter& w, const SaveFundResponse& r) {
  w.BeginObject().Key("Status").String(r.Status).Key("FundID").Int(r.FundID).Key("IsNewFund").Bool(r.IsNewFund);
  w.EndObject();
}

void DecodeFields(util::ObjectDecoder& d, SaveFundCurrencyRequest& r) {
  d.Field("FundID", &r.FundID).Field("CurrencyCode", &r.CurrencyCode).Field("Balance", &r.Balance);
  d.Field("OpeningBalance", &r.OpeningBalance);
}

void Write(util::JSONWriter& w, const SaveFundCurrencyResponse& r) {
  w.BeginObject().Key("FundID").Int(r.FundID).Key("CurrencyCode").String(r.CurrencyCode);
  w.Key("Status").String(r.Status).Key("IsNewFundCurrency").Bool(r.IsNewFundCurrency).EndObject();
}

void DecodeFields(util::ObjectDecoder& d, GetFundRequest& r) { d.Field("FundID", &r.FundID); }

namespace {

// Writes the six fund keys without opening or closing an object, so the caller must have one open.
// Sharing it keeps the key names and their order the same in a bare Fund and in GetFundResponse.
void fundFields(util::JSONWriter& w, int64_t id, const std::string& name, const util::Time& start,
                const std::string& base, int64_t gid, const std::string& desc) {
  w.Key("FundID").Int(id).Key("FundName").String(name).Key("StartDate").Time(start);
  w.Key("BaseCurrency").String(base).Key("GID").Int(gid).Key("Description").String(desc);
}

}  // namespace

void Write(util::JSONWriter& w, const newdata::Fund& f) {
  w.BeginObject();
  fundFields(w, f.FundID, f.FundName, f.StartDate, f.BaseCurrency, f.GID, f.Description);
  w.EndObject();
}

void Write(util::JSONWriter& w, const newdata::FundCurrency& c) {
  w.BeginObject().Key("FundID").Int(c.FundID).Key("CurrencyCode").String(c.CurrencyCode);
  w.Key("Balance").Float(c.Balance).Key("OpeningBalance").Float(c.OpeningBalance).EndObject();
}

void Write(util::JSONWriter& w, const GetFundResponse& r) {
  w.BeginObject().Key("Status").String(r.Status);
  // Called inside the already-open reply object, after Status and before Currencies, so the fund
  // keys sit flat in the reply rather than nested.
  fundFields(w, r.FundID, r.FundName, r.StartDate, r.BaseCurrency, r.GID, r.Description);
  w.Key("Currencies");
  writeList(w, r.Currencies, [&w](const newdata::FundCurrency& c) { Write(w, c); });
  w.EndObject();
}

void Write(util::JSONWriter& w, const SearchFundsResponse& r) {
  // A bare value again; the vector overload makes an empty search result null, not [].
  writeList(w, r.Funds, [&w](const newdata::Fund& f) { Write(w, f); });
}

}  // namespace net
