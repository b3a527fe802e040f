// quilld's saves against one store: lists longer than one statement may bind,
// many clients saving the same thing at once (each checked for its own
// answer), and a group that readers and a crash see whole or not at all.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <set>
#include <thread>

#include "quilld/quilld_server.h"
#include "util/jsonwire.h"

namespace {

using quilldtest::Post;
using quilldtest::Reply;

// A DNA text of its own for each n below 25,921: two influencers, one buying
// and one selling, that differ in their deltas (-30 to -8 and -7 to -1 for
// the metric).
std::string NthDna(const std::string& first, int n) {
  auto influencer = [](bool buy, int k) {
    return util::Sprintf("{LSMInfluencer,BuySign=%t,Delta1=%d,Delta2=%d,Metric=USDJPYEXClose}", buy, -8 - k % 23,
                         -1 - k / 23 % 7);
  };
  return "{Investor;BirthCertificate={DtStart=2024-01-02|DtStop=2024-02-29|Wcon=0.2500|Wcor=0.2500|Wprf=0.5000};"
         "Options={FirstName=" + first + "};C1=USD;C2=JPY;Influencers=[" + influencer(true, n % 161) + "|" +
         influencer(false, n / 161) + "];Strategy=DistributedDecision}";
}

std::string Quoted(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : ",") + util::Quote(t);
  return out;
}

std::string Numbers(const std::vector<int64_t>& ns) {
  std::string out;
  for (int64_t n : ns) out += (out.empty() ? "" : ",") + std::to_string(n);
  return out;
}

util::Json Parsed(const Reply& r) {
  auto [j, err] = util::ParseJSONRequest(r.body);
  EXPECT_TRUE(err.ok()) << r.body.substr(0, 300);
  return j;
}

// n requests of body(i) to path, all let go at once; the replies by i.
std::vector<Reply> AtOnce(int port, const std::string& path, int n, const std::function<std::string(int)>& body) {
  std::vector<Reply> got(n);
  std::vector<std::string> bodies;
  for (int i = 0; i < n; ++i) bodies.push_back(body(i));
  std::latch go(n);
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i) {
    ts.emplace_back([&, i] {
      go.arrive_and_wait();
      got[i] = Post(port, path, bodies[i]);
    });
  }
  for (auto& t : ts) t.join();
  return got;
}

// count DNA rows with the IDs "L0".."L<count-1>" (the store takes any text as
// an identifier), in statements the server takes; their DIDs in order.
std::vector<int64_t> StoreRows(newdata::SQLPool& db, int count) {
  constexpr int kPer = 5000;
  for (int at = 0; at < count; at += kPer) {
    const int n = std::min(kPer, count - at);
    std::string q = "INSERT INTO DNA (ID, DNAString) VALUES ";
    newdata::SQLArgs args;
    for (int i = at; i < at + n; ++i) {
      q += i == at ? "(?, ?)" : ",(?, ?)";
      args.emplace_back(util::Sprintf("L%d", i));
      args.emplace_back(util::Sprintf("K%d", i));
    }
    EXPECT_TRUE(db.Exec(q, args).err.ok());
  }
  auto [rows, err] = db.Query("SELECT DID FROM DNA WHERE ID LIKE 'L%' ORDER BY DID");
  EXPECT_TRUE(err.ok()) << err.Message();
  std::vector<int64_t> dids;
  for (const auto& row : rows) {
    int64_t did = 0;
    EXPECT_TRUE(row.Scan(&did).ok());
    dids.push_back(did);
  }
  EXPECT_EQ(dids.size(), static_cast<size_t>(count));
  return dids;
}

