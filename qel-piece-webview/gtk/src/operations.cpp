// What commands do to a live view: navigation, evaluation and website-data requests, zoom, the JavaScript switch, the
// user agent, content rules from the filter store, replies to page messages; inline-site folders and snapshots as PNG.
#include "gtk_impl.hpp"

#include "qel_base/file_io.hpp"
#include "qel_base/log.hpp"
#include "qel_base/log_text.hpp"
#include "qel_base/try.hpp"
#include "qel_base/utf8.hpp"
#include "qel_piece_webview/records.hpp"
#include "qel_piece_webview/renderer_rules.hpp"
#include "qel_piece_webview/reply.hpp"
#include "qel_piece_webview/webview.hpp"
#include "qel_process/ffi_guard.hpp"

#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>

namespace qel_piece_webview::gtk_impl {

namespace {

using qel_toolkit_gtk::adopt_object;
using qel_toolkit_gtk::take_object;

// GLib's program name can be unset and then comes back null. The view borrows GLib's own string,
// so use it at once and do not store it.
std::optional<std::string_view> program_name()
{
    const char* name = g_get_prgname();
    return name ? std::optional<std::string_view>(name) : std::nullopt;
}

// Takes ownership of the error: the message is copied out and the error freed, so a caller must
// not touch its pointer again. A null error gives an empty text, which lets a finish call that
// failed without an error go through here too.
std::string error_text(GError* error)
{
    std::string text = error && error->message ? error->message : "";
    if (error)
        g_error_free(error);
    return text;
}

// Gives the text as a quoted JSON string, so a"b becomes "a\"b". The replace handler matters
// because cookies can carry bytes that are not UTF-8: the library's default handler throws on
// them, while this one puts U+FFFD in their place.
std::string json_string(std::string_view text)
{
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One evaluation or storage request: answered once on "webview:eval", unless the view had no node when it began.
struct Reply {
    // Taken when the request begins and carried along, so an answer that arrives later is posted
    // without asking the view for its node again.
    std::optional<NodeId> node;
    uint64_t id;
    // The text goes out as it is given; wrapping it as a success or a failure is the caller's
    // part. A plain evaluation sends its result unwrapped, storage operations wrap theirs first.
    void send(std::string text) const
    {
        if (node)
            post_event(*node, eval_reply_event(id, std::move(text)));
    }
    void storage_failure(std::string_view message) const { send(failure_reply("StorageError", message)); }
};

// Runs the script with its byte length given, so it is not cut at a zero byte. A null world name
// means the page's own world; an isolated script runs in the bridge's world instead. The heap copy
// of the reply belongs to the callback.
void evaluate_script(WebKitWebView* view, const std::string& script, ScriptWorld world, Reply reply)
{
    webkit_web_view_evaluate_javascript(
        view, script.data(), gssize(script.size()), world == ScriptWorld::Isolated ? bridge_world : nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owned before the guarded body starts, so the copy is freed whichever way that body
            // is left. The other callbacks of these operations take their data back in the same
            // way.
            std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            qel_process::ffi_guard([&] {
                GError* error = nullptr;
                auto value
                    = take_object(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
                // No value means that the script threw or could not be run, and the error then
                // holds the reason. A script that merely yields undefined has a value and is
                // answered with the text "undefined".
                if (!value) {
                    reply->send(failure_reply("WebKitError", error_text(error)));
                    return;
                }
                char* text = jsc_value_to_string(value.get());
                reply->send(text ? text : "");
                g_free(text);
            });
        },
        new Reply(reply));
}

// Captures the visible part of the page only, then answers with the PNG in base64 as a JSON
// string. The wanted width travels with the reply because the picture is made smaller only once
// the engine has delivered the texture.
void snapshot_operation(WebKitWebView* view, int32_t width, Reply reply)
{
    struct Snapshot {
        Reply reply;
        int32_t width;
    };
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Snapshot> snapshot(static_cast<Snapshot*>(data));
            qel_process::ffi_guard([&] {
                GError* error = nullptr;
                auto texture
                    = take_object(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error));
                // The error is tested before its text is taken, so a finish call that gives
                // neither texture nor error is still answered with a reason.
                if (!texture) {
                    snapshot->reply.storage_failure(error ? error_text(error) : "snapshot cancelled");
                    return;
                }
                std::vector<uint8_t> png = snapshot_png(texture.get(), snapshot->width);
                // The texture is no longer needed once the PNG exists. Letting it go here keeps
                // its uncompressed pixels from being held by this callback while the base64 copy
                // is built.
                texture = {};
                char* base64 = g_base64_encode(png.data(), png.size());
                snapshot->reply.send(success_reply(json_string(base64)));
                g_free(base64);
            });
        },
        new Snapshot { reply, width });
}

