#include "submission/scrub.h"

#include "core/text.h"

#include <set>
#include <string>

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
  if (value.is_array()) {
    for (Json& e : value) scrubIn(e, inEnv);
    return;
  }
  if (!value.is_object()) return;
  // Erasing from the map invalidates only the erased member's iterator.
  for (auto it = value.begin(); it != value.end();) {
    const std::string lower = unicodeLower(it.key());
    if (sensitiveKeyNames().count(lower) > 0 || (inEnv && envValueKeyNames().count(lower) > 0)) {
      it = value.erase(it);
      continue;
    }
    scrubIn(it.value(), inEnv || credentialContext(it.key()));
    ++it;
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
