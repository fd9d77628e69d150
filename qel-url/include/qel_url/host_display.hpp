// Hosts in the form people read them. Only what is shown changes: what is loaded, compared or stored keeps the
// serialised host. Pure computation, as the parser: never touches the network, files or the toolkit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel_url {

// A DNS name written out has at most 253 characters, so no host a resolver takes is ever cut.
inline constexpr size_t max_shown_host_length = 253;

// A serialised host (a domain in its ASCII form, an IPv4 address, a bracketed IPv6 address) as it is shown.
//
// A domain shows in Unicode only when every label that is not plain ASCII passes the display policy of UTS #39,
// else whole in its ASCII ("xn--") form, so that no label can pass for another. A label passes when it converts
// without error, holds only characters of the identifier profile, mixes scripts no more than the highly restrictive
// level lets it (one script, or Latin with Han and kana, with Han and Bopomofo, or with Han and Hangul: never Latin
// with Cyrillic), mixes no digit systems, holds nothing invisible, and is not a whole-script look-alike of a Latin
// label (one other script throughout, each letter of it confusable with a Latin one, as "аррӏе"), unless the
// top-level label is of that same script and no look-alike itself (".рф"). A domain or label too long for DNS is
// never converted.
//
// A host longer than `max_shown_host_length` characters shows its end, which names the site, after "…".
std::string host_display_text(std::string_view host);

} // namespace qel_url
