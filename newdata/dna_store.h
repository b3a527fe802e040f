// The records of the API server's DNA and investor-group tables, as the SQL
// store's operations read and write them (DatabaseSQL, newdata/dna_store.cpp),
// and GroupSave, the transaction that writes a group whole. The records are
// plain values; "absent" results are empty std::optional values, never errors.
// A GroupSave belongs to the one thread that began it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace newdata {

class SQLTx;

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

// The writes of one group save as one transaction (DatabaseSQL::BeginGroupSave):
// a reader sees none of them before Commit, and a save that never commits (its
// program killed on the way, an error) leaves none. The operations say what
// those of DatabaseSQL say. It holds one connection of the store's pool to
// the end, so its thread asks the store for nothing else meanwhile.
class GroupSave {
 public:
  // insertBeside: DatabaseSQL::InsertBesideForTest, within the transaction.
  explicit GroupSave(std::unique_ptr<SQLTx> tx, bool insertBeside = false);
  ~GroupSave();  // rolls back what was not committed

  // GetGroupByName, with the group's row locked to the end: saves of one group
  // follow one another.
  util::Result<std::optional<InvestorGroup>> LockGroupByName(const std::string& name);
  util::Result<int64_t> CreateInvestorGroup(const InvestorGroup& g);
  util::Error UpdateInvestorGroup(const InvestorGroup& g);
  util::Result<bool> GroupMemberExists(int64_t gid, int64_t did);
  util::Error AddGroupMembers(int64_t gid, const std::vector<int64_t>& dids);
  util::Error Commit();

 private:
  std::unique_ptr<SQLTx> tx_;
  bool insertBeside_;
};

}  // namespace newdata
