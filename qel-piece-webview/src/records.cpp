/*
 * Turns the web view's records into JSON text and back, among them navigation state, blocked
 * loads, messages, notices, prompts and prompt replies. The writers build an ordered object and
 * pass it to dump. The decoders parse strict JSON, let Fields::gather put the members into slots
 * by a field table, read the slots by index and end in finish, which gives either the record or
 * the first type error. Records with variants pass through decode_tagged, which picks the variant
 * by its tag. A decoder must keep the parsed document alive until its reads are done.
 */
#include "qel_piece_webview/records.hpp"

#include "qel_base/strict_json.hpp"
#include "qel_base/try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <span>

namespace qel_piece_webview::content {

namespace {

using qel::JsonValue;
using Json = nlohmann::ordered_json;

// 127 nested arrays and objects read; a 128th fails.
constexpr size_t json_depth_limit = 127;

std::unexpected<DecodeError> failure(std::string message)
{
    return std::unexpected(DecodeError { std::move(message) });
}

// Writes one line without indentation. Bytes that are not valid UTF-8 become replacement
// characters; with the library's default setting they would throw from here.
std::string dump(const Json& json)
{
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Parses the whole text and turns a parser error into a DecodeError, so that callers deal with one
// error type.
[[nodiscard]] Decoded<JsonValue> read_document(std::string_view text)
{
    auto value = qel::parse_strict_json(text, json_depth_limit);
    if (!value)
        return failure(value.error().text());
    return std::move(*value);
}

// One row of a field table. The row's position matters as much as its name: it is the index given
// to the typed reads and the member's place in the array form.
struct FieldSpec {
    std::string_view name;
    // Asks for presence only. A required member given as null passes gather and fails later in its
    // typed read.
    bool required;
};

// The members of one record, by field, read from an object or from an array of values in field order (after
// `offset` leading elements, the tag of a tagged record). The first type error is kept; later reads are skipped.
class Fields {
public:
    // Finds where the members are without looking at their types. Errors about missing or surplus
    // members come from here; type errors come later, from the reads. The slots point into value,
    // so value must outlive the result.
    [[nodiscard]] static Decoded<Fields> gather(const JsonValue& value, std::span<const FieldSpec> fields,
        std::string_view expected, size_t offset = 0, std::string_view tag_key = {})
    {
        Fields out;
        out.m_specs = fields;
        out.m_slots.assign(fields.size(), nullptr);
        if (const auto* object = value.as_object()) {
            // A member that no row names is passed over, so a sender may add members without
            // breaking this reader.
            for (const auto& [key, member] : *object) {
                // The tag sits beside the members in the object form and has already been read by
                // decode_tagged.
                if (!tag_key.empty() && key == tag_key)
                    continue;
                for (size_t i = 0; i < fields.size(); ++i) {
                    if (fields[i].name == key) {
                        out.m_slots[i] = &member;
                        break;
                    }
                }
            }
            for (size_t i = 0; i < fields.size(); ++i)
                if (fields[i].required && !out.m_slots[i])
                    return failure(fmt::format("missing field `{}`", fields[i].name));
        } else if (const auto* array = value.as_array()) {
            // The subtraction needs an array at least offset long. decode_tagged makes sure of
            // that by refusing an empty array before it passes 1.
            size_t count = array->size() - offset;
            if (count > fields.size())
                return failure(fmt::format("invalid length {}, expected {}", count, expected));
            for (size_t i = 0; i < count; ++i)
                out.m_slots[i] = &(*array)[offset + i];
            // Members can be left out at the end only. For a dialog prompt, ["dialog", 7] has a
            // count of 1; row 1 is required, so it fails with "invalid length 1". ["dialog", 7,
            // "alert"] passes, and the three optional rows stay empty.
            for (size_t i = count; i < fields.size(); ++i)
                if (fields[i].required)
                    return failure(fmt::format("invalid length {}, expected {}", i, expected));
        } else {
            return failure(fmt::format("invalid type, expected {}", expected));
        }
        return out;
    }

    // The pattern the typed reads share: an absent member, or an error already kept, gives the
    // default; a wrong type keeps an error and gives the default too. A default therefore proves
    // nothing until finish has been called.
    std::string text(size_t i)
    {
        const JsonValue* slot = m_slots[i];
        if (!slot || m_error)
            return {};
        if (const std::string* s = slot->as_string())
            return *s;
        wrong_type(i, "a string");
        return {};
    }
    // The fallback stands for an absent member, not for a bad one: a number in this place is an
    // error.
    bool flag(size_t i, bool fallback = false)
    {
        const JsonValue* slot = m_slots[i];
        if (!slot || m_error)
            return fallback;
        if (auto b = slot->as_bool())
            return *b;
        wrong_type(i, "a boolean");
        return fallback;
    }
    uint64_t u64(size_t i)
    {
        const JsonValue* slot = m_slots[i];
        if (!slot || m_error)
            return 0;
        if (auto n = slot->as_u64())
            return *n;
        wrong_type(i, "u64");
        return 0;
    }
    // Checks the range before narrowing: 4294967295 is accepted, while 4294967296 is an error and
    // does not wrap to 0.
    uint32_t u32(size_t i)
    {
        const JsonValue* slot = m_slots[i];
        if (!slot || m_error)
            return 0;
        if (auto n = slot->as_u64(); n && *n <= UINT32_MAX)
            return uint32_t(*n);
        wrong_type(i, "u32");
        return 0;
    }
    // The fallback has no default here, so the caller has to say what absence means, such as 0 for
    // an error code and -1 for a download size.
    int64_t i64(size_t i, int64_t fallback)
    {
        const JsonValue* slot = m_slots[i];
        if (!slot || m_error)
            return fallback;
        if (auto n = slot->as_i64())
            return *n;
        wrong_type(i, "i64");
        return fallback;
    }
    // All or nothing: one element that is not a string discards the texts gathered so far. An
    // absent member gives an empty list, the same as an empty array.
    std::vector<std::string> texts(size_t i)
    {
        const JsonValue* slot = m_slots[i];
        std::vector<std::string> out;
        if (!slot || m_error)
            return out;
        const auto* array = slot->as_array();
        if (!array) {
            wrong_type(i, "a sequence");
            return out;
        }
        for (const auto& element : *array) {
            const std::string* s = element.as_string();
            if (!s) {
                wrong_type(i, "a sequence of strings");
                return {};
            }
            out.push_back(*s);
        }
        return out;
    }
    // Reads an enum by its name. The position in names becomes the enum's value, so names has to
    // list the enumerators in order, counted from 0.
    template<typename E, size_t N> E variant_name(size_t i, const std::array<std::string_view, N>& names, E fallback)
    {
        const JsonValue* slot = m_slots[i];
        if (!slot || m_error)
            return fallback;
        auto name = unit_variant_name(*slot);
        if (!name) {
            m_error = DecodeError { fmt::format("field `{}`: {}", m_specs[i].name, name.error()) };
            return fallback;
        }
        for (size_t k = 0; k < N; ++k)
            if (names[k] == *name)
                return E(k);
        // An unknown name is an error and does not turn into the fallback, which is meant for
        // absent members.
        m_error = DecodeError { fmt::format(
            "unknown variant `{}`, expected one of `{}`", *name, fmt::join(names.begin(), names.end(), "`, `")) };
        return fallback;
    }

    // Ends the reads: the value passed in is given back only if none of them failed. A decoder
    // that returned its record without this call would let defaults pass as real data.
    template<typename T> [[nodiscard]] Decoded<T> finish(T value)
    {
        if (m_error)
            return std::unexpected(*m_error);
        return value;
    }

private:
    // A unit variant is its name as a string, or a one-member object naming it with null (or an empty object).
    [[nodiscard]] static std::expected<std::string, std::string> unit_variant_name(const JsonValue& value)
    {
        if (const std::string* s = value.as_string())
            return *s;
        if (const auto* object = value.as_object()) {
            // Has to come before front(), which needs an object with a member in it.
            if (object->size() != 1)
                return std::unexpected(std::string("invalid length, expected map with a single key"));
            const auto& [key, member] = object->front();
            const auto* inner = member.as_object();
            if (!member.is_null() && !(inner && inner->empty()))
                return std::unexpected(std::string("invalid type, expected unit variant"));
            return key;
        }
        return std::unexpected(std::string("invalid type, expected string or map"));
    }

    // Replaces whatever error is there. The first one is kept because the reads return early once
    // an error is set.
    void wrong_type(size_t i, std::string_view expected)
    {
        m_error = DecodeError { fmt::format("invalid type for field `{}`, expected {}", m_specs[i].name, expected) };
    }

    // A view of one of the constexpr tables below, which last for the whole program.
    std::span<const FieldSpec> m_specs;
    // One entry per row of the table, null where the member is absent. The entries point into the
    // parsed document and are not owned.
    std::vector<const JsonValue*> m_slots;
    std::optional<DecodeError> m_error;
};

// A tagged record: the tag under "kind" beside the variant's members, or first in the array form. Answers the index
// of the variant named and, through `fields_of`, decodes its members.
template<typename Record, size_t N, typename DecodeVariant>
[[nodiscard]] Decoded<Record> decode_tagged(std::string_view text, std::string_view record_name,
    const std::array<std::string_view, N>& tags, DecodeVariant&& decode_variant)
{
    // The document lives in this function, so decode_variant has to copy what it needs into the
    // record before it returns.
    auto document = QEL_TRY(read_document(text));
    const JsonValue& value = document;
    std::string expected = fmt::format("internally tagged enum {}", record_name);
    const JsonValue* tag = nullptr;
    // Stays 0 for an object, where members are found by name. In an array the tag takes the first
    // place, so the members start at 1.
    size_t offset = 0;
    if (value.is_object()) {
        tag = value.find("kind");
        if (!tag)
            return failure("missing field `kind`");
    } else if (const auto* array = value.as_array()) {
        if (array->empty())
            return failure(fmt::format("invalid length 0, expected {}", expected));
        tag = &array->front();
        offset = 1;
    } else {
        return failure(fmt::format("invalid type, expected {}", expected));
    }
    const std::string* name = tag->as_string();
    if (!name)
        return failure("invalid type, expected variant identifier");
    // The position of the tag is what decode_variant receives, so the order of tags and the cases
    // in the caller belong together.
    for (size_t i = 0; i < N; ++i)
        if (tags[i] == *name)
            return decode_variant(i, value, offset);
    return failure(
        fmt::format("unknown variant `{}`, expected one of `{}`", *name, fmt::join(tags.begin(), tags.end(), "`, `")));
}

// For records without a tag. It holds the parsed document while decode runs, which keeps the
// pointers inside Fields valid.
template<typename T, typename F> [[nodiscard]] Decoded<T> decode_document(std::string_view text, F&& decode)
{
    auto document = QEL_TRY(read_document(text));
    return decode(document);
}

// In this and the following tables the order of rows is part of the format: the decoders read by
// these indexes and the array form is laid out by them. Moving a row means changing both.
constexpr FieldSpec navigation_fields[]
    = { { "url", true }, { "title", true }, { "can_go_back", true }, { "can_go_forward", true }, { "loading", true } };
constexpr FieldSpec new_tab_fields[] = { { "url", true }, { "background", true } };
// Here "kind" is an ordinary member, not a tag, so blocked_load_from calls gather without a tag
// key.
constexpr FieldSpec blocked_load_fields[] = { { "url", true }, { "page_url", true }, { "kind", true } };
// The last two rows may be absent, so the array [7, "save", "{}"] is a full report with an empty
// origin and main_frame false.
constexpr FieldSpec message_report_fields[]
    = { { "id", true }, { "name", true }, { "payload", true }, { "origin", false }, { "main_frame", false } };
constexpr FieldSpec rules_error_fields[] = { { "id", true }, { "message", true } };
constexpr FieldSpec media_report_fields[]
    = { { "id", true }, { "origin", true }, { "camera", true }, { "microphone", true } };
// Only the error kind has to be there; the code then reads as 0, the texts as empty and
// redirect_loop as false.
constexpr FieldSpec load_error_fields[] = { { "url", false }, { "error", true }, { "code", false }, { "text", false },
    { "certificate", false }, { "redirect_loop", false } };
constexpr FieldSpec renderer_gone_fields[] = { { "crashed", false } };
constexpr FieldSpec page_certificate_fields[] = { { "url", false }, { "trusted", true } };
constexpr FieldSpec leave_refused_fields[] = { { "url", false } };
constexpr FieldSpec dialog_fields[]
    = { { "id", true }, { "dialog", true }, { "message", false }, { "default_text", false }, { "url", false } };
constexpr FieldSpec auth_fields[]
    = { { "id", true }, { "host", false }, { "realm", false }, { "proxy", false }, { "failures", false } };
constexpr FieldSpec files_fields[] = { { "id", true }, { "accept", false }, { "multiple", false } };
constexpr FieldSpec download_fields[]
    = { { "id", true }, { "url", false }, { "name", false }, { "mime", false }, { "size", false } };
constexpr FieldSpec reply_fields[] = { { "ok", true }, { "text", false }, { "user", false }, { "password", false },
    { "paths", false }, { "name", false } };

// decode_notice compares against positions in this list: 0 for load-error, 1 for renderer-gone, 2
// for page-certificate and 3 for leave-refused.
constexpr std::array<std::string_view, 4> notice_tags { "load-error", "renderer-gone", "page-certificate",
    "leave-refused" };
// Has to follow the order of the alternatives in PromptReport, because write_prompt_report picks
// the tag by the variant's index and decode_prompt_report switches on the position.
constexpr std::array<std::string_view, 4> prompt_tags { "dialog", "auth", "files", "download" };

// Shared by the decoders for a single blocked load and for a list, so both accept the same forms.
[[nodiscard]] Decoded<BlockedLoad> blocked_load_from(const JsonValue& value)
{
    auto fields = QEL_TRY(Fields::gather(value, blocked_load_fields, "struct BlockedLoad with 3 elements"));
    BlockedLoad load;
    load.url = fields.text(0);
    load.page_url = fields.text(1);
    // The member is required and an unknown name is an error, so the fallback never ends up in a
    // record that finish lets through.
    load.kind = fields.variant_name(2, blocked_load_kind_names, BlockedLoadKind::Unknown);
    return fields.finish(std::move(load));
}

Json blocked_load_json(const BlockedLoad& load)
{
    Json json = Json::object();
    json["url"] = load.url;
    json["page_url"] = load.page_url;
    // The enum's value is the index into the names, the reverse of what variant_name does.
    json["kind"] = blocked_load_kind_names[size_t(load.kind)];
    return json;
}

// An optional text member becomes null in the array form's place; readers treat null as absent for these.
std::optional<std::string> optional_text(Fields& fields, size_t i, const JsonValue* slot)
{
    // Null is caught here because Fields::text would report it as a wrong type.
    if (!slot || slot->is_null())
        return std::nullopt;
    return fields.text(i);
}

} // namespace

// Works without a switch because every kind of prompt has an id of its own.
uint64_t prompt_id(const PromptReport& report)
{
    return std::visit([](const auto& variant) { return variant.id; }, report);
}

// The members are written in another order than navigation_fields lists them. That does no harm,
// since the object form is matched by name.
std::string write_navigation_state(const NavigationState& state)
{
    Json json = Json::object();
    json["can_go_back"] = state.can_go_back;
    json["can_go_forward"] = state.can_go_forward;
    json["loading"] = state.loading;
    json["title"] = state.title;
    json["url"] = state.url;
    return dump(json);
}

std::string write_new_tab_request(const NewTabRequest& request)
{
    Json json = Json::object();
    json["url"] = request.url;
    json["background"] = request.background;
    return dump(json);
}

std::string write_blocked_load(const BlockedLoad& load)
{
    return dump(blocked_load_json(load));
}

// Puts the id and the members of the nested message side by side in one flat object;
// decode_message_report splits them up again.
std::string write_message_report(const MessageReport& report)
{
    Json json = Json::object();
    json["id"] = report.id;
    json["name"] = report.message.name;
    json["payload"] = report.message.payload;
    json["origin"] = report.message.origin;
    json["main_frame"] = report.message.main_frame;
    return dump(json);
}

std::string write_content_rules_error(const ContentRulesError& error)
{
    Json json = Json::object();
    json["id"] = error.id;
    json["message"] = error.message;
    return dump(json);
}

// Flat like the message report: the id stands beside the members of the nested request.
std::string write_media_report(const MediaReport& report)
{
    Json json = Json::object();
    json["id"] = report.id;
    json["origin"] = report.request.origin;
    json["camera"] = report.request.camera;
    json["microphone"] = report.request.microphone;
    return dump(json);
}

// Writes the tag under "kind" first and then the members of the variant. The tag strings repeat
// those in notice_tags and have to stay equal to them, or decode_notice would refuse the text.
std::string write_notice(const Notice& notice)
{
    Json json = Json::object();
    if (const auto* error = std::get_if<notice::LoadError>(&notice)) {
        json["kind"] = "load-error";
        json["url"] = error->url;
        json["error"] = load_error_kind_names[size_t(error->error)];
        json["code"] = error->code;
        json["text"] = error->text;
        // An empty certificate and a false redirect_loop are left out. The reader fills in the
        // same values for absent members, so nothing is lost on the way.
        if (!error->certificate.empty())
            json["certificate"] = error->certificate;
        if (error->redirect_loop)
            json["redirect_loop"] = true;
    } else if (const auto* gone = std::get_if<notice::RendererGone>(&notice)) {
        json["kind"] = "renderer-gone";
        json["crashed"] = gone->crashed;
    } else if (const auto* refused = std::get_if<notice::LeaveRefused>(&notice)) {
        json["kind"] = "leave-refused";
        json["url"] = refused->url;
    } else {
        // The three tests above leave this as the one remaining alternative, so the get cannot
        // fail.
        const auto& certificate = std::get<notice::PageCertificate>(notice);
        json["kind"] = "page-certificate";
        json["url"] = certificate.url;
        json["trusted"] = certificate.trusted;
    }
    return dump(json);
}

std::string write_prompt_report(const PromptReport& report)
{
    Json json = Json::object();
    // Chosen by the variant's index, which ties the order of prompt_tags to the order of the
    // alternatives.
    json["kind"] = prompt_tags[report.index()];
    std::visit(
        [&](const auto& variant) {
            using V = std::decay_t<decltype(variant)>;
            json["id"] = variant.id;
            if constexpr (std::is_same_v<V, prompt::Dialog>) {
                json["dialog"] = dialog_kind_names[size_t(variant.dialog)];
                json["message"] = variant.message;
                json["default_text"] = variant.default_text;
                json["url"] = variant.url;
            } else if constexpr (std::is_same_v<V, prompt::Auth>) {
                json["host"] = variant.host;
                json["realm"] = variant.realm;
                json["proxy"] = variant.proxy;
                json["failures"] = variant.failures;
            } else if constexpr (std::is_same_v<V, prompt::Files>) {
                json["accept"] = variant.accept;
                json["multiple"] = variant.multiple;
            } else {
                json["url"] = variant.url;
                json["name"] = variant.name;
                json["mime"] = variant.mime;
                // Written even when negative, so an unknown size of -1 reads back as -1.
                json["size"] = variant.size;
            }
        },
        report);
    return dump(json);
}

// Members that are not set are left out, while a set but empty text is written as "". That keeps
// an empty answer apart from no answer.
std::string write_prompt_reply(const PromptReply& reply)
{
    Json json = Json::object();
    json["ok"] = reply.ok;
    if (reply.text)
        json["text"] = *reply.text;
    if (reply.user)
        json["user"] = *reply.user;
    if (reply.password)
        json["password"] = *reply.password;
    // An empty list is left out as well; the reader gives an empty list for an absent member.
    if (!reply.paths.empty())
        json["paths"] = reply.paths;
    if (reply.name)
        json["name"] = *reply.name;
    return dump(json);
}

// All five members are required. In the array form they come as url, title, can_go_back,
// can_go_forward, loading.
Decoded<NavigationState> decode_navigation_state_json(std::string_view text)
{
    return decode_document<NavigationState>(text, [](const JsonValue& value) -> Decoded<NavigationState> {
        auto fields = QEL_TRY(Fields::gather(value, navigation_fields, "struct NavigationState with 5 elements"));
        NavigationState state;
        state.url = fields.text(0);
        state.title = fields.text(1);
        state.can_go_back = fields.flag(2);
        state.can_go_forward = fields.flag(3);
        state.loading = fields.flag(4);
        return fields.finish(std::move(state));
    });
}

Decoded<NewTabRequest> decode_new_tab_request(std::string_view text)
{
    return decode_document<NewTabRequest>(text, [](const JsonValue& value) -> Decoded<NewTabRequest> {
        auto fields = QEL_TRY(Fields::gather(value, new_tab_fields, "struct NewTabRequest with 2 elements"));
        NewTabRequest request;
        request.url = fields.text(0);
        request.background = fields.flag(1);
        return fields.finish(std::move(request));
    });
}

// Reads a list of blocked loads. An empty array gives an empty list; anything other than an array
// is an error.
Decoded<std::vector<BlockedLoad>> decode_blocked_loads(std::string_view text)
{
    return decode_document<std::vector<BlockedLoad>>(
        text, [](const JsonValue& value) -> Decoded<std::vector<BlockedLoad>> {
            const auto* array = value.as_array();
            if (!array)
                return failure("invalid type, expected a sequence");
            std::vector<BlockedLoad> loads;
            loads.reserve(array->size());
            for (const auto& element : *array) {
                // One bad element ends the whole decoding with its error, and the loads read
                // before it are dropped.
                auto load = QEL_TRY(blocked_load_from(element));
                loads.push_back(std::move(load));
            }
            return loads;
        });
}

Decoded<BlockedLoad> decode_blocked_load(std::string_view text)
{
    return decode_document<BlockedLoad>(text, blocked_load_from);
}

// The payload is taken as plain text. If it holds JSON itself, it is not parsed here.
Decoded<MessageReport> decode_message_report(std::string_view text)
{
    return decode_document<MessageReport>(text, [](const JsonValue& value) -> Decoded<MessageReport> {
        auto fields = QEL_TRY(Fields::gather(value, message_report_fields, "struct MessageReport with 5 elements"));
        MessageReport report;
        report.id = fields.u64(0);
        report.message.name = fields.text(1);
        report.message.payload = fields.text(2);
        report.message.origin = fields.text(3);
        report.message.main_frame = fields.flag(4);
        return fields.finish(std::move(report));
    });
}

Decoded<ContentRulesError> decode_content_rules_error(std::string_view text)
{
    return decode_document<ContentRulesError>(text, [](const JsonValue& value) -> Decoded<ContentRulesError> {
        auto fields = QEL_TRY(Fields::gather(value, rules_error_fields, "struct ContentRulesError with 2 elements"));
        ContentRulesError error;
        error.id = fields.text(0);
        error.message = fields.text(1);
        return fields.finish(std::move(error));
    });
}

// Both device flags are required, so a report that leaves one out fails instead of reading as
// false.
Decoded<MediaReport> decode_media_report(std::string_view text)
{
    return decode_document<MediaReport>(text, [](const JsonValue& value) -> Decoded<MediaReport> {
        auto fields = QEL_TRY(Fields::gather(value, media_report_fields, "struct MediaReport with 4 elements"));
        MediaReport report;
        report.id = fields.u64(0);
        report.request.origin = fields.text(1);
        report.request.camera = fields.flag(2);
        report.request.microphone = fields.flag(3);
        return fields.finish(std::move(report));
    });
}

// The variant numbers are positions in notice_tags, tested here in the order 0, 3, 2, with 1 as
// the rest. A new tag needs its own test before that rest, or it would be read as RendererGone.
Decoded<Notice> decode_notice(std::string_view text)
{
    return decode_tagged<Notice>(
        text, "Notice", notice_tags, [](size_t variant, const JsonValue& value, size_t offset) -> Decoded<Notice> {
            if (variant == 0) {
                auto fields = QEL_TRY(Fields::gather(
                    value, load_error_fields, "struct variant Notice::LoadError with 6 elements", offset, "kind"));
                notice::LoadError error;
                error.url = fields.text(0);
                error.error = fields.variant_name(1, load_error_kind_names, LoadErrorKind::Other);
                error.code = fields.i64(2, 0);
                // The remaining members are optional: older or shorter reports without them decode
                // with empty texts and a false flag.
                error.text = fields.text(3);
                error.certificate = fields.text(4);
                error.redirect_loop = fields.flag(5);
                return fields.finish(Notice(std::move(error)));
            }
            if (variant == 3) {
                auto fields = QEL_TRY(Fields::gather(
                    value, leave_refused_fields, "struct variant Notice::LeaveRefused with 1 element", offset, "kind"));
                notice::LeaveRefused refused { fields.text(0) };
                return fields.finish(Notice(std::move(refused)));
            }
            if (variant == 2) {
                auto fields = QEL_TRY(Fields::gather(value, page_certificate_fields,
                    "struct variant Notice::PageCertificate with 2 elements", offset, "kind"));
                // A braced list is evaluated from left to right, so the url is read before the
                // flag and its error is the one kept if both are wrong.
                notice::PageCertificate certificate { fields.text(0), fields.flag(1) };
                return fields.finish(Notice(std::move(certificate)));
            }
            auto fields = QEL_TRY(Fields::gather(
                value, renderer_gone_fields, "struct variant Notice::RendererGone with 1 element", offset, "kind"));
            notice::RendererGone gone { fields.flag(0) };
            return fields.finish(Notice(gone));
        });
}

// Each case reads the rows of its own table by index and wraps the result in the variant. The case
// numbers are positions in prompt_tags.
Decoded<PromptReport> decode_prompt_report(std::string_view text)
{
    return decode_tagged<PromptReport>(text, "PromptReport", prompt_tags,
        [](size_t variant, const JsonValue& value, size_t offset) -> Decoded<PromptReport> {
            switch (variant) {
            case 0: {
                auto fields = QEL_TRY(Fields::gather(
                    value, dialog_fields, "struct variant PromptReport::Dialog with 5 elements", offset, "kind"));
                prompt::Dialog dialog;
                dialog.id = fields.u64(0);
                // The member is required, so Alert is returned only together with an error, which
                // finish then reports.
                dialog.dialog = fields.variant_name(1, dialog_kind_names, DialogKind::Alert);
                dialog.message = fields.text(2);
                dialog.default_text = fields.text(3);
                dialog.url = fields.text(4);
                return fields.finish(PromptReport(std::move(dialog)));
            }
            case 1: {
                auto fields = QEL_TRY(Fields::gather(
                    value, auth_fields, "struct variant PromptReport::Auth with 5 elements", offset, "kind"));
                prompt::Auth auth;
                auth.id = fields.u64(0);
                auth.host = fields.text(1);
                auth.realm = fields.text(2);
                auth.proxy = fields.flag(3);
                // Read as 32 bits with a range check, so a larger number fails the whole report.
                auth.failures = fields.u32(4);
                return fields.finish(PromptReport(std::move(auth)));
            }
            case 2: {
                auto fields = QEL_TRY(Fields::gather(
                    value, files_fields, "struct variant PromptReport::Files with 3 elements", offset, "kind"));
                prompt::Files files;
                files.id = fields.u64(0);
                // An absent accept list reads as empty, the same as a page that accepts any file.
                files.accept = fields.texts(1);
                files.multiple = fields.flag(2);
                return fields.finish(PromptReport(std::move(files)));
            }
            // Position 3, download. decode_tagged passes only positions inside prompt_tags, which
            // has four entries, so no other number gets here.
            default: {
                auto fields = QEL_TRY(Fields::gather(
                    value, download_fields, "struct variant PromptReport::Download with 5 elements", offset, "kind"));
                prompt::Download download;
                download.id = fields.u64(0);
                download.url = fields.text(1);
                download.name = fields.text(2);
                download.mime = fields.text(3);
                // An absent size becomes -1, which route_prompt_report turns into an empty
                // optional.
                download.size = fields.i64(4, -1);
                return fields.finish(PromptReport(std::move(download)));
            }
            }
        });
}

// Only ok is required, so {"ok":false} is a complete reply. In an object, a text that is absent or
// null stays unset, while "" gives a set but empty text.
Decoded<PromptReply> decode_prompt_reply(std::string_view text)
{
    return decode_document<PromptReply>(text, [](const JsonValue& value) -> Decoded<PromptReply> {
        auto fields = QEL_TRY(Fields::gather(value, reply_fields, "struct PromptReply with 6 elements"));
        PromptReply reply;
        reply.ok = fields.flag(0);
        reply.text = optional_text(fields, 1, value.find("text"));
        reply.user = optional_text(fields, 2, value.find("user"));
        reply.password = optional_text(fields, 3, value.find("password"));
        reply.paths = fields.texts(4);
        reply.name = optional_text(fields, 5, value.find("name"));
        return fields.finish(std::move(reply));
    });
}

} // namespace qel_piece_webview::content
