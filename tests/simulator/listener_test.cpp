// The status listener's replies: the estimate and its duration text, the
// status record with its keys in order, and /status and /stopsim served on a
// port of the system's choosing (the fixed range is the port tests' business).
#include <gtest/gtest.h>


#include <mutex>
#include <vector>

#include "apps/simulator/simapp.h"
#include "net/client.h"
#include "net/jsonbody.h"
#include "net/listener.h"
#include "support/raw_http.h"

namespace {

using simulator::app;
using util::Second;

// The cases pin down each form: under a minute only whole seconds, truncated (59.999 s gives "59
// seconds"); each larger unit appears once reached, with the smaller units kept even when zero; a
// negative duration is always plain total seconds, whatever its size (-3 h gives "-10800
// seconds").
TEST(FormatDuration, EachForm) {
  struct Case {
    util::Duration d;
    const char* text;
  } cases[] = {
      {0, "0 seconds"},
      {59 * Second + 999 * util::Millisecond, "59 seconds"},
      {60 * Second, "1 minutes, 0 seconds"},
      {61 * Second, "1 minutes, 1 seconds"},
      {3599 * Second, "59 minutes, 59 seconds"},
      {3600 * Second, "1 hours, 0 minutes, 0 seconds"},
      {86399 * Second, "23 hours, 59 minutes, 59 seconds"},
      {(86400 * 3 + 3661) * Second, "3 days, 1 hours, 1 minutes, 1 seconds"},
      {-90 * Second, "-90 seconds"},
      {-3 * util::Hour, "-10800 seconds"},
  };
  // The duration is streamed on failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(simulator::formatDuration(c.d), c.text) << c.d;
}

// One snapshot of a run: generations of a given wall time, some completed.
simulator::RunSnapshot snapshot(util::Duration perGen, int done, int64_t loops, int64_t gens) {
  // These values reach the status record unchanged, for example the date range as "Jan 2, 2024 -
  // Feb 29, 2024".
  simulator::RunSnapshot s;
  s.HaveConfig = true;
  s.ConfigFile = "config.json5";
  s.DtStart = util::Time::Date(2024, 1, 2);
  s.DtStop = util::Time::Date(2024, 2, 29);
  s.PopulationSize = 8;
  s.LoopCount = loops;
  s.Generations = gens;
  s.GensCompleted = done;
  // With no generation done the tracking times keep their defaults, so there is no last generation
  // to measure: the estimate is "0 seconds" and the completion is the current time.
  if (done > 0) {
    s.TrackingGenStart = util::Time::Date(2024, 5, 1, 10, 0, 0);
    // The last generation lasts exactly perGen, the figure the estimate multiplies by the
    // generations still to run.
    s.TrackingGenStop = s.TrackingGenStart.Add(perGen);
  }
  return s;
}

// Worked numbers: 1 loop of 10 with 3 done leaves 7, and 7 × 90 s is 630 s, "10 minutes, 30
// seconds", so 12:00:00 becomes 12:10:30. Two loops of 5 give the same 10 in all. With 1 requested
// and 2 done, -1 is left, so the estimate is -90 s and the completion falls before now.
TEST(SimulatorStatus, EstimatesFromTheLastGeneration) {
  const util::Time now = util::Time::Date(2025, 6, 1, 12, 0, 0);
  struct Case {
    const char* name;
    simulator::RunSnapshot s;
    const char* lastGen;
    const char* remaining;
    const char* completion;
  } cases[] = {
      {"before the first generation", snapshot(0, 0, 1, 10), "", "0 seconds", "2025-06-01T12:00:00Z"},
      {"3 of 10 done, 90 s each", snapshot(90 * Second, 3, 1, 10), "1 min 30 sec", "10 minutes, 30 seconds",
       "2025-06-01T12:10:30Z"},
      {"2 loops of 5", snapshot(90 * Second, 3, 2, 5), "1 min 30 sec", "10 minutes, 30 seconds",
       "2025-06-01T12:10:30Z"},
      {"stopped after 2 done", snapshot(90 * Second, 2, 1, 1), "1 min 30 sec", "-90 seconds",
       "2025-06-01T11:58:30Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The current time is passed in rather than read from the clock, which keeps each expected
    // string fixed.
    util::Json j = simulator::SimulatorStatus(c.s, now);
    EXPECT_EQ(j["ElapsedTimeLastGen"], c.lastGen);
    EXPECT_EQ(j["EstimatedTimeRemaining"], c.remaining);
    EXPECT_EQ(j["EstimatedCompletion"], c.completion);
    EXPECT_EQ(j["CompletedGenerations"], c.s.GensCompleted);
  }
}

// The dump keeps insertion order, so this string fixes both the sixteen keys and their order. The
// test writes process-wide app fields. CompletedLoops stays 0 because all 3 generations done fall
// inside the single loop.
TEST(SimulatorStatus, SixteenKeysInOrder) {
  // The nanoseconds check truncation. ProgramStarted is printed to whole seconds, and RunDuration
  // is 12:00:00 less 11:58:55.123456789, about 64.88 s, shown as "1 minutes, 4 seconds".
  app.ProgramStarted = util::Time::Date(2025, 6, 1, 11, 58, 55, 123456789);
  app.SID = 0;
  app.WorkingDirectory = "/work/dir";
  simulator::RunSnapshot s = snapshot(90 * Second, 3, 1, 10);
  s.MachineID = "M-1";
  util::Json j = simulator::SimulatorStatus(s, util::Time::Date(2025, 6, 1, 12, 0, 0));
  EXPECT_EQ(j.dump(),
            "{\"ProgramStarted\":\"2025-06-01T11:58:55Z\",\"RunDuration\":\"1 minutes, 4 seconds\","
            "\"ConfigFile\":\"config.json5\",\"SimulationDateRange\":\"Jan 2, 2024 - Feb 29, 2024\","
            "\"PopulationSize\":8,\"LoopCount\":1,\"GenerationsRequested\":10,\"CompletedLoops\":0,"
            "\"CompletedGenerations\":3,\"ElapsedTimeLastGen\":\"1 min 30 sec\","
            "\"EstimatedTimeRemaining\":\"10 minutes, 30 seconds\",\"EstimatedCompletion\":\"2025-06-01T12:10:30Z\","
            "\"SID\":0,\"URL\":\"\",\"MachineID\":\"M-1\",\"WorkingDirectory\":\"/work/dir\"}");
}

// A huge run cannot overflow the estimate.
TEST(SimulatorStatus, EstimateSaturates) {
  // 10^9 loops of 10^9 generations still fit in int64 (10^18), but multiplied by a 1000-hour
  // generation they do not. Remaining is clamped to the largest int64 instead of wrapping.
  simulator::RunSnapshot s = snapshot(1000 * util::Hour, 1, 1000000000, 1000000000);
  simulator::EndTimeEstimate e = simulator::endTimeEstimator(s, util::Time::Date(2025, 1, 1));
  EXPECT_EQ(e.TotalGenerations, int64_t{1000000000} * 1000000000);
  EXPECT_EQ(e.Remaining, std::numeric_limits<int64_t>::max());
}

// The routes on a listener of the test's, over the program's state.
class Routes : public testing::Test {
 protected:
  // Routes are registered before the listener starts, so the first request already finds them.
  // BindAny returns the port the system chose, and a non-positive value means the bind failed.
  // cfg_ is filled here but stays unpublished until publish().
  void SetUp() override {
    simulator::RegisterStatusRoutes(lst_);
    port_ = lst_.BindAny("127.0.0.1");
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(lst_.Start().ok());
    cfg_.ConfigFilename = "config.json5";
    cfg_.LoopCount = 3;
    cfg_.Generations = 10;
    cfg_.PopulationSize = 8;
    // app is process-wide and read by the listener's handlers, so the run state is reset under
    // RunStateMu, the same lock the tests hold to read StopRequested.
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    app.cfg = nullptr;
    app.sim.StopRequested = false;
  }
  // The pointer to cfg_ must not outlive this fixture, and a stop request from one test must not
  // leak into the next.
  void TearDown() override {
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    app.cfg = nullptr;
    app.sim.StopRequested = false;
  }
  void publish() {
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    // The program now reads the fixture's own configuration, so a stop lowers cfg_ itself, which
    // the stop test checks directly.
    app.cfg = &cfg_;
  }
  net::Reply get(const std::string& method, const std::string& path) {
    // Every request sends an empty text/plain body whatever the method. A transport error fails
    // the test here, so callers only inspect the reply.
    auto [r, err] = net::Do(method, net::URL{"http", "127.0.0.1", port_, path}, "", "text/plain", {});
    EXPECT_FALSE(err) << err.Message();
    return r;
  }

  net::Listener lst_;
  int port_ = 0;
  util::AppConfig cfg_;
};

// Neither the method nor a query string changes the reply. The body ends in a newline and carries
// all sixteen keys of the record.
TEST_F(Routes, StatusForAnyMethodAndQuery) {
  publish();
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/status"}, {"POST", "/status"}, {"GET", "/status?x=1"}}) {
    SCOPED_TRACE(method + " " + path);
    net::Reply r = get(method, path);
    ASSERT_EQ(r.status, 200);
    ASSERT_FALSE(r.body.empty());
    EXPECT_EQ(r.body.back(), '\n');
    auto [doc, err] = net::ParseJSONBody(r.body);
    ASSERT_FALSE(err) << r.body;
    EXPECT_EQ(doc["LoopCount"], 3);
    EXPECT_EQ(doc["ConfigFile"], "config.json5");
    EXPECT_EQ(doc.size(), 16u);
  }
}

TEST_F(Routes, OtherPathsGet404) {
  // Only exact paths match. A trailing slash, the root, a prefix of /stopsim and a change of case
  // all get the standard not-found text.
  for (const char* path : {"/status/", "/", "/stop", "/Status"}) {
    SCOPED_TRACE(path);
    net::Reply r = get("GET", path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
  }
}

TEST_F(Routes, StopLowersTheCountsAndMarksTheRun) {
  publish();
  // The handler prints a line on standard output. The flush makes sure it sits in the captured
  // stream before the capture is read back.
  testing::internal::CaptureStdout();
  net::Reply r = get("GET", "/stopsim");
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "**** HTTP STATUS HANDLER has been entered\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"Status\":\"Success\",\"Message\":\"Stopping after current generation\",\"ID\":0}\n");
  {
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    EXPECT_TRUE(app.sim.StopRequested);
  }
  // The stop lowers the published configuration to one loop of one generation, and /status then
  // reports the lowered counts.
  EXPECT_EQ(cfg_.LoopCount, 1);
  EXPECT_EQ(cfg_.Generations, 1);
  net::Reply s = get("GET", "/status");
  auto [doc, err] = net::ParseJSONBody(s.body);
  EXPECT_EQ(doc["LoopCount"], 1);
  EXPECT_EQ(doc["GenerationsRequested"], 1);
}

// A request without Content-Length or chunked encoding has no body: the stop
// is answered at once whatever the method.
TEST_F(Routes, StopWithoutABodyForAnyMethod) {
  publish();
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "GET"}) {
    SCOPED_TRACE(method);
    testsupport::Conn c(port_);
    testing::internal::CaptureStdout();
    // A raw connection lets the request go out with no Content-Length and no body. Host is the
    // header HTTP/1.1 requires.
    ASSERT_TRUE(c.Send(std::string(method) + " /stopsim HTTP/1.1\r\nHost: a\r\n\r\n"));
    testsupport::Conn::Reply r = c.Read();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "**** HTTP STATUS HANDLER has been entered\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"Status\":\"Success\",\"Message\":\"Stopping after current generation\",\"ID\":0}\n");
  }
}

