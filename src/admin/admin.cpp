// Pieces the administration commands share: JSON and raw output of an
// answer, list records, and the scan of option words.
#include "admin/admin.h"

#include "core/cli.h"
#include "core/text.h"

namespace pelkin {

std::optional<std::string> decodeObjectList(std::string_view body, JsonDoc& doc, std::string_view member,
                                            JsonValue& list) {
  list = JsonValue();
  if (auto err = decodeObject(body, doc)) return err;
  std::string err;
  if (!decodeObjectListField(doc.root(), member, list, err)) return err;
  return std::nullopt;
}

void scanWordOptions(const Words& words, std::initializer_list<WordOption> options) {
  for (size_t i = 0; i < words.size(); ++i) {
    for (const WordOption& o : options) {
      bool named = false;
      for (const char* n : o.names) named = named || words[i] == n;
      if (!named) continue;
      if (i + 1 < words.size()) *o.value = words[++i];
      break;
    }
  }
}

}  // namespace pelkin