// Clears every kind of website data of the session the view uses, so other views on the same
// session lose theirs too. The time span of 0 means no limit by age: everything goes, not just
// recent data.
void clear_operation(WebKitNetworkSession* session, Reply reply)
{
    WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session);
    if (!manager) {
        reply.storage_failure("storage unavailable");
        return;
    }
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            qel_process::ffi_guard([&] {
                GError* error = nullptr;
                if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error))
                    reply->send(success_reply("true"));
                else
                    reply->storage_failure(error ? error_text(error) : "clear cancelled");
            });
        },
        new Reply(reply));
}

// Joins the cookies that apply to the address in the form of a Cookie header: a=1 and b=2 give
// "a=1; b=2". Only names and values are given, no attributes, and no cookies at all give an empty
// string as a success.
void cookies_operation(WebKitCookieManager* cookies, const std::string& url, Reply reply)
{
    webkit_cookie_manager_get_cookies(
        cookies, url.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            qel_process::ffi_guard([&] {
                GError* error = nullptr;
                GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
                // The error decides here, not the list: an empty GList is a null pointer, so a
                // null list is also the right result for an address without cookies.
                if (error) {
                    reply->storage_failure(error_text(error));
                    return;
                }
                std::string pairs;
                for (GList* item = list; item; item = item->next) {
                    auto* cookie = static_cast<SoupCookie*>(item->data);
                    if (!pairs.empty())
                        pairs += "; ";
                    const char* name = soup_cookie_get_name(cookie);
                    const char* value = soup_cookie_get_value(cookie);
                    pairs += name ? name : "";
                    pairs += '=';
                    pairs += value ? value : "";
                }
                // Frees the cookies along with the list. The names and values read above belong to
                // those cookies, which is why they were copied into the joined text first.
                g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                reply->send(success_reply(json_string(pairs)));
            });
        },
        new Reply(reply));
}

// Null and the empty string count alike, since a cookie's name or value may be given as either.
bool empty_text(const char* text)
{
    return !text || !*text;
}

// Parses the text as a Set-Cookie value for the address, then hands the cookie to the engine. Each
// failure before that is answered at once; otherwise the one answer comes from the callback.
void set_cookie_operation(WebKitCookieManager* cookies, const std::string& url, const std::string& text, Reply reply)
{
    GError* error = nullptr;
    GUri* origin = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
    if (!origin) {
        reply.storage_failure(error_text(error));
        return;
    }
    // The address supplies the domain and path when the text names none. The cookie keeps its own
    // copies of them, so the parsed address can go right after.
    SoupCookie* cookie = soup_cookie_parse(text.c_str(), origin);
    g_uri_unref(origin);
    // libsoup makes a cookie without name or value of an empty or blank text; that sets nothing a page could read.
    if (cookie && empty_text(soup_cookie_get_name(cookie)) && empty_text(soup_cookie_get_value(cookie))) {
        soup_cookie_free(cookie);
        cookie = nullptr;
    }
    if (!cookie) {
        reply.storage_failure("invalid cookie");
        return;
    }
    webkit_cookie_manager_add_cookie(
        cookies, cookie, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            qel_process::ffi_guard([&] {
                GError* error = nullptr;
                if (webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error))
                    reply->send(success_reply("true"));
                else
                    reply->storage_failure(error_text(error));
            });
        },
        new Reply(reply));
    // Adding the cookie does not take it over, so this function still owns it and frees it while
    // the request is under way.
    soup_cookie_free(cookie);
}

