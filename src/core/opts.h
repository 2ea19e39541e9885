// The options record built from the global flags, and how a command ends
// the process.
#pragma once

#include "core/config.h"

#include <optional>
#include <string>
#include <vector>

namespace pelkin {

struct globalOpts {
  bool insecure = false;    // "--insecure" / "-k"
  std::string caCert;       // "--ca-cert <path>"
  bool json = false;        // "--json"
  std::optional<Config> cfg;  // replaces the stored configuration (token login only)
};

// Thrown to end the process with a status; main() catches it, flushes the
// streams and returns the status, so destructors run on the way out.
struct Exit {
  int status;
};

struct StrippedArgs {
  std::vector<std::string> words;
  globalOpts opts;
};

// Removes "--insecure", "-k", "--json" and "--ca-cert <path>" wherever they
// stand. "--ca-cert" as the last word prints its error and throws Exit{1}.
StrippedArgs stripGlobalFlags(const std::vector<std::string>& args);

}  // namespace pelkin
