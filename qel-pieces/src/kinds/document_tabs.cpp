/*
 * Packs the labels and callables of a tabbed view into a piece record. None of the callables runs
 * here; tabs, titles and content are left to whoever uses the record.
 */
#include "qel_pieces/kinds/document_tabs.hpp"

namespace qel_pieces {

PieceRecord<DocumentTabsProps> document_tabs(LocalizedText new_tab_label, LocalizedText close_label,
    qel::SharedFn<std::vector<std::string>()> tabs, qel::SharedFn<std::string(std::string_view key)> title,
    qel::SharedFn<PieceBox(std::string key)> content)
{
    DocumentTabsProps props;
    props.new_tab_label = localized(std::move(new_tab_label));
    props.close_label = localized(std::move(close_label));
    props.tabs = std::move(tabs);
    props.title = std::move(title);
    props.content = std::move(content);
    return piece_record(std::move(props));
}

} // namespace qel_pieces
