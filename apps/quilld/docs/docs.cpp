/*
 * Builds quilld's Swagger 2.0 document text once, during static initialisation, from two fixed
 * tables: definitions() lists each request and reply record with its keys, and operations() lists
 * each command with its HTTP methods, input, reply and status codes. definitionsJSON and pathsJSON
 * turn these tables into JSON, and itemType, ref and schemaOf map their short type strings to
 * schemas. docTemplate puts both into a document whose info values are placeholders and serialises
 * it. SwaggerInfo keeps that text as its template, and ReadDoc later replaces each placeholder
 * with the matching value, escaped for JSON.
 */
#include "apps/quilld/docs/docs.h"

#include <string_view>

#include "apps/quilld/status_text.h"
#include "util/json5.h"

namespace docs {

namespace {

using util::Json;

// ---- Definitions -------------------------------------------------------------

// One key of a record: its JSON type ("string", "integer", "number",
// "boolean", "array"), an integer's format, and for an array the type of its
// items or the definition they follow.
struct Property {
  std::string_view key;
  std::string_view type;
  // Empty except for int64 keys, where it is "int64"; definitionsJSON writes a "format" key only
  // when this is not empty.
  std::string_view format;
  std::string_view items;  // an item type, or a definition name with a "."
  std::string_view description;
};

// Each builder fixes the JSON type. Only Int64 sets a format and only List sets items, so int64 is
// the only format in the document and only arrays get an items schema.
Property Str(std::string_view key, std::string_view d) { return {key, "string", "", "", d}; }
Property Int(std::string_view key, std::string_view d) { return {key, "integer", "", "", d}; }
Property Int64(std::string_view key, std::string_view d) { return {key, "integer", "int64", "", d}; }
Property Num(std::string_view key, std::string_view d) { return {key, "number", "", "", d}; }
Property Bool(std::string_view key, std::string_view d) { return {key, "boolean", "", "", d}; }
Property List(std::string_view key, std::string_view items, std::string_view d) { return {key, "array", "", items, d}; }

// A named record schema. Its name, package prefix included, becomes both the key under
// "definitions" and the target of "$ref" links, so the operations and the List item names must use
// exactly these names.
struct Definition {
  std::string_view name;
  std::vector<Property> properties;
};

// A function-local static is built on first call and is initialised once even when threads call at
// once. It exists whenever SwaggerInfo's initialiser reaches it through docTemplate, whatever the
// order of other static initialisers.
const std::vector<Definition>& definitions() {
  static const std::vector<Definition> defs = {
      {"net.AddGroupMembersRequest",
       {Int64("GID", "The group to add to; must be positive."),
        List("Members", "int64", "The DIDs of the stored DNA to make members; must not be empty.")}},
      {"net.AddGroupMembersResponse",
       {Str("Status", "\"success\"."), Str("Message", "Empty, or \"No new members added\" when all were members.")}},
      {"net.CountExistingDNARequest",
       {List("DNAStrings", "string", "DNA identifiers (the 64-character IDs) to look for.")}},
      {"net.CountExistingDNAResponse",
       {Str("Status", "\"success\"."), Str("Message", "Always empty."),
        Int("Count", "How many stored DNA rows have one of the identifiers.")}},
      {"net.DNAGroupResult",
       {Int64("DID", "The DNA row's DID; 0 when none was found or made."),
        Str("DNAString", "The DNA string as the request gave it."),
        Str("Result", "AlreadyMember, AddedToGroup, CreatedAndAdded, or \"error: \" and the reason.")}},
      {"net.DeleteGroupMembersRequest",
       {Int64("GID", "The group to remove from; must be positive."),
        List("Members", "int64", "The DIDs whose memberships end; must not be empty.")}},
      {"net.DeleteGroupMembersResponse", {Str("Status", "\"success\"."), Str("Message", "Always empty.")}},
      {"net.GenerateRandomNameRequest", {}},
      {"net.GenerateRandomNameResponse",
       {Str("Status", "\"success\"."), Str("FirstName", "A first name drawn from the first-name list."),
        Str("LastName", "A last name drawn from the last-name list."), Str("Message", "Always empty.")}},
      {"net.GenerateRandomNamesRequest", {Int64("count", "How many names to generate; must be positive.")}},
      {"net.GenerateRandomNamesResponse",
       {Str("Status", "\"Success\"."), List("Names", "net.NameStruct", "The names in the order generated.")}},
      {"net.GetDNAGroupRequest", {Int64("GID", "The group to read; must be positive.")}},
      {"net.GetDNAGroupResponse",
       {Str("Status", "\"success\"."), Str("Message", "Always empty."), Int64("GID", "The group's GID."),
        Str("GroupName", "The group's name."), Str("Description", "The group's description."),
        Int64("Count", "The group's member count.")}},
      {"net.GetGroupByNameRequest", {Str("GroupName", "The group's name, compared as given; must not be empty.")}},
      {"net.GetGroupMembersRequest",
       {Int64("GID", "The group whose members to list; must be positive."),
        Int("Offset", "How many members to skip."), Int("Count",
            "The page size; must be positive. A page holds at most 200 members: a larger Count is served as "
            "a page of 200.")}},
      {"net.GetGroupMembersResponse",
       {Str("Status", "\"success\"."), Int("TotalMembers", "The group's members that have a DNA row."),
        Int("Offset", "As asked."), Int("Count",
            "The members in this page, at most 200: the next page begins at Offset plus this Count."),
        List("Members", "newdata.DNA", "The page of members with their full DNA strings; null when empty."),
        Str("Message", "Always empty.")}},
      {"net.GetMInfluencerSubclassesRequest", {List("Metrics", "string", "Metric names to look up.")}},
      {"net.GetMInfluencerSubclassesResponse",
       {Str("Status", "\"success\", or \"error\" when a metric is not in the catalogue."),
        List("MInfluencerClasses", "newdata.MInfluencerSubclass",
             "The catalogue entries of the metrics found, in request order; null when none."),
        List("Errlist", "string", "One line per metric not found; null when none.")}},
      {"net.NameStruct", {Str("FirstName", "A first name."), Str("LastName", "A last name.")}},
      {"net.SaveDNAGroupRequest",
       {Int64("GID", "Read and not used: the group is found by its name."),
        Str("Name", "The group's name; required."),
        Str("Description", "The group's description; replaces the stored one."),
        List("DNAStrings", "string", "Full DNA strings to make members; stored first when new.")}},
      {"net.SaveDNAGroupResponse",
       {Str("Status", "\"success\"."), Int64("GID", "The group's GID."),
        Bool("IsNewGroup", "True when this request created the group."),
        List("DNAResults", "net.DNAGroupResult", "One result per distinct DNA string of the request."),
        Int64("Count", "The group's member count after the request.")}},
      {"net.SaveDNARequest",
       {Int64("DID", "0 to find the row by its DNA, else the DID of the row to update."),
        Str("ID", "Not used: the identifier is computed from the DNA."),
        Str("DNAString", "The full DNA string; required."),
        Str("FirstName", "The investor's first name, written when FLAGS has bit 0 set."),
        Str("LastName", "The investor's last name, written when FLAGS has bit 0 set."),
        Str("BirthCertificate", "Not used: the birth certificate is taken from the DNA string."),
        Int64("FLAGS", "0 or 1; bit 0 (FlagOverwriteName) lets the request's names overwrite stored ones.")}},
      {"net.SaveDNAResponse",
       {Int("RequestIndex", "The request's position in a batch, from 0; 0 for SaveDNA."),
        Str("Status", "\"success\" or \"error\"."), Str("Message", "Empty on success; the reason in a batch."),
        Int64("DID", "The stored row's DID; in a failed batch element, the request's DID.")}},
      {"net.StatusOnly", {Str("Status", "\"shutdown initiated\".")}},
      {"newdata.DNA",
       {Int64("DID", "The row's DID."), Str("ID", "The 64-character DNA identifier."),
        Str("DNAString", "The full DNA string."), Str("FirstName", "The investor's first name."),
        Str("LastName", "The investor's last name."), Str("BirthCertificate", "The investor's birth certificate.")}},
      {"newdata.MInfluencerSubclass",
       {Int("MID", "The catalogue entry's id."), Str("Name", "The display name; may be empty."),
        Str("Metric", "The metric's name, without locales."), Int("BlocType", "The bloc type."),
        Int("LocaleType", "The locale type: none, C1C2 or bloc."),
        Int("MetricType", "1 econometric, 2 linguistic."), Int("Predictor", "The predictor type."),
        Str("Subclass", "The influencer subclass that watches the metric."),
        Int("MinDelta1", "Least first look-back distance, days."),
        Int("MaxDelta1", "Greatest first look-back distance, days."),
        Int("MinDelta2", "Least second look-back distance, days."),
        Int("MaxDelta2", "Greatest second look-back distance, days."),
        Num("FitnessW1", "The first fitness weight."), Num("FitnessW2", "The second fitness weight.")}},
      {"util.ErrorResponse",
       {Str("Status", "Always \"error\"."), Str("Error", "The reason phrase of the HTTP status."),
        Str("Message", "What went wrong.")}},
  };
  return defs;
}

// A reference into the document's definitions: "net.NameStruct" gives {"$ref":
// "#/definitions/net.NameStruct"}. The name is not checked here against definitions().
Json ref(std::string_view def) { return Json{{"$ref", "#/definitions/" + std::string(def)}}; }

// Any text containing a dot is taken as a definition name and referenced. "int64" becomes an
// integer with format int64, and any other text, such as "string", is used as the JSON type
// itself.
Json itemType(std::string_view items) {
  if (items.find('.') != std::string_view::npos) return ref(items);
  if (items == "int64") return Json{{"type", "integer"}, {"format", "int64"}};
  return Json{{"type", std::string(items)}};
}

// Each definition becomes an object schema under its name. Each property becomes a schema under
// its key, with description and type, plus format and items only where the Property sets them.
Json definitionsJSON() {
  Json out = Json::object();
  for (const Definition& d : definitions()) {
    Json props = Json::object();
    for (const Property& p : d.properties) {
      Json s = Json::object();
      s["description"] = p.description;
      s["type"] = p.type;
      if (!p.format.empty()) s["format"] = p.format;
      if (!p.items.empty()) s["items"] = itemType(p.items);
      // A key repeated within one definition would replace the schema written earlier for that
      // key.
      props[std::string(p.key)] = std::move(s);
    }
    out[std::string(d.name)] = Json{{"type", "object"}, {"properties", std::move(props)}};
  }
  return out;
}

// ---- Paths -------------------------------------------------------------------

struct Operation {
  // Becomes the path "/" plus the command. Entries that share a command merge under one path in
  // pathsJSON, each adding its own methods.
  std::string_view command;
  std::vector<std::string_view> methods;  // each with the same operation
  std::string_view tag;
  std::string_view summary;
  // The operation's description text. The descriptions state limits such as 200,000 list items or
  // 200 members a page; nothing here enforces them.
  std::string_view description;
  // The body's definition ("[]" before it for an array of them); empty for
  // none. A query parameter is named by a leading "?".
  std::string_view input;
  std::string_view reply;  // as input, "[]string" for an array of texts
  // Each code becomes one response. 200 uses the reply schema and every other code uses the
  // util.ErrorResponse definition.
  std::vector<int> statuses;
};

// Uses the same function-local static as definitions(). GetGroupByName appears twice, one entry
// per method, because its input differs: a query parameter for get and a body for post. Shutdown
// instead lists both methods on one entry, so they share the same operation.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"AddGroupMembers", {"post"}, "Groups", "Add Group Members",
       "Adds stored DNA, by DID, to the group GID; DIDs that are members already are skipped, and the others are "
       "added together or not at all. A request holds at most 200,000 list items; more are answered 413.",
       "net.AddGroupMembersRequest", "net.AddGroupMembersResponse", {200, 400, 404, 500}},
      {"CountExistingDNA", {"post"}, "DNA", "Count Existing DNA Strings",
       "Counts the stored DNA rows whose identifier is one of the given texts. A request holds at most 200,000 list "
       "items; more are answered 413.", "net.CountExistingDNARequest",
       "net.CountExistingDNAResponse", {200, 400, 500}},
      {"DeleteGroupMembers", {"post"}, "Groups", "Delete Group Members",
       "Removes the listed DIDs from the group GID; DIDs that are not members are no error. A request holds at most "
       "200,000 list items; more are answered 413. Command names are matched without regard to case.",
       "net.DeleteGroupMembersRequest", "net.DeleteGroupMembersResponse", {200, 400, 500}},
      {"GenerateRandomName", {"post"}, "Utility", "Generate a random first and last name.",
       "Draws a first name and a last name from the server's name lists; no body is read.",
       "net.GenerateRandomNameRequest", "net.GenerateRandomNameResponse", {200, 500}},
      {"GenerateRandomNames", {"post"}, "Utility", "Generate multiple random first and last names.",
       "Draws count names, one after another, from the server's name lists.", "net.GenerateRandomNamesRequest",
       "net.GenerateRandomNamesResponse", {200, 400, 500}},
      {"GetDNAGroup", {"post"}, "Groups", "Retrieve DNA Group", "Returns the group GID with its member count.",
       "net.GetDNAGroupRequest", "net.GetDNAGroupResponse", {200, 400, 404}},
      {"GetGroupByName", {"get"}, "Groups", "Retrieve a group by its name.",
       "Returns the group of the name given as the query parameter GroupName, with its member count.", "?GroupName",
       "net.GetDNAGroupResponse", {200, 400, 404, 405, 500}},
      {"GetGroupByName", {"post"}, "Groups", "Retrieve a group by its name.",
       "Returns the group of the name given in the body, with its member count.", "net.GetGroupByNameRequest",
       "net.GetDNAGroupResponse", {200, 400, 404, 405, 500}},
      {"GetGroupMembers", {"post"}, "Groups", "Retrieve members of a DNA group.",
       "Returns one page of the group's members (Offset, Count; at most 200 a page) in the order of their DIDs, "
       "each with its full DNA string.",
       "net.GetGroupMembersRequest", "net.GetGroupMembersResponse", {200, 400, 404, 500}},
      {"GetMInfluencerSubclasses", {"post"}, "Influencer", "Get MInfluencer Subclasses",
       "Returns the catalogue entries of the given metrics; metrics not in the catalogue are listed in Errlist. "
       "Command names are matched without regard to case.",
       "net.GetMInfluencerSubclassesRequest", "net.GetMInfluencerSubclassesResponse", {200}},
      {"SaveDNA", {"post"}, "DNA", "Save DNA Record",
       "Stores a DNA string, or finds it stored, and returns its DID. FLAGS bit 0 is FlagOverwriteName: 1 lets the "
       "request's FirstName and LastName overwrite the stored ones.",
       "net.SaveDNARequest", "net.SaveDNAResponse", {200, 400, 500}},
      {"SaveDNABatch", {"post"}, "DNA", "Save DNA Records in Batch",
       "Saves each element as SaveDNA does; a failed element is reported in its reply and does not stop the batch. "
       "A batch holds at most 200,000 elements; more are answered 413.",
       "[]net.SaveDNARequest", "[]net.SaveDNAResponse", {200, 400, 500}},
      {"SaveDNAGroup", {"post"}, "Groups", "Save DNA Group",
       "Finds or creates the group by name, replaces its description, stores the DNA strings that are new and "
       "makes them all members. A request holds at most 200,000 list items; more are answered 413.",
       "net.SaveDNAGroupRequest", "net.SaveDNAGroupResponse", {200, 400, 500}},
      {"SearchGroupNames", {"get"}, "Groups", "Search for group names by a query string.",
       "Returns the names of groups whose name contains the query text; at most 12 names are returned.", "?query",
       "[]string", {200, 400, 500}},
      {"Shutdown", {"get", "post"}, "System", "Shutdown quilld",
       "Ends the server 3 seconds after the reply. Command names are matched without regard to case.", "",
       "net.StatusOnly", {200}},
  };
  return ops;
}

