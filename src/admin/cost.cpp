// cost (alias billing) report: rated costs for a half-open range of months,
// one row per subject, and their total.
#include "admin/admin.h"

#include "core/cli.h"
#include "core/http.h"
#include "core/json.h"
#include "core/table.h"
#include "core/text.h"
#include "core/verbs.h"

#include <string>

namespace pelkin {

namespace {

// Reads an optionally signed decimal integer at s[i], after blanks, as a
// scanf-style "%d" does; false when there are no digits.
bool scanInt(std::string_view s, size_t& i, long& out) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  // The sign is consumed before the digits are checked, so "-" followed by a non-digit returns
  // false with i already past the sign; on false, out keeps its earlier value.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  size_t start = i;
  long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  // No digits after the optional sign means no number. For example, "-x" and "" both fail here.
  if (i == start) return false;
  out = negative ? -v : v;
  return true;
}

// The first non-empty of the members that name a row's subject.
std::string rowSubject(JsonValue row) {
  // The order in this list decides which member names the row. A row with an empty dept_name and a
  // caller_display of "ci-bot" shows "ci-bot", even when server_name and namespace are also
  // filled.
  for (const char* m : {"dept_name", "caller_display", "server_name", "namespace"}) {
    std::string s = str(row.get(m));
    if (!s.empty()) return s;
  }
  return "(unattributed)";
}

}  // namespace

// Returns the first day of the month after date's month. For example, "2024-12-15" reads year 2024
// and month 12 and gives "2025-01-01", while "2024-03-01" gives "2024-04-01". If the first seven
// bytes are not digits, a dash and digits, the input comes back unchanged.
std::string nextMonth(const std::string& date) {
  // Text shorter than "YYYY-MM" is returned as it is, with no attempt to read it.
  if (date.size() < 7) return date;
  // Only the first seven bytes ("YYYY-MM") are read.
  std::string_view head = std::string_view(date).substr(0, 7);
  size_t i = 0;
  long year = 0, month = 0;
  if (!scanInt(head, i, year) || i >= head.size() || head[i] != '-') return date;
  ++i;
  if (!scanInt(head, i, month)) return date;
  // December wraps to January of the following year. Every other month value is only incremented.
  if (month == 12) {
    month = 1;
    ++year;
  } else {
    ++month;
  }
  // The day is always 01, so the result can be used as the exclusive --to bound for the month of
  // date.
  return strf("%04ld-%02ld-01", year, month);
}

// Runs the report verb for the first word. Options left empty are not put into the query, so the
// defaults that the usage text names are not filled in by this client.
void cmdCost(const globalOpts& opts, const Words& words) {
  static const VerbTable verbs{
      .usage = "Usage: pelkin cost report [--view <v>] [--from YYYY-MM-01] [--to YYYY-MM-01] [--server-id <id>]\n"
               "\n"
               "  --view  full | vendor | department | user | service_account   (default: department)\n"
               "  --from  inclusive month start   (default: current month)\n"
               "  --to    EXCLUSIVE month start   (default: next month)\n",
      .unknownBefore = "Unknown cost subcommand: ",
      .verbs = {
          {.words = {"report", "rpt"}, .run = cmdCostReport},
      }};
  runVerb(verbs, opts, words);
}

void cmdCostReport(const globalOpts& opts, const Words& words) {
  std::string view, from, to, server;
  // --vendor is a second spelling that fills the same value, which is sent as server_id.
  scanWordOptions(words, {{{"--view"}, &view},
                          {{"--from"}, &from},
                          {{"--to"}, &to},
                          {{"--server-id", "--vendor"}, &server}});

  // The range is half-open, so from == to asks for nothing at all.
  if (!from.empty() && from == to) {
    // For example, --from 2024-05-01 --to 2024-05-01 suggests "--to 2024-06-01". Only
    // byte-identical texts are caught here.
    errf("Error: --from and --to are identical (%s), which is an EMPTY range.\n"
         "  The range is half-open: --to is EXCLUSIVE.\n"
         "  For the month of %s, use --to %s\n",
         from.c_str(), from.substr(0, 7).c_str(), nextMonth(from).c_str());
    exitWith(1);
  }

  std::string query;
  // Each pair binds a reference to its option, and empty options are skipped. The first value kept
  // gets "?" and the rest get "&". For example, view=user plus from=2024-05-01 gives
  // "?view=user&from=2024-05-01".
  for (const auto& [part, value] : {std::pair<const char*, const std::string&>{"view=", view},
                                    {"from=", from},
                                    {"to=", to},
                                    {"server_id=", server}}) {
    if (value.empty()) continue;
    query += (query.empty() ? "?" : "&") + std::string(part) + escapeURLWord(value);
  }
  ApiResult r = apiGet(opts, "/billing/report" + query);
  if (r.error) fail(*r.error);
  // In JSON mode the answer is passed through without being decoded.
  if (opts.json) {
    emitAnswerJSON(r.body);
    return;
  }
  JsonDoc doc;
  // decodeObject yields an error when the body is not a JSON object. Such a body is printed
  // exactly as it was received.
  if (decodeObject(r.body, doc)) {
    printRaw(r.body);
    return;
  }
  const JsonValue report = doc.root();
  // The period line is printed only when the answer carries a "period" object.
  if (JsonValue period = getObject(report, "period")) {
    outf("Period: %s to %s (exclusive)\n\n", safeText(formatValue(period.get("from"))).c_str(),
         safeText(formatValue(period.get("to"))).c_str());
  }
  const JsonValue rows = getArray(report, "rows");
  if (rows.empty()) {
    outs("No rated costs in this period.\n"
         "  Costs are rated periodically \u2014 very recent usage may not have settled yet.\n");
    return;
  }
  TableWriter tw;
  // The header is written when the first object row is found. If rows holds only non-objects,
  // there is no header, and the total prints as 0.00.
  bool header = false;
  double total = 0;
  for (JsonValue row : rows) {
    if (!row.isObject()) continue;
    if (!header) {
      tw.row({"SUBJECT", "SERVER", "COST CENTRE", "COST (USD)"});
      header = true;
    }
    std::string server_name = str(row.get("server_name"));
    if (server_name.empty()) server_name = "\u2014";
    JsonValue cost = row.get("cost_usd");
    tw.row({rowSubject(row), server_name, str(row.get("cost_center")), formatValue(cost)});
    // Only numeric costs are added to the total. A cost sent as text still shows in its cell
    // through formatValue, but it is left out of the sum.
    if (cost.isNumber()) total += cost.asNumber();
  }
  tw.flush();
  outf("\nTotal: %.2f USD\n", total);
}

}  // namespace pelkin
