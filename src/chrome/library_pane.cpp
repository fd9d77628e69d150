/*
 * Builds the pane that shows bookmarks, history or downloads under one shared search field. The
 * section signal decides which list, section button and placeholder are shown, and it is tied in
 * both directions to the window's library page. Each list derives its rows from a signal filled by
 * the library or the downloads code, keys them by record id, and gives each row piece a signal of
 * its record, so that texts and ids follow a changed record. History rows also carry a date group,
 * whose keys reach the section headers through a cell shared by the row source and the section
 * lookup.
 */
#include "chrome/library_pane.hpp"

#include "browser/navigation.hpp"
#include "browser/tabs.hpp"
#include "chrome/pieces.hpp"
#include "chrome/site_tile.hpp"
#include "downloads/downloads.hpp"
#include "library/completions.hpp"
#include "library/jobs.hpp"
#include "library/list_reads.hpp"
#include "library/resources.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_localization/localizer.hpp"
#include "qel_part_preferences/clipboard.hpp"
#include "qel_piece_webview/browsing.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/image.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/list.hpp"
#include "qel_pieces/kinds/picker.hpp"
#include "qel_pieces/kinds/progress.hpp"
#include "qel_pieces/kinds/text_field.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/watch.hpp"
#include "qel_spec/color.hpp"
#include "wayvane_model/address.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qelapp::chrome {

