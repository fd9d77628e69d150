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
// A domain shows in Unicode only when every label that is not plain ASCII passes the display policy, else whole in its
// ASCII ("xn--") form, so that no label can pass for another. A label passes when it converts without error and passes
// UTS #39 at its highly restrictive level: characters of the identifier profile only, less those a host is never shown
// with (dashes that pass for "-", overlays, rarely written letters); scripts mixed no more than Latin with Han and
// kana, with Han and Bopomofo, or with Han and Hangul (never Latin with Cyrillic), and in such a mix no accented Latin
// and no Han or kana that passes for a Latin letter or punctuation ("g〇〇gle", "bankノlogin"); one digit system;
// nothing invisible, and no mark after a character of another script or hiding the dot of an i. It must not be a
// whole-script look-alike of a Latin label (one other script throughout, each letter of it able to pass for a Latin
// letter or digit, as "аррӏе" or "теѕт") unless the top-level domain is one where that script is at home (".ru",
// ".рф"), nor read as a number ("1շ"), nor hold a letter of one language beyond its country's domain ("lınkedin.com",
// "þing.com"). A domain or label too long for DNS is never converted. A look-alike of one particular site that only
// a list of sites would tell ("googlé.com") shows in Unicode.
//
// A host longer than `max_shown_host_length` characters shows its end, which names the site, after "…".
std::string host_display_text(std::string_view host);

} // namespace qel_url
