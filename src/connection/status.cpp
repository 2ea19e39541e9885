// logout forgets the stored connection; status shows it and asks the
// platform for its version.
#include "core/config.h"
#include "connection/connection.h"
#include "core/http.h"
#include "core/platform.h"
#include "core/text.h"

#include <cerrno>
#include <cstdio>

namespace pelkin {

void cmdLogout() {
  // Only the file configPath selects now: the home dot-file when it exists,
  // else the per-user one. The token is not revoked on the platform.
  const std::string path = configPath();
  if (std::remove(path.c_str()) != 0) {
    const int e = errno;
    // A path below something that is not a directory cannot hold a file
    // either: both mean there was nothing to remove.
    if (e != ENOENT && e != ENOTDIR) fail("remove " + path + ": " + platform::errnoText(e));
  }
  outs("\u2713 Logged out\n");
}

void cmdStatus(const globalOpts& opts) {
  // The configuration as stored and overridden by the environment; the
  // global flags act on the request below but are not shown.
  const Config cfg = loadConfig();
  if (cfg.Server.empty()) {
    outs("Not logged in. Run: pelkin login <server-url> <username> <password>\n");
    return;
  }
  outf("Server:  %s\n", cfg.Server.c_str());
  outf("Config:  %s\n", configPath().c_str());
  if (cfg.Insecure) outs("TLS:     insecure\n");

  ApiResult r = apiGet(opts, "/version");
  if (r.error) {
    outf("Status:  offline (%s)\n", safeText(*r.error).c_str());
    return;
  }
  JsonDoc answer;
  if (decodeObject(r.body, answer)) {
    outs("Status:  connected (malformed /version response)\n");
    return;
  }
  outf("Version: %s\n", safeText(formatValue(getMember(answer.root(), "version"))).c_str());
  outs("Status:  connected\n");
}

}  // namespace pelkin
