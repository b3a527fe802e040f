// The one DNA parse of the handlers: a DNA string read into an investor by
// the App's factory, with its identifier made when the string had none.
//
// Request threads call it at once without a lock of their own (see App::f).
#pragma once

#include <string>

#include "newcore/investor.h"
#include "util/error.h"

namespace quilld {

struct App;

// The error reads "failed to create new investor from DNAString: <why>".
util::Result<newcore::Investor> getInvFromDNAString(App& a, const std::string& dna);

}  // namespace quilld
