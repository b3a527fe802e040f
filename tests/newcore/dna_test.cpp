/*
 * Checks how the factory reads investor DNA and how the investor writes it back, over the
 * fixture's metric catalogue. The fixture opens the engine store and initialises one Factory over
 * it. Its read wrapper keeps whatever NewInvestorFromDNA prints to stdout, so tests can check the
 * reader's printed reports. The tests cover several things: the identifier as a hash of the core
 * string, the order in which reader errors are reported, and excerpts of huge values in messages.
 * They also cover typed values of the parsed maps, and round trips in which the written text and
 * the identifier must come back unchanged.
 */
#include <gtest/gtest.h>

#include <random>

#include "newcore/engine_fixture.h"
#include "newcore/factory.h"
#include "newcore/investor.h"
#include "util/format.h"
#include "util/ids.h"

using namespace newcore;
using enginetest::Day;

namespace {

// Each test gets its own fixture store and a Factory initialised over it. printed holds the stdout
// of the latest read call only.
class DNATest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT_NE in SetUp is a fatal failure, so a fixture that cannot be opened stops the test
    // before f.Init or the body runs with a null env.
    env = enginetest::OpenFixture();
    ASSERT_NE(env, nullptr);
    f.Init(&env->cfg, env->db.get(), nullptr, nullptr);
  }
  // Captures stdout around a single read. Each call replaces printed, so a test must check it
  // before its next read.
  util::Result<Investor> read(const std::string& dna) {
    testing::internal::CaptureStdout();
    auto r = f.NewInvestorFromDNA(dna);
    printed = testing::internal::GetCapturedStdout();
    return r;
  }
  std::unique_ptr<enginetest::Env> env;
  Factory f;
  std::string printed;
};

// A full investor DNA with no influencers. Its Options ID is not kept: the reader recomputes ID
// from the core string, as ReadsTheExample shows.
const char* kExample =
    "{Investor;BirthCertificate={DtStart=2020-01-01|DtStop=2020-12-31|Wcon=0.3333|Wcor=0.3333|Wprf=0.3334};"
    "Options={ID=x,FirstName=Alpha};C1=USD;C2=EUR;Influencers=[];Strategy=MajorityRules}";

// ID stays empty until EnsureID, which sets it to HashDNA of the core string. The core string
// holds only C1, C2, the influencer list and the strategy. ShortID is the first five characters of
// ID.
TEST_F(DNATest, IdentifierIsTheHashOfTheCore) {
  Investor inv;
  // DNA reads the run's dates through cfg when the investor has no stored birth certificate, so
  // cfg must be set before writing.
  inv.cfg = &env->cfg;
  inv.C1 = "USD";
  inv.C2 = "EUR";
  inv.Strategy = InvestmentStrategy::MajorityRules;
  EXPECT_EQ(inv.GetDNACoreString(), "C1=USD;C2=EUR;Influencers=[];Strategy=MajorityRules");
  EXPECT_TRUE(inv.ID.empty());
  inv.EnsureID();
  // The same value is expected for kExample in ReadsTheExample, whose core string is identical to
  // this one.
  EXPECT_EQ(inv.ID, "2ec691af8a2d1a73d9087798c597609966eb3cd9d7f4786c65bbc88666829941");
  EXPECT_EQ(inv.ShortID(), "2ec69");
  EXPECT_EQ(util::HashDNA("C1=USD;C2=EUR;Influencers=[];Strategy=MajorityRules"), inv.ID);
  // Without a stored birth certificate the writer makes one from the run's dates.
  inv.Wcon = 0.25;
  inv.Wcor = 0.25;
  inv.Wprf = 0.5;
  // Each weight is written with four decimals, and the identifier goes under Options.
  EXPECT_EQ(inv.DNA(),
            "{Investor;BirthCertificate={DtStart=2020-01-01|DtStop=2020-01-20|Wcon=0.2500|Wcor=0.2500|Wprf=0.5000};"
            "Options={ID=2ec691af8a2d1a73d9087798c597609966eb3cd9d7f4786c65bbc88666829941};C1=USD;C2=EUR;"
            "Influencers=[];Strategy=MajorityRules}");
  // Writing does not store the certificate it built: BirthCertificate is still empty after DNA().
  EXPECT_TRUE(inv.BirthCertificate.empty());
}

