/*
 * Turns route text into calls on registered pages, and turns what the active pages show back into
 * route text for an observer. A navigation opens a page with the first segment and parks the rest
 * in a pending list, which further pages drain through push, including pages that register while
 * the navigation runs. Back requests try pages and then ranked back handlers, or only the handlers
 * when the system sends them. All of it shares one NavState, and pages, handlers and the observer
 * are called on copies taken out of its cells, so they can register, unregister or navigate
 * without meeting an open borrow.
 */
#include "qel_core/nav.hpp"

#include "core_state.hpp"
#include "qel_base/ascii.hpp"
#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_spec/process_hooks.hpp"

#include <algorithm>
#include <cstdlib>

namespace qel_core::nav {

using PageList = std::vector<std::pair<uint64_t, std::shared_ptr<NavPage>>>;
using HandlerList = std::vector<std::pair<uint64_t, std::shared_ptr<BackHandler>>>;

namespace {

NavState& state()
{
    return core_state_app().services.nav;
}

std::string decode(std::string_view piece)
{
    return qel::utf8::decode_lossy(qel::percent_decode(piece));
}

// Escapes only the five characters that carry meaning in a route, so '/' (0x2F) becomes "%2F".
// Spaces and non-ASCII bytes pass through unchanged.
void encode_into(std::string& out, std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : text) {
        if (c == '%' || c == '&' || c == '/' || c == '=' || c == '?') {
            out.push_back('%');
            out.push_back(digits[uint8_t(c) >> 4]);
            out.push_back(digits[uint8_t(c) & 15]);
        } else {
            out.push_back(c);
        }
    }
}

// Calls each for the non-empty pieces only, so leading, trailing and doubled separators vanish:
// "/a//b" gives "a" and "b". The pieces are views into text and live no longer than its buffer.
template<typename Each> void split_nonempty(std::string_view text, char separator, Each&& each)
{
    while (true) {
        size_t at = text.find(separator);
        std::string_view piece = text.substr(0, at);
        if (!piece.empty())
            each(piece);
        if (at == std::string_view::npos)
            return;
        text.remove_prefix(at + 1);
    }
}

// Returns a copy whose shared pointers keep the pages alive, and the borrow ends on return.
// Callers can then loop over pages whose open, push or back changes the registered list.
PageList snapshot(qel::BorrowCell<PageList>& cell)
{
    return *cell.borrow();
}

// Newest first, then priority descending, then order descending.
PageList ranked_pages()
{
    PageList pages = snapshot(state().pages);
    // The stable sort below keeps this reversed order among ties. Pages registered as A(priority
    // 0, order 1), B(0, 1), C(5, 0) come out as C, B, A.
    std::reverse(pages.begin(), pages.end());
    std::vector<std::pair<std::pair<uint64_t, uint64_t>, std::pair<uint64_t, std::shared_ptr<NavPage>>>> keyed;
    keyed.reserve(pages.size());
    for (auto& entry : pages)
        keyed.push_back({ { entry.second->priority(), entry.second->order }, std::move(entry) });
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    PageList ranked;
    for (auto& entry : keyed)
        ranked.push_back(std::move(entry.second));
    return ranked;
}

// The pages that sort after `page` by order ascending (larger order, or equal order and registered later).
std::vector<std::shared_ptr<NavPage>> pages_after(const PageList& pages, const NavPage* page)
{
    PageList sorted = pages;
    std::stable_sort(
        sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
    std::vector<std::shared_ptr<NavPage>> after;
    bool seen = false;
    for (const auto& [id, candidate] : sorted) {
        if (seen)
            after.push_back(candidate);
        else if (candidate.get() == page)
            seen = true;
    }
    return after;
}

// Searches in registration order and returns a pointer that the list owns, so the list must
// outlive the result.
const NavPage* first_showing(const PageList& pages, std::string_view segment)
{
    for (const auto& [id, page] : pages) {
        if (page->top() == segment)
            return page.get();
    }
    return nullptr;
}

// Returns a copy of the segment rather than a reference, so no borrow is held while a page's push
// runs.
std::optional<std::string> front_pending()
{
    auto pending = state().pending_segments.borrow();
    if (pending->empty())
        return std::nullopt;
    return pending->front();
}

void pop_front_pending()
{
    auto pending = state().pending_segments.borrow_mut();
    if (!pending->empty())
        pending->erase(pending->begin());
}

// Offers pending segments to the page's push until it refuses or none are left.
void take_pending(NavPage& page)
{
    while (std::optional<std::string> segment = front_pending()) {
        if (!page.push(*segment))
            return;
        // Removed only after push accepted it, so a refused segment stays at the front for the
        // next page. With b, c pending and a page that takes only b, c remains.
        pop_front_pending();
    }
}

void set_pending(std::vector<std::string> segments)
{
    // Declared outside the block so that the replaced segments are freed after the borrow has
    // ended.
    std::vector<std::string> old;
    {
        auto pending = state().pending_segments.borrow_mut();
        old = std::exchange(*pending, std::move(segments));
    }
}

// Handles routes of at most one segment. An empty route arrives here as "", which pages receive
// through open like any other segment. Fallback pages are asked only after the ranked pages have
// all declined, in registration order.
bool open_ranked(std::string_view segment)
{
    for (const auto& [id, page] : ranked_pages()) {
        if (page->active() && page->open(segment))
            return true;
    }
    std::vector<std::shared_ptr<NavPage>> fallback;
    for (auto& [id, page] : snapshot(state().fallback_pages))
        fallback.push_back(std::move(page));
    return any_page_accepts(fallback, { std::string(segment) });
}

// Opens first and hands rest to the pages ordered after the one that took it. True means only that
// a page took first: segments that nobody accepted stay pending, and nav_register_page offers them
// to pages that register later.
bool navigate_deep(const std::string& first, std::vector<std::string> rest)
{
    PageList pages = snapshot(state().pages);
    // A page already showing first is left alone and only the pages after it change. For "a/b/c"
    // with "a" showing, the later pages are opened with "" and then offered b and c.
    if (const NavPage* showing = first_showing(pages, first)) {
        set_pending(std::move(rest));
        auto after = pages_after(pages, showing);
        // Runs from the highest order down, so the deepest pages are reset before the ones above
        // them.
        for (auto it = after.rbegin(); it != after.rend(); ++it)
            (*it)->open("");
        // The open calls above may have added or removed pages, so the list and the showing page
        // are looked up again before segments are handed out.
        PageList fresh = snapshot(state().pages);
        if (const NavPage* again = first_showing(fresh, first)) {
            for (const auto& page : pages_after(fresh, again)) {
                if (!front_pending())
                    break;
                take_pending(*page);
            }
        }
        return true;
    }
    // Must be set before open, because a page that registers during the open call takes its
    // segments from this list.
    set_pending(std::move(rest));
    // Asks pages in registration order and, unlike open_ranked, without checking active, so an
    // inactive page can also accept first.
    for (const auto& [id, page] : pages) {
        if (!page->open(first))
            continue;
        PageList fresh = snapshot(state().pages);
        // The page may have unregistered itself while opening. Its place in the order is then
        // unknown, and the segments stay pending.
        bool registered = std::any_of(fresh.begin(), fresh.end(), [&](const auto& e) { return e.second == page; });
        if (registered) {
            std::vector<std::shared_ptr<NavPage>> active;
            for (auto& candidate : pages_after(fresh, page.get())) {
                if (candidate->active())
                    active.push_back(std::move(candidate));
            }
            // Pages that registered during open may have drained the list already. The later pages
            // are then left as they are instead of being reset to "".
            if (front_pending()) {
                for (auto it = active.rbegin(); it != active.rend(); ++it)
                    (*it)->open("");
            }
            for (const auto& candidate : active) {
                if (!front_pending())
                    break;
                take_pending(*candidate);
            }
        }
        return true;
    }
    // A fallback page has no place in the page order, so the one that accepts first is also the
    // one offered the remaining segments.
    for (const auto& [id, page] : snapshot(state().fallback_pages)) {
        if (page->active() && page->open(first)) {
            take_pending(*page);
            return true;
        }
    }
    // Nothing matched, so the leftovers are dropped. Otherwise the next page to register would be
    // opened with segments of a failed route.
    set_pending({});
    return false;
}

// Stores navigation values through two preference callbacks. Keys get a prefix, so "tab" is read
// and written as "qel.nav.tab".
class PreferenceHook final : public NavHook {
public:
    PreferenceHook(PrefsGet get, PrefsSet set)
        : m_get(get)
        , m_set(set)
    { }
    std::optional<std::string> load(std::string_view key) override { return m_get(pref_key(key)); }
    void store(std::string_view key, std::string_view value) override { m_set(pref_key(key), value); }

private:
    static std::string pref_key(std::string_view key) { return "qel.nav." + std::string(key); }
    PrefsGet m_get;
    PrefsSet m_set;
};

} // namespace

// Splits before decoding, so an escaped separator stays inside its piece. "/a//b?x=1&y" gives
// segments a, b and query pairs (x, 1), (y, ""). Only the first '=' divides a pair, so "k=1=2" has
// the value "1=2".
Route parse_route(std::string_view text)
{
    Route route;
    size_t question = text.find('?');
    std::string_view path = text.substr(0, question);
    split_nonempty(path, '/', [&](std::string_view piece) { route.segments.push_back(decode(piece)); });
    if (question != std::string_view::npos) {
        split_nonempty(text.substr(question + 1), '&', [&](std::string_view piece) {
            size_t equals = piece.find('=');
            std::string_view key = piece.substr(0, equals);
            std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            route.query.emplace_back(decode(key), decode(value));
        });
    }
    return route;
}

std::string format_route(const std::vector<std::string>& segments, const QueryPairs& query)
{
    std::string out;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i)
            out.push_back('/');
        encode_into(out, segments[i]);
    }
    if (!query.empty()) {
        out.push_back('?');
        for (size_t i = 0; i < query.size(); ++i) {
            if (i)
                out.push_back('&');
            encode_into(out, query[i].first);
            out.push_back('=');
            encode_into(out, query[i].second);
        }
    }
    return out;
}

