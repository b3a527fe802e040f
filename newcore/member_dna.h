// Full DNA strings of stored investors: a row of the DNA table holds the core
// string and, beside it, the identifier, names and birth certificate that the
// full string carries in its Investor section.
#pragma once

#include <vector>

#include "newdata/dna_store.h"

namespace newcore {

// Replaces, in place, each record's DNAString (a core string) by its full DNA
// string: {Investor[;BirthCertificate=<bc>];Options={ID=<id>[,FirstName=<f>]
// [,LastName=<l>]};<core>}. Texts are copied as stored, without escaping, and
// empty ones are left out.
void FullDNAStringFromDBGroupMembers(std::vector<newdata::DNA>& members);

}  // namespace newcore