// Keys the DNA leaves out get defaults: LastName empty, BalanceC1 1000, StopLossThreshold 0.
// CreatedByDNA marks an investor that was read.
TEST_F(DNATest, ReadsTheExample) {
  auto [inv, err] = read(kExample);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(inv.Influencers.empty());
  EXPECT_TRUE(inv.PDDInfluencers.empty());
  EXPECT_EQ(inv.Strategy, InvestmentStrategy::MajorityRules);
  EXPECT_EQ(inv.Wcon, 0.3333);
  EXPECT_EQ(inv.Wcor, 0.3333);
  EXPECT_EQ(inv.Wprf, 0.3334);
  EXPECT_EQ(inv.FirstName, "Alpha");
  EXPECT_EQ(inv.LastName, "");
  EXPECT_TRUE(inv.CreatedByDNA);
  EXPECT_EQ(inv.BalanceC1, 1000);
  EXPECT_EQ(inv.StopLossThreshold, 0);
  EXPECT_EQ(inv.ID, "2ec691af8a2d1a73d9087798c597609966eb3cd9d7f4786c65bbc88666829941");
  // The written text keeps the birth certificate as read and replaces the Options ID x with the
  // recomputed one. The empty LastName is not written.
  EXPECT_EQ(inv.DNA(),
            "{Investor;BirthCertificate={DtStart=2020-01-01|DtStop=2020-12-31|Wcon=0.3333|Wcor=0.3333|Wprf=0.3334};"
            "Options={ID=2ec691af8a2d1a73d9087798c597609966eb3cd9d7f4786c65bbc88666829941,FirstName=Alpha};"
            "C1=USD;C2=EUR;Influencers=[];Strategy=MajorityRules}");
}

