// Command lines that must fail, checked from a table: usage texts, unknown
// words and flag errors that pelkin refuses before it sends anything, and
// errors the platform answers with.
#pragma once

#include "e2e/fake_platform.h"

#include <string>
#include <vector>

namespace fake {

// A command line that must end with exit status 1 and these texts.
struct Failure {
  std::vector<std::string> args;
  std::string out;       // standard output, e.g. the usage text
  std::string err = {};  // standard error
};

// Runs each command line in the session, `before` followed by the case's own
// words, and checks its status and texts. A failed check names the command
// line it came from.
void expectFailures(const Session& session, const std::vector<Failure>& cases,
                    const std::vector<std::string>& before = {});

// The same, and then that the platform received no request.
void expectRefusals(const Session& session, const std::vector<Failure>& cases,
                    const std::vector<std::string>& before = {});

}  // namespace fake
