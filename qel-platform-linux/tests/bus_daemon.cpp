/*
 * Runs a private D-Bus daemon and command line tools for tests, and plays the status notifier
 * watcher's side. ChildProcess is the base: it starts a program, collects its standard output
 * through a pipe and ends its process group when destroyed. BusDaemon uses it to start a session
 * bus on a socket in a temporary directory and learns the address from the daemon's output.
 * gdbus_call runs a tool against that address, while TestWatcher records registrations that a test
 * thread can wait for.
 */
#include "bus_daemon.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bus_daemon {

// Returns null if a pipe, the fork or the exec fails, so a process object stands for a program
// that really started. On success the object takes over the read end of the output pipe.
std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, Errors errors)
{
    int pipe_fds[2];
    // Both ends close on exec, so the program does not inherit them. The copy that dup2 makes on
    // standard output lacks that flag and stays open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return nullptr;
    // Tells the parent why exec failed; closes unwritten when exec succeeds.
    int exec_fds[2];
    if (::pipe2(exec_fds, O_CLOEXEC) != 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return nullptr;
    }
    // Built before the fork because allocating memory is not allowed in the child. The pointers
    // lead into argv, which outlives the call.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. A test that dies without running destructors takes its tools
        // with it: a tool left running holds the test runner's output open and the whole run waits for it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl. If it died earlier, the
        // child already has a new parent and must leave by itself.
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        if (errors == Errors::Discard) {
            int null_fd = ::open("/dev/null", O_WRONLY);
            if (null_fd >= 0)
                ::dup2(null_fd, STDERR_FILENO);
        }
        ::execvp(args[0], args.data());
        int error = errno;
        [[maybe_unused]] auto written = ::write(exec_fds[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    ::close(exec_fds[1]);
    int exec_error = 0;
    ssize_t got;
    // Blocks until the child has either run exec or failed. A successful exec closes the last
    // write end and gives 0 bytes, a failed one gives the error number. The parent must have
    // closed its own write end first, or the 0 would never come.
    while ((got = ::read(exec_fds[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) { }
    ::close(exec_fds[0]);
    if (pid < 0 || got > 0) {
        if (pid > 0)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        ::close(pipe_fds[0]);
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pipe_fds[0]));
}

ChildProcess::~ChildProcess()
{
    // After wait has reaped the child its number may belong to another process, so no signal is
    // sent then.
    if (!m_reaped) {
        // The whole group: what the child started (services a bus daemon activated) goes with it.
        ::kill(-m_pid, SIGTERM);
        wait();
    }
    ::close(m_output_fd);
}

// Reaps the child once and keeps the result, so later calls return the same value. A program that
// exits with 3 gives 3; one ended by a signal gives -1.
int ChildProcess::wait()
{
    if (!m_reaped) {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_reaped = true;
    }
    return m_status;
}

// Adds at most one buffer of output to m_output. False covers a timeout, the end of output and an
// error alike.
bool ChildProcess::read_some(std::chrono::milliseconds limit)
{
    pollfd poll_fd { m_output_fd, POLLIN, 0 };
    if (::poll(&poll_fd, 1, int(limit.count())) <= 0)
        return false;
    char buffer[4096];
    ssize_t got = ::read(m_output_fd, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    m_output.append(buffer, size_t(got));
    return true;
}

// Returns the first complete line containing the needle and consumes it together with the lines
// before it. With "a\nunix:x\nrest" read and "unix:" wanted, m_scanned goes from 0 to 2 to 9 and
// "unix:x" is returned; "rest" waits for its line end.
std::optional<std::string> ChildProcess::wait_for_line(std::string_view needle, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        size_t end;
        while ((end = m_output.find('\n', m_scanned)) != std::string::npos) {
            std::string line = m_output.substr(m_scanned, end - m_scanned);
            m_scanned = end + 1;
            if (line.find(needle) != std::string::npos)
                return line;
        }
        // The limit covers the whole search, so each read gets only the time that is left.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(left))
            return std::nullopt;
    }
}

// The 20 seconds apply to each read, not to the total. The result includes lines that
// wait_for_line has already consumed.
std::string ChildProcess::read_to_end()
{
    while (read_some(std::chrono::seconds(20))) { }
    return m_output;
}

CommandResult run_command(const std::vector<std::string>& argv)
{
    auto process = ChildProcess::start(argv);
    if (!process)
        return { -1, {} };
    // Read before waiting: a program that fills the pipe would block and never exit if nobody
    // emptied it.
    std::string output = process->read_to_end();
    return { process->wait(), output };
}

BusDaemon::BusDaemon()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-bus-XXXXXX").string();
    m_dir = ::mkdtemp(pattern.data());
    m_process = ChildProcess::start({ "dbus-daemon", "--session", "--nofork", "--print-address",
                                        "--address=unix:path=" + (m_dir / "bus").string() },
        ChildProcess::Errors::Discard);
    if (!m_process) {
        ADD_FAILURE() << "dbus-daemon could not be started";
        return;
    }
    // The printed address also shows that the daemon is listening, so connections can follow at
    // once.
    auto line = m_process->wait_for_line("unix:", std::chrono::seconds(20));
    if (!line) {
        ADD_FAILURE() << "dbus-daemon printed no address";
        return;
    }
    m_address = *line;
}

BusDaemon::~BusDaemon()
{
    // The daemon has to end before the directory holding its socket is removed.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

void BusDaemon::stop()
{
    m_process.reset();
}

std::shared_ptr<qel_platform_linux::dbus::BusConnection> BusDaemon::connect() const
{
    auto connection = qel_platform_linux::dbus::bus_authenticate(m_address);
    EXPECT_TRUE(connection) << connection.error().text();
    return connection ? *connection : nullptr;
}

std::vector<std::string> gdbus_call(const std::string& address, const std::string& destination, const std::string& path,
    const std::string& method, std::vector<std::string> args)
{
    std::vector<std::string> argv = { "gdbus", "call", "--timeout", "5", "--address", address, "--dest", destination,
        "--object-path", path, "--method", method };
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_command(argv);
    return { std::to_string(result.status), result.output };
}

// Records the registered name under the lock, since wait_for reads the list from another thread,
// and wakes the waiters after releasing it.
qel_platform_linux::dbus::MethodAnswer TestWatcher::handle(const qel_platform_linux::dbus::IncomingCall& call)
{
    if (call.member != "RegisterStatusNotifierItem" || call.body.empty() || !call.body[0].text())
        return std::unexpected(qel_platform_linux::dbus::unknown_method_error(call));
    {
        std::lock_guard lock(m_lock);
        m_registered.emplace_back(*call.body[0].text());
    }
    m_changed.notify_all();
    return std::vector<qel_platform_linux::dbus::BusValue> {};
}

// Returns what has been registered after 5 seconds at the latest, which may be fewer than count,
// so the caller has to check the result.
std::vector<std::string> TestWatcher::wait_for(size_t count)
{
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_registered.size() >= count; });
    return m_registered;
}

// The object is exported before the name is requested, so a client that reacts to the name finds
// it there.
void WatcherPeer::take_name()
{
    ASSERT_TRUE(connection->export_object("/StatusNotifierWatcher", watcher));
    // A watcher whose connection was just dropped holds the name until the daemon has read that connection's end,
    // which it may do after this request: the name is asked for again meanwhile (3: another owner has it).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Flag 4 asks the daemon not to queue the request. A taken name then gives 3 at once, which
    // the loop below relies on.
    auto reply = connection->bus_request_name("org.kde.StatusNotifierWatcher", 4);
    while (reply && *reply == 3u && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reply = connection->bus_request_name("org.kde.StatusNotifierWatcher", 4);
    }
    ASSERT_EQ(reply, 1u);
}

} // namespace bus_daemon
