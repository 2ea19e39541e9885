// service-accounts expiring: the report across organisations.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

constexpr long kHour = 3600;
constexpr long kDay = 24 * kHour;

// A time stamp `offset` seconds from now, written in the zone `zone`
// seconds east of UTC ("Z" for zone 0).
std::string stamp(long offset, long zone = 0, const std::string& fraction = "") {
  // Adding the zone offset before gmtime_r makes the broken-down time read as that zone's wall
  // clock, so the text plus its suffix still names the instant now + offset.
  const time_t t = std::time(nullptr) + offset + zone;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string s = buf + fraction;
  if (zone == 0) return s + "Z";
  const long a = zone < 0 ? -zone : zone;
  // The suffix gives the offset's hours and minutes: 19800 s gives a / kHour = 5 and a % kHour /
  // 60 = 1800 / 60 = 30, so "+05:30"; -28800 s gives "-08:00".
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", zone < 0 ? '-' : '+', a / kHour, a % kHour / 60);
  return s + buf;
}

// The values go in verbatim, and `more`, when given, must begin with a comma, since it is spliced
// in just before the closing brace.
std::string account(const std::string& id, const std::string& subject, const std::string& expires,
                    const std::string& more = "") {
  return R"({"id":")" + id + R"(","subject":")" + subject + R"(","expires_at":")" + expires + "\"" + more + "}";
}

std::string list(const std::vector<std::string>& accounts) {
  std::string s = R"({"items":[)";
  // A comma goes before every item but the first; an empty vector gives {"items":[]}.
  for (size_t i = 0; i < accounts.size(); ++i) s += (i ? "," : "") + accounts[i];
  return s + "]}";
}

// Each organisation gets its own outcome in the first test: a mixed account list, a 403, two
// readable rows, and a list with a badly typed field.
const std::string kOrgs = R"({"items":[
  {"id":"org-a","slug":"acme","name":"Acme"},
  {"id":"org-b","slug":"beta","name":"Beta"},
  {"id":"org-c","slug":"corp","name":"Corp"},
  {"id":"org-d","slug":"dull","name":"Dull"}]})";

