// governance (list, evaluate, export) and audit.
#include "governance/governance.h"

#include "core/cli.h"
#include "core/files.h"
#include "core/http.h"
#include "core/json.h"
#include "core/table.h"
#include "core/text.h"
#include "core/verbs.h"

#include <optional>
#include <string>
#include <utility>

namespace pelkin {

namespace {

// "Error: malformed response: …" for an answer that is not the JSON object
// the command reads.
void decodeAnswer(const std::string& body, JsonDoc& doc) {
  // Any decode error ends the process through fail, so callers go on only with a JSON object.
  if (auto err = decodeObject(body, doc)) fail("malformed response: " + *err);
}

}  // namespace

// ---- governance ---------------------------------------------------------------

void cmdGovernance(const globalOpts& opts, const Words& words) {
  // Built once, on the first call. With no default verb, a bare "governance" prints the usage text
  // and exits with 1.
  static const VerbTable verbs{
      .usage = "Usage: pelkin governance <list|evaluate|export>\n",
      .unknownBefore = "Unknown governance command: ",
      .verbs = {
          {.words = {"list", "ls"}, .run = [](const globalOpts& o, const Words&) { cmdGovList(o); }},
          {.words = {"evaluate", "eval"}, .run = cmdGovEvaluate},
          {.words = {"export"}, .run = cmdGovExport},
      }};
  runVerb(verbs, opts, words);
}

void cmdGovList(const globalOpts& opts) {
  ApiResult r = apiGet(opts, "/governance/policies");
  if (r.error) fail(*r.error);
  JsonDoc answer;
  decodeAnswer(r.body, answer);
  const JsonValue items = getArray(answer.root(), "items");
  if (!tableFollows(opts.json, items, "No governance policies.\n")) return;
  TableWriter tw;
  tw.row({"NAME", "ENABLED", "TEMPLATE", "RULES", "NAMESPACES"});
  for (JsonValue p : items) {
    std::string namespaces;
    bool first = true;
    // A non-string entry adds nothing, but its comma stays: ["a", 1, "b"] gives "a,,b".
    for (JsonValue ns : getArray(p, "applies_to_namespaces")) {
      if (!first) namespaces += ",";
      first = false;
      if (ns.isString()) namespaces += ns.asString();
    }
    // RULES is the count of elements in the "rules" list.
    tw.row({getString(p, "name"), getBool(p, "enabled") ? "\u2713" : "\u2717", getBool(p, "is_template") ? "yes" : "",
            std::to_string(getArray(p, "rules").size()), namespaces});
  }
  tw.flush();
}

void cmdGovEvaluate(const globalOpts& opts, const Words& words) {
  // The table gives evaluate no minimum word count, so the spec file is checked for here.
  if (words.empty()) usageExit("Usage: pelkin governance evaluate <spec-file.json> [--namespace <ns>]\n");
  std::string reason;
  std::optional<std::string> content = files::readInputFile(words[0], reason);
  if (!content) failWith("Error reading file: ", reason);
  JsonDoc spec;
  if (!parseJSON(*content, spec, reason)) failWith("Error parsing JSON: ", reason);

  // The platform gets the decoded value, written afresh: not the file's bytes.
  Json body = Json::object();
  body["spec"] = spec.root().toJson();
  // "--namespace" as the last word is ignored; given more than once, the last one wins; other
  // words are skipped.
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--namespace" && i + 1 < words.size()) body["namespace"] = words[++i];
  }

  ApiResult r = apiPost(opts, "/governance/evaluate", std::move(body));  // a copy would recurse per level
  if (r.error) fail(*r.error);
  JsonDoc answer;
  decodeAnswer(r.body, answer);
  const JsonValue verdict = answer.root();
  // JSON mode returns before the verdict's exit status, so a blocked verdict still ends normally
  // there.
  if (opts.json) {
    emitJSON(verdict);
    return;
  }
  const bool allowed = getBool(verdict, "allowed");
  outs(allowed ? "\u2713 ALLOWED\n" : "\u2717 BLOCKED\n");
  const JsonValue violations = getArray(verdict, "violations");
  const JsonValue warnings = getArray(verdict, "warnings");
  // Warnings are shown only when there are no violations.
  if (!violations.empty()) {
    outs("\n");
    TableWriter tw;
    tw.row({"SEVERITY", "POLICY", "FIELD", "MESSAGE"});
    for (JsonValue v : violations) {
      tw.row({unicodeUpper(getString(v, "severity")), getString(v, "policy"), getString(v, "field"),
              getString(v, "message")});
    }
    tw.flush();
  } else if (!warnings.empty()) {
    outs("\n");
    // Each message goes through safeText before it is printed on its own line.
    for (JsonValue w : warnings) outs("  \u26a0 " + safeText(getString(w, "message")) + "\n");
  }
  // A blocked verdict ends the process with status 1 after it has been shown.
  if (!allowed) exitWith(1);
}

void cmdGovExport(const globalOpts& opts, const Words& words) {
  ApiResult r = apiGet(opts, "/governance/export");
  if (r.error) fail(*r.error);
  JsonDoc answer;
  std::string err;
  // parseJSON, not decodeAnswer: the export may be any JSON value, not only an object.
  if (!parseJSON(r.body, answer, err)) fail("malformed response: " + err);
  if (words.empty()) {
    emitJSON(answer.root());
    return;
  }
  // The file gets the same text without the final newline.
  std::string text;
  // Indented by two spaces.
  encodeJSON(answer.root(), 2, text, err);  // a decoded value always encodes
  const std::string& file = words[0];
  // As a plain write would leave the file, or as it was; a FIFO, or a
  // descriptor the path names (/dev/stdout), is written through.
  if (auto failure = files::saveFile(file, text)) failWith("Error writing file: ", *failure);
  // The file name is printed as given.
  outf("\u2713 Exported to %s\n", file.c_str());
}

// ---- audit ----------------------------------------------------------------------

void cmdAudit(const globalOpts& opts, const Words& words) {
  // The limit goes into the query escaped, whatever it holds.
  const std::string path = words.empty() ? "/audit" : "/audit?size=" + escapeURLWord(words[0]);
  // E.g. "10&x=1" is sent as size=10%26x%3D1, a single query value.
  ApiResult r = apiGet(opts, path);
  if (r.error) fail(*r.error);
  JsonDoc answer;
  decodeAnswer(r.body, answer);
  const JsonValue items = getArray(answer.root(), "items");
  if (!tableFollows(opts.json, items, "No audit events.\n")) return;
  TableWriter tw;
  tw.row({"TIME", "EVENT", "SERVER", "NAMESPACE", "ACTOR", "DETAIL"});
  for (JsonValue e : items) {
    tw.row({getString(e, "occurred_at"), getString(e, "kind"), getString(e, "server_name"), getString(e, "namespace"),
            getString(e, "actor"), cutWithDots(getString(e, "detail"), 50)});
  }
  tw.flush();
}

}  // namespace pelkin