// A leading "[]" makes an array whose items go through itemType. "[]net.SaveDNARequest" gets
// referenced items and "[]string" gets items of type string. Any other text is taken as a
// definition name and referenced.
Json schemaOf(std::string_view s) {
  if (s.rfind("[]", 0) == 0) return Json{{"type", "array"}, {"items", itemType(s.substr(2))}};
  return ref(s);
}

// Builds one method's operation: fixed JSON content types, a single tag, at most one parameter
// taken from the input, and one response per status code.
Json operationJSON(const Operation& op) {
  Json o = Json::object();
  o["description"] = op.description;
  o["consumes"] = Json::array({"application/json"});
  o["produces"] = Json::array({"application/json"});
  o["tags"] = Json::array({op.tag});
  o["summary"] = op.summary;
  Json params = Json::array();
  // A "?" input becomes one required string query parameter. "?GroupName" gives a parameter named
  // GroupName described as "The GroupName text.".
  if (op.input.rfind("?", 0) == 0) {
    std::string name(op.input.substr(1));
    params.push_back(Json{{"type", "string"},
                          {"description", "The " + name + " text."},
                          {"name", name},
                          {"in", "query"},
                          {"required", true}});
  } else if (!op.input.empty()) {
    // Any other non-empty input is the request body, named "request", with schemaOf giving its
    // schema. An empty input, as for Shutdown, adds no parameter.
    params.push_back(Json{{"description", "The request."},
                          {"name", "request"},
                          {"in", "body"},
                          {"required", true},
                          {"schema", schemaOf(op.input)}});
  }
  // The "parameters" key is left out entirely when there are none, rather than written as an empty
  // list.
  if (!params.empty()) o["parameters"] = std::move(params);
  Json responses = Json::object();
  // Status codes become string keys, such as 404 to "404", each described by StatusText's phrase
  // for that code.
  for (int st : op.statuses) {
    responses[std::to_string(st)] =
        Json{{"description", quilld::StatusText(st)}, {"schema", st == 200 ? schemaOf(op.reply) : ref("util.ErrorResponse")}};
  }
  o["responses"] = std::move(responses);
  return o;
}