// The page is listed before it is opened, so its own callbacks already see it registered. If a
// navigation left segments pending, the page is reset with "" and then offered them.
uint64_t nav_register_page(std::shared_ptr<NavPage> page)
{
    uint64_t id = state().next_entry_id++;
    state().pages.borrow_mut()->emplace_back(id, page);
    if (front_pending()) {
        page->open("");
        take_pending(*page);
    }
    return id;
}

uint64_t nav_register_fallback_page(std::shared_ptr<NavPage> page)
{
    uint64_t id = state().next_entry_id++;
    state().fallback_pages.borrow_mut()->emplace_back(id, std::move(page));
    return id;
}

// Pages, fallback pages and back handlers draw ids from one counter, so an id identifies at most
// one entry and all three lists can be searched. An unknown id does nothing.
void unregister_nav_entry(uint64_t id)
{
    NavState& nav = state();
    // Holds the removed entries until the function returns, so their destructors run outside the
    // list borrows. The void pointer type lets it keep pages and handlers alike.
    std::vector<std::shared_ptr<void>> removed;
    auto erase_from = [&](auto& cell) {
        auto list = cell.borrow_mut();
        auto it = std::find_if(list->begin(), list->end(), [&](const auto& entry) { return entry.first == id; });
        if (it == list->end())
            return false;
        removed.push_back(std::move(it->second));
        list->erase(it);
        return true;
    };
    erase_from(nav.pages);
    erase_from(nav.fallback_pages);
    if (erase_from(nav.back_handlers))
        sync_back_enabled();
}

