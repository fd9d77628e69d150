// A real dbus-daemon on a private socket in a temporary folder, helpers to run the desktop's own bus tools (gdbus,
// dbus-monitor) against it, and a status-notifier watcher played by a connection of the test. The daemon and every
// tool started here are stopped by their objects.
#pragma once

#include "qel_platform_linux/dbus/connection.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bus_daemon {

// A started child process with its standard output on a pipe, in a process group of its own.
class ChildProcess {
public:
    enum class Errors { Inherit, Discard };
    // `Discard` sends standard error nowhere: what a bus daemon starts on demand (an accessibility bus, say) inherits
    // it and may outlive the test, holding the test runner's output open.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, Errors errors = Errors::Inherit);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads output until a line contains `needle` (answering that line) or `limit` passes (answering none).
    std::optional<std::string> wait_for_line(std::string_view needle, std::chrono::milliseconds limit);
    // Everything printed so far and after, up to the end of output (the process ends by itself).
    std::string read_to_end();
    // The exit status once the process has ended.
    int wait();
    const std::string& output() const { return m_output; }

private:
    ChildProcess(pid_t pid, int output)
        : m_pid(pid)
        , m_output_fd(output)
    { }
    bool read_some(std::chrono::milliseconds limit);

    pid_t m_pid;
    int m_output_fd;
    bool m_reaped { false };
    int m_status { -1 };
    std::string m_output;
    size_t m_scanned { 0 };
};

struct CommandResult {
    int status;
    std::string output;
};
// Runs a command to its end and answers its exit status and standard output.
CommandResult run_command(const std::vector<std::string>& argv);

class BusDaemon {
public:
    BusDaemon();
    ~BusDaemon();
    const std::string& address() const { return m_address; }
    bool running() const { return !m_address.empty(); }
    // A fresh client connection to this daemon.
    std::shared_ptr<qel_platform_linux::dbus::BusConnection> connect() const;
    // Stops the daemon (every connection to it ends).
    void stop();

private:
    std::filesystem::path m_dir;
    std::unique_ptr<ChildProcess> m_process;
    std::string m_address;
};

// `gdbus call` of `method` on the bus at `address`; answers {exit status, output}.
std::vector<std::string> gdbus_call(const std::string& address, const std::string& destination, const std::string& path,
    const std::string& method, std::vector<std::string> args);

// A status-notifier watcher: it records the services that register.
class TestWatcher final : public qel_platform_linux::dbus::ObjectHandler {
public:
    [[nodiscard]] qel_platform_linux::dbus::MethodAnswer handle(
        const qel_platform_linux::dbus::IncomingCall& call) override;
    // Waits until `count` registrations arrived (5 seconds at most); answers them.
    std::vector<std::string> wait_for(size_t count);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_registered;
};

struct WatcherPeer {
    std::shared_ptr<qel_platform_linux::dbus::BusConnection> connection;
    std::shared_ptr<TestWatcher> watcher = std::make_shared<TestWatcher>();

    // Exports the watcher and takes its well-known name.
    void take_name();
};

} // namespace bus_daemon
