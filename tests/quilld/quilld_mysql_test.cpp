// quilld as a program: started on a free port of 127.0.0.1 over a MariaDB
// server of the test's own (the store is the fixed database "vireo", and the
// test stops that server while quilld serves), driven over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "quilld/quilld_server.h"

namespace {

namespace fs = std::filesystem;
using quilldtest::Dna;
using quilldtest::ErrorBody;
using quilldtest::kBin;
using quilldtest::Post;
using quilldtest::Reply;
using testsupport::ReadFile;

// All steps share one quilld and one store. Later steps rely on rows that earlier ones saved: DID
// 1 is Ann Bee, DID 2 is Cy Dee, GID 1 is g1. Reordering the steps changes the expected numbers.
TEST(QuilldProgram, CommandsOverHTTP) {
  // Without -db the search beside the program finds nothing, and the CSV
  // store reads data/vireodb.csv under the working directory.
  quilldtest::Bench bench;
  bench.Start();
  // Bench::Start reports its failures through gtest assertions, so a fatal one is checked here
  // before any request goes to a server that may not be running.
  ASSERT_FALSE(HasFatalFailure());
  const int port = bench.port();

  // Routing, CORS and the plain-text 404s.
  {
    // httplib's send allows any method, OPTIONS included, on any path.
    httplib::Client c("127.0.0.1", port);
    struct Case {
      const char* method;
      const char* path;
      int status;
      const char* body;
    } cases[] = {
        {"GET", "/", 404, "404 page not found\n"},
        {"GET", "/v2/SaveDNA", 404, "404 page not found\n"},
        {"GET", "/v1/", 404, "Command not recognized\n"},
        {"POST", "/v1/Unknown", 404, "Command not recognized\n"},
        {"OPTIONS", "/v1/SaveDNA", 200, ""},
        {"OPTIONS", "/anything/at/all", 200, ""},
        {"GET", "/v1", 404, "404 page not found\n"},
        {"OPTIONS", "/v1", 200, ""},
        {"GET", "/v1/Nothing/more", 404, "Command not recognized\n"},
        {"GET", "/swagger", 404, "404 page not found\n"},
        {"GET", "/swagger/nothing.js", 404, "404 page not found\n"},
        {"OPTIONS", "/swagger/doc.json", 200, ""},
        {"POST", "/swagger/doc.json", 405, "Method Not Allowed\n"},
    };
    // "/v1/" and "/v1/Nothing/more" give "Command not recognized", while "/v1" gives the generic
    // 404, so only paths under the "/v1/" prefix reach the command lookup. OPTIONS is answered 200
    // on every path.
    for (const Case& k : cases) {
      httplib::Request req;
      req.method = k.method;
      req.path = k.path;
      auto r = c.send(req);
      ASSERT_TRUE(r) << k.path;
      EXPECT_EQ(r->status, k.status) << k.method << " " << k.path;
      EXPECT_EQ(r->body, k.body) << k.path;
      // The three CORS headers are expected on every reply: 404s, 405 and OPTIONS alike.
      EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
      EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"), "POST, GET, OPTIONS, PUT, DELETE");
      EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Content-Type, Accept");
      // Only the 404 replies are checked for the plain-text type and nosniff.
      if (k.status == 404) {
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
      }
    }
  }

  // Bodies that do not decode, or decode to nothing usable.
  const std::string bad = ErrorBody("Bad Request", "invalid request payload");
  // Bodies that decode but carry no DNAString get "DNA string is required". Bodies that do not
  // decode, or have a field of the wrong type (DID as a string, FLAGS as 1.5), get the generic
  // message. Keys match in any case, text after the first value is ignored, a repeated key keeps
  // its last value, and deep nesting is refused.
  const std::string required = ErrorBody("Bad Request", "DNA string is required");
  struct BodyCase {
    std::string body;
    int status;
    std::string reply;
  } bodies[] = {
      {"", 400, bad},
      {"{", 400, bad},
      {"[1]", 400, bad},
      {"null", 400, required},
      {"{\"DNAString\": 5}", 400, bad},
      {"{\"DNAString\": \"x\", \"FLAGS\": 1.5}", 400, bad},
      {"{\"DID\": \"7\", \"DNAString\": \"x\"}", 400, bad},
      {"{\"dnastring\": \"x\", \"flags\": 2}", 400, ErrorBody("Bad Request", "invalid FLAGS value: 2")},
      {"{\"Unknown\": 1, \"FLAGS\": 2}", 400, required},
      {"{\"DNAString\": \"\"} trailing garbage", 400, required},
      {"{\"DNAString\": \"a\", \"DNAString\": \"\"}", 400, required},
      {std::string(1000000, '['), 400, bad},
  };
  for (const BodyCase& b : bodies) {
    Reply r = Post(port, "/v1/SaveDNA", b.body);
    // Only the first 40 bytes go into the message, because one body is a megabyte.
    EXPECT_EQ(r.status, b.status) << b.body.substr(0, 40);
    EXPECT_EQ(r.type, "application/json") << b.body.substr(0, 40);
    EXPECT_EQ(r.body, b.reply) << b.body.substr(0, 40);
  }
  // A text that is not UTF-8 and not DNA: a parse failure, answered 500.
  Reply r = Post(port, "/v1/savedna", "{\"DNAString\": \"\xff\xfe<>&\"}");
  // The body decodes, so the failure is in reading the DNA, and it is answered 500 rather than
  // 400.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.rfind("{\"Status\":\"error\",\"Error\":\"Internal Server Error\",\"Message\":\"failed to process DNA: "
                         "failed to create new investor from DNAString: ", 0),
            0u)
      << r.body;
  // The quoted input must not carry '<' raw anywhere in the reply.
  EXPECT_EQ(r.body.find('<'), std::string::npos);

  // Saving: the row, the same row again, new names only with the flag.
  const std::string annBee = Dna("Ann", "Bee", -9);
  // The first save on an empty store gets DID 1. Quote turns the DNA into a JSON string literal.
  r = Post(port, "/v1/SaveDNA", "{\"DNAString\": " + util::Quote(annBee) + "}");
  ASSERT_EQ(r.status, 200) << r.body;
  // SaveDNA answers with a text/plain type even though the body is JSON, and that is what is
  // expected here.
  EXPECT_EQ(r.type, "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "{\"RequestIndex\":0,\"Status\":\"success\",\"Message\":\"\",\"DID\":1}\n");
  // The command is matched whatever its case, and a trailing segment is ignored. Without FLAGS,
  // FirstName changes nothing: the row is still Ann's, as the count below confirms.
  r = Post(port, "/v1/SAVEDNA/extra", "{\"DNAString\": " + util::Quote(annBee) + ", \"FirstName\": \"Zed\"}");
  EXPECT_EQ(r.body, "{\"RequestIndex\":0,\"Status\":\"success\",\"Message\":\"\",\"DID\":1}\n");
  EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM DNA WHERE FirstName = 'Ann'"), 1);
  // FLAGS 1 applies the given name to the same row. The absent LastName is stored as an empty
  // string.
  r = Post(port, "/v1/SaveDNA", "{\"DNAString\": " + util::Quote(annBee) + ", \"FirstName\": \"Zed\", \"FLAGS\": 1}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM DNA WHERE FirstName = 'Zed' AND LastName = ''"), 1);
  // The row's ID is 64 characters long. It is the key CountExistingDNA looks up below.
  auto [idRow, ierr] = bench.store().QueryRow("SELECT ID FROM DNA WHERE DID = 1");
  std::string id;
  ASSERT_TRUE(ierr.ok() && idRow.Scan(&id).ok());
  EXPECT_EQ(id.size(), 64u);

  // The same ID twice plus "nope" counts 1, so repeats count once and unknown strings count
  // nothing.
  r = Post(port, "/v1/CountExistingDNA", "{\"DNAStrings\": [" + util::Quote(id) + "," + util::Quote(id) + ",\"nope\"]}");
  EXPECT_EQ(r.body, "{\"Status\":\"success\",\"Message\":\"\",\"Count\":1}\n");
  EXPECT_EQ(Post(port, "/v1/CountExistingDNA", "{}").body, "{\"Status\":\"success\",\"Message\":\"\",\"Count\":0}\n");
  // Spelled "Invalid" with a capital I, unlike SaveDNA's "invalid request payload".
  EXPECT_EQ(Post(port, "/v1/CountExistingDNA", "[").body, ErrorBody("Bad Request", "Invalid request payload"));

  // A batch: each element by itself.
  EXPECT_EQ(Post(port, "/v1/SaveDNABatch", "[]").body, "null\n");
  // Items are answered by position. The new Cy Dee gets DID 2. The item without a DNA string errs
  // but echoes its DID 42. Ann Bee again resolves to DID 1.
  r = Post(port, "/v1/SaveDNABatch",
           "[{\"DNAString\": " + util::Quote(Dna("Cy", "Dee", -10)) + "}, {\"DID\": 42}, {\"DNAString\": " +
               util::Quote(annBee) + "}]");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.type, "application/json");
  EXPECT_EQ(r.body,
            "[{\"RequestIndex\":0,\"Status\":\"success\",\"Message\":\"\",\"DID\":2},"
            "{\"RequestIndex\":1,\"Status\":\"error\",\"Message\":\"DNA string is required\",\"DID\":42},"
            "{\"RequestIndex\":2,\"Status\":\"success\",\"Message\":\"\",\"DID\":1}]\n")
      << r.body;
  // A batch with an item that does not decode, or that is no JSON to its
  // end, saves none of its items, the good ones before it neither.
  for (const std::string bad : {"{\"DID\": \"x\"}]", "5]", "{\"FLAGS\": 0.5}]", "{}"}) {
    // Each bad tail makes the whole array fail, including the Kim item before it, which the count
    // below confirms.
    r = Post(port, "/v1/SaveDNABatch", "[{\"DNAString\": " + util::Quote(Dna("Kim", "Lee", -14)) + "}, " + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, ErrorBody("Bad Request", "Invalid request payload")) << bad;
  }
  EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM DNA WHERE FirstName = 'Kim'"), 0);

  // Groups.
  const std::string cyDee = Dna("Cy", "Dee", -10), eve = Dna("Eve", "Fox", -11);
  // The list holds Eve twice, a string that is not DNA and Cy Dee, already saved as DID 2. Count
  // is 2, so the repeat and the failure (DID 0) are not counted.
  const std::string group = "{\"Name\": \"g1\", \"Description\": \"d\", \"DNAStrings\": [" + util::Quote(eve) + "," +
                            util::Quote(eve) + ",\"not dna\"," + util::Quote(cyDee) + "]}";
  r = Post(port, "/v1/SaveDNAGroup", group);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("\"IsNewGroup\":true"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"Result\":\"CreatedAndAdded\""), std::string::npos);
  EXPECT_NE(r.body.find("\"Result\":\"AddedToGroup\""), std::string::npos);
  EXPECT_NE(r.body.find("\"DID\":0,\"DNAString\":\"not dna\",\"Result\":\"error: "), std::string::npos);
  EXPECT_NE(r.body.find("\"Count\":2}\n"), std::string::npos);
  // The same save again finds the group, reports its members as AlreadyMember and keeps the count
  // at 2.
  r = Post(port, "/v1/SaveDNAGroup", group);
  EXPECT_NE(r.body.find("\"IsNewGroup\":false"), std::string::npos);
  EXPECT_NE(r.body.find("\"Result\":\"AlreadyMember\""), std::string::npos);
  EXPECT_NE(r.body.find("\"Count\":2}\n"), std::string::npos);
  // The description is the last save's, an absent one too.
  for (const char* desc : {"\"Description\": \"new\", ", ""}) {
    // A name-only body still resolves to GID 1. The stored description becomes the last save's,
    // and an empty string when none is sent.
    r = Post(port, "/v1/SaveDNAGroup", std::string("{") + desc + "\"Name\": \"g1\"}");
    EXPECT_NE(r.body.find("\"GID\":1,\"IsNewGroup\":false"), std::string::npos) << r.body;
    const std::string stored = *desc ? "new" : "";
    EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM InvestorGroups WHERE GroupName = 'g1' AND Description = '" + stored + "'"), 1)
        << desc;
  }
  // Names that differ in trailing blanks are other groups; letter case is
  // not a difference, and a no-break space weighs as a space.
  {
    // Trailing ASCII spaces make new groups. "G1" and "g1" followed by no-break spaces match
    // groups that already exist. "x" with a no-break space differs from "x" alone.
    struct NameCase {
      const char* name;
      bool isNew;
    } names[] = {{"g1 ", true},          {"g1  ", true}, {"g1\u00a0", false}, {"G1", false},
                 {"g1\u00a0\u00a0", false}, {"x", true},    {"x\u00a0", true}};
    for (const NameCase& n : names) {
      r = Post(port, "/v1/SaveDNAGroup", std::string("{\"Name\": \"") + n.name + "\", \"Description\": \"d\"}");
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_NE(r.body.find(n.isNew ? "\"IsNewGroup\":true" : "\"IsNewGroup\":false"), std::string::npos)
          << n.name << ": " << r.body;
    }
    // Only "g1", "g1 " and "g1  " exist, because the other g1 spellings matched one of them.
    EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM InvestorGroups WHERE GroupName LIKE 'g1%'"), 3);
    // g1 keeps the two members it got from the first save.
    EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM InvestorGroupMembers WHERE GID = 1"), 2);
  }
  // A body with no Name is refused before the DNA list is looked at.
  EXPECT_EQ(Post(port, "/v1/SaveDNAGroup", "{\"DNAStrings\": []}").body, ErrorBody("Bad Request", "GroupName is required"));
  // A group saved with no list answers with an empty array, not null.
  r = Post(port, "/v1/SaveDNAGroup", "{\"Name\": \"empty\"}");
  EXPECT_NE(r.body.find("\"DNAResults\":[],\"Count\":0}"), std::string::npos) << r.body;

  struct MemberCase {
    const char* cmd;
    std::string body;
    std::string reply;
  } members[] = {
      {"AddGroupMembers", "{\"GID\": 0, \"Members\": []}", ErrorBody("Bad Request", "GID must be a positive integer")},
      {"AddGroupMembers", "{\"GID\": 1, \"Members\": []}", ErrorBody("Bad Request", "Member list cannot be empty")},
      {"DeleteGroupMembers", "{\"GID\": 1}", ErrorBody("Bad Request", "Members list cannot be empty")},
      {"AddGroupMembers", "{\"GID\": 1, \"Members\": [1]}", "{\"Status\":\"success\",\"Message\":\"\"}\n"},
      {"AddGroupMembers", "{\"GID\": 1, \"Members\": [1]}", "{\"Status\":\"success\",\"Message\":\"No new members added\"}\n"},
      {"DeleteGroupMembers", "{\"GID\": 1, \"Members\": [1, 999]}", "{\"Status\":\"success\",\"Message\":\"\"}\n"},
  };
  // In order against group 1: the GID and list checks come first, then DNA 1 is added twice (the
  // second time reports nothing new), then DNA 1 and the absent 999 are removed without error.
  for (const MemberCase& m : members) {
    EXPECT_EQ(Post(port, std::string("/v1/") + m.cmd, m.body).body, m.reply) << m.cmd << " " << m.body;
  }
  // A DID without a row, and numbers past 32 bits that are none either (cut
  // to 32 bits, they would be group 1 and DNA 1, which is no member now).
  for (const char* body : {"{\"GID\": 1, \"Members\": [999]}", "{\"GID\": 1, \"Members\": [4294967297]}",
                           "{\"GID\": 4294967297, \"Members\": [1]}"}) {
    // 999 has no row. 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits. All three
    // cases must fail, so the full value is kept.
    r = Post(port, "/v1/AddGroupMembers", body);
    EXPECT_EQ(r.status, 500) << body;
    EXPECT_EQ(r.body.rfind("{\"Status\":\"error\",\"Error\":\"Internal Server Error\",\"Message\":\"Failed to add members: ", 0),
              0u)
        << body << " " << r.body;
  }
  // DNA 1 left group 1 above, and none of the failed adds put it back.
  EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM InvestorGroupMembers WHERE DID = 1"), 0);

  // Many clients saving one new DNA at once: one row, and every client gets
  // an answer (success, or a JSON error with its status).
  {
    const std::string body = "{\"DNAString\": " + util::Quote(Dna("Gus", "Hay", -12)) + "}";
    std::vector<std::thread> ts;
    std::vector<Reply> got(32);
    // Each thread writes only its own slot, got[i], and all threads are joined before the replies
    // are read.
    for (int i = 0; i < 32; ++i) ts.emplace_back([&, i] { got[i] = Post(port, "/v1/SaveDNA", body); });
    for (auto& th : ts) th.join();
    int ok = 0;
    for (const Reply& g : got) {
      // The comparison is a bool, added as 0 or 1.
      ok += g.status == 200;
      EXPECT_NE(g.status, 0) << "a client got no reply";
      EXPECT_FALSE(g.type.empty()) << g.status << " " << g.body;
      // Every reply, success or error, starts as a JSON object.
      EXPECT_EQ(g.body.rfind("{\"", 0), 0u) << g.body;
    }
    EXPECT_GE(ok, 1);
    // The concurrent saves of the same DNA leave exactly one row.
    EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM DNA WHERE FirstName = 'Gus'"), 1);
  }

  // Idle keep-alive connections do not hold back a new request.
  {
    // Twenty keep-alive clients each make one request and keep their connection open. A fresh
    // client with a ten-second read timeout must still be served.
    std::vector<std::unique_ptr<httplib::Client>> idle;
    for (int i = 0; i < 20; ++i) {
      idle.push_back(std::make_unique<httplib::Client>("127.0.0.1", port));
      idle.back()->set_keep_alive(true);
      ASSERT_TRUE(idle.back()->Get("/v1/"));
    }
    httplib::Client fresh("127.0.0.1", port);
    fresh.set_read_timeout(10);
    auto res = fresh.Post("/v1/CountExistingDNA", "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }

  // A body past 32 MiB: 413, and the server goes on.
  EXPECT_EQ(Post(port, "/v1/SaveDNA", std::string((32 << 20) + 16, ' ')).status, 413);
  // After the 413, an ordinary request is still answered.
  EXPECT_EQ(Post(port, "/v1/CountExistingDNA", "{}").status, 200);

  // The store's server gone: JSON 500 replies; back again: success.
  ASSERT_TRUE(bench.mysql().Stop().ok());
  // With MariaDB stopped, the save fails at its existence check and answers JSON 500.
  r = Post(port, "/v1/SaveDNA", "{\"DNAString\": " + util::Quote(Dna("Ida", "Jay", -13)) + "}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.type, "application/json");
  EXPECT_NE(r.body.find("failed to check DNA: "), std::string::npos) << r.body;
  ASSERT_TRUE(bench.mysql().Start().ok());
  // The same DNA saves once the server is back, so the failed attempt left nothing behind that
  // blocks it.
  r = Post(port, "/v1/SaveDNA", "{\"DNAString\": " + util::Quote(Dna("Ida", "Jay", -13)) + "}");
  EXPECT_EQ(r.status, 200) << r.body;

  // Shutdown: a body that is no object is refused and changes nothing; then
  // the reply, three seconds of service, and status 0.
  r = Post(port, "/v1/Shutdown", "[1]");
  // A body that is not an object is refused in plain text, and the later requests show the server
  // still running.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Invalid JSON\n");
  httplib::Client c("127.0.0.1", port);
  // A GET with a query string also triggers shutdown, and the log records its parameters.
  auto s = c.Get("/v1/shutdown?why=test");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, 200);
  EXPECT_EQ(s->body, "{\"Status\":\"shutdown initiated\"}\n");
  // At 1.5 seconds, inside the three seconds of service, the server still answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Post(port, "/v1/CountExistingDNA", "{}").status, 200);
  // The process must end with exit status 0.
  EXPECT_EQ(bench.server().Wait(20), 0);
  const std::string log = ReadFile(bench.work() / "quilld.err");
  EXPECT_NE(log.find("Received shutdown command with GET parameters:"), std::string::npos);
  EXPECT_NE(log.find("Application initialized successfully."), std::string::npos);
  // The data directory was found under the working directory: no error on the way.
  EXPECT_EQ(log.find("Error finding data directory"), std::string::npos) << log;
}

// The start-up's log names each step as it is taken, in this order.
TEST(QuilldProgram, StartUpLogsItsStepsInOrder) {
  quilldtest::Bench bench;
  bench.Start();
  ASSERT_FALSE(HasFatalFailure());

  const std::string log = ReadFile(bench.work() / "quilld.err");
  const std::string p = std::to_string(bench.port());
  // `at` moves past each line it finds, so every line must come after the previous one. A line
  // logged out of order is not found.
  size_t at = 0;
  for (const std::string& line : std::vector<std::string>{
           "Initializing the application...\n", "Application initialized successfully.\n",
           "Server configured to run on port " + p + "\n", "Setting up Swagger UI routes...\n",
           "Setting up Quill Server routes...\n", "Enabling CORS middleware...\n",
           "Server starting on port " + p + "...\n"}) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "no \"" << line << "\" after byte " << at << " of\n" << log;
    at = found + line.size();
  }
}