namespace {

using qel_model::BookmarkRecord;
using qel_model::HistoryRecord;
using qel_persistence::ModelKey;
using qel_pieces::Alignment;
using qel_pieces::FillAxes;
using qel_pieces::Insets;
using store::Download;
using wayvane_model::DateGroup;

// A history row: the record, held in the answer it came with, and its date group's key, computed when the list read
// its rows. Rows are equal by content, so that a row a new answer repeats leaves its shown piece alone.
struct HistoryRow {
    std::shared_ptr<const HistoryRecord> record;
    uint64_t group { 0 };
    friend bool operator==(const HistoryRow& a, const HistoryRow& b)
    {
        // The same pointer settles equality without comparing contents; two different pointers are
        // equal when both records exist and match. Two empty pointers are equal as well.
        return a.group == b.group && (a.record == b.record || (a.record && b.record && *a.record == *b.record));
    }
};

using SectionKeys = std::shared_ptr<qel::BorrowCell<std::vector<uint64_t>>>;

// Keys below this belong to the relative groups: 0 is today, 1 is yesterday and 2 to 8 are the
// weekdays. Dates start here, so the two ranges cannot collide. date_group_key and
// date_group_of_key both rely on it.
constexpr uint64_t first_date_key = 16;
constexpr qel_spec::Symbol close_symbol = qel_spec::Symbol::Close;

// The text is copied into a string because the ElementId it comes from is a temporary that ends
// with the return statement.
std::string keyed_text(std::string_view family, uint64_t key)
{
    return std::string(keyed_element(family, key).view());
}

std::string keyed_text(std::string_view family, std::string_view key)
{
    return std::string(qel_pieces::keyed_id(declared_id(family), key).view());
}

// Text made only of white space counts as blank, both for an empty search and for a missing title.
bool blank(std::string_view text)
{
    return qel::utf8::trim(text).empty();
}

// The empty-state text: "no_matches" while a search is typed, else the section's own.
std::string empty_text(const Signal<std::string>& search, std::string_view empty_key)
{
    return resolve(blank(search.get()) ? empty_key : std::string_view("no_matches"));
}

// The label exists only while `empty` answers true. `id` is copied into a string inside the
// closure, because the builder may run long after the caller's view has ended. The text is
// computed inside the label, so typing a search can switch it from the section's own message to
// "no_matches" without rebuilding the label.
PieceBox empty_state(
    Signal<std::string> search, std::string_view id, std::string empty_key, qel::SharedFn<bool()> empty)
{
    return when([empty] { return empty(); },
        [search, id = std::string(id), empty_key] {
            return box_record(
                qel_pieces::label(qel_core::text_from_fn([search, empty_key] { return empty_text(search, empty_key); }))
                    .dim()
                    .wrap()
                    .text_alignment(qel_pieces::TextAlignment::Center)
                    .element_id(element(id))
                    .padding(24)
                    .alignment(Alignment::Center)
                    .fill(FillAxes::Both));
        });
}

// A history or bookmark row: the site tile beside the title over the address.
PieceBox site_row(qel::SharedFn<std::string()> title, qel::SharedFn<std::string()> url)
{
    // Title and address come in as functions and are called inside the label texts, so that a row
    // whose record changes updates its labels in place.
    auto texts = column(boxes(box_record(qel_pieces::label(qel_core::text_from_fn([title] { return title(); }))),
                            box_record(qel_pieces::label(qel_core::text_from_fn([url] { return url(); }))
                                           .font(qel_spec::TextFont { qel_spec::TextStyle::Caption1 })
                                           .dim())),
        2);
    return box_record(
        row(boxes(build_site_tile(url, 28), expand(std::move(texts), true, false)), 10).fill(FillAxes::Horizontal));
}

// Fills in the item by hand, with the text's key as its id. The id therefore stays the same in
// every locale, but a key may be used only once per menu if ids are to stay distinct there.
qel_pieces::MenuItem menu_item(std::string_view key, std::function<void()> action)
{
    qel_pieces::MenuItem item;
    item.id = std::string(key);
    item.label = text(key);
    item.action = qel::SharedFn<void()>(std::move(action));
    return item;
}

// Opens the address in a new selected tab and closes the pane.
void open_in_new_tab(const Browser& browser, const std::string& url)
{
    browser::insert_new_tab(
        browser, browser::NewTab { std::nullopt, url, {}, false, false }, browser::Select::Foreground);
    browser.library_section.set(browser::LibrarySection::Closed);
}

void open_in_selected_tab(const Browser& browser, const std::string& url)
{
    browser::navigate_selected(browser, url, true);
}

// These two overloads let open_row_in_selected_tab read both a plain vector, as bookmarks are
// held, and a shared one, as history is held. The shared pointer must not be null, which is why
// build_history_list starts its signal with an empty vector.
template<typename Record> const std::vector<Record>& all_records(const std::vector<Record>& records)
{
    return records;
}

template<typename Record>
const std::vector<Record>& all_records(const std::shared_ptr<const std::vector<Record>>& records)
{
    return *records;
}

// A row's id is its record's; the record may have gone by the time the row is activated.
template<typename Records> auto open_row_in_selected_tab(const Browser& browser, Signal<Records> records)
{
    return [browser, records](const uint64_t& id) {
        // The address is copied out of the read, and the navigation starts only after the read has
        // ended, so the list is not held while the browser acts. The id is compared after the same
        // cast to uint64_t that the list sources use for their keys. When no record has it, the
        // activation does nothing.
        std::optional<std::string> url = records.with([&](const Records& held) {
            for (const auto& r : all_records(held)) {
                if (uint64_t(r.id.value) == id)
                    return std::optional<std::string>(r.url);
            }
            return std::optional<std::string>();
        });
        if (url)
            open_in_selected_tab(browser, *url);
    };
}

// ---- History ----

std::vector<HistoryRow> grouped_history(const library::SharedHistory& records, const SectionKeys& keys)
{
    // Time and offset are read once for the whole pass, so that all its rows are grouped against
    // the same moment. Reading them per record could split equal days into different groups when
    // midnight falls in between.
    int64_t now = library::unix_millis_now();
    int64_t offset = library::local_utc_offset_seconds();
    std::vector<HistoryRow> rows;
    rows.reserve(records->size());
    // Runs parallel to `rows`: the entry at a position is the group of the row at that position.
    // It is built locally and moved into the shared cell at the end, so the section lookup finds a
    // complete set and the cell is borrowed only briefly.
    std::vector<uint64_t> groups;
    groups.reserve(records->size());
    for (const HistoryRecord& record : *records) {
        uint64_t group = date_group_key(wayvane_model::date_group(record.last_visit, now, offset));
        // The aliasing constructor points at one record but shares ownership of the whole vector.
        // Nothing is copied, and the answer stays alive until the last row taken from it is gone.
        rows.push_back(HistoryRow { std::shared_ptr<const HistoryRecord>(records, &record), group });
        groups.push_back(group);
    }
    *keys->borrow_mut() = std::move(groups);
    return rows;
}

std::vector<qel_pieces::MenuItem> history_menu(const Browser& browser, const HistoryRecord& record)
{
    // The entries capture copies of the address and id, not the record reference, which need not
    // outlive this call.
    std::string url = record.url;
    int64_t id = record.id.value;
    std::vector<qel_pieces::MenuItem> items;
    items.push_back(menu_item("open_in_new_tab", [browser, url] { open_in_new_tab(browser, url); }));
    items.push_back(menu_item("copy_link", [url] { qel_part_preferences::copy_text_to_clipboard(url); }));
    items.push_back(qel_pieces::menu_separator());
    items.push_back(menu_item("delete_history_item", [id] { delete_history_entry(id); }));
    return items;
}

PieceBox history_row_piece(const Chrome& chrome, Signal<HistoryRow> entry)
{
    Browser browser = chrome.browser;
    // Returns a copy of the record, so the menu builder does not hold the row's signal. It
    // dereferences the pointer, so a row must carry a record; the rows of grouped_history do.
    auto record = [entry] { return entry.with([](const HistoryRow& r) { return *r.record; }); };
    auto content = site_row(
        [entry] {
            return entry.with([](const HistoryRow& r) { return library_row_title(r.record->title, r.record->url); });
        },
        [entry] { return entry.with([](const HistoryRow& r) { return library_row_subtitle(r.record->url); }); });
    std::vector<PieceBox> parts = boxes(expand(std::move(content), true, false));
    // The delete button is added only where the tree reports no support for swipe actions on list
    // rows. The context menu offers the deletion in either case. The button reads the row
    // untracked when it is pressed, so it deletes the record the row shows at that moment.
    if (qel_core::tree::tree_supports(qel_core::tree::Feature::ListSwipeActions)
        == qel_core::tree::FeatureSupport::None) {
        parts.push_back(box_record(
            qel_pieces::button(text("delete_history_item"))
                .image_asset(theme_icon(close_symbol))
                .flat()
                .icon_only()
                .action([entry] { delete_history_entry(entry.get_untracked().record->id.value); })
                .element_id_fn(
                    [entry] { return keyed_text("history_remove", uint64_t(entry.get().record->id.value)); })));
    }
    return box_record(
        row(std::move(parts), 6)
            .fill(FillAxes::Horizontal)
            .padding(Insets { 6, 8, 6, 4 })
            .element_id_fn([entry] { return keyed_text("history_row", uint64_t(entry.get().record->id.value)); })
            .context_menu_fn([browser, record] { return history_menu(browser, record()); }));
}

// ---- Bookmarks ----

std::vector<qel_pieces::MenuItem> bookmark_menu(const Browser& browser, const BookmarkRecord& record)
{
    std::string url = record.url;
    int64_t id = record.id.value;
    std::vector<qel_pieces::MenuItem> items;
    items.push_back(menu_item("open_in_new_tab", [browser, url] { open_in_new_tab(browser, url); }));
    items.push_back(menu_item("copy_link", [url] { qel_part_preferences::copy_text_to_clipboard(url); }));
    items.push_back(qel_pieces::menu_separator());
    // The id is captured by value, so the entry still names this bookmark after the row has
    // changed or gone. The report kind differs from the silent one that delete_history_entry
    // passes.
    items.push_back(menu_item("remove_bookmark", [id] {
        library::complete_write(
            library::submit_delete_bookmark(library::library_jobs_worker(), id), library::WriteReport::BookmarkToggle);
    }));
    return items;
}

// Built like a history row but without a button of its own, so removal is offered through the
// context menu. Each text reads the bookmark signal separately, and the element id is a function
// too, so that it follows the record.
PieceBox bookmark_row_piece(const Chrome& chrome, Signal<BookmarkRecord> bookmark)
{
    Browser browser = chrome.browser;
    auto content = site_row(
        [bookmark] { return bookmark.with([](const BookmarkRecord& b) { return library_row_title(b.title, b.url); }); },
        [bookmark] { return bookmark.with([](const BookmarkRecord& b) { return library_row_subtitle(b.url); }); });
    return box_record(
        qel_pieces::piece_record(std::move(content))
            .padding(Insets { 6, 8, 6, 4 })
            .element_id_fn([bookmark] { return keyed_text("bookmark_row", uint64_t(bookmark.get().id.value)); })
            .context_menu_fn([browser, bookmark] { return bookmark_menu(browser, bookmark.get_untracked()); }));
}

// ---- Downloads ----

std::string download_key(const Download& download)
{
    return std::to_string(download.id);
}

std::string status_line(const Download& download)
{
    downloads::StatusText status = downloads::download_status_text(download);
    // The status is either finished text or a message still to be resolved in the current locale.
    // Whatever is not a string is taken to be a LocalizedText; std::get would throw for a third
    // alternative, so a new one needs its own branch here.
    if (auto* plain = std::get_if<std::string>(&status))
        return *plain;
    return qel_localization_ui::localized_text_resolve(std::get<qel_localization_ui::LocalizedText>(status));
}

PieceBox download_row_piece(Signal<Download> download)
{
    // Reads the download each time it is called, so the ids built from it follow the row's record.
    // The families differ while the key is the same, which keeps the parts of one row apart.
    auto id_text = [download](std::string_view family) { return keyed_text(family, download_key(download.get())); };
    auto name = box_record(qel_pieces::label(qel_core::text_from_fn([download] {
        return download.get().name;
    })).element_id_fn([id_text] { return id_text("download_name"); }));
    auto status
        = box_record(qel_pieces::label(qel_core::text_from_fn([download] { return status_line(download.get()); }))
                         .font(qel_spec::TextFont { qel_spec::TextStyle::Caption1 })
                         .dim()
                         .element_id_fn([id_text] { return id_text("download_status"); }));
    auto progress = when(
        [download] {
            // The bar is shown only for a running download whose total is known and not zero,
            // since the fraction below divides by that total.
            return download.with([](const Download& d) { return store::is_running(d) && d.total && *d.total != 0; });
        },
        [download] {
            auto fraction = qel_pieces::ValueSource<double>::computed(qel::SharedFn<double()>([download] {
                // Receiving 50 of 200 bytes gives 0.25, and 250 of 200 is held at 1.0, because
                // more may arrive than was announced. The fallback of 1 covers a total that
                // disappears while the bar is still there to be recomputed.
                return download.with(
                    [](const Download& d) { return std::min(1.0, double(d.received) / double(d.total.value_or(1))); });
            }));
            return box_record(qel_pieces::progress_bar(std::move(fraction)).fill(FillAxes::Horizontal));
        });
    auto texts = column(boxes(std::move(name), std::move(status), std::move(progress)), 2).fill(FillAxes::Horizontal);
    // One button serves both states: its text is "cancel" while the download runs and
    // "remove_download" afterwards. The press calls remove_download either way, with the record as
    // it stands at that moment.
    auto action = box_record(qel_pieces::button(qel_core::text_from_fn([download] {
        return resolve(store::is_running(download.get()) ? "cancel" : "remove_download");
    }))
                                 .image_asset(theme_icon(close_symbol))
                                 .flat()
                                 .icon_only()
                                 .action([download] { downloads::remove_download(download.get_untracked()); })
                                 .element_id_fn([id_text] { return id_text("download_dismiss"); }));
    return box_record(row(boxes(expand(box_record(std::move(texts)), true, false), std::move(action)), 8)
                          .fill(FillAxes::Horizontal)
                          .padding(Insets { 6, 4, 6, 4 })
                          .element_id_fn([id_text] { return id_text("download_row"); }));
}

// The list and its empty state share the same area as layers. The list stays built while the
// message shows, so rows can appear in it without the area being built again.
template<typename P> PieceBox list_area(P list, PieceBox empty)
{
    return box_record(
        layers(boxes(box_record(std::move(list).fill(FillAxes::Both)), std::move(empty))).fill(FillAxes::Both));
}

// ---- The pane ----

std::string_view section_key_text(uint64_t section)
{
    // A value that is neither bookmarks nor history counts as downloads here, and equally in
    // search_placeholder_key, section_buttons and the list choice in build_library_pane. A new
    // section needs a branch in each of them, an entry in the picker's options and a place in the
    // range that bind_pane_section accepts.
    return section == bookmarks_section ? "bookmarks" : section == history_section ? "history" : "downloads";
}

std::string_view search_placeholder_key(uint64_t section)
{
    return section == bookmarks_section ? "search_bookmarks"
        : section == history_section    ? "search_history"
                                        : "search_downloads";
}

PieceBox section_buttons(const LibraryPane& pane)
{
    Signal<uint64_t> section = pane.section;
    // The button is built anew when the section changes, and bookmarks have none. Clearing history
    // goes through a dialog first, while clearing downloads acts at once and is enabled only while
    // downloads_clearable answers true.
    return keyed([section] { return section.get(); },
        [](uint64_t shown) -> PieceBox {
            if (shown == history_section) {
                return box_record(qel_pieces::button(text("clear_history_button"))
                                      .action([] { library::clear_history_dialog(); })
                                      .element_id(element("clear_history")));
            }
            if (shown != bookmarks_section) {
                return box_record(qel_pieces::button(text("clear_downloads"))
                                      .enabled_fn([] { return downloads::downloads_clearable(); })
                                      .action([] { downloads::clear_finished_downloads(); })
                                      .element_id(element("clear_downloads")));
            }
            return empty_piece();
        });
}

// The pane's section follows the window's library page while it names a section, and the page follows the picker.
void bind_pane_section(const Browser& browser, const LibraryPane& pane)
{
    // The two effects feed each other, and set_if_changed ends the circle: the picker changes the
    // section, the second effect writes the page, the first then finds the section already equal
    // and nothing more happens. A plain set could keep them notifying each other. The values are
    // cast directly between the enum and the section numbers, so both must keep the same order.
    Signal<browser::LibrarySection> page = browser.library_section;
    Signal<uint64_t> section = pane.section;
    qel_reactive::deferred_effect([page] { return page.get(); },
        [section](browser::LibrarySection value) {
            // A page value above downloads_section names no section. It is ignored, so the pane
            // keeps the section it last showed.
            if (uint64_t(value) <= downloads_section)
                section.set_if_changed(uint64_t(value));
        });
    qel_reactive::deferred_effect([section] { return section.get(); },
        [page](uint64_t value) {
            // The upper bound keeps an out-of-range section from being cast to a page that is not
            // one of the lists.
            page.set_if_changed(browser::LibrarySection(std::min<uint64_t>(value, downloads_section)));
        });
}

// Switching sections shows the new one unfiltered, with the search closed; the first run leaves the state alone.
void library_page_reset_effect(const LibraryPane& pane)
{
    qel_reactive::deferred_effect([section = pane.section] { return section.get(); },
        [search = pane.search, open = pane.search_open](uint64_t) {
            // Nothing is written when the search is already empty and closed, so an unfiltered
            // switch does not make the readers of these signals run again.
            search.set_if_changed(std::string());
            open.set_if_changed(false);
        });
}

} // namespace