// Whether the engine keeps a Strict-Transport-Security policy for the address's host, which a valid answer of the host
// set: a host that asked to be reached over verified connections only allows no way past a certificate error (RFC
// 6797, 12.1). The engine names the hosts of its policies, not whether they cover subdomains, so a policy counts for
// its own host. Asked of the view's session and, for a private view, of the lasting ones too: what the user's
// ordinary browsing learned holds in a private tab as well.
void strict_transport_operation(WebKitNetworkSession* session, const std::string& url, Reply reply)
{
    // The state of one question put to several data managers in turn. Exactly one owner holds it
    // at a time: the caller, then the pending fetch, then that fetch's callback, which either
    // answers or passes it on.
    struct Query {
        Reply reply;
        std::string host;
        // Each entry holds a reference, so a manager outlives the fetches even if its view or
        // session goes away meanwhile.
        std::vector<GObjectPtr<WebKitWebsiteDataManager>> managers;
        size_t next { 0 };

        // Asks one manager and stops at the first that knows the host. With two managers, next
        // goes from 0 to 1 for the first fetch and from 1 to 2 for the second; when that finds
        // nothing either, next equals the size and the answer is "false".
        static void ask_next(std::unique_ptr<Query> query)
        {
            // Also the way out when no session had a data manager: the list is empty, 0 equals 0,
            // and the answer is given without any fetch.
            if (query->next == query->managers.size())
                return query->reply.send(success_reply("false"));
            // The index moves on before the fetch starts, because the query belongs to the
            // callback from then on and must not be touched here again.
            WebKitWebsiteDataManager* manager = query->managers[query->next++].get();
            webkit_website_data_manager_fetch(
                manager, WEBKIT_WEBSITE_DATA_HSTS_CACHE, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Query> query(static_cast<Query*>(data));
                    qel_process::ffi_guard([&] {
                        GError* error = nullptr;
                        GList* list = webkit_website_data_manager_fetch_finish(
                            WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
                        if (error)
                            QEL_LOG_WARN(log_target::gtk_impl,
                                "qel-piece-webview: the engine's HSTS policies could not be read: {}",
                                error_text(error));
                        bool known = false;
                        for (GList* item = list; item && !known; item = item->next) {
                            const char* name
                                = webkit_website_data_get_name(static_cast<WebKitWebsiteData*>(item->data));
                            known = name && g_ascii_strcasecmp(name, query->host.c_str()) == 0;
                        }
                        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
                        if (known)
                            return query->reply.send(success_reply("true"));
                        ask_next(std::move(query));
                    });
                },
                query.release());
        }
    };
    GError* error = nullptr;
    GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
    if (!parsed)
        return reply.storage_failure(error_text(error));
    const char* host = g_uri_get_host(parsed);
    // The host points into the parsed address, so it is copied into the query before that address
    // is released on the next line.
    auto query = std::make_unique<Query>(Query { reply, host ? host : "", {} });
    g_uri_unref(parsed);
    // An address without a host, such as about:blank, can have no policy and is answered without
    // asking the engine.
    if (query->host.empty())
        return reply.send(success_reply("false"));
    auto add = [&](WebKitNetworkSession* from) {
        if (WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(from))
            query->managers.push_back(GObjectPtr<WebKitWebsiteDataManager>::ref(manager));
    };
    // The view's own session is asked first; the lasting ones follow only when that session is
    // ephemeral.
    add(session);
    if (webkit_network_session_is_ephemeral(session))
        for (const auto& lasting : lasting_sessions())
            add(lasting.get());
    Query::ask_next(std::move(query));
}

// The view's back-forward list with its pages' states, as the engine serialises it, in base64: what another view
// needs to go on with this view's history.
void history_operation(WebKitWebView* view, Reply reply)
{
    WebKitWebViewSessionState* state = webkit_web_view_get_session_state(view);
    GBytes* bytes = state ? webkit_web_view_session_state_serialize(state) : nullptr;
    if (state)
        webkit_web_view_session_state_unref(state);
    if (!bytes)
        return reply.storage_failure("no history");
    gsize size = 0;
    const auto* data = static_cast<const guchar*>(g_bytes_get_data(bytes, &size));
    char* base64 = g_base64_encode(data, size);
    reply.send(success_reply(json_string(base64)));
    g_free(base64);
    g_bytes_unref(bytes);
}

// Takes over a history the "history" operation gave and shows its current page; the engine refuses bytes it did not
// write, and then the view keeps what it had.
void restore_history_operation(WebKitWebView* view, const std::string& history, Reply reply)
{
    gsize size = 0;
    guchar* data = history.empty() ? nullptr : g_base64_decode(history.c_str(), &size);
    // Takes over the decoded buffer, so it is not freed separately. An empty history arrives here
    // as null with size 0, which makes an empty GBytes.
    GBytes* bytes = g_bytes_new_take(data, size);
    // With no decoded bytes the engine is not asked at all and the state stays null, which ends in
    // the same "invalid history" answer as refused bytes.
    WebKitWebViewSessionState* state = size ? webkit_web_view_session_state_new(bytes) : nullptr;
    g_bytes_unref(bytes);
    if (!state)
        return reply.storage_failure("invalid history");
    // A load still on its way (or not yet begun) would add its page after the restored ones.
    forget_first_load(view);
    forget_own_load(view);
    webkit_web_view_stop_loading(view);
    // This only puts the list in place; the page is shown by the move to the current item below. A
    // restored list without a current item skips that move and still counts as a success.
    webkit_web_view_restore_session_state(view, state);
    webkit_web_view_session_state_unref(state);
    WebKitBackForwardListItem* current
        = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
    if (current)
        webkit_web_view_go_to_back_forward_list_item(view, current);
    reply.send(success_reply("true"));
}

