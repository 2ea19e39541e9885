// submit: hands a server a developer has built to the people who govern the
// platform, as one inventory observation. It records; it deploys nothing.
#pragma once

#include "core/cli.h"
#include "core/opts.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace pelkin {

void cmdSubmit(const globalOpts& opts, const Words& words);
void printSubmitHelp();

// Reads, classifies, scrubs and (unless a dry run) posts the observation,
// printing the summary on the way. An error's text, or nothing on success.
std::optional<std::string> runSubmit(const globalOpts& opts, const std::string& file, const std::string& agent,
                                     const std::string& user, bool dryRun);

// $PELKIN_CLIENT trimmed, "pelkin" when empty, at most 32 bytes.
std::string clientName();
// The account's name, else $USER (possibly empty); not trimmed.
std::string claimedUser();
// 13 hex digits of milliseconds since the epoch, then 20 of secure random.
std::string newObservationID();
std::string formatObservationID(int64_t unixMillis, const unsigned char random[10]);

// RFC 3339 in UTC with "Z", the fraction of the second trimmed of trailing
// zeros (none at all when zero). Takes nanoseconds whatever the system
// clock counts: LLVM's library counts microseconds, which convert exactly.
std::string formatUTC(std::chrono::sys_time<std::chrono::nanoseconds> t);

}  // namespace pelkin
