// Addresses: how a URL is taken apart, which origin it names, whether it
// makes a valid request, how it goes on the wire, and how a word fills one
// path segment or query value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelkin {

// "scheme://authority/rest" taken apart; the scheme is empty when there is
// none, and lower case.
struct URLParts {
  std::string scheme;
  std::string authority;  // may hold user info
  std::string rest;       // path, query and fragment
  bool hasAuthority = false;
};
URLParts splitURL(const std::string& url);

// The host of an authority (an IPv6 literal with its brackets) and its port
// ("" when none), user info left out.
std::string hostOf(const std::string& authority);
std::string portOf(const std::string& authority);

// Scheme, host and port as libcurl's URL parser resolves an address, so
// that however it is written it names one origin: scheme and host in lower
// case, the scheme's default port when none is written, a port without its
// leading zeros, an IPv4 address in any short form (127.1) written out, an
// IPv6 one in a single form. Both sides of a comparison go through the same
// parser: the Authorization header, and a write's body, go only to the
// origin they were meant for. An address the parser refuses (or a libcurl
// that cannot be loaded) gives no origin, which is the same as no other.
struct Origin {
  std::string scheme, host, port;
  bool known = false;
};
Origin originOf(const std::string& url);
bool sameOrigin(const Origin& a, const Origin& b);

// The address as it goes on the wire: the fragment is not sent, and bytes
// that may not stand in a request line are percent-encoded.
std::string wireURL(const std::string& url);

// Checks that an address makes a valid request; the parser's error when not.
std::optional<std::string> checkRequestURL(const std::string& url);

// A word as it fills one path segment or one query value: every byte but
// A-Z a-z 0-9 - . _ ~ is written %XX (upper-case hex), and a word that is
// exactly "." or ".." as %2E or %2E%2E, so that no word can add a segment,
// a query or a fragment, or climb to another resource.
std::string escapeURLWord(std::string_view word);

// An identifier for one path segment, escaped. An empty one would name the
// collection instead: it ends the process with "Error: ARG is empty" (ARG as
// the usage text names it, e.g. "<id>") before anything is sent. A path of
// several identifiers takes them in separate statements, in the command
// line's order: the operands of one expression may be evaluated in any
// order, and the first empty one is to be named on every compiler.
std::string pathSegment(std::string_view id, std::string_view arg);
// The check alone, for an identifier checked ahead of its place in a path.
void requireIdentifier(std::string_view id, std::string_view arg);

}  // namespace pelkin
