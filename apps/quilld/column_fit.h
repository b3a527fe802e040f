// What a client's value must fit before it is written: the columns of the
// store (newdata/schema.h). A value that its column cannot hold is the
// client's to mend, so it is answered 400 naming the field and its bound,
// not 500 with the server's "Data too long"; the texts of real store
// failures stay the commands' own.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "newdata/dna_store.h"
#include "newdata/schema.h"
#include "util/error.h"
#include "util/format.h"
#include "util/utf8.h"

namespace quilld {

// "<field> must be at most <chars> characters" for a text longer than its
// column of chars characters; "" for one that fits.
inline std::string TooLong(std::string_view field, std::string_view value, size_t chars) {
  if (value.size() <= chars || util::CodePoints(value) <= chars) return "";
  return util::Sprintf("%s must be at most %d characters", field, chars);
}

// "<field> must be less than 100000000000000" for an amount that a
// DECIMAL(18,4) column cannot hold; "" for one it can.
inline std::string TooLarge(std::string_view field, double amount) {
  if (amount < newdata::kAmountBound) return "";
  return util::Sprintf("%s must be less than %.0f", field, newdata::kAmountBound);
}

// The first value of a DNA row about to be made that is longer than its
// column, as an error of kind kInvalidArgument; none when all fit. The core
// and the birth certificate come from the DNA string, and so do the names
// unless the request gave them (namesGiven).
inline util::Error DNARowFits(const newdata::DNA& d, bool namesGiven) {
  const std::string names = namesGiven ? "" : "the DNA string's ";
  struct Column {
    std::string field;
    const std::string& value;
    size_t chars;
  };
  for (const Column& c : {Column{"the DNA string's core", d.DNAString, newdata::kDNAStringChars},
                          Column{"the DNA string's BirthCertificate", d.BirthCertificate, newdata::kBirthCertificateChars},
                          Column{names + "FirstName", d.FirstName, newdata::kPersonNameChars},
                          Column{names + "LastName", d.LastName, newdata::kPersonNameChars}}) {
    if (std::string msg = TooLong(c.field, c.value, c.chars); !msg.empty()) {
      return util::Error::New(msg).WithKind(util::ErrorKind::kInvalidArgument);
    }
  }
  return {};
}

}  // namespace quilld