// Each case breaks one stage while the earlier stages stay valid, so each message shows which
// check runs first. The order is: outer braces and keys, Options, BirthCertificate and its props,
// the weights' total, then the regular and the PDD influencer lists.
TEST_F(DNATest, ReaderErrorsInOrder) {
  struct Case {
    std::string dna;
    std::string err;
  };
  // These weights total exactly 3, the largest sum accepted, so a case using them gets past the
  // weight check and fails on the lists.
  const std::string bc = "BirthCertificate={Wcon=1|Wcor=1|Wprf=1}";
  // Worked cases: Wprf=1.0001 brings the total to 3.0001, over 3. A blank before the subclass
  // stays in its name and gives "unknown subclass". A blank before Metric leaves Metric unreadable
  // as a string, as does the integer 7.
  const Case cases[] = {
      {"", "error parsing investor DNA: invalid DNA format"},
      {"{", "error parsing investor DNA: invalid DNA format"},
      {"Investor;C1=USD", "error parsing investor DNA: invalid DNA format"},
      {"{Investor}", "error parsing investor DNA: no keys found"},
      {"{Options=x;Influencers=[]}", "invalid options: x"},
      {"{Options={ID=a,Bad};Influencers=[]}", "invalid option: Bad"},
      {"{Options={ID=a=b};Influencers=[]}", "invalid option: ID=a=b"},
      // Options come before the birth certificate and the weights.
      {"{Options={Bad};BirthCertificate=x;Influencers=[]}", "invalid option: Bad"},
      {"{BirthCertificate=x;Influencers=[]}", "invalid options: x"},
      {"{BirthCertificate={Wcon};Influencers=[]}", "invalid prop: Wcon"},
      {"{BirthCertificate={Wcon=abc};Influencers=[]}", "error parsing Wcon: parsing \"abc\": invalid syntax"},
      {"{BirthCertificate={Wcor=1x};Influencers=[]}", "error parsing Wcor: parsing \"1x\": invalid syntax"},
      {"{BirthCertificate={Wprf=};Influencers=[]}", "error parsing Wprf: parsing \"\": invalid syntax"},
      {"{BirthCertificate={Wcon=1|Wcor=1|Wprf=1.0001};Influencers=[]}",
       "investor weights are invalid, must total <= 3.0: Wprf=1.000, Wcor=1.000, Wcon=1.000"},
      // Weights come before the lists.
      {"{BirthCertificate={Wcon=2|Wcor=2}}",
       "investor weights are invalid, must total <= 3.0: Wprf=0.000, Wcor=2.000, Wcon=2.000"},
      {"{" + bc + ";C1=USD}", "no string available for Influencers from DNA"},
      {"{Influencers=5}", "no string available for Influencers from DNA"},
      {"{Influencers=}", "error creating regular influencers: invalid influencer DNA string: "},
      {"{Influencers=[}", "error creating regular influencers: invalid influencer DNA string: ["},
      {"{Influencers=[{Bogus,Metric=Tone}]}",
       "error creating regular influencers: error creating influencer from DNA {Bogus,Metric=Tone}: unknown "
       "subclass: Bogus"},
      {"{Influencers=[ {LSMInfluencer,Metric=Tone}]}",
       "error creating regular influencers: error creating influencer from DNA  {LSMInfluencer,Metric=Tone}: "
       "unknown subclass:  {LSMInfluencer"},
      {"{Influencers=[{LSMInfluencer,Metric}]}",
       "error creating regular influencers: error creating influencer from DNA {LSMInfluencer,Metric}: invalid "
       "variable assignment: Metric"},
      {"{Influencers=[{LSMInfluencer,Metric=Tone=Mood}]}",
       "error creating regular influencers: error creating influencer from DNA {LSMInfluencer,Metric=Tone=Mood}: "
       "invalid variable assignment: Metric=Tone=Mood"},
      {"{Influencers=[{LSMInfluencer,Metric=Nope}]}",
       "error creating regular influencers: error creating influencer from DNA {LSMInfluencer,Metric=Nope}: "
       "unknown metric: Nope"},
      {"{Influencers=[{LSMInfluencer, Metric=Tone}]}",
       "error creating regular influencers: error creating influencer from DNA {LSMInfluencer, Metric=Tone}: "
       "Could not get a string value for Metric!"},
      {"{Influencers=[{LSMInfluencer,Metric=7}]}",
       "error creating regular influencers: error creating influencer from DNA {LSMInfluencer,Metric=7}: "
       "Could not get a string value for Metric!"},
      {"{Influencers=[{LSMInfluencer,Delta1=5,Metric=Tone}]}",
       "error creating regular influencers: error creating influencer from DNA {LSMInfluencer,Delta1=5,Metric=Tone}: "
       "invalid Delta1 value: 5, it must be in the range -3 to -2"},
      {"{Influencers=[{LSMInfluencer,Delta1=-2,Delta2=-9,Metric=Tone}]}",
       "error creating regular influencers: error creating influencer from DNA "
       "{LSMInfluencer,Delta1=-2,Delta2=-9,Metric=Tone}: invalid Delta2 value: -9, it must be in the range -1 to 0"},
      {"{Influencers=[{LSMInfluencer,Delta1=99999999999999999999,Metric=Tone}]}", ""},
      {"{Influencers=[];PDDInfluencers=x}", "error creating PDD influencers: invalid influencer DNA string: x"},
      {"{Influencers=[];PDDInfluencers=[{LSMInfluencer,Metric=Nope}]}",
       "error creating PDD influencers: error creating influencer from DNA {LSMInfluencer,Metric=Nope}: unknown "
       "metric: Nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dna);
    auto [inv, err] = read(c.dna);
    // An empty expected message marks a case that must read without error.
    if (c.err.empty()) {
      // A number too large for an integer reads as a real, so the offset is drawn.
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.err);
  }
}

// Each field gets a 1 MiB value (1 << 20 bytes), and each message must quote it only through
// util::Excerpt, staying under three excerpt lengths. The influencer cases quote two excerpts: the
// whole influencer string and its bad part.
TEST_F(DNATest, ErrorsQuoteAnExcerptOfAHugeValue) {
  const std::string big(1 << 20, 'Q');
  const std::string cut = util::Excerpt(big);
  struct Case {
    std::string dna;
    std::string err;
  } cases[] = {
      {"{Options={" + big + "};Influencers=[]}", "invalid option: " + cut},
      {"{BirthCertificate={" + big + "};Influencers=[]}", "invalid prop: " + cut},
      {"{BirthCertificate={Wcon=" + big + "};Influencers=[]}",
       "error parsing Wcon: parsing \"" + cut + "\": invalid syntax"},
      {"{Influencers=[{" + big + ",Metric=Tone}]}",
       "error creating regular influencers: error creating influencer from DNA " +
           util::Excerpt("{" + big + ",Metric=Tone}") + ": unknown subclass: " + cut},
      {"{Influencers=[{LSMInfluencer," + big + "}]}",
       "error creating regular influencers: error creating influencer from DNA " +
           util::Excerpt("{LSMInfluencer," + big + "}") + ": invalid variable assignment: " + cut},
      {"{Influencers=[{LSMInfluencer,Metric=" + big + "}]}",
       "error creating regular influencers: error creating influencer from DNA " +
           util::Excerpt("{LSMInfluencer,Metric=" + big + "}") + ": unknown metric: " + cut},
  };
  for (const Case& c : cases) {
    auto [inv, err] = read(c.dna);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.err);
    EXPECT_LT(err.Message().size(), 3 * util::kExcerptBytes);
  }
  // This read also prints the influencer string, cut to an excerpt, and its output replaces
  // printed before the check below.
  EXPECT_TRUE(read("{Influencers=[{LSMInfluencer, Metric=" + big + "}]}").err);
  EXPECT_EQ(printed, "Error parsing DNA: " + util::Excerpt("{LSMInfluencer, Metric=" + big + "}") + "\n");
}

