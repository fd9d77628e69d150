/*
 * Builds a web view node from a WebViewPiece and keeps it in step with the application's signals.
 * kind_build reads the starting values untracked into WebProps, creates the node, then sets up
 * effects that turn later changes into commands, and cleanups that end what it started. A strict
 * profile that is not the default one blocks the view: the node is still built, but on about:blank
 * and without page content. Views with the same key share a root and an address through a
 * per-thread table. The event handler goes on near the end, followed by one deferred AfterBuild
 * command.
 */
#include "qel_piece_webview/piece.hpp"

#include "qel_base/hash.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_piece_webview/webview.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <map>

namespace qel_piece_webview {

namespace {

namespace present = qel_core::present;

// Views that share a key share their resource root and address: the first view with the key records them, later
// ones take them over. Lives as long as the thread, like the registrations it keeps.
struct ViewIdentity {
    std::shared_ptr<resources::ResourceRoot> root;
    std::string address;
};

// Keyed by the strict flag and the partition key, so a strict and a non-strict view with the same
// partition key keep separate identities.
std::map<std::pair<bool, uint64_t>, ViewIdentity>& view_identities()
{
    // One table per thread, so lookups need no lock, and views built on different threads do not
    // share an identity.
    thread_local std::map<std::pair<bool, uint64_t>, ViewIdentity> table;
    return table;
}

// Ties the cleanup to the owner that is current at the call, so it has to be called while the view
// is being built and not from a later callback.
void on_cleanup(qel_reactive::Callback cleanup)
{
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), std::move(cleanup));
}

// Sends `make(value)` whenever the source's value differs from the last one sent, starting from the value the view
// was realised with.
template<typename T, typename Make>
void watch_value(const qel_pieces::ValueSource<T>& source, T initial, CommandTarget target, Make make)
{
    // Alternative 1 holds a function to compute the value. The other case has nothing to
    // recompute, so no effect is created for it.
    auto* computed = std::get_if<1>(&source.value);
    if (!computed)
        return;
    // The effect keeps its own copy of the last value. With an initial false and runs that give
    // false, true, true, one command goes out, for the first true.
    qel_reactive::create_effect([fn = *computed, last = std::move(initial), target, make]() mutable {
        T value = fn();
        // The call of fn above is the one tracked read. Signals read while the command is made or
        // sent must not become dependencies, or they would rerun the effect.
        qel_reactive::untrack([&] {
            if (value == last)
                return;
            last = value;
            send_view_command(target, make(value));
        });
    });
}

// Every change of the trigger but the first run sends the command.
template<typename Make> void watch_trigger(const std::optional<Trigger>& trigger, CommandTarget target, Make make)
{
    if (!trigger)
        return;
    qel_reactive::create_effect([key = trigger->key, target, make, first = true]() mutable {
        // Has to come before the early return: the first run sends nothing, but it is the run that
        // subscribes to the trigger.
        qel_reactive::track_read(key);
        if (std::exchange(first, false))
            return;
        qel_reactive::untrack([&] { send_view_command(target, make()); });
    });
}

// The zero-length sleep puts the command off instead of sending it straight from the build. For a
// blocked view the task still runs, but sends nothing.
qel::Task<void> initial_command_task(WebViewNode node, bool skip)
{
    co_await present::sleep(0);
    if (!skip)
        send_web_command(node, WebCommand { command::AfterBuild {} });
}

void cancel_on_cleanup(uint64_t task)
{
    // A task id of 0 stands for no task, so there is nothing to cancel later.
    if (task)
        on_cleanup([task] { present::cancel_task(task); });
}

} // namespace

// A non-strict view with the same profile is not blocked; both conditions have to hold.
bool view_is_blocked(const WebProfile& profile, bool strict_profile)
{
    return strict_profile && !profile.is_default();
}

// Mixes the profile into the view key, so that one view key used with two profiles gives two
// partitions. No view key, or a view key of 0, gives 0 whatever the profile; the default profile
// leaves the key as it is.
uint64_t partition_key(std::optional<uint64_t> view_key, const WebProfile& profile)
{
    uint64_t key = view_key.value_or(0);
    if (key != 0 && !profile.is_default())
        key = qel::fnv1a64(profile_key(profile), key);
    return key;
}

// Sets the url alone; the other members keep the defaults of WebViewPiece until the caller changes
// them in the record.
qel_pieces::PieceRecord<WebViewPiece> webview(qel_reactive::Signal<std::string> url)
{
    WebViewPiece piece;
    piece.url = url;
    return qel_pieces::piece_record(std::move(piece));
}