// Packs a group into one number that serves as a section's identity, which is what the list
// compares. Thursday, weekday 3, becomes 5, and the date 20000 becomes 20016. Weekdays above 6 are
// held at 6 and negative dates at 0, so neither can slip into another kind's range. The numbers
// are not in order of time and must not be sorted by.
uint64_t date_group_key(const DateGroup& group)
{
    return std::visit(
        [](const auto& g) -> uint64_t {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, DateGroup::Today>)
                return 0;
            else if constexpr (std::is_same_v<G, DateGroup::Yesterday>)
                return 1;
            else if constexpr (std::is_same_v<G, DateGroup::Weekday>)
                return 2 + uint64_t(std::min<uint8_t>(g.weekday, 6));
            else
                return first_date_key + uint64_t(std::max<int64_t>(g.local_date, 0));
        },
        group.value);
}

// The inverse of date_group_key, used when a header has only the key: 5 gives weekday 3 and 20016
// gives the date 20000. Keys 9 to 15 are not produced there and come out as weekday 6. A value
// that was clamped when packed comes back clamped.
DateGroup date_group_of_key(uint64_t key)
{
    if (key == 0)
        return DateGroup { DateGroup::Today {} };
    if (key == 1)
        return DateGroup { DateGroup::Yesterday {} };
    if (key < first_date_key)
        return DateGroup { DateGroup::Weekday { uint8_t(std::min<uint64_t>(key - 2, 6)) } };
    return DateGroup { DateGroup::Date { int64_t(key - first_date_key) } };
}

