// A local stand-in for the platform for scripts/bench: answers
// GET /api/v1/servers with N generated servers, over HTTP or, given a
// certificate and key, HTTPS; gzip-compressed (at level 1, a web server's
// usual setting) when the request accepts gzip. Prints "URL BYTES GZIPPED"
// (the answer's size plain and compressed) and serves until killed.
//   bench_platform N [CERT KEY]
#include <httplib.h>
#include <zlib.h>

#include <algorithm>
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

std::string gzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool acceptsGzip(const std::string& accepted) { return accepted.find("gzip") != std::string::npos; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_platform N [CERT KEY]\n");
    return 2;
  }
  const std::string body = servers(std::atoi(argv[1]));
  const std::string gzipped = gzip(body);
  std::unique_ptr<httplib::Server> srv;
  std::string scheme = "http";
  if (argc > 3) {
    srv = std::make_unique<httplib::SSLServer>(argv[2], argv[3]);
    scheme = "https";
  } else {
    srv = std::make_unique<httplib::Server>();
  }
  srv->Get("/api/v1/servers", [&](const httplib::Request& req, httplib::Response& res) {
    const bool packed = acceptsGzip(req.get_header_value("Accept-Encoding"));
    const std::string& out = packed ? gzipped : body;
    if (packed) res.set_header("Content-Encoding", "gzip");
    // Through a provider of known length, which httplib never compresses
    // itself (a release built with compression would compress a body).
    res.set_content_provider(out.size(), "application/json",
                             [&out](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(out.data() + offset, std::min<size_t>(length, 1 << 20));
                             });
  });
  int port = srv->bind_to_any_port("127.0.0.1");
  std::printf("%s://127.0.0.1:%d %zu %zu\n", scheme.c_str(), port, body.size(), gzipped.size());
  std::fflush(stdout);
  srv->listen_after_bind();
  return 0;
}
