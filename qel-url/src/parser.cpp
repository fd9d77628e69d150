/*
 * Turns URL text into Components with a state machine that moves an index over the input, one step
 * per character or run of characters. basic_parse trims and repairs the text, then Parser::run
 * calls step until it fails, stops early or has handled the end of input. The states write
 * straight into the caller's Components, so a parse that fails can leave some parts already set.
 * The same machine serves whole URLs, read from the scheme on, and setters, which pass a state to
 * start in and existing components to change.
 */
#include "url_internal.hpp"

namespace qel_url::detail {

// Compares exactly, so the scheme must be in lower case; the parser lowers each character it
// buffers as a scheme.
bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

// The result 0 stands for no default, which includes file. Since 0 is also a valid port number,
// the Port state tests m_special as well before it drops a port equal to this.
uint16_t default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return 0;
}

namespace {

// Bytes are widened through unsigned char to 0..255, so -1 cannot be mistaken for one, not even
// for 0xFF.
constexpr int s_eof = -1;

bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// A drive letter counts here only when it fills a whole segment: "C:" and "C|/x" match, "C:x" does
// not.
bool starts_with_windows_drive_letter(std::string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only a is lowered, so b has to be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != b[i])
            return false;
    return true;
}

bool is_single_dot(std::string_view s)
{
    return s == "." || equals_ignoring_case(s, "%2e");
}

// The escaped spellings arrive here intact because the Path encode set leaves '%' alone, so
// "%2E%2e" also removes a segment.
bool is_double_dot(std::string_view s)
{
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.")
        || equals_ignoring_case(s, "%2e%2e");
}

// A path of one segment that is a normalised drive letter ("/C:").
bool is_lone_drive_letter_path(std::string_view path)
{
    return path.size() == 3 && path[0] == '/' && is_ascii_alpha(path[1]) && path[2] == ':';
}

// Good for a single parse, as nothing resets the pointer, the buffer or the flags. The input, base
// and url are borrowed and must outlive the object.
class Parser {
public:
    Parser(std::string_view input, const Components* base, Components& url, std::optional<State> state_override)
        : m_input(input)
        , m_base(base)
        , m_url(url)
        , m_override(state_override)
        , m_state(state_override.value_or(State::SchemeStart))
        , m_special(is_special_scheme(url.scheme))
    { }

    bool run();

private:
    // Continue goes on to the next character, Return ends the parse early as a success, and Fail
    // makes run return false. Each Return in step is reached only with a state override.
    enum class Step { Continue, Return, Fail };

    int at(std::ptrdiff_t i) const
    {
        return i >= 0 && static_cast<size_t>(i) < m_input.size()
            ? static_cast<unsigned char>(m_input[static_cast<size_t>(i)])
            : s_eof;
    }
    std::string_view remaining() const
    {
        auto next = static_cast<size_t>(m_pointer + 1);
        return next < m_input.size() ? m_input.substr(next) : std::string_view {};
    }
    std::string_view from_pointer() const
    {
        auto here = static_cast<size_t>(m_pointer);
        return here < m_input.size() ? m_input.substr(here) : std::string_view {};
    }
    bool is_slash(int c) const { return c == '/' || (m_special && c == '\\'); }
    static bool is_scheme_char(char c)
    {
        return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
    }
    bool scheme_is_file() const { return m_url.scheme == "file"; }

    // The path is stored with a slash before each segment, so cutting at the last slash removes
    // one segment: "/a/b" becomes "/a". An empty path has no slash and stays empty. A file path of
    // just "/C:" is kept, so ".." cannot climb above the drive.
    void shorten_path()
    {
        if (scheme_is_file() && is_lone_drive_letter_path(m_url.path))
            return;
        size_t slash = m_url.path.rfind('/');
        if (slash != std::string::npos)
            m_url.path.resize(slash);
    }

    // Needs a non-null m_base. The host and its kind must be copied together, since the kind
    // decides whether the serialised URL has a host at all.
    void copy_authority_from_base()
    {
        m_url.username = m_base->username;
        m_url.password = m_base->password;
        m_url.host = m_base->host;
        m_url.host_kind = m_base->host_kind;
        m_url.port = m_base->port;
    }

