// The API document against the server it describes: its paths against the
// command table, its definitions against the request decoders and reply
// writers of net/messages.h, so that a key renamed, added or retyped in the
// codec fails here until the document says the same.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "apps/quilld/docs/docs.h"
#include "apps/quilld/quilld.h"
#include "apps/quilld/swagger.h"
#include "net/messages.h"
#include "util/jsondecode.h"
#include "util/jsonwire.h"

namespace {

using util::Json;

// Checks the swagger document quilld serves against the server it describes. Doc reads the filled
// document through quilld::ReadDoc and parses it, and each test reads it afresh. The path tests
// compare every operation's tag, summary, parameter and response schemas with a fixed table, and
// the path names with the dispatcher's command lookup. The definition tests compare each
// definition's properties with the fields the net decoders register and with the keys that
// net::Write emits for sample records. SchemaText, SchemaOfProperty and SchemaOfDecoded turn both
// sides into the same short text, so that each comparison is plain string equality.
Json Doc() {
  std::optional<std::string> text = quilld::ReadDoc("swagger");
  EXPECT_TRUE(text.has_value());
  auto [doc, err] = util::ParseJSONRequest(text.value_or(""));
  EXPECT_FALSE(err) << err.Message();
  return doc;
}

// A missing name is recorded as a non-fatal failure so the calling test goes on; returning a
// function-local static keeps the returned reference valid after the call.
const Json& Definition(const Json& doc, const std::string& name) {
  static const Json none;
  const Json& defs = doc["definitions"];
  if (!defs.contains(name)) {
    ADD_FAILURE() << "no definition " << name;
    return none;
  }
  return defs[name];
}

TEST(APIDocument, DescriptionRecordFillsTheTemplate) {
  // The record's fields are what the template's placeholders are filled from, so each one is
  // pinned before the filled text is checked.
  const docs::DocInfo& s = docs::SwaggerInfo;
  EXPECT_EQ(s.Version, "1.0");
  EXPECT_EQ(s.Host, "localhost:8200");
  EXPECT_EQ(s.BasePath, "/v1");
  EXPECT_TRUE(s.Schemes.empty());
  EXPECT_EQ(s.Title, "Quill Server API");
  EXPECT_EQ(s.Description, "This is the API for the VIREO Quill Server (quilld).");
  EXPECT_EQ(s.InfoInstanceName, "swagger");
  EXPECT_EQ(s.LeftDelim, "{{");
  EXPECT_EQ(s.RightDelim, "}}");
  EXPECT_NE(s.SwaggerTemplate.find("{{.Title}}"), std::string::npos);

  // Filling through the record and reading through quilld::ReadDoc("swagger") must give the same
  // text, and no "{{" may be left, so every "{{...}}" placeholder in the template was replaced.
  const std::string text = s.ReadDoc();
  EXPECT_EQ(text, quilld::ReadDoc("swagger").value_or(""));
  EXPECT_EQ(text.find("{{"), std::string::npos);
  const Json doc = Doc();
  EXPECT_EQ(doc["swagger"], "2.0");
  // An empty Schemes list is filled in as an empty JSON array, not left as a placeholder or an
  // empty string.
  EXPECT_EQ(doc["schemes"], Json::array());
  EXPECT_EQ(doc["info"]["title"], "Quill Server API");
  EXPECT_EQ(doc["info"]["version"], "1.0");
  EXPECT_EQ(doc["info"]["description"], "This is the API for the VIREO Quill Server (quilld).");
  EXPECT_EQ(doc["info"]["license"], (Json{{"name", "TBD"}, {"url", "tbd"}}));
  EXPECT_TRUE(doc["info"]["contact"].is_object());
  EXPECT_EQ(doc["host"], "localhost:8200");
  EXPECT_EQ(doc["basePath"], "/v1");
}

TEST(APIDocument, FillingEscapesTextsAndLeavesUnknownPlaceholders) {
  // Uses other delimiters to show that the record's own LeftDelim and RightDelim drive the
  // filling.
  docs::DocInfo s;
  s.SwaggerTemplate = R"({"a": "<<.Description>>", "s": <<.Schemes>>, "x": "<<.Other>>", "t": "<<.Title>>"})";
  s.LeftDelim = "<<";
  s.RightDelim = ">>";
  s.Description = "say \"hi\"\n";
  s.Schemes = {"http", "https"};
  s.Title = "T";
  // Description is escaped as a JSON string (quote and newline), Schemes is written as a compact
  // JSON array, and <<.Other>>, which names no field, is left as it stands.
  EXPECT_EQ(s.ReadDoc(), R"({"a": "say \"hi\"\n", "s": ["http","https"], "x": "<<.Other>>", "t": "T"})");
}