// Picks the operation by name. Those that need only the view come first, so they work even when
// the session or its cookie manager is not to be had; each path ends in one reply, now or from a
// callback.
void storage_operation(const renderer::StorageRequest& request, WebKitWebView* view, Reply reply)
{
    if (request.operation == "snapshot")
        return snapshot_operation(view, request.width, reply);
    if (request.operation == "navigation") {
        // Read from the view at this moment. The engine gives null for an address or title it does
        // not have yet, and both are reported as empty strings.
        content::NavigationState state;
        const char* uri = webkit_web_view_get_uri(view);
        const char* title = webkit_web_view_get_title(view);
        state.url = uri ? uri : "";
        state.title = title ? title : "";
        state.can_go_back = webkit_web_view_can_go_back(view);
        state.can_go_forward = webkit_web_view_can_go_forward(view);
        state.loading = webkit_web_view_is_loading(view);
        return reply.send(success_reply(content::write_navigation_state(state)));
    }
    if (request.operation == "history")
        return history_operation(view, reply);
    if (request.operation == "restore-history")
        return restore_history_operation(view, request.history, reply);
    WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
    if (!session)
        return reply.storage_failure("profile unavailable");
    // Asked for before the operations below are told apart, so "clear" and "strict-transport" are
    // also answered with this failure when there is no cookie manager, though neither uses it.
    WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(session);
    if (!cookies)
        return reply.storage_failure("cookies unavailable");
    if (request.operation == "clear")
        return clear_operation(session, reply);
    if (request.operation == "strict-transport")
        return strict_transport_operation(session, request.url, reply);
    if (request.operation == "cookies")
        return cookies_operation(cookies, request.url, reply);
    if (request.operation == "set-cookie")
        return set_cookie_operation(cookies, request.url, request.cookie, reply);
    reply.storage_failure("unknown storage operation");
}

// Compiled filters this thread has loaded or compiled, by list id with the version they were made from. A filter is
// immutable and may serve any number of views, so a view whose lists are all here has them in place at once: its
// first load waits for nothing and no store read is repeated for every tab.
class LoadedFilters {
public:
    // The table owns one reference to each filter and gives it back in its destructor. A copy
    // would give the same references back twice, so copying is ruled out.
    LoadedFilters() = default;
    LoadedFilters(const LoadedFilters&) = delete;
    LoadedFilters& operator=(const LoadedFilters&) = delete;
    ~LoadedFilters()
    {
        for (auto& [id, entry] : m_entries)
            webkit_user_content_filter_unref(entry.filter);
    }

    // A new reference, or none when the list's version is not the one loaded.
    WebKitUserContentFilter* find(const RuleList& list) const
    {
        // The id alone is not enough: with version "2" asked for and "1" loaded, this is a miss,
        // and the entry stays until the newer filter is kept.
        auto it = m_entries.find(list.id);
        if (it == m_entries.end() || it->second.version != list.version)
            return nullptr;
        return webkit_user_content_filter_ref(it->second.filter);
    }

    // Takes a reference of its own, so the caller still owns the one it came with. There is one
    // entry per id, and a newer version takes the place of the older; views that already use the
    // old filter hold their own references to it.
    void keep(const RuleList& list, WebKitUserContentFilter* filter)
    {
        // A new entry starts with a null filter and has nothing to release. An existing entry
        // gives up its old filter first, and then both cases are filled in by the same assignment.
        auto [it, added] = m_entries.try_emplace(list.id, Entry { list.version, nullptr });
        if (!added)
            webkit_user_content_filter_unref(it->second.filter);
        it->second = Entry { list.version, webkit_user_content_filter_ref(filter) };
    }

private:
    struct Entry {
        std::string version;
        WebKitUserContentFilter* filter;
    };
    std::unordered_map<std::string, Entry> m_entries;
};

LoadedFilters& loaded_filters()
{
    // One table for each thread, so no lock is needed; its references are released when the thread
    // ends.
    thread_local LoadedFilters filters;
    return filters;
}

// Applies one set of content-rule lists: each list is taken from the thread's loaded filters when its version is
// there, else loaded from the store when its version marker matches, else compiled and its marker written; only the
// newest application installs its filters and runs the pending load.
class RulesRun {
public:
    // The generation is the number this application was given when it began. It is compared with
    // the context's current number at the end, to tell whether a newer application has started
    // since.
    RulesRun(std::shared_ptr<HandlerContext> context, std::vector<RuleList> lists, std::filesystem::path folder,
        uint64_t generation)
        : m_context(std::move(context))
        , m_lists(std::move(lists))
        , m_folder(std::move(folder))
        , m_store(adopt_object(webkit_user_content_filter_store_new(m_folder.c_str())))
        , m_generation(generation)
    { }
    // Drops the run's own reference to each filter, whether they were installed or the run was
    // overtaken. The content manager and the thread's table hold references of their own.
    ~RulesRun()
    {
        for (WebKitUserContentFilter* filter : m_filters)
            webkit_user_content_filter_unref(filter);
    }

