// orgs (list, get) and service-accounts / sa (list, get, create, update,
// rotate, revoke; expiring lives in expiring.cpp).
#include "admin/accounts.h"

#include "core/cli.h"
#include "core/http.h"
#include "core/json.h"
#include "core/table.h"
#include "core/text.h"
#include "core/verbs.h"

#include <cinttypes>
#include <string>

namespace pelkin {

// ---- strict records ------------------------------------------------------------

std::optional<std::string> decodeItemList(std::string_view body, const RecordDecoder& each,
                                          const std::function<void(size_t)>& reserve) {
  JsonDoc doc;
  std::string err;
  // A body that does not parse as JSON returns the parser's error text.
  if (!parseJSON(body, doc, err)) return err;
  const JsonValue root = doc.root();
  // A body that is the literal null counts as an empty list. No callback runs, and no error is
  // returned.
  if (root.isNull()) return std::nullopt;
  // Any other non-object root, such as an array or a number, is an error that names its JSON type.
  if (!root.isObject()) return strf("json: cannot decode %s into a list record", root.typeName());
  JsonValue items;
  // The "items" member must satisfy decodeObjectListField, and otherwise its error is returned.
  if (!decodeObjectListField(root, "items", items, err)) return err;
  // reserve is optional. When it is given, it is called once with the item count, before any item
  // is decoded.
  if (reserve) reserve(items.size());
  for (JsonValue item : items) {
    // The first item the callback rejects stops decoding. Items pushed by the earlier calls stay
    // in the caller's vector.
    if (!each(item, err)) return err;
  }
  return std::nullopt;
}

// Each organisation needs id, slug and name accepted by decodeStringField, or the whole list
// fails.
std::optional<std::string> decodeOrgList(std::string_view body, std::vector<orgEntry>& items) {
  return decodeItemList(body, [&](JsonValue v, std::string& err) {
    orgEntry o;
    if (!decodeStringField(v, "id", o.id, err) || !decodeStringField(v, "slug", o.slug, err) ||
        !decodeStringField(v, "name", o.name, err)) {
      return false;
    }
    items.push_back(std::move(o));
    return true;
  }, [&](size_t n) { items.reserve(n); });
}

namespace {

// One service account as the list command reads it. role_ids is filled by decodeStringList and the
// rest by decodeStringField.
struct saEntry {
  std::string id;
  std::string name;
  std::string subject;
  std::string owner_email;
  std::vector<std::string> role_ids;
  std::string created_at;
  std::string expires_at;
  std::string revoked_at;  // empty while the account is not revoked
  std::string last_used_at;
};

// A list of texts: null leaves it empty, a null element stays an empty text.
bool decodeStringList(JsonValue obj, std::string_view name, std::vector<std::string>& out, std::string& err) {
  const JsonValue v = obj.field(name);
  // An absent or null role list leaves out untouched. That is not an error.
  if (v.isNull()) return true;
  const auto bad = [&](JsonValue what, const char* into) {
    // The field name is printed with %.*s because a string_view need not end in a NUL.
    err = strf("json: cannot decode %s into %s of field \"%.*s\"", what.typeName(), into, int(name.size()), name.data());
    return false;
  };
  if (!v.isArray()) return bad(v, "the list");
  for (JsonValue e : v) {
    // An element that is neither null nor text fails the whole list. For example, ["a", null, 3]
    // stops at 3, after "a" and "" have already been appended.
    if (!e.isNull() && !e.isString()) return bad(e, "a text element");
    out.emplace_back(e.asString());
  }
  return true;
}

std::optional<std::string> decodeSaList(std::string_view body, std::vector<saEntry>& items) {
  return decodeItemList(body, [&](JsonValue v, std::string& err) {
    saEntry a;
    // The fields are checked in this order, so err reports the first one that fails.
    if (!decodeStringField(v, "id", a.id, err) || !decodeStringField(v, "name", a.name, err) ||
        !decodeStringField(v, "subject", a.subject, err) || !decodeStringField(v, "owner_email", a.owner_email, err) ||
        !decodeStringList(v, "role_ids", a.role_ids, err) || !decodeStringField(v, "created_at", a.created_at, err) ||
        !decodeStringField(v, "expires_at", a.expires_at, err) ||
        !decodeStringField(v, "revoked_at", a.revoked_at, err) ||
        !decodeStringField(v, "last_used_at", a.last_used_at, err)) {
      return false;
    }
    items.push_back(std::move(a));
    return true;
  }, [&](size_t n) { items.reserve(n); });
}

// The answer of a request that succeeded, or the error line and exit 1.
std::string require(ApiResult r) {
  if (r.error) fail(*r.error);
  // r is taken by value, so its body can be moved out rather than copied.
  return std::move(r.body);
}

// Separators go only between parts. For example, {"a","b","c"} with "," gives "a,b,c", one part
// gives that part, and no parts give "".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

// ---- orgs ---------------------------------------------------------------------

void cmdOrgs(const globalOpts& opts, const Words& words) {
  // The verb table is static, so it is built once on the first call.
  static const VerbTable verbs{
      .usage = "Usage: pelkin orgs <list|get>\n",
      .unknownBefore = "Unknown orgs subcommand: ",
      .verbs = {
          {.words = {"list", "ls"}, .run = [](const globalOpts& o, const Words&) { cmdOrgsList(o); }},
          {.words = {"get"},
           .run = [](const globalOpts& o, const Words& w) { cmdOrgsGet(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin orgs get <id>\n"},
      }};
  runVerb(verbs, opts, words);
}

void cmdOrgsList(const globalOpts& opts) {
  const std::string body = require(apiGet(opts, "/orgs"));
  // JSON mode emits the answer without the strict decoding below. An answer that fails
  // decodeOrgList is therefore rejected only in table mode.
  if (opts.json) return emitAnswerJSON(body);
  std::vector<orgEntry> orgs;
  if (auto err = decodeOrgList(body, orgs)) failWith("Error parsing response: ", *err);
  // A body of null decodes to an empty list and lands here too.
  if (orgs.empty()) {
    outs("No organizations.\n");
    return;
  }
  TableWriter tw;
  tw.row({"ID", "SLUG", "NAME"});
  for (const orgEntry& o : orgs) tw.row({o.id, o.slug, o.name});
  tw.flush();
}

void cmdOrgsGet(const globalOpts& opts, const std::string& id) {
  // Outside JSON mode, a single organisation is printed as the raw answer.
  const std::string body = require(apiGet(opts, "/orgs/" + pathSegment(id, "<id>")));
  if (opts.json) return emitAnswerJSON(body);
  printRaw(body);
}

// ---- service accounts -------------------------------------------------------------

namespace {

// Every service-account request builds its path here, so each id passes through pathSegment.
std::string saPath(const std::string& id) { return "/service-accounts/" + pathSegment(id, "<id>"); }

}  // namespace

void cmdServiceAccounts(const globalOpts& opts, const Words& words) {
  // update takes w[0] as the id and passes the words after it on as its flags.
  static const VerbTable verbs{
      .usage = "Usage: pelkin service-accounts <list|get|create|update|rotate|revoke|expiring>\n"
               "Alias: pelkin sa <...>\n",
      .unknownBefore = "Unknown service-accounts subcommand: ",
      .verbs = {
          {.words = {"list", "ls"}, .run = cmdSaList},
          {.words = {"get"},
           .run = [](const globalOpts& o, const Words& w) { cmdSaGet(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin service-accounts get <id>\n"},
          {.words = {"rotate"},
           .run = [](const globalOpts& o, const Words& w) { cmdSaRotate(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin service-accounts rotate <id>\n"},
          {.words = {"revoke"},
           .run = [](const globalOpts& o, const Words& w) { cmdSaRevoke(o, w[0]); },
           .needs = 1,
           .usage = "Usage: pelkin service-accounts revoke <id>\n"},
          {.words = {"create"}, .run = cmdSaCreate},
          {.words = {"update"},
           .run = [](const globalOpts& o, const Words& w) { cmdSaUpdate(o, w[0], Words(w.begin() + 1, w.end())); },
           .needs = 1,
           .usage = "Usage: pelkin service-accounts update <id> [flags]\n"},
          {.words = {"expiring"}, .run = cmdSaExpiring},
      }};
  runVerb(verbs, opts, words);
}

void cmdSaList(const globalOpts& opts, const Words& words) {
  // Only the presence of --org is checked here. Its value is sent as organization_id.
  const std::string org = flagValue(words, "org").value;
  if (org.empty()) {
    errs("Error: --org <uuid> is required.\n  Use 'pelkin orgs list' to find the UUID (NOT the org name).\n");
    exitWith(1);
  }
  const std::string body = require(apiGet(opts, "/service-accounts?organization_id=" + escapeURLWord(org)));
  if (opts.json) return emitAnswerJSON(body);
  std::vector<saEntry> accounts;
  if (auto err = decodeSaList(body, accounts)) failWith("Error parsing response: ", *err);
  if (accounts.empty()) {
    outs("No service accounts in this org.\n");
    return;
  }
  TableWriter tw;
  tw.row({"ID", "SUBJECT", "OWNER", "ROLES", "EXPIRES", "STATUS"});
  for (const saEntry& a : accounts) {
    // Roles are joined with commas and no spaces. STATUS depends only on revoked_at, so an expired
    // account that is not revoked still shows "active".
    tw.row({shortID(a.id), a.subject, ownerCell(a.owner_email), join(a.role_ids, ","), datePart(a.expires_at),
            a.revoked_at.empty() ? "active" : "revoked"});
  }
  tw.flush();
  outf("\n%zu service account(s). IDs shown as first 8 chars; use 'sa get <id>' with full UUID for detail.\n",
       accounts.size());
}

void cmdSaGet(const globalOpts& opts, const std::string& id) {
  const std::string body = require(apiGet(opts, saPath(id)));
  if (opts.json) return emitAnswerJSON(body);
  JsonDoc doc;
  // An answer that is not a JSON object is printed raw.
  if (decodeObject(body, doc)) return printRaw(body);
  // The fields are shown in this fixed order. Members of the answer not listed here are not
  // printed.
  static const char* const kShown[] = {"id",         "name",       "subject",    "owner_email", "organization_id",
                                       "role_ids",   "scopes",     "created_by", "created_at",  "expires_at",
                                       "revoked_at", "last_used_at", "description"};
  for (const char* name : kShown) {
    const JsonValue v = doc.root().get(name);
    if (v.isNull()) continue;  // missing or null
    // The label is the name plus a colon, left-aligned in 18 columns. For example, "id:" is
    // followed by 15 spaces and then one more space before the value.
    outs(strf("%-18s %s\n", (std::string(name) + ":").c_str(), safeText(formatValue(v)).c_str()));
  }
}

namespace {

constexpr const char* kCreateUsage =
    "Usage: pelkin service-accounts create \\\n"
    "         --name <name> --subject <sub> --org <org-uuid> \\\n"
    "         [--role <role>...] [--scope <scope>...] \\\n"
    "         [--ttl-days <N>] [--owner-email <email>] \\\n"
    "         [--description <text>]\n"
    "\n"
    "Notes:\n"
    "  --org takes the organization UUID (use 'pelkin orgs list' to find it),\n"
    "    NOT the org name or slug.\n"
    "  --subject must be lowercase a-z, 0-9, '-', or '_' (no '@', spaces, etc.)\n";

// Takes one flag's value and drops it from the words, so that later flags
// are read from what is left.
std::string take(Words& words, std::string_view name) {
  FlagValue f = flagValue(words, name);
  words = std::move(f.rest);
  return f.value;
}

std::vector<std::string> takeAll(Words& words, std::string_view name) {
  // Collects every occurrence of the flag. For example, "--role a --role b" gives {"a","b"}, and
  // all of them are removed from words.
  FlagValues f = flagValuesMulti(words, name);
  words = std::move(f.rest);
  return f.values;
}

// The answer's member as text, or "" when it is anything else.
std::string textMember(JsonValue obj, std::string_view name) {
  const JsonValue v = obj.get(name);
  // A member that is absent or not text, such as a numeric id, gives "", and the output line then
  // stays blank.
  return v.isString() ? std::string(v.asString()) : std::string();
}

}  // namespace

void cmdSaCreate(const globalOpts& opts, const Words& words) {
  // The words are copied because each take removes what it reads.
  Words w = words;
  const std::string name = take(w, "name");
  const std::string subject = take(w, "subject");
  const std::string org = take(w, "org");
  const std::string owner = take(w, "owner-email");
  const std::string description = take(w, "description");
  const std::string ttl = take(w, "ttl-days");
  const std::vector<std::string> roles = takeAll(w, "role");
  const std::vector<std::string> scopes = takeAll(w, "scope");

  // The three required flags are checked only after every flag has been taken.
  if (name.empty() || subject.empty() || org.empty()) usageExit(kCreateUsage);
  // A missing role is reported through fail, not with the usage text.
  if (roles.empty()) fail("at least one --role is required");
  // The TTL defaults to 90 days, and an explicit value must be 1-365. It is sent in seconds, so 90
  // days becomes 7776000.
  int64_t days = 90;
  if (!ttl.empty()) {
    days = parseIntFlag("ttl-days", ttl);
    if (days < 1 || days > 365) flagError("ttl-days must be 1-365");
  }

  Json body = Json::object();
  body["organization_id"] = org;
  body["name"] = name;
  body["subject"] = subject;
  body["role_ids"] = roles;
  // "scopes" is always sent, as an empty array when no --scope was given.
  body["scopes"] = Json::array();
  for (const std::string& s : scopes) body["scopes"].push_back(s);
  body["ttl_seconds"] = days * 86400;
  // Owner and description are left out of the body when they are empty.
  if (!owner.empty()) body["owner_email"] = owner;
  if (!description.empty()) body["description"] = description;

  const std::string answer = require(apiPost(opts, "/service-accounts", body));
  // The token is shown here once and kept nowhere.
  if (opts.json) return emitAnswerJSON(answer);
  JsonDoc doc;
  // When the answer is not a JSON object, it is printed raw.
  if (decodeObject(answer, doc)) return printRaw(answer);
  outs("Service account created.\n");
  outs("  ID:      " + safeText(textMember(doc.root(), "id")) + "\n");
  // Subject and owner are echoed from the flags, not read from the answer.
  outs("  Subject: " + subject + "\n");
  if (!owner.empty()) outs("  Owner:   " + owner + "\n");
  outs("\nJWT (save this NOW \u2014 not shown again):\n");
  outs(safeText(textMember(doc.root(), "token")) + "\n");
}

void cmdSaUpdate(const globalOpts& opts, const std::string& id, const Words& words) {
  const std::string path = saPath(id);
  Words w = words;
  const std::string name = take(w, "name");
  const std::string description = take(w, "description");
  const std::string owner = take(w, "owner-email");
  // --clear-owner-email takes no value. Only its presence is recorded, and it is removed from the
  // words.
  FlagPresent clear = flagPresent(w, "clear-owner-email");
  w = std::move(clear.rest);
  const std::vector<std::string> roles = takeAll(w, "role");
  const std::vector<std::string> scopes = takeAll(w, "scope");

  // Empty values are not sent: an update can neither empty a list nor clear
  // the name or the description; only the owner has a way to be cleared.
  Json body = Json::object();
  if (!name.empty()) body["name"] = name;
  if (!description.empty()) body["description"] = description;
  // Clearing sends an explicit empty owner. It takes precedence when --owner-email is also given.
  if (clear.present) {
    body["owner_email"] = "";
  } else if (!owner.empty()) {
    body["owner_email"] = owner;
  }
  if (!roles.empty()) body["role_ids"] = roles;
  if (!scopes.empty()) body["scopes"] = scopes;
  // The command refuses to send a PATCH with no fields in it.
  if (body.empty()) {
    fail("nothing to update \u2014 pass at least one of --name, --description, --owner-email, "
         "--clear-owner-email, --role, --scope");
  }

  const std::string answer = require(apiPatch(opts, path, body));
  if (opts.json) return emitAnswerJSON(answer);
  outf("Service account updated: %s\n", id.c_str());
}

void cmdSaRotate(const globalOpts& opts, const std::string& id) {
  // The rotate request is a POST with no body.
  const std::string answer = require(apiPost(opts, saPath(id) + "/rotate"));
  // The new token is shown here once and kept nowhere.
  if (opts.json) return emitAnswerJSON(answer);
  JsonDoc doc;
  if (decodeObject(answer, doc)) return printRaw(answer);
  outs("Service account rotated.\n");
  // The old id printed here is the argument as given, not a value from the answer.
  outs("  Old ID (now revoked): " + id + "\n");
  outs("  New ID:               " + safeText(textMember(doc.root(), "id")) + "\n");
  outs("\nNew JWT (save this NOW \u2014 not shown again):\n");
  outs(safeText(textMember(doc.root(), "token")) + "\n");
}

void cmdSaRevoke(const globalOpts& opts, const std::string& id) {
  // apiDelete yields an error text on failure. On success, the id is echoed as it was given.
  if (auto err = apiDelete(opts, saPath(id))) fail(*err);
  outf("Service account revoked: %s\n", id.c_str());
}

}  // namespace pelkin
