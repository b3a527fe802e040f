// quilld's bounds on what clients may hold: descriptors (the open-file
// limit, and connections that never send a whole request head), the memory of
// request bodies in progress, the length of a token quoted back, and what a
// log line may show raw, the list items and keys of one request and the lines
// of its log. The time-out and the body budget are made small
// through the settings the tests give quilld, so nothing here waits long.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "quilld/process_memory.h"
#include "quilld/quilld_server.h"
#include "support/raw_http.h"
#include "support/sanitizer.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Conn;
using testsupport::ReadFile;
using testsupport::WaitUntil;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kBudget = 40 * kMiB;

// The soft and hard limits of open files of a process, from /proc.
std::pair<std::string, std::string> openFileLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream words(line.substr(14));
    std::string soft, hard;
    words >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

using quilldtest::StatusKiB;

std::string head(const std::string& path, size_t length, const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n" + extra +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string request(const std::string& path, const std::string& body) { return head(path, body.size()) + body; }

// A SaveDNA body of exactly size bytes: a DNA string padded with blanks.
std::string paddedSave(const std::string& first, size_t size) {
  std::string body = "{\"DNAString\": " + util::Quote(quilldtest::Dna(first, "Pad", -9)) + "}";
  body.resize(size, ' ');
  return body;
}

class QuilldLimits : public ::testing::Test {
 protected:
  // The body budget quilld is given, and the span of a body's least pace in
  // milliseconds (0: quilld's own).
  virtual size_t budget() const { return kBudget; }
  virtual int bodyWindowMs() const { return 0; }
  // The head time-out in milliseconds.
  virtual int headTimeoutMs() const { return 1000; }
  // Past how many connections at once a new one's threads are taken as not
  // made (0: never).
  virtual int threadCeiling() const { return 0; }

  void SetUp() override {
    ::setenv("VIREO_QUILLD_HEAD_TIMEOUT_MS", std::to_string(headTimeoutMs()).c_str(), 1);
    ::setenv("VIREO_QUILLD_BODY_BUDGET", std::to_string(budget()).c_str(), 1);
    if (bodyWindowMs() > 0) ::setenv("VIREO_QUILLD_BODY_WINDOW_MS", std::to_string(bodyWindowMs()).c_str(), 1);
    if (threadCeiling() > 0) ::setenv("VIREO_QUILLD_THREAD_CEILING", std::to_string(threadCeiling()).c_str(), 1);
    util::Error err = quilldtest::StartWithStore(mysql_);
    ASSERT_TRUE(err.ok()) << err.Message();
    dbname_ = std::make_unique<testsupport::ScratchDatabase>("quilld");
    ASSERT_TRUE(dbname_->Err().ok()) << dbname_->Err().Message();
    work_ = quilldtest::MakeWorkDir(mysql_, dbname_->Name());
    // quilld starts under a soft limit of open files below its hard one,
    // as a login shell's usual 1,024 is.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    rlimit low = own;
    low.rlim_cur = std::min<rlim_t>(own.rlim_max, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    // With detailed logging, which quotes the most request text.
    q_.Start(work_, "-L");
    ::setrlimit(RLIMIT_NOFILE, &own);
    ASSERT_TRUE(q_.Ready()) << ReadFile(work_ / "quilld.err");
    lowered_ = low.rlim_cur < low.rlim_max;
  }
  void TearDown() override {
    ::unsetenv("VIREO_QUILLD_HEAD_TIMEOUT_MS");
    ::unsetenv("VIREO_QUILLD_BODY_BUDGET");
    ::unsetenv("VIREO_QUILLD_BODY_WINDOW_MS");
    ::unsetenv("VIREO_QUILLD_THREAD_CEILING");
  }
  ~QuilldLimits() override {
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
  }

  testsupport::PrivateMySQLServer mysql_;
  std::unique_ptr<testsupport::ScratchDatabase> dbname_;
  fs::path work_;
  quilldtest::Server q_;
  bool lowered_ = false;
};

TEST_F(QuilldLimits, ClientsCannotHoldWhatOthersNeed) {
  const int port = q_.port;
  const pid_t pid = q_.pid;

  // The soft limit of open files is raised to the hard one at start-up.
  {
    const auto [soft, hard] = openFileLimits(pid);
    ASSERT_FALSE(hard.empty());
    if (lowered_) {
      EXPECT_EQ(soft, hard);
    }
  }

  // A connection without a whole request head is closed after the time-out,
  // whether it sends nothing or a header line now and then; so is a
  // keep-alive connection idle after its reply. Once a request's head has
  // come, the head time-out is over: its body may come later, within the
  // body's own pace.
  {
    Conn silent(port);
    ASSERT_TRUE(silent.ok());
    EXPECT_TRUE(silent.ClosedWithin(60));
    EXPECT_EQ(silent.Pending(), "");

    Conn trickle(port);
    ASSERT_TRUE(trickle.Send("GET /v1/GenerateRandomName HTTP/1.1\r\nHost: a\r\n"));
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
      closed = !trickle.Send("X-Slow-" + std::to_string(i) + ": v\r\n") || trickle.ClosedWithin(0);
      if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(closed) << "a head sent a line every 0.3 s stays open";
    EXPECT_EQ(trickle.Pending(), "");

    Conn idle(port);
    ASSERT_TRUE(idle.Send("POST /v1/GetMInfluencerSubclasses HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_TRUE(idle.ClosedWithin(60));
    EXPECT_EQ(idle.Read().status, 200);

    const std::string body = "{\"Metrics\": [\"USDJPYEXClose\"]}";
    Conn late(port);
    ASSERT_TRUE(late.Send(head("/v1/GetMInfluencerSubclasses", body.size())));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(late.Send(body));
    Conn::Reply r = late.Read();
    EXPECT_EQ(r.status, 200) << r.body;
  }

  // The bodies in progress together are bounded: past the budget a request
  // is answered 503 with Retry-After, at once when its length says so (as
  // soon as the body held before it has come), or once its chunks pass it.
  // The budget is free again when the holder's request ends.
  //
  // Each request is written out before its connection opens: the head
  // time-out counts from the connection, and copying tens of megabytes under
  // a sanitizer on a busy machine can take longer than that.
  {
    // The holder's body keeps five times the least pace while it holds the
    // budget, 2,500 blanks a second of a tail that lasts far longer than this
    // takes: one that stopped would be answered 408 within its span, which a
    // slow build can spend refusing the others.
    constexpr size_t kTail = kMiB;
    const std::string held = paddedSave("Held", 30 * kMiB);
    const std::string holding = head("/v1/SaveDNA", held.size() + kTail) + held;
    Conn holder(port);
    ASSERT_TRUE(holder.Send(holding));
    std::atomic<bool> letGo{false};
    size_t kept = 0;
    std::thread keeper([&] {
      const std::string blanks(250, ' ');
      while (!letGo && kept + blanks.size() < kTail && holder.Send(blanks)) {
        kept += blanks.size();
        std::this_thread::sleep_for(100ms);
      }
    });
    // Ended on every way out of the block, a failed assertion's too.
    struct Stop {
      std::atomic<bool>& letGo;
      std::thread& keeper;
      ~Stop() {
        letGo = true;
        if (keeper.joinable()) keeper.join();
      }
    } stop{letGo, keeper};
    int status = 0;
    Conn::Reply refused;
    // A slow build may take a while to read the holder's body.
    for (const auto until = std::chrono::steady_clock::now() + 60s; status != 503 && std::chrono::steady_clock::now() < until;) {
      Conn asker(port);
      ASSERT_TRUE(asker.Send(head("/v1/SaveDNA", 16 * kMiB, "Expect: 100-continue\r\n")));
      refused = asker.Read();
      status = refused.status;
      if (status != 503) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status, 503) << refused.head;
    EXPECT_NE(refused.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refused.head;
    EXPECT_NE(refused.head.find("Access-Control-Allow-Origin: *"), std::string::npos) << refused.head;
    EXPECT_EQ(refused.body, "the request bodies in progress would pass 41943040 bytes: try again later\n");

    Conn chunked(port);
    ASSERT_TRUE(testsupport::SendBody(
        chunked, "POST /v1/SaveDNA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 12 * kMiB, true, ' '));
    Conn::Reply r = chunked.Read();
    EXPECT_EQ(r.status, 503) << r.head;
    EXPECT_NE(r.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << r.head;

    const std::string afterBody = paddedSave("After", 30 * kMiB);
    const std::string afterHead = head("/v1/SaveDNA", afterBody.size(), "Expect: 100-continue\r\n");
    letGo = true;
    keeper.join();
    ASSERT_TRUE(holder.Send(std::string(kTail - kept, ' ')));
    r = holder.Read();
    EXPECT_EQ(r.status, 200) << r.body;
    // The holder's request ends just after its reply has gone, and the
    // budget is held until then: a head that comes first is refused 503, and
    // asked again (its body waits for "100 Continue") until it is let in.
    std::unique_ptr<Conn> after;
    bool letIn = false;
    for (const auto until = std::chrono::steady_clock::now() + 60s; !letIn && std::chrono::steady_clock::now() < until;) {
      after = std::make_unique<Conn>(port);
      ASSERT_TRUE(after->Send(afterHead));
      r = after->Read();
      letIn = r.status == 100;
      if (!letIn) {
        EXPECT_EQ(r.status, 503) << r.head;
        std::this_thread::sleep_for(100ms);
      }
    }
    ASSERT_TRUE(letIn) << "the budget was not free again after the holder's request";
    ASSERT_TRUE(after->Send(afterBody));
    r = after->Read();
    EXPECT_EQ(r.status, 200) << r.body;
  }

  // One large request costs not much more than its body at its peak, and
  // its memory goes back when it is done: a body that is mostly blanks, and
  // one that is one long DNA string (which the engine's parse copies). A
  // sanitizer's allocator and shadow memory are not what is measured here.
  if (!testsupport::kUnderSanitizer) {
    std::string dna = "{\"DNAString\": \"" + quilldtest::Dna("Huge", "Rss", -9);
    dna.resize(32 * kMiB - 2, 'x');
    dna += "\"}";
    struct Case {
      const char* what;
      std::string body;
      int64_t peakBound;  // above the resident size before it, in KiB
    } cases[] = {
        {"blanks", paddedSave("Blank", 32 * kMiB), 48 * 1024},
        {"a long DNA string", std::move(dna), 144 * 1024},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      const int64_t before = StatusKiB(pid, "VmRSS");
      ASSERT_GT(before, 0);
      const std::string sent = request("/v1/SaveDNA", k.body);
      testsupport::WriteFile("/proc/" + std::to_string(pid) + "/clear_refs", "5");  // the peak from here on
      Conn c(port);
      ASSERT_TRUE(c.Send(sent));
      EXPECT_NE(c.Read().status, 0);
      EXPECT_LT(StatusKiB(pid, "VmHWM") - before, k.peakBound);
      // The request ends just after its reply has gone.
      int64_t after = 0;
      WaitUntil([&] { return (after = StatusKiB(pid, "VmRSS")) - before < 8 * 1024; });
      EXPECT_LT(after - before, 8 * 1024) << "KiB kept";
    }
  }

  // A token is quoted back, and into the log, with at most 256 bytes of it.
  {
    const std::string digits(100000, '7');
    struct Case {
      std::string path, body;
      std::string quoted;  // what the reply says, up to where the token starts
      bool cut = true;     // the token is quoted, cut (else not at all)
    } cases[] = {
        {"/v1/GetGroupMembers", "{\"GID\": " + digits + ", \"Count\": 5}",
         "Invalid request payload: number overflow parsing '"},
        {"/v1/SaveFund", "{\"FundName\": \"F\", \"GID\": " + digits + "}",
         "Invalid JSON: number overflow parsing '"},
        // A name longer than its column is refused by its bound, not quoted.
        {"/v1/SaveFund", "{\"FundName\": \"" + std::string(100000, 'f') + "\", \"BaseCurrency\": \"USD\", \"GID\": 1}",
         "FundName must be at most 128 characters", false},
        {"/v1/SaveDNA", "{\"FLAGS\": -" + digits + "}", "", false},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.path + " " + k.body.substr(0, 30));
      Conn c(port);
      ASSERT_TRUE(c.Send(request(k.path, k.body)));
      Conn::Reply r = c.Read();
      EXPECT_GE(r.status, 400);
      EXPECT_LT(r.body.size(), 1000u) << r.body.substr(0, 300);
      EXPECT_NE(r.body.find(k.quoted), std::string::npos) << r.body.substr(0, 300);
      if (k.cut) {
        EXPECT_NE(r.body.find(" (100000 bytes)"), std::string::npos) << r.body.substr(0, 300);
      }
    }
    // A group saved twice with a long DNA string: its log reports the
    // strings, the stored group found and the reply.
    const std::string group = "{\"Name\": \"long\", \"Description\": \"" + std::string(200, 'd') + "\", \"DNAStrings\": [" +
                              util::Quote(quilldtest::Dna("Long", "Grp", -9) + std::string(100000, 'x')) + "]}";
    for (int i = 0; i < 2; ++i) {
      Conn c(port);
      ASSERT_TRUE(c.Send(request("/v1/SaveDNAGroup", group)));
      EXPECT_EQ(c.Read().status, 200);
    }
    std::istringstream log(ReadFile(work_ / "quilld.err"));
    size_t longest = 0;
    for (std::string line; std::getline(log, line);) longest = std::max(longest, line.size());
    EXPECT_LT(longest, 1000u);
  }

  // A format character in request text is escaped in the log, as a control
  // character is: an override that would turn the rest of the line around, a
  // zero-width space that would hide a break in a word.
  {
    const std::string text = "[\"" + std::string("rtl\xe2\x80\xae") + "x" + "\xe2\x80\x8b" "1\n";
    Conn c(port);
    ASSERT_TRUE(c.Send(request("/v1/SaveDNA", text)));
    EXPECT_EQ(c.Read().status, 400);
    const std::string log = ReadFile(work_ / "quilld.err");
    EXPECT_NE(log.find("rtl\\u202ex\\u200b1"), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_EQ(log.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_EQ(log.find("\xe2\x80\x8b"), std::string::npos);
  }

  // A client that asks for replies and takes none of them cannot hold its
  // connection either: it ends once nothing has been taken for the time-out.
  {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const auto open = std::distance(fs::directory_iterator(fds), fs::directory_iterator());
    Conn greedy(port);
    std::string asks;
    for (int i = 0; i < 40; ++i) asks += "GET /swagger/swagger-ui-bundle.js HTTP/1.1\r\nHost: a\r\n\r\n";
    ASSERT_TRUE(greedy.Send(asks));
    auto held = open;
    WaitUntil([&] { return (held = std::distance(fs::directory_iterator(fds), fs::directory_iterator())) <= open; });
    EXPECT_LE(held, open) << "descriptors still held for a client that reads nothing";
  }

  // Idle connections cannot lock other clients out: with the limit of open
  // files lowered under what they take, a request that waits behind them is
  // answered once they have timed out.
  {
    rlimit lim{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &lim), 0);
    const auto open = std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"), fs::directory_iterator());
    rlimit low = lim;
    low.rlim_cur = static_cast<rlim_t>(open) + 40;
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
    std::vector<std::unique_ptr<Conn>> idle;
    for (int i = 0; i < 100; ++i) {
      idle.push_back(std::make_unique<Conn>(port));
      ASSERT_TRUE(idle.back()->ok()) << i;
    }
    Conn asker(port);
    ASSERT_TRUE(asker.Send("POST /v1/GetMInfluencerSubclasses HTTP/1.1\r\nHost: a\r\n\r\n"));
    Conn::Reply r = asker.Read();
    EXPECT_EQ(r.status, 200) << r.head;
    idle.clear();
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &lim, nullptr), 0);
  }
}

// The JSON of one 32 MiB body (the largest the server takes) that repeats
// item between open and close, with sep between the items.
std::string filled(const std::string& open, const std::string& item, const std::string& close) {
  std::string body = open;
  const size_t room = 32 * kMiB - open.size() - close.size();
  body.reserve(32 * kMiB);
  while (body.size() + item.size() + 1 <= open.size() + room) {
    if (body.size() > open.size()) body += ',';
    body += item;
  }
  return body + close;
}

// n items joined by commas, each made by item(i), between open and close.
template <class F>
std::string joinedItems(const std::string& open, int64_t n, F item, const std::string& close) {
  std::string body = open;
  for (int64_t i = 0; i < n; ++i) body += (i ? "," : "") + item(i);
  return body + close;
}

int64_t logLines(const fs::path& file) {
  const std::string log = ReadFile(file);
  return std::count(log.begin(), log.end(), '\n');
}

TEST_F(QuilldLimits, ARequestAsksForNoMoreThanItsBodyBounds) {
  const int port = q_.port;
  const pid_t pid = q_.pid;
  const std::string items = "more than 200000 list items in one request";
  const std::string oneObject = "more than 100 keys in one object";
  const std::string allKeys = "more than 2000000 object keys in one request";
  std::string keys100 = joinedItems("{", 100, [](int64_t i) { return "\"k" + std::to_string(i) + "\":0"; }, "}");

  // Past a bound the request is refused while its body is read: 413 with
  // the error body and the CORS headers, at a cost of about its body.
  struct Case {
    const char* path;
    std::string body;
    std::string refusal;
    int64_t peakBound = 64 * 1024;  // above the resident size before it, in KiB
  } cases[] = {
      {"/v1/SaveDNABatch", filled("[", "{}", "]"), items},
      {"/v1/CountExistingDNA", filled("{\"DNAStrings\": [", "\"\"", "]}"), items},
      {"/v1/SaveDNAGroup", filled("{\"Name\": \"g\", \"DNAStrings\": [", "\"\"", "]}"), items},
      {"/v1/AddGroupMembers", filled("{\"GID\": 1, \"Members\": [", "1", "]}"), items},
      {"/v1/DeleteGroupMembers", filled("{\"GID\": 1, \"Members\": [", "1", "]}"), items},
      {"/v1/GetMInfluencerSubclasses", filled("{\"Metrics\": [", "\"\"", "]}"), items},
      {"/v1/SaveDNA", "{\"x\": [" + joinedItems("", 200001, [](int64_t) { return std::string("0"); }, "") + "]}", items},
      {"/v1/SaveDNA", joinedItems("{", 101, [](int64_t i) { return "\"k" + std::to_string(i) + "\":0"; }, "}"), oneObject},
      {"/v1/SaveFund", filled("{", "\"k\":0", "}"), oneObject},
      {"/v1/SaveDNA", joinedItems("[", 20001, [&](int64_t) { return keys100; }, "]"), allKeys, 160 * 1024},
      {"/v1/Shutdown", "{\"a\": [" + joinedItems("", 200001, [](int64_t) { return std::string("0"); }, "") + "]}", items},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.path) + " " + k.body.substr(0, 30));
    const int64_t before = StatusKiB(pid, "VmRSS");
    // Written out before the connection opens, which starts the head time-out.
    const std::string sent = request(k.path, k.body);
    testsupport::WriteFile("/proc/" + std::to_string(pid) + "/clear_refs", "5");
    Conn c(port);
    ASSERT_TRUE(c.Send(sent));
    Conn::Reply r = c.Read();
    EXPECT_EQ(r.status, 413) << r.body.substr(0, 300);
    // Compared whole, shown cut: a body served whole may answer with as much.
    EXPECT_TRUE(r.body == "{\"Status\":\"error\",\"Error\":\"Request Entity Too Large\",\"Message\":\"" + k.refusal + "\"}\n")
        << r.body.substr(0, 300);
    EXPECT_NE(r.head.find("Content-Type: application/json"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("Access-Control-Allow-Origin: *"), std::string::npos) << r.head;
    if (!testsupport::kUnderSanitizer) {
      EXPECT_LT(StatusKiB(pid, "VmHWM") - before, k.peakBound);
    }
  }
  // The refused Shutdown did not stop the server.
  Conn alive(port);
  ASSERT_TRUE(alive.Send(request("/v1/GetMInfluencerSubclasses", "{}")));
  EXPECT_EQ(alive.Read().status, 200);

  // At the bound a request is served: 200,000 failed saves in one batch get
  // 200,000 replies, and the log a summary with the first failures.
  const int64_t linesBefore = logLines(work_ / "quilld.err");
  {
    const std::string batch = request("/v1/SaveDNABatch", joinedItems("[", 200000, [](int64_t) { return std::string("{}"); }, "]"));
    Conn c(port);
    ASSERT_TRUE(c.Send(batch));
    Conn::Reply r = c.Read();
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    const std::string last = "{\"RequestIndex\":199999,\"Status\":\"error\",\"Message\":\"DNA string is required\",\"DID\":0}]\n";
    ASSERT_GE(r.body.size(), last.size());
    EXPECT_EQ(r.body.substr(r.body.size() - last.size()), last);
  }
  std::string log = ReadFile(work_ / "quilld.err");
  EXPECT_LT(logLines(work_ / "quilld.err") - linesBefore, 20);
  EXPECT_NE(log.find("SaveDNABatch request 0 failed: DNA string is required\n"), std::string::npos);
  EXPECT_NE(log.find("SaveDNABatch request 9 failed: DNA string is required\n"), std::string::npos);
  EXPECT_EQ(log.find("SaveDNABatch request 10 failed"), std::string::npos);
  EXPECT_NE(log.find("SaveDNABatch: 200000 of 200000 requests failed, 0 succeeded; the log shows the first 10 of each\n"),
            std::string::npos);
  EXPECT_NE(log.find("SaveDNABatch completed: 200000 requests processed\n"), std::string::npos);

  // A group save of many new DNA strings: its detailed log shows the first
  // ten of them, of what it did with them and of its results.
  const int64_t groupBefore = logLines(work_ / "quilld.err");
  const std::string group =
      joinedItems("{\"Name\": \"many\", \"DNAStrings\": [", 12,
                  [](int64_t i) { return util::Quote(quilldtest::Dna("Many", "Grp", -9 - static_cast<int>(i % 6), i < 6)); },
                  "]}");
  Conn c(port);
  ASSERT_TRUE(c.Send(request("/v1/SaveDNAGroup", group)));
  Conn::Reply r = c.Read();
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
  EXPECT_NE(r.body.find("\"Count\":12"), std::string::npos) << r.body.substr(0, 300);
  log = ReadFile(work_ / "quilld.err");
  EXPECT_LT(logLines(work_ / "quilld.err") - groupBefore, 30);
  size_t creating = 0, longest = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("DNA not found. Creating new DNA for string: ") != std::string::npos) ++creating;
    longest = std::max(longest, line.size());
  }
  EXPECT_EQ(creating, 10u);
  EXPECT_LT(longest, 6000u);
  EXPECT_NE(log.find("... (2 more)"), std::string::npos);
  EXPECT_NE(log.find(" ... (2 more DNAResults)\n"), std::string::npos);
}

// quilld with a small body budget and a short span for a body's least pace:
// 500 bytes a second, 1,000 bytes in each span of 2 s. Its heads come whole
// at once: the head time-out is quilld's own, so that a daemon thread that
// waits for a processor on a busy machine does not cut a holder before its
// head is read.
class QuilldPace : public QuilldLimits {
 protected:
  static constexpr size_t kPaceBudget = 4 * kMiB;
  size_t budget() const override { return kPaceBudget; }
  int bodyWindowMs() const override { return 2000; }
  int headTimeoutMs() const override { return 30000; }
};

// Whether a request that waits behind holders is answered within seconds: it
// asks for the connection to close after its reply.
bool answeredWithin(Conn& c, int seconds) {
  return c.ClosedWithin(seconds) && c.Pending().rfind("HTTP/1.1 ", 0) == 0;
}

// A body must keep coming: one that stops, or comes a byte now and then, is
// answered 408 and its connection closed, and what it held (its part of the
// body budget, its descriptors) is free again for the others.
TEST_F(QuilldPace, SlowBodiesHoldNothingForLong) {
  const int port = q_.port;
  // Two holders fill the budget but for less than a fresh body, and keep
  // their bodies above the least pace until the fresh body has been seen
  // refused, however long a slow build takes to read them: then one stops
  // short of its length, the other goes on with a byte every 0.2 s, below
  // the least pace. The fresh body, answered 503 meanwhile, is served again
  // once they are gone. They keep five times the pace, so that a holder
  // whose thread waits more than a second for a processor on a busy machine
  // still sends a span's least.
  constexpr size_t kRoom = 320 << 10;  // what the holders leave, and may send meanwhile
  std::string small = "{\"Metrics\": [\"USDJPYEXClose\"]}";
  small.resize(kRoom + 4000, ' ');
  {
    const std::string half(kPaceBudget / 2 - kRoom / 2, ' ');
    const std::string stopping = head("/v1/SaveDNA", half.size() + kRoom) + half;
    const std::string trickling = head("/v1/SaveDNA", half.size() + kRoom) + half;
    // Each opened as its head goes, which starts the head time-out: the
    // first body may take a slow build a while to take in.
    Conn stopped(port);
    ASSERT_TRUE(stopped.Send(stopping));
    Conn trickler(port);
    ASSERT_TRUE(trickler.Send(trickling));
    std::atomic<bool> slow{false};
    std::thread trickle([&] {
      // 2,500 bytes a second each while they hold, 65 s at the most.
      const std::string piece(250, ' ');
      for (size_t sent = 0; !slow && sent + piece.size() <= kRoom / 2; sent += piece.size()) {
        if (!stopped.Send(piece) || !trickler.Send(piece)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // Below the pace until the server ends it (200 s at the most).
      for (int i = 0; i < 1000 && trickler.Send(" "); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    // Refused once the holders' bodies have come, which a slow build may take
    // a while to read. It asks first, behind 100-continue, and sends nothing
    // of its body while it may, so as to take no room from the holders.
    const std::string fresh = request("/v1/GetMInfluencerSubclasses", small);
    const std::string asking = fresh.substr(0, fresh.find("\r\n\r\n")) + "\r\nExpect: 100-continue\r\n\r\n";
    Conn::Reply r;
    const bool refused = testsupport::WaitUntil(
        [&] {
          Conn asker(port);
          EXPECT_TRUE(asker.Send(asking));
          r = asker.Read();
          if (r.status != 503) {
            EXPECT_EQ(r.status, 100) << r.head;
          }
          return r.status == 503;
        },
        60s, 100ms);
    slow = true;
    trickle.join();
    ASSERT_TRUE(refused) << "the holders' bodies never filled the budget\n" << ReadFile(work_ / "quilld.err");
    EXPECT_NE(r.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << r.head;
    for (Conn* c : {&stopped, &trickler}) {
      r = c->Read();
      EXPECT_EQ(r.status, 408) << r.head;
      EXPECT_NE(r.head.find("\r\nConnection: close\r\n"), std::string::npos) << r.head;
      EXPECT_NE(r.head.find("Access-Control-Allow-Origin: *"), std::string::npos) << r.head;
      EXPECT_EQ(r.body, "request body slower than 500 bytes a second\n");
      EXPECT_TRUE(c->AtEnd());
    }
    // What they held is free again: the fresh body is served.
    Conn asker(port);
    ASSERT_TRUE(asker.Send(fresh));
    r = asker.Read();
    EXPECT_EQ(r.status, 200) << r.head << r.body.substr(0, 300);
  }

  // Connections that send a whole head with a length and no body, more than
  // the open files allow: a request that waits behind them is answered.
  {
    rlimit lim{};
    ASSERT_EQ(::prlimit(q_.pid, RLIMIT_NOFILE, nullptr, &lim), 0);
    const auto open = std::distance(fs::directory_iterator("/proc/" + std::to_string(q_.pid) + "/fd"), fs::directory_iterator());
    rlimit low = lim;
    low.rlim_cur = static_cast<rlim_t>(open) + 30;
    ASSERT_EQ(::prlimit(q_.pid, RLIMIT_NOFILE, &low, nullptr), 0);
    std::vector<std::unique_ptr<Conn>> holders;
    for (int i = 0; i < 40; ++i) {
      holders.push_back(std::make_unique<Conn>(port));
      ASSERT_TRUE(holders.back()->Send(head("/v1/SaveDNA", 100))) << i;
    }
    Conn asker(port);
    ASSERT_TRUE(asker.Send("GET /v1/GenerateRandomName HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    const bool answered = answeredWithin(asker, 60);
    ASSERT_EQ(::prlimit(q_.pid, RLIMIT_NOFILE, &lim, nullptr), 0);
    ASSERT_TRUE(answered) << asker.Pending();
    for (auto& h : holders) EXPECT_EQ(h->Read().status, 408);
  }
}

// quilld as under a limit of threads that one connection takes up.
class QuilldThreads : public QuilldLimits {
 protected:
  int threadCeiling() const override { return 1; }
};

// A connection whose threads cannot be made is answered 503 with
// Retry-After and closed, and the log says so once, not for each of them.
TEST_F(QuilldThreads, ConnectionsWithoutThreadsAreAnswered503) {
  const int port = q_.port;
  const std::string ask = "GET /nowhere HTTP/1.1\r\nHost: a\r\n\r\n";
  // One connection holds the threads there are, with a body under way; the
  // connection of the readiness check may still hold them for a moment.
  std::unique_ptr<Conn> held;
  Conn::Reply r;
  for (const auto until = std::chrono::steady_clock::now() + 60s; r.status != 404 && std::chrono::steady_clock::now() < until;) {
    held = std::make_unique<Conn>(port);
    ASSERT_TRUE(held->Send(ask));
    r = held->Read();
    if (r.status != 404) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(r.status, 404) << r.head;
  ASSERT_TRUE(held->Send(head("/v1/GetMInfluencerSubclasses", 30) + "{\"Metrics\":"));

  constexpr int kTries = 8;
  for (int i = 0; i < kTries; ++i) {
    Conn c(port);
    ASSERT_TRUE(c.Send(ask));
    r = c.Read();
    EXPECT_EQ(r.status, 503) << r.head;
    EXPECT_NE(r.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nConnection: close\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("Access-Control-Allow-Origin: *"), std::string::npos) << r.head;
    EXPECT_EQ(r.body, "no thread for the connection: try again later\n");
    EXPECT_TRUE(c.AtEnd());
  }
  const std::string log = ReadFile(work_ / "quilld.err");
  const size_t lines = quilldtest::NoThreadLines(log);
  EXPECT_GE(lines, 1u) << log;
  EXPECT_LT(lines, static_cast<size_t>(kTries)) << "logged for each connection";

  // Once the holder is done, a new connection is served again.
  ASSERT_TRUE(held->Send(" [\"USDJPYEXClose\"]}"));
  EXPECT_EQ(held->Read().status, 200);
  held.reset();
  int status = 0;
  for (const auto until = std::chrono::steady_clock::now() + 60s; status != 404 && std::chrono::steady_clock::now() < until;) {
    Conn c(port);
    ASSERT_TRUE(c.Send(ask));
    status = c.Read().status;
    if (status != 404) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 404);
}

}  // namespace