// One expected operation under a path; statuses lists the response codes in the order the document
// gives them.
struct Op {
  std::string method, tag, summary;
  std::string input;  // a definition, "[]" and one, "query:<name>", or ""
  std::string reply;  // a definition, "[]" and one, or "[]string"
  std::vector<std::string> statuses;
};

std::string SchemaText(const Json& s) {
  // Examples: {"$ref":"#/definitions/net.SaveDNARequest"} gives "net.SaveDNARequest"; an array of
  // that ref gives "[]net.SaveDNARequest"; an array with items {"type":"string"} gives "[]string".
  // Any other schema comes back as its whole dumped text, so a mismatch shows what was there.
  if (s.contains("$ref")) return s["$ref"].get<std::string>().substr(std::string("#/definitions/").size());
  if (s.value("type", "") == "array") {
    const Json& it = s["items"];
    return "[]" + (it.contains("$ref") ? SchemaText(it) : it["type"].get<std::string>());
  }
  return s.dump();
}

TEST(APIDocument, FourteenPathsWithTheirOperations) {
  // Fourteen paths; GetGroupByName and Shutdown each list two methods, so the table holds sixteen
  // operations.
  const std::map<std::string, std::vector<Op>> want = {
      {"/AddGroupMembers",
       {{"post", "Groups", "Add Group Members", "net.AddGroupMembersRequest", "net.AddGroupMembersResponse",
         {"200", "400", "404", "500"}}}},
      {"/CountExistingDNA",
       {{"post", "DNA", "Count Existing DNA Strings", "net.CountExistingDNARequest", "net.CountExistingDNAResponse",
         {"200", "400", "500"}}}},
      {"/DeleteGroupMembers",
       {{"post", "Groups", "Delete Group Members", "net.DeleteGroupMembersRequest", "net.DeleteGroupMembersResponse",
         {"200", "400", "500"}}}},
      {"/GenerateRandomName",
       {{"post", "Utility", "Generate a random first and last name.", "net.GenerateRandomNameRequest",
         "net.GenerateRandomNameResponse", {"200", "500"}}}},
      {"/GenerateRandomNames",
       {{"post", "Utility", "Generate multiple random first and last names.", "net.GenerateRandomNamesRequest",
         "net.GenerateRandomNamesResponse", {"200", "400", "500"}}}},
      {"/GetDNAGroup",
       {{"post", "Groups", "Retrieve DNA Group", "net.GetDNAGroupRequest", "net.GetDNAGroupResponse",
         {"200", "400", "404"}}}},
      {"/GetGroupByName",
       {{"get", "Groups", "Retrieve a group by its name.", "query:GroupName", "net.GetDNAGroupResponse",
         {"200", "400", "404", "405", "500"}},
        {"post", "Groups", "Retrieve a group by its name.", "net.GetGroupByNameRequest", "net.GetDNAGroupResponse",
         {"200", "400", "404", "405", "500"}}}},
      {"/GetGroupMembers",
       {{"post", "Groups", "Retrieve members of a DNA group.", "net.GetGroupMembersRequest",
         "net.GetGroupMembersResponse", {"200", "400", "404", "500"}}}},
      {"/GetMInfluencerSubclasses",
       {{"post", "Influencer", "Get MInfluencer Subclasses", "net.GetMInfluencerSubclassesRequest",
         "net.GetMInfluencerSubclassesResponse", {"200"}}}},
      {"/SaveDNA",
       {{"post", "DNA", "Save DNA Record", "net.SaveDNARequest", "net.SaveDNAResponse", {"200", "400", "500"}}}},
      {"/SaveDNABatch",
       {{"post", "DNA", "Save DNA Records in Batch", "[]net.SaveDNARequest", "[]net.SaveDNAResponse",
         {"200", "400", "500"}}}},
      {"/SaveDNAGroup",
       {{"post", "Groups", "Save DNA Group", "net.SaveDNAGroupRequest", "net.SaveDNAGroupResponse",
         {"200", "400", "500"}}}},
      {"/SearchGroupNames",
       {{"get", "Groups", "Search for group names by a query string.", "query:query", "[]string",
         {"200", "400", "500"}}}},
      {"/Shutdown",
       {{"get", "System", "Shutdown quilld", "", "net.StatusOnly", {"200"}},
        {"post", "System", "Shutdown quilld", "", "net.StatusOnly", {"200"}}}},
  };
  const Json doc = Doc();
  const Json& paths = doc["paths"];
  // The count is checked first so that a path missing from the table also fails, not only a table
  // path missing from the document.
  ASSERT_EQ(paths.size(), 14u);
  for (const auto& [path, ops] : want) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(paths.contains(path));
    // Per path, the number of methods must match too, so an extra method fails.
    ASSERT_EQ(paths[path].size(), ops.size());
    for (const Op& w : ops) {
      SCOPED_TRACE(w.method);
      ASSERT_TRUE(paths[path].contains(w.method));
      const Json& o = paths[path][w.method];
      EXPECT_EQ(o["tags"], Json::array({w.tag}));
      EXPECT_EQ(o["summary"], w.summary);
      EXPECT_FALSE(o.value("description", "").empty());
      EXPECT_EQ(o["consumes"], Json::array({"application/json"}));
      EXPECT_EQ(o["produces"], Json::array({"application/json"}));
      std::string input;
      // An operation has at most one parameter. A query parameter becomes "query:<name>", and a
      // body parameter becomes its schema text. With none, input stays "", which the Shutdown
      // operations expect.
      if (o.contains("parameters")) {
        ASSERT_EQ(o["parameters"].size(), 1u);
        const Json& p = o["parameters"][0];
        EXPECT_TRUE(p.value("required", false));
        if (p["in"] == "query") {
          EXPECT_EQ(p["type"], "string");
          input = "query:" + p["name"].get<std::string>();
        } else {
          EXPECT_EQ(p["in"], "body");
          input = SchemaText(p["schema"]);
        }
      }
      EXPECT_EQ(input, w.input);
      std::vector<std::string> statuses;
      // Only the 200 response carries the reply schema; every other status must point at
      // util.ErrorResponse.
      for (auto it = o["responses"].begin(); it != o["responses"].end(); ++it) {
        statuses.push_back(it.key());
        EXPECT_EQ(SchemaText(it.value()["schema"]), it.key() == "200" ? w.reply : "util.ErrorResponse") << it.key();
      }
      EXPECT_EQ(statuses, w.statuses);
    }
  }
}