// The old lists are swapped into locals and released on return, once the state is already reset.
// The installed observer, hook and published text are kept.
void reset_nav_state()
{
    NavState& nav = state();
    PageList pages;
    PageList fallback;
    HandlerList handlers;
    {
        pages = std::exchange(*nav.pages.borrow_mut(), {});
        fallback = std::exchange(*nav.fallback_pages.borrow_mut(), {});
        handlers = std::exchange(*nav.back_handlers.borrow_mut(), {});
    }
    // Ids handed out before the reset are issued again from here, so an old id must not be used to
    // unregister afterwards.
    nav.next_entry_id = 1;
    nav.back_enabled_sent = false;
    set_pending({});
    *nav.current_query.borrow_mut() = std::make_shared<const QueryPairs>();
}

// Returns an empty list in place of null, so callers can dereference the result directly.
std::shared_ptr<const QueryPairs> current_query()
{
    auto query = *state().current_query.borrow();
    return query ? query : std::make_shared<const QueryPairs>();
}

std::vector<std::string> pending_segments()
{
    return *state().pending_segments.borrow();
}

// Returns whether a page took the route. The new query is stored before pages open, so a page can
// read it from current_query while opening, and it stays stored even if nothing matches.
bool navigate_route(std::string_view text)
{
    Route route = parse_route(text);
    set_pending({});
    {
        auto query = std::make_shared<const QueryPairs>(std::move(route.query));
        std::shared_ptr<const QueryPairs> old;
        old = std::exchange(*state().current_query.borrow_mut(), std::move(query));
    }
    bool matched;
    if (route.segments.empty()) {
        matched = open_ranked("");
    } else if (route.segments.size() == 1) {
        matched = open_ranked(route.segments.front());
    } else {
        std::string first = route.segments.front();
        route.segments.erase(route.segments.begin());
        matched = navigate_deep(first, std::move(route.segments));
    }
    // Published even without a match, because the text describes what the pages show now, not what
    // was requested.
    publish_current_route();
    return matched;
}

