#!/usr/bin/env python3
"""A local stand-in for the platform that answers GET /api/v1/servers with a
list of N generated servers, for scripts/bench: bench_platform.py N [CERT KEY].
With a certificate and key it speaks HTTPS. Prints its address and the
answer's size, then serves until killed."""
import http.server
import json
import socketserver
import ssl
import sys


def servers(n):
    items = []
    for i in range(n):
        ns = "mcp-prod" if i % 3 else "mcp-staging"
        items.append({
            "name": f"server-{i:06d}",
            "namespace": ns,
            "server_type": "external" if i % 10 == 0 else "internal",
            "state": "Running" if i % 7 else "Pending",
            "ready_replicas": i % 3,
            "replicas": 2,
            "image": "ghcr.io/example/weather-mcp",
            "image_tag": "v1.%d.%d" % (i % 20, i % 7),
            "gateway_url": f"https://gateway.example:30443/{ns}/server-{i:06d}",
            "endpoint_url": f"https://vendor.example/mcp/{i}" if i % 10 == 0 else "",
            "error_reason": "",
            "created_at": "2026-11-%02dT10:%02d:00Z" % (1 + i % 28, i % 60),
        })
    return json.dumps(items).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    bodies = {}

    def do_GET(self):
        body = self.bodies.get(self.path.split("?")[0])
        if body is None:
            self.send_response(404)
            body = b'{"error":"no route"}'
        else:
            self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    n = int(sys.argv[1])
    Handler.bodies["/api/v1/servers"] = servers(n)
    with Server(("127.0.0.1", 0), Handler) as srv:
        scheme = "http"
        if len(sys.argv) > 3:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(sys.argv[2], sys.argv[3])
            srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
            scheme = "https"
        print(f"{scheme}://127.0.0.1:{srv.server_address[1]} {len(Handler.bodies['/api/v1/servers'])}", flush=True)
        srv.serve_forever()


if __name__ == "__main__":
    main()