Json pathsJSON() {
  Json out = Json::object();
  for (const Operation& op : operations()) {
    // operator[] creates the path object on first use and adds to it afterwards. So both
    // GetGroupByName entries end up under "/GetGroupByName" with "get" and "post" keys; a later
    // entry with the same command and method would replace the earlier one.
    for (std::string_view m : op.methods) out["/" + std::string(op.command)][std::string(m)] = operationJSON(op);
  }
  return out;
}

// The document with its placeholders; the schemes' placeholder stands where a
// JSON list goes, the others inside JSON strings.
std::string docTemplate() {
  Json doc = Json::object();
  // Set as a JSON string so the document serialises at all. Its quotes are removed after the dump,
  // so that ReadDoc can put a whole JSON list in its place.
  doc["schemes"] = "{{.Schemes}}";
  doc["swagger"] = "2.0";
  // Every other placeholder sits inside a JSON string, where ReadDoc puts escaped text between the
  // quotes that stay.
  doc["info"] = Json{{"description", "{{.Description}}"},
                     {"title", "{{.Title}}"},
                     {"contact", {{"name", "VIREO developers"}}},
                     {"license", {{"name", "TBD"}, {"url", "tbd"}}},
                     {"version", "{{.Version}}"}};
  doc["host"] = "{{.Host}}";
  doc["basePath"] = "{{.BasePath}}";
  doc["paths"] = pathsJSON();
  doc["definitions"] = definitionsJSON();
  // Serialised with an indent of 4 spaces; the template is this text, and ReadDoc never parses it.
  std::string text = doc.dump(4);
  const std::string quoted = "\"{{.Schemes}}\"";
  // The quoted form is in the dump because schemes was set above. Only its first occurrence is
  // replaced, leaving the bare {{.Schemes}} where a list value goes.
  text.replace(text.find(quoted), quoted.size(), "{{.Schemes}}");
  return text;
}