TEST(APIDocument, OperationDescriptionsTellTheRules) {
  const Json paths = Doc()["paths"];
  auto description = [&paths](const std::string& path, const std::string& method) {
    return paths[path][method].value("description", "");
  };
  // The descriptions must state the rules a caller cannot see from the schemas alone, such as the
  // FLAGS bit and the limit of 12 search results.
  EXPECT_NE(description("/SaveDNA", "post").find("FlagOverwriteName"), std::string::npos);
  EXPECT_NE(description("/SaveDNA", "post").find("bit 0"), std::string::npos);
  EXPECT_NE(description("/SearchGroupNames", "get").find("at most 12 names"), std::string::npos);
  for (const auto& [path, method] : std::vector<std::pair<std::string, std::string>>{
           {"/DeleteGroupMembers", "post"}, {"/GetMInfluencerSubclasses", "post"}, {"/Shutdown", "get"}, {"/Shutdown", "post"}}) {
    EXPECT_NE(description(path, method).find("without regard to case"), std::string::npos) << path;
  }
  // The bound as the parser holds it.
  static_assert(util::kJSONWireMaxListItems == 200000);
  for (const char* path : {"/AddGroupMembers", "/CountExistingDNA", "/DeleteGroupMembers", "/SaveDNABatch", "/SaveDNAGroup"}) {
    EXPECT_NE(description(path, "post").find("at most 200,000"), std::string::npos) << path;
    // The long-list descriptions must also name status 413 next to the bound.
    EXPECT_NE(description(path, "post").find("413"), std::string::npos) << path;
  }
}