TEST(QuilldSaves, ListsLongerThanOneStatementTakes) {
  quilldtest::Bench bench;
  bench.Start();
  ASSERT_FALSE(HasFatalFailure());
  const int port = bench.port();
  const std::string ok = "{\"Status\":\"success\",\"Message\":\"\"}\n";
  // Past both the 32,767 pairs of one insert and the 65,535 values of one list.
  constexpr int kRows = 70000;
  const std::vector<int64_t> dids = StoreRows(bench.store(), kRows);
  ASSERT_FALSE(HasFatalFailure());

  // Stored identifiers at both ends, one of them twice, among texts that no row has.
  std::vector<std::string> ids{"L0", "L0"};
  for (int i = 0; i < kRows; ++i) ids.push_back(util::Sprintf("none%d", i));
  ids.push_back(util::Sprintf("L%d", kRows - 1));
  Reply r = Post(port, "/v1/CountExistingDNA", "{\"DNAStrings\": [" + Quoted(ids) + "]}");
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
  EXPECT_EQ(r.body, "{\"Status\":\"success\",\"Message\":\"\",\"Count\":2}\n");

  r = Post(port, "/v1/SaveDNAGroup", "{\"Name\": \"long\"}");
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t gid = Parsed(r)["GID"].get<int64_t>();
  const std::string members = util::Sprintf("SELECT COUNT(*) FROM InvestorGroupMembers WHERE GID = %d", gid);

  // One DID without a row, at the end: none of the list is added.
  std::vector<int64_t> list = dids;
  list.push_back(dids.back() + 1000);
  r = Post(port, "/v1/AddGroupMembers", util::Sprintf("{\"GID\": %d, \"Members\": [%s]}", gid, Numbers(list)));
  EXPECT_EQ(r.status, 500) << r.body.substr(0, 300);
  EXPECT_NE(r.body.find("Failed to add members: AddGroupMembers: Error 1452"), std::string::npos)
      << r.body.substr(0, 300);
  EXPECT_EQ(bench.Count(members), 0);

  r = Post(port, "/v1/AddGroupMembers", util::Sprintf("{\"GID\": %d, \"Members\": [%s]}", gid, Numbers(dids)));
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
  EXPECT_EQ(r.body, ok);
  EXPECT_EQ(bench.Count(members), kRows);

  // All but the first member, and as many numbers that are none.
  std::vector<int64_t> gone(dids.begin() + 1, dids.end());
  for (int i = 0; i < kRows; ++i) gone.push_back(dids.back() + 1 + i);
  r = Post(port, "/v1/DeleteGroupMembers", util::Sprintf("{\"GID\": %d, \"Members\": [%s]}", gid, Numbers(gone)));
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
  EXPECT_EQ(r.body, ok);
  EXPECT_EQ(bench.Count(members), 1);
  EXPECT_EQ(bench.Count(members + util::Sprintf(" AND DID = %d", dids.front())), 1);
}

