// inventory: the review queue of tool definitions (list, with its pipeline
// gate), a drift probe on demand, and the approve / reject / quarantine
// actions.
#include "governance/governance.h"

#include "core/cli.h"
#include "core/http.h"
#include "core/json.h"
#include "core/table.h"
#include "core/text.h"
#include "core/verbs.h"

#include <optional>
#include <string>

namespace pelkin {

namespace {

constexpr const char* kInventoryUsage =
    "Usage: pelkin inventory <list|probe|approve|reject|quarantine> [args]\n"
    "\n"
    "  list       tools awaiting review (pending + drifted by default)\n"
    "  probe      force a drift probe for one server, now\n"
    "  approve    accept the observed definition as the new baseline\n"
    "  reject     refuse the observed definition\n"
    "  quarantine kill switch \u2014 block the tool outright\n";

// The listing as the table and the gate read it: "items" and "tools" (names
// matched without regard to case), each a list of objects. A null list or
// element is empty; anything else of the wrong type spoils the whole answer.
struct ToolList {
  JsonValue items;
  JsonValue tools;
  // The definitions shown and counted: the items, unless there are none.
  JsonValue listed() const { return items.empty() ? tools : items; }
};

std::optional<ToolList> decodeToolList(JsonValue root, std::string& err) {
  if (!root.isNull() && !root.isObject()) {
    err = strf("json: cannot decode %s into a tool list", root.typeName());
    return std::nullopt;
  }
  ToolList list;
  if (!decodeObjectListField(root, "items", list.items, err) || !decodeObjectListField(root, "tools", list.tools, err)) {
    return std::nullopt;
  }
  return list;
}

// The pipeline gate: counts the listed definitions that are drifted and
// pending, and ends the process with status 2 when the caller asked to fail
// on what it found. A gate that cannot read the list (`err` says why) must
// not pass: it ends the process with status 1.
void exitOnDrift(const std::optional<ToolList>& list, const std::string& err, bool failOnDrift, bool failOnPending) {
  if (!failOnDrift && !failOnPending) return;
  if (!list) fail("the gate could not read the tool list: " + err);
  int drifted = 0, pending = 0;
  for (JsonValue t : list->listed()) {
    const std::string status = str(getMember(t, "status"));
    if (status == "drifted") ++drifted;
    if (status == "pending") ++pending;
  }
  const bool driftTrips = failOnDrift && drifted > 0;
  const bool pendingTrips = failOnPending && pending > 0;
  if (!driftTrips && !pendingTrips) return;
  std::string text = "\n";
  if (driftTrips) {
    text += strf("FAIL: %d approved tool definition(s) have DRIFTED.\n", drifted);
    text += "  A tool you vetted is no longer what you vetted.\n";
  }
  if (pendingTrips) text += strf("FAIL: %d tool definition(s) are PENDING review.\n", pending);
  errs(text);
  exitWith(2);
}

void cmdInventoryList(const globalOpts& opts, const Words& words) {
  std::string filter;
  bool failOnDrift = false, failOnPending = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--status") {
      if (i + 1 < words.size()) filter = words[++i];
    } else if (w == "--drifted") {
      filter = "drifted";
    } else if (w == "--fail-on-drift") {
      failOnDrift = true;
    } else if (w == "--fail-on-pending") {
      failOnPending = true;
    }
  }
  const std::string path = filter.empty() ? "/inventory/tools" : "/inventory/tools?status=" + escapeURLWord(filter);
  ApiResult r = apiGet(opts, path);
  if (r.error) fail(*r.error);

