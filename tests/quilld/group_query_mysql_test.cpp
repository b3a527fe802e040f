// The group queries of quilld over HTTP: GetDNAGroup, GetGroupByName,
// SearchGroupNames and GetGroupMembers against a store of known groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "quilld/quilld_server.h"
#include "util/jsonwire.h"

namespace {

using quilldtest::Dna;
using quilldtest::ErrorBody;
using quilldtest::Post;
using quilldtest::Send;
using quilldtest::RunCases;

// Builds the exact reply body expected from GetDNAGroup and GetGroupByName, trailing newline
// included, so a case compares the whole body byte for byte. For example, Group(1, "alpha", "about
// alpha", 2) is the reply for the first seeded group with its two members.
std::string Group(int64_t gid, const std::string& name, const std::string& desc, int64_t count) {
  return util::Sprintf(
      "{\"Status\":\"success\",\"Message\":\"\",\"GID\":%d,\"GroupName\":\"%s\",\"Description\":\"%s\",\"Count\":%d}\n",
      gid, name, desc, count);
}

// The names of a SearchGroupNames reply, sorted (the server's order is its own).
std::vector<std::string> Names(const std::string& body) {
  // If the body does not parse, or parses to something other than an array, the result is an empty
  // vector. So the "null" reply for no match compares equal to an empty want.
  auto [j, err] = util::ParseJSONRequest(body);
  std::vector<std::string> out;
  if (err || !j.is_array()) return out;
  for (const auto& v : j) out.push_back(v.get<std::string>());
  // Sorting makes the comparison independent of the order the server returns rows in. This is why
  // each Search::want is written sorted.
  std::sort(out.begin(), out.end());
  return out;
}

// The store the cases read.
void Seed(quilldtest::Bench& bench) {
  // Insert order fixes the auto-assigned GIDs the cases rely on: the five named groups first, then
  // the bulk ones, 17 groups in all.
  newdata::SQLPool& db = bench.store();
  // GIDs 1 to 5 in this order, then twelve more for the search limit.
  for (const char* name : {"alpha", "Beta alpha", "empty", "50% off", "under_score"}) {
    // Each named group gets the description "about " plus its name, which Group expectations
    // repeat. An ASSERT here only returns from Seed, so the test body checks HasFatalFailure
    // afterwards.
    ASSERT_TRUE(db.Exec("INSERT INTO InvestorGroups (GroupName, Description) VALUES (?, ?)",
                        {name, std::string("about ") + name})
                    .err.ok());
  }
  // The twelve bulk groups carry no description; the first, "bulk 0", is the GID 6 case, expected
  // with an empty Description. Together with the five named ones, they exceed the search limit of
  // 12.
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(db.Exec("INSERT INTO InvestorGroups (GroupName) VALUES (?)", {util::Sprintf("bulk %d", i)}).err.ok());
  }
  // Rows stored as they stand: one with every part, one with none.
  ASSERT_TRUE(db.Exec("INSERT INTO DNA (ID, DNAString, FirstName, LastName, BirthCertificate) VALUES "
                      "('X1', 'K1', 'Ann', 'Bee', '{DtStart=2024-01-02}'), ('X2', 'K2', '', '', '')")
                  .err.ok());
  // Group 1 holds DIDs 1 and 2 and group 2 holds DID 2, giving the Counts 2 and 1 in the
  // expectations. Group 3 stays empty. DIDs 1 and 2 are the X1 and X2 rows by insert order.
  ASSERT_TRUE(db.Exec("INSERT INTO InvestorGroupMembers (GID, DID) VALUES (1, 1), (1, 2), (2, 2)").err.ok());
}

