#include "net/messages.h"

namespace net {

void Write(util::JSONWriter& w, const ErrorResponse& r) {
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
  w.Key("DNAResults").BeginArray();
  for (const DNAGroupResult& x : r.DNAResults) {
    w.BeginObject().Key("DID").Int(x.DID).Key("DNAString").String(x.DNAString).Key("Result").String(x.Result);
    w.EndObject();
  }
  w.EndArray().Key("Count").Int(r.Count).EndObject();
}

void DecodeFields(util::ObjectDecoder& d, GroupMembersRequest& r) { d.Field("GID", &r.GID).Field("Members", &r.Members); }

void Write(util::JSONWriter& w, const GroupMembersResponse& r) {
  w.BeginObject().Key("Status").String(r.Status).Key("Message").String(r.Message).EndObject();
}

}  // namespace net
