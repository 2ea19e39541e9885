// A command's verbs: the word after the command picks a handler from the
// command's table. Each command declares its table beside its handlers; the
// rules for a missing, short or unknown word live here once.
#pragma once

#include "core/cli.h"
#include "core/opts.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace pelkin {

// A handler gets the words after its verb.
using VerbHandler = void (*)(const globalOpts& opts, const Words& rest);

struct Verb {
  std::vector<std::string_view> words;  // the verb and its aliases, matched exactly (case too)
  VerbHandler run;
  // Fewer words than this after the verb print `usage` on standard output
  // and end the process with 1; extra words go to the handler.
  size_t needs = 0;
  std::string_view usage = {};
};

struct VerbTable {
  // No word: the verb named here runs, with no words after it; without
  // one, `usage` is printed on standard output and the process ends with 1.
  std::string_view defaultVerb = {};
  std::string_view usage = {};
  // An unknown word: `unknownBefore`, the word and `unknownAfter` on
  // standard output, and the process ends with 1.
  std::string_view unknownBefore = {};
  std::string_view unknownAfter = "\n";
  std::vector<Verb> verbs;
};

// Runs the verb that the first of `words` names.
void runVerb(const VerbTable& table, const globalOpts& opts, const Words& words);

}  // namespace pelkin