TEST(SaExpiring, PlacesAccountsAgainstTheCutoff) {
  Env e;
  e.p.json("GET", "/api/v1/orgs", 200, kOrgs);
  // 7.5 days past is expected as -7 and 5.5 days ahead as 5, so fractions of a day are dropped
  // toward zero; the ".25" fraction must not disturb parsing.
  const std::string expired = stamp(-7 * kDay - 12 * kHour);
  const std::string soon = stamp(5 * kDay + 12 * kHour, 0, ".25");
  // Near the cutoff, on either side, in zones that would move them across
  // it if the offset were ignored or taken the wrong way round.
  const std::string edge = stamp(30 * kDay - 2 * kHour, 5 * kHour + 30 * 60);  // +05:30
  // Read correctly, edge lies 29 days 22 hours ahead and beyond lies 30 days 3 hours ahead. With
  // the zone dropped, edge's wall clock is 5.5 hours later and would land past the cutoff, while
  // beyond's is 8 hours earlier and would fall inside it.
  const std::string beyond = stamp(30 * kDay + 3 * kHour, -8 * kHour);        // -08:00
  const std::string mid = stamp(10 * kDay + 12 * kHour);
  // Only late and gone are expected from this list. a-revoked, though it expires in 1.5 days, is
  // left out, as are the stamps beyond the window, the date-only, zoneless and empty stamps and
  // the null item, none of them with a warning.
  e.p.json("GET", "/api/v1/service-accounts?organization_id=org-a", 200, list({
      // Not sorted: the server's order stays.
      account("8c1f4d2e-aaaa-bbbb", "late", edge, R"(,"owner_email":"ops@example.com")"),
      account("abc", "gone", expired, R"(,"role_ids":5,"last_used_at":{"x":1})"),  // other members: any type
      account("a-revoked", "r", stamp(kDay + 12 * kHour), R"(,"revoked_at":"2024-01-01T00:00:00Z")"),
      account("a-beyond", "b", beyond),
      account("a-far", "f", stamp(60 * kDay)),
      account("a-date", "d", expired.substr(0, 10)),
      account("a-nozone", "n", expired.substr(0, 19)),
      account("a-empty", "e", ""),
      "null",
  }));
  // A failed listing only skips this organisation; the warning names it by slug and carries the
  // error text from the body.
  e.p.json("GET", "/api/v1/service-accounts?organization_id=org-b", 403, R"({"error":"forbidden"})");
  e.p.json("GET", "/api/v1/service-accounts?organization_id=org-c", 200,
           list({account("c1", "soon", soon), account("c2", "mid", mid, R"(,"owner_email":"")")}));
  // An answer this report cannot read leaves its organisation out, with a warning.
  e.p.json("GET", "/api/v1/service-accounts?organization_id=org-d", 200,
           list({account("d1", "x", soon, R"(,"owner_email":7)")}));

  // org-d's whole list is given up because one member holds a number where a string is read.
  const std::string kWarnings =
      "Warning: failed to list SAs in org beta: HTTP 403: forbidden\n"
      "Warning: failed to list SAs in org dull: json: cannot decode number into field \"owner_email\" of type "
      "string\n";
  fake::Result r = e.run({"sa", "expiring"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kWarnings);
  // Columns are padded to the widest cell plus two spaces, with the em dash counted as one column.
  // The long ID shows only as 8c1f4d2e, and an absent or empty owner shows as the dash. Only the
  // date part of the stamp appears. Rows keep organisation order, then the server's order.
  EXPECT_EQ(r.out,
            "ORG   ID        SUBJECT  OWNER            EXPIRES     DAYS LEFT\n"
            "acme  8c1f4d2e  late     ops@example.com  " + edge.substr(0, 10) + "  29\n"
            "acme  abc       gone     \u2014                " + expired.substr(0, 10) + "  -7\n"
            "corp  c1        soon     \u2014                " + soon.substr(0, 10) + "  5\n"
            "corp  c2        mid      \u2014                " + mid.substr(0, 10) + "  10\n"
            "\n4 service account(s) expire within 30 days.\n");
  // Exactly one organisation listing, then one account listing per organisation in order, the
  // failing ones included.
  std::vector<std::string> targets;
  for (const fake::Request& q : e.p.requests()) targets.push_back(q.method + " " + q.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "GET /api/v1/orgs",
                         "GET /api/v1/service-accounts?organization_id=org-a",
                         "GET /api/v1/service-accounts?organization_id=org-b",
                         "GET /api/v1/service-accounts?organization_id=org-c",
                         "GET /api/v1/service-accounts?organization_id=org-d",
                     }));

  // JSON mode: the rows as computed, whole identifiers, stamps as received;
  // the warning stays on standard error.
  r = e.run({"--json", "sa", "expiring", "--threshold-days=6"});
  // With the threshold at 6 days only gone (-7.5 days) and soon (5.5 days) are left; mid at 10.5
  // days and late at almost 30 drop out.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kWarnings);
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"OrgSlug\": \"acme\",\n"
            "    \"ID\": \"abc\",\n"
            "    \"Subject\": \"gone\",\n"
            "    \"OwnerEmail\": \"\",\n"
            "    \"ExpiresAt\": \"" + expired + "\",\n"
            "    \"DaysLeft\": -7\n"
            "  },\n"
            "  {\n"
            "    \"OrgSlug\": \"corp\",\n"
            "    \"ID\": \"c1\",\n"
            "    \"Subject\": \"soon\",\n"
            "    \"OwnerEmail\": \"\",\n"
            "    \"ExpiresAt\": \"" + soon + "\",\n"
            "    \"DaysLeft\": 5\n"
            "  }\n"
            "]\n");
}

// Both the spaced and the "=" form of the flag are checked against the bounds 1 to 365, and a
// non-integer gets its own message.
TEST(SaExpiring, ThresholdIsCheckedBeforeAnyRequest) {
  fake::expectRefusals(Env(), {
      {{"--threshold-days", "0"}, "", "Error: threshold-days must be 1-365\n"},
      {{"--threshold-days=366"}, "", "Error: threshold-days must be 1-365\n"},
      {{"--threshold-days", "-2"}, "", "Error: threshold-days must be 1-365\n"},
      {{"--threshold-days", "two"}, "", "Error: invalid threshold-days: \"two\" is not an integer\n"},
  }, {"sa", "expiring"});
}