TEST(QuilldSaves, ClientsSavingTheSameThingAtOnceAllSucceed) {
  quilldtest::Bench bench;
  bench.Start();
  ASSERT_FALSE(HasFatalFailure());
  const int port = bench.port();

  // One new DNA from 100 clients, in two rounds: every client gets the one row.
  for (int round = 0; round < 2; ++round) {
    const std::string dna = NthDna(util::Sprintf("Round%d", round), round);
    const auto got = AtOnce(port, "/v1/SaveDNA", 100, [&](int) { return "{\"DNAString\": " + util::Quote(dna) + "}"; });
    const int64_t did = bench.Count("SELECT DID FROM DNA WHERE FirstName = " + util::Sprintf("'Round%d'", round));
    EXPECT_EQ(bench.Count(util::Sprintf("SELECT COUNT(*) FROM DNA WHERE FirstName = 'Round%d'", round)), 1);
    const std::string want = util::Sprintf("{\"RequestIndex\":0,\"Status\":\"success\",\"Message\":\"\",\"DID\":%d}\n", did);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].status, 200) << "round " << round << " client " << i << ": " << got[i].body;
      EXPECT_EQ(got[i].body, want) << "round " << round << " client " << i;
    }
  }

  // One new group from 30 clients, each with a DNA of its own and one that
  // all of them share: as if the saves had come one after another, one makes
  // the group, the shared DNA is added once, and the counts run 2, 3, ... 31.
  {
    constexpr int kClients = 30;
    const std::string shared = NthDna("Shared", 0);
    const auto got = AtOnce(port, "/v1/SaveDNAGroup", kClients, [&](int i) {
      return "{\"Name\": \"crowd\", \"Description\": \"c\", \"DNAStrings\": [" +
             Quoted({NthDna(util::Sprintf("Own%d", i), 100 + i), shared}) + "]}";
    });
    int created = 0, sharedAdded = 0;
    std::set<int64_t> gids, counts;
    for (int i = 0; i < kClients; ++i) {
      EXPECT_EQ(got[i].status, 200) << "client " << i << ": " << got[i].body;
      if (got[i].status != 200) continue;
      const util::Json j = Parsed(got[i]);
      created += j["IsNewGroup"].get<bool>();
      gids.insert(j["GID"].get<int64_t>());
      counts.insert(j["Count"].get<int64_t>());
      if (j["DNAResults"].size() != 2u) {
        ADD_FAILURE() << got[i].body;
        continue;
      }
      EXPECT_EQ(j["DNAResults"][0]["Result"], "CreatedAndAdded") << "client " << i << ": " << got[i].body;
      const std::string s = j["DNAResults"][1]["Result"].get<std::string>();
      EXPECT_TRUE(s == "CreatedAndAdded" || s == "AddedToGroup" || s == "AlreadyMember")
          << "client " << i << ": " << got[i].body;
      sharedAdded += s != "AlreadyMember";
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(sharedAdded, 1);
    EXPECT_EQ(gids.size(), 1u);
    std::set<int64_t> want;
    for (int n = 2; n <= kClients + 1; ++n) want.insert(n);
    EXPECT_EQ(counts, want);
    EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM InvestorGroupMembers m JOIN InvestorGroups g ON m.GID = g.GID "
                          "WHERE g.GroupName = 'crowd'"),
              kClients + 1);
  }

  // Overlapping member lists from 20 clients: client i adds the rows from
  // 10 i to 10 i + 14 (the next client's first five too) and the last five,
  // which every list has and no client's own rows reach (a list that named
  // one row twice would be refused for itself). Every new member is stored,
  // and each client, with five rows of its own, adds some.
  {
    constexpr int kClients = 20;
    const std::vector<int64_t> dids = StoreRows(bench.store(), 10 * kClients + 10);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(bench.store().Exec("INSERT INTO InvestorGroups (GroupName) VALUES ('overlap')").err.ok());
    const int64_t gid = bench.Count("SELECT GID FROM InvestorGroups WHERE GroupName = 'overlap'");
    const auto got = AtOnce(port, "/v1/AddGroupMembers", kClients, [&](int i) {
      std::vector<int64_t> list(dids.begin() + 10 * i, dids.begin() + 10 * i + 15);
      list.insert(list.end(), dids.end() - 5, dids.end());
      return util::Sprintf("{\"GID\": %d, \"Members\": [%s]}", gid, Numbers(list));
    });
    for (int i = 0; i < kClients; ++i) {
      EXPECT_EQ(got[i].status, 200) << "client " << i << ": " << got[i].body;
      EXPECT_EQ(got[i].body, "{\"Status\":\"success\",\"Message\":\"\"}\n") << "client " << i;
    }
    EXPECT_EQ(bench.Count(util::Sprintf("SELECT COUNT(*) FROM InvestorGroupMembers WHERE GID = %d", gid)),
              static_cast<int64_t>(dids.size()));
  }

  // One new holding from 30 clients, each with its own balances: one creates
  // it (its opening balance stays), the others set its balance.
  {
    constexpr int kClients = 30;
    ASSERT_TRUE(bench.store().Exec("INSERT INTO InvestorGroups (GroupName) VALUES ('funds')").err.ok());
    Reply f = Post(port, "/v1/SaveFund",
                   util::Sprintf("{\"FundName\": \"f\", \"StartDate\": \"2024-01-02T00:00:00Z\", \"BaseCurrency\": "
                                 "\"USD\", \"GID\": %d}",
                                 bench.Count("SELECT GID FROM InvestorGroups WHERE GroupName = 'funds'")));
    ASSERT_EQ(f.status, 200) << f.body;
    const int64_t fund = Parsed(f)["FundID"].get<int64_t>();
    for (const char* code : {"EUR", "GBP", "CHF"}) {
      const auto got = AtOnce(port, "/v1/SaveFundCurrency", kClients, [&](int i) {
        return util::Sprintf("{\"FundID\": %d, \"CurrencyCode\": \"%s\", \"Balance\": %d, \"OpeningBalance\": %d}",
                             fund, code, i, 1000 + i);
      });
      int creator = -1, created = 0;
      for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(got[i].status, 200) << code << " client " << i << ": " << got[i].body;
        if (got[i].body.find("\"IsNewFundCurrency\":true") != std::string::npos) {
          ++created;
          creator = i;
        } else {
          EXPECT_EQ(got[i].body, util::Sprintf("{\"FundID\":%d,\"CurrencyCode\":\"%s\",\"Status\":\"success\","
                                               "\"IsNewFundCurrency\":false}\n",
                                               fund, code))
              << code << " client " << i;
        }
      }
      EXPECT_EQ(created, 1) << code;
      const std::string held = util::Sprintf("FROM FundCurrencies WHERE FundID = %d AND CurrencyCode = '%s'", fund, code);
      EXPECT_EQ(bench.Count("SELECT COUNT(*) " + held), 1) << code;
      EXPECT_EQ(bench.Count("SELECT OpeningBalance " + held), 1000 + creator) << code;
    }
  }
}

