// Mutated DNA strings fed to the reader: every one must give an investor or an
// error, never a crash or an out-of-range read (run it under AddressSanitizer
// too), and every investor read must write a DNA that reads back to itself.
#include <gtest/gtest.h>

#include <random>

#include "newcore/engine_fixture.h"
#include "newcore/factory.h"
#include "newcore/investor.h"

using namespace newcore;

namespace {

const char* kSeeds[] = {
    "{Investor;BirthCertificate={DtStart=2020-01-01|DtStop=2020-12-31|Wcon=0.3333|Wcor=0.3333|Wprf=0.3334};"
    "Options={ID=x,FirstName=Alpha,LastName=Beta};C1=USD;C2=EUR;"
    "Influencers=[{LSMInfluencer,BuySign=true,Delta1=-3,Delta2=-1,Metric=Tone}|"
    "{LSMInfluencer,BuySign=false,Delta1=-2,Delta2=0,Metric=GDP}];"
    "PDDInfluencers=[{LSMInfluencer,BuySign=true,Delta1=-1,Delta2=-1,Metric=Sparse}];Strategy=MajorityRules}",
    "{Investor;Options={ID=};Influencers=[{LSMInfluencer,Metric=Mood}];Strategy=DistributedDecision}",
    "{C1=\"USD\";invW1=1;invW2=0.5;BirthCertificate={Wcon=0.1};Influencers=[]}",
};

const char kAlphabet[] = "{}[]|;,=\" \t\n01-9.eE+aZLSMInfluencerMetric=ToneDelta1BuySign";

std::string mutate(std::string s, std::mt19937& g) {
  int edits = 1 + static_cast<int>(g() % 6);
  for (int e = 0; e < edits; ++e) {
    size_t n = s.size();
    size_t pos = n ? g() % (n + 1) : 0;
    switch (g() % 7) {
      case 0:  // delete a run
        if (n) s.erase(pos % n, 1 + g() % 8);
        break;
      case 1:  // insert a special character
        s.insert(pos, 1, kAlphabet[g() % (sizeof(kAlphabet) - 1)]);
        break;
      case 2:  // replace a byte, any value
        if (n) s[pos % n] = static_cast<char>(g() % 256);
        break;
      case 3:  // truncate
        s.resize(pos);
        break;
      case 4: {  // duplicate a slice
        if (!n) break;
        size_t a = g() % n, len = 1 + g() % 40;
        s.insert(pos, s.substr(a, len));
        break;
      }
      case 5:  // swap two bytes
        if (n > 1) std::swap(s[g() % n], s[g() % n]);
        break;
      default:  // a long run of one separator
        s.insert(pos, 1 + g() % 64, "|;,={}[]"[g() % 8]);
        break;
    }
  }
  return s;
}

TEST(DNAFuzz, MutatedStringsNeverCrash) {
  auto env = enginetest::OpenFixture();
  ASSERT_NE(env, nullptr);
  Factory f;
  f.Init(&env->cfg, env->db.get(), nullptr, nullptr);
  std::mt19937 g(20261215);
  int ok = 0, failed = 0;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 6000; ++i) {
    std::string dna = mutate(kSeeds[i % 3], g);
    auto [inv, err] = f.NewInvestorFromDNA(dna);
    if (err) {
      ++failed;
      EXPECT_FALSE(err.Message().empty());
      continue;
    }
    ++ok;
    std::string written = inv.DNA();
    auto [back, err2] = f.NewInvestorFromDNA(written);
    ASSERT_FALSE(err2) << "written: " << written << "\nerror: " << err2.Message() << "\nfrom: " << dna;
    ASSERT_EQ(back.DNA(), written) << "from: " << dna;
    // The influencer reader on its own, with the pieces of the string.
    for (const auto& inf : inv.Influencers) {
      auto [p, perr] = f.ParseInfluencerDNA(mutate(inf.DNA(), g));
      (void)p;
      (void)perr;
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GT(ok, 100);
  EXPECT_GT(failed, 100);
}

}  // namespace
