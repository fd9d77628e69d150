/*
 * Supports conformance runs: it names and sorts test cases, merges declared element IDs into a
 * catalog, records opened URLs and finds the search target of the front window. The declaration
 * table is process-wide, guarded by a mutex, and has to be installed before the catalog is first
 * asked for, since the catalog is built once. The captures, the current case and the search
 * targets live in the calling thread's core state, so another thread does not see them.
 */
#include "qel_core/conformance.hpp"

#include "qel_core/windows.hpp"

#include "core_state.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace qel_core::conformance {

namespace {

thread_local std::optional<qel::SharedFn<std::optional<NodeId>()>> t_front_window;

std::string describe(const ConformanceFamily& family)
{
    std::string text = std::string(family.kind == DeclarationKind::Static ? "static" : "keyed") + " in "
        + family.package + " " + family.version;
    if (!family.locations.empty())
        text += " at " + family.locations.front();
    return text;
}

} // namespace

std::span<const TestRecord> registered_tests()
{
    return {};
}

// suite::input::tap_twice becomes tap-twice: the part after the last :: is trimmed and its
// underscores turn into hyphens. Without :: the whole path is used.
std::string conformance_test_name(std::string_view path)
{
    size_t at = path.rfind("::");
    std::string_view last = at == std::string_view::npos ? path : path.substr(at + 2);
    std::string name(qel::utf8::trim(last));
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// The derived names are compared, not the paths, so a::tap_twice and b::tap_twice collide. The
// first repeat ends the check, and nullopt means that the names are unique.
std::optional<std::string> check_conformance_test_names(std::span<const TestRecord> tests)
{
    std::vector<std::string> seen;
    for (const TestRecord& test : tests) {
        std::string name = conformance_test_name(test.path);
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            return "duplicate conformance test name " + name + "; rename one before running";
        seen.push_back(std::move(name));
    }
    return std::nullopt;
}

std::vector<NamedCase> conformance_test_records(std::span<const TestRecord> tests)
{
    std::vector<NamedCase> records;
    for (const TestRecord& test : tests)
        records.push_back({ conformance_test_name(test.path), test.make_case() });
    std::stable_sort(
        records.begin(), records.end(), [](const NamedCase& a, const NamedCase& b) { return a.name < b.name; });
    return records;
}

namespace {

std::mutex s_table_lock;
std::span<const Declaration> s_table;
bool s_table_installed { false };

} // namespace

// The first table wins, even an empty one, which is why a flag and not the span's size marks it as
// installed. The span owns nothing, so the caller's array must outlive its use here.
bool install_declaration_table(std::span<const Declaration> table)
{
    std::lock_guard lock(s_table_lock);
    if (s_table_installed)
        return false;
    s_table = table;
    s_table_installed = true;
    return true;
}

std::span<const Declaration> declarations()
{
    std::lock_guard lock(s_table_lock);
    return s_table;
}

// Rows with the same key must agree on kind, package and version; the first conflict ends the
// merge with an error that describes both sides. Locations are sorted as text and made unique, so
// a.x:9, a.x:12 and a.x:9 end as a.x:12 and a.x:9. The map orders the result by key.
std::expected<std::vector<ConformanceFamily>, std::string> consolidate_declarations(std::span<const Declaration> table)
{
    std::map<std::string, ConformanceFamily> families;
    for (const Declaration& declaration : table) {
        ConformanceFamily family { std::string(declaration.key), std::string(declaration.package),
            std::string(declaration.version), declaration.kind, {} };
        if (declaration.position)
            family.locations.push_back(
                std::string(declaration.position->file) + ":" + qel::format_integer(declaration.position->line));
        auto it = families.find(family.key);
        if (it == families.end()) {
            families.emplace(family.key, std::move(family));
            continue;
        }
        ConformanceFamily& existing = it->second;
        if (existing.kind != family.kind || existing.package != family.package || existing.version != family.version)
            return std::unexpected("conflicting element ID declaration: " + family.key + " (" + describe(existing)
                + "; " + describe(family) + ")");
        existing.locations.insert(existing.locations.end(), family.locations.begin(), family.locations.end());
        std::sort(existing.locations.begin(), existing.locations.end());
        existing.locations.erase(
            std::unique(existing.locations.begin(), existing.locations.end()), existing.locations.end());
    }
    std::vector<ConformanceFamily> out;
    for (auto& [key, family] : families)
        out.push_back(std::move(family));
    return out;
}

std::expected<std::vector<ConformanceFamily>, std::string> declaration_catalog()
{
    // The first call's outcome is kept for the process, an error included; a table installed after
    // that call is not picked up.
    static std::once_flag once;
    static std::expected<std::vector<ConformanceFamily>, std::string> catalog;
    std::call_once(once, [] { catalog = consolidate_declarations(declarations()); });
    return catalog;
}

// A single colon ends the family, while a doubled colon is stepped over and stays in the result:
// row:5 gives row, a::b:7 gives a::b, and an ID with no single colon comes back whole.
std::string element_id_family(std::string_view id)
{
    for (size_t i = 0; i < id.size(); ++i) {
        if (id[i] != ':')
            continue;
        if (i + 1 < id.size() && id[i + 1] == ':') {
            ++i;
            continue;
        }
        return std::string(id.substr(0, i));
    }
    return std::string(id);
}

void set_url_capture(bool on)
{
    // Declared before the borrow and so destroyed after it: the old lists are freed once the
    // record is no longer borrowed.
    ConformanceRecord dropped;
    auto record = core_state_app().conformance.borrow_mut();
    dropped.opened_urls = std::exchange(
        record->opened_urls, on ? std::optional<std::vector<std::string>>(std::in_place) : std::nullopt);
    dropped.second_capture = std::exchange(
        record->second_capture, on ? std::optional<std::vector<std::string>>(std::in_place) : std::nullopt);
}

bool capture_opened_url(std::string_view url)
{
    auto record = core_state_app().conformance.borrow_mut();
    if (!record->opened_urls)
        return false;
    record->opened_urls->emplace_back(url);
    return true;
}

bool offer_opened_url(std::string_view url)
{
    return capture_opened_url(url);
}

std::vector<std::string> captured_opened_urls()
{
    return core_state_app().conformance.borrow()->opened_urls.value_or(std::vector<std::string> {});
}

std::vector<std::string> captured_other_texts()
{
    return core_state_app().conformance.borrow()->second_capture.value_or(std::vector<std::string> {});
}

// Unlike captured_opened_urls, this tells capture switched off (nullopt) from capture on with
// nothing opened (an empty list).
std::optional<std::vector<std::string>> captured_urls()
{
    return core_state_app().conformance.borrow()->opened_urls;
}

void set_current_case(std::shared_ptr<void> record)
{
    // The old record is released after the borrow ends, since its destructor may run code that
    // reaches the core state.
    std::shared_ptr<void> old;
    {
        auto guard = core_state_app().conformance.borrow_mut();
        old = std::exchange(guard->current_case, std::move(record));
    }
}

void clear_current_case()
{
    set_current_case(nullptr);
}

std::shared_ptr<void> current_case()
{
    return core_state_app().conformance.borrow()->current_case;
}

void set_case_record(std::shared_ptr<void> record)
{
    set_current_case(std::move(record));
}

void conformance_copy_entries(std::vector<std::pair<std::string, std::string>>& out)
{
    auto record = core_state_app().conformance.borrow();
    for (const auto& entry : record->entries) {
        // Keys already in out win, and as out grows during the loop, the first of several entries
        // with one key is the one that stays.
        bool held = std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == entry.first; });
        if (!held)
            out.push_back(entry);
    }
}