    // The run owns itself from here on: it passes through step and the engine's callbacks, and is
    // destroyed when the last list is done.
    static void start(std::unique_ptr<RulesRun> run) { step(std::move(run)); }

private:
    // Moves the run on to its next list that needs the store, or finishes it. Lists are handled
    // strictly one after the other, so one store operation of a run is under way at a time. When
    // all lists are already loaded, finish is reached within the call that started the run.
    static void step(std::unique_ptr<RulesRun> run)
    {
        while (run->m_index < run->m_lists.size()) {
            WebKitUserContentFilter* filter = loaded_filters().find(run->m_lists[run->m_index]);
            if (!filter)
                break;
            // find gave a new reference, and the run becomes its owner here.
            run->m_filters.push_back(filter);
            ++run->m_index;
        }
        if (run->m_index == run->m_lists.size())
            return run->finish();
        const RuleList& list = run->m_lists[run->m_index];
        // The store keeps a filter by id without its version, so a file beside it records which
        // version was compiled. A missing marker, or one with another version, leads to a new
        // compile.
        auto marker = qel::files::read_whole(renderer::content_rule_marker_path(run->m_folder, list.id));
        // Ownership leaves the smart pointer because the run now travels as plain callback data.
        // The loaded callback or compile must take it back, or it would leak.
        RulesRun* raw = run.release();
        if (marker && qel::utf8::trim(*marker) == list.version)
            webkit_user_content_filter_store_load(raw->m_store.get(), list.id.c_str(), nullptr, loaded, raw);
        else
            raw->compile();
    }

    // Must be called on a released run: it either hands itself to the saved callback or takes
    // itself back into a smart pointer when the source cannot be read. In both cases the caller
    // must not use the run afterwards.
    void compile()
    {
        const RuleList& list = m_lists[m_index];
        // The text held in memory comes first, then the source file, and with neither an empty
        // text is submitted. Sharing the pointer avoids copying a list that may be large.
        std::shared_ptr<const std::string> source = list.source;
        if (!source && !list.source_file.empty()) {
            auto text = qel::files::read_whole(list.source_file);
            if (!text) {
                // Nothing was handed to the store on this path, so the run is taken back here and
                // goes on with the next list itself.
                std::unique_ptr<RulesRun> run(this);
                run->failed(fmt::format("{}: {}", list.source_file, text.error().message()));
                return step(std::move(run));
            }
            source = std::make_shared<const std::string>(std::move(*text));
        }
        if (!source)
            source = std::make_shared<const std::string>();
        // The bytes keep the text alive for as long as the store needs them.
        auto* held = new std::shared_ptr<const std::string>(std::move(source));
        GBytes* bytes = g_bytes_new_with_free_func((*held)->data(), (*held)->size(),
            [](gpointer text) { delete static_cast<std::shared_ptr<const std::string>*>(text); }, held);
        // The store compiles and saves in one operation, under the list's id, so an earlier filter
        // of that id is replaced. The run belongs to the saved callback from this line on.
        webkit_user_content_filter_store_save(m_store.get(), list.id.c_str(), bytes, nullptr, saved, this);
        g_bytes_unref(bytes);
    }

    // The list in hand did not compile: reported, and the run goes on with the next.
    void failed(const std::string& message)
    {
        QEL_LOG_WARN(log_target::page_content, "qel-piece-webview: content rule list {} did not compile: {}",
            m_lists[m_index].id, message);
        post_event(m_context->node, post_content_rules_error(m_lists[m_index].id, message));
        // Moving on belongs to this method, so callers only need to call step afterwards. It comes
        // last because the log line and the event above still read the id of the failed list.
        ++m_index;
    }

    static void loaded(GObject* store, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<RulesRun> run(static_cast<RulesRun*>(data));
        qel_process::ffi_guard([&] {
            GError* error = nullptr;
            WebKitUserContentFilter* filter
                = webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
            // A marker can match while the store has no filter it can load, for instance after its
            // file was removed. That is not reported as an error: the same list is compiled from
            // its source instead, and the index stays where it is.
            if (!filter) {
                g_clear_error(&error);
                run.release()->compile();
                return;
            }
            // The table takes a reference of its own, while the one from the finish call goes to
            // the run on the next line.
            loaded_filters().keep(run->m_lists[run->m_index], filter);
            run->m_filters.push_back(filter);
            ++run->m_index;
            step(std::move(run));
        });
    }

    // The marker is written only after the compiled filter is in the store, so a failed compile
    // never marks its version as done. One failed list does not end the run: the others are still
    // applied.
    static void saved(GObject* store, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<RulesRun> run(static_cast<RulesRun*>(data));
        qel_process::ffi_guard([&] {
            GError* error = nullptr;
            WebKitUserContentFilter* filter
                = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
            const RuleList& list = run->m_lists[run->m_index];
            if (filter) {
                // Replaced through a temporary file, so a marker is never left half written; a failure only means
                // the list is compiled again next time.
                (void)qel::files::replace_file(
                    renderer::content_rule_marker_path(run->m_folder, list.id), list.version);
                loaded_filters().keep(list, filter);
                run->m_filters.push_back(filter);
                ++run->m_index;
            } else {
                run->failed(error_text(error));
            }
            step(std::move(run));
        });
    }

