// Pages on 127.0.0.1 for the browser's display tests: Python's http.server, over TLS when given a certificate and
// its key. "/" is a page titled with the given title; "/tide-table.txt" a file the server marks as an attachment;
// "/framed" a page with an ad-like element that holds a frame of the same server reached as "localhost" (another
// site), whose own ad-like element's style, and that of a share bar it adds once it has loaded, the frame reports to
// the page as `window.frameAd` ("<ad's display> <share bar's display or missing>"); "/slow" the titled page answered
// two seconds after it is asked for, "/stall" the same after eight; "/jar" a page that, given "?keep=<name>", keeps
// the name as a lasting cookie and a localStorage item, and whose title tells what it sees of both ("jar
// <document.cookie> <storage keys>", "-" for none); it may be cached for an hour; "/strict" the titled page with a
// Strict-Transport-Security header that asks for a year of verified connections only; "/missing" a page answered "404
// Not Found"; "/links" a page titled "Links" with one large link, `#tides`, to "/target", a page titled "Target";
// "/draft" a page titled "Draft" that counts the clicks on it in `window.clicks` and asks before it is left (once the
// user has clicked it: the engine asks only then); "/silent" a request never answered; "/loop/<n>" a redirect to
// "/loop/<n + 1>", without end; any other path the titled page. Every request is printed as "get <path> agent <its
// User-Agent header>" and its cookies as "cookie <path> <Cookie header>" ("-" for none), so a test sees what reached
// the server and as what the browser presented itself.
#pragma once

#include "bus_daemon.hpp"
#include "qel_base/number_text.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loopback_pages {

inline constexpr const char* script = R"PY(
import http.server, ssl, sys, time, urllib.parse
title = sys.argv[1]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, format, *args):
        pass
    def do_GET(self):
        print("get", self.path, "agent", self.headers.get("User-Agent", ""), flush=True)
        print("cookie", self.path, self.headers.get("Cookie") or "-", flush=True)
        port = self.server.server_address[1]
        headers = [("Content-Type", "text/html; charset=utf-8")]
        status = 200
        if self.path == "/tide-table.txt":
            body = b"high water 06:12\nlow water 12:31\n" * 64
            headers = [("Content-Type", "text/plain"), ("Content-Disposition", 'attachment; filename="tide-table.txt"')]
        elif self.path == "/framed":
            listen = "window.frameAd = 'none yet'; addEventListener('message', e => { window.frameAd = String(e.data); });"
            body = ("<html><head><title>" + title + "</title><script>" + listen + "</script></head><body><h1>" + title
                    + "</h1><div class=\"ad-banner\">Advertisement</div><iframe src=\"http://localhost:" + str(port)
                    + "/frame\" title=\"ad\"></iframe></body></html>").encode()
        elif self.path in ("/slow", "/stall"):
            time.sleep(2 if self.path == "/slow" else 8)
            body = f"<html><head><title>{title}</title></head><body><h1>{title}</h1></body></html>".encode()
        elif self.path == "/links":
            body = (b"<html><head><title>Links</title></head><body><p><a id=\"tides\" href=\"/target\""
                    b" style=\"font-size:40px\">Tide tables</a></p></body></html>")
        elif self.path == "/draft":
            body = (b"<html><head><title>Draft</title></head><body><h1>Draft</h1><script>window.clicks = 0;"
                    b" addEventListener('click', () => { window.clicks++; });"
                    b" addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });"
                    b"</script></body></html>")
        elif self.path == "/silent":
            time.sleep(3600)
            return
        elif self.path.startswith("/loop/"):
            step = int(self.path[len("/loop/"):] or "0")
            self.send_response(302)
            self.send_header("Location", f"/loop/{step + 1}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        elif self.path == "/target":
            body = b"<html><head><title>Target</title></head><body><h1>Target</h1></body></html>"
        elif self.path == "/frame":
            body = (b"<html><body><div class=\"ad-banner\">Sponsored</div><script>"
                    b"let late = null; addEventListener('load', () => setTimeout(() => { late = document.createElement('div');"
                    b" late.className = 'share-buttons'; late.textContent = 'Share'; document.body.appendChild(late); }, 300));"
                    b"setInterval(() => parent.postMessage(getComputedStyle(document.querySelector('.ad-banner')).display"
                    b" + ' ' + (late ? getComputedStyle(late).display : 'missing'), '*'), 200);</script></body></html>")
        elif self.path.startswith("/jar"):
            kept = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("keep", [""])[0]
            script = (f"localStorage.setItem('{kept}', '1');" if kept else "") + (
                "document.title = 'jar ' + (document.cookie || '-') + ' '"
                " + (Object.keys(localStorage).sort().join(',') || '-');")
            body = f"<html><head><title>jar</title></head><body><h1>{title}</h1><script>{script}</script></body></html>".encode()
            headers.append(("Cache-Control", "max-age=3600"))
            if kept:
                headers.append(("Set-Cookie", f"{kept}=1; Max-Age=31536000; Path=/"))
        elif self.path == "/strict":
            body = f"<html><head><title>{title}</title></head><body><h1>{title}</h1></body></html>".encode()
            headers.append(("Strict-Transport-Security", "max-age=31536000"))
        elif self.path == "/missing":
            status = 404
            body = b"<html><head><title>Not Found</title></head><body><h1>Not Found</h1></body></html>"
        else:
            body = f"<html><head><title>{title}</title></head><body><h1>{title}</h1></body></html>".encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("port", server.server_address[1], flush=True)
server.serve_forever()
)PY";