// Serialises the text as a JSON string and drops the surrounding quotes, so a"b becomes a\"b and
// fits between the template's own quotes. A dumped string always has both quotes, so the substr is
// in range.
std::string jsonEscaped(const std::string& s) {
  std::string q = Json(s).dump();
  return q.substr(1, q.size() - 2);
}

}  // namespace

// Scans the template from left to right. The text between a LeftDelim and the next RightDelim is a
// placeholder name, looked up through value. Text between placeholders is copied unchanged.
std::string DocInfo::ReadDoc() const {
  // Returns false for a name it does not know. Schemes is written as a whole JSON list, so the
  // empty vector gives []; every other value is written as an escaped string body.
  auto value = [this](std::string_view name, std::string* out) {
    if (name == ".Schemes") {
      *out = Json(Schemes).dump();
    } else if (name == ".Description") {
      *out = jsonEscaped(Description);
    } else if (name == ".Title") {
      *out = jsonEscaped(Title);
    } else if (name == ".Version") {
      *out = jsonEscaped(Version);
    } else if (name == ".Host") {
      *out = jsonEscaped(Host);
    } else if (name == ".BasePath") {
      *out = jsonEscaped(BasePath);
    } else {
      return false;
    }
    return true;
  };
  std::string out;
  size_t pos = 0;
  while (true) {
    // With no further opening delimiter, or an opening delimiter left unclosed, close is npos and
    // the loop ends; the rest of the template from pos is then copied as it is.
    size_t open = SwaggerTemplate.find(LeftDelim, pos);
    size_t close = open == std::string::npos ? open : SwaggerTemplate.find(RightDelim, open + LeftDelim.size());
    if (close == std::string::npos) break;
    // The name keeps its leading dot, so "{{.Host}}" yields ".Host", the form value compares
    // against.
    std::string_view name(SwaggerTemplate.data() + open + LeftDelim.size(), close - open - LeftDelim.size());
    std::string v;
    // Copies the literal text before this placeholder.
    out.append(SwaggerTemplate, pos, open - pos);
    if (value(name, &v)) {
      out += v;
    } else {
      // An unknown name is copied back with both delimiters, so "{{.Other}}" stays in the output
      // as written.
      out.append(SwaggerTemplate, open, close + RightDelim.size() - open);
    }
    // Scanning resumes after the closing delimiter, so inserted values are never scanned again for
    // placeholders.
    pos = close + RightDelim.size();
  }
  out.append(SwaggerTemplate, pos);
  return out;
}

// The designated initialisers must follow DocInfo's member order. SwaggerTemplate is computed by
// docTemplate during static initialisation, and the delimiters match the placeholders docTemplate
// writes. Schemes is empty, so the served document lists none.
const DocInfo SwaggerInfo = {
    .Version = "1.0",
    .Host = "localhost:8200",
    .BasePath = "/v1",
    .Schemes = {},
    .Title = "Quill Server API",
    .Description = "This is the API for the VIREO Quill Server (quilld).",
    .InfoInstanceName = "swagger",
    .SwaggerTemplate = docTemplate(),
    .LeftDelim = "{{",
    .RightDelim = "}}",
};

}  // namespace docs
