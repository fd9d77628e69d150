// What address-bar text means, and the forms in which addresses and sites are shown.
// Pure functions over text: no state, no input or output, no locale. Addresses are parsed and serialised only by
// the URL parser (qel_url), never assembled by hand from their parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wayvane_model {

// The outcome of classifying typed text.
struct AddressInput {
    // An address to load: always the parser's serialisation, never the raw text.
    struct Address {
        std::string url;
        friend bool operator==(const Address&, const Address&) = default;
    };
    // Trimmed text to search for.
    struct Search {
        std::string terms;
        friend bool operator==(const Search&, const Search&) = default;
    };
    struct Empty {
        friend bool operator==(const Empty&, const Empty&) = default;
    };

    std::variant<Address, Search, Empty> value;

    friend bool operator==(const AddressInput&, const AddressInput&) = default;
};

AddressInput classify_address_input(std::string_view text);
// The address typed text stands for, or none for a search or nothing.
std::optional<std::string> address_from_input(std::string_view text);
// http to https for public domain names without an explicit port; any other text comes back unchanged.
std::string upgrade_to_https(std::string_view url);

bool is_local_host(std::string_view host);
// True exactly when the host is an IP-address literal (dotted IPv4 with four decimal parts, or bracketed IPv6).
bool host_syntax_ok(std::string_view host);
bool host_labels_valid(std::string_view host);
bool host_label_valid(std::string_view label);
// The caller passes the host lower-cased.
bool known_top_level_domain(std::string_view host);
bool host_has_dot(std::string_view host);

// Addresses handed to the desktop's default handler instead of being loaded.
bool is_external_address(std::string_view text);
// Links the chrome leaves to other applications; a plain scheme test, no parsing.
bool is_external_link(std::string_view text);

// Page key: an http, https or file address without its fragment.
std::optional<std::string> canonical_page_url(std::string_view text);

// The longest address the browser writes down (a history visit, a tab of the stored session). A page can make its
// own address megabytes long (history.pushState), and the session is rewritten at every change of a tab; 64 KiB keeps
// every address browsers keep in their history (Firefox records none longer than 65536 characters).
inline constexpr size_t max_stored_address_bytes = 64 * 1024;
// The page key a history visit records: none for a key longer than `max_stored_address_bytes`. A cut address would
// name another page, which the user never visited, so such a page is not recorded at all.
std::optional<std::string> history_page_url(std::string_view text);
// The address a stored tab keeps: the address itself when it fits; else an http, https or file address without its
// fragment, then without its query too, the page the address shows without its state; else the empty text of a
// blank tab. Never an address cut anywhere else: that would be another page, or a broken data: address.
std::string session_tab_url(std::string_view text);
// Site key: the lower-case host without one leading "www.".
std::optional<std::string> normalized_host(std::string_view text);

enum class AddressForm : uint8_t {
    Short,
    Full,
};
// The longest address shown: more than a window shows on one line, and little enough for every label, row and dialog
// that shows one to measure it at once, however long a page makes its address.
inline constexpr size_t max_shown_address_length = 1024;
// An address as the browser shows it, never longer than `max_shown_address_length` characters: the short form is the
// host in the form it is read (qel_url::host_display_text) without one leading "www.", with an explicit port; the
// full form the serialisation, its host shown by its end when too long for DNS. What is loaded and kept is the
// address itself.
std::string address_display_text(std::string_view text, AddressForm form);
// The address as a label that wraps shows it: a line may break after its scheme and before each "/", "?", "&" and "#"
// after its host, never inside the host (with its user and port), or inside the mailbox of an address without one
// (zero-width spaces and word joiners, drawn as nothing).
std::string address_wrap_text(std::string_view address);
// The address for lists: percent-decoded when that yields clean UTF-8 without blanks or controls.
std::string readable_address(std::string_view text);
// A colour angle from 0 to 359 per site.
uint16_t site_hue(std::string_view text);
// One upper-case letter or digit per site, "•" when there is none.
std::string site_monogram(std::string_view text);
bool is_secure_address(std::string_view text);
// Undoes the fixture mapping: the fixture root + "https/host/p" reads as "https://host/p".
std::string display_url(std::string_view fixture_root, std::string_view text);

} // namespace wayvane_model
