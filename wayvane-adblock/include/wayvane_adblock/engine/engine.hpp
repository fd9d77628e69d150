// The content-blocking filter engine of one filter set: a token-indexed network matcher (important, blocking and
// exception filters) and the element-hiding index. It never calls a browser or WebKit; it is immutable once
// built and may be shared between threads for reading.
#pragma once

#include "wayvane_adblock/engine/filter_set.hpp"
#include "wayvane_adblock/engine/request.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace wayvane_adblock::engine {

struct CheckResult {
    bool important = false; // an important blocking filter matched
    bool matched = false; // a blocking filter matched (true whenever `important` is)
    bool exception = false; // an exception filter matched

    bool operator==(const CheckResult&) const = default;
};

// Whether a filter of another list has already matched the request: the engine then looks for exceptions and
// important filters even without a blocking match of its own.
enum class AlreadyMatched : uint8_t {
    No,
    Yes,
};

struct CosmeticResources {
    std::vector<std::string> hide; // selectors that apply to the page, in the engine's order
    std::vector<std::string> exceptions; // exception selectors that apply to the page
    bool generichide = false; // generic element hiding is off for the page
};

enum class DeserializeError : uint8_t {
    Damaged,
};

// What an engine read back keeps of its filters.
enum class EngineParts : uint8_t {
    // Every filter: requests are checked and pages told what to hide.
    All,
    // What element hiding needs: the cosmetic filters and the exceptions that turn hiding off for a page. Such an
    // engine blocks no request (`check` finds no match), for a caller whose requests are blocked elsewhere.
    ElementHiding,
};

class Engine {
public:
    explicit Engine(const FilterSet& set);
    explicit Engine(FilterSet&& set);
    ~Engine();
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;

    CheckResult check(const Request& request, AlreadyMatched already = AlreadyMatched::No) const;

    CosmeticResources cosmetic_resources(std::string_view page_url) const;

    // Generic selectors keyed by the given class names and element ids, without the given exception selectors,
    // classes first, in the order given.
    std::vector<std::string> hidden_class_id_selectors(std::span<std::string const> classes,
        std::span<std::string const> ids, const std::unordered_set<std::string>& exceptions) const;

    std::vector<uint8_t> serialize() const;
    // Reads the form `serialize` writes, keeping the parts asked for. Every length is checked against the bytes that
    // remain, and every filter is checked whether kept or not.
    [[nodiscard]] static std::expected<Engine, DeserializeError> deserialize(
        std::span<const uint8_t> bytes, EngineParts parts = EngineParts::All);

    size_t network_filter_count() const;
    size_t cosmetic_filter_count() const;
    // Whether any generic selector is keyed by a class name or an element id, that is, whether a page's classes and
    // ids can be answered with anything.
    bool hides_by_class_or_id() const;
    // The class names ('.') and element ids ('#') that key generic selectors, each once, in no particular order.
    std::vector<std::pair<char, std::string_view>> generic_keys() const;
    // How many generic selectors a class name or an element id keys, and those selectors, in the list's order.
    size_t keyed_generic_count() const;
    std::vector<std::string_view> keyed_generic_selectors() const;

private:
    struct Impl;
    explicit Engine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace wayvane_adblock::engine
