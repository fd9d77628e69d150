#include "chrome/tab_drop.hpp"

#include "qel_base/utf8.hpp"

#include <algorithm>

namespace qelapp::chrome {

std::string document_tab_payload(uint64_t strip, std::string_view tab)
{
    return std::to_string(strip) + ":" + std::string(tab);
}

uint8_t document_tab_drop_accept(const TabDropOffer& offer)
{
    if (!offer.from_this_application)
        return 0;
    bool offered = std::ranges::any_of(offer.types, [](const std::string& type) { return type == document_tab_type; });
    return offered ? 2 : 0;
}

bool document_tab_drop(const TabDropTarget& target, std::vector<std::pair<std::string, std::string>> items)
{
    auto item = std::ranges::find_if(items, [](const auto& entry) { return entry.first == document_tab_type; });
    if (item == items.end())
        return false;
    std::string_view payload = item->second;
    if (!qel::utf8::is_valid(payload))
        return false;
    std::string prefix = std::to_string(target.strip) + ":";
    if (!payload.starts_with(prefix))
        return false;
    std::string_view dragged = payload.substr(prefix.size());
    std::vector<std::string> order = target.model.order.get_untracked();
    auto at = std::ranges::find(order, target.tab);
    if (at == order.end())
        return false;
    return browser::move_tab_id(target.model, dragged, size_t(at - order.begin()));
}

TabDropOffer tab_drop_offer(const qel_spec::TransferPayload& hovering)
{
    TabDropOffer offer;
    for (const qel_spec::TransferItem& item : hovering) {
        for (const qel_spec::Representation& representation : item.representations) {
            offer.types.push_back(representation.mime_type);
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
            std::string text;
            if (representation.data)
                text.assign(representation.data->begin(), representation.data->end());
            items.emplace_back(representation.mime_type, std::move(text));
        }
    }
    return items;
}

} // namespace qelapp::chrome