// Before start-up has loaded the configuration the listener already runs: it
// answers with what it knows, and a stop request is kept for the run.
TEST_F(Routes, BeforeTheConfigurationIsLoaded) {
  // Without publish() app.cfg is null: the configuration fields come back empty or zero, and the
  // estimate is zero.
  net::Reply r = get("GET", "/status");
  ASSERT_EQ(r.status, 200);
  auto [doc, err] = net::ParseJSONBody(r.body);
  ASSERT_FALSE(err);
  EXPECT_EQ(doc["ConfigFile"], "");
  EXPECT_EQ(doc["SimulationDateRange"], "");
  EXPECT_EQ(doc["LoopCount"], 0);
  EXPECT_EQ(doc["EstimatedTimeRemaining"], "0 seconds");
  testing::internal::CaptureStdout();
  // The handler's captured line is thrown away here; only the flag it sets is checked.
  EXPECT_EQ(get("POST", "/stopsim").status, 200);
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  // With no configuration to lower, StopRequested is the only trace the stop leaves.
  std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
  EXPECT_TRUE(app.sim.StopRequested);
}

// Text that is not UTF-8 (a file name) is replaced, not refused.
TEST_F(Routes, BadUTF8IsReplaced) {
  // 0xFF cannot appear in UTF-8. The reply carries U+FFFD (EF BF BD) in its place and still has
  // status 200.
  cfg_.ConfigFilename = "conf\xff.json5";
  publish();
  net::Reply r = get("GET", "/status");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"ConfigFile\":\"conf\xef\xbf\xbd.json5\""), std::string::npos) << r.body;
}

}  // namespace
