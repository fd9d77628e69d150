/*
 * Runs real servers as child processes and hands them out only once they answer. A start function
 * finds the program, prepares its files and a random token, and passes a callable that picks ports
 * and builds the command line. The shared start loop launches that command, then probes the port
 * until the token comes back, and tries again on new ports if it does not. Each server object owns
 * its process, so destroying the object stops the server. The logs, and nginx's pages and keys,
 * live in the caller's TempDir, which should therefore outlive the server.
 */
#include "servers.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test_servers {

using namespace std::chrono_literals;

TempDir::TempDir()
{
    // mkdtemp replaces the trailing X characters in place, so it needs a writable string, which
    // afterwards holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-http-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // With an error code, a failed removal is reported there instead of thrown, since an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

// Builds the candidates in PATH order, then the fallbacks, and returns the first one this user may
// execute. The fallbacks are used as given, so they must be full paths. Empty PATH entries are
// skipped.
std::optional<std::string> find_executable(std::string_view name, std::vector<std::string> fallbacks)
{
    std::vector<std::string> candidates;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            auto dir = rest.substr(0, colon);
            if (!dir.empty())
                candidates.push_back(fmt::format("{}/{}", dir, name));
            // The last entry has no colon and `dir` already took all of it. Going on would add 1
            // to npos, which wraps to 0, and the loop would never end.
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    candidates.insert(candidates.end(), fallbacks.begin(), fallbacks.end());
    for (auto& candidate : candidates) {
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// Binds a throwaway socket to port 0, for which the kernel picks a free port, and reads the choice
// back with getsockname. The port is not reserved once the socket closes. Returns 0 when either
// call fails.
uint16_t free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// `argv` must not be empty, and its first entry must be a path, because execv does not search
// PATH. A failed exec does not give null here: it shows up as a child that has already exited.
std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, const std::string& log_path)
{
    // Built before the fork, because allocating memory in the child is not async-signal-safe. The
    // pointers refer to the strings in `argv`, which execv leaves unchanged.
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Appending lets several runs share one log, so retries and successive openssl steps keep
    // earlier output. The descriptor itself closes on exec, but the copies made by dup2 below stay
    // open.
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0)
        return nullptr;
    // Taken before the fork, so the child can compare it with its parent at that later moment.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come. The child then
        // has a new parent, and leaves instead of running on alone.
        if (getppid() != parent)
            _exit(127);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the parent.
        _exit(127);
    }
    close(log);
    if (pid < 0)
        return nullptr;
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

// Collects the child's status without blocking. After that the system may give the pid to another
// process, so `m_reaped` keeps later calls from using it.
bool ChildProcess::exited()
{
    if (m_reaped)
        return true;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_reaped = true;
    return m_reaped;
}

ChildProcess::~ChildProcess()
{
    // A reaped pid must not be signalled, as it may belong to another process by now.
    if (exited())
        return;
    kill(m_pid, SIGTERM);
    // Allows 300 waits of 10 ms, about 3 seconds, for an orderly stop before the kill.
    for (int i = 0; i < 300 && !exited(); ++i)
        std::this_thread::sleep_for(10ms);
    if (!exited()) {
        kill(m_pid, SIGKILL);
        int status = 0;
        // SIGKILL cannot be ignored, so this blocking wait ends, and it leaves no zombie behind.
        waitpid(m_pid, &status, 0);
    }
}

namespace {

// One plain HTTP/1.0 GET; the response body, or none.
std::optional<std::string> probe(uint16_t port, const std::string& path)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Two seconds for each blocking call, so a listener that accepts and stays silent cannot hold
    // up the polling for good.
    timeval timeout { 2, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::optional<std::string> body;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // Under HTTP/1.0 the server closes the connection after its response, so reading until
        // recv returns 0 yields the whole body.
        std::string request = fmt::format("GET {} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", path);
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            std::string response;
            char buffer[4096];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
                response.append(buffer, size_t(n));
            auto blank = response.find("\r\n\r\n");
            // The status must appear before the blank line, so " 200 " inside a body does not
            // count. The npos test is still needed: without a blank line, a found status would
            // compare as less than npos.
            if (response.starts_with("HTTP/") && response.find(" 200 ") < blank && blank != std::string::npos)
                body = response.substr(blank + 4);
        }
    }
    close(fd);
    return body;
}

