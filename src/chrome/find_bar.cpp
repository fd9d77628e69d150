/*
 * Runs find in page for one tab: it turns each request into a JavaScript expression, has the tab's
 * web view evaluate it, and writes the counts from the reply into the tab's find state. The query
 * signal starts searches through a watch set up in build_find_bar, while the buttons, Return and
 * the arrow keys go through find_step; both paths end in the coroutine find_call. The label and
 * the buttons read the signals, so a reply reaches them without further calls. The marks live in
 * the page, so a step relies on an earlier search in the same document.
 */
#include "chrome/find_bar.hpp"

#include "browser/page_agent.hpp"
#include "chrome/pieces.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/text_field.hpp"
#include "qel_reactive/watch.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace qelapp::chrome {

// Marks live in the page until the next search or a navigation; the object is kept on the window so that next and
// previous find the marks of the last search.
const std::string_view find_in_page_script = R"JS((window.__wayvaneFind = window.__wayvaneFind || (function () {
  var marks = [];
  var index = -1;
  var cls = "__wayvane_find";
  var styled = false;
  function state() { return { current: marks.length ? index + 1 : 0, total: marks.length }; }
  function unmark() {
    for (var i = 0; i < marks.length; i++) {
      var mark = marks[i];
      var parent = mark.parentNode;
      if (!parent) continue;
      parent.replaceChild(document.createTextNode(mark.textContent), mark);
      parent.normalize();
    }
    marks = [];
    index = -1;
  }
  function addStyle() {
    if (styled) return;
    styled = true;
    var style = document.createElement("style");
    style.textContent = "mark." + cls + "{background:#ffe066;color:inherit;border-radius:2px}" +
      "mark." + cls + ".current{background:#ff9632}";
    (document.head || document.documentElement).appendChild(style);
  }
  function skipped(node) {
    for (var p = node.parentNode; p; p = p.parentNode) {
      var name = p.nodeName;
      if (name === "SCRIPT" || name === "STYLE" || name === "NOSCRIPT" || name === "TEXTAREA") return true;
    }
    return false;
  }
  function select(i) {
    if (!marks.length) { index = -1; return state(); }
    if (index >= 0 && marks[index]) marks[index].classList.remove("current");
    index = ((i % marks.length) + marks.length) % marks.length;
    var mark = marks[index];
    mark.classList.add("current");
    mark.scrollIntoView({ block: "center", inline: "nearest" });
    return state();
  }
  function search(q) {
    unmark();
    if (!q) return state();
    addStyle();
    var needle = String(q).toLowerCase();
    var root = document.body || document.documentElement;
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, null);
    var nodes = [];
    for (var n = walker.nextNode(); n; n = walker.nextNode()) if (!skipped(n)) nodes.push(n);
    for (var k = 0; k < nodes.length && marks.length < 1000; k++) {
      var node = nodes[k];
      var hay = node.data.toLowerCase();
      var at = hay.indexOf(needle);
      while (at >= 0 && marks.length < 1000) {
        var match = node.splitText(at);
        node = match.splitText(needle.length);
        var mark = document.createElement("mark");
        mark.className = cls;
        match.parentNode.replaceChild(mark, match);
        mark.appendChild(match);
        marks.push(mark);
        hay = node.data.toLowerCase();
        at = hay.indexOf(needle);
      }
    }
    return marks.length ? select(0) : state();
  }
  return {
    search: search,
    next: function () { return select(index + 1); },
    previous: function () { return select(index - 1); },
    clear: function () { unmark(); return state(); }
  };
})()))JS";