// Every insert that follows a look-up finds its row made meanwhile, as a save
// beside this one would leave it: the DNA row is read back, the membership
// reads "AlreadyMember", and nothing is stored twice.
TEST(QuilldSaves, ASaveOvertakenBetweenItsLookUpAndItsInsertTakesWhatTheOtherStored) {
  ::setenv("VIREO_QUILLD_INSERT_BESIDE", "1", 1);
  quilldtest::Bench bench;
  bench.Start();
  ::unsetenv("VIREO_QUILLD_INSERT_BESIDE");
  ASSERT_FALSE(HasFatalFailure());
  const int port = bench.port();

  Reply r = Post(port, "/v1/SaveDNAGroup", "{\"Name\": \"overtaken\", \"DNAStrings\": [" +
                                               Quoted({NthDna("Overtaken", 0)}) + "]}");
  ASSERT_EQ(r.status, 200) << r.body;
  const int64_t did = bench.Count("SELECT DID FROM DNA WHERE FirstName = 'Overtaken'");
  const util::Json j = Parsed(r);
  ASSERT_EQ(j["DNAResults"].size(), 1u) << r.body;
  EXPECT_EQ(j["DNAResults"][0]["DID"].get<int64_t>(), did) << r.body;
  EXPECT_EQ(j["DNAResults"][0]["Result"], "AlreadyMember") << r.body;
  EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM DNA WHERE FirstName = 'Overtaken'"), 1);
  EXPECT_EQ(bench.Count(util::Sprintf("SELECT COUNT(*) FROM InvestorGroupMembers WHERE DID = %d", did)), 1);

  r = Post(port, "/v1/SaveDNA", "{\"DNAString\": " + util::Quote(NthDna("Alone", 1)) + "}");
  EXPECT_EQ(r.body, util::Sprintf("{\"RequestIndex\":0,\"Status\":\"success\",\"Message\":\"\",\"DID\":%d}\n",
                                  bench.Count("SELECT DID FROM DNA WHERE FirstName = 'Alone'")));
  EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM DNA WHERE FirstName = 'Alone'"), 1);
}

