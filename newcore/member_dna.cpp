/*
 * Rewrites stored DNA rows in place, wrapping each core string in an Investor section built from
 * the row's identifier, names and birth certificate.
 */
#include "newcore/member_dna.h"

#include <string>

namespace newcore {

void FullDNAStringFromDBGroupMembers(std::vector<newdata::DNA>& members) {
  for (newdata::DNA& d : members) {
    std::string full = "{Investor;";
    if (!d.BirthCertificate.empty()) full += "BirthCertificate=" + d.BirthCertificate + ";";
    full += "Options={ID=" + d.ID;
    if (!d.FirstName.empty()) full += ",FirstName=" + d.FirstName;
    if (!d.LastName.empty()) full += ",LastName=" + d.LastName;
    full += "};" + d.DNAString + "}";
    d.DNAString = std::move(full);
  }
}

}  // namespace newcore