// Some failures are reported on stdout as well as in the error. A blank before a key prints the
// influencer string. An out-of-range Delta1 prints a debug dump of the Tone catalogue entry before
// the range message, so find matches only parts of it.
TEST_F(DNATest, PrintsWhatTheReaderReports) {
  auto r1 = read("{Influencers=[{LSMInfluencer, Metric=Tone}]}");
  EXPECT_EQ(printed, "Error parsing DNA: {LSMInfluencer, Metric=Tone}\n");
  auto r2 = read("{Influencers=[{LSMInfluencer,Delta1=5,Metric=Tone}]}");
  EXPECT_NE(printed.find("**DBG** f.db.Mim.MInfluencerSubclasses[Tone] = newdata.MInfluencerSubclass{MID:0, "
                         "Name:\"Tone\", Metric:\"Tone\""),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Error generating Delta1, Delta2: invalid Delta1 value: 5, it must be in the range -3 to "
                         "-2\n"),
            std::string::npos)
      << printed;
}

TEST_F(DNATest, ReaderEdgeCases) {
  {
    // An unknown strategy name is not an error; the investor gets DistributedDecision.
    auto [inv, err] = read("{Investor;Influencers=[];Strategy=Unknown}");
    ASSERT_FALSE(err);
    EXPECT_EQ(inv.Strategy, InvestmentStrategy::DistributedDecision);
  }
  {
    auto [inv, err] = read("{C1=123;C2=\"EUR\";Influencers=[];Strategy=MajorityRules;Strategy=DistributedDecision}");
    ASSERT_FALSE(err);
    EXPECT_EQ(inv.C1, "");  // an integer does not set C1
    EXPECT_EQ(inv.C2, "EUR");
    EXPECT_EQ(inv.Strategy, InvestmentStrategy::DistributedDecision);  // the later key wins
  }
  {
    // DtStart=x does not make the read fail here, and weights summing to 3 pass the total check.
    auto [inv, err] = read("{BirthCertificate={Wcon=1|Wcor=1|Wprf=1|DtStart=x};Influencers=[]}");
    EXPECT_FALSE(err) << "weights summing to 3 are accepted";
  }
  {
    // The GDP entry gives no offsets, so its Delta1 and Delta2 are drawn, and only their ranges
    // are checked below.
    auto [inv, err] = read(
        "{Influencers=[{LSMInfluencer,BuySign=0,Delta1=-3,Delta2=0,Metric=Tone}|{LSMInfluencer,BuySign=false,"
        "Metric=GDP}]}");
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(inv.Influencers.size(), 2u);
    // Sorted by metric when written: GDP before Tone.
    EXPECT_EQ(inv.Influencers[0].Metric, "GDP");
    EXPECT_FALSE(inv.Influencers[0].BuySign);
    EXPECT_GE(inv.Influencers[0].Delta1, -4);
    EXPECT_LE(inv.Influencers[0].Delta1, -2);
    EXPECT_GE(inv.Influencers[0].Delta2, -1);
    EXPECT_LE(inv.Influencers[0].Delta2, 0);
    EXPECT_EQ(inv.Influencers[1].Metric, "Tone");
    EXPECT_TRUE(inv.Influencers[1].BuySign) << "0 reads as an integer, so BuySign stays true";
    EXPECT_EQ(inv.Influencers[1].Delta1, -3);
    EXPECT_EQ(inv.Influencers[1].GetID().size(), 20u) << "Init gives every influencer an id";
  }
  {
    // Legacy weight keys and typed values of the top-level map.
    auto [m, err] = f.ParseInvestorDNA("  {invW1=1;invW2=2.5;A=x;B=\"q\"u\";C=;D=-7;E=1e3;F=+5}  ");
    ASSERT_FALSE(err);
    // invW1 comes back as Wprf and invW2 as Wcor. A value with a dot or an exponent is a double, a
    // signed whole number an int, even with a plus sign. The quotes in B are dropped, leaving qu.
    EXPECT_EQ(*m.FindInt("Wprf"), 1);
    EXPECT_EQ(std::get<double>(*m.Find("Wcor")), 2.5);
    EXPECT_EQ(*m.FindText("A"), "x");
    EXPECT_EQ(*m.FindText("B"), "qu");
    EXPECT_EQ(*m.FindText("C"), "");
    EXPECT_EQ(*m.FindInt("D"), -7);
    EXPECT_EQ(std::get<double>(*m.Find("E")), 1000);
    EXPECT_EQ(*m.FindInt("F"), 5);
  }
  {
    // Doubled outer braces are accepted, and the first item is taken as the subclass. T reads as
    // true for BuySign, and X loses its quotes.
    auto [p, err] = f.ParseInfluencerDNA("{{LSMInfluencer,BuySign=T,X=\"a\",Y=1.5}}");
    ASSERT_FALSE(err);
    EXPECT_EQ(p.Subclass, "LSMInfluencer");
    EXPECT_EQ(*p.Map.FindBool("BuySign"), true);
    EXPECT_EQ(*p.Map.FindText("X"), "a");
    EXPECT_EQ(std::get<double>(*p.Map.Find("Y")), 1.5);
  }
}

