// service-accounts expiring: the accounts of every organisation that are not
// revoked and expire within a number of days (or have already expired).
#include "admin/accounts.h"

#include "core/cli.h"
#include "core/http.h"
#include "core/json.h"
#include "core/table.h"
#include "core/text.h"
#include "core/timefmt.h"

#include <cinttypes>
#include <cmath>
#include <string>
#include <vector>

namespace pelkin {

// Returns nothing when expiry lies after now plus the threshold. Otherwise it returns whole days
// truncated toward zero. With a threshold of 30, the cutoff is now plus 2592000 s, and an expiry
// exactly at the cutoff is kept. An expiry 36 hours ahead gives 1, one that passed 12 hours ago
// gives 0, and one that passed 36 hours ago gives -1.
std::optional<int64_t> daysLeftWithin(UnixTime now, int64_t thresholdDays, UnixTime expiry) {
  // The cutoff keeps now's nanoseconds, so the comparison on the next line uses the full
  // timestamp.
  const UnixTime cutoff{now.seconds + thresholdDays * 86400, now.nanos};
  if (expiry > cutoff) return std::nullopt;  // the cutoff itself is inside
  return static_cast<int64_t>(std::trunc(hoursBetween(now, expiry) / 24));
}

namespace {

// The members of an account that the report reads; others may hold anything.
struct saExpiryEntry {
  std::string id;
  std::string subject;
  std::string owner_email;
  std::string expires_at;
  std::string revoked_at;
};

// Each item's five fields go through decodeStringField. The first field it rejects fails the whole
// list, and the caller gets err. The reserve callback sizes items before any item is decoded.
std::optional<std::string> decodeSaExpiryList(std::string_view body, std::vector<saExpiryEntry>& items) {
  return decodeItemList(body, [&](JsonValue v, std::string& err) {
    saExpiryEntry a;
    if (!decodeStringField(v, "id", a.id, err) || !decodeStringField(v, "subject", a.subject, err) ||
        !decodeStringField(v, "owner_email", a.owner_email, err) ||
        !decodeStringField(v, "expires_at", a.expires_at, err) ||
        !decodeStringField(v, "revoked_at", a.revoked_at, err)) {
      return false;
    }
    items.push_back(std::move(a));
    return true;
  }, [&](size_t n) { items.reserve(n); });
}

// One row of the report.
struct expiringSA {
  std::string OrgSlug;
  std::string ID;
  std::string Subject;
  std::string OwnerEmail;
  std::string ExpiresAt;  // as received
  int64_t DaysLeft = 0;
};

// When the flag is absent or empty, the threshold is 30. Any other value must parse as an integer
// in 1-365, or flagError is raised.
int64_t thresholdDays(const Words& words) {
  const std::string value = flagValue(words, "threshold-days").value;
  if (value.empty()) return 30;
  const int64_t days = parseIntFlag("threshold-days", value);
  if (days < 1 || days > 365) flagError("threshold-days must be 1-365");
  return days;
}

void printRows(const std::vector<expiringSA>& rows, int64_t threshold, bool json) {
  if (json) {
    // In JSON mode an empty result prints null, not an empty array.
    if (rows.empty()) return outs("null\n");
    // OrderedJson keeps insertion order, so the keys come out in the order they are set below.
    OrderedJson list = OrderedJson::array();
    for (const expiringSA& r : rows) {
      OrderedJson o = OrderedJson::object();
      o["OrgSlug"] = r.OrgSlug;
      o["ID"] = r.ID;
      o["Subject"] = r.Subject;
      o["OwnerEmail"] = r.OwnerEmail;
      o["ExpiresAt"] = r.ExpiresAt;
      o["DaysLeft"] = r.DaysLeft;
      list.push_back(std::move(o));
    }
    return emitJSON(list);
  }
  if (rows.empty()) {
    outf("No service accounts expire within %" PRId64 " days.\n", threshold);
    return;
  }
  TableWriter tw;
  tw.row({"ORG", "ID", "SUBJECT", "OWNER", "EXPIRES", "DAYS LEFT"});
  for (const expiringSA& r : rows) {
    // The table shortens the id and shows only the date part of the expiry. The JSON output keeps
    // both in full.
    tw.row({r.OrgSlug, shortID(r.ID), r.Subject, ownerCell(r.OwnerEmail), datePart(r.ExpiresAt),
            strf("%" PRId64, r.DaysLeft)});
  }
  tw.flush();
  outf("\n%zu service account(s) expire within %" PRId64 " days.\n", rows.size(), threshold);
}

}  // namespace

void cmdSaExpiring(const globalOpts& opts, const Words& words) {
  const int64_t threshold = thresholdDays(words);

  // A failure to list or decode the organisations ends the command. A failure for a single
  // organisation later only prints a warning.
  ApiResult orgsAnswer = apiGet(opts, "/orgs");
  if (orgsAnswer.error) failWith("Error listing orgs: ", *orgsAnswer.error);
  std::vector<orgEntry> orgs;
  if (auto err = decodeOrgList(orgsAnswer.body, orgs)) failWith("Error parsing orgs response: ", *err);

  // now is read once, so every account is measured against the same instant.
  const UnixTime now = unixNow();
  std::vector<expiringSA> rows;
  for (const orgEntry& org : orgs) {
    // There is one request per organisation, made in list order. Rows therefore come out grouped
    // by organisation in that order.
    ApiResult r = apiGet(opts, "/service-accounts?organization_id=" + escapeURLWord(org.id));
    auto warn = [&](const std::string& why) {
      errs("Warning: failed to list SAs in org " + safeText(org.slug) + ": " + safeText(why) + "\n");
    };
    if (r.error) {
      warn(*r.error);
      continue;
    }
    std::vector<saExpiryEntry> accounts;
    if (auto err = decodeSaExpiryList(r.body, accounts)) {
      // A report that says nothing expires must not hide an organisation it could not read.
      warn(*err);
      continue;
    }
    for (const saExpiryEntry& a : accounts) {
      // Revoked accounts and accounts with no expiry are skipped. So is an expires_at that
      // parseRFC3339 rejects, which is skipped without a warning.
      if (!a.revoked_at.empty() || a.expires_at.empty()) continue;
      const std::optional<UnixTime> expiry = parseRFC3339(a.expires_at);
      if (!expiry) continue;
      const std::optional<int64_t> days = daysLeftWithin(now, threshold, *expiry);
      if (!days) continue;
      rows.push_back({org.slug, a.id, a.subject, a.owner_email, a.expires_at, *days});
    }
  }
  printRows(rows, threshold, opts.json);
}

}  // namespace pelkin
