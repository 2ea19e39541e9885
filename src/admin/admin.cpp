// Pieces the administration commands share: JSON and raw output of an
// answer, list records, and the scan of option words.
#include "admin/admin.h"

#include "core/cli.h"
#include "core/http.h"
#include "core/text.h"

namespace pelkin {

std::optional<std::string> decodeObjectList(std::string_view body, JsonDoc& doc, std::string_view member,
                                            JsonValue& list) {
  // Cleared first, so a refused answer leaves `list` absent rather than pointing into an earlier
  // document.
  list = JsonValue();
  if (auto err = decodeObject(body, doc)) return err;
  std::string err;
  if (!decodeObjectListField(doc.root(), member, list, err)) return err;
  return std::nullopt;
}

bool fetchList(const globalOpts& opts, const std::string& path, const ListDecoder& decode, std::string_view empty,
               JsonDoc& doc, JsonValue& list) {
  // A request error goes to `fail` and the listing goes no further.
  ApiResult r = apiGet(opts, path);
  if (r.error) fail(*r.error);
  if (opts.json) {
    emitAnswerJSON(r.body);
    return false;
  }
  // A reason from `decode` means the body is printed unchanged and no table follows.
  if (decode(r.body, doc, list)) {
    printRaw(r.body);
    return false;
  }
  return tableFollows(false, list, empty);
}

ListDecoder objectList(std::string_view member) {
  // The decoder keeps only the view `member`, so the characters it views must outlive every call
  // of the decoder.
  return [member](std::string_view body, JsonDoc& doc, JsonValue& list) {
    return decodeObjectList(body, doc, member, list);
  };
}

void scanWordOptions(const Words& words, std::initializer_list<WordOption> options) {
  for (size_t i = 0; i < words.size(); ++i) {
    for (const WordOption& o : options) {
      bool named = false;
      for (const char* n : o.names) named = named || words[i] == n;
      if (!named) continue;
      // `++i` consumes the value so it is never read as a name. For "--name x --name y" the value
      // ends as "y". `break` stops at the first option that claims the word.
      if (i + 1 < words.size()) *o.value = words[++i];
      break;
    }
  }
}

}  // namespace pelkin