void open_route(std::string_view text)
{
    // The comparison is on exact text, and current_route holds no query. So "/a" or "a?x=1" still
    // navigates while the route is "a".
    if (current_route() == text)
        return;
    if (!navigate_route(text))
        QEL_LOG_WARN(log_target, "requested route {} did not match", text);
}

// Joins the segments of the active pages by ascending order. No registered page gives nullopt,
// while registered pages without segments give an empty string. Fallback pages contribute nothing.
std::optional<std::string> current_route()
{
    PageList pages = snapshot(state().pages);
    if (pages.empty())
        return std::nullopt;
    std::stable_sort(
        pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
    std::vector<std::string> segments;
    for (const auto& [id, page] : pages) {
        if (!page->active())
            continue;
        for (std::string& segment : page->segments())
            segments.push_back(std::move(segment));
    }
    return format_route(segments);
}

// Returns true only when the text differs from the last one, and records it. The borrow ends here,
// before publish_route calls the observer, and a nested publish of the same text stops early.
bool publish_route_text(std::string_view text)
{
    auto published = state().published_route.borrow_mut();
    if (*published == text)
        return false;
    *published = std::string(text);
    return true;
}

// Only the first segment is offered, but the list must not be empty: an empty one panics, even
// with no pages.
bool any_page_accepts(const std::vector<std::shared_ptr<NavPage>>& pages, const std::vector<std::string>& segments)
{
    if (segments.empty())
        qel::panic("index out of bounds: the len is 0 but the index is 0");
    for (const auto& page : pages) {
        if (page->active() && page->open(segments.front()))
            return true;
    }
    return false;
}

void publish_route(std::string_view text, std::optional<std::string_view> title)
{
    NavState& nav = state();
    if (!publish_route_text(text))
        return;
    // Copied out of the cell so that the observer can install another observer while it runs.
    std::optional<RouteObserver> observer = *nav.route_observer.borrow();
    if (observer)
        (*observer)(text, title);
}

void publish_current_route()
{
    publish_route(current_route().value_or(std::string()));
}

void install_route_observer(std::optional<RouteObserver> observer)
{
    NavState& nav = state();
    {
        std::optional<RouteObserver> old;
        old = std::exchange(*nav.route_observer.borrow_mut(), std::move(observer));
    }
    // The present route counts as already published, so a new observer is not called for it.
    // Installed at "a/b", it first hears of a change such as "a/c".
    std::string route = current_route().value_or(std::string());
    *nav.published_route.borrow_mut() = std::move(route);
}

void install_nav_hook(std::shared_ptr<NavHook> hook)
{
    std::shared_ptr<NavHook> old;
    old = std::exchange(*state().nav_hook.borrow_mut(), std::move(hook));
}

bool has_nav_hook()
{
    return *state().nav_hook.borrow() != nullptr;
}

// The local shared pointer keeps the hook alive through load even if it is replaced meanwhile. A
// nullopt can mean no hook or no stored value; has_nav_hook tells them apart.
std::optional<std::string> call_nav_hook(std::string_view persistence_key)
{
    std::shared_ptr<NavHook> hook = *state().nav_hook.borrow();
    if (!hook)
        return std::nullopt;
    return hook->load(persistence_key);
}

void notify_nav_hook(std::string_view persistence_key, std::string_view value)
{
    std::shared_ptr<NavHook> hook = *state().nav_hook.borrow();
    if (hook)
        hook->store(persistence_key, value);
}

std::shared_ptr<NavHook> preference_nav_hook(PrefsGet get, PrefsSet set)
{
    return std::make_shared<PreferenceHook>(get, set);
}

// Back handling.

namespace {

// Newest first; ranked by priority, then depth, with tracking suspended.
std::vector<std::shared_ptr<BackHandler>> ranked_handlers()
{
    HandlerList handlers = *state().back_handlers.borrow();
    std::reverse(handlers.begin(), handlers.end());
    struct Ranked {
        uint64_t priority;
        uint64_t depth;
        std::shared_ptr<BackHandler> handler;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(handlers.size());
    // Depths come from the tree in one access; a tree that is absent or busy ranks every handler at depth 0.
    std::vector<uint64_t> depths(handlers.size(), 0);
    auto counted = tree::try_with_tree([&](tree::NativeTree& tree) {
        for (size_t i = 0; i < handlers.size(); ++i) {
            uint64_t depth = 0;
            std::optional<NodeId> at = tree.parent(handlers[i].second->node);
            // Counts ancestors: a node without a parent has depth 0, one with a parent and a
            // grandparent has depth 2.
            while (at) {
                ++depth;
                at = tree.parent(*at);
            }
            depths[i] = depth;
        }
    });
    if (counted)
        tree::finish_tree_access();
    // Priorities are read after the tree access has ended, so handler code does not run inside it.
    qel_reactive::untrack([&] {
        for (size_t i = 0; i < handlers.size(); ++i)
            ranked.push_back({ handlers[i].second->priority(), depths[i], std::move(handlers[i].second) });
    });
    // Larger pairs come first: (0, 3), (1, 0), (0, 5) become (1, 0), (0, 5), (0, 3). Depth only
    // decides between equal priorities, and the newest handler wins a full tie.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return std::pair(a.priority, a.depth) > std::pair(b.priority, b.depth);
    });
    std::vector<std::shared_ptr<BackHandler>> out;
    for (Ranked& entry : ranked)
        out.push_back(std::move(entry.handler));
    return out;
}

bool ready(const BackHandler& handler)
{
    return handler.visible() && handler.enabled();
}

void open_pending_url()
{
    if (std::optional<std::string> url = qel_spec::take_pending_url())
        open_route(*url);
}

// Without a main poster the URL is not taken and stays pending, where run_launch_step can still
// find it.
void pending_url_waker()
{
    if (qel_reactive::main_poster_installed())
        qel_reactive::post_to_main([] { open_pending_url(); });
}

} // namespace

