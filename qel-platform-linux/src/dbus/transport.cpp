// Finding the bus, connecting the socket, SASL EXTERNAL and Hello: everything before the reader thread starts.
#include "qel_platform_linux/dbus/connection.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/debug_quote.hpp"
#include "qel_base/try.hpp"
#include "qel_base/utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

namespace qel_platform_linux::dbus {

namespace {

// Callers pass errno straight from the failed call, before later work can overwrite it.
std::string system_text(int error)
{
    return std::error_code(error, std::system_category()).message();
}

// Opens a close-on-exec stream socket and connects it to an address the caller has filled in. The
// length matters as much as the bytes, because for abstract names the kernel takes the name's end
// from it. On failure the SocketHandle leaves scope and the error carries errno.
[[nodiscard]] std::expected<SocketHandle, std::error_code> connect_address(const sockaddr_un& address, socklen_t length)
{
    SocketHandle socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return std::unexpected(std::error_code(errno, std::system_category()));
    // A signal may interrupt the wait, so EINTR repeats the connect on the same socket; any other
    // errno ends the attempt.
    while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EINTR)
            return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return socket;
}

// Abstract names live outside the file system and are marked by a leading zero byte in sun_path.
// That byte takes one place, so the longest accepted name is one shorter than sun_path.
[[nodiscard]] std::expected<SocketHandle, std::error_code> connect_unix_abstract(std::string_view name)
{
    sockaddr_un address {};
    if (name.size() >= sizeof address.sun_path)
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    address.sun_family = AF_UNIX;
    address.sun_path[0] = '\0';
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // Two bytes of family, the leading zero and the name: a 10-byte name gives 13. Passing the
    // full structure size would make the trailing zeros part of the name and address a different
    // socket.
    return connect_address(address, socklen_t(name.size() + 3));
}

[[nodiscard]] BusResult<void> send_text(int fd, std::string_view text)
{
    auto sent = send_all(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!sent)
        return std::unexpected(BusError::socket(sent.error().message()));
    return {};
}

// The limit belongs to the socket, not to the descriptor, so copies made by duplicate() share it.
// Zero seconds means no limit. An expired limit shows up as a failing recv, not as a closed
// stream.
[[nodiscard]] BusResult<void> set_receive_timeout(int fd, std::chrono::seconds timeout)
{
    timeval value {};
    value.tv_sec = timeout.count();
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
        return std::unexpected(BusError::socket(system_text(errno)));
    return {};
}

// The copy refers to the same socket but has its own lifetime: closing one descriptor leaves the
// others usable. It is close-on-exec like the original.
[[nodiscard]] BusResult<SocketHandle> duplicate(int fd)
{
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::unexpected(BusError::socket(system_text(errno)));
    return SocketHandle(copy);
}

// Matches a whole command word, so "OK" accepts "OK" and "OK 12ab" but not "OKAY".
bool starts_with_word(std::string_view line, std::string_view word)
{
    return line == word || (line.starts_with(word) && line.size() > word.size() && line[word.size()] == ' ');
}

} // namespace

// Returns success once the kernel has taken every byte. A stream socket may accept part of the
// data, so the loop drops what was sent and goes on with the rest; an empty span succeeds without
// a call. After an error some bytes may already be on the wire.
std::expected<void, std::error_code> send_all(int fd, std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a bus that has hung up would raise SIGPIPE and by
        // default end the process; with it the call fails with EPIPE.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        bytes = bytes.subspan(size_t(sent));
    }
    return {};
}

// Walks the comma-separated key=value pairs and returns the decoded value of the first one whose
// key matches exactly. With "path=/a%20b,guid=1" and key "path" the raw value is "/a%20b". Pairs
// without an equals sign are skipped.
std::optional<std::string> address_value(std::string_view parameters, std::string_view key)
{
    while (true) {
        size_t comma = parameters.find(',');
        std::string_view pair = parameters.substr(0, comma);
        size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == key)
            return qel::percent_decode(pair.substr(equals + 1));
        if (comma == std::string_view::npos)
            return std::nullopt;
        parameters.remove_prefix(comma + 1);
    }
}

