// Server lifecycle commands: listing, per-server actions, deployment and
// external registrations.
#pragma once

#include "core/cli.h"
#include "core/json.h"
#include "core/opts.h"

#include <optional>
#include <string>

namespace pelkin {

// servers / list
void cmdListServers(const globalOpts& opts);
// The decoded server list, or an error ("decode servers list: …" when the
// answer is not an array of objects).
struct ServerList {
  JsonDoc doc;
  std::string body;  // the answer, no longer needed once decoded
  // An array of objects; a null answer stays null (no servers, but "--json"
  // prints it as null), and so does a null element.
  JsonValue servers() const { return doc.root(); }
  std::optional<std::string> error;
};
ServerList listServers(const globalOpts& opts);

// "/servers/NS/NAME", each word escaped into its own segment; an empty one
// ends the process before anything is sent, the namespace checked first.
std::string serverPath(const std::string& ns, const std::string& name);

void cmdUndeploy(const globalOpts& opts, const Words& words);
void cmdScale(const globalOpts& opts, const Words& words);
void cmdRestart(const globalOpts& opts, const Words& words);
void cmdLogs(const globalOpts& opts, const Words& words);
void cmdHistory(const globalOpts& opts, const Words& words);
void cmdURL(const globalOpts& opts, const Words& words);

void cmdDeploy(const globalOpts& opts, const Words& words);

void cmdRegisterExternal(const globalOpts& opts, const Words& words);
void cmdApprove(const globalOpts& opts, const Words& words);
void cmdDisable(const globalOpts& opts, const Words& words);

}  // namespace pelkin