    // Installs the whole set in one go at the end, so the view keeps its former filters while
    // lists are being loaded or compiled. An empty set of lists ends here too and simply removes
    // all filters.
    void finish()
    {
        // An overtaken run leaves both the filters and the held navigations alone; the newer run
        // releases them when it finishes. What this run loaded is not lost, since the thread's
        // table has kept it.
        if (m_context->generation != m_generation)
            return;
        webkit_user_content_manager_remove_all_filters(m_context->manager.get());
        for (WebKitUserContentFilter* filter : m_filters)
            webkit_user_content_manager_add_filter(m_context->manager.get(), filter);
        // The filters reach the page's process before the navigations' answers, which travel after them.
        release_navigations(*m_context, true);
    }

    std::shared_ptr<HandlerContext> m_context;
    std::vector<RuleList> m_lists;
    // Must stay declared before the store: members are initialised in this order, and the store is
    // opened with the path that was moved in here.
    std::filesystem::path m_folder;
    GObjectPtr<WebKitUserContentFilterStore> m_store;
    uint64_t m_generation;
    // The list in hand. It counts failed lists as well, so it can be greater than the number of
    // filters: of three lists with the second one failing, the index ends at 3 with two filters.
    size_t m_index { 0 };
    std::vector<WebKitUserContentFilter*> m_filters;
};

