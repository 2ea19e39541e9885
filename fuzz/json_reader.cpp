// The JSON reader on any bytes: a document it accepts writes out as JSON
// that reads back to the same text; one it refuses comes with a short
// reason. The views agree with each other on what they see.
#include "core/json.h"
#include "check.h"

#include <string>

namespace {

// Walks every value once through the views, so that each accessor runs on
// whatever the reader produced.
void visit(pelkin::JsonValue v, int depth) {
  using T = pelkin::JsonValue::Type;
  if (depth > 64) return;
  switch (v.type()) {
    case T::Array: {
      size_t n = 0;
      for (pelkin::JsonValue e : v) {
        visit(e, depth + 1);
        n++;
      }
      FUZZ_CHECK(n == v.size());
      break;
    }
    case T::Object: {
      auto members = v.members();
      FUZZ_CHECK(members.size() == v.size());
      for (size_t i = 0; i < members.size(); i++) {
        if (i > 0) FUZZ_CHECK(members[i - 1].first < members[i].first);
        FUZZ_CHECK(v.get(members[i].first));
        FUZZ_CHECK(v.field(members[i].first));
        visit(members[i].second, depth + 1);
      }
      break;
    }
    case T::String:
      FUZZ_CHECK(fuzzcheck::validUTF8(v.asString()) || v.asString().find('\0') != std::string_view::npos);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelkin;
  const std::string text(reinterpret_cast<const char*>(data), size);
  JsonDoc doc;
  std::string err;
  if (!parseJSON(text, doc, err)) {
    FUZZ_CHECK(!err.empty() && err.size() < 200);
    return 0;
  }
  visit(doc.root(), 0);
  std::string once, twice;
  FUZZ_CHECK(encodeJSON(doc.root(), -1, once, err));
  JsonDoc again;
  FUZZ_CHECK(parseJSON(once, again, err));
  FUZZ_CHECK(encodeJSON(again.root(), -1, twice, err));
  FUZZ_CHECK(once == twice);
  // The copy used for request bodies writes the same text.
  std::string viaBody;
  FUZZ_CHECK(encodeJSON(doc.root().toJson(), -1, viaBody, err));
  FUZZ_CHECK(viaBody == once);
  return 0;
}
