#include "qel_core/conformance.hpp"

#include <algorithm>

namespace qel_core::conformance {

void set_url_capture(bool on)
{
    auto record = core_state_app().conformance.borrow_mut();
    record->opened_urls = on ? std::optional<std::vector<std::string>>(std::in_place) : std::nullopt;
}

void set_second_capture(bool on)
{
    auto record = core_state_app().conformance.borrow_mut();
    record->second_capture = on ? std::optional<std::vector<std::string>>(std::in_place) : std::nullopt;
}

bool offer_opened_url(std::string_view url)
{
    auto record = core_state_app().conformance.borrow_mut();
    if (!record->opened_urls)
        return false;
    record->opened_urls->emplace_back(url);
    return true;
}

std::optional<std::vector<std::string>> captured_urls()
{
    return core_state_app().conformance.borrow()->opened_urls;
}

void set_case_record(std::shared_ptr<void> record)
{
    std::shared_ptr<void> old;
    {
        auto guard = core_state_app().conformance.borrow_mut();
        old = std::exchange(guard->current_case, std::move(record));
    }
}

void conformance_copy_entries(std::vector<std::pair<std::string, std::string>>& out)
{
    auto record = core_state_app().conformance.borrow();
    for (const auto& entry : record->entries) {
        bool held = std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == entry.first; });
        if (!held)
            out.push_back(entry);
    }
}

} // namespace qel_core::conformance
