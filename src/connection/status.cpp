// logout forgets the stored connection; status shows it and asks the
// platform for its version.
#include "core/config.h"
#include "connection/connection.h"
#include "core/http.h"
#include "core/memory.h"
#include "core/platform.h"
#include "core/text.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pelkin {

void cmdLogout() {
  // Only the file configPath selects now: the home dot-file when it exists,
  // else the per-user one. The token is not revoked on the platform.
  const std::string path = configPath();
  // unlink, not remove: a directory at the path is no configuration (loading
  // counts it as none), so it is left where it is, empty or not.
  if (::unlink(path.c_str()) != 0) {
    const int e = errno;
    // A path below something that is not a directory cannot hold a file
    // either: both mean there was nothing to remove. The system refuses to
    // unlink a directory with EISDIR (Linux) or EPERM (macOS).
    struct stat st;
    const bool directory = (e == EISDIR || e == EPERM) && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (e != ENOENT && e != ENOTDIR && !directory) fail("remove " + path + ": " + platform::errnoText(e));
  }
  outs("\u2713 Logged out\n");
}

namespace {

// Asks the platform for its version and prints what it says; returns the
// reason when the request failed.
std::optional<std::string> showVersion(const globalOpts& opts) {
  ApiResult r = apiGet(opts, "/version");
  if (r.error) return safeText(*r.error);
  JsonDoc answer;
  if (decodeObject(r.body, answer)) {
    outs("Status:  connected (malformed /version response)\n");
    return std::nullopt;
  }
  outf("Version: %s\n", safeText(formatValue(getMember(answer.root(), "version"))).c_str());
  outs("Status:  connected\n");
  return std::nullopt;
}

}  // namespace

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

  std::optional<std::string> offline;
  try {
    offline = showVersion(opts);
  } catch (const std::bad_alloc& e) {
    // status never fails: an answer that needs more memory than the run may
    // have is a failed request too. What it held is freed by now.
    offline = memoryFailureText(e);
  }
  if (offline) outf("Status:  offline (%s)\n", offline->c_str());
}

}  // namespace pelkin
