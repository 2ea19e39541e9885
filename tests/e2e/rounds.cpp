/*
 * Holds concurrent handler calls until each fixed-size round has fully arrived, and splits a
 * script's output into each round's status line and file text.
 */
#include "e2e/rounds.h"

#include <algorithm>
#include <chrono>

namespace fake {

void RoundGate::arrive() {
  std::unique_lock<std::mutex> lock(m_);
  // This is computed before the increment. With perRound_ 3 and 4 earlier arrivals, roundEnd is 6,
  // so the fifth caller waits for the sixth.
  const int roundEnd = (arrived_ / perRound_ + 1) * perRound_;
  ++arrived_;
  cv_.notify_all();
  cv_.wait_for(lock, std::chrono::seconds(2), [&] { return arrived_ >= roundEnd; });
}

std::vector<Round> splitRounds(const std::string& out, size_t runsPerRound) {
  std::vector<Round> rounds;
  const size_t statusLine = runsPerRound + 1;
  size_t at = 0;
  for (size_t end; (end = out.find("\n#\n", at)) != std::string::npos; at = end + 3) {
    const std::string chunk = out.substr(at, end - at);
    rounds.push_back({chunk.substr(0, statusLine), chunk.substr(std::min(statusLine, chunk.size()))});
  }
  return rounds;
}

}  // namespace fake
