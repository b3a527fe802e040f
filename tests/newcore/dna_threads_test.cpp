// One factory reading DNA strings on many threads at once, as quilld's
// request threads do without a lock of their own: each thread gets the
// investor that a reading alone gives.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "newcore/engine_fixture.h"
#include "newcore/factory.h"
#include "util/format.h"
#include "util/ids.h"

namespace {

// Reads each of 16 DNAs once on its own to get the expected written text. Then 8 threads read all
// 16 DNAs 20 times each on the same Factory. A thread keeps only its first round's texts and the
// last error it saw, so one bad read in any round fails the test.
TEST(FactoryDNA, ReadsOnManyThreadsAtOnceAsAlone) {
  auto env = enginetest::OpenFixture();
  ASSERT_NE(env, nullptr);
  newcore::Factory f;
  f.Init(&env->cfg, env->db.get(), nullptr, nullptr);
  std::vector<std::string> dnas;
  // i varies the Wcon weight, the name, Delta1 (-2 or -3) and the PDD Delta2 (0 or -1), all inside
  // Tone's ranges.
  for (int i = 0; i < 16; ++i) {
    dnas.push_back(util::Sprintf(
        "{Investor;BirthCertificate={DtStart=2019-01-01|DtStop=2019-06-30|Wcon=0.%d|Wcor=0.2|Wprf=0.3};"
        "Options={ID=old,FirstName=F%d};C1=USD;C2=EUR;Influencers=[{LSMInfluencer,BuySign=true,Delta1=%d,"
        "Delta2=0,Metric=Tone}];PDDInfluencers=[{LSMInfluencer,BuySign=false,Delta1=-3,Delta2=%d,Metric=Tone}];"
        "Strategy=MajorityRules}",
        i % 10, i, -2 - i % 2, -(i % 2)));
  }
  auto fixed = [](newcore::Investor& inv) { return inv.DNA(); };
  std::vector<std::string> want;
  for (const auto& d : dnas) {
    auto [inv, err] = f.NewInvestorFromDNA(d);
    ASSERT_FALSE(err) << err.Message();
    want.push_back(fixed(inv));
  }
  constexpr int kThreads = 8;
  // Each thread writes only its own slot of got and errors, and join orders those writes before
  // the checks below.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& d : dnas) {
          auto [inv, err] = f.NewInvestorFromDNA(d);
          if (err) errors[t] = err.Message();
          // An identifier that differs from the hash of its own core would show another read's
          // state in this result.
          if (inv.ID != util::HashDNA(inv.GetDNACoreString())) errors[t] = "identifier of another core";
          if (round == 0) got[t].push_back(fixed(inv));
        }
      }
    });
  }
  for (auto& th : ts) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(errors[t], "") << t;
    EXPECT_EQ(got[t], want) << t;
  }
}

}  // namespace