TEST(QuilldSaves, AGroupIsSeenAndLeftWholeOrNotAtAll) {
  quilldtest::Bench bench;
  bench.Start();
  ASSERT_FALSE(HasFatalFailure());
  const int port = bench.port();
  constexpr int kMembers = 1500;
  auto body = [](const std::string& name, const std::string& first) {
    std::vector<std::string> dnas;
    for (int i = 0; i < kMembers; ++i) dnas.push_back(NthDna(first, i));
    return "{\"Name\": \"" + name + "\", \"DNAStrings\": [" + Quoted(dnas) + "]}";
  };

  // A reader asking while the group is saved finds no group, or all of it.
  {
    std::atomic<bool> done{false};
    Reply saved;
    std::thread saver([&] {
      saved = Post(port, "/v1/SaveDNAGroup", body("seen", "Seen"));
      done = true;
    });
    std::set<int64_t> part;  // counts of a group seen in part
    std::set<int> statuses;
    int asked = 0;
    while (!done) {
      Reply r = Post(port, "/v1/GetGroupByName", "{\"GroupName\": \"seen\"}");
      ++asked;
      statuses.insert(r.status);
      if (r.status != 200) continue;
      const int64_t n = Parsed(r)["Count"].get<int64_t>();
      if (n != kMembers) part.insert(n);
    }
    saver.join();
    ASSERT_EQ(saved.status, 200) << saved.body.substr(0, 300);
    EXPECT_NE(saved.body.find(util::Sprintf("\"Count\":%d}", kMembers)), std::string::npos);
    EXPECT_GT(asked, 1);
    EXPECT_TRUE(part.empty()) << "a reader saw the group with " << part.size() << " member counts below "
                              << kMembers << ", the least " << (part.empty() ? 0 : *part.begin());
    statuses.erase(404);
    statuses.erase(200);
    EXPECT_TRUE(statuses.empty()) << "a reader got status " << *statuses.begin();
  }

  // quilld killed while it writes the memberships: the group is absent, or
  // whole. A reader that sees what is not committed yet tells when the
  // memberships are being written.
  {
    auto [peek, perr] = newdata::SQLPool::Open(bench.mysql().Params("vireo"), {.MaxOpen = 1});
    ASSERT_TRUE(perr.ok()) << perr.Message();
    ASSERT_TRUE(peek->Exec("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED").err.ok());
    const std::string written =
        "SELECT COUNT(*) FROM InvestorGroupMembers m JOIN InvestorGroups g ON m.GID = g.GID WHERE g.GroupName = 'killed'";
    std::thread saver([&] { Post(port, "/v1/SaveDNAGroup", body("killed", "Killed")); });
    int64_t atKill = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      auto [row, err] = peek->QueryRow(written);
      ASSERT_TRUE(err.ok()) << err.Message();
      ASSERT_TRUE(row.Scan(&atKill).ok());
      if (atKill >= 10) break;
    }
    ::kill(bench.server().pid, SIGKILL);
    bench.server().Wait(10);
    saver.join();
    ASSERT_GE(atKill, 10) << "the memberships were never seen being written";
    ASSERT_LT(atKill, kMembers) << "the save ended before the kill";
    const int64_t groups = bench.Count("SELECT COUNT(*) FROM InvestorGroups WHERE GroupName = 'killed'");
    const int64_t members = bench.Count(
        "SELECT COUNT(*) FROM InvestorGroupMembers m JOIN InvestorGroups g ON m.GID = g.GID WHERE g.GroupName = 'killed'");
    EXPECT_TRUE((groups == 0 && members == 0) || (groups == 1 && members == kMembers))
        << groups << " group(s) with " << members << " members";
  }
}

}  // namespace