std::string history_date_label(const DateGroup& group)
{
    static constexpr std::string_view weekdays[]
        = { "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday" };
    return std::visit(
        [](const auto& g) -> std::string {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, DateGroup::Today>)
                return resolve("today");
            else if constexpr (std::is_same_v<G, DateGroup::Yesterday>)
                return resolve("yesterday");
            else if constexpr (std::is_same_v<G, DateGroup::Weekday>)
                return resolve(weekdays[std::min<uint8_t>(g.weekday, 6)]);
            else
                return qel_localization::format_datetime(
                    qel_localization::DateTimeStyle::YearMonthDate, double(g.local_date) * 86400.0);
        },
        group.value);
}

// A page without a title, or with one of only white space, is shown by the short form of its
// address, so the row is not left without a name. A title that has any text is returned as it is,
// untrimmed.
std::string library_row_title(std::string_view title, std::string_view url)
{
    if (!blank(title))
        return std::string(title);
    return wayvane_model::address_display_text(url, wayvane_model::AddressForm::Short);
}

std::string library_row_subtitle(std::string_view url)
{
    return wayvane_model::address_display_text(url, wayvane_model::AddressForm::Full);
}

// The deletion takes a list of keys, so the one id is wrapped into a vector and handed to the
// library's worker. Nothing is taken out of the shown list here; the row stays until the records
// signal brings a list without it.
void delete_history_entry(int64_t id)
{
    std::vector<ModelKey> keys { qel_model::record_key(qel_model::RecordId { id }) };
    library::complete_write(library::submit_delete_history_entries(library::library_jobs_worker(), std::move(keys)),
        library::WriteReport::Silent);
}

