// Administration commands: webhooks, retention status, routing policies,
// the cost report and departments; and the small pieces they share.
#pragma once

#include "core/cli.h"
#include "core/json.h"
#include "core/opts.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace pelkin {

// webhooks
void cmdWebhooks(const globalOpts& opts, const Words& words);
void cmdWebhooksList(const globalOpts& opts);
void cmdWebhooksGet(const globalOpts& opts, const std::string& id);
void cmdWebhooksCreate(const globalOpts& opts, const Words& words);
void cmdWebhooksUpdate(const globalOpts& opts, const std::string& id, const Words& words);
void cmdWebhooksDelete(const globalOpts& opts, const std::string& id);
void cmdWebhooksTest(const globalOpts& opts, const std::string& id);

// retention
void cmdRetention(const globalOpts& opts, const Words& words);
void cmdRetentionStatus(const globalOpts& opts);
// A byte count in units of 1024: "1023B", "1.5KB", "8.0EB".
std::string humanBytes(int64_t n);

// routing (alias routes)
void cmdRouting(const globalOpts& opts, const Words& words);
void cmdRoutingList(const globalOpts& opts);
void cmdRoutingGet(const globalOpts& opts, const std::string& key);
void cmdRoutingCreate(const globalOpts& opts, const Words& words);
void cmdRoutingDelete(const globalOpts& opts, const std::string& id);

// cost (alias billing)
void cmdCost(const globalOpts& opts, const Words& words);
void cmdCostReport(const globalOpts& opts, const Words& words);
// The first day of the month after the "YYYY-MM" at the start of a text
// ("2025-12-01" gives "2026-01-01"); a text that does not start so comes
// back unchanged.
std::string nextMonth(const std::string& date);

// departments (alias depts)
void cmdDepartments(const globalOpts& opts, const Words& words);
void cmdDepartmentsList(const globalOpts& opts);
void cmdDepartmentsGet(const globalOpts& opts, const std::string& id);
void cmdDepartmentsMembers(const globalOpts& opts, const std::string& id);
void cmdDepartmentsCreate(const globalOpts& opts, const Words& words);

// ---- shared by the commands above ------------------------------------------


// Decodes an answer into a record with one list member of generic objects
// ({"items": [...]}): the answer must be an object or null, the member
// (matched as record fields are) absent, null or a list, and each element an
// object or null. Sets `list` to the list (absent when there is none).
std::optional<std::string> decodeObjectList(std::string_view body, JsonDoc& doc, std::string_view member,
                                            JsonValue& list);

// The steps the listings share before their table: GET `path` (a request
// error ends the process); with "--json" the whole answer is printed; an
// answer that `decode` refuses is printed as it came; an empty or missing
// list prints `empty`. True, with `list` set, when the table is to follow.
using ListDecoder = std::function<std::optional<std::string>(std::string_view body, JsonDoc& doc, JsonValue& list)>;
bool fetchList(const globalOpts& opts, const std::string& path, const ListDecoder& decode, std::string_view empty,
               JsonDoc& doc, JsonValue& list);
// The decoder for an object whose member `member` is the list.
ListDecoder objectList(std::string_view member);

// Options read by a scan of the words: a word equal to one of an option's
// names takes the next word as its value, whatever it is, untrimmed; a name
// as the last word is ignored; a later occurrence wins; every other word,
// "--name=value" too, is ignored.
struct WordOption {
  std::initializer_list<const char*> names;
  std::string* value;
};
void scanWordOptions(const Words& words, std::initializer_list<WordOption> options);

}  // namespace pelkin
