/*
 * Takes request addresses apart, checks them and escapes words for them. splitURL, hostOf and
 * portOf split an address by plain string search, and checkRequestURL uses them to refuse a
 * malformed address with a message of the form parse "URL": why. originOf instead hands the wire
 * form from wireURL to libcurl's URL parser, loaded through curlLib, so that two spellings of one
 * server compare equal in sameOrigin. escapeURLWord and pathSegment build path segments and query
 * values from the user's words.
 */
#include "core/url.h"

#include "core/cli.h"
#include "core/libs.h"
#include "core/text.h"

#include <algorithm>
#include <cctype>

namespace pelkin {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Host names compare without regard to ASCII case; a host with other bytes
// (an international name, percent-encoded or not) compares as written.
std::string asciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

URLParts splitURL(const std::string& url) {
  URLParts p;
  size_t colon = url.find(':');
  size_t firstSlash = url.find('/');
  // A colon counts as the end of a scheme only when it is not the first byte and no slash comes
  // before it.
  if (colon != std::string::npos && colon > 0 && (firstSlash == std::string::npos || colon < firstSlash)) {
    bool ok = std::isalpha(static_cast<unsigned char>(url[0])) != 0;
    for (size_t i = 1; i < colon && ok; ++i) {
      char c = url[i];
      ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (ok) p.scheme = unicodeLower(url.substr(0, colon));
  }
  // The length matches the original because a valid scheme is all ASCII, which lower-casing keeps
  // to one byte per byte.
  std::string after = p.scheme.empty() ? url : url.substr(p.scheme.size() + 1);
  if (after.rfind("//", 0) == 0) {
    p.hasAuthority = true;
    // The authority ends at the first '/', '?' or '#' after the "//": "//h:1?q" gives authority
    // "h:1" and rest "?q".
    size_t end = after.find_first_of("/?#", 2);
    if (end == std::string::npos) end = after.size();
    p.authority = after.substr(2, end - 2);
    p.rest = after.substr(end);
  } else {
    p.rest = after;
  }
  return p;
}

std::string hostOf(const std::string& authority) {
  // The last '@' is used, so user info that itself holds '@' is dropped whole.
  std::string hostport = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  if (!hostport.empty() && hostport[0] == '[') {
    size_t close = hostport.find(']');
    // An unclosed bracket returns all of host and port, which checkRequestURL then reports as a
    // missing ']'.
    return close == std::string::npos ? hostport : hostport.substr(0, close + 1);
  }
  // A plain host ends at its first colon: "h:80" gives "h".
  return hostport.substr(0, hostport.find(':'));
}

std::string portOf(const std::string& authority) {
  std::string hostport = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  size_t from = 0;
  // In an IPv6 literal the search for the port's colon starts at ']', so the colons inside the
  // brackets are skipped.
  if (!hostport.empty() && hostport[0] == '[') from = hostport.find(']');
  if (from == std::string::npos) return "";
  size_t colon = hostport.find(':', from);
  // "h:" gives an empty port.
  return colon == std::string::npos ? "" : hostport.substr(colon + 1);
}

Origin originOf(const std::string& url) {
  Origin o;
  std::string err;
  const CurlLib* curl = curlLib(err);
  // Without libcurl the origin stays unknown, so sameOrigin is false for it.
  if (curl == nullptr) return o;
  CURLU* u = curl->url();
  if (u == nullptr) return o;
  // Any scheme parses, so that an address the client will refuse still
  // has an origin to compare; the wire form is what libcurl is handed.
  if (curl->url_set(u, CURLUPART_URL, wireURL(url).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
      char* text = nullptr;
      // On failure `out` is left unchanged and false is returned; text from the parser is freed
      // only after it is copied.
      if (curl->url_get(u, which, &text, flags) != CURLUE_OK || text == nullptr) return false;
      out = text;
      curl->free(text);
      return true;
    };
    // A scheme without a default port (and none written) leaves the port
    // empty: still an origin, as such a request is refused before sending.
    o.known = part(CURLUPART_SCHEME, 0, o.scheme) && part(CURLUPART_HOST, 0, o.host);
    if (o.known && !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.port)) o.port.clear();
    o.scheme = asciiLower(o.scheme);
    o.host = asciiLower(o.host);
  }
  // The handle is freed after both a successful and a failed parse.
  curl->url_cleanup(u);
  return o;
}

bool sameOrigin(const Origin& a, const Origin& b) {
  // Two unknown origins never match.
  return a.known && b.known && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::string wireURL(const std::string& url) {
  // The fragment is cut off first, so its bytes are never encoded.
  std::string u = url.substr(0, url.find('#'));
  static const std::string kEscape = " \"<>\\^`{|}";
  std::string out;
  for (unsigned char c : u) {
    // Covers space and the controls, DEL, and each byte of a UTF-8 character on its own ("é"
    // becomes "%C3%A9"); '%' is not in the set, so escapes already written pass through.
    if (c <= 0x20 || c >= 0x7f || kEscape.find(static_cast<char>(c)) != std::string::npos) {
      out += strf("%%%02X", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string> checkRequestURL(const std::string& url) {
  auto parseError = [&](const std::string& why) { return "parse " + quote(url) + ": " + why; };
  for (unsigned char c : url) {
    // Tested before anything else, so a tab or line feed anywhere is refused.
    if (c < 0x20 || c == 0x7f) return parseError("invalid control character in URL");
  }
  if (url.empty()) return parseError("empty url");
  if (url[0] == ':') return parseError("missing protocol scheme");
  URLParts p = splitURL(url);
  if (p.scheme.empty() && !p.hasAuthority) {
    // Without a scheme the address is a relative path, and "host:port/…"
    // would read as one whose first segment holds a colon.
    const std::string first = p.rest.substr(0, p.rest.find('/'));
    if (first.find(':') != std::string::npos) return parseError("first path segment in URL cannot contain colon");
  }
  if (p.hasAuthority) {
    std::string port = portOf(p.authority);
    for (char c : port) {
      // An empty port passes; "//h:8a" is refused as invalid port ":8a".
      if (c < '0' || c > '9') return parseError("invalid port " + quote(":" + port) + " after host");
    }
    std::string host = hostOf(p.authority);
    if (!host.empty() && host[0] == '[' && host.back() != ']') return parseError("missing ']' in host");
    for (char c : host) {
      // Bytes above 0x7f pass, so an international host name written in UTF-8 is allowed.
      if (static_cast<unsigned char>(c) <= 0x20 || std::string_view("{}|\\^`").find(c) != std::string_view::npos) {
        return parseError("invalid character " + quote(std::string(1, c)) + " in host name");
      }
    }
  }
  // Percent escapes are decoded in the path, so they must be whole there;
  // the query is sent as it is.
  const std::string path = p.rest.substr(0, p.rest.find_first_of("?#"));
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    // Each '%' needs two hex digits after it: "%4" or "%zz" is refused, and the message quotes at
    // most three bytes.
    if (i + 2 >= path.size() || !isHexDigit(path[i + 1]) || !isHexDigit(path[i + 2])) {
      return parseError("invalid URL escape " + quote(path.substr(i, std::min<size_t>(3, path.size() - i))));
    }
  }
  return std::nullopt;
}

// ---- Paths and queries ------------------------------------------------------

std::string escapeURLWord(std::string_view word) {
  // Tested on the whole word before escaping, because '.' alone is unreserved and would pass
  // unchanged.
  if (word == ".") return "%2E";
  if (word == "..") return "%2E%2E";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(word.size());
  for (unsigned char c : word) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low: a space becomes "%20", '/' becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

void requireIdentifier(std::string_view id, std::string_view arg) {
  if (id.empty()) fail(std::string(arg) + " is empty");
}

std::string pathSegment(std::string_view id, std::string_view arg) {
  requireIdentifier(id, arg);
  return escapeURLWord(id);
}

}  // namespace pelkin
