// The DNA reader over the engine's fixture store. A DNA string that reads as
// an investor is written again; the written text reads back to an investor
// that writes the same text and has the same ID.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "newcore/engine_fixture.h"
#include "newcore/factory.h"
#include "newcore/investor.h"
#include "util/random.h"

namespace {

// The engine tests' fixture store and configuration.
std::unique_ptr<enginetest::Env> env;
newcore::Factory* factory = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietStdout();
  util::Init(1);
  env = enginetest::OpenFixture();
  if (!env) {
    std::fprintf(stderr, "fuzz_dna: the fixture store %s did not open\n", enginetest::FixtureDir().c_str());
    std::exit(1);
  }
  factory = new newcore::Factory;
  factory->Init(&env->cfg, env->db.get(), nullptr, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string dna(fuzzsupport::Text(data, size));
  newcore::Factory& f = *factory;
  fuzzsupport::Guarded([&] {
    (void)f.ParseInfluencerDNA(dna);
    auto [inv, err] = f.NewInvestorFromDNA(dna);
    if (err) {
      if (err.Message().empty()) fuzzsupport::Violated("an error without a message", dna);
      return;
    }
    std::string written = inv.DNA();
    auto [back, err2] = f.NewInvestorFromDNA(written);
    if (err2) fuzzsupport::Violated("a written DNA does not read back", dna + "\n" + written + "\n" + err2.Message());
    std::string again = back.DNA();
    if (again != written) fuzzsupport::Violated("a written DNA reads back to another text", written + "\n" + again);
    if (back.ID != inv.ID) fuzzsupport::Violated("a written DNA reads back with another ID", inv.ID + "\n" + back.ID);
  });
  return 0;
}