TEST(APIDocument, PathsAreTheServedCommandsButTheFundOnes) {
  const Json paths = Doc()["paths"];
  std::set<std::string> documented;
  for (auto it = paths.begin(); it != paths.end(); ++it) {
    // Strips the leading "/", so "/SaveDNA" is looked up as "SaveDNA".
    const std::string name = it.key().substr(1);
    documented.insert(name);
    // The dispatcher's own lookup: "/v1" and the path is a route it serves.
    EXPECT_NE(quilld::FindCommand(name), nullptr) << name;
  }
  // The fund commands are served but not documented. Every other served command must appear
  // exactly once, and a documented fund command fails here.
  const std::set<std::string> funds = {"GetFund", "SaveFund", "SaveFundCurrency", "SearchFunds"};
  for (const std::string& c : quilld::CommandNames()) {
    EXPECT_EQ(documented.count(c), funds.count(c) ? 0u : 1u) << c;
  }
}

// Every $ref of the document, with the place it stands.
void CollectRefs(const Json& v, const std::string& where, std::multimap<std::string, std::string>* out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A $ref value is a string, so recursion stops here.
      if (it.key() == "$ref") {
        out->emplace(it.value().get<std::string>(), where);
      } else {
        CollectRefs(it.value(), where + "/" + it.key(), out);
      }
    }
  } else if (v.is_array()) {
    for (const Json& e : v) CollectRefs(e, where, out);
  }
}

TEST(APIDocument, TwentySevenDefinitionsAllInUse) {
  const Json doc = Doc();
  // Compared as a vector, so the definitions must also come in this order.
  const std::vector<std::string> want = {
      "net.AddGroupMembersRequest",      "net.AddGroupMembersResponse",
      "net.CountExistingDNARequest",     "net.CountExistingDNAResponse",
      "net.DNAGroupResult",              "net.DeleteGroupMembersRequest",
      "net.DeleteGroupMembersResponse",  "net.GenerateRandomNameRequest",
      "net.GenerateRandomNameResponse",  "net.GenerateRandomNamesRequest",
      "net.GenerateRandomNamesResponse", "net.GetDNAGroupRequest",
      "net.GetDNAGroupResponse",         "net.GetGroupByNameRequest",
      "net.GetGroupMembersRequest",      "net.GetGroupMembersResponse",
      "net.GetMInfluencerSubclassesRequest", "net.GetMInfluencerSubclassesResponse",
      "net.NameStruct",                  "net.SaveDNAGroupRequest",
      "net.SaveDNAGroupResponse",        "net.SaveDNARequest",
      "net.SaveDNAResponse",             "net.StatusOnly",
      "newdata.DNA",                     "newdata.MInfluencerSubclass",
      "util.ErrorResponse",
  };
  std::vector<std::string> names;
  for (auto it = doc["definitions"].begin(); it != doc["definitions"].end(); ++it) {
    names.push_back(it.key());
    EXPECT_EQ(it.value()["type"], "object") << it.key();
    for (auto p = it.value()["properties"].begin(); p != it.value()["properties"].end(); ++p) {
      // Every property must carry a description, not only the definitions.
      EXPECT_FALSE(p.value().value("description", "").empty()) << it.key() << "." << p.key();
    }
  }
  EXPECT_EQ(names, want);
  // GenerateRandomName takes a body with no keys, so its definition lists no properties.
  EXPECT_TRUE(Definition(doc, "net.GenerateRandomNameRequest")["properties"].empty());

  std::multimap<std::string, std::string> refs;
  CollectRefs(doc, "", &refs);
  std::set<std::string> used;
  for (const auto& [ref, where] : refs) {
    // Every reference must point into the document's own definitions. Together with the set
    // comparison below, every definition is used somewhere and no reference dangles.
    ASSERT_EQ(ref.rfind("#/definitions/", 0), 0u) << ref;
    const std::string name = ref.substr(std::string("#/definitions/").size());
    EXPECT_TRUE(doc["definitions"].contains(name)) << ref << " at " << where;
    used.insert(name);
  }
  EXPECT_EQ(used, std::set<std::string>(want.begin(), want.end()));
}

// ---- Definitions against the codec -------------------------------------------

