// An owned file descriptor, closed when its owner lets go.
#pragma once

#include <unistd.h>
#include <utility>

namespace qel_platform_linux::dbus {

// Moving a handle hands over its descriptor and leaves -1 behind, so the emptied source closes
// nothing when destroyed.
class SocketHandle {
public:
    SocketHandle() = default;
    explicit SocketHandle(int fd)
        : m_fd(fd)
    { }
    SocketHandle(SocketHandle&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    { }
    SocketHandle& operator=(SocketHandle&& other) noexcept
    {
        // Without this test a self-move would close the descriptor and leave the handle empty.
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset()
    {
        // Descriptor 0 counts as open; the field becomes -1 before close runs, so a repeated reset
        // does nothing.
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd { -1 };
};

} // namespace qel_platform_linux::dbus
