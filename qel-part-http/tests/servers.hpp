// Real HTTP servers on 127.0.0.1 for the transport tests and the benchmark: Python's http.server, the fixture
// handler (tests/http_fixture.py) and nginx with a self-signed certificate. Each server is a child process that is
// stopped (and its files removed) when its object goes, and killed by the system if this process dies first.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace test_servers {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
    std::string m_path;
};

// The full path of an executable found on PATH, then in `fallbacks`.
std::optional<std::string> find_executable(std::string_view name, std::vector<std::string> fallbacks = {});

// A port on 127.0.0.1 that was free a moment ago.
uint16_t free_port();

class ChildProcess {
public:
    // Starts `argv` with its output in `log_path`; null when it cannot be started.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, const std::string& log_path);
    ~ChildProcess();
    // Whether the process has ended (it is reaped then).
    bool exited();
    pid_t pid() const { return m_pid; }

private:
    explicit ChildProcess(pid_t pid)
        : m_pid(pid)
    { }
    pid_t m_pid;
    bool m_reaped { false };
};

// Polls until the port takes connections and answers `GET probe_path` with `token` as its body, which tells this
// server from another that took the same port; false when the process ended or `limit` passed first.
bool wait_for_server(uint16_t port, ChildProcess& process, const std::string& probe_path, const std::string& token,
    std::chrono::milliseconds limit = std::chrono::seconds(20));

struct Server {
    uint16_t port { 0 };
    std::string log_path;
    std::unique_ptr<ChildProcess> process;

    std::string url(std::string_view path) const;
};

// `python3 -m http.server` serving `directory`; null (with the reason in `error`) when it cannot run here.
std::unique_ptr<Server> start_http_server(const TempDir& dir, const std::string& directory, std::string& error);

// The fixture handler; `silent_port` is a socket that takes connections and never answers.
struct FixtureServer : Server {
    uint16_t silent_port { 0 };
};
std::unique_ptr<FixtureServer> start_fixture_server(const TempDir& dir, std::string& error);

// nginx serving `dir`/www over HTTP/1.1 on `port` and over TLS with HTTP/2 on `tls_port`, with a self-signed
// certificate (for 127.0.0.1 and localhost) in the PEM file `certificate`. On `identity_port` it requires a client
// certificate and answers "client " followed by its subject; `identity_p12` holds that certificate with the password
// "pw", `identity_p12_no_password` the same without a password.
struct NginxServer : Server {
    uint16_t tls_port { 0 };
    uint16_t identity_port { 0 };
    std::string certificate;
    std::string identity_p12;
    std::string identity_p12_no_password;

    std::string tls_url(std::string_view path) const;
};
std::unique_ptr<NginxServer> start_nginx(const TempDir& dir, std::string& error);

} // namespace test_servers
