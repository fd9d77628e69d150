/*
 * Puts text on the desktop clipboard by running a helper program and feeding it the text through a
 * pipe on its standard input. copy_text_to_clipboard picks which tool goes first and tries the
 * other if that one fails. A run succeeds when the tool starts, takes the whole text and exits
 * with status zero, and the caller is blocked until the tool has ended.
 */
#include "qel_part_preferences/clipboard.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qel_part_preferences {

namespace {

const std::array<std::string, 2> wl_copy_arguments { "--type", "text/plain" };
const std::array<std::string, 3> xclip_arguments { "-selection", "clipboard", "-in" };

// Blocks SIGPIPE on this thread while writing to the tool, so a tool that exits early gives EPIPE instead of ending
// the process; a SIGPIPE raised meanwhile is consumed before the mask is restored.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was pending before the block is not from these writes, so it is noted
        // here and the destructor leaves it pending.
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    ~SigpipeBlock()
    {
        if (!m_was_pending) {
            // A zero timeout makes sigtimedwait poll, so the loop ends as soon as no SIGPIPE is
            // pending.
            timespec zero {};
            while (sigtimedwait(&m_pipe, nullptr, &zero) == SIGPIPE) { }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_was_pending { false };
};

bool write_all(int fd, std::string_view text)
{
    SigpipeBlock block;
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // A pipe may take just part of the text, so the loop goes on with the remainder; empty
        // text writes nothing and succeeds.
        text.remove_prefix(size_t(written));
    }
    return true;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace

bool run_clipboard_tool(const std::string& program, std::span<const std::string> arguments, std::string_view text)
{
    int pipe_fds[2];
    // Close-on-exec keeps the write end out of the tool, which would otherwise hold its own input
    // open and never see its end. The dup2 copy on standard input does not carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return false;
    int read_end = pipe_fds[0];
    int write_end = pipe_fds[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, read_end, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The tool starts with default signal handling and no blocked signals, whatever this thread has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(read_end);
    if (spawned != 0) {
        ::close(write_end);
        return false;
    }

    // This process has closed its read end by now, so a tool that quits early leaves the pipe
    // without a reader and the write fails instead of blocking on a full pipe.
    if (!write_all(write_end, text)) {
        ::close(write_end);
        ::kill(pid, SIGKILL);
        wait_for(pid);
        return false;
    }
    ::close(write_end);
    // The write end has to be closed before this wait, or a tool that reads to the end of its
    // input would never exit.
    int status = wait_for(pid);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool copy_text_to_clipboard(std::string_view text)
{
    // Only the variable's presence counts, so an empty value still puts wl-copy first.
    bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (wayland) {
        if (run_clipboard_tool("wl-copy", wl_copy_arguments, text))
            return true;
        return run_clipboard_tool("xclip", xclip_arguments, text);
    }
    if (run_clipboard_tool("xclip", xclip_arguments, text))
        return true;
    return run_clipboard_tool("wl-copy", wl_copy_arguments, text);
}

} // namespace qel_part_preferences