// Path case, key case and method are all accepted here: a lowercase path, a lowercase key and PUT
// all still answer 200.
void GetDNAGroup(quilldtest::Bench& bench) {
  const std::string bad = ErrorBody("Bad Request", "Invalid request payload");
  // A body that decodes but has a GID that is zero, negative or absent gets this message. A body
  // that does not decode into an integer GID (empty, a string, 1.5, an array) gets the payload
  // message instead.
  const std::string gid = ErrorBody("Bad Request", "GID must be a positive integer");
  // Each case is method, target, body, expected status and expected whole body.
  RunCases(bench.port(), {
                       {"POST", "/v1/GetDNAGroup", "{\"GID\": 1}", 200, Group(1, "alpha", "about alpha", 2)},
                       {"POST", "/v1/getdnagroup", "{\"gid\": 2}", 200, Group(2, "Beta alpha", "about Beta alpha", 1)},
                       {"PUT", "/v1/GetDNAGroup", "{\"GID\": 3}", 200, Group(3, "empty", "about empty", 0)},
                       {"POST", "/v1/GetDNAGroup", "{\"GID\": 6}", 200, Group(6, "bulk 0", "", 0)},
                       {"POST", "/v1/GetDNAGroup", "{\"GID\": 999}", 404, ErrorBody("Not Found", "Group not found")},
                       {"POST", "/v1/GetDNAGroup", "{\"GID\": 0}", 400, gid},
                       {"POST", "/v1/GetDNAGroup", "{\"GID\": -4}", 400, gid},
                       {"POST", "/v1/GetDNAGroup", "{}", 400, gid},
                       {"POST", "/v1/GetDNAGroup", "", 400, bad},
                       {"POST", "/v1/GetDNAGroup", "{\"GID\": \"1\"}", 400, bad},
                       {"POST", "/v1/GetDNAGroup", "{\"GID\": 1.5}", 400, bad},
                       {"POST", "/v1/GetDNAGroup", "[1]", 400, bad},
                   });
}

// GET reads the query string with its key matched case-sensitively. POST reads only the JSON body,
// where "groupname" is accepted. Every other method is refused with 405.
void GetGroupByNameByMethod(quilldtest::Bench& bench) {
  const std::string missingParam = ErrorBody("Bad Request", "Missing or empty 'GroupName' parameter");
  const std::string missingBody = ErrorBody("Bad Request", "Missing or empty 'GroupName' in request payload");
  const std::string notFound = ErrorBody("Not Found", "Group not found");
  const std::string method = ErrorBody("Method Not Allowed", "Invalid request method");
  const std::string alpha = Group(1, "alpha", "about alpha", 2);
  // Matching is exact after URL decoding. "%20alpha" and "al%" find nothing, so a decoded % is not
  // a wildcard here. With a repeated key, the first value wins.
  RunCases(bench.port(), {
                       // GET: the query key, matched exactly; the name as given.
                       {"GET", "/v1/GetGroupByName?GroupName=alpha", "", 200, alpha},
                       {"GET", "/v1/GetGroupByName?GroupName=Beta+alpha", "", 200,
                        Group(2, "Beta alpha", "about Beta alpha", 1)},
                       {"GET", "/v1/GetGroupByName?GroupName=50%25%20off", "", 200, Group(4, "50% off", "about 50% off", 0)},
                       {"GET", "/v1/GetGroupByName?GroupName=alpha&GroupName=empty", "", 200, alpha},
                       {"GET", "/v1/GetGroupByName?GroupName=%20alpha", "", 404, notFound},
                       {"GET", "/v1/GetGroupByName?GroupName=nobody", "", 404, notFound},
                       {"GET", "/v1/GetGroupByName?GroupName=al%25", "", 404, notFound},
                       {"GET", "/v1/GetGroupByName", "", 400, missingParam},
                       {"GET", "/v1/GetGroupByName?GroupName=", "", 400, missingParam},
                       {"GET", "/v1/GetGroupByName?groupname=alpha", "", 400, missingParam},
                       // POST: the body, keys by the decoder's rules; the query is not read.
                       {"POST", "/v1/GetGroupByName", "{\"GroupName\": \"alpha\"}", 200, alpha},
                       {"POST", "/v1/GetGroupByName", "{\"groupname\": \"empty\"}", 200, Group(3, "empty", "about empty", 0)},
                       {"POST", "/v1/GetGroupByName", "{\"GroupName\": \" alpha\"}", 404, notFound},
                       {"POST", "/v1/GetGroupByName?GroupName=alpha", "{}", 400, missingBody},
                       {"POST", "/v1/GetGroupByName", "{\"GroupName\": \"\"}", 400, missingBody},
                       {"POST", "/v1/GetGroupByName", "{\"GroupName\": 1}", 400,
                        ErrorBody("Bad Request", "Invalid request payload")},
                       {"POST", "/v1/GetGroupByName", "", 400, ErrorBody("Bad Request", "Invalid request payload")},
                       // Any other method.
                       {"PUT", "/v1/GetGroupByName?GroupName=alpha", "{\"GroupName\": \"alpha\"}", 405, method},
                       {"DELETE", "/v1/GetGroupByName?GroupName=alpha", "", 405, method},
                       {"PATCH", "/v1/GetGroupByName", "{\"GroupName\": \"alpha\"}", 405, method},
                   });
}

