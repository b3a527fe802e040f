// quilld as a program under clients that are not polite: bodies of every size,
// type and encoding, pipelined requests, requests without a body, floods of
// headers, ranges, many clients at once, a second server on its port, ports
// out of range, the data directory of -db, and Shutdown without a body.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "quilld/quilld_server.h"
#include "support/raw_http.h"

namespace {

namespace fs = std::filesystem;
using quilldtest::Dna;
using quilldtest::kBin;
using testsupport::Conn;
using testsupport::ReadFile;

std::string request(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& type = "application/json", const std::string& extra = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: a\r\nContent-Type: " + type + "\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A request line and headers with no Content-Length and no chunked encoding.
std::string bodiless(const std::string& method, const std::string& path) {
  return method + " " + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
}

// The SaveDNA body of the k-th of 46 different investors.
std::string saveBody(const std::string& first, int k) {
  return "{\"DNAString\": " + util::Quote(Dna(first, "Zed", -8 - k % 23, k >= 23)) + "}";
}

TEST(QuilldHTTP, HostileClients) {
  quilldtest::Bench bench;
  bench.Start();
  ASSERT_FALSE(HasFatalFailure());
  const int port = bench.port();
  const std::string subclasses = quilldtest::Send(port, "POST", "/v1/GetMInfluencerSubclasses").body;
  ASSERT_EQ(subclasses.rfind("{\"Status\":\"success\"", 0), 0u) << subclasses;

  // Bodies are one JSON value whatever their type: a form-encoded body past
  // 8 KiB is read like any other, and the limit is exactly 32 MiB.
  {
    std::vector<std::string> dnas;
    for (int i = 0; i < 140; ++i) dnas.push_back(util::Quote(Dna("Form", "", 1000 + i)));
    std::string list = "{\"DNAStrings\": [";
    for (size_t i = 0; i < dnas.size(); ++i) list += (i ? ", " : "") + dnas[i];
    list += "]}";
    ASSERT_GT(list.size(), 8193u);
    const std::string exact = saveBody("Exact", 0);
    const std::string padded = exact + std::string((32 << 20) - exact.size(), ' ');
    const std::string count0 = "{\"Status\":\"success\",\"Message\":\"\",\"Count\":0}\n";
    struct Case {
      const char* what;
      std::string path, type, body;
      int status;
    } cases[] = {
        {"form-encoded list past 8 KiB", "/v1/CountExistingDNA", "application/x-www-form-urlencoded", list, 200},
        {"form-encoded, 32 MiB", "/v1/SaveDNA", "application/x-www-form-urlencoded", padded, 200},
        {"JSON, 32 MiB and a byte", "/v1/SaveDNA", "application/json", padded + " ", 413},
        {"form-encoded, 32 MiB and a byte", "/v1/SaveDNA", "application/x-www-form-urlencoded", padded + " ", 413},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      Conn c(port);
      c.Send(request("POST", k.path, k.body, k.type));
      Conn::Reply r = c.Read();
      EXPECT_EQ(r.status, k.status) << r.body.substr(0, 300);
      if (k.path == "/v1/CountExistingDNA") {
        EXPECT_EQ(r.body, count0);
      }
      if (k.status == 413) {
        EXPECT_EQ(r.body, "request body larger than 33554432 bytes\n");
      }
    }
    EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM DNA WHERE FirstName = 'Exact'"), 1);
  }

  // Chunked and compressed bodies; chunk sizes may have leading zeros, and
  // every Content-Encoding line counts.
  {
    const std::string body = saveBody("Chunk", 1);
    Conn c(port);
    ASSERT_TRUE(c.Send("POST /v1/SaveDNA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       util::Sprintf("%016x\r\n", body.size()) + body + "\r\n000\r\n\r\n"));
    EXPECT_EQ(c.Read().status, 200);
    EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM DNA WHERE FirstName = 'Chunk'"), 1);
    Conn big(port);
    testsupport::SendBody(big, "POST /v1/SaveDNA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n",
                          (32 << 20) + 1, true, ' ');
    EXPECT_EQ(big.Read().status, 413);
    Conn gz(port);
    gz.Send(request("POST", "/v1/SaveDNA", std::string(64, '\x1f'), "application/json", "Content-Encoding: gzip\r\n"));
    Conn::Reply r = gz.Read();
    EXPECT_EQ(r.status, 415);
    EXPECT_NE(r.head.find("Access-Control-Allow-Origin: *"), std::string::npos) << r.head;
    Conn second(port);
    second.Send(request("POST", "/v1/SaveDNA", std::string(64, '\x1f'), "application/json",
                        "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n"));
    EXPECT_EQ(second.Read().status, 415);
  }

  // Two requests in one write: both answered in order, both run.
  {
    Conn c(port);
    ASSERT_TRUE(c.Send(bodiless("GET", "/v1/") + request("POST", "/v1/SaveDNA", saveBody("Piped", 2))));
    Conn::Reply first = c.Read();
    EXPECT_EQ(first.status, 404);
    EXPECT_EQ(first.body, "Command not recognized\n");
    Conn::Reply second = c.Read();
    EXPECT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM DNA WHERE FirstName = 'Piped'"), 1);
    // Requests without a body that ask to be told to go on: each answered,
    // and the one after them too.
    const std::string expect = "Expect: 100-continue\r\n";
    ASSERT_TRUE(c.Send("GET /v1/ HTTP/1.1\r\nHost: a\r\n" + expect + "\r\n" +
                       request("POST", "/v1/GetMInfluencerSubclasses", "", "application/json", expect) +
                       bodiless("POST", "/v1/GetMInfluencerSubclasses")));
    EXPECT_EQ(c.Read().body, "Command not recognized\n");
    EXPECT_EQ(c.Read().body, subclasses);
    EXPECT_EQ(c.Read().body, subclasses);
  }

  // No Content-Length and no chunked encoding: no body, answered at once.
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    SCOPED_TRACE(method);
    Conn c(port);
    ASSERT_TRUE(c.Send(bodiless(method, "/v1/GetMInfluencerSubclasses") + bodiless(method, "/v1/GenerateRandomName") +
                       bodiless(method, "/v1/GetGroupByName")));
    Conn::Reply sub = c.Read();
    EXPECT_EQ(sub.status, 200);
    EXPECT_EQ(sub.body, subclasses);
    Conn::Reply name = c.Read();
    EXPECT_NE(name.status, 0);
    EXPECT_EQ(name.body.rfind("{\"Status\":", 0), 0u) << name.body;
    Conn::Reply group = c.Read();
    if (std::string(method) == "POST") {
      EXPECT_EQ(group.status, 400);
    } else {
      EXPECT_EQ(group.status, 405);
      EXPECT_EQ(group.body, quilldtest::ErrorBody("Method Not Allowed", "Invalid request method"));
    }
  }

  // Ranges are not served, on a command or on a page file.
  {
    const std::string page = quilldtest::Send(port, "GET", "/swagger/index.html").body;
    ASSERT_FALSE(page.empty());
    Conn c(port);
    ASSERT_TRUE(c.Send("POST /v1/GetMInfluencerSubclasses HTTP/1.1\r\nHost: a\r\nRange: bytes=0-5\r\n\r\n"
                       "GET /swagger/index.html HTTP/1.1\r\nHost: a\r\nRange: bytes=0-1,3-4,6-7,9-10\r\n\r\n"));
    Conn::Reply cmd = c.Read();
    EXPECT_EQ(cmd.status, 200);
    EXPECT_EQ(cmd.body, subclasses);
    Conn::Reply file = c.Read();
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, page);
  }

  // Header lines are bounded, and the server goes on.
  {
    std::string many = "POST /v1/GetMInfluencerSubclasses HTTP/1.1\r\nHost: a\r\n";
    for (int i = 0; i < 5000; ++i) many += "X-Many-" + std::to_string(i) + ": v\r\n";
    Conn c(port);
    c.Send(many + "\r\n");
    EXPECT_EQ(c.Read().status, 431);
    EXPECT_EQ(quilldtest::Send(port, "POST", "/v1/GetMInfluencerSubclasses").status, 200);
  }

  // Many clients saving DNAs of their own at once: each gets its own answer.
  {
    const int n = 32;
    std::vector<std::thread> ts;
    std::vector<quilldtest::Reply> got(n);
    for (int i = 0; i < n; ++i) {
      ts.emplace_back([&, i] { got[i] = quilldtest::Post(port, "/v1/SaveDNA", saveBody("Own" + std::to_string(i), 3 + i)); });
    }
    for (auto& t : ts) t.join();
    std::set<int64_t> dids;
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(got[i].status, 200) << got[i].body;
      const int64_t did = bench.Count("SELECT DID FROM DNA WHERE FirstName = 'Own" + std::to_string(i) + "'");
      EXPECT_EQ(got[i].body, util::Sprintf("{\"RequestIndex\":0,\"Status\":\"success\",\"Message\":\"\",\"DID\":%d}\n", did));
      dids.insert(did);
    }
    EXPECT_EQ(dids.size(), static_cast<size_t>(n));
  }

  // 200 clients connected at once, then each asks: every one is answered.
  {
    const int n = 200;
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < n; ++i) {
      conns.push_back(std::make_unique<Conn>(port));
      ASSERT_TRUE(conns.back()->ok()) << i;
    }
    std::vector<std::thread> ts;
    std::atomic<int> answered{0};
    for (int i = 0; i < n; ++i) {
      ts.emplace_back([&, i] {
        if (conns[i]->Send(bodiless("POST", "/v1/GetMInfluencerSubclasses")) && conns[i]->Read().body == subclasses) {
          ++answered;
        }
      });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(answered.load(), n);
  }

  // A second server on the port ends with the failure to listen; the first
  // goes on serving.
  {
    auto r = testsupport::RunProgram(kBin, bench.work(), {"-port", std::to_string(port)});
    EXPECT_EQ(r.status, 1);
    const std::string want = util::Sprintf(
        "listening on 127.0.0.1:%d and serving failed: listen tcp 127.0.0.1:%d: bind: Address already in use", port,
        port);
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    EXPECT_EQ(quilldtest::Send(port, "POST", "/v1/GetMInfluencerSubclasses").body, subclasses);
  }

  // Ports out of range end the program after the stores were opened; -db only
  // locates the data directory.
  {
    const fs::path nowhere = bench.work() / "nowhere";
    struct Case {
      std::vector<std::string> args;
      std::string port;
      std::string missedIn;  // where the search failed, "" when it found one
    } cases[] = {
        // Without -db the search starts beside the program, where there is none,
        // and the data/ of the working directory is the one found: no error.
        {{"-port", "0"}, "0", ""},
        {{"-port", "70000"}, "70000", ""},
        {{"-db", (bench.work() / "data" / "other.csv").string(), "-port", "0"}, "0", ""},
        {{"-db", bench.work().string(), "-port", "0"}, "0", ""},
        {{"-db", nowhere.string(), "-port", "70000"}, "70000", nowhere.string()},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.args[1]);
      auto r = testsupport::RunProgram(kBin, bench.work(), k.args);
      EXPECT_EQ(r.status, 1);
      const size_t init = r.err.find("Application initialized successfully.");
      const size_t bad = r.err.find("Invalid port number: " + k.port + ". Port must be between 1 and 65535.");
      ASSERT_NE(init, std::string::npos) << r.err;
      ASSERT_NE(bad, std::string::npos) << r.err;
      EXPECT_LT(init, bad);
      if (k.missedIn.empty()) {
        EXPECT_EQ(r.err.find("Error finding data directory"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("will use default directory"), std::string::npos) << r.err;
      } else {
        EXPECT_NE(r.err.find(util::Sprintf(
                      "Error finding data directory: data directory not found in '%s' or '../bin'\n", k.missedIn)),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("will use default directory: \"\"\n"), std::string::npos) << r.err;
      }
    }
  }

  // A SaveDNA hidden behind a request of doubtful framing or past the bounds
  // of a head is never run: the one reply refuses the first request, CORS
  // headers included, and the connection ends.
  {
    const std::string hidden = request("POST", "/v1/SaveDNA", saveBody("Hidden", 40));
    const std::string head = "POST /v1/GetMInfluencerSubclasses HTTP/1.1\r\nHost: a\r\n";
    std::string pairs = "GET /v1/GetMInfluencerSubclasses?";
    for (int i = 0; i < 2000; ++i) pairs += "k=v&";
    struct Case {
      const char* what;
      std::string request;
      int status;
    } cases[] = {
        {"two lengths", head + "Content-Length: 0\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n",
         400},
        {"two lengths, the longer first",
         head + "Content-Length: " + std::to_string(hidden.size()) + "\r\nContent-Length: 0\r\n\r\n", 400},
        {"a length and chunked", head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"a blank before the colon", head + "Transfer-Encoding : chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
        {"gzip coding", head + "Transfer-Encoding: gzip\r\n\r\n", 501},
        {"a length that is no number", head + "Content-Length: abc\r\n\r\n", 400},
        {"2,000 query pairs", pairs + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
        {"30,000 bare &", "GET /v1/GetMInfluencerSubclasses?" + std::string(30000, '&') + " HTTP/1.1\r\nHost: a\r\n\r\n",
         414},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      Conn c(port);
      ASSERT_TRUE(c.Send(k.request + hidden));
      Conn::Reply r = c.Read();
      EXPECT_EQ(r.status, k.status) << r.head;
      EXPECT_NE(r.head.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << r.head;
      EXPECT_NE(r.head.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << r.head;
      EXPECT_TRUE(c.AtEnd());
    }
    EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM DNA WHERE FirstName = 'Hidden'"), 0);
  }

  // Shutdown by POST without a body: the reply, and status 0 three seconds on.
  {
    Conn c(port);
    ASSERT_TRUE(c.Send(bodiless("POST", "/v1/Shutdown")));
    Conn::Reply r = c.Read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"Status\":\"shutdown initiated\"}\n");
    EXPECT_EQ(bench.server().Wait(20), 0);
    EXPECT_NE(ReadFile(bench.work() / "quilld.err").find("Received shutdown command with POST data: {}"),
              std::string::npos);
  }
}

}  // namespace