// Takes the piece by value because its handlers, scripts and style sheets are moved out along the
// way. The steps depend on their order: a member is read for the props before it is moved into the
// routing, and the node exists before anything that names it.
NodeId kind_build(WebViewPiece piece, NodeId parent)
{
    // 1. The initial values, read without tracking.
    double zoom = piece.zoom ? adjust_zoom(piece.zoom->get_untracked()) : 1.0;
    // Sources that are not set fall back to false here, to true for JavaScript and to no value for
    // the user agent.
    bool aux_flag = piece.aux_flag ? piece.aux_flag->get_untracked() : false;
    bool javascript = piece.javascript ? piece.javascript->get_untracked() : true;
    std::optional<std::string> user_agent = piece.user_agent ? piece.user_agent->get_untracked() : std::nullopt;

    // 2. Blocked-load reports: a backlog for the consumer, and the report state the page content carries.
    std::shared_ptr<BlockedLoadBacklog> backlog;
    // The backlog depends on the consumer and the report state on the sink, so either can exist
    // without the other. A report state without a consumer carries a null backlog.
    if (piece.on_blocked_loads)
        backlog = std::make_shared<BlockedLoadBacklog>();
    std::shared_ptr<BlockedLoadReportState> report_state;
    if (piece.blocked_load_sink)
        report_state = std::make_shared<BlockedLoadReportState>(BlockedLoadReportState {
            *piece.blocked_load_sink, backlog, piece.inline_site.has_value() || piece.confine_to_root });

    // 3. Page content and the partition key.
    PageContent content;
    content.rule_lists = piece.content_rules ? piece.content_rules->get_untracked() : std::vector<RuleList> {};
    content.user_scripts = std::move(piece.user_scripts);
    content.style_sheets = std::move(piece.style_sheets);
    // Only the names go to the page content. The handlers themselves stay in the piece until step
    // 13 moves them to the routing.
    for (const MessageHandler& entry : piece.message_handlers)
        content.message_names.push_back(entry.name);
    content.blocked_load_state = report_state;
    content.media_requests = piece.on_media_request.has_value();
    uint64_t partition = partition_key(piece.view_key, piece.profile);

    // 4. The address, or the one recorded for the same view key.
    std::string address = piece.url.get_untracked();
    std::shared_ptr<resources::ResourceRoot> root = piece.resource_root;
    // Sharing needs both a view key and a resource root; a view that lacks either keeps its own
    // address.
    if (piece.view_key && root) {
        auto& table = view_identities();
        auto key = std::pair(piece.strict_profile, partition);
        auto it = table.find(key);
        if (it == table.end()) {
            table.emplace(key, ViewIdentity { root, address });
        } else {
            // If the first view recorded address A and a second view with the same key asks for B,
            // the second gets A and the first view's root. Its url signal is set to A as well, so
            // the application sees the address really in use.
            root = it->second.root;
            address = it->second.address;
            piece.url.set(address);
        }
    }

    // 5. A strict profile that is not the default one blocks the view.
    bool blocked = view_is_blocked(piece.profile, piece.strict_profile);

    WebProps props;
    props.profile = piece.profile;
    // The signal keeps the address asked for; just the props are redirected.
    props.url = blocked ? std::string("about:blank") : address;
    if (!blocked && piece.inline_site) {
        props.inline_site = *piece.inline_site;
        props.inline_page = piece.inline_page;
    }
    // A blocked view gets no scripts, rules, style sheets or resource root: content is dropped and
    // these props stay at their defaults.
    if (!blocked) {
        props.content = std::move(content);
        props.resource_root = root;
        // Confinement without a root would have nothing to confine to, so the flag is set only
        // when there is one.
        props.confine_to_root = piece.confine_to_root && root != nullptr;
        props.share_assets = piece.share_assets && piece.inline_site.has_value();
    }
    if (piece.new_tabs)
        props.tab_labels = TabLabels { piece.new_tabs->open_label, piece.new_tabs->background_label };
    props.user_agent = user_agent;
    props.zoom = zoom;
    props.aux_flag = aux_flag;
    props.javascript = javascript;
    props.partition_key = partition;
    // The props carry whether a handler exists, not the handler itself; the callables go to the
    // routing in step 13.
    props.has_auth_handler = piece.prompts.on_auth.has_value();
    props.has_download_handler = piece.prompts.on_download.has_value();
    props.has_renderer_gone_handler = piece.prompts.on_renderer_gone.has_value();
    props.has_link_handler = piece.on_link.has_value();
    props.capability_flag = piece.capability_flag;
    props.strict_profile = piece.strict_profile;
    props.transparent = piece.transparent;
    props.metrics_wanted = piece.metrics.has_value();

    // 6. The node. A web view has no size of its own: it takes the space it is offered.
    qel_core::tree::LayoutParams fill;
    fill.fills_width = true;
    fill.fills_height = true;
    WebViewNode node = qel_core::tree::build_kind_named<WebViewKind>(parent, props, fill);
    // Carries the blocked state together with the node to the effects below and to the routing.
    CommandTarget target { node, blocked };

    // 7. Requests still waiting when the piece goes are answered "the web view is gone".
    on_cleanup([node] { fail_pending_requests(node); });

    // 8. A blocked view refuses requests, automation's included.
    if (blocked) {
        mark_requests_unsupported(node);
        // Undoes the mark when the piece goes, so it does not outlast the node it belongs to.
        on_cleanup([node] { forget_requests_unsupported(node); });
    }

    // 9. The effects that turn prop changes into commands.
    qel_reactive::Signal<std::string> url = piece.url;
    // The address is read when the trigger fires. A change of the url signal alone sends no Load
    // from here.
    watch_trigger(piece.load_trigger, target, [url] { return WebCommand { command::Load { url.get_untracked() } }; });
    watch_trigger(piece.back_trigger, target, [] { return WebCommand { command::Back {} }; });
    watch_trigger(piece.forward_trigger, target, [] { return WebCommand { command::Forward {} }; });
    watch_trigger(piece.stop_trigger, target, [] { return WebCommand { command::Stop {} }; });
    watch_trigger(piece.reload_trigger, target, [] { return WebCommand { command::Reload {} }; });
    watch_trigger(piece.hard_reload_trigger, target, [] { return WebCommand { command::ReloadBypassingCache {} }; });
    // Not done with watch_value because the computed level first goes through adjust_zoom, as the
    // starting level did. Two raw levels that adjust to the same one therefore send a single
    // command.
    if (piece.zoom) {
        if (auto* computed = std::get_if<1>(&piece.zoom->value)) {
            qel_reactive::create_effect([fn = *computed, last = zoom, target]() mutable {
                double level = adjust_zoom(fn());
                qel_reactive::untrack([&] {
                    if (level == last)
                        return;
                    last = level;
                    send_view_command(target, WebCommand { command::Zoom { level } });
                });
            });
        }
    }
    if (piece.aux_flag)
        watch_value(
            *piece.aux_flag, aux_flag, target, [](bool flag) { return WebCommand { command::AuxFlag { flag } }; });
    if (piece.javascript)
        watch_value(*piece.javascript, javascript, target,
            [](bool enabled) { return WebCommand { command::JavaScript { enabled } }; });
    if (piece.content_rules) {
        // Has to match what the node was built with. A blocked view got no rule lists, so its
        // comparison starts from an empty list and not from the piece's lists.
        std::vector<RuleList> sent = blocked ? std::vector<RuleList> {} : props.content.rule_lists;
        watch_value(*piece.content_rules, std::move(sent), target,
            [](const std::vector<RuleList>& lists) { return WebCommand { command::ContentRules { lists } }; });
    }
    if (piece.user_agent)
        watch_value(*piece.user_agent, std::move(user_agent), target,
            [](const std::optional<std::string>& agent) { return WebCommand { command::UserAgent { agent } }; });

    // 10. The consumer of blocked-load reports.
    if (piece.on_blocked_loads) {
        uint64_t pump = spawn_blocked_load_pump(backlog, *piece.on_blocked_loads);
        // Closes the backlog before cancelling the pump. The capture shares ownership, so the
        // backlog is still there when the cleanup runs.
        on_cleanup([pump, backlog] {
            backlog->close();
            if (pump)
                present::cancel_task(pump);
        });
    }

    // 11. The application's handle.
    if (piece.handle) {
        WebViewHandle handle = *piece.handle;
        handle.strict.set(piece.strict_profile);
        handle.status.set(blocked ? HandleStatus::Unsupported : HandleStatus::Usable);
        // Set after strict and status, so code that reacts to the node finds the other two already
        // up to date.
        handle.node.set(node.id);
        on_cleanup([handle, node] {
            std::optional<std::optional<NodeId>> current = handle.node.try_get_untracked();
            // Clears the handle only while it still names this node. If another view was built
            // with the same handle in the meantime, its node id stays. The outer optional is empty
            // when the signal has no value to give.
            if (current && *current == node.id)
                handle.node.set(std::nullopt);
        });
    }

    // 12. The targets that coalesce state reports.
    auto routing = std::make_shared<WebViewRouting>();
    // The piece's state target is wrapped so that pending reports can be cancelled when the view
    // goes; metrics below follow the same pattern.
    if (piece.state) {
        routing->state = std::make_shared<NavigationStateTarget>(*piece.state);
        on_cleanup([state = routing->state] { state->cancel(); });
    }
    if (piece.metrics) {
        routing->metrics = std::make_shared<MetricsTarget>(*piece.metrics);
        on_cleanup([metrics = routing->metrics] { metrics->cancel(); });
    }

    // 13. The event handler, then the one deferred command of every build.
    routing->message_handlers = std::move(piece.message_handlers);
    routing->new_tabs = std::move(piece.new_tabs);
    routing->url = url;
    routing->resource_root = root;
    routing->blocked_loads = backlog;
    routing->on_rules_error = std::move(piece.on_rules_error);
    routing->on_media_request = std::move(piece.on_media_request);
    routing->prompts = std::move(piece.prompts);
    routing->on_external_link = std::move(piece.on_external_link);
    routing->on_link = std::move(piece.on_link);
    routing->on_window_refused = std::move(piece.on_window_refused);
    routing->on_url_change = std::move(piece.on_url_change);
    routing->target = target;
    // The handler is attached before the AfterBuild task is spawned, so it is in place for
    // whatever that command brings about. The routing is handed over here and must not be used
    // afterwards.
    attach_webview_handler(node, std::move(routing));
    cancel_on_cleanup(present::spawn_local_task(initial_command_task(node, blocked)));
    return node.id;
}

} // namespace qel_piece_webview
