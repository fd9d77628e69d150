/*
 * Carries document tabs between windows and turns drops into moves. A drop's payload names a strip
 * and a tab: the same strip means a reorder, another strip is looked up in a per-thread registry
 * to find the source window. A move between windows runs as a spawned task, which first asks the
 * old page for its history, then opens the tab elsewhere and removes it here, and last hands the
 * history to the new view. That order matters, as the history can only be had while the old tab
 * still exists.
 */
#include "chrome/tab_drop.hpp"

#include "browser/tabs.hpp"
#include "chrome/menus.hpp"
#include "qel_base/future.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/thread_state.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

namespace qelapp::chrome {

namespace {

// The token marks one particular registration, so a late cleanup can tell its own entry from a
// newer one under the same number.
struct StripWindows {
    // Per strip number, the registration's token and its window.
    std::map<uint64_t, std::pair<std::shared_ptr<int>, browser::Browser>> windows;
};

// One registry per thread, so no lock is needed, and windows of another thread are not found.
StripWindows& strip_windows()
{
    return qel_reactive::thread_state<StripWindows>();
}

// The engine's history of the tab's page, as its view answers it; none for a tab without a live page.
qel::Task<std::optional<std::string>> tab_history(browser::TabState tab)
{
    if (!tab.live.get_untracked() || !browser::tab_has_page(tab))
        co_return std::nullopt;
    auto reply = co_await tab.web_view->data_request(R"({"operation":"history"})");
    if (!reply)
        co_return std::nullopt;
    // Exceptions are turned off, so malformed JSON gives a discarded value, which is not a string
    // and ends in the same empty result as a reply of another type.
    auto value = nlohmann::json::parse(*reply, nullptr, false);
    if (!value.is_string())
        co_return std::nullopt;
    co_return value.get<std::string>();
}

// The tab as it opens elsewhere: its address (a tab on its start page stays on it), title and privacy.
browser::NewTab tab_elsewhere(const browser::TabState& tab)
{
    std::string url = tab.blank.get_untracked() ? std::string() : browser::tab_url_untracked(tab);
    return browser::NewTab { std::nullopt, std::move(url), tab.title.get_untracked(), tab.private_tab, false };
}

// Building the request as JSON escapes quotes and backslashes in the history. The reply is not
// looked at: if restoring fails, the tab stays open at its address without the earlier entries.
qel::Task<void> restore_tab_history(browser::TabState tab, std::string history)
{
    nlohmann::json request { { "operation", "restore-history" }, { "history", std::move(history) } };
    co_await tab.web_view->data_request(request.dump());
}

// The parameters are taken by value because the task outlives the call that spawned it.
qel::Task<void> carry_tab(browser::Browser from, browser::TabState tab, browser::Browser to, size_t position)
{
    std::optional<std::string> history = co_await tab_history(tab);
    // Closed or moved while its history was asked for.
    if (!browser::tab_by_id_untracked(from, tab.id))
        co_return;
    std::string moved;
    // Insertion and removal are batched, so observers see one change and not a moment with the tab
    // in both windows. The tab in the new window is a new one with its own id, which is kept for
    // finding it afterwards.
    qel_reactive::batch([&] {
        moved = browser::insert_new_tab(to, tab_elsewhere(tab), browser::Select::Foreground, position);
        browser::remove_tab_by_id(from, tab.id);
    });
    if (!history)
        co_return;
    if (auto arrived = browser::tab_by_id_untracked(to, moved))
        co_await restore_tab_history(*arrived, std::move(*history));
}

// Once its new window is built: the tab leaves its old one, and its page goes on with the history it had.
qel::Task<void> settle_tab_in_new_window(
    browser::Browser from, browser::TabId id, browser::Browser to, std::optional<std::string> history)
{
    qel_reactive::batch([&] { browser::remove_tab_by_id(from, id); });
    // The opened window does not report the id of its tab, so the selected one is taken as the tab
    // that was carried over.
    auto arrived = browser::selected_tab_untracked(to);
    if (history && arrived)
        co_await restore_tab_history(*arrived, std::move(*history));
}

qel::Task<void> carry_tab_to_new_window(browser::Browser from, browser::TabState tab)
{
    std::optional<std::string> history = co_await tab_history(tab);
    // Closed, moved or left alone in its window while its history was asked for.
    if (!browser::tab_by_id_untracked(from, tab.id) || from.order().get_untracked().size() < 2)
        co_return;
    // The old tab is removed only from the callback, so it stays in its window until there is a
    // new one to hold it. The callback cannot wait itself, hence the spawned task, which gets its
    // own copies of the window and history.
    open_browser_window_for(tab_elsewhere(tab),
        qel::SharedFn<void(const browser::Browser&)>([from, id = tab.id, history](const browser::Browser& to) {
            qel_core::present::spawn_local_task(settle_tab_in_new_window(from, id, to, history));
        }));
}

} // namespace

// The count is checked here for an immediate answer and again after the wait, since other tabs may
// close meanwhile. True means the move has started, not that it is done.
bool move_tab_to_new_window(const browser::Browser& from, browser::TabId id)
{
    auto tab = browser::tab_by_id_untracked(from, id);
    if (!tab || from.order().get_untracked().size() < 2)
        return false;
    qel_core::present::spawn_local_task(carry_tab_to_new_window(from, *tab));
    return true;
}

void register_strip_window(uint64_t strip, const browser::Browser& window)
{
    auto token = std::make_shared<int>(0);
    strip_windows().windows.insert_or_assign(strip, std::pair(token, window));
    // If strip 3 is registered again before the first owner ends, the map has dropped the first
    // token, so its weak pointer locks to null, differs from the new token, and the newer entry
    // stays.
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [strip, weak = std::weak_ptr<int>(token)] {
        auto& windows = strip_windows().windows;
        if (auto it = windows.find(strip); it != windows.end() && it->second.first == weak.lock())
            windows.erase(it);
    });
}

