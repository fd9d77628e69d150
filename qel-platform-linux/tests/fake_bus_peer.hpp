// The far end of a socket pair playing the bus daemon: it answers the authentication exchange and Hello as a test
// scripts it, then reads and writes whole messages, so the client's runtime can be driven message by message.
#pragma once

#include "qel_platform_linux/dbus/connection.hpp"
#include "qel_platform_linux/dbus/message.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace fake_bus {

using namespace qel_platform_linux::dbus;

struct SocketPair {
    SocketHandle client;
    SocketHandle peer;
};

inline SocketPair socket_pair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        ADD_FAILURE() << "socketpair failed";
    return { SocketHandle(fds[0]), SocketHandle(fds[1]) };
}

// The AUTH line the client must send for this process's user.
inline std::string expected_auth_line()
{
    struct stat status { };
    ::stat("/proc/self", &status);
    std::string line = "AUTH EXTERNAL ";
    for (char digit : std::to_string(status.st_uid))
        line += fmt::format("{:02x}", uint8_t(digit));
    return line;
}

inline void send_text(int fd, std::string_view text)
{
    ASSERT_TRUE(send_all(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
}

inline std::string read_line(int fd)
{
    auto line = read_auth_line(fd);
    return line ? *line : "<" + line.error().text() + ">";
}

inline BusMessage read_message(int fd)
{
    auto frame = read_frame(fd);
    if (!frame) {
        ADD_FAILURE() << "peer read failed: " << frame.error().text;
        return {};
    }
    auto message = decode_message(*frame);
    if (!message) {
        ADD_FAILURE() << "peer decode failed: " << message.error().text();
        return {};
    }
    return *message;
}

inline std::vector<uint8_t> encoded(BusMessage message)
{
    auto bytes = encode_message(message);
    EXPECT_TRUE(bytes) << bytes.error().text();
    return bytes ? *bytes : std::vector<uint8_t> {};
}

inline BusMessage method_return(uint32_t reply_serial, std::vector<BusValue> body = {}, uint32_t serial = 1)
{
    BusMessage reply;
    reply.kind = MessageKind::MethodReturn;
    reply.reply_serial = reply_serial;
    reply.serial = serial;
    reply.sender = "org.freedesktop.DBus";
    reply.body = std::move(body);
    return reply;
}

// Plays the daemon's side of a successful handshake; what the client sent is recorded.
struct Handshake {
    bool saw_nul { false };
    std::string auth_line;
    std::string begin_line;
    size_t hello_size { 0 };
    BusMessage hello;
};

inline Handshake serve_handshake(int fd, std::string unique_name, std::vector<uint8_t> after_hello = {})
{
    Handshake seen;
    char nul = 1;
    seen.saw_nul = ::recv(fd, &nul, 1, 0) == 1 && nul == 0;
    seen.auth_line = read_line(fd);
    send_text(fd, "OK 0123456789abcdef\r\n");
    seen.begin_line = read_line(fd);
    auto frame = read_frame(fd);
    if (!frame)
        return seen;
    seen.hello_size = frame->size();
    seen.hello = *decode_message(*frame);
    std::vector<BusValue> body;
    body.push_back(BusValue::string(std::move(unique_name)));
    auto bytes = encoded(method_return(seen.hello.serial, std::move(body)));
    bytes.insert(bytes.end(), after_hello.begin(), after_hello.end());
    EXPECT_TRUE(send_all(fd, bytes));
    return seen;
}

// A client connection over a socket pair whose peer end the test keeps.
struct ConnectedPair {
    std::shared_ptr<BusConnection> client;
    SocketHandle peer;
    Handshake handshake;
};

inline ConnectedPair connect_pair(std::string unique_name = ":1.42", std::vector<uint8_t> after_hello = {})
{
    auto pair = socket_pair();
    int peer_fd = pair.peer.get();
    auto served = std::async(
        std::launch::async, [&] { return serve_handshake(peer_fd, std::move(unique_name), std::move(after_hello)); });
    auto client = bus_authenticate_socket(std::move(pair.client));
    EXPECT_TRUE(client) << client.error().text();
    return { client ? *client : nullptr, std::move(pair.peer), served.get() };
}

// A frame kept as a fixture in hexadecimal, two digits a byte, "#" starting a comment.
inline std::vector<uint8_t> hex_fixture(std::string_view name)
{
    std::ifstream file(std::string(QEL_PLATFORM_LINUX_FIXTURES) + "/" + std::string(name));
    EXPECT_TRUE(file) << "no fixture " << name;
    std::vector<uint8_t> bytes;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream digits(line.substr(0, line.find('#')));
        std::string pair;
        while (digits >> pair)
            bytes.push_back(uint8_t(std::stoul(pair, nullptr, 16)));
    }
    return bytes;
}

inline constexpr size_t flood_array_length = 64u << 20;

// A signal of member "Bytes" whose body is one byte array of 64 MiB: the fixture's head, then the array's bytes.
inline std::vector<uint8_t> byte_array_flood()
{
    std::vector<uint8_t> frame = hex_fixture("byte_array_flood.hex");
    frame.resize(frame.size() + flood_array_length, 'A');
    return frame;
}

} // namespace fake_bus
