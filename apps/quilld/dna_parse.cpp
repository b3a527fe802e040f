/*
 * Builds an investor from a DNA string through the App's factory, prefixes any factory error, and
 * calls DNA() when ID is empty.
 */
#include "apps/quilld/dna_parse.h"

#include "apps/quilld/quilld.h"
#include "newcore/factory.h"
#include "util/format.h"

namespace quilld {

util::Result<newcore::Investor> getInvFromDNAString(App& a, const std::string& dna) {
  auto [inv, err] = a.f->NewInvestorFromDNA(dna);
  if (err) return {{}, util::Errorf("failed to create new investor from DNAString: %v", err)};
  // DNA()'s result is dropped: the call is made only for its effect on an investor that came back
  // without an ID.
  if (inv.ID.empty()) inv.DNA();
  return {std::move(inv), {}};
}

}  // namespace quilld
