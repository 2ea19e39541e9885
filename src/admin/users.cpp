// users: list (the default), update-email, delete.
#include "admin/accounts.h"

#include "core/cli.h"
#include "core/http.h"
#include "core/json.h"
#include "core/table.h"
#include "core/text.h"
#include "core/verbs.h"

#include <string>

namespace pelkin {

void cmdUsers(const globalOpts& opts, const Words& words) {
  static const VerbTable verbs{
      .defaultVerb = "list",
      .unknownBefore = "Unknown users subcommand: ",
      .unknownAfter = "\nAvailable: list, update-email, delete\n",
      .verbs = {
          {.words = {"list", "ls"}, .run = [](const globalOpts& o, const Words&) { cmdListUsers(o); }},
          {.words = {"update-email"},
           .run = [](const globalOpts& o, const Words& w) { cmdUserUpdateEmail(o, w[0], w[1]); },
           .needs = 2,
           .usage = "Usage: pelkin users update-email <username> <new-email>\n"},
          {.words = {"delete"},
           .run = [](const globalOpts& o, const Words& w) { cmdUserDelete(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin users delete <username>\n"},
      }};
  runVerb(verbs, opts, words);
}

namespace {

std::string orDash(std::string s) { return s.empty() ? "-" : s; }

// The role names joined by ", "; an element that is not a text counts as an
// empty one and keeps its separators.
std::string rolesCell(JsonValue user) {
  std::string out;
  bool first = true;
  for (JsonValue role : getArray(user, "roles")) {
    if (!first) out += ", ";
    first = false;
    if (role.isString()) out += role.asString();
  }
  return out;
}

}  // namespace

void cmdListUsers(const globalOpts& opts) {
  ApiResult r = apiGet(opts, "/users");
  if (r.error) fail(*r.error);
  JsonDoc doc;
  if (auto err = decodeObject(r.body, doc)) fail("malformed response: " + *err);
  // Missing, null or not a list: there is no list ("null" with --json).
  const JsonValue items = getArray(doc.root(), "items");
  if (!tableFollows(opts.json, items, "No users.\n")) return;
  TableWriter tw;
  tw.row({"USERNAME", "EMAIL", "PROVISIONED", "ROLES"});
  for (JsonValue u : items) {
    // An element that is not an object reads as one without members.
    tw.row({getString(u, "username"), orDash(getString(u, "email")), orDash(getString(u, "provisioned_via")),
            rolesCell(u)});
  }
  tw.flush();
}

void cmdUserUpdateEmail(const globalOpts& opts, const std::string& user, const std::string& email) {
  Json body = Json::object();
  body["email"] = email;  // as typed: neither trimmed nor checked
  ApiResult r = apiPut(opts, "/users/" + pathSegment(user, "<username>") + "/email", body);
  if (r.error) fail(*r.error);
  outf("Email updated for user '%s': %s\n", user.c_str(), email.c_str());
}

void cmdUserDelete(const globalOpts& opts, const std::string& user) {
  if (auto err = apiDelete(opts, "/users/" + pathSegment(user, "<username>"))) fail(*err);
  outf("User deleted: %s\n", user.c_str());
}

}  // namespace pelkin