// The schema a decoder's field type stands for, in the document's words.
std::string SchemaOfDecoded(const std::string& type) {
  // 9 is the length of "array of ", so "array of int64" gives "array of integer/int64". An
  // unlisted type gives "unknown <type>", which can never equal a documented schema.
  if (type.rfind("array of ", 0) == 0) return "array of " + SchemaOfDecoded(type.substr(9));
  if (type == "int" || type == "int32") return "integer";
  if (type == "int64") return "integer/int64";
  if (type == "string") return "string";
  if (type == "bool") return "boolean";
  if (type == "float64" || type == "float32") return "number";
  return "unknown " + type;
}

// {"type":"integer","format":"int64"} gives "integer/int64", the same text SchemaOfDecoded gives
// for int64; a $ref gives the bare definition name.
std::string SchemaOfProperty(const Json& p) {
  if (p.contains("$ref")) return SchemaText(p);
  std::string t = p.value("type", "");
  if (t == "array") return "array of " + SchemaOfProperty(p["items"]);
  if (p.contains("format")) t += "/" + p["format"].get<std::string>();
  return t;
}

template <class T>
std::vector<std::pair<std::string, std::string>> DecodedFields() {
  // A default record is enough: only the names and types that DecodeFields registers on the
  // decoder are read, in the order they were registered.
  T rec;
  util::ObjectDecoder d;
  DecodeFields(d, rec);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : d.Fields()) out.emplace_back(f.name, SchemaOfDecoded(f.type));
  return out;
}

TEST(APIDocument, RequestDefinitionsListWhatTheDecodersRead) {
  // Add and Delete share net::GroupMembersRequest, so both definitions must list the same keys
  // with the same types.
  const std::vector<std::pair<std::string, std::function<std::vector<std::pair<std::string, std::string>>()>>>
      requests = {
          {"net.SaveDNARequest", DecodedFields<net::SaveDNARequest>},
          {"net.CountExistingDNARequest", DecodedFields<net::CountExistingDNARequest>},
          {"net.SaveDNAGroupRequest", DecodedFields<net::SaveDNAGroupRequest>},
          {"net.AddGroupMembersRequest", DecodedFields<net::GroupMembersRequest>},
          {"net.DeleteGroupMembersRequest", DecodedFields<net::GroupMembersRequest>},
          {"net.GenerateRandomNamesRequest", DecodedFields<net::GenerateRandomNamesRequest>},
          {"net.GetMInfluencerSubclassesRequest", DecodedFields<net::GetMInfluencerSubclassesRequest>},
          {"net.GetDNAGroupRequest", DecodedFields<net::GetDNAGroupRequest>},
          {"net.GetGroupByNameRequest", DecodedFields<net::GetGroupByNameRequest>},
          {"net.GetGroupMembersRequest", DecodedFields<net::GetGroupMembersRequest>},
      };
  const Json doc = Doc();
  for (const auto& [name, fields] : requests) {
    SCOPED_TRACE(name);
    std::vector<std::pair<std::string, std::string>> documented;
    const Json& props = Definition(doc, name)["properties"];
    for (auto it = props.begin(); it != props.end(); ++it) documented.emplace_back(it.key(), SchemaOfProperty(it.value()));
    // Order and types both count: a reordered, renamed or retyped key fails.
    EXPECT_EQ(documented, fields());
  }
  // As the server reads them: the count in lower case, and SaveDNA's seven keys.
  EXPECT_TRUE(Definition(doc, "net.GenerateRandomNamesRequest")["properties"].contains("count"));
  std::vector<std::string> keys;
  const Json& props = Definition(doc, "net.SaveDNARequest")["properties"];
  for (auto it = props.begin(); it != props.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"DID", "ID", "DNAString", "FirstName", "LastName", "BirthCertificate",
                                            "FLAGS"}));
}

