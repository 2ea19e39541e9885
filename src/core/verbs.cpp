/*
 * Dispatches a command's next word to a handler through its VerbTable. runVerb takes the first
 * word, or the table's default when there is none, searches the verbs in order, with the first
 * exact match winning, checks the minimum word count, and passes the remaining words to the
 * handler.
 */
#include "core/verbs.h"

#include <string>

namespace pelkin {

namespace {

const Verb* findVerb(const VerbTable& table, std::string_view word) {
  for (const Verb& verb : table.verbs) {
    for (std::string_view name : verb.words) {
      if (name == word) return &verb;
    }
  }
  return nullptr;
}

}  // namespace

void runVerb(const VerbTable& table, const globalOpts& opts, const Words& words) {
  if (words.empty() && table.defaultVerb.empty()) usageExit(table.usage);
  const std::string_view word = words.empty() ? table.defaultVerb : std::string_view(words[0]);
  const Verb* verb = findVerb(table, word);
  if (!verb) {
    usageExit(std::string(table.unknownBefore) + std::string(word) + std::string(table.unknownAfter));
  }
  const Words rest = words.empty() ? Words() : Words(words.begin() + 1, words.end());
  if (rest.size() < verb->needs) usageExit(verb->usage);
  verb->run(opts, rest);
}

}  // namespace pelkin
