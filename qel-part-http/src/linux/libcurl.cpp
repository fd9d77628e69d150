/*
 * Opens libcurl with dlopen and fills a LibCurl with its entry points, version and capabilities.
 * load_libcurl takes the first name that loads, initialises the library, reads its version data
 * and then looks up the functions. Missing optional functions leave null members, while one
 * missing required function rejects the library. The WebSocket decision comes before the
 * capability record, which depends on it.
 */
#include "libcurl.hpp"

#include "qel_base/utf8.hpp"

#include <dlfcn.h>

namespace qel_part_http::linux {

std::vector<std::string> default_libcurl_names()
{
    return { "libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so", "libcurl.4.dylib" };
}

// Three things must hold together: a new enough version, both functions present, and "ws" among
// the protocols, since a library can be built without that protocol.
bool websocket_usable(unsigned version, const std::vector<std::string>& protocols, bool has_ws_functions)
{
    if (version < websocket_version || !has_ws_functions)
        return false;
    return std::find(protocols.begin(), protocols.end(), "ws") != protocols.end();
}

client::TransportCapabilities libcurl_capabilities(unsigned version, bool websocket)
{
    client::TransportCapabilities capabilities;
    // These hold for whichever libcurl was loaded; the ones below depend on its version or on
    // WebSocket support.
    for (size_t flag : { 0, 1, 2, 3, 10 })
        capabilities.flags[flag] = true;
    capabilities.flags[7] = version >= identity_from_memory_version;
    capabilities.flags[11] = websocket;
    capabilities.flags[13] = websocket;
    return capabilities;
}

namespace {

// Writes null to `out` when the symbol is missing, so an optional member can later be tested
// before use.
template<typename F> bool resolve(void* library, const char* name, F& out)
{
    void* symbol = dlsym(library, name);
    out = reinterpret_cast<F>(symbol);
    return symbol != nullptr;
}

} // namespace

std::optional<LibCurl> load_libcurl(std::span<const std::string> names)
{
    void* library = nullptr;
    for (const auto& name : names) {
        // RTLD_NOW binds the library's undefined functions at once, so an unmet dependency shows
        // up here and not in the middle of a transfer. The search stops at the first name that
        // loads.
        library = dlopen(name.c_str(), RTLD_NOW);
        if (library)
            break;
    }
    if (!library)
        return std::nullopt;

    // Global initialisation has to come before other libcurl calls, so it runs before the version
    // query.
    decltype(&::curl_global_init) global_init = nullptr;
    if (!resolve(library, "curl_global_init", global_init) || global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return std::nullopt;
    decltype(&::curl_version_info) version_info = nullptr;
    if (!resolve(library, "curl_version_info", version_info))
        return std::nullopt;
    const curl_version_info_data* info = version_info(CURLVERSION_FOURTH);
    if (!info)
        return std::nullopt;

    LibCurl lib;
    lib.library = library;
    lib.version = info->version_num;
    lib.asynchronous_resolver = (info->features & CURL_VERSION_ASYNCHDNS) != 0;
    std::vector<std::string> protocols;
    // The protocol list ends with a null pointer.
    for (const char* const* protocol = info->protocols; protocol && *protocol; ++protocol)
        protocols.push_back(qel::utf8::decode_lossy(*protocol));

    // The results are ignored on purpose: these functions are optional, and a null member records
    // the absence.
    resolve(library, "curl_easy_reset", lib.easy_reset);
    resolve(library, "curl_multi_socket_action", lib.multi_socket_action);
    resolve(library, "curl_multi_setopt", lib.multi_setopt);
    resolve(library, "curl_multi_cleanup", lib.multi_cleanup);
    resolve(library, "curl_ws_recv", lib.ws_recv);
    resolve(library, "curl_ws_send", lib.ws_send);
    lib.websocket_usable = websocket_usable(lib.version, protocols, lib.ws_recv && lib.ws_send);

    // The chain stops at the first missing function; a partly filled LibCurl is then dropped, so
    // callers need not check these members.
    bool complete = resolve(library, "curl_easy_init", lib.easy_init)
        && resolve(library, "curl_easy_cleanup", lib.easy_cleanup)
        && resolve(library, "curl_easy_setopt", lib.easy_setopt)
        && resolve(library, "curl_easy_getinfo", lib.easy_getinfo)
        && resolve(library, "curl_easy_pause", lib.easy_pause)
        && resolve(library, "curl_easy_strerror", lib.easy_strerror)
        && resolve(library, "curl_multi_init", lib.multi_init)
        && resolve(library, "curl_multi_add_handle", lib.multi_add_handle)
        && resolve(library, "curl_multi_remove_handle", lib.multi_remove_handle)
        && resolve(library, "curl_multi_perform", lib.multi_perform)
        && resolve(library, "curl_multi_poll", lib.multi_poll)
        && resolve(library, "curl_multi_wakeup", lib.multi_wakeup)
        && resolve(library, "curl_multi_info_read", lib.multi_info_read)
        && resolve(library, "curl_slist_append", lib.slist_append)
        && resolve(library, "curl_slist_free_all", lib.slist_free_all);
    if (!complete)
        return std::nullopt;
    lib.capabilities = libcurl_capabilities(lib.version, lib.websocket_usable);
    return lib;
}

} // namespace qel_part_http::linux