// Counterpart of the decoding in address_value. Bytes outside the plain set become a percent sign
// and two hex digits, so a comma turns into "%2c" and a semicolon into "%3b"; left as they are,
// they would split the address when it is parsed again.
std::string escape_address_value(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("*-./\\_").find(c) != std::string_view::npos;
        if (plain)
            out += c;
        else
            out += fmt::format("%{:02x}", uint8_t(c));
    }
    return out;
}

// The path must leave room for its terminating zero, hence the test for "greater or equal". The
// zeroed structure supplies that terminator, and the length passed on counts it.
std::expected<SocketHandle, std::error_code> connect_unix_path(std::string_view path)
{
    sockaddr_un address {};
    if (path.size() >= sizeof address.sun_path)
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return connect_address(address, socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1));
}

// Tries the semicolon-separated entries from left to right and returns the first socket that
// connects. Entries of other transports are skipped. If nothing connects, the caller gets the
// error of the last failed attempt, or the "no unix transport" error when no attempt was made.
BusResult<SocketHandle> open_bus_transport(std::string_view address)
{
    BusError error = BusError::no_session_bus(fmt::format("no unix transport in {}", qel::quoted(address)));
    size_t start = 0;
    while (true) {
        size_t semicolon = address.find(';', start);
        std::string_view entry
            = address.substr(start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start);
        size_t colon = entry.find(':');
        if (colon != std::string_view::npos && entry.substr(0, colon) == "unix") {
            std::string_view parameters = entry.substr(colon + 1);
            std::optional<std::expected<SocketHandle, std::error_code>> connected;
            // When an entry has both keys, path wins and abstract is not tried.
            if (auto path = address_value(parameters, "path"))
                connected = connect_unix_path(*path);
            else if (auto name = address_value(parameters, "abstract"))
                connected = connect_unix_abstract(*name);
            if (connected && *connected)
                return std::move(**connected);
            if (connected)
                error = BusError::socket(connected->error().message());
        }
        if (semicolon == std::string_view::npos)
            break;
        start = semicolon + 1;
    }
    return std::unexpected(error);
}

// Returns one reply line without its CR LF. End of stream, a receive timeout, text that isn't
// UTF-8 and a line growing past 1024 bytes without an ending are all errors.
BusResult<std::string> read_auth_line(int fd)
{
    std::string line;
    while (true) {
        char c;
        // Reading a single byte at a time keeps whatever follows the line in the socket. There is
        // no buffer to hand on, so bytes read too early would be lost to read_frame.
        ssize_t got = ::recv(fd, &c, 1, 0);
        if (got == 0)
            return std::unexpected(BusError::closed());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(BusError::socket(system_text(errno)));
        }
        line += c;
        if (line.ends_with("\r\n")) {
            line.resize(line.size() - 2);
            if (!qel::utf8::is_valid(line))
                return std::unexpected(BusError::auth("reply is not text"));
            return line;
        }
        if (line.size() > 1024)
            return std::unexpected(BusError::auth("overlong reply line"));
    }
}

// Sends Hello, which the bus expects as the first message of a connection, and returns the unique
// name it assigns. It reads frames itself because no reader thread exists yet.
BusResult<std::string> bus_hello(int writer, int reader)
{
    BusMessage hello = method_call_message(
        std::string(bus_daemon_name), std::string(bus_daemon_path), std::string(bus_daemon_interface), "Hello", {});
    hello.serial = 1;
    auto bytes = QEL_TRY(encode_message(hello));
    if (auto sent = send_all(writer, bytes); !sent)
        return std::unexpected(BusError::socket(sent.error().message()));
    while (true) {
        auto frame = read_frame(reader);
        if (!frame)
            return std::unexpected(BusError::socket(frame.error().text));
        auto message = QEL_TRY(decode_message(*frame));
        // The bus may send other messages, such as a NameAcquired signal, around the reply.
        // Anything that does not answer serial 1 is dropped here.
        if (message.reply_serial != 1u)
            continue;
        if (message.kind == MessageKind::Error)
            return std::unexpected(BusError::remote(message.error_name.value_or(""), ""));
        if (!message.body.empty()) {
            if (auto* name = message.body[0].get_if<std::string>())
                return *name;
        }
        return std::unexpected(BusError::protocol("Hello returned no name"));
    }
}

