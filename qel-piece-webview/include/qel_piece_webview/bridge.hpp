// The page message bridge: the scripts a realised view injects so that page scripts reach the host through
// `window.qelMessage(name, payload)`, which answers a promise of the host's reply text, plus the view's style sheets
// and its own scripts. Builds texts only; the transport on the host side belongs to the realisation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_piece_webview::content {

enum class InjectionTime : uint8_t { DocumentStart = 0, DocumentEnd = 1 };
enum class FrameScope : uint8_t { AllFrames = 0, TopFrame = 1 };

struct UserScript {
    std::shared_ptr<const std::string> source;
    InjectionTime time { InjectionTime::DocumentStart };
    FrameScope frames { FrameScope::AllFrames };
    friend bool operator==(const UserScript& a, const UserScript& b)
    {
        return a.time == b.time && a.frames == b.frames
            && (a.source == b.source || (a.source && b.source && *a.source == *b.source));
    }
};

namespace transport {
// window.webkit.messageHandlers[name].postMessage, whose promise carries the reply (the WebKitGTK realisation).
struct WebKitHandlers { };
// window[name].postMessage, replies as U+0002-framed message events on the same object.
struct NamedObjects { };
// window.chrome.webview with a JSON envelope, replies as message events carrying a reply object.
struct HostChannel { };
// A host function named by a JavaScript expression takes the envelope and replies through __qelMessageReply.
struct HostFunction {
    std::string function;
};
} // namespace transport
using BridgeTransport
    = std::variant<transport::WebKitHandlers, transport::NamedObjects, transport::HostChannel, transport::HostFunction>;

struct PageScriptsInput {
    std::vector<std::string> message_names;
    std::vector<std::shared_ptr<const std::string>> style_sheets;
    std::vector<UserScript> user_scripts;
};

enum class NativeStyleSheets : uint8_t { No, Yes };

// The bridge script (only with message names), then the style sheets as scripts unless the caller adds them
// natively, then the view's own scripts.
std::vector<UserScript> page_bridge_script(
    const PageScriptsInput& input, const BridgeTransport& transport, NativeStyleSheets native_style_sheets);
std::string bridge_script_text(const std::vector<std::string>& message_names, const BridgeTransport& transport);
// A style sheet as a script that adds it in a style element marked data-qel-user-style.
UserScript style_sheet_script(std::string_view css);

// Reports the top document's scroll position, height and viewport height, and whether the user's own input moved it
// (wheel, touch, keys or the pointer in the last moments), at most once a frame and only when they changed. It runs
// in the bridge's world, so the page can neither see nor imitate it. The last moments are counted in the page's frames
// as well as in time: on a busy machine the first frame after a turn of the wheel can come seconds after it.
inline constexpr std::string_view metrics_script_text = R"JS((function () {
  if (window.__qelMetrics) return;
  window.__qelMetrics = true;
  var inputAt = -1e9, framesLeft = 0, counting = false, scheduled = false, last = "";
  function countFrame() {
    if (--framesLeft > 0) window.requestAnimationFrame(countFrame);
    else counting = false;
  }
  function input() {
    inputAt = Date.now();
    framesLeft = 42;
    if (counting) return;
    counting = true;
    window.requestAnimationFrame(countFrame);
  }
  ["wheel", "touchstart", "touchmove", "keydown", "mousedown"].forEach(function (name) {
    window.addEventListener(name, input, { capture: true, passive: true });
  });
  function report() {
    scheduled = false;
    var root = document.scrollingElement || document.documentElement;
    if (!root) return;
    var record = [window.scrollY, root.scrollHeight, window.innerHeight].join("\u001f") + "\u001f" +
      (framesLeft > 0 || Date.now() - inputAt < 700 ? "1" : "0");
    if (record === last) return;
    last = record;
    window.webkit.messageHandlers.qelMetrics.postMessage(record);
  }
  function schedule() {
    if (scheduled) return;
    scheduled = true;
    window.requestAnimationFrame(report);
  }
  window.addEventListener("scroll", schedule, { passive: true });
  window.addEventListener("resize", schedule, { passive: true });
  window.addEventListener("load", schedule);
  document.addEventListener("DOMContentLoaded", schedule);
})();
)JS";

} // namespace qel_piece_webview::content
