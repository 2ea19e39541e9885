// departments (alias depts): the units the cost report attributes costs to,
// and the callers that belong to them.
#include "admin/admin.h"

#include "core/cli.h"
#include "core/http.h"
#include "core/json.h"
#include "core/table.h"
#include "core/text.h"
#include "core/verbs.h"

#include <string>

namespace pelkin {

// get and members need one word after the verb, and that word is passed on as the department id
// w[0]. create receives all of its words so that it can scan its flags.
void cmdDepartments(const globalOpts& opts, const Words& words) {
  static const VerbTable verbs{
      .usage = "Usage: pelkin departments <list|get|create|members> [args]\n",
      .unknownBefore = "Unknown departments subcommand: ",
      .verbs = {
          {.words = {"list", "ls"}, .run = [](const globalOpts& o, const Words&) { cmdDepartmentsList(o); }},
          {.words = {"get"},
           .run = [](const globalOpts& o, const Words& w) { cmdDepartmentsGet(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin departments get <id>\n"},
          {.words = {"create"}, .run = cmdDepartmentsCreate},
          {.words = {"members"},
           .run = [](const globalOpts& o, const Words& w) { cmdDepartmentsMembers(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin departments members <id>\n"},
      }};
  runVerb(verbs, opts, words);
}

void cmdDepartmentsList(const globalOpts& opts) {
  JsonDoc doc;
  JsonValue departments;
  // When fetchList returns false, nothing more is printed here. The text handed in is the message
  // for an empty list.
  if (!fetchList(opts, "/departments", objectList("departments"),
                 "No departments defined.\n"
                 "  Every cost in a chargeback report will show as (unattributed) until\n"
                 "  departments exist and callers are assigned to them.\n",
                 doc, departments)) {
    return;
  }
  TableWriter tw;
  tw.row({"NAME", "NAMESPACE", "COST CENTRE", "MEMBERS"});
  for (JsonValue d : departments) {
    std::string costCenter = str(d.get("cost_center"));
    // An empty or missing cost_center shows as an em dash, not as a blank cell.
    if (costCenter.empty()) costCenter = "\u2014";
    // member_count goes through formatValue, so whatever JSON value the answer holds is shown as
    // formatValue renders it.
    tw.row({str(d.get("name")), str(d.get("namespace")), costCenter, formatValue(d.get("member_count"))});
  }
  tw.flush();
}

void cmdDepartmentsGet(const globalOpts& opts, const std::string& id) {
  // The id passes through pathSegment before it is placed in the URL path.
  ApiResult r = apiGet(opts, "/departments/" + pathSegment(id, "<id>"));
  if (r.error) fail(*r.error);
  if (opts.json) {
    emitAnswerJSON(r.body);
    return;
  }
  // Outside JSON mode, the answer body is printed as it is, not laid out as a table.
  printRaw(r.body);
}

void cmdDepartmentsMembers(const globalOpts& opts, const std::string& id) {
  JsonDoc doc;
  JsonValue items;
  if (!fetchList(opts, "/departments/" + pathSegment(id, "<id>") + "/members", objectList("items"),
                 "No members. Costs for this department will be empty.\n", doc, items)) {
    return;
  }
  TableWriter tw;
  tw.row({"SUBJECT", "FROM", "TO"});
  for (JsonValue m : items) {
    std::string to = str(m.get("effective_to"));
    // A membership with no effective_to shows as "(current)".
    if (to.empty()) to = "(current)";
    tw.row({str(m.get("subject")), str(m.get("effective_from")), to});
  }
  tw.flush();
}

void cmdDepartmentsCreate(const globalOpts& opts, const Words& words) {
  std::string name, costCenter;
  // Both spellings of the flag fill the same costCenter value.
  scanWordOptions(words, {{{"--name"}, &name}, {{"--cost-center", "--cost-centre"}, &costCenter}});
  // Only --name is required. The cost centre is left out of the request body when it is empty.
  if (name.empty()) usageExit("Usage: pelkin departments create --name <name> [--cost-center <cc>]\n");
  Json body = Json::object();
  body["name"] = name;
  if (!costCenter.empty()) body["cost_center"] = costCenter;
  ApiResult r = apiPost(opts, "/departments", body);
  if (r.error) fail(*r.error);
  // The confirmation echoes the name that was given. The answer body of the POST is not read.
  outf("Department created: %s\n", name.c_str());
}

}  // namespace pelkin
