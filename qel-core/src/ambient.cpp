#include "qel_core/ambient.hpp"

#include "qel_base/number_text.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/signal.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace qel_core::ambient {

namespace {

std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

} // namespace

bool is_rtl_language(std::string_view tag)
{
    std::string lowered = lower_ascii(tag);
    std::replace(lowered.begin(), lowered.end(), '_', '-');
    std::string_view rest = lowered;
    std::string_view language = rest.substr(0, rest.find('-'));
    static constexpr std::array<std::string_view, 12> rtl_languages
        = { "ar", "he", "iw", "fa", "ur", "ps", "sd", "ug", "yi", "dv", "ckb", "syr" };
    static constexpr std::array<std::string_view, 5> rtl_scripts = { "arab", "hebr", "thaa", "syrc", "nkoo" };
    size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
        std::string_view subtags = rest.substr(dash + 1);
        while (!subtags.empty()) {
            std::string_view subtag = subtags.substr(0, subtags.find('-'));
            if (subtag.size() == 4)
                return std::find(rtl_scripts.begin(), rtl_scripts.end(), subtag) != rtl_scripts.end();
            if (subtag.size() == subtags.size())
                break;
            subtags.remove_prefix(subtag.size() + 1);
        }
    }
    return std::find(rtl_languages.begin(), rtl_languages.end(), language) != rtl_languages.end();
}

uint8_t locale_rtl_cached()
{
    CoreState& state = core_state_app();
    if (state.locale_rtl_cache == 2) {
        const char* value = std::getenv("QEL_LOCALE");
        state.locale_rtl_cache = value && is_rtl_language(value) ? 1 : 0;
    }
    return state.locale_rtl_cache;
}

void set_node_number(NodeId node, double value)
{
    auto numbers = core_state_app().node_numbers.borrow_mut();
    std::erase_if(*numbers, [&](const auto& entry) { return entry.second == node; });
    numbers->emplace_back(value, node);
}

std::vector<std::pair<double, NodeId>> node_numbers_snapshot()
{
    return *core_state_app().node_numbers.borrow();
}

AmbientRecord ambient_for_window(NodeId root)
{
    CoreState& state = core_state_app();
    {
        auto table = state.ambient_table.borrow();
        for (const auto& [window, record] : *table) {
            if (window == root)
                return record;
        }
    }
    double safe_top = 0;
    if (const char* value = std::getenv("QEL_SAFE_AREA_TOP")) {
        if (auto parsed = qel::parse_double(value); parsed && std::isfinite(*parsed))
            safe_top = *parsed;
    }
    AmbientRecord record = qel_reactive::with_owner(qel_reactive::root_owner(), [&] {
        return AmbientRecord {
            qel_reactive::create_signal<uint8_t>(255).key(),
            qel_reactive::create_signal<uint8_t>(255).key(),
            qel_reactive::create_signal(false).key(),
            qel_reactive::create_signal(safe_top).key(),
        };
    });
    state.ambient_table.borrow_mut()->emplace_back(root, record);
    return record;
}

void ambient_add_override(NodeId window)
{
    core_state_app().ambient_overrides.borrow_mut()->push_back(window);
}

void ambient_remove_overrides(NodeId window)
{
    std::erase(*core_state_app().ambient_overrides.borrow_mut(), window);
}

} // namespace qel_core::ambient
