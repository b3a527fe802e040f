// The records of the API server's DNA and investor-group tables, as the SQL
// store's operations read and write them (DatabaseSQL, newdata/dna_store.cpp).
// Plain values; "absent" results are empty std::optional values, never errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace newdata {

// One row of DNA.
struct DNA {
  int64_t DID = 0;
  std::string ID;         // 64 lower-case hexadecimal characters
  std::string DNAString;  // the DNA core string
  std::string FirstName;
  std::string LastName;
  std::string BirthCertificate;
};

// One row of InvestorGroups with its member count.
struct InvestorGroup {
  int64_t GID = 0;
  std::string GroupName;
  std::string Description;
  int64_t Count = 0;  // rows of InvestorGroupMembers with this GID
};

struct GroupMembersResult {
  int64_t GID = 0;
  std::optional<std::vector<int64_t>> MemberDIDs;  // absent when the group has none
};

// One page of a group's members.
struct DNAGroupResponse {
  int Total = 0;   // memberships whose DNA row exists
  int Count = 0;   // rows in this page
  int Offset = 0;  // as asked
  std::optional<std::vector<DNA>> DNAs;  // absent when the page is empty
};

}  // namespace newdata