std::string panic_message(std::exception_ptr payload)
{
    // The payload's type is found by rethrowing it. A null payload skips the throw, and a type
    // without a clause of its own, such as std::runtime_error, ends at the fixed text below.
    try {
        if (payload)
            std::rethrow_exception(payload);
    } catch (const qel::Panic& panic) {
        return std::string(panic.what());
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text;
    } catch (...) { }
    return "a panic with no message";
}

void type_text(NodeId node, std::string_view text)
{
    tree::tree_type_text(node, text);
    tree::deliver_native_event(node.word(), tree::event::TextChanged { std::string(text) });
}

void register_search_target(NodeId target)
{
    NodeId host = toolbar::toolbar_host_node();
    auto targets = core_state_app().services.search_targets.borrow_mut();
    // Dropping an older entry keeps a target in the list once and moves it to the end, which
    // front_window_search_target reads as the newest.
    std::erase_if(*targets, [&](const auto& entry) { return entry.second == target; });
    targets->emplace_back(host, target);
}

void unregister_search_target(NodeId target)
{
    auto targets = core_state_app().services.search_targets.borrow_mut();
    std::erase_if(*targets, [&](const auto& entry) { return entry.second == target; });
}

void install_front_window_query(qel::SharedFn<std::optional<NodeId>()> query)
{
    t_front_window = std::move(query);
}

std::optional<NodeId> front_window_search_target()
{
    // The window table's front window, unless a stand-in was installed.
    std::optional<NodeId> front = t_front_window && *t_front_window ? (*t_front_window)() : windows::active_window();
    if (!front)
        return std::nullopt;
    auto targets = core_state_app().services.search_targets.borrow();
    // Searching from the back picks the target registered last: with A and then B under one window
    // B is found, and A again once B is unregistered.
    for (auto it = targets->rbegin(); it != targets->rend(); ++it) {
        if (it->first == *front)
            return it->second;
    }
    return std::nullopt;
}

} // namespace qel_core::conformance