// Runs the handshake in its fixed order: zero byte, AUTH, OK, BEGIN, then Hello. The receive
// timeout covers each read up to the end of Hello, so a silent peer can't block the caller
// forever. Every early return closes the socket through its handle.
BusResult<std::shared_ptr<BusConnection>> bus_authenticate_socket(SocketHandle socket)
{
    int fd = socket.get();
    QEL_TRY(set_receive_timeout(fd, authentication_timeout));

    // The bus checks the id against the peer's credentials; the owner of our own process directory is what it sees.
    std::optional<uid_t> uid;
    struct stat status { };
    if (::stat("/proc/self", &status) == 0)
        uid = status.st_uid;

    // The protocol wants one zero byte before any text. The explicit length is needed, since a
    // view built from the literal alone would be empty.
    QEL_TRY(send_text(fd, std::string_view("\0", 1)));
    std::string auth = "AUTH EXTERNAL";
    if (uid) {
        auth += ' ';
        // The id travels as the hex codes of its decimal digits: 1000 becomes "31303030".
        for (char digit : std::to_string(*uid))
            auth += fmt::format("{:02x}", uint8_t(digit));
    }
    auth += "\r\n";
    QEL_TRY(send_text(fd, auth));

    auto line = QEL_TRY(read_auth_line(fd));
    // A server that got no id in the AUTH line asks for it with DATA. The empty answer leaves the
    // identity to what it reads from the socket, and its next line is the verdict.
    if (starts_with_word(line, "DATA")) {
        QEL_TRY(send_text(fd, "DATA\r\n"));
        line = QEL_TRY(read_auth_line(fd));
    }
    if (!starts_with_word(line, "OK")) {
        (void)send_text(fd, "CANCEL\r\n");
        return std::unexpected(BusError::auth(line));
    }
    QEL_TRY(send_text(fd, "BEGIN\r\n"));

    // Taken before Hello, so running out of descriptors is reported before the bus has assigned a
    // name.
    auto reader = QEL_TRY(duplicate(fd));
    auto shutdown = QEL_TRY(duplicate(fd));
    auto hello_reader = QEL_TRY(duplicate(fd));

    auto name = QEL_TRY(bus_hello(fd, hello_reader.get()));
    // Must come before the reader thread starts: an idle bus can stay quiet for any length of
    // time, and the limit is shared with the reader's copy.
    QEL_TRY(set_receive_timeout(fd, std::chrono::seconds(0)));
    return bus_start_reader(std::move(reader), std::move(socket), std::move(shutdown), std::move(name));
}

BusResult<std::shared_ptr<BusConnection>> bus_authenticate(std::string_view address)
{
    auto socket = QEL_TRY(open_bus_transport(address));
    return bus_authenticate_socket(std::move(socket));
}

// A non-empty DBUS_SESSION_BUS_ADDRESS decides alone; if it fails, the runtime directory is not
// tried. Otherwise the socket is "bus" in XDG_RUNTIME_DIR, so /run/user/1000 gives
// "unix:path=/run/user/1000/bus". Empty variables count as unset.
BusResult<std::shared_ptr<BusConnection>> session_bus_connect()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
        if (!qel::utf8::is_valid(address))
            return std::unexpected(BusError::no_session_bus("DBUS_SESSION_BUS_ADDRESS is not UTF-8"));
        return bus_authenticate(address);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string path = runtime;
        if (!path.ends_with('/'))
            path += '/';
        path += "bus";
        if (!qel::utf8::is_valid(path))
            return std::unexpected(BusError::no_session_bus("XDG_RUNTIME_DIR is not UTF-8"));
        return bus_authenticate("unix:path=" + escape_address_value(path));
    }
    return std::unexpected(BusError::no_session_bus("neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"));
}

} // namespace qel_platform_linux::dbus
