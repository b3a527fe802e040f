// The request and reply records of quilld's commands, with their wire forms:
// DecodeFields binds a decoded JSON object to a request (util/jsondecode.h),
// Write puts a reply on a util::JSONWriter with its keys in record order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "newdata/dna_store.h"
#include "newdata/fund_store.h"
#include "util/jsondecode.h"
#include "util/jsonwire.h"

namespace net {

// The error body of every command.
struct ErrorResponse {
  std::string Status = "error";
  std::string Error;    // the reason phrase of the HTTP status
  std::string Message;
};
void Write(util::JSONWriter& w, const ErrorResponse& r);

struct StatusOnly {
  std::string Status;
};
void Write(util::JSONWriter& w, const StatusOnly& r);

// ---- DNA -------------------------------------------------------------------

inline constexpr int64_t FlagOverwriteName = 1;

struct SaveDNARequest {
  int64_t DID = 0;
  std::string ID;
  std::string DNAString;
  std::string FirstName;
  std::string LastName;
  std::string BirthCertificate;
  int64_t FLAGS = 0;
};
void DecodeFields(util::ObjectDecoder& d, SaveDNARequest& r);

struct SaveDNAResponse {
  int RequestIndex = 0;
  std::string Status;
  std::string Message;
  int64_t DID = 0;
};
void Write(util::JSONWriter& w, const SaveDNAResponse& r);

struct CountExistingDNARequest {
  std::vector<std::string> DNAStrings;
};
void DecodeFields(util::ObjectDecoder& d, CountExistingDNARequest& r);

struct CountExistingDNAResponse {
  std::string Status;
  std::string Message;
  int Count = 0;
};
void Write(util::JSONWriter& w, const CountExistingDNAResponse& r);

// ---- Groups ----------------------------------------------------------------

struct SaveDNAGroupRequest {
  int64_t GID = 0;
  std::string Name;
  std::string Description;
  std::vector<std::string> DNAStrings;
};
void DecodeFields(util::ObjectDecoder& d, SaveDNAGroupRequest& r);

struct DNAGroupResult {
  int64_t DID = 0;
  std::string DNAString;
  std::string Result;
};

struct SaveDNAGroupResponse {
  std::string Status;
  int64_t GID = 0;
  bool IsNewGroup = false;
  std::vector<DNAGroupResult> DNAResults;
  int64_t Count = 0;
};
void Write(util::JSONWriter& w, const SaveDNAGroupResponse& r);

// AddGroupMembers and DeleteGroupMembers.
struct GroupMembersRequest {
  int64_t GID = 0;
  std::vector<int64_t> Members;
};
void DecodeFields(util::ObjectDecoder& d, GroupMembersRequest& r);

struct GroupMembersResponse {
  std::string Status;
  std::string Message;
};
void Write(util::JSONWriter& w, const GroupMembersResponse& r);

// ---- Names and the catalogue ----------------------------------------------

struct GenerateRandomNameResponse {
  std::string Status;
  std::string FirstName;
  std::string LastName;
  std::string Message;
};
void Write(util::JSONWriter& w, const GenerateRandomNameResponse& r);

struct GenerateRandomNamesRequest {
  int64_t count = 0;
};
void DecodeFields(util::ObjectDecoder& d, GenerateRandomNamesRequest& r);

struct NameStruct {
  std::string FirstName;
  std::string LastName;
};

struct GenerateRandomNamesResponse {
  std::string Status;
  std::vector<NameStruct> Names;
};
void Write(util::JSONWriter& w, const GenerateRandomNamesResponse& r);

struct GetMInfluencerSubclassesRequest {
  std::vector<std::string> Metrics;
};
void DecodeFields(util::ObjectDecoder& d, GetMInfluencerSubclassesRequest& r);

// One catalogue entry as the wire carries it.
struct MInfluencerSubclass {
  int MID = 0;
  std::string Name;
  std::string Metric;
  int BlocType = 0;
  int LocaleType = 0;
  int MetricType = 0;
  int Predictor = 0;
  std::string Subclass;
  int MinDelta1 = 0;
  int MaxDelta1 = 0;
  int MinDelta2 = 0;
  int MaxDelta2 = 0;
  double FitnessW1 = 0;
  double FitnessW2 = 0;
};
void Write(util::JSONWriter& w, const MInfluencerSubclass& m);

// An empty list is written as null.
struct GetMInfluencerSubclassesResponse {
  std::string Status;
  std::vector<MInfluencerSubclass> MInfluencerClasses;
  std::vector<std::string> Errlist;
};
void Write(util::JSONWriter& w, const GetMInfluencerSubclassesResponse& r);

// ---- Group queries ---------------------------------------------------------

struct GetDNAGroupRequest {
  int64_t GID = 0;
};
void DecodeFields(util::ObjectDecoder& d, GetDNAGroupRequest& r);

struct GetGroupByNameRequest {
  std::string GroupName;
};
void DecodeFields(util::ObjectDecoder& d, GetGroupByNameRequest& r);

// The reply of GetDNAGroup and GetGroupByName.
struct GetDNAGroupResponse {
  std::string Status;
  std::string Message;
  int64_t GID = 0;
  std::string GroupName;
  std::string Description;
  int64_t Count = 0;  // the group's members
};
void Write(util::JSONWriter& w, const GetDNAGroupResponse& r);

// The reply of SearchGroupNames: a bare array of names, null when none.
struct SearchGroupNamesResponse {
  std::optional<std::vector<std::string>> Names;
};
void Write(util::JSONWriter& w, const SearchGroupNamesResponse& r);

struct GetGroupMembersRequest {
  int64_t GID = 0;
  int Offset = 0;
  int Count = 0;  // the page size
};
void DecodeFields(util::ObjectDecoder& d, GetGroupMembersRequest& r);

// One stored DNA row; in GetGroupMembersResponse its DNAString is the full
// DNA string.
void Write(util::JSONWriter& w, const newdata::DNA& r);

struct GetGroupMembersResponse {
  std::string Status;
  int TotalMembers = 0;  // the group's members that have a DNA row
  int Offset = 0;        // as asked
  int Count = 0;         // the members of this page
  std::optional<std::vector<newdata::DNA>> Members;  // null for an empty page
  std::string Message;
};
void Write(util::JSONWriter& w, const GetGroupMembersResponse& r);

// ---- Funds -----------------------------------------------------------------
// Points in time travel as RFC 3339 texts, fractions of a second accepted on
// input and written when present.

struct SaveFundRequest {
  int64_t FundID = 0;  // 0 creates
  std::string FundName;
  util::Time StartDate;
  std::string BaseCurrency;
  int64_t GID = 0;
  std::string Description;
};
void DecodeFields(util::ObjectDecoder& d, SaveFundRequest& r);

struct SaveFundResponse {
  std::string Status;
  int64_t FundID = 0;
  bool IsNewFund = false;
};
void Write(util::JSONWriter& w, const SaveFundResponse& r);

struct SaveFundCurrencyRequest {
  int64_t FundID = 0;
  std::string CurrencyCode;
  double Balance = 0;
  double OpeningBalance = 0;
};
void DecodeFields(util::ObjectDecoder& d, SaveFundCurrencyRequest& r);

struct SaveFundCurrencyResponse {
  int64_t FundID = 0;
  std::string CurrencyCode;
  std::string Status;
  bool IsNewFundCurrency = false;
};
void Write(util::JSONWriter& w, const SaveFundCurrencyResponse& r);

struct GetFundRequest {
  int64_t FundID = 0;
};
void DecodeFields(util::ObjectDecoder& d, GetFundRequest& r);

// One fund, with the keys of its columns.
void Write(util::JSONWriter& w, const newdata::Fund& f);
void Write(util::JSONWriter& w, const newdata::FundCurrency& c);

struct GetFundResponse {
  std::string Status;
  int64_t FundID = 0;
  std::string FundName;
  util::Time StartDate;
  std::string BaseCurrency;
  int64_t GID = 0;
  std::string Description;
  std::optional<std::vector<newdata::FundCurrency>> Currencies;  // null when the fund holds none
};
void Write(util::JSONWriter& w, const GetFundResponse& r);

// The reply of SearchFunds: a bare array of funds, null when none matched.
struct SearchFundsResponse {
  std::vector<newdata::Fund> Funds;
};
void Write(util::JSONWriter& w, const SearchFundsResponse& r);

}  // namespace net