    Step step(int c);

    std::string_view m_input;
    const Components* m_base;
    Components& m_url;
    std::optional<State> m_override;
    State m_state;
    // Caches is_special_scheme(m_url.scheme). Code that changes the scheme must update it too,
    // because slash handling, host parsing and the query's encode set depend on it.
    bool m_special;
    // Signed because a state may step back from index 0 to -1 to have the first character read
    // again.
    std::ptrdiff_t m_pointer = 0;
    // Shared by the states, which expect it empty when they begin. The exceptions are Scheme,
    // which receives the first letter from SchemeStart, and Path, which can receive a drive letter
    // from FileHost.
    std::string m_buffer;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    bool m_password_token_seen = false;
};

bool Parser::run()
{
    // The pointer moves after the step, so a state that leaves its character to the next state
    // subtracts one first. The end of input gets a step of its own with s_eof, and a state that
    // steps back there passes s_eof on to its successor.
    while (true) {
        int c = at(m_pointer);
        switch (step(c)) {
        case Step::Fail:
            return false;
        case Step::Return:
            return true;
        case Step::Continue:
            break;
        }
        if (m_pointer >= static_cast<std::ptrdiff_t>(m_input.size()))
            return true;
        ++m_pointer;
    }
}

Parser::Step Parser::step(int c)
{
    switch (m_state) {
    case State::SchemeStart:
        if (c != s_eof && is_ascii_alpha(static_cast<char>(c))) {
            m_buffer += ascii_lower(static_cast<char>(c));
            m_state = State::Scheme;
        } else if (!m_override) {
            m_state = State::NoScheme;
            --m_pointer;
        } else {
            return Step::Fail;
        }
        break;

    case State::Scheme:
        if (c != s_eof && is_scheme_char(static_cast<char>(c))) {
            // This character and the scheme characters after it, in one go.
            std::string_view rest = from_pointer();
            size_t end = 0;
            while (end < rest.size() && is_scheme_char(rest[end]))
                m_buffer += ascii_lower(rest[end++]);
            // At least one character was taken and run adds one after the step, so end - 1 leads
            // to the first character not taken. The other states that consume runs count the same
            // way.
            m_pointer += static_cast<std::ptrdiff_t>(end) - 1;
        } else if (c == ':') {
            bool buffer_special = is_special_scheme(m_buffer);
            if (m_override) {
                // A setter cannot cross between special and other schemes: "mailto" on an http URL
                // stops here and leaves the URL unchanged.
                if (m_special != buffer_special)
                    return Step::Return;
                // File URLs carry no credentials or port, so a URL that has either keeps its old
                // scheme.
                if ((!m_url.username.empty() || !m_url.password.empty() || m_url.port) && m_buffer == "file")
                    return Step::Return;
                if (scheme_is_file() && m_url.host_kind == HostKind::Empty)
                    return Step::Return;
            }
            m_url.scheme = std::move(m_buffer);
            // A moved-from string has an unspecified value, so this clear is what guarantees an
            // empty buffer for the next state.
            m_buffer.clear();
            m_special = buffer_special;
            if (m_override) {
                // The port kept from the old scheme may be the default of the new one: http on
                // port 443 changed to https drops it.
                if (m_url.port && *m_url.port == default_port(m_url.scheme))
                    m_url.port.reset();
                return Step::Return;
            }
            if (scheme_is_file()) {
                m_state = State::File;
            } else if (m_special && m_base && m_base->scheme == m_url.scheme) {
                m_state = State::SpecialRelativeOrAuthority;
            } else if (m_special) {
                m_state = State::SpecialAuthoritySlashes;
            } else if (remaining().starts_with('/')) {
                m_state = State::PathOrAuthority;
                // Skips the slash that was only looked at. For "foo:/bar" this moves from ':' to
                // '/', and run moves on to 'b'.
                ++m_pointer;
            } else {
                m_url.opaque_path = true;
                m_url.path.clear();
                m_state = State::OpaquePath;
            }
        } else if (!m_override) {
            m_buffer.clear();
            m_state = State::NoScheme;
            // There was no scheme after all, as in "a/b", so reading starts over: run adds one to
            // -1 and NoScheme sees the first character.
            m_pointer = -1;
        } else {
            return Step::Fail;
        }
        break;

    case State::NoScheme:
        // A relative reference needs a base. A base with an opaque path has no segments to resolve
        // against, so only a fragment can be added to it: "#x" on "mailto:a" gives "mailto:a#x".
        if (!m_base || (m_base->opaque_path && c != '#'))
            return Step::Fail;
        if (m_base->opaque_path && c == '#') {
            m_url.scheme = m_base->scheme;
            m_special = is_special_scheme(m_url.scheme);
            m_url.path = m_base->path;
            m_url.opaque_path = true;
            m_url.query = m_base->query;
            m_url.fragment.emplace();
            m_state = State::Fragment;
        } else {
            m_state = m_base->scheme != "file" ? State::Relative : State::File;
            --m_pointer;
        }
        break;

    case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
            m_state = State::SpecialAuthorityIgnoreSlashes;
            ++m_pointer;
        } else {
            m_state = State::Relative;
            --m_pointer;
        }
        break;

    case State::PathOrAuthority:
        if (c == '/') {
            m_state = State::Authority;
        } else {
            m_state = State::Path;
            --m_pointer;
        }
        break;

    case State::Relative:
        m_url.scheme = m_base->scheme;
        m_special = is_special_scheme(m_url.scheme);
        if (is_slash(c)) {
            m_state = State::RelativeSlash;
        } else {
            copy_authority_from_base();
            m_url.path = m_base->path;
            m_url.query = m_base->query;
            if (c == '?') {
                // Replaces the query copied from the base with an empty one. The Query state
                // appends, so the base's text would otherwise stay in front of the new query.
                m_url.query.emplace();
                m_state = State::Query;
            } else if (c == '#') {
                m_url.fragment.emplace();
                m_state = State::Fragment;
            } else if (c != s_eof) {
                // At the end of input no branch is taken and the result is the base without its
                // fragment. Other text replaces the last segment: for "c" on "/a/b" the path
                // shrinks to "/a" and the Path state then adds "/c".
                m_url.query.reset();
                shorten_path();
                m_state = State::Path;
                --m_pointer;
            }
        }
        break;

    case State::RelativeSlash:
        if (m_special && (c == '/' || c == '\\')) {
            m_state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
            m_state = State::Authority;
        } else {
            // A single slash keeps the base's authority but neither its path nor its query, so
            // "/x" is resolved from the root.
            copy_authority_from_base();
            m_state = State::Path;
            --m_pointer;
        }
        break;

    case State::SpecialAuthoritySlashes:
        m_state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/'))
            ++m_pointer;
        else
            --m_pointer;
        break;

    case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
            m_state = State::Authority;
            --m_pointer;
        }
        break;

    case State::Authority:
        if (c == '@') {
            // An earlier '@' turns out to be part of the credentials. In "a@b@h" the first '@'
            // stores username "a", the second makes the buffer "%40b", and the username becomes
            // "a%40b". The Userinfo set does not encode '%', so the escape survives.
            if (m_at_sign_seen)
                m_buffer.insert(0, "%40");
            m_at_sign_seen = true;
            for (size_t i = 0; i < m_buffer.size(); ++i) {
                // Only the first ':' separates the username from the password. The flag outlasts
                // the buffer, so later colons are encoded into the password: "u:p:q@" gives
                // "p%3Aq".
                if (m_buffer[i] == ':' && !m_password_token_seen) {
                    m_password_token_seen = true;
                    continue;
                }
                percent_encode_append(m_password_token_seen ? m_url.password : m_url.username,
                    std::string_view(m_buffer).substr(i, 1), EncodeSet::Userinfo);
            }
            m_buffer.clear();
        } else if (c == s_eof || is_slash(c) || c == '?' || c == '#') {
            if (m_at_sign_seen && m_buffer.empty())
                return Step::Fail;
            m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
            m_buffer.clear();
            m_state = State::Host;
        } else {
            // The run up to the next character this state acts on, in one go.
            std::string_view rest = from_pointer();
            size_t end = 1;
            while (end < rest.size()) {
                char d = rest[end];
                if (d == '@' || d == '/' || (m_special && d == '\\') || d == '?' || d == '#')
                    break;
                ++end;
            }
            m_buffer.append(rest.substr(0, end));
            m_pointer += static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

    case State::Host:
    case State::Hostname:
        // For a setter on a file URL, FileHost takes over from this character, as it splits off no
        // port and treats localhost specially.
        if (m_override && scheme_is_file()) {
            --m_pointer;
            m_state = State::FileHost;
        } else if (c == ':' && !m_inside_brackets) {
            if (m_buffer.empty())
                return Step::Fail;
            if (m_override == State::Hostname)
                return Step::Fail;
            auto host = parse_host(m_buffer, !m_special);
            if (!host)
                return Step::Fail;
            // Stored before the port is read, so setting the host to "h:" changes the host
            // although the Port state then fails for lack of digits.
            m_url.host = std::move(host->text);
            m_url.host_kind = host->kind;
            m_buffer.clear();
            m_state = State::Port;
        } else if (c == s_eof || is_slash(c) || c == '?' || c == '#') {
            --m_pointer;
            if (m_special && m_buffer.empty())
                return Step::Fail;
            // Credentials or a port make no sense without a host, so a setter cannot empty the
            // host while the URL has them.
            if (m_override && m_buffer.empty() && (!m_url.username.empty() || !m_url.password.empty() || m_url.port))
                return Step::Fail;
            auto host = parse_host(m_buffer, !m_special);
            if (!host)
                return Step::Fail;
            m_url.host = std::move(host->text);
            m_url.host_kind = host->kind;
            m_buffer.clear();
            m_state = State::PathStart;
            if (m_override)
                return Step::Return;
        } else {
            // A ':' inside brackets belongs to the address, so "[::1]:80" is split only at its
            // last colon. The run below stops at brackets and colons so that each of them passes
            // through these tests.
            if (c == '[')
                m_inside_brackets = true;
            else if (c == ']')
                m_inside_brackets = false;
            // This character and the run after it up to the next one this state acts on, in one go.
            std::string_view rest = from_pointer();
            size_t end = 1;
            while (end < rest.size()) {
                char d = rest[end];
                if (d == ':' || d == '[' || d == ']' || d == '/' || (m_special && d == '\\') || d == '?' || d == '#')
                    break;
                ++end;
            }
            m_buffer.append(rest.substr(0, end));
            m_pointer += static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

    case State::Port:
        if (c != s_eof && is_ascii_digit(static_cast<char>(c))) {
            std::string_view rest = from_pointer();
            size_t end = 1;
            while (end < rest.size() && is_ascii_digit(rest[end]))
                ++end;
            m_buffer.append(rest.substr(0, end));
            m_pointer += static_cast<std::ptrdiff_t>(end) - 1;
        } else if (c == s_eof || is_slash(c) || c == '?' || c == '#' || m_override) {
            if (!m_buffer.empty()) {
                uint32_t port = 0;
                for (char d : m_buffer) {
                    port = port * 10 + static_cast<uint32_t>(d - '0');
                    // Testing after each digit keeps the value at 655359 or below, so a long run
                    // of digits cannot overflow. Leading zeros do no harm: "0080" gives 80.
                    if (port > 65535)
                        return Step::Fail;
                }
                // A port of 80 on http is stored as none. A scheme that is not special gets 0 from
                // default_port, so m_special is needed to keep an explicit port 0 there.
                if (port == default_port(m_url.scheme) && m_special)
                    m_url.port.reset();
                else
                    m_url.port = static_cast<uint16_t>(port);
                m_buffer.clear();
                // A setter uses the leading digits and ignores what follows: "8080abc" sets 8080.
                if (m_override)
                    return Step::Return;
            }
            if (m_override)
                return Step::Fail;
            m_state = State::PathStart;
            --m_pointer;
        } else {
            return Step::Fail;
        }
        break;

    case State::File:
        m_url.scheme = "file";
        m_special = true;
        m_url.host.clear();
        m_url.host_kind = HostKind::Empty;
        if (c == '/' || c == '\\') {
            m_state = State::FileSlash;
        } else if (m_base && m_base->scheme == "file") {
            m_url.host = m_base->host;
            m_url.host_kind = m_base->host_kind;
            m_url.path = m_base->path;
            m_url.query = m_base->query;
            if (c == '?') {
                m_url.query.emplace();
                m_state = State::Query;
            } else if (c == '#') {
                m_url.fragment.emplace();
                m_state = State::Fragment;
            } else if (c != s_eof) {
                m_url.query.reset();
                if (!starts_with_windows_drive_letter(from_pointer()))
                    shorten_path();
                else
                    m_url.path.clear();
                m_state = State::Path;
                --m_pointer;
            }
        } else {
            m_state = State::Path;
            --m_pointer;
        }
        break;

    case State::FileSlash:
        if (c == '/' || c == '\\') {
            m_state = State::FileHost;
        } else {
            if (m_base && m_base->scheme == "file") {
                m_url.host = m_base->host;
                m_url.host_kind = m_base->host_kind;
                std::string_view base_path = m_base->path;
                if (!starts_with_windows_drive_letter(from_pointer()) && base_path.size() >= 3
                    && is_lone_drive_letter_path(base_path.substr(0, 3))
                    && (base_path.size() == 3 || base_path[3] == '/'))
                    m_url.path.append(base_path.substr(0, 3));
            }
            m_state = State::Path;
            --m_pointer;
        }
        break;

    case State::FileHost:
        if (c == s_eof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --m_pointer;
            if (!m_override && is_windows_drive_letter(m_buffer)) {
                m_state = State::Path;
            } else if (m_buffer.empty()) {
                m_url.host.clear();
                m_url.host_kind = HostKind::Empty;
                if (m_override)
                    return Step::Return;
                m_state = State::PathStart;
            } else {
                auto host = parse_host(m_buffer, !m_special);
                if (!host)
                    return Step::Fail;
                if (host->text == "localhost") {
                    host->text.clear();
                    host->kind = HostKind::Empty;
                }
                m_url.host = std::move(host->text);
                m_url.host_kind = host->kind;
                if (m_override)
                    return Step::Return;
                m_buffer.clear();
                m_state = State::PathStart;
            }
        } else {
            m_buffer += static_cast<char>(c);
        }
        break;

    case State::PathStart:
        if (m_special) {
            m_state = State::Path;
            if (c != '/' && c != '\\')
                --m_pointer;
        } else if (!m_override && c == '?') {
            m_url.query.emplace();
            m_state = State::Query;
        } else if (!m_override && c == '#') {
            m_url.fragment.emplace();
            m_state = State::Fragment;
        } else if (c != s_eof) {
            m_state = State::Path;
            if (c != '/')
                --m_pointer;
        } else if (m_override && m_url.host_kind == HostKind::None) {
            m_url.path += '/';
        }
        break;

    case State::Path:
        if (c == s_eof || is_slash(c) || (!m_override && (c == '?' || c == '#'))) {
            bool slash = is_slash(c);
            // When a dot segment comes last, a slash is added to leave an empty final segment:
            // "/a/b/.." shrinks to "/a" and becomes "/a/". When a slash follows, the next segment
            // brings its own, so "/a/b/../c" gives "/a/c".
            if (is_double_dot(m_buffer)) {
                shorten_path();
                if (!slash)
                    m_url.path += '/';
            } else if (is_single_dot(m_buffer)) {
                if (!slash)
                    m_url.path += '/';
            } else {
                // Only the first segment of a file path can be a drive. The Path set does not
                // encode '|', so "C|" is still two characters here and is stored as "C:".
                if (scheme_is_file() && m_url.path.empty() && is_windows_drive_letter(m_buffer))
                    m_buffer[1] = ':';
                m_url.path += '/';
                m_url.path += m_buffer;
            }
            m_buffer.clear();
            if (c == '?') {
                m_url.query.emplace();
                m_state = State::Query;
            } else if (c == '#') {
                m_url.fragment.emplace();
                m_state = State::Fragment;
            }
        } else {
            // Encode the rest of the segment in one go.
            std::string_view rest = from_pointer();
            size_t end = 1;
            while (end < rest.size()) {
                char d = rest[end];
                if (d == '/' || (m_special && d == '\\') || (!m_override && (d == '?' || d == '#')))
                    break;
                ++end;
            }
            // With an override '?' and '#' do not end the path and are encoded by this set, so
            // setting the pathname to "a?b" gives "/a%3Fb".
            percent_encode_append(m_buffer, rest.substr(0, end), EncodeSet::Path);
            m_pointer += static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

    case State::OpaquePath:
        if (c == '?') {
            m_url.query.emplace();
            m_state = State::Query;
        } else if (c == '#') {
            m_url.fragment.emplace();
            m_state = State::Fragment;
        } else if (c == ' ') {
            // A space before the query or fragment would be lost when the URL is parsed again.
            std::string_view rest = remaining();
            if (rest.starts_with('?') || rest.starts_with('#'))
                m_url.path += "%20";
            else
                m_url.path += ' ';
        } else if (c != s_eof) {
            // Going byte by byte is enough for multi-byte characters too, since each non-ASCII
            // byte is escaped on its own.
            percent_encode_append(
                m_url.path, std::string_view(&m_input[static_cast<size_t>(m_pointer)], 1), EncodeSet::C0Control);
        }
        break;

    case State::Query: {
        // Encode up to the fragment (or the end) in one go.
        if (!m_url.query)
            m_url.query.emplace();
        std::string_view rest = from_pointer();
        // A setter's '#' does not start a fragment; the whole text is taken and '#' becomes "%23".
        size_t end = m_override ? std::string_view::npos : rest.find('#');
        std::string_view chunk = rest.substr(0, end);
        percent_encode_append(*m_url.query, chunk, m_special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        // Stops on the '#', which run then steps over, or at the end of input, where run finishes.
        m_pointer += static_cast<std::ptrdiff_t>(chunk.size());
        if (end != std::string_view::npos) {
            m_url.fragment.emplace();
            m_state = State::Fragment;
        }
        break;
    }

    case State::Fragment: {
        if (!m_url.fragment)
            m_url.fragment.emplace();
        std::string_view rest = from_pointer();
        percent_encode_append(*m_url.fragment, rest, EncodeSet::Fragment);
        m_pointer += static_cast<std::ptrdiff_t>(rest.size());
        break;
    }
    }
    return Step::Continue;
}

} // namespace

// On false, url keeps what was written before the failure. Url::parse discards it then, whereas
// the setters keep it.
bool basic_parse(std::string_view input, const Components* base, Components& url, std::optional<State> state_override)
{
    // Only whole URLs lose spaces and control characters at their ends; a setter's text keeps its
    // spaces, which are then encoded or rejected like other characters.
    if (!state_override) {
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
            input.remove_prefix(1);
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
            input.remove_suffix(1);
    }
    // Copy only when the input has something to drop or repair; most URLs are parsed straight from the caller's text.
    std::string cleaned;
    if (input.find_first_of("\t\n\r") != std::string_view::npos) {
        cleaned.reserve(input.size());
        for (char c : input)
            if (c != '\t' && c != '\n' && c != '\r')
                cleaned += c;
        // The view now points into cleaned, which is declared outside this block so that it lives
        // until run returns.
        input = cleaned;
    }
    std::string repaired;
    // Checked after the removal above, since dropping a tab or newline changes which bytes stand
    // next to each other.
    if (!is_valid_utf8(input)) {
        repaired = utf8_sanitize(input);
        input = repaired;
    }
    return Parser(input, base, url, state_override).run();
}

} // namespace qel_url::detail
