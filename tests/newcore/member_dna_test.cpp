/*
 * Tests FullDNAStringFromDBGroupMembers, which rewrites each database row's DNAString in place. It
 * puts the BirthCertificate part first when present, then an Options part with the ID and any
 * first or last name, then the stored core. Each row's DID and name fields stay as they were.
 */
#include "newcore/member_dna.h"

#include <gtest/gtest.h>

namespace {

TEST(FullDNAStringFromDBGroupMembers, PartsOnlyWhenPresent) {
  struct Case {
    newdata::DNA row;
    std::string want;
  } cases[] = {
      {{7, "X1", "K", "Ann", "", ""}, "{Investor;Options={ID=X1,FirstName=Ann};K}"},
      {{8, "X2", "K2", "", "", ""}, "{Investor;Options={ID=X2};K2}"},
      {{9, "X3", "C1=USD;C2=JPY", "", "Bee", "{DtStart=2024-01-02|Wprf=1.0000}"},
       "{Investor;BirthCertificate={DtStart=2024-01-02|Wprf=1.0000};Options={ID=X3,LastName=Bee};C1=USD;C2=JPY}"},
      // Copied as stored: no escaping of the grammar's own characters.
      {{10, "X4", "K", "A;B", "C}D", ""}, "{Investor;Options={ID=X4,FirstName=A;B,LastName=C}D};K}"},
  };
  std::vector<newdata::DNA> rows;
  for (const Case& c : cases) rows.push_back(c.row);
  newcore::FullDNAStringFromDBGroupMembers(rows);
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].DNAString, cases[i].want);
    EXPECT_EQ(rows[i].DID, cases[i].row.DID);
    EXPECT_EQ(rows[i].FirstName, cases[i].row.FirstName);
  }
}

}  // namespace
