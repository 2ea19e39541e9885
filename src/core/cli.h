// Helpers every command shares: its output streams, how it fails, its
// option words, and JSON output.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelkin {

using Words = std::vector<std::string>;

// printf to standard output.
void outf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void outs(std::string_view text);
// printf to standard error; standard output is flushed first so that the
// two keep their order when they go to one place.
void errf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void errs(std::string_view text);
// Writes standard output now: progress that a person watches.
void flushOut();
// Standard output is held in 64 KiB pieces (line by line at a terminal) and
// written by the program itself, as is standard error: a descriptor set not
// to wait (O_NONBLOCK) is waited on until it takes every byte, and only a
// real failure counts as one.

// Text for a stream a writer was given: standard output and standard error
// go the way above, any other stream through stdio. False once the stream
// has failed (for standard output, also once an earlier write to it failed).
bool writeStream(FILE* stream, std::string_view text);
bool flushStream(FILE* stream);

// Output that could not be written is a failure, not a success: each write
// to standard output is checked, and the first failure's reason kept. A
// writer of its own calls noteWriteFailure right after a write that failed
// (errno holding the reason); streams other than standard output are left
// to their writer.
void noteWriteFailure(FILE* stream);
// The end of every run: flushes standard output and, when a write to it
// failed, says so on standard error ("Error writing output: REASON") and
// returns 1 in place of a status 0. A broken pipe stays quiet: the reader
// went away on purpose.
int finishOutput(int status);
// Ends the process with 1 once a write to standard output has failed; main
// then says why, as finishOutput does. For a loop that keeps writing
// progress: a full disk or a closed output ends it at the first failure.
void stopIfOutputFailed();

// "Error: ", the reason and a newline on standard error, for main() to end
// the run with: returns 1.
int reportFailure(const std::string& reason);

// `prefix`, the reason and a newline on standard error; ends the process
// with 1. The reason is shown terminal-safe (see safeText): it may carry the
// platform's words; the prefix is the command's own text.
[[noreturn]] void failWith(std::string_view prefix, const std::string& reason);
// failWith("Error: ", message): a failure in the usual words.
[[noreturn]] void fail(const std::string& message);
// The same, for an option the command cannot use.
[[noreturn]] void flagError(const std::string& message);
// A usage text on standard output; ends the process with 1.
[[noreturn]] void usageExit(std::string_view text);
// Ends the process with a status, everything already printed.
[[noreturn]] void exitWith(int status);

// A long option "--name" among the words: as two words or as "--name=value".
// The last occurrence wins; the value is trimmed; the option and its value
// leave the words. A final "--name" without a value is dropped silently.
struct FlagValue {
  std::string value;
  Words rest;
};
FlagValue flagValue(const Words& words, std::string_view name);

// Every occurrence of a repeatable option, in order (empty when absent).
struct FlagValues {
  std::vector<std::string> values;
  Words rest;
};
FlagValues flagValuesMulti(const Words& words, std::string_view name);

// A boolean option: every word exactly "--name" is removed.
struct FlagPresent {
  bool present = false;
  Words rest;
};
FlagPresent flagPresent(const Words& words, std::string_view name);

// An option's value as a number; a value that is not one ends the process
// with "invalid LABEL: "VALUE" is not an integer" (or "a number").
int64_t parseIntFlag(std::string_view label, std::string_view value);
double parseFloatFlag(std::string_view label, std::string_view value);
// The syntax checks on their own.
std::optional<int64_t> parseInt64(std::string_view value);
std::optional<double> parseFloat64(std::string_view value);

// Prints a value as JSON indented by two blanks and a newline; a value JSON
// cannot carry prints "Error encoding JSON: …" and ends the process with 1.
void emitJSON(const Json& value);
void emitJSON(const OrderedJson& value);
void emitJSON(JsonValue value);  // a decoded value: written in chunks as it goes
// A whole answer in JSON mode: decoded as a generic value and printed with
// emitJSON; an answer that is not JSON (an empty one too) prints null.
void emitAnswerJSON(std::string_view body);

// What every listing does before its table: with "--json" the list is
// printed (null when missing) before anything is tested; without it an
// empty or missing list prints `empty` instead of a table. True when
// neither happened and the caller's table is to follow.
bool tableFollows(bool json, JsonValue list, std::string_view empty);

// Prints an answer the command cannot read as it came, terminal-safe (line
// feeds and tabs kept), and a newline.
void printRaw(std::string_view body);

}  // namespace pelkin
