// A local stand-in for the platform for scripts/bench: answers
// GET /api/v1/servers with N generated servers, over HTTP or, given a
// certificate and key, HTTPS. Prints "URL BYTES" and serves until killed.
//   bench_platform N [CERT KEY]
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string servers(int n) {
  std::string out = "[";
  char buf[1024];
  for (int i = 0; i < n; i++) {
    const char* ns = i % 3 ? "mcp-prod" : "mcp-staging";
    bool external = i % 10 == 0;
    int len = std::snprintf(
        buf, sizeof buf,
        "%s{\"name\":\"server-%06d\",\"namespace\":\"%s\",\"server_type\":\"%s\",\"state\":\"%s\","
        "\"ready_replicas\":%d,\"replicas\":2,\"image\":\"ghcr.io/example/weather-mcp\",\"image_tag\":\"v1.%d.%d\","
        "\"gateway_url\":\"https://gateway.example:30443/%s/server-%06d\",\"endpoint_url\":\"%s%s\","
        "\"error_reason\":\"\",\"created_at\":\"2026-11-%02dT10:%02d:00Z\"}",
        i ? ", " : "", i, ns, external ? "external" : "internal", i % 7 ? "Running" : "Pending", i % 3, i % 20, i % 7,
        ns, i, external ? "https://vendor.example/mcp/" : "", external ? std::to_string(i).c_str() : "",
        1 + i % 28, i % 60);
    out.append(buf, static_cast<size_t>(len));
  }
  out += "]";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_platform N [CERT KEY]\n");
    return 2;
  }
  const std::string body = servers(std::atoi(argv[1]));
  std::unique_ptr<httplib::Server> srv;
  std::string scheme = "http";
  if (argc > 3) {
    srv = std::make_unique<httplib::SSLServer>(argv[2], argv[3]);
    scheme = "https";
  } else {
    srv = std::make_unique<httplib::Server>();
  }
  srv->Get("/api/v1/servers", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  int port = srv->bind_to_any_port("127.0.0.1");
  std::printf("%s://127.0.0.1:%d %zu\n", scheme.c_str(), port, body.size());
  std::fflush(stdout);
  srv->listen_after_bind();
  return 0;
}