PieceBox build_history_list(const Chrome& chrome, Signal<std::string> search)
{
    Browser browser = chrome.browser;
    auto records
        = qel_reactive::create_signal<library::SharedHistory>(std::make_shared<const std::vector<HistoryRecord>>());
    // The search signal goes to the resource itself, so the records that arrive are used without a
    // further filter here. Bookmarks and downloads are filtered in their own builders instead.
    library::recent_history_resource(search, records);
    // Shared by the two closures below: the source refills it whenever it computes the rows, and
    // the section lookup reads it by position.
    auto keys = std::make_shared<qel::BorrowCell<std::vector<uint64_t>>>();
    auto source = qel_pieces::list_source([records, keys] { return grouped_history(records.get(), keys); },
        [](const HistoryRow& r) { return uint64_t(r.record->id.value); });
    auto list
        = qel_pieces::list_new(std::move(source),
            [chrome](const qel_pieces::CellRecord<HistoryRow, uint64_t>& cell) {
                return history_row_piece(chrome, cell.row);
            })
              .on_row_activate(open_row_in_selected_tab(browser, records))
              .sections(
                  [keys](uint64_t position) {
                      auto held = keys->borrow();
                      // A position past the end answers 0, the key for today, instead of reading
                      // outside the vector. This also covers the time before the rows were first
                      // computed, when the cell is still empty.
                      return position < held->size() ? (*held)[position] : uint64_t(0);
                  },
                  [](const qel_pieces::SectionHeaderContext& header) {
                      // The header reads its key through a signal, so a header that is given
                      // another section changes its text without being rebuilt.
                      Signal<uint64_t> key = header.section_key;
                      return box_record(qel_pieces::label(
                          qel_core::text_from_fn([key] { return history_date_label(date_group_of_key(key.get())); }))
                                            .weight(6)
                                            .padding(Insets { 10, 8, 4, 8 }));
                  })
              .element_id(element("history_list"));
    return list_area(std::move(list), empty_state(search, "history_empty", "history_empty", [records] {
        return records.with([](const library::SharedHistory& rows) { return rows->empty(); });
    }));
}