void SearchGroupNames(quilldtest::Bench& bench) {
  // A nonzero size means only the count and the distinctness of the names are checked, for queries
  // that may match any names. With size 0, the sorted names must equal want.
  struct Search {
    std::string method, target;
    std::vector<std::string> want;  // sorted
    size_t size;                    // for the searches of any names
  } searches[] = {
      {"GET", "/v1/SearchGroupNames?query=alpha", {"Beta alpha", "alpha"}, 0},
      {"GET", "/v1/SearchGroupNames?query=ALPHA", {"Beta alpha", "alpha"}, 0},  // the column's collation
      // Unicode white space around the text is trimmed: blank, tab, U+3000, U+00A0, U+2028.
      {"GET", "/v1/SearchGroupNames?query=%20%09%E3%80%80alpha%C2%A0%E2%80%A8", {"Beta alpha", "alpha"}, 0},
      {"POST", "/v1/SearchGroupNames?query=+empty+", {"empty"}, 0},
      {"GET", "/v1/SearchGroupNames?query=a+al", {"Beta alpha"}, 0},
      // The text's own wildcards stay wildcards.
      {"GET", "/v1/SearchGroupNames?query=alp_a", {"Beta alpha", "alpha"}, 0},
      {"GET", "/v1/SearchGroupNames?query=50%25", {"50% off"}, 0},
      {"GET", "/v1/SearchGroupNames?query=r_s", {"under_score"}, 0},
      // Blanks only, or a bare wildcard: any names, at most 12 of the 17.
      {"GET", "/v1/SearchGroupNames?query=%20%20%20", {}, 12},
      {"GET", "/v1/SearchGroupNames?query=%E3%80%80%C2%A0", {}, 12},
      {"DELETE", "/v1/SearchGroupNames?query=%25", {}, 12},
      {"GET", "/v1/SearchGroupNames?query=bulk", {}, 12},
  };
  // Send is called without a body, so the POST and DELETE searches also carry their text only in
  // the query string.
  for (const Search& s : searches) {
    auto r = Send(bench.port(), s.method, s.target);
    EXPECT_EQ(r.status, 200) << s.target;
    EXPECT_EQ(r.type, "application/json") << s.target;
    std::vector<std::string> names = Names(r.body);
    // "bulk" matches all twelve bulk groups, and blanks or a bare % match all 17. Each still
    // yields exactly 12, which shows the reply is capped at 12 names.
    if (s.size) {
      EXPECT_EQ(names.size(), s.size) << s.target << " " << r.body;
      // The set must be as large as the vector, so no name appears twice within the capped reply.
      EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << r.body;
    } else {
      EXPECT_EQ(names, s.want) << s.target << " " << r.body;
    }
  }
  // No match: the JSON null with 200.
  auto r = Send(bench.port(), "GET", "/v1/SearchGroupNames?query=zzz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.type, "application/json");
  // With no match, the reply is the JSON null rather than an empty array, still with status 200.
  EXPECT_EQ(r.body, "null\n");
  // No text: a plain-text 400; a form body is not the query.
  for (const char* target : {"/v1/SearchGroupNames", "/v1/SearchGroupNames?query=", "/v1/SearchGroupNames?Query=a"}) {
    // An absent key, an empty value and a wrongly cased "Query" all count as missing text. These
    // replies are plain text, unlike the JSON error bodies of the other commands.
    r = Send(bench.port(), "GET", target);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.type, "text/plain; charset=utf-8") << target;
    EXPECT_EQ(r.body, "Missing 'query' parameter\n") << target;
  }
  // This raw client is used to send a form-encoded body. The query text in that body is not taken
  // as the parameter, so the reply is the same 400.
  httplib::Client c("127.0.0.1", bench.port());
  auto form = c.Post("/v1/SearchGroupNames", "query=alpha", "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 400);
  EXPECT_EQ(form->body, "Missing 'query' parameter\n");
}

void GetGroupMembersPages(quilldtest::Bench& bench) {
  // The member string is composed from the stored parts: Investor, then the birth certificate,
  // then Options with ID and names, then the stored DNAString K1.
  const std::string ann =
      "{\"DID\":1,\"ID\":\"X1\",\"DNAString\":\"{Investor;BirthCertificate={DtStart=2024-01-02};"
      "Options={ID=X1,FirstName=Ann,LastName=Bee};K1}\",\"FirstName\":\"Ann\",\"LastName\":\"Bee\","
      "\"BirthCertificate\":\"{DtStart=2024-01-02}\"}";
  // A row with empty names and birth certificate yields no BirthCertificate part and only ID
  // inside Options.
  const std::string bare =
      "{\"DID\":2,\"ID\":\"X2\",\"DNAString\":\"{Investor;Options={ID=X2};K2}\",\"FirstName\":\"\","
      "\"LastName\":\"\",\"BirthCertificate\":\"\"}";
  // When a page is empty, Members is written as null. TotalMembers stays the group's full size
  // whatever the offset.
  auto page = [](int total, int offset, int count, const std::string& members) {
    return util::Sprintf(
        "{\"Status\":\"success\",\"TotalMembers\":%d,\"Offset\":%d,\"Count\":%d,\"Members\":%s,\"Message\":\"\"}\n",
        total, offset, count, members);
  };
  const std::string gid = ErrorBody("Bad Request", "Invalid GID provided");
  const std::string count = ErrorBody("Bad Request", "Count must be greater than 0");
  // An Offset past the end, or an unknown or empty group, still gives 200 with Count 0. The GID
  // check comes before the Count check: GID 0 with Count 0 reports the GID. A missing Count counts
  // as zero.
  RunCases(bench.port(), {
                       {"POST", "/v1/GetGroupMembers", "{\"GID\": 2, \"Count\": 10}", 200, page(1, 0, 1, "[" + bare + "]")},
                       {"POST", "/v1/GetGroupMembers", "{\"GID\": 1, \"Offset\": 2, \"Count\": 1}", 200,
                        page(2, 2, 0, "null")},
                       {"POST", "/v1/GetGroupMembers", "{\"GID\": 1, \"Offset\": 50, \"Count\": 5}", 200,
                        page(2, 50, 0, "null")},
                       {"POST", "/v1/GetGroupMembers", "{\"GID\": 3, \"Count\": 5}", 200, page(0, 0, 0, "null")},
                       {"POST", "/v1/GetGroupMembers", "{\"GID\": 999, \"Count\": 5}", 200, page(0, 0, 0, "null")},
                       {"POST", "/v1/GetGroupMembers", "{\"GID\": 0, \"Count\": 0}", 400, gid},
                       {"POST", "/v1/GetGroupMembers", "{\"Count\": 3}", 400, gid},
                       {"POST", "/v1/GetGroupMembers", "{\"GID\": 1}", 400, count},
                       {"POST", "/v1/GetGroupMembers", "{\"GID\": 1, \"Count\": -2}", 400, count},
                   });
  // Both members of group 1, one page or two.
  auto r = Post(bench.port(), "/v1/GetGroupMembers", "{\"GID\": 1, \"Offset\": 0, \"Count\": 10}");
  EXPECT_EQ(r.status, 200);
  // The order of members within a page is not fixed, so either order of the two is accepted.
  EXPECT_TRUE(r.body == page(2, 0, 2, "[" + ann + "," + bare + "]") || r.body == page(2, 0, 2, "[" + bare + "," + ann + "]"))
      << r.body;
  std::string first = Post(bench.port(), "/v1/GetGroupMembers", "{\"GID\": 1, \"Offset\": 0, \"Count\": 1}").body;
  std::string second = Post(bench.port(), "/v1/GetGroupMembers", "{\"GID\": 1, \"Offset\": 1, \"Count\": 1}").body;
  // The pairings accepted require the two one-member pages to differ, so Offset 1 must skip
  // exactly the member that Offset 0 returned.
  EXPECT_TRUE((first == page(2, 0, 1, "[" + ann + "]") && second == page(2, 1, 1, "[" + bare + "]")) ||
              (first == page(2, 0, 1, "[" + bare + "]") && second == page(2, 1, 1, "[" + ann + "]")))
      << first << second;
  // Bodies that do not decode name the decoder's fault.
  r = Post(bench.port(), "/v1/GetGroupMembers", "{\"GID\": \"1\", \"Count\": 1}");
  EXPECT_EQ(r.status, 400);
  // rfind with position 0 is a starts-with test. The tail names the decoder's own fault for the
  // field, here a string given for GID.
  EXPECT_EQ(r.body.rfind("{\"Status\":\"error\",\"Error\":\"Bad Request\",\"Message\":\"Invalid request payload: cannot "
                         "decode string into field \\\"GID\\\"",
                         0),
            0u)
      << r.body;
  r = Post(bench.port(), "/v1/GetGroupMembers", "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.rfind("{\"Status\":\"error\",\"Error\":\"Bad Request\",\"Message\":\"Invalid request payload: ", 0), 0u)
      << r.body;
  // The body must be longer than the bare prefix, so the decoder's message after the colon is not
  // empty.
  EXPECT_GT(r.body.size(), ErrorBody("Bad Request", "Invalid request payload: ").size()) << r.body;
}

// A member's full DNA string is the investor's: saving it again finds the
// same row.
void MemberDNAReadsBack(quilldtest::Bench& bench) {
  // SaveDNAGroup is given one DNA string, so the new group has exactly one member, read back with
  // Count 1.
  const std::string body = "{\"Name\": \"round trip\", \"DNAStrings\": [" + util::Quote(Dna("Cy", "", -9)) + "]}";
  auto r = Post(bench.port(), "/v1/SaveDNAGroup", body);
  ASSERT_EQ(r.status, 200) << r.body;
  auto [saved, serr] = util::ParseJSONRequest(r.body);
  ASSERT_TRUE(serr.ok());
  // The GID and DID come from the save reply, so nothing depends on how many groups and rows Seed
  // made.
  const int64_t gid = saved["GID"].get<int64_t>(), did = saved["DNAResults"][0]["DID"].get<int64_t>();
  r = Post(bench.port(), "/v1/GetGroupMembers", util::Sprintf("{\"GID\": %d, \"Count\": 1}", gid));
  auto [j, err] = util::ParseJSONRequest(r.body);
  ASSERT_TRUE(err.ok() && j["Members"].is_array()) << r.body;
  const std::string full = j["Members"][0]["DNAString"].get<std::string>();
  // Only the start of the member string is checked, up to the first separator inside the birth
  // certificate.
  EXPECT_EQ(full.rfind("{Investor;BirthCertificate={DtStart=2024-01-02|", 0), 0u) << full;
  r = Post(bench.port(), "/v1/SaveDNA", "{\"DNAString\": " + util::Quote(full) + "}");
  // Saving the full member string answers with the same DID. The count of 3 (X1, X2 and this one)
  // shows no row was added.
  EXPECT_EQ(r.body, util::Sprintf("{\"RequestIndex\":0,\"Status\":\"success\",\"Message\":\"\",\"DID\":%d}\n", did));
  EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM DNA"), 3);
}

// The store's server gone: each command's failure text; back again: answers.
// Runs last: it stops the server that the others read.
void StoreGone(quilldtest::Bench& bench) {
  // The database server is stopped underneath the running quilld, so each command hits a failing
  // query.
  ASSERT_TRUE(bench.mysql().Stop().ok());
  struct Gone {
    std::string method, target, body;
    std::string type, prefix;
  } cases[] = {
      {"POST", "/v1/GetDNAGroup", "{\"GID\": 1}", "application/json",
       "{\"Status\":\"error\",\"Error\":\"Internal Server Error\",\"Message\":\"Failed to retrieve group: ReadInvestorGroup: "},
      {"GET", "/v1/GetGroupByName?GroupName=alpha", "", "application/json",
       "{\"Status\":\"error\",\"Error\":\"Internal Server Error\",\"Message\":\"Failed to fetch group: failed to execute "
       "query: "},
      {"GET", "/v1/SearchGroupNames?query=alpha", "", "text/plain; charset=utf-8",
       "Failed to fetch group names: failed to execute query: "},
      {"POST", "/v1/GetGroupMembers", "{\"GID\": 1, \"Count\": 1}", "application/json",
       "{\"Status\":\"error\",\"Error\":\"Internal Server Error\",\"Message\":\"Failed to fetch DNA group members: failed "
       "to count DNA members: "},
  };
  // Only a prefix of each body is compared, since the driver's text follows it. SearchGroupNames
  // reports its failure as plain text, the others as JSON.
  for (const Gone& g : cases) {
    auto r = Send(bench.port(), g.method, g.target, g.body);
    EXPECT_EQ(r.status, 500) << g.target;
    EXPECT_EQ(r.type, g.type) << g.target;
    EXPECT_EQ(r.body.rfind(g.prefix, 0), 0u) << r.body;
  }
  // After the database restarts, the same quilld answers GetDNAGroup again without being restarted
  // itself.
  ASSERT_TRUE(bench.mysql().Start().ok());
  EXPECT_EQ(Post(bench.port(), "/v1/GetDNAGroup", "{\"GID\": 1}").status, 200);
}

// The order matters. Seed must come first because every expectation depends on its GIDs.
// MemberDNAReadsBack adds a group and a DNA row only after the cases that count the seeded store.
// StoreGone must come last.
TEST(GroupQueries, OverHTTP) {
  quilldtest::Bench bench;
  bench.Start();
  // ASSERT failures inside the helpers return only from the helper, so fatal failures are checked
  // here before continuing.
  ASSERT_FALSE(HasFatalFailure());
  Seed(bench);
  ASSERT_FALSE(HasFatalFailure());
  GetDNAGroup(bench);
  GetGroupByNameByMethod(bench);
  SearchGroupNames(bench);
  GetGroupMembersPages(bench);
  MemberDNAReadsBack(bench);
  StoreGone(bench);
}

}  // namespace
