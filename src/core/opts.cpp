/*
 * Splits arguments in one pass into command words and global options, so flags may stand anywhere;
 * a repeated "--ca-cert" keeps the last path.
 */
#include "core/opts.h"

#include "core/cli.h"

namespace pelkin {

StrippedArgs stripGlobalFlags(const std::vector<std::string>& args) {
  StrippedArgs r;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--insecure" || w == "-k") {
      r.opts.insecure = true;
    } else if (w == "--json") {
      r.opts.json = true;
    } else if (w == "--ca-cert") {
      if (i + 1 >= args.size()) fail("--ca-cert requires a path");
      // The pre-increment consumes the path, so it never becomes a word, even one such as
      // "--json".
      r.opts.caCert = args[++i];
    } else {
      r.words.push_back(w);
    }
  }
  return r;
}

}  // namespace pelkin
