// The web-view piece: shows web content in a node of kind "qel.piece.webview", exchanges messages with the scripts it
// injects, and reports navigation, new-tab requests, refused links, prompts and notices back to the application.
//
// Modules: `lib` (this header, the piece and its build, commands and their delivery, channels, replies, requests,
// dispatch, prompt routing, profiles), `content` (event records, the page bridge), `resources` (the "qel-resource"
// scheme's table), `browsing` (downloads, external opening, the prompt responder), `renderer` (the realisation's
// rules that need no toolkit) and `lib-gtk` (the WebKitGTK realisation). Only lib-gtk includes GTK or WebKit headers,
// and only in its .cpp files; everything else never calls the toolkit and builds and tests without a display. After a
// build the piece changes its view only through `WebCommand`s, and the view answers only through channel events
// posted to its node.
//
// One thing, two names: where the code's name differs from a name used elsewhere for the same thing.
//   ResourceRoot            — a registered "resource set" (ResourceRegistration is its shared handle)
//   HandlerContext          — the view's page-content record (PageContentRecord) and its message bridge
//                             (MessageBridge): one record per realised view holds the content manager, node,
//                             rule generation, pending first load, next reply id and pending replies
//   RuleList                — WebRuleList
//   js_string_literal       — quote_script_string
//   ChannelEvent            — the toolkit's named event (NamedEvent)
//   resolve_resource_request — resource_response; submit_resource_job — queue_resource_job
//   WebProfile::storage_dir — storage_root
//   content::decode_navigation_state_json — the NavigationState JSON reader; decode_navigation_state reads the
//                             state line
//   WebViewPiece::prompts   — the five prompt and notice handlers; on_dialog and builtin_prompt_dialog are the
//                             dialog prompt task, builtin_file_chooser the file prompt task
//   NavigationStateTarget, MetricsTarget — the navigation-state and numeric-report flush cells with their tasks
//   BlockedLoadBacklog      — BlockedLoadQueue; spawn_blocked_load_pump — blocked_load_pump/blocked_load_delivery
//   AfterBuild              — command kind 7; AuxFlag — kind 9
//   piece.cpp's view identities — the resource-registration table (shared_resources): kind = strictness,
//                             content hash = partition key, handle = ResourceRoot, text = address
//   evaluate_script_request — eval_request_start_in_app; with_message_handler — message_handler_with_reply
//   register_eval_support   — registers through the tree's piece operations (register_piece_service)
#pragma once

#include <string_view>

namespace qel_piece_webview {

inline constexpr std::string_view piece_kind = "qel.piece.webview";
inline constexpr std::string_view canvas_kind = "qel.canvas";
inline constexpr std::string_view eval_service_key = "qel.webview.eval";

namespace log_target {
inline constexpr std::string_view gtk_impl = "qel_piece_webview::gtk_impl";
inline constexpr std::string_view page_content = "qel_piece_webview::gtk_impl::page_content";
inline constexpr std::string_view content = "qel_piece_webview::content";
} // namespace log_target

} // namespace qel_piece_webview
