// routing (alias routes): the LLM routing policies that send a caller's
// unnamed model calls to a model server.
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

// Collection path shared by every routing verb; get reads the whole list from it, and delete
// appends "/" and the escaped id.
constexpr const char* kPolicies = "/llm/routing-policies";

}  // namespace

// Entries whose lambda reads w[0] declare needs = 1 and a usage line of their own; create takes
// the whole word list and scans its options itself.
void cmdRouting(const globalOpts& opts, const Words& words) {
  static const VerbTable verbs{
      .usage = "Usage: pelkin routing <list|get|create|delete> [args]\n",
      .unknownBefore = "Unknown routing subcommand: ",
      .verbs = {
          {.words = {"list", "ls"}, .run = [](const globalOpts& o, const Words&) { cmdRoutingList(o); }},
          {.words = {"get"},
           .run = [](const globalOpts& o, const Words& w) { cmdRoutingGet(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin routing get <id>\n"},
          {.words = {"create"}, .run = cmdRoutingCreate},
          {.words = {"delete", "rm"},
           .run = [](const globalOpts& o, const Words& w) { cmdRoutingDelete(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin routing delete <id>\n"},
      }};
  runVerb(verbs, opts, words);
}

void cmdRoutingList(const globalOpts& opts) {
  JsonDoc doc;
  JsonValue items;
  // fetchList returns false once it has printed everything there is to show, such as the
  // empty-list text, so the table is built only when it returns true.
  if (!fetchList(opts, kPolicies, objectList("items"),
                 "No routing policies. Callers must name a model server explicitly;\n"
                 "a call to /api/v1/llm/messages without one is refused.\n",
                 doc, items)) {
    return;
  }
  TableWriter tw;
  tw.row({"NAME", "CALLER", "TARGET", "MODEL", "ENABLED"});
  for (JsonValue p : items) {
    std::string model = str(p.get("target_model"));
    // A policy without target_model still appears in the list, but its cell warns that calls
    // routed through it fail instead of staying blank.
    if (model.empty()) model = "(none \u2014 routed calls fail)";
    // The TARGET cell joins namespace and server name with "/", so a policy missing both shows a
    // bare "/".
    tw.row({str(p.get("name")), str(p.get("match_subject")),
            str(p.get("target_namespace")) + "/" + str(p.get("target_server_name")), model,
            formatValue(p.get("enabled"))});
  }
  tw.flush();
}

void cmdRoutingGet(const globalOpts& opts, const std::string& key) {
  ApiResult r = apiGet(opts, kPolicies);
  if (r.error) fail(*r.error);
  // There is no request for one policy: search the list. What does not
  // decode is not reported, it simply holds no policies; an element that
  // is not an object reads as one without members.
  JsonDoc doc;
  std::string err;
  JsonValue items;
  // items is assigned only when the body parses and its root is an object; otherwise it stays
  // default and the loop below runs zero times.
  if (parseJSON(r.body, doc, err) && doc.root().isObject()) items = doc.root().field("items");
  JsonValue found;
  bool any = false;
  for (JsonValue p : items) {
    // A key matches either an id or a name, and the first match in list order wins; a name that
    // equals another policy's id finds whichever comes first.
    if (str(p.get("id")) == key || str(p.get("name")) == key) {
      found = p;
      any = true;
      break;
    }
  }
  // No match ends the command with status 1, after the key is printed quoted.
  if (!any) {
    errf("No routing policy matching %s\n", quote(key).c_str());
    exitWith(1);
  }
  if (opts.json) {
    // With --json, a matched element that is not an object prints as an empty object rather than
    // as itself.
    if (found.isObject()) {
      emitJSON(found);
    } else {
      emitJSON(Json::object());
    }
    return;
  }
  // The text form prints one label/value row per field. Missing members show as empty text through
  // str().
  TableWriter tw;
  tw.row({"Name:", str(found.get("name"))});
  tw.row({"Caller:", str(found.get("match_subject"))});
  tw.row({"Target:", str(found.get("target_namespace")) + "/" + str(found.get("target_server_name"))});
  tw.row({"Model:", str(found.get("target_model"))});
  tw.row({"Enabled:", formatValue(found.get("enabled"))});
  tw.row({"Description:", str(found.get("description"))});
  tw.row({"Created by:", str(found.get("created_by"))});
  tw.row({"Created:", str(found.get("created_at"))});
  tw.row({"Id:", str(found.get("id"))});
  tw.flush();
}

void cmdRoutingCreate(const globalOpts& opts, const Words& words) {
  std::string caller, target, name, description;
  // Each option has an alias: --subject for --caller, --server-id for --target and --desc for
  // --description.
  scanWordOptions(words, {{{"--caller", "--subject"}, &caller},
                          {{"--target", "--server-id"}, &target},
                          {{"--name"}, &name},
                          {{"--description", "--desc"}, &description}});
  if (caller.empty() || target.empty()) {
    usageExit(
        "Usage: pelkin routing create --caller <subject> --target <server-id> [--name <n>] [--description <why>]\n"
        "\n"
        "  --target takes a model server ID. Find one with: pelkin servers\n");
  }
  // The default name is built from the caller, so --caller ci_bot gives "ci_bot route".
  if (name.empty()) name = caller + " route";
  Json body = Json::object();
  body["name"] = name;
  body["match_subject"] = caller;
  // The target goes up as a server id. The list reads it back as
  // target_namespace/target_server_name from the stored policy.
  body["target_server_id"] = target;
  // The description member is sent only when one was given, so an empty one is left for the server
  // to fill.
  if (!description.empty()) body["description"] = description;
  ApiResult r = apiPost(opts, kPolicies, body);
  if (r.error) fail(*r.error);
  outf("Routing policy created: %s -> %s\n", caller.c_str(), target.c_str());
  if (description.empty()) outs("  (no description \u2014 consider --description, it is the only record of why)\n");
}

void cmdRoutingDelete(const globalOpts& opts, const std::string& id) {
  // pathSegment escapes the id so it stays one path segment; "<id>" is the label its errors use.
  if (auto err = apiDelete(opts, std::string(kPolicies) + "/" + pathSegment(id, "<id>"))) fail(*err);
  outf("Routing policy %s deleted.\n", id.c_str());
  outs("  That caller now has no model route; its next unnamed call will be refused.\n");
}

}  // namespace pelkin