// Copies one level of the resource tree and calls itself for each folder in it. The first failure
// stops the copy and is handed up through every level; files already written stay in place.
[[nodiscard]] std::expected<void, std::string> copy_resource_tree(
    const std::string& resource_path, const std::filesystem::path& folder)
{
    if (auto made = renderer::create_private_folders(folder); !made)
        return std::unexpected("mkdir " + folder.string() + ": " + made.error().message());
    GError* error = nullptr;
    char** children = g_resources_enumerate_children(resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!children)
        return std::unexpected("enumerate " + resource_path + ": " + error_text(error));
    std::expected<void, std::string> outcome;
    // The outcome is part of the condition, so a subfolder that failed, or a file that could not
    // be written, ends the loop before the next child.
    for (char** child = children; *child && outcome; ++child) {
        std::string name = *child;
        // GResource marks a folder by a slash at the end of its name. For "css/" the slash is cut
        // off, and the call goes on with the resource path plus "/css" and the target folder's
        // "css".
        if (name.ends_with('/')) {
            name.pop_back();
            outcome = copy_resource_tree(resource_path + "/" + name, folder / name);
            continue;
        }
        GBytes* data
            = g_resources_lookup_data((resource_path + "/" + name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
        if (!data) {
            outcome = std::unexpected("read " + resource_path + "/" + name + ": " + error_text(error));
            break;
        }
        gsize size = 0;
        const char* bytes = static_cast<const char*>(g_bytes_get_data(data, &size));
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(bytes, std::streamsize(size));
        // Closed before the stream is tested, because buffered bytes may reach the disk only now;
        // testing earlier would miss a disk that is full.
        out.close();
        g_bytes_unref(data);
        if (!out)
            outcome = std::unexpected("write " + (folder / name).string() + ": " + std::strerror(errno));
    }
    g_strfreev(children);
    return outcome;
}

// Trusted in the view's session only, and only this certificate: another certificate for the host still fails.
void allow_certificate(WebKitWebView* view, const std::string& host, const std::string& pem)
{
    WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
    if (!session || host.empty())
        return;
    GError* error = nullptr;
    auto certificate = adopt_object(g_tls_certificate_new_from_pem(pem.c_str(), gssize(pem.size()), &error));
    if (!certificate) {
        QEL_LOG_WARN(log_target::gtk_impl, "qel-piece-webview: certificate for {} not accepted: {}",
            qel::log::bounded_text(host), error_text(error));
        return;
    }
    webkit_network_session_allow_tls_certificate_for_host(session, certificate.get(), host.c_str());
}

// Site name to folder, for the sites this thread has copied completely. The entry is added after
// the copy, so a name found here has its files in place.
std::unordered_map<std::string, std::filesystem::path>& inline_sites()
{
    thread_local std::unordered_map<std::string, std::filesystem::path> table;
    return table;
}

// One overload per command kind, so a kind without its handler does not compile.
void apply_command(WebKitWebView* view, const command::Load& load)
{
    // While the first rules are applied, this load's navigation waits with the others; the engine drops the older
    // ones, so the newest address is the first page shown.
    forget_first_load(view);
    // Uses the same path as a view's first load, but runs at once instead of waiting for the
    // view's size.
    PendingLoad(load.url, view).run();
}

// The view's own load is forgotten only when there is a page to go back to. Without that test, a
// Back that does nothing would still end the retry of a load under way.
void apply_command(WebKitWebView* view, const command::Back&)
{
    if (webkit_web_view_can_go_back(view)) {
        forget_own_load(view);
        forget_stayed_page(view);
        webkit_web_view_go_back(view);
    }
}

void apply_command(WebKitWebView* view, const command::Forward&)
{
    if (webkit_web_view_can_go_forward(view)) {
        forget_own_load(view);
        forget_stayed_page(view);
        webkit_web_view_go_forward(view);
    }
}

void apply_command(WebKitWebView* view, const command::Stop&)
{
    forget_own_load(view);
    forget_stayed_page(view);
    webkit_web_view_stop_loading(view);
}

void apply_command(WebKitWebView* view, const command::Reload&)
{
    // While the view's content is still pending, the reload is dropped, not kept for later, and
    // the load in progress stays the view's own.
    if (!view_content_pending(view)) {
        forget_own_load(view);
        forget_stayed_page(view);
        webkit_web_view_reload(view);
    }
}

void apply_command(WebKitWebView* view, const command::ReloadBypassingCache&)
{
    if (!view_content_pending(view)) {
        forget_own_load(view);
        forget_stayed_page(view);
        webkit_web_view_reload_bypass_cache(view);
    }
}

// Carries two kinds of request: a script that starts with the storage prefix is parsed as a
// storage request and never runs as JavaScript, anything else is evaluated. Without a node nobody
// could receive the answer, so nothing is started.
void apply_command(WebKitWebView* view, const command::Evaluate& evaluate)
{
    auto node = view_node(view);
    if (!node)
        return;
    Reply reply { node, evaluate.id };
    if (evaluate.script.starts_with(storage_request_prefix))
        storage_operation(
            renderer::parse_storage_request(std::string_view(evaluate.script).substr(storage_request_prefix.size())),
            view, reply);
    else
        evaluate_script(view, evaluate.script, evaluate.world, reply);
}

void apply_command(WebKitWebView* view, const command::Zoom& zoom)
{
    webkit_web_view_set_zoom_level(view, zoom.level);
}

void apply_command(WebKitWebView* view, const command::JavaScript& javascript)
{
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Compared first, so that sending the same setting again does not reload the page. This
    // setting strips scripts from the markup while a page is parsed, hence the reload for the page
    // shown; scripts run by the application itself are not affected by it.
    if (settings && bool(webkit_settings_get_enable_javascript_markup(settings)) != javascript.enabled) {
        webkit_settings_set_enable_javascript_markup(settings, javascript.enabled);
        forget_own_load(view);
        webkit_web_view_reload(view);
    }
}

void apply_command(WebKitWebView* view, const command::UserAgent& agent)
{
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!settings)
        return;
    // Null makes the engine go back to its default user agent.
    webkit_settings_set_user_agent(settings, agent.agent ? agent.agent->c_str() : nullptr);
    // The page shown was fetched as the agent before; a view that shows none yet asks with the new one anyway.
    if (webkit_web_view_get_uri(view) && !view_content_pending(view)) {
        forget_own_load(view);
        webkit_web_view_reload(view);
    }
}

// The context is shared with the run, so it stays alive until the last store callback even when
// the view is closed meanwhile. A view without a context ignores the command.
void apply_command(WebKitWebView* view, const command::ContentRules& rules)
{
    if (auto context = view_context(view))
        apply_content_rules(context, rules.lists);
}

void apply_command(WebKitWebView* view, const command::ReplyMessage& reply)
{
    if (auto context = view_context(view))
        reply_script_message(*context, reply.id, reply.text);
}

void apply_command(WebKitWebView* view, const command::AllowCertificate& allow)
{
    allow_certificate(view, allow.host, allow.certificate);
}

void apply_command(WebKitWebView* view, const command::AnswerPrompt& answer)
{
    // Both kinds of prompt draw their ids from one counter, so an id cannot mean one of each. The
    // authentication request is tried first, and an id the view does not have there is passed on
    // as a download's.
    if (!answer_authentication_prompt(view, answer.id, answer.reply))
        answer_download_prompt(answer.id, answer.reply);
}

// The build's deferred command, the further flag and permission answers (no media request is ever asked here) change
// nothing in this realisation.
void apply_command(WebKitWebView*, const command::AfterBuild&)
{ }
void apply_command(WebKitWebView*, const command::AuxFlag&)
{ }
void apply_command(WebKitWebView*, const command::AnswerPermission&)
{ }

} // namespace

// A widget that is not a web view is ignored. Otherwise the command's variant picks the overload,
// and evaluation answers come later as events, not as a result of this call.
void webview_navigation_command(GtkWidget* widget, const WebCommand& command)
{
    if (!WEBKIT_IS_WEB_VIEW(widget))
        return;
    auto* view = WEBKIT_WEB_VIEW(widget);
    std::visit([view](const auto& kind) { apply_command(view, kind); }, command.kind);
}

uint64_t next_prompt_id()
{
    thread_local uint64_t s_next = 1;
    return s_next++;
}

void apply_content_rules(const std::shared_ptr<HandlerContext>& context, std::vector<RuleList> lists)
{
    // Counted up before the run is made, which makes every earlier run of this view stale at once.
    // If a first run has 1 and a second starts with 2 before it ends, the first finds 2 in the
    // context and installs nothing.
    uint64_t generation = ++context->generation;
    std::filesystem::path folder = renderer::content_rule_store_folder(g_get_user_data_dir(), program_name());
    (void)renderer::create_private_folders(folder);
    RulesRun::start(std::make_unique<RulesRun>(context, std::move(lists), std::move(folder), generation));
}

