// A page behind HTTP Basic authentication on 127.0.0.1, for display tests of sign-in: Python's http.server answering
// every path with 401 and a "Basic" challenge until the request carries the one name and password it was started
// with. The page it then serves is titled "Members"; the 401 page is titled "Denied". It prints every Authorization
// header it refuses or accepts as "refused …" / "accepted …" lines, so a test sees what reached the server.
#pragma once

#include "bus_daemon.hpp"
#include "qel_base/number_text.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace basic_auth_server {

inline constexpr const char* script = R"PY(
import base64, http.server, sys
user, password, realm = sys.argv[1], sys.argv[2], sys.argv[3]
good = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, format, *args):
        pass
    def do_GET(self):
        given = self.headers.get("Authorization")
        if given == good:
            print("accepted", self.path, flush=True)
            status, body, extra = 200, b"<html><head><title>Members</title></head><body><h1>Welcome</h1></body></html>", []
        else:
            if given is not None:
                print("refused", self.path, flush=True)
            status, body = 401, b"<html><head><title>Denied</title></head><body><h1>Denied</h1></body></html>"
            extra = [("WWW-Authenticate", f'Basic realm="{realm}"')]
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port", server.server_address[1], flush=True)
server.serve_forever()
)PY";

struct Server {
    std::unique_ptr<bus_daemon::ChildProcess> process;
    uint16_t port { 0 };

    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // How many lines holding `needle` the server has printed so far (what it printed in the last moment included).
    size_t count(const std::string& needle)
    {
        if (!process)
            return 0;
        // Reads what is there; no line holds this.
        process->wait_for_line("\x01", std::chrono::milliseconds(50));
        size_t found = 0;
        for (size_t at = process->output().find(needle); at != std::string::npos;
             at = process->output().find(needle, at + 1))
            ++found;
        return found;
    }
};

// Starts the server; its `process` is null when python3 could not start it.
inline Server start(const std::string& user, const std::string& password, const std::string& realm)
{
    Server server;
    server.process = bus_daemon::ChildProcess::start({ "python3", "-c", script, user, password, realm });
    std::optional<std::string> line
        = server.process ? server.process->wait_for_line("port ", std::chrono::seconds(20)) : std::nullopt;
    if (!line) {
        server.process.reset();
        return server;
    }
    server.port = qel::parse_integer<uint16_t>(std::string_view(*line).substr(line->find("port ") + 5)).value_or(0);
    if (server.port == 0)
        server.process.reset();
    return server;
}

} // namespace basic_auth_server