uint64_t register_back_handler(std::shared_ptr<BackHandler> handler)
{
    uint64_t id = state().next_entry_id++;
    state().back_handlers.borrow_mut()->emplace_back(id, std::move(handler));
    sync_back_enabled();
    return id;
}

// Tells the tree whether some handler is ready, but only when that differs from the last value
// sent. It has to run again whenever a handler's readiness changes.
void sync_back_enabled()
{
    NavState& nav = state();
    HandlerList handlers = *nav.back_handlers.borrow();
    bool enabled = qel_reactive::untrack([&] {
        return std::any_of(handlers.begin(), handlers.end(), [](const auto& entry) { return ready(*entry.second); });
    });
    if (enabled == nav.back_enabled_sent)
        return;
    CoreState& core = core_state_app();
    // Returns without recording the value, so a later call still sees the difference and sends it.
    if (!tree::is_tree_installed())
        return;
    if (core.tree.is_borrowed()) {
        // The deferred call works everything out again instead of carrying enabled along, since
        // handlers may change before it runs.
        tree::run_or_defer([] { sync_back_enabled(); });
        return;
    }
    tree::with_tree([&](tree::NativeTree& tree) { tree.set_back_enabled(enabled); });
    nav.back_enabled_sent = enabled;
}

bool dispatch_back()
{
    std::shared_ptr<BackHandler> chosen;
    qel_reactive::untrack([&] {
        for (auto& handler : ranked_handlers()) {
            if (ready(*handler)) {
                chosen = std::move(handler);
                return;
            }
        }
    });
    if (!chosen)
        return false;
    // Runs outside untrack and with no list borrowed. The shared pointer keeps the handler alive
    // even if its action unregisters it.
    chosen->action();
    return true;
}