// The query is written as a JSON string so that quotes, backslashes and line breaks in it cannot
// end the JavaScript literal: say "hi" becomes "say \"hi\"". The page side then removes the old
// marks, ignores case, looks for matches inside single text nodes, stops at 1000 marks and selects
// the first one.
std::string find_search_call(std::string_view query)
{
    std::string literal;
    try {
        // Strict handling throws on bytes that are not valid UTF-8, and the catch then uses the
        // fallback literal, so the expression is complete either way. Non-ASCII letters stay as
        // they are, since the third argument turns ASCII escaping off.
        literal = nlohmann::json(std::string(query)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        literal = "\"\"";
    }
    return std::string(find_in_page_script) + ".search(" + literal + ")";
}

// Sending the whole script again keeps the marks, because an object already on the window wins
// over a new one. The index wraps: on match 3 of 3 the index 2 becomes 3, 3 % 3 is 0, and the
// reply says current 1. In a document without marks the reply is 0 of 0, which find_call takes as
// the sign to search afresh.
std::string find_next_call()
{
    return std::string(find_in_page_script) + ".next()";
}

// Wraps backwards from the first match: index 0 becomes -1, and with 3 marks ((-1 % 3) + 3) % 3 is
// 2, so the reply says current 3. The length is added because JavaScript's % keeps the negative
// sign.
std::string find_previous_call()
{
    return std::string(find_in_page_script) + ".previous()";
}

// Puts each mark's text back and joins the split text nodes again, so that a later search can
// match across the place where a mark began or ended.
std::string find_clear_call()
{
    return std::string(find_in_page_script) + ".clear()";
}

std::pair<uint32_t, uint32_t> find_reply_counts(std::string_view json)
{
    // With exceptions turned off, malformed text comes back as a discarded value and gives 0 of 0,
    // as does JSON that is not an object.
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return { 0, 0 };
    auto member = [&](const char* name) -> uint32_t {
        auto it = parsed.find(name);
        if (it == parsed.end() || !it->is_number())
            return 0;
        // The unsigned test has to come first, because is_number_integer is also true for unsigned
        // values and its branch answers 0. A count just above the 32-bit maximum, 4294967296,
        // gives 0 rather than a wrapped number.
        if (it->is_number_unsigned())
            return it->get<uint64_t>() <= std::numeric_limits<uint32_t>::max() ? uint32_t(it->get<uint64_t>()) : 0;
        if (it->is_number_integer())
            return 0; // negative
        // Whole counts written as floating numbers are accepted: 3.0 gives 3, while 2.5 and -1.0
        // give 0. The range is checked before the cast, which would be undefined for a value that
        // does not fit.
        double value = it->get<double>();
        if (value < 0 || value > double(std::numeric_limits<uint32_t>::max()) || std::floor(value) != value)
            return 0;
        return uint32_t(value);
    };
    return { member("current"), member("total") };
}

namespace {

// The arguments are taken by value because the coroutine goes on after its caller has returned,
// while it waits for the page. `step` marks a next or previous call, which may start one new
// search. The caller must have checked that tab.web_view is set.
qel::Task<void> find_call(TabState tab, std::string call, FindState find, bool step)
{
    browser::WebViewOutcome reply = co_await tab.web_view->evaluate_isolated(std::move(call));
    // A failed evaluation leaves the last counter in place. The counter is tested after the wait,
    // since its signal may be gone by the time the page answers.
    if (!reply || !find.counter.try_get_untracked())
        co_return;
    std::pair<uint32_t, uint32_t> counts = find_reply_counts(*reply);
    // The marks go with the page they were made on: a step that finds none is on a page loaded since the last
    // search, which is searched afresh.
    if (step && counts.second == 0) {
        std::optional<std::string> query = find.query.try_get_untracked();
        if (query && !query->empty()) {
            // The new search passes `step` as false, so a query with no matches ends there with 0
            // of 0 instead of searching again and again. This call returns without writing; the
            // search it started sets the counter, with the first match selected.
            qel_core::present::spawn_local_task(find_call(tab, find_search_call(*query), find, false));
            co_return;
        }
    }
    find.counter.set(counts);
}

// The reply is dropped and the counter keeps its value; find_count_text shows nothing for an empty
// query, whatever the counter holds.
qel::Task<void> find_clear(TabState tab, std::string call)
{
    co_await tab.web_view->evaluate_isolated(std::move(call));
}

void find_search(const TabState& tab, const FindState& find, const std::string& query)
{
    // A tab without a web view has no page to search, so the counter stays as it is.
    if (!tab.web_view)
        return;
    qel_core::present::spawn_local_task(find_call(tab, find_search_call(query), find, false));
}

} // namespace

void find_step(const TabState& tab, const FindState& find, std::string call)
{
    if (!tab.web_view)
        return;
    qel_core::present::spawn_local_task(find_call(tab, std::move(call), find, true));
}

void close_find_bar(const TabState& tab, const FindState& find)
{
    find.open.set(false);
    find.query.set(std::string());
    if (!tab.web_view)
        return;
    // The keyboard goes back to the page: the field or button that had it goes with the bar, and GTK would hand it to
    // the toolbar's first button, where the next Space goes back a page instead of scrolling this one.
    tab.page_focus_wanted.set(true);
    // The marks are removed by a call of their own, which does not depend on a bar being there to
    // watch the query become empty.
    qel_core::present::spawn_local_task(find_clear(tab, find_clear_call()));
}

// Other keys do nothing here; Return reaches find_step through the field's on_submit instead.
void find_key_pressed(const TabState& tab, const FindState& find, const qel_core::tree::event::Key& key)
{
    if (key.name == "ArrowUp")
        find_step(tab, find, find_previous_call());
    else if (key.name == "ArrowDown")
        find_step(tab, find, find_next_call());
    else if (key.name == "Escape")
        close_find_bar(tab, find);
}

std::string find_count_text(const FindState& find)
{
    // The empty query is tested first, so that a bar with nothing typed shows no text instead of
    // the not-found message. The numbers below are passed by name, so a translation may put them
    // in either order.
    if (find.query.get().empty())
        return {};
    auto [current, total] = find.counter.get();
    if (total == 0)
        return resolve("find_none");
    auto text = qel_localization_ui::localized_text_arg_number(message("find_count"), "current", current);
    text = qel_localization_ui::localized_text_arg_number(std::move(text), "total", total);
    return qel_localization_ui::localized_text_resolve(text);
}

PieceBox build_find_bar(const Chrome& chrome)
{
    auto selected = acting_tab(chrome);
    if (!selected)
        return empty_piece();
    auto state = find_state_of(chrome, selected->id);
    if (!state)
        return empty_piece();
    // The closures below copy these two, so the bar keeps acting on the tab it was built for even
    // if another tab is selected later.
    TabState tab = *selected;
    FindState find = *state;

    // Each change of the query searches the page at once, the empty query included (which removes the marks). Return
    // writes the field's text into the query again: the same text is no change, or the search it started would undo
    // the step forward that Return asked for.
    qel_reactive::watch_from(
        std::optional<std::string>(find.query.get_untracked()), [query = find.query] { return query.get(); },
        [tab, find](const std::string& query) { find_search(tab, find, query); });

    // Starts true, so that the field asks for the keyboard when the bar is built.
    Signal<bool> field_focus = qel_reactive::create_signal(true);
    auto field = qel_pieces::text_field(find.query)
                     .placeholder(message("find_placeholder"))
                     .on_submit([tab, find] { find_step(tab, find, find_next_call()); })
                     .on_key([tab, find](const qel_core::tree::event::Key& key) { find_key_pressed(tab, find, key); })
                     .bind_focus(qel::SharedFn<bool()>([field_focus] { return field_focus.get(); }),
                         qel::SharedFn<void(bool)>([field_focus](bool focused) {
                             // Written only on a real change, so that a focus report that repeats
                             // the signal's value does not set it again.
                             if (field_focus.get_untracked() != focused)
                                 field_focus.set(focused);
                         }))
                     .fill(qel_pieces::FillAxes::Horizontal)
                     .element_id(element("find_field"));
    auto count = qel_pieces::label(qel_core::text_from_fn([find] { return find_count_text(find); }))
                     .font(qel_spec::TextStyle::Caption1)
                     .dim()
                     .element_id(element("find_count"));
    // Disables both buttons while the last reply had no matches. Return and the arrow keys are not
    // held back by this, so they can still reach the fresh search in find_call.
    auto has_matches = [counter = find.counter] { return counter.get().second != 0; };
    auto previous = qel_pieces::button(text("find_previous"))
                        .image_asset(theme_icon(qel_spec::Symbol::Up))
                        .flat()
                        .icon_only()
                        .enabled_fn(has_matches)
                        .action([tab, find] { find_step(tab, find, find_previous_call()); })
                        .element_id(element("find_previous"));
    auto next = qel_pieces::button(text("find_next"))
                    .image_asset(theme_icon(qel_spec::Symbol::Down))
                    .flat()
                    .icon_only()
                    .enabled_fn(has_matches)
                    .action([tab, find] { find_step(tab, find, find_next_call()); })
                    .element_id(element("find_next"));
    auto done = qel_pieces::button(text("done"))
                    .action([tab, find] { close_find_bar(tab, find); })
                    .element_id(element("find_done"));
    return box_record(
        row(boxes(box_record(std::move(field)), box_record(std::move(count)), box_record(std::move(previous)),
                box_record(std::move(next)), box_record(std::move(done))),
            6)
            .padding(qel_pieces::Insets { 6, 10, 6, 10 })
            .wrap_in_container_reactive([] { return palette(PaletteRole::SecondaryBackground); })
            .fill(qel_pieces::FillAxes::Horizontal)
            .element_id(element("find_bar")));
}

} // namespace qelapp::chrome