// The number is padded to 16 hex digits, so a value of 255 gives "qel-00000000000000ff". The
// result is fit for both a file name and a URL.
std::string random_token()
{
    std::ifstream random("/dev/urandom", std::ios::binary);
    uint64_t value = 0;
    random.read(reinterpret_cast<char*>(&value), sizeof value);
    return fmt::format("qel-{:016x}", value);
}

} // namespace

bool wait_for_server(uint16_t port, ChildProcess& process, const std::string& probe_path, const std::string& token,
    std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked before each probe, so a failed exec or a server that quits at once ends the wait
        // early instead of using up the limit.
        if (process.exited())
            return false;
        if (auto body = probe(port, probe_path)) {
            // The comparison is exact, so the token must be served without a trailing newline.
            if (*body == token)
                return true;
            // Another server holds the port: this one cannot bind it.
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string Server::url(std::string_view path) const
{
    return fmt::format("http://127.0.0.1:{}{}", port, path);
}

std::string NginxServer::tls_url(std::string_view path) const
{
    return fmt::format("https://127.0.0.1:{}{}", tls_port, path);
}

namespace {

// A file that cannot be opened reads as an empty string, which suits its use in error messages.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts a server on fresh ports until one comes up: a port found free may be taken again before the server binds it.
template<typename S, typename Argv>
std::unique_ptr<S> start_on_free_ports(
    std::unique_ptr<S> server, Argv argv, const std::string& probe_path, const std::string& token, std::string& error)
{
    // `argv` is called anew on each attempt and stores fresh ports in the server before the
    // command is built, so the probe below asks the right port.
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto args = argv(*server);
        server->process = ChildProcess::start(args, server->log_path);
        if (!server->process) {
            // Start returns null when the log cannot be opened or the fork fails. New ports would
            // not help there, so this gives up at once.
            error = "cannot start " + args[0];
            return nullptr;
        }
        if (wait_for_server(server->port, *server->process, probe_path, token))
            return server;
        // Stops the old child before the next attempt picks ports and launches another, and before
        // the log is read after the last one.
        server->process.reset();
    }
    error = fmt::format("the server did not come up: {}", read_file(server->log_path));
    return nullptr;
}

} // namespace

std::unique_ptr<Server> start_http_server(const TempDir& dir, const std::string& directory, std::string& error)
{
    auto python = find_executable("python3", { "/usr/bin/python3" });
    if (!python) {
        error = "python3 is not installed";
        return nullptr;
    }
    auto server = std::make_unique<Server>();
    server->log_path = dir.file("http-server.log");
    std::string token = random_token();
    // The temporary stream closes at the end of the statement, so the token is on disk before the
    // server starts.
    std::ofstream(directory + "/" + token + ".txt") << token;
    return start_on_free_ports(
        std::move(server),
        [&](Server& s) {
            s.port = free_port();
            return std::vector<std::string> { *python, "-m", "http.server", std::to_string(s.port), "--bind",
                "127.0.0.1", "--directory", directory };
        },
        "/" + token + ".txt", token, error);
}

std::unique_ptr<FixtureServer> start_fixture_server(const TempDir& dir, std::string& error)
{
    auto python = find_executable("python3", { "/usr/bin/python3" });
    if (!python) {
        error = "python3 is not installed";
        return nullptr;
    }
    auto server = std::make_unique<FixtureServer>();
    server->log_path = dir.file("fixture.log");
    std::string token = random_token();
    // This server gets the token on its command line and answers it at /token, so no file has to
    // be written.
    auto started = start_on_free_ports(
        std::move(server),
        [&](FixtureServer& s) {
            s.port = free_port();
            s.silent_port = free_port();
            return std::vector<std::string> { *python, QEL_HTTP_FIXTURE_SCRIPT, "--port", std::to_string(s.port),
                "--silent-port", std::to_string(s.silent_port), "--token", token };
        },
        "/token", token, error);
    return started;
}

std::unique_ptr<NginxServer> start_nginx(const TempDir& dir, std::string& error)
{
    auto nginx = find_executable("nginx", { "/usr/sbin/nginx" });
    auto openssl = find_executable("openssl", { "/usr/bin/openssl" });
    if (!nginx || !openssl) {
        error = "nginx or openssl is not installed";
        return nullptr;
    }
    std::filesystem::create_directories(dir.file("www"));
    std::filesystem::create_directories(dir.file("nginx-temp"));
    auto server = std::make_unique<NginxServer>();
    server->log_path = dir.file("nginx.log");
    server->certificate = dir.file("certificate.pem");
    std::string key = dir.file("key.pem");
    std::string client_certificate = dir.file("client.pem");
    std::string client_key = dir.file("client-key.pem");
    server->identity_p12 = dir.file("client.p12");
    server->identity_p12_no_password = dir.file("client-nopass.p12");
    // The output path must stay last in each command, because the loop below checks `step.back()`
    // to see whether the step worked. -nodes leaves the key unencrypted, so nginx can load it
    // without a passphrase.
    auto self_signed = [&](const std::string& subject, const std::string& key_out, const std::string& out) {
        return std::vector<std::string> { *openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", subject, "-addext",
            "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key_out, "-out", out };
    };
    // The order matters: both pkcs12 steps read the client certificate and key that the second
    // step writes.
    std::vector<std::vector<std::string>> steps {
        self_signed("/CN=127.0.0.1", key, server->certificate),
        self_signed("/CN=qel-client", client_key, client_certificate),
        { *openssl, "pkcs12", "-export", "-in", client_certificate, "-inkey", client_key, "-passout", "pass:pw", "-out",
            server->identity_p12 },
        { *openssl, "pkcs12", "-export", "-in", client_certificate, "-inkey", client_key, "-passout", "pass:", "-out",
            server->identity_p12_no_password },
    };
    for (auto& step : steps) {
        auto tool = ChildProcess::start(step, dir.file("openssl.log"));
        if (!tool) {
            error = "cannot run openssl";
            return nullptr;
        }
        // Waits up to 3000 times 10 ms, about 30 seconds. A tool still running after that is
        // stopped when `tool` goes out of scope.
        for (int i = 0; i < 3000 && !tool->exited(); ++i)
            std::this_thread::sleep_for(10ms);
        // The exit status is not kept by ChildProcess, so the output file stands as the sign of
        // success.
        if (!std::filesystem::exists(step.back())) {
            error = "openssl failed: " + read_file(dir.file("openssl.log"));
            return nullptr;
        }
    }
    std::string token = random_token();
    std::ofstream(dir.file("www/" + token + ".txt")) << token;
    std::string temp = dir.file("nginx-temp");
    std::string config_path = dir.file("nginx.conf");
    return start_on_free_ports(
        std::move(server),
        [&](NginxServer& s) {
            s.port = free_port();
            s.tls_port = free_port();
            s.identity_port = free_port();
            // Rewritten on each attempt, since the ports are part of the configuration.
            std::ofstream config(config_path, std::ios::trunc);
            // Doubled braces are literal ones for fmt. Without daemon and master process, nginx
            // stays a single foreground process, so the pid held by ChildProcess is the server
            // itself. The client certificate is self-signed, so it can serve as its own authority
            // for the client check.
            config << fmt::format(R"(daemon off;
master_process off;
worker_processes 1;
pid {temp}/nginx.pid;
error_log {log} warn;
events {{ worker_connections 512; }}
http {{
    access_log off;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    keepalive_timeout 120s;
    server {{
        listen 127.0.0.1:{port};
        root {www};
    }}
    server {{
        listen 127.0.0.1:{tls_port} ssl http2;
        ssl_certificate {certificate};
        ssl_certificate_key {key};
        root {www};
    }}
    server {{
        listen 127.0.0.1:{identity_port} ssl;
        ssl_certificate {certificate};
        ssl_certificate_key {key};
        ssl_verify_client on;
        ssl_client_certificate {client_certificate};
        location / {{ return 200 "client $ssl_client_s_dn"; }}
    }}
}}
)",
                fmt::arg("temp", temp), fmt::arg("log", s.log_path), fmt::arg("port", s.port),
                fmt::arg("tls_port", s.tls_port), fmt::arg("identity_port", s.identity_port),
                fmt::arg("client_certificate", client_certificate), fmt::arg("certificate", s.certificate),
                fmt::arg("key", key), fmt::arg("www", dir.file("www")));
            // Flushes the text to disk before nginx is started and reads it.
            config.close();
            // -e sends errors from before the configuration is read to the same log, so they reach
            // the final error message.
            return std::vector<std::string> { *nginx, "-p", temp, "-c", config_path, "-e", s.log_path };
        },
        "/" + token + ".txt", token, error);
}

} // namespace test_servers