// Returning true tells the engine that the decision is answered later, and the reference taken
// here keeps it alive until then. Only navigation actions are held; responses and new windows take
// their normal way even while the rules are pending.
gboolean hold_navigation(HandlerContext& context, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (!context.rules_pending || type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return false;
    context.held_navigations.borrow_mut()->push_back(GObjectPtr<WebKitPolicyDecision>::ref(decision));
    return true;
}

void release_navigations(HandlerContext& context, bool proceed)
{
    // Cleared before the answers are given, so a navigation that starts because of one of them is
    // not held again with nobody left to release it.
    context.rules_pending = false;
    // The list is moved out in a single statement, so the borrow of the cell has ended before the
    // engine is called and can come back into this context.
    std::vector<GObjectPtr<WebKitPolicyDecision>> held = std::exchange(*context.held_navigations.borrow_mut(), {});
    // Answering a navigation the engine has since dropped (a newer load replaced it) does nothing.
    for (const GObjectPtr<WebKitPolicyDecision>& decision : held) {
        if (proceed)
            webkit_policy_decision_use(decision.get());
        else
            webkit_policy_decision_ignore(decision.get());
    }
}

// The request is taken out of the table before it is answered, so each id is answered at most
// once; an unknown or already used id is ignored. No text gives the page's script null, which it
// can tell apart from an empty string.
void reply_script_message(HandlerContext& context, uint64_t reply_id, const std::optional<std::string>& text)
{
    PendingReply pending;
    {
        // The inner block ends this borrow before the engine is called below, so a new message
        // that arrives during the answer can use the table.
        auto replies = context.pending_replies.borrow_mut();
        auto it = replies->find(reply_id);
        if (it == replies->end())
            return;
        pending = std::move(it->second);
        replies->erase(it);
    }
    auto value = adopt_object(
        text ? jsc_value_new_string(pending.context.get(), text->c_str()) : jsc_value_new_null(pending.context.get()));
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

std::expected<std::filesystem::path, std::string> inline_site_folder(const std::string& name)
{
    auto& table = inline_sites();
    if (auto it = table.find(name); it != table.end())
        return it->second;
    // The folder is emptied before the copy: a name that is not one path component could reach outside it.
    if (!renderer::valid_site_name(name))
        return std::unexpected("not a site name: " + name);
    std::filesystem::path folder = renderer::inline_site_folder_path(g_get_user_cache_dir(), program_name(), name);
    std::error_code ignored;
    // Clears what an earlier run may have left, so files that are no longer part of the site do
    // not stay beside the new ones. A folder that does not exist is no error here.
    std::filesystem::remove_all(folder, ignored);
    // A failed copy returns from here before the table gets an entry, so the next request for the
    // same site starts over with an emptied folder.
    QEL_TRY(copy_resource_tree(renderer::inline_site_resource_path(name), folder));
    table.emplace(name, folder);
    return folder;
}

// Encodes the texture as it is when no smaller size applies; otherwise it downloads the pixels,
// shrinks them and encodes a new texture made from the result.
std::vector<uint8_t> snapshot_png(GdkTexture* texture, int32_t width)
{
    uint32_t w = uint32_t(gdk_texture_get_width(texture));
    uint32_t h = uint32_t(gdk_texture_get_height(texture));
    GBytes* png = nullptr;
    if (auto size = renderer::shrunk_size(w, h, width)) {
        // Four bytes for each pixel: 1920 by 1080 takes 8,294,400 bytes, with 7,680 in a row. The
        // cast comes first so that the product is worked out in size_t and does not wrap at 32
        // bits.
        std::vector<uint8_t> pixels(size_t(w) * h * 4);
        gdk_texture_download(texture, pixels.data(), size_t(w) * 4);
        std::vector<uint8_t> small = renderer::shrink_pixels(pixels.data(), w, h, size->first, size->second);
        // Copies the pixels, so the new texture does not depend on the vector.
        GBytes* bytes = g_bytes_new(small.data(), small.size());
        // The download above delivers GDK's default memory format, so the shrunk pixels are
        // declared as the same one. The row length must be that of the new width, as the rows are
        // packed without gaps.
        auto shrunk = adopt_object(gdk_memory_texture_new(
            int(size->first), int(size->second), GDK_MEMORY_DEFAULT, bytes, size_t(size->first) * 4));
        png = gdk_texture_save_to_png_bytes(shrunk.get());
        g_bytes_unref(bytes);
    } else {
        png = gdk_texture_save_to_png_bytes(texture);
    }
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(png, &size));
    // Copied out because the data belongs to the GBytes released on the next line.
    std::vector<uint8_t> out(data, data + size);
    g_bytes_unref(png);
    return out;
}

} // namespace qel_piece_webview::gtk_impl