// A written value against the schema of a property or definition: the keys
// in order, each value of its documented type, list items like their schema.
void ExpectFits(const Json& doc, const Json& schema, const Json& v, const std::string& where) {
  // Every written key must be documented and every documented key written, in the same order, so a
  // key the writer leaves out also fails. Values are then checked against their property schemas,
  // descending through nested $refs.
  if (schema.contains("$ref")) {
    const Json& def = Definition(doc, SchemaText(schema));
    ASSERT_TRUE(v.is_object()) << where << ": " << v.dump();
    std::vector<std::string> written, documented;
    for (auto it = v.begin(); it != v.end(); ++it) written.push_back(it.key());
    for (auto it = def["properties"].begin(); it != def["properties"].end(); ++it) documented.push_back(it.key());
    EXPECT_EQ(written, documented) << where;
    for (auto it = def["properties"].begin(); it != def["properties"].end(); ++it) {
      if (v.contains(it.key())) ExpectFits(doc, it.value(), v[it.key()], where + "." + it.key());
    }
    return;
  }
  const std::string t = schema.value("type", "");
  if (t == "array") {
    ASSERT_TRUE(v.is_array()) << where << ": " << v.dump();
    // An empty list would check no items, so each sample must put one element in every list.
    ASSERT_FALSE(v.empty()) << where << ": give the sample one element";
    for (const Json& e : v) ExpectFits(doc, schema["items"], e, where + "[]");
  } else if (t == "string") {
    EXPECT_TRUE(v.is_string()) << where << ": " << v.dump();
  } else if (t == "boolean") {
    EXPECT_TRUE(v.is_boolean()) << where << ": " << v.dump();
  } else if (t == "integer") {
    EXPECT_TRUE(v.is_number_integer()) << where << ": " << v.dump();
  } else if (t == "number") {
    // A documented number must be written as a float; an integer in its place fails.
    EXPECT_TRUE(v.is_number_float()) << where << ": " << v.dump() << " (give the sample a fraction)";
  } else {
    ADD_FAILURE() << where << ": no type in " << schema.dump();
  }
}

template <class T>
Json Written(const T& rec) {
  // Writes the record with net::Write and parses the text back, so the keys are checked as the
  // server emits them.
  util::JSONWriter w;
  net::Write(w, rec);
  auto [v, err] = util::ParseJSONRequest(w.Text());
  EXPECT_FALSE(err) << err.Message();
  return v;
}

TEST(APIDocument, ReplyDefinitionsListWhatTheWritersWrite) {
  // Each sample has one element in every list, so the items are checked too.
  net::SaveDNAGroupResponse group;
  group.DNAResults.push_back({});
  net::GenerateRandomNamesResponse names;
  names.Names.push_back({});
  net::GetMInfluencerSubclassesResponse subclasses;
  subclasses.MInfluencerClasses.push_back({});
  // Nonzero fractions, so these fields are written as floats and meet the float check in
  // ExpectFits.
  subclasses.MInfluencerClasses[0].FitnessW1 = 0.5;
  subclasses.MInfluencerClasses[0].FitnessW2 = 0.25;
  // One element, even an empty string, lets the items of Errlist be checked.
  subclasses.Errlist.push_back("");
  net::GetGroupMembersResponse members;
  members.Members = std::vector<newdata::DNA>{newdata::DNA{}};
  const std::vector<std::pair<std::string, Json>> replies = {
      {"util.ErrorResponse", Written(net::ErrorResponse{})},
      {"net.StatusOnly", Written(net::StatusOnly{})},
      {"net.SaveDNAResponse", Written(net::SaveDNAResponse{})},
      {"net.CountExistingDNAResponse", Written(net::CountExistingDNAResponse{})},
      {"net.SaveDNAGroupResponse", Written(group)},
      {"net.AddGroupMembersResponse", Written(net::GroupMembersResponse{})},
      {"net.DeleteGroupMembersResponse", Written(net::GroupMembersResponse{})},
      {"net.GenerateRandomNameResponse", Written(net::GenerateRandomNameResponse{})},
      {"net.GenerateRandomNamesResponse", Written(names)},
      {"net.GetMInfluencerSubclassesResponse", Written(subclasses)},
      {"net.GetDNAGroupResponse", Written(net::GetDNAGroupResponse{})},
      {"net.GetGroupMembersResponse", Written(members)},
  };
  const Json doc = Doc();
  for (const auto& [name, written] : replies) {
    // Wrapping the name in a $ref makes ExpectFits look up the definition and compare its keys in
    // order.
    ExpectFits(doc, Json{{"$ref", "#/definitions/" + name}}, written, name);
  }
  // SearchGroupNames answers a bare list of names.
  net::SearchGroupNamesResponse found;
  found.Names = std::vector<std::string>{"g"};
  // The schema comes from the path's 200 response, not from definitions, since the reply is a bare
  // array of strings.
  ExpectFits(doc, doc["paths"]["/SearchGroupNames"]["get"]["responses"]["200"]["schema"], Written(found),
             "SearchGroupNames");
}

}  // namespace
