/*
 * Runs a table of failing command lines in one session, each as the shared leading words plus its
 * own, and requires status 1 and exact output texts, tagging any failed check with the command
 * line; the refusal variant then checks that the whole table sent no request.
 */
#include "e2e/failures.h"

#include <gtest/gtest.h>

namespace fake {

void expectFailures(const Session& session, const std::vector<Failure>& cases,
                    const std::vector<std::string>& before) {
  for (const Failure& c : cases) {
    std::vector<std::string> args = before;
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line = "pelkin";
    for (const auto& a : args) line += " " + a;
    SCOPED_TRACE(line);
    const Result r = session.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

void expectRefusals(const Session& session, const std::vector<Failure>& cases,
                    const std::vector<std::string>& before) {
  expectFailures(session, cases, before);
  EXPECT_EQ(session.p.requestCount(), 0u);
}

}  // namespace fake