struct Server {
    std::unique_ptr<bus_daemon::ChildProcess> process;
    uint16_t port { 0 };
    bool tls { false };

    std::string url(const std::string& path = "/") const { return url_as("127.0.0.1", path); }
    // The same under another name of the loopback host ("localhost"): a policy a host sets is bound to its name.
    std::string url_as(std::string_view host, const std::string& path = "/", std::string_view scheme = {}) const
    {
        std::string named = scheme.empty() ? std::string(tls ? "https" : "http") : std::string(scheme);
        return named + "://" + std::string(host) + ":" + std::to_string(port) + path;
    }
    // How many lines holding `needle` the server has printed so far.
    size_t count(const std::string& needle)
    {
        if (!process)
            return 0;
        process->wait_for_line("\x01", std::chrono::milliseconds(50));
        size_t found = 0;
        for (size_t at = process->output().find(needle); at != std::string::npos;
             at = process->output().find(needle, at + 1))
            ++found;
        return found;
    }
    // The Cookie header of the latest request for `path` ("-" for none); none while no such request came.
    std::optional<std::string> cookies_sent(const std::string& path)
    {
        if (!process)
            return std::nullopt;
        process->wait_for_line("\x01", std::chrono::milliseconds(50));
        std::string line_start = "cookie " + path + " ";
        std::optional<std::string> found;
        const std::string& output = process->output();
        for (size_t at = output.find(line_start); at != std::string::npos; at = output.find(line_start, at + 1)) {
            if (at != 0 && output[at - 1] != '\n')
                continue;
            size_t end = output.find('\n', at);
            found = output.substr(
                at + line_start.size(), end == std::string::npos ? std::string::npos : end - at - line_start.size());
        }
        return found;
    }
    // The User-Agent header of each request for `path` so far, in the order they came.
    std::vector<std::string> agents(const std::string& path)
    {
        std::vector<std::string> found;
        if (!process)
            return found;
        process->wait_for_line("\x01", std::chrono::milliseconds(50));
        const std::string prefix = "get " + path + " agent ";
        std::string_view output = process->output();
        for (size_t start = 0; start < output.size();) {
            size_t end = output.find('\n', start);
            std::string_view line = output.substr(start, end == std::string_view::npos ? end : end - start);
            if (line.starts_with(prefix))
                found.emplace_back(line.substr(prefix.size()));
            start = end == std::string_view::npos ? output.size() : end + 1;
        }
        return found;
    }
};

// Starts the server, over TLS with the certificate and key when given; `process` is null when python3 could not
// start it.
inline Server start(const std::string& title, const std::optional<std::filesystem::path>& certificate = std::nullopt,
    const std::optional<std::filesystem::path>& key = std::nullopt)
{
    Server server;
    std::vector<std::string> command { "python3", "-c", script, title };
    if (certificate && key) {
        command.push_back(certificate->string());
        command.push_back(key->string());
        server.tls = true;
    }
    server.process = bus_daemon::ChildProcess::start(command);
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

} // namespace loopback_pages
