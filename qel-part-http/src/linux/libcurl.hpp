// libcurl opened at run time: the entry points the transport calls and what the installed library can do. The curl
// headers supply types and constants only; the program never links against libcurl.
#pragma once

#include "qel_part_http/client/transport.hpp"

#include <curl/curl.h>

#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace qel_part_http::linux {

// Member names drop the "curl_" prefix so that no macro of the curl headers can rewrite a call through them.
struct LibCurl {
    void* library { nullptr };
    unsigned version { 0 };

    decltype(&::curl_easy_init) easy_init { nullptr };
    decltype(&::curl_easy_cleanup) easy_cleanup { nullptr };
    decltype(&::curl_easy_setopt) easy_setopt { nullptr };
    decltype(&::curl_easy_getinfo) easy_getinfo { nullptr };
    decltype(&::curl_easy_pause) easy_pause { nullptr };
    decltype(&::curl_easy_strerror) easy_strerror { nullptr };
    decltype(&::curl_multi_init) multi_init { nullptr };
    decltype(&::curl_multi_add_handle) multi_add_handle { nullptr };
    decltype(&::curl_multi_remove_handle) multi_remove_handle { nullptr };
    decltype(&::curl_multi_perform) multi_perform { nullptr };
    decltype(&::curl_multi_poll) multi_poll { nullptr };
    decltype(&::curl_multi_wakeup) multi_wakeup { nullptr };
    decltype(&::curl_multi_info_read) multi_info_read { nullptr };
    decltype(&::curl_slist_append) slist_append { nullptr };
    decltype(&::curl_slist_free_all) slist_free_all { nullptr };

    // Optional: without it every transfer gets a fresh easy handle.
    decltype(&::curl_easy_reset) easy_reset { nullptr };

    // Optional: without all three, every transfer runs on the transport thread, never on the caller's loop.
    decltype(&::curl_multi_socket_action) multi_socket_action { nullptr };
    decltype(&::curl_multi_setopt) multi_setopt { nullptr };
    decltype(&::curl_multi_cleanup) multi_cleanup { nullptr };

    // Absent in libraries without WebSocket support.
    decltype(&::curl_ws_recv) ws_recv { nullptr };
    decltype(&::curl_ws_send) ws_send { nullptr };

    client::TransportCapabilities capabilities;
    bool websocket_usable { false };
    // Host names are looked up off the calling thread, so a transfer step never waits for a lookup.
    bool asynchronous_resolver { false };
};

inline constexpr unsigned identity_from_memory_version = 0x074700; // 7.71.0
inline constexpr unsigned websocket_version = 0x080B00; // 8.11.0

// The names tried in order when the library is opened.
std::vector<std::string> default_libcurl_names();

// Opens the first of `names` that loads and resolves the entry points; none when no usable libcurl is found. Calls
// the library's global initialisation, so a process runs this at most once for the library it keeps.
std::optional<LibCurl> load_libcurl(std::span<const std::string> names);

// Whether WebSocket can be used, and the capability record, for a library of `version` listing `protocols`.
bool websocket_usable(unsigned version, const std::vector<std::string>& protocols, bool has_ws_functions);
client::TransportCapabilities libcurl_capabilities(unsigned version, bool websocket);

// The one way options are set: libcurl reads exactly a long, a curl_off_t or a pointer from its variadic argument.
template<typename T> CURLcode set_option(const LibCurl& lib, CURL* handle, CURLoption option, T value)
{
    static_assert(std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T>,
        "curl_easy_setopt takes a long, a curl_off_t or a pointer");
    return lib.easy_setopt(handle, option, value);
}

// Multi handle options: a long or a pointer, as for an easy handle.
template<typename T> CURLMcode set_multi_option(const LibCurl& lib, CURLM* multi, CURLMoption option, T value)
{
    static_assert(std::is_same_v<T, long> || std::is_pointer_v<T>, "curl_multi_setopt takes a long or a pointer");
    return lib.multi_setopt(multi, option, value);
}

// Queries take a pointer to a long, a curl_off_t, a double or a char pointer.
template<typename T> CURLcode get_info(const LibCurl& lib, CURL* handle, CURLINFO info, T* out)
{
    static_assert(
        std::is_same_v<T,
            long> || std::is_same_v<T, curl_off_t> || std::is_same_v<T, char*> || std::is_same_v<T, curl_socket_t>,
        "curl_easy_getinfo writes a long, a curl_off_t, a socket or a char pointer");
    return lib.easy_getinfo(handle, info, out);
}

} // namespace qel_part_http::linux