PieceBox build_bookmarks_list(const Chrome& chrome, Signal<std::string> search)
{
    Browser browser = chrome.browser;
    auto bookmarks = qel_reactive::create_signal<std::vector<BookmarkRecord>>(std::vector<BookmarkRecord> {});
    library::bookmarks_resource(bookmarks);
    // The search text is applied as typed (lower-cased, not trimmed).
    auto shown = [search, bookmarks] {
        // Lower-cased once before the loop, since each bookmark is compared with the same text.
        // Both the search and the bookmarks are read here, so a change of either computes the rows
        // again.
        std::string lower = qel::utf8::to_lower(search.get());
        std::vector<BookmarkRecord> kept;
        bookmarks.with([&](const std::vector<BookmarkRecord>& all) {
            for (const auto& b : all) {
                if (library::bookmark_matches(b, lower))
                    kept.push_back(b);
            }
        });
        return kept;
    };
    auto source = qel_pieces::list_source(shown, [](const BookmarkRecord& b) { return uint64_t(b.id.value); });
    // Activation looks the id up in the unfiltered bookmarks, so it does not depend on what the
    // search currently lets through.
    auto list = qel_pieces::list_new(std::move(source),
        [chrome](const qel_pieces::CellRecord<BookmarkRecord, uint64_t>& cell) {
            return bookmark_row_piece(chrome, cell.row);
        })
                    .on_row_activate(open_row_in_selected_tab(browser, bookmarks))
                    .element_id(element("bookmarks_list"));
    return list_area(std::move(list),
        empty_state(search, "bookmarks_empty", "bookmarks_empty", [shown] { return shown().empty(); }));
}

