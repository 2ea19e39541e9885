// Runs at once, round after round: for tests that start several pelkin runs
// together and look at what they left in a file after each round.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace fake {

// Holds each request a handler passes through it until the round's
// `perRound` requests have all arrived, so that the round's runs go on at
// once (a round fits in the fake platform's threads; one that does not fill
// up is let go after 2 s). It must outlive the platform whose handler uses it.
class RoundGate {
 public:
  explicit RoundGate(int perRound) : perRound_(perRound) {}
  void arrive();

 private:
  const int perRound_;
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
};

// One round of a script that prints, for each round, its runs' exit
// statuses on a line, then the file's text, then "#" on a line of its own.
struct Round {
  std::string statuses;  // "000\n" where three runs succeeded
  std::string text;
};
std::vector<Round> splitRounds(const std::string& out, size_t runsPerRound);

}  // namespace fake