void system_back()
{
    if (!dispatch_back()) {
        QEL_LOG_DEBUG(log_target, "qel: system back with no enabled handler; releasing it");
        // Forces the sync below to send again. With no handler ready, enabled is false and differs
        // from this true, so false reaches the tree; had false been recorded, the sync would
        // return early.
        state().back_enabled_sent = true;
    }
    sync_back_enabled();
}

// Ranked pages come first, then fallback pages, then back handlers, and the first to accept ends
// the search. The route is published even when nobody did.
bool navigate_back()
{
    bool went = false;
    for (const auto& [id, page] : ranked_pages()) {
        if (page->active() && page->back()) {
            went = true;
            break;
        }
    }
    if (!went) {
        for (const auto& [id, page] : snapshot(state().fallback_pages)) {
            if (page->active() && page->back()) {
                went = true;
                break;
            }
        }
    }
    if (!went)
        went = dispatch_back();
    publish_current_route();
    return went;
}

// A non-empty, valid UTF-8 environment value wins over the pending URL. The URL is only peeked at,
// so asking has_deeplink_env does not use it up.
std::optional<std::string> deeplink_from_env()
{
    if (const char* value = std::getenv("QEL_DEEPLINK"); value && *value && qel::utf8::is_valid(value))
        return std::string(value);
    if (std::optional<std::string> pending = qel_spec::peek_pending_url(); pending && !pending->empty())
        return pending;
    return std::nullopt;
}

bool has_deeplink_env()
{
    return deeplink_from_env().has_value();
}

void install_pending_url_waker()
{
    qel_spec::set_pending_url_waker(&pending_url_waker);
}

void run_launch_step()
{
    if (std::optional<std::string> link = deeplink_from_env()) {
        if (!navigate_route(*link))
            QEL_LOG_WARN("qel_core", "launch deep link {} did not match a route", *link);
    }
    // The URL was only peeked at above, so it is taken here to keep it from being opened a second
    // time. It is dropped even when the environment value was used instead.
    std::optional<std::string> discarded = qel_spec::take_pending_url();
    // Worked out before the tree access, because current_route calls into the pages.
    std::string route = current_route().value_or(std::string());
    tree::with_tree([&](tree::NativeTree& tree) { tree.backend_hint(route); });
}

} // namespace qel_core::nav