  JsonDoc answer;
  std::string err;
  const bool parsed = parseJSON(r.body, answer, err);
  const std::optional<ToolList> list = parsed ? decodeToolList(answer.root(), err) : std::nullopt;
  if (opts.json) {
    emitJSON(parsed ? answer.root() : JsonValue());  // what does not decode shows as null
    exitOnDrift(list, err, failOnDrift, failOnPending);
    return;
  }
  if (!list) {
    // Not a listing we can read: show it as it came.
    outs(safeRaw(r.body) + "\n");
    exitOnDrift(list, err, failOnDrift, failOnPending);
    return;
  }
  const JsonValue tools = list->listed();
  if (tools.empty()) {
    if (filter.empty()) {
      outs("Nothing awaiting review \u2014 no pending or drifted tool definitions.\n");
    } else {
      outf("No tool definitions with status %s.\n", quote(filter).c_str());
    }
    return;
  }
  TableWriter tw;
  tw.row({"STATUS", "SERVER", "TOOL", "ID"});
  for (JsonValue t : tools) {
    tw.row({str(getMember(t, "status")), str(getMember(t, "server_name")), str(getMember(t, "tool_name")),
            str(getMember(t, "id"))});
  }
  tw.flush();
  outs("\n"
       "  approve <id>     accept the observed definition as the new baseline\n"
       "  reject <id>      refuse it\n"
       "  quarantine <id>  block the tool outright\n");
  exitOnDrift(list, err, failOnDrift, failOnPending);
}

void cmdInventoryProbe(const globalOpts& opts, const std::string& target) {
  const size_t slash = target.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == target.size()) {
    fail("expected <namespace>/<server>, e.g. mcp-prod/weather");
  }
  // The server part may hold "/": each piece between them is escaped, and
  // an empty one is refused as an empty identifier is.
  std::string path = "/drift/servers/" + escapeURLWord(target.substr(0, slash));
  for (size_t from = slash + 1;;) {
    const size_t next = target.find('/', from);
    const std::string piece = target.substr(from, next == std::string::npos ? std::string::npos : next - from);
    path += "/" + pathSegment(piece, "<server>");
    if (next == std::string::npos) break;
    from = next + 1;
  }
  ApiResult r = apiPost(opts, path + "/probe-now", Json::object());
  if (r.error) fail(*r.error);
  if (opts.json) return emitAnswerJSON(r.body);
  outf("Probe requested for %s.\n", target.c_str());
  outs("  Results land asynchronously \u2014 re-run `pelkin inventory list` to see them.\n");
}

void cmdInventoryAction(const globalOpts& opts, const Words& words, const std::string& verb, const char* done) {
  if (words.empty()) {
    usageExit("Usage: pelkin inventory " + verb + " <tool-id>\n  Find ids with: pelkin inventory list\n");
  }
  const std::string& id = words[0];
  ApiResult r = apiPost(opts, "/inventory/tools/" + pathSegment(id, "<tool-id>") + "/" + verb, Json::object());
  if (r.error) fail(*r.error);
  outf("Tool %s %s.\n", id.c_str(), done);
  if (verb == "quarantine") outs("  Every caller reaching this tool is now refused, in every namespace.\n");
}

}  // namespace

void cmdInventory(const globalOpts& opts, const Words& words) {
  static const VerbTable verbs{
      .usage = kInventoryUsage,
      .unknownBefore = "Unknown inventory subcommand: ",
      .verbs = {
          {.words = {"list", "ls"}, .run = cmdInventoryList},
          {.words = {"probe"},
           .run = [](const globalOpts& o, const Words& w) { cmdInventoryProbe(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin inventory probe <namespace>/<server>\n"},
          {.words = {"approve"},
           .run = [](const globalOpts& o, const Words& w) {
             cmdInventoryAction(o, w, "approve", "accepted as the new baseline");
           }},
          {.words = {"reject"},
           .run = [](const globalOpts& o, const Words& w) { cmdInventoryAction(o, w, "reject", "rejected"); }},
          {.words = {"quarantine"},
           .run = [](const globalOpts& o, const Words& w) {
             cmdInventoryAction(o, w, "quarantine", "QUARANTINED \u2014 the tool is blocked estate-wide");
           }},
      }};
  runVerb(verbs, opts, words);
}

}  // namespace pelkin
