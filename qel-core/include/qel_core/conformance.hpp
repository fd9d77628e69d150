// The core's services for the automation harness: conformance test names, the catalog of declared element ids, the
// capture of URLs the application opens while a case runs, the current case record, typing into a node, and the
// per-window search targets. Never runs a test or writes a report.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/node_id.hpp"

#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_core::conformance {

// Test names.
struct TestRecord {
    std::string_view path;
    qel::SharedFn<std::shared_ptr<void>()> make_case;
};
// The link-time table of conformance tests (empty in this program).
std::span<const TestRecord> registered_tests();
std::string conformance_test_name(std::string_view path);
std::optional<std::string> check_conformance_test_names(std::span<const TestRecord> tests = registered_tests());
struct NamedCase {
    std::string name;
    std::shared_ptr<void> record;
};
std::vector<NamedCase> conformance_test_records(std::span<const TestRecord> tests = registered_tests());

// Element id declarations.
enum class DeclarationKind : uint8_t {
    Static = 0,
    Keyed = 1,
};
struct SourcePosition {
    std::string_view file;
    uint32_t line { 0 };
};
struct Declaration {
    std::string_view key;
    std::string_view package;
    std::string_view version;
    DeclarationKind kind { DeclarationKind::Static };
    std::optional<SourcePosition> position;
};
struct ConformanceFamily {
    std::string key;
    std::string package;
    std::string version;
    DeclarationKind kind { DeclarationKind::Static };
    std::vector<std::string> locations;
    friend bool operator==(const ConformanceFamily&, const ConformanceFamily&) = default;
};
// The link-time table of declarations. The records belong to the packages above the core, so the application hands
// its one table over at start-up, before the catalog is first asked for; the table must live for the whole run.
// Answers false, keeping the table installed first, on a second call.
bool install_declaration_table(std::span<const Declaration> table);
// The installed table; empty until one is installed.
std::span<const Declaration> declarations();
[[nodiscard]] std::expected<std::vector<ConformanceFamily>, std::string> consolidate_declarations(
    std::span<const Declaration> table);
// The consolidated table, computed once per process.
[[nodiscard]] std::expected<std::vector<ConformanceFamily>, std::string> declaration_catalog();
std::string element_id_family(std::string_view id);

// Captures and the case record.
void set_url_capture(bool on);
bool capture_opened_url(std::string_view url);
// The same, under the name the tree's URL opener uses.
bool offer_opened_url(std::string_view url);
std::vector<std::string> captured_opened_urls();
std::vector<std::string> captured_other_texts();
std::optional<std::vector<std::string>> captured_urls();
void set_current_case(std::shared_ptr<void> record);
void clear_current_case();
std::shared_ptr<void> current_case();
void set_case_record(std::shared_ptr<void> record);
// Appends every recorded entry whose key the list does not hold yet.
void conformance_copy_entries(std::vector<std::pair<std::string, std::string>>& out);

// The text of a caught panic.
std::string panic_message(std::exception_ptr payload);

// Typing and search targets.
void type_text(NodeId node, std::string_view text);
void register_search_target(NodeId target);
void unregister_search_target(NodeId target);
// The window in front is the window table's active one unless a query is installed to stand in for it (an empty
// query goes back to the table).
void install_front_window_query(qel::SharedFn<std::optional<NodeId>()> query);
std::optional<NodeId> front_window_search_target();

} // namespace qel_core::conformance