PieceBox build_downloads_list(const Chrome&, Signal<std::string> search)
{
    downloads::DownloadsSignal all = downloads::downloads_state();
    // Serves both as the row source and as the test for the empty state, so the message appears
    // when the search leaves nothing over as well as when there are no downloads.
    auto shown = [search, all] {
        return all.with(
            [&](const downloads::DownloadList& list) { return downloads::downloads_matching(list, search.get()); });
    };
    auto source = qel_pieces::list_source(shown, [](const Download& d) { return d.id; });
    auto list = qel_pieces::list_new(std::move(source),
        [](const qel_pieces::CellRecord<Download, uint64_t>& cell) { return download_row_piece(cell.row); })
                    .on_row_activate([all](const uint64_t& id) {
                        // Only a finished download has a file to open.
                        std::optional<std::string> location = all.with([&](const downloads::DownloadList& list) {
                            // Also requires a location, since a finished record without one has
                            // nothing to open. The location is copied out, and the file is opened
                            // only after the read has ended.
                            for (const auto& d : list) {
                                if (d.id == id && store::is_done(d) && !d.location.empty())
                                    return std::optional<std::string>(d.location);
                            }
                            return std::optional<std::string>();
                        });
                        if (location)
                            qel_piece_webview::browsing::open_externally(*location);
                    })
                    .element_id(element("downloads_list"));
    return list_area(std::move(list),
        empty_state(search, "downloads_empty", "downloads_empty", [shown] { return shown().empty(); }));
}