// Builds a random DNA from the catalogue and checks that written and read
// texts agree, identifiers included.
TEST_F(DNATest, TextValuesReadBackAsWritten) {
  // Currencies that would read back as a number, or lose their blanks, are
  // written so that the reader gets the same text, and the identifier stays.
  const struct {
    const char* dna;
    const char* c1;
  } cases[] = {
      {"{C1=\"1;Influencers=[]}", "1"},
      {"{C1=\" \";Influencers=[]}", " "},
      {"{C1=\"2.5e3\";Influencers=[]}", "2.5e3"},
      {"{C1=\" USD\";Influencers=[]}", " USD"},
      {"{C1=USD;Influencers=[]}", "USD"},
  };
  // Each case reads, writes and reads again. The second read must give the same C1 text, the same
  // identifier and the same written text. For example, the unclosed quote in "1 still reads C1 as
  // the text 1, not a number.
  for (const auto& c : cases) {
    auto [a, err] = read(c.dna);
    ASSERT_FALSE(err) << c.dna << ": " << err.Message();
    ASSERT_EQ(a.C1, c.c1) << c.dna;
    const std::string text = a.DNA();
    auto [b, err2] = read(text);
    ASSERT_FALSE(err2) << text << ": " << err2.Message();
    EXPECT_EQ(b.C1, c.c1) << text;
    EXPECT_EQ(b.ID, a.ID) << text;
    EXPECT_EQ(b.DNA(), text);
  }
  // A plain currency is written plain.
  auto [usd, err] = read("{C1=USD;Influencers=[]}");
  ASSERT_FALSE(err);
  // With no C2 and no strategy given, the core has no C2 key and the strategy defaults to
  // DistributedDecision.
  EXPECT_EQ(usd.GetDNACoreString(), "C1=USD;Influencers=[];Strategy=DistributedDecision");
}

