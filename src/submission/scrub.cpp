#include "submission/scrub.h"

#include "core/text.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pelkin {

namespace {

// Member names (lower-cased) that hold a credential wherever they stand.
const std::set<std::string, std::less<>>& sensitiveKeyNames() {
  static const std::set<std::string, std::less<>> names = {
      "password", "secret",        "token",        "apikey",      "api_key",    "credential",
      "credentials", "authorization", "client_secret", "clientsecret", "private_key", "privatekey"};
  return names;
}

// Inside an environment declaration, the members that carry its value.
const std::set<std::string, std::less<>>& envValueKeyNames() {
  static const std::set<std::string, std::less<>> names = {"default", "value"};
  return names;
}

constexpr std::string_view kEnvBlockMarkers[] = {"environmentvariable", "environment_variable", "envvar", "env_var"};

}  // namespace

bool credentialContext(std::string_view name) {
  const std::string lower = unicodeLower(name);
  for (std::string_view marker : kEnvBlockMarkers)
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

void scrubIn(Json& value, bool inEnv) {
  // With a stack of its own: a manifest may be nested as deeply as the
  // reader allows.
  std::vector<std::pair<Json*, bool>> todo{{&value, inEnv}};
  while (!todo.empty()) {
    auto [v, env] = todo.back();
    todo.pop_back();
    if (v->is_array()) {
      for (Json& e : *v) todo.emplace_back(&e, env);
      continue;
    }
    if (!v->is_object()) continue;
    // Erasing from the map invalidates only the erased member's iterator;
    // the members queued stay where they are.
    for (auto it = v->begin(); it != v->end();) {
      const std::string lower = unicodeLower(it.key());
      if (sensitiveKeyNames().count(lower) > 0 || (env && envValueKeyNames().count(lower) > 0)) {
        it = v->erase(it);
        continue;
      }
      todo.emplace_back(&it.value(), env || credentialContext(it.key()));
      ++it;
    }
  }
}

void scrubValue(Json& value) { scrubIn(value, false); }

std::optional<Json> scrubbed(std::string_view bytes) {
  JsonDoc doc;
  std::string err;
  if (!parseJSON(bytes, doc, err) || !doc.root().isObject()) return std::nullopt;
  Json copy = doc.root().toJson();
  scrubValue(copy);
  return copy;
}

}  // namespace pelkin