LibraryPane library_pane_new(const Chrome& chrome)
{
    // The effects in bind_pane_section act on later changes only, so the first section has to be
    // taken from the window's page here. A page that names no section starts the pane on
    // bookmarks.
    auto page = uint64_t(chrome.browser.library_section.get_untracked());
    return LibraryPane { qel_reactive::create_signal<uint64_t>(page <= downloads_section ? page : bookmarks_section),
        qel_reactive::create_signal<std::string>(std::string()), qel_reactive::create_signal<bool>(false) };
}

PieceBox build_library_pane(const Chrome& chrome)
{
    return build_library_pane(chrome, library_pane_new(chrome));
}

PieceBox build_library_pane(const Chrome& chrome, const LibraryPane& pane)
{
    Browser browser = chrome.browser;
    // Called once per built pane. Building two panes on the same LibraryPane would tie the same
    // signals to the page twice.
    bind_pane_section(browser, pane);
    library_page_reset_effect(pane);

    // The labels are resolved inside the function, not once in advance, so that they can follow
    // the locale. The order of this list is the order of the picker's buttons.
    qel::SharedFn<qel_pieces::PickerOptions<uint64_t>()> options([] {
        qel_pieces::PickerOptions<uint64_t> list;
        for (uint64_t section : { bookmarks_section, history_section, downloads_section })
            list.push_back({ section, resolve(section_key_text(section)) });
        return list;
    });
    auto picker = box_record(qel_pieces::picker<uint64_t>(options, pane.section, qel_pieces::PickerStyle::Buttons)
                                 .element_id(element("library_page"))
                                 .fill(FillAxes::Horizontal));
    // Only writes the window's library page; the pane's own section and search are not touched by
    // the button itself.
    auto done = box_record(qel_pieces::button(text("done"))
                               .action([page = browser.library_section] { page.set(browser::LibrarySection::Closed); })
                               .element_id(element("library_done")));
    Signal<uint64_t> section = pane.section;
    auto search = box_record(qel_pieces::text_field(pane.search)
                                 .placeholder_fn([section] { return resolve(search_placeholder_key(section.get())); })
                                 .element_id(element("library_search"))
                                 .fill(FillAxes::Horizontal));
    auto header = row(boxes(expand(std::move(picker), true, false), std::move(done)), 8).fill(FillAxes::Horizontal);
    // The section's own button sits under the search field, at the trailing end, so the field keeps the pane's width.
    auto tools
        = column(boxes(std::move(search),
                     box_record(qel_pieces::piece_record(section_buttons(pane)).alignment(Alignment::TopTrailing))),
            6)
              .fill(FillAxes::Horizontal);
    Signal<std::string> text_signal = pane.search;
    // A change of section builds the other list from scratch, while the search field above stays
    // and hands its one signal to whichever list is shown.
    PieceBox lists = keyed([section] { return section.get(); },
        [chrome, text_signal](uint64_t shown) {
            if (shown == bookmarks_section)
                return build_bookmarks_list(chrome, text_signal);
            if (shown == history_section)
                return build_history_list(chrome, text_signal);
            return build_downloads_list(chrome, text_signal);
        });
    // The lists are the part expanded in both directions, so they take the height that the header
    // and the tools leave.
    return box_record(
        column(boxes(box_record(std::move(header).padding(Insets { 8, 8, 4, 8 })),
                   box_record(std::move(tools).padding(Insets { 4, 8, 8, 8 })), expand(std::move(lists), true, true)),
            0)
            .fill(FillAxes::Both)
            .element_id(element("library_pane")));
}

} // namespace qelapp::chrome