TEST(SaExpiring, NoRows) {
  struct Case {
    Args words;
    std::string out;
  };
  // An empty threshold value falls back to 30, spaces around the number are accepted, a stray
  // extra word is ignored, and JSON mode prints null when there are no rows.
  const std::vector<Case> cases = {
      {{}, "No service accounts expire within 30 days.\n"},
      {{"--threshold-days", ""}, "No service accounts expire within 30 days.\n"},
      {{"--threshold-days", "1"}, "No service accounts expire within 1 days.\n"},
      {{"--threshold-days", " 365 ", "stray"}, "No service accounts expire within 365 days.\n"},
      {{"--json"}, "null\n"},
  };
  // An empty organisation list and a null one both count as no organisations.
  for (const char* orgs : {R"({"items":[]})", "null"}) {
    Env e;
    e.p.json("GET", "/api/v1/orgs", 200, orgs);
    for (const Case& c : cases) {
      Args args = {"sa", "expiring"};
      args.insert(args.end(), c.words.begin(), c.words.end());
      const fake::Result r = e.run(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    }
    // The session is reused across cases, so the count builds up to one organisation listing per
    // run.
    EXPECT_EQ(e.p.requestCount(), cases.size());  // only GET /orgs each time
  }
  // An organisation whose accounts all lie beyond the threshold.
  Env e;
  e.p.json("GET", "/api/v1/orgs", 200, R"({"items":[{"id":"o","slug":"s"}]})");
  e.p.json("GET", "/api/v1/service-accounts?organization_id=o", 200,
           list({account("a", "s", stamp(2 * kDay + 12 * kHour))}));
  // The account expires 2.5 days out, so a 2-day threshold leaves it out and a 3-day one prints
  // the table, whose header begins with ORG.
  EXPECT_EQ(e.run({"sa", "expiring", "--threshold-days", "2"}).out, "No service accounts expire within 2 days.\n");
  EXPECT_EQ(e.run({"sa", "expiring", "--threshold-days", "3"}).out.rfind("ORG ", 0), 0u);
}

// "Nothing expires" is said only with a warning for each organisation that
// went unread, in the organisations' order.
TEST(SaExpiring, UnreadableAccountListsAreNamed) {
  // org-a answers HTML, org-c an empty body and org-d a bare array, each a different parse error;
  // org-b's empty list is read fine and adds no warning.
  Env e;
  e.p.json("GET", "/api/v1/orgs", 200, kOrgs);
  e.p.on("GET", "/api/v1/service-accounts?organization_id=org-a", fake::Reply{200, "<html>maintenance</html>"});
  e.p.json("GET", "/api/v1/service-accounts?organization_id=org-b", 200, list({}));
  e.p.on("GET", "/api/v1/service-accounts?organization_id=org-c", fake::Reply{200, ""});
  e.p.json("GET", "/api/v1/service-accounts?organization_id=org-d", 200, R"([{"id":"x"}])");
  const std::string warnings =
      "Warning: failed to list SAs in org acme: invalid JSON: unexpected character, missing or extra comma, brace or "
      "bracket, or data after the value\n"
      "Warning: failed to list SAs in org corp: unexpected end of JSON input\n"
      "Warning: failed to list SAs in org dull: json: cannot decode array into a list record\n";
  fake::Result r = e.run({"sa", "expiring"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No service accounts expire within 30 days.\n");
  EXPECT_EQ(r.err, warnings);
  r = e.run({"sa", "expiring", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(r.err, warnings);
}

// A failed organisation listing ends the command with status 1 and nothing on standard output in
// both modes, before any account listing is asked for; a numeric id and an array body both count
// as unparsable.
TEST(SaExpiring, OrganisationListFailures) {
  struct Case {
    int status;
    std::string answer, errPrefix;
  };
  const std::vector<Case> cases = {
      {500, R"({"error":"boom"})", "Error listing orgs: HTTP 500: boom\n"},
      {200, R"({"items":[{"id":1}]})", "Error parsing orgs response: "},
      {200, "[]", "Error parsing orgs response: "},
      {200, "not json", "Error parsing orgs response: "},
  };
  for (const Case& c : cases) {
    for (const Args& args : {Args{"sa", "expiring"}, Args{"sa", "expiring", "--json"}}) {
      Env e;
      e.p.on("GET", "/api/v1/orgs", fake::Reply{c.status, c.answer});
      const fake::Result r = e.run(args);
      EXPECT_EQ(r.status, 1) << c.answer;
      EXPECT_EQ(r.out, "");
      // Only the start is fixed, since the parser's own wording follows the prefix.
      EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
      EXPECT_EQ(e.p.requestCount(), 1u);
    }
  }
}

}  // namespace
