// Tenancy commands: organisations, service accounts and their expiry
// report, users.
#pragma once

#include "core/cli.h"
#include "core/json.h"
#include "core/opts.h"
#include "core/timefmt.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelkin {

// Decodes an answer of the form {"items": [record, …]} strictly: the answer
// is an object or null, "items" (matched as a record field) a list or null,
// each element an object or null. `each` is called for every element (a
// null element as a missing value, so it decodes as a record left empty)
// and reports a member of the wrong type through its reason. Gives the
// reason when the answer does not decode. `reserve`, when given, first
// learns how many elements there are: room for all the records at once, or
// the memory ceiling's refusal before one is built.
using RecordDecoder = std::function<bool(JsonValue item, std::string& err)>;
std::optional<std::string> decodeItemList(std::string_view body, const RecordDecoder& each,
                                          const std::function<void(size_t)>& reserve = {});

// ---- orgs -------------------------------------------------------------------

void cmdOrgs(const globalOpts& opts, const Words& words);
void cmdOrgsList(const globalOpts& opts);
void cmdOrgsGet(const globalOpts& opts, const std::string& id);

// One organisation of GET /orgs.
struct orgEntry {
  std::string id;
  std::string slug;
  std::string name;
};
// Decodes the organisation list strictly (a member of the wrong JSON type
// fails the whole answer); the reader's reason when it does not decode.
std::optional<std::string> decodeOrgList(std::string_view body, std::vector<orgEntry>& items);

// ---- service accounts -------------------------------------------------------

void cmdServiceAccounts(const globalOpts& opts, const Words& words);
void cmdSaList(const globalOpts& opts, const Words& words);
void cmdSaGet(const globalOpts& opts, const std::string& id);
void cmdSaCreate(const globalOpts& opts, const Words& words);
void cmdSaUpdate(const globalOpts& opts, const std::string& id, const Words& words);
void cmdSaRotate(const globalOpts& opts, const std::string& id);
void cmdSaRevoke(const globalOpts& opts, const std::string& id);

// The report of accounts that expire within a number of days.
void cmdSaExpiring(const globalOpts& opts, const Words& words);
// Whole days from `now` to `expiry` (truncated toward zero) when the expiry
// lies no later than `thresholdDays` days from now; nothing when it lies
// beyond that.
std::optional<int64_t> daysLeftWithin(UnixTime now, int64_t thresholdDays, UnixTime expiry);

// The forms both account tables share: an identifier's first 8 bytes, the
// date part (first 10 bytes) of a time stamp, "—" for an empty owner.
inline std::string shortID(std::string_view id) { return std::string(id.substr(0, 8)); }
inline std::string datePart(std::string_view stamp) { return std::string(stamp.substr(0, 10)); }
inline std::string ownerCell(const std::string& email) { return email.empty() ? "\u2014" : email; }

// ---- users ------------------------------------------------------------------

void cmdUsers(const globalOpts& opts, const Words& words);
void cmdListUsers(const globalOpts& opts);
void cmdUserUpdateEmail(const globalOpts& opts, const std::string& user, const std::string& email);
void cmdUserDelete(const globalOpts& opts, const std::string& user);

}  // namespace pelkin