std::optional<browser::Browser> strip_window(uint64_t strip)
{
    auto& windows = strip_windows().windows;
    auto it = windows.find(strip);
    if (it == windows.end())
        return std::nullopt;
    return it->second.second;
}

// A tab already in the target window is refused, so this does not reorder within a window.
bool move_tab_in_from_any_window(const browser::Browser& to, browser::TabId id, size_t position)
{
    if (browser::tab_by_id_untracked(to, id))
        return false;
    // Tab numbers are unique across the thread's windows, so at most one window holds the tab.
    for (const auto& [strip, entry] : strip_windows().windows) {
        if (browser::tab_by_id_untracked(entry.second, id))
            return move_tab_to_window(entry.second, id, to, position);
    }
    return false;
}

// Only the tab's presence is checked now; it may still close while its history is asked for, and
// then the task leaves both windows unchanged.
bool move_tab_to_window(const browser::Browser& from, browser::TabId id, const browser::Browser& to, size_t position)
{
    auto tab = browser::tab_by_id_untracked(from, id);
    if (!tab)
        return false;
    qel_core::present::spawn_local_task(carry_tab(from, *tab, to, position));
    return true;
}

qel_core::tree::DropAction document_tab_drop_accept(const TabDropOffer& offer)
{
    using qel_core::tree::DropAction;
    if (!offer.from_this_application)
        return DropAction::NoDrop;
    bool offered = std::ranges::any_of(offer.types, [](const std::string& type) { return type == document_tab_type; });
    return offered ? DropAction::Move : DropAction::NoDrop;
}

// All checks come before any change, so a refused drop leaves the order alone. For "3:17" the
// strip is 3 and the dragged tab 17.
bool document_tab_drop(const TabDropTarget& target, std::vector<std::pair<std::string, std::string>> items)
{
    auto item = std::ranges::find_if(items, [](const auto& entry) { return entry.first == document_tab_type; });
    if (item == items.end())
        return false;
    std::string_view payload = item->second;
    if (!qel::utf8::is_valid(payload))
        return false;
    size_t colon = payload.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view strip_text = payload.substr(0, colon);
    std::string_view dragged = payload.substr(colon + 1);
    // Digits only, so an empty number or one with a sign or space is refused; a number too large
    // for 64 bits fails in the parse that follows.
    if (strip_text.empty() || !std::ranges::all_of(strip_text, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    auto strip = qel::parse_integer<uint64_t>(strip_text);
    if (!strip)
        return false;
    std::vector<std::string> order = target.model.order.get_untracked();
    auto at = std::ranges::find(order, target.tab);
    if (at == order.end())
        return false;
    // The target's index before the move: in the order a, b, c, dropping a on c asks for position
    // 2.
    size_t position = size_t(at - order.begin());
    if (*strip == target.strip)
        return browser::move_tab_id(target.model, dragged, position);
    // Another strip needs a registered source, a target window and a well-formed tab id; a reorder
    // within the strip needs none of these lookups.
    auto source = strip_window(*strip);
    auto number = browser::parse_tab_id(dragged);
    if (!source || !target.window || !number)
        return false;
    return move_tab_to_window(*source, *number, *target.window, position);
}

TabDropOffer tab_drop_offer(const qel_spec::TransferPayload& hovering)
{
    TabDropOffer offer;
    for (const qel_spec::TransferItem& item : hovering) {
        for (const qel_spec::Representation& representation : item.representations) {
            offer.types.push_back(representation.mime_type);
            // The flag needs actual data under the document-tab type; the type name alone, without
            // bytes, is listed but does not count.
            if (representation.mime_type == document_tab_type && representation.data && !representation.data->empty())
                offer.from_this_application = true;
        }
    }
    return offer;
}

std::vector<std::pair<std::string, std::string>> tab_drop_items(const qel_spec::TransferPayload& payload)
{
    std::vector<std::pair<std::string, std::string>> items;
    for (const qel_spec::TransferItem& item : payload) {
        for (const qel_spec::Representation& representation : item.representations) {
            // A representation without data becomes an item with empty text, which as a document
            // tab has no colon and is refused on drop.
            std::string text;
            if (representation.data)
                text.assign(representation.data->begin(), representation.data->end());
            items.emplace_back(representation.mime_type, std::move(text));
        }
    }
    return items;
}

} // namespace qelapp::chrome