// A fixed seed makes the 200 DNAs the same on every run.
TEST_F(DNATest, RoundTrips) {
  std::mt19937 g(7);
  const std::vector<std::string> metrics = {"CPI", "GDP", "Ghost", "Mood", "Sparse", "Tone"};
  // Draws n distinct metrics by shuffling the six catalogue names and taking the first n, so n
  // must be at most 6. Each gets offsets inside that metric's catalogue ranges, so no read fails
  // on a range.
  auto list = [&](int n) {
    std::vector<std::string> ms = metrics;
    std::shuffle(ms.begin(), ms.end(), g);
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
      if (i) s += "|";
      // at throws for a name absent from the catalogue, so every name in metrics must be an entry
      // of the fixture.
      const auto& e = env->db->Mim->MInfluencerSubclasses.at(ms[i]);
      std::uniform_int_distribution<int> d1(e.MinDelta1, e.MaxDelta1), d2(e.MinDelta2, e.MaxDelta2);
      s += util::Sprintf("{LSMInfluencer,BuySign=%t,Delta1=%d,Delta2=%d,Metric=%s}", g() % 2 == 0, d1(g), d2(g),
                         ms[i]);
    }
    return s + "]";
  };
  // i picks the optional parts: a birth certificate every third DNA, FirstName every second,
  // LastName every fifth, no currencies every seventh, and no PDD list every fourth. For example,
  // i = 0 has a certificate and both names but no currencies and no PDD list.
  for (int i = 0; i < 200; ++i) {
    std::string dna = "{Investor;";
    // Wcon is 0.0 to 0.9 by i % 10, so the weights total at most 1.4, under the limit of 3.
    if (i % 3 == 0) dna += util::Sprintf("BirthCertificate={DtStart=2019-01-01|DtStop=2019-06-30|Wcon=0.%d|Wcor=0.2|Wprf=0.3};", i % 10);
    dna += "Options={ID=old";
    if (i % 2 == 0) dna += ",FirstName=F" + std::to_string(i);
    if (i % 5 == 0) dna += ",LastName=L" + std::to_string(i);
    dna += "};";
    if (i % 7 != 0) dna += "C1=USD;C2=EUR;";
    dna += "Influencers=" + list(1 + i % 6);
    if (i % 4 != 0) dna += ";PDDInfluencers=" + list(1 + i % 5);
    dna += i % 2 ? ";Strategy=MajorityRules}" : ";Strategy=DistributedDecision}";
    SCOPED_TRACE(dna);
    auto [a, err] = read(dna);
    ASSERT_FALSE(err) << err.Message();
    std::string written = a.DNA();
    auto [b, err2] = read(written);
    ASSERT_FALSE(err2) << err2.Message();
    EXPECT_EQ(b.DNA(), written);
    EXPECT_EQ(b.ID, a.ID);
    // The identifier comes from the core string, whatever ID=old the Options held.
    EXPECT_EQ(a.ID, util::HashDNA(a.GetDNACoreString()));
    // The regular list keeps every influencer it was given: 1 + i % 6 of them.
    EXPECT_EQ(a.Influencers.size(), static_cast<size_t>(1 + i % 6));
  }
}

}  // namespace
