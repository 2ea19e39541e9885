// Connection commands: login (password and token forms), logout, status.
#pragma once

#include "core/cli.h"
#include "core/opts.h"

#include <string>

namespace pelkin {

void cmdLogin(const globalOpts& opts, const Words& words);
void cmdLoginToken(const globalOpts& opts, const std::string& server, const std::string& token);
void cmdLogout();
void cmdStatus(const globalOpts& opts);

// The expiry of a token's payload as "YYYY-MM-DD HH:MM UTC", or "" when it
// cannot be read. The signature is not checked.
std::string jwtExpiry(const std::string& token);

}  // namespace pelkin
