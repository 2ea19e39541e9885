// The credential scrub: the copy of a manifest that travels to the platform
// loses every member whose name says it holds a credential, and, inside
// declarations of environment variables, their current and default values.
// It judges member names only, never values.
#pragma once

#include "core/json.h"

#include <optional>
#include <string_view>

namespace pelkin {

// The manifest's bytes decoded as a generic object and scrubbed; nothing
// when they are not one JSON object (null included).
std::optional<Json> scrubbed(std::string_view bytes);

// Scrubs a value from the top, outside any environment declaration.
void scrubValue(Json& value);

// Removes credential-like members from `value` in place; `inEnv` says the
// value lies below a member that declares environment variables.
void scrubIn(Json& value, bool inEnv);

// Whether a member of this name holds environment-variable declarations.
bool credentialContext(std::string_view name);

}  // namespace pelkin