TEST(QuilldProgram, NoDataDirectorySaysWhereItLooked) {
  std::string t = (fs::temp_directory_path() / "quilld-nodata-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, hence the writable buffer. The directory gets config and
  // extres but no data/.
  const fs::path work = ::mkdtemp(t.data());
  fs::copy_file(fs::path(VIREO_FIXTURES_DIR) / "simulator" / "config.json5", work / "config.json5");
  fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "extres.json5.example", work / "extres.json5");
  // Port 1 is never reached: start-up fails first, with exit status 1.
  auto r = testsupport::RunProgram(kBin, work, {"-port", "1"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Each fragment must appear somewhere in stderr. The working directory is given in canonical
  // form, as the message names it.
  for (const std::string& part : std::vector<std::string>{
           "Error finding data directory: data directory not found in '", "will use default directory: \"\"\n",
        "db.Init returned error: open ", "/data/misubclasses.csv: no such file or directory\n",
        "CSV database file: none named, and no data/vireodb.csv in the working directory " +
            fs::canonical(work).string() + ", so it was looked for beside the program: "}) {
    EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
  }
  // Reached even after failed EXPECTs, because none of them stop the test.
  fs::remove_all(work);
}

TEST(QuilldProgram, VersionAndBadFlags) {
  std::string t = (fs::temp_directory_path() / "quilld-flags-XXXXXX").string();
  const fs::path work = ::mkdtemp(t.data());
  // -v prints the version and exits 0 in an empty directory, with no config present.
  auto r = testsupport::RunProgram(kBin, work, {"-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("quilld - Quill Server | version 3.5-", 0), 0u) << r.out;
  // A port that is not a number gives exit status 2 and the usage text, which names the default
  // port.
  r = testsupport::RunProgram(kBin, work, {"-port", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("port to listen on (default 8200)"), std::string::npos) << r.err;
  fs::remove_all(work);
}

}  // namespace
