// retention status: the data-retention worker and, per database table, its
// rows, size, retention period and last pruning run. The policy itself is
// set at install time; the client only reads it.
#include "admin/admin.h"

#include "core/cli.h"
#include "core/http.h"
#include "core/json.h"
#include "core/table.h"
#include "core/text.h"
#include "core/verbs.h"

#include <cinttypes>
#include <optional>
#include <string>
#include <vector>

namespace pelkin {

namespace {

// The answer of GET /admin/database/health, decoded strictly: a member of
// another type than its field fails the whole answer; null leaves a field
// at its zero value.
struct retentionPolicy {
  bool enabled = false;
  int64_t retention_days = 0;
};

struct lastPrune {
  std::string ran_at;
  int64_t rows_deleted = 0;
  int64_t duration_ms = 0;
  std::string status;
};

struct retentionTable {
  std::string name;
  int64_t row_count = 0;
  int64_t size_bytes = 0;
  std::optional<int64_t> oldest_row_unix_sec;
  std::optional<retentionPolicy> retention_policy;
  std::optional<lastPrune> last_prune;
};

struct retentionHealth {
  bool retention_enabled = false;
  std::string next_run_at;
  std::vector<retentionTable> tables;
};

// A member that holds a nested record: absent or null gives no record, an
// object gives one, anything else is an error.
bool nestedRecord(JsonValue obj, std::string_view name, JsonValue& out, std::string& err) {
  out = obj.field(name);
  if (out.isNull() || out.isObject()) return true;
  err = strf("json: cannot decode %s into the record %s", out.typeName(), std::string(name).c_str());
  return false;
}

bool decodePolicy(JsonValue v, retentionPolicy& p, std::string& err) {
  return decodeBoolField(v, "enabled", p.enabled, err) &&
         decodeIntField(v, "retention_days", p.retention_days, err);
}

bool decodePrune(JsonValue v, lastPrune& p, std::string& err) {
  return decodeStringField(v, "ran_at", p.ran_at, err) && decodeIntField(v, "rows_deleted", p.rows_deleted, err) &&
         decodeIntField(v, "duration_ms", p.duration_ms, err) && decodeStringField(v, "status", p.status, err);
}

bool decodeTable(JsonValue v, retentionTable& t, std::string& err) {
  if (!decodeStringField(v, "name", t.name, err) || !decodeIntField(v, "row_count", t.row_count, err) ||
      !decodeIntField(v, "size_bytes", t.size_bytes, err)) {
    return false;
  }
  if (JsonValue oldest = v.field("oldest_row_unix_sec"); !oldest.isNull()) {
    int64_t sec = 0;
    if (!decodeIntField(v, "oldest_row_unix_sec", sec, err)) return false;
    t.oldest_row_unix_sec = sec;
  }
  JsonValue policy, prune;
  if (!nestedRecord(v, "retention_policy", policy, err) || !nestedRecord(v, "last_prune", prune, err)) return false;
  if (!policy.isNull() && !decodePolicy(policy, t.retention_policy.emplace(), err)) return false;
  if (!prune.isNull() && !decodePrune(prune, t.last_prune.emplace(), err)) return false;
  return true;
}

std::optional<std::string> decodeHealth(std::string_view body, retentionHealth& h) {
  JsonDoc doc;
  if (auto err = decodeObject(body, doc)) return err;
  JsonValue root = doc.root();
  std::string err;
  if (!decodeBoolField(root, "retention_enabled", h.retention_enabled, err) ||
      !decodeStringField(root, "next_run_at", h.next_run_at, err)) {
    return err;
  }
  JsonValue at;
  switch (walkObjectList(root.field("tables"), at, [&](JsonValue e) {
    retentionTable t;  // a null element stays a zero record
    if (!e.isNull() && !decodeTable(e, t, err)) return false;
    h.tables.push_back(std::move(t));
    return true;
  })) {
    case ObjectListFault::NotAList:
      return strf("json: cannot decode %s into the list tables", at.typeName());
    case ObjectListFault::NotAnObject:
      return strf("json: cannot decode %s into a table record", at.typeName());
    case ObjectListFault::Stopped:
      return err;
    case ObjectListFault::None:
      break;
  }
  return std::nullopt;
}

std::string retentionCell(const retentionTable& t) {
  if (t.retention_policy && t.retention_policy->enabled) return strf("%" PRId64 "d", t.retention_policy->retention_days);
  return "\u2014";
}

std::string lastPruneCell(const retentionTable& t) {
  if (!t.last_prune || t.last_prune->ran_at.size() < 10) return "\u2014";
  // Joined, not formatted, so that a NUL byte cannot cut the texts short.
  return t.last_prune->ran_at.substr(0, 10) + strf(" (%" PRId64 " rows, ", t.last_prune->rows_deleted) +
         t.last_prune->status + ")";
}

}  // namespace

std::string humanBytes(int64_t n) {
  if (n < 1024) return strf("%" PRId64 "B", n);
  // The unit comes from the integer quotient, before the decimal is formed:
  // 1048575 shows as 1024.0KB, not 1.0MB.
  int64_t divisor = 1024;
  int unit = 0;
  for (int64_t q = n / 1024; q >= 1024; q /= 1024) {
    divisor *= 1024;
    ++unit;
  }
  return strf("%.1f%cB", static_cast<double>(n) / static_cast<double>(divisor), "KMGTPE"[unit]);
}

void cmdRetention(const globalOpts& opts, const Words& words) {
  static const VerbTable verbs{
      .defaultVerb = "status",
      .unknownBefore = "Unknown retention subcommand: ",
      .unknownAfter = "\nAvailable: status\n"
                      "Note: retention policy is set in Helm values (retention.*), not via API.\n",
      .verbs = {
          {.words = {"status"}, .run = [](const globalOpts& o, const Words&) { cmdRetentionStatus(o); }},
      }};
  runVerb(verbs, opts, words);
}

void cmdRetentionStatus(const globalOpts& opts) {
  ApiResult r = apiGet(opts, "/admin/database/health");
  if (r.error) fail(*r.error);
  if (opts.json) {
    emitAnswerJSON(r.body);
    return;
  }
  retentionHealth h;
  if (auto err = decodeHealth(r.body, h)) {
    errs("Error parsing response: " + safeText(*err) + "\n");
    printRaw(r.body);
    return;
  }
  outf("Retention worker:  %s\n", h.retention_enabled ? "enabled" : "disabled");
  if (!h.next_run_at.empty()) outf("Next run at (UTC): %s\n", safeText(h.next_run_at).c_str());
  outs("\n");
  TableWriter tw;
  tw.row({"TABLE", "ROWS", "SIZE", "RETENTION", "LAST PRUNE"});
  for (const retentionTable& t : h.tables) {
    tw.row({t.name, strf("%" PRId64, t.row_count), humanBytes(t.size_bytes), retentionCell(t), lastPruneCell(t)});
  }
  tw.flush();
}

}  // namespace pelkin
