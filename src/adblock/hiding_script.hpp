// The page half of element hiding: the script injected at document start into every frame, and the channel it asks
// the browser on. Header only, so that a bench can inject the very text the browser does.
#pragma once

#include <string_view>

namespace qelapp::adblock {

inline constexpr std::string_view hiding_channel = "qelAdblock";

// Asks the browser for the frame's hiding rules and hides them with one growing style sheet. A frame costs its page
// one message and nothing more until the browser answers: no answer (blocking off for the frame's site, or a level
// without rules that could hide anything there) leaves it at that. An answer that allows generic hiding has the
// classes and ids the frame uses reported: all of them once the document is parsed (never while it is, so the parser
// is not slowed element by element), then those of elements added or changed later, gathered for 250 ms and scanned
// once per batch. Guarded so that a frame never runs it twice.
inline constexpr std::string_view element_hiding_script = R"JS((function () {
  if (window.__qelAdblock) return;
  var seenClasses = new Set(), seenIds = new Set(), applied = new Set();
  var classQueue = [], idQueue = [], added = [], changed = [];
  var reportTimer = null, generichide = false, watching = false, observer = null;
  var styleElement = null, pendingCss = "", cssTimer = null;
  function send(message, answered) {
    var body = { v: 1, url: location.href };
    for (var key in message) body[key] = message[key];
    var text = JSON.stringify(body);
    try {
      if (typeof window.qelMessage === "function") {
        var reply = window.qelMessage("qelAdblock", text);
        if (reply && typeof reply.then === "function") {
          reply.then(function (answer) {
            var parsed = answer ? JSON.parse(answer) : null;
            apply(parsed);
            if (answered) answered(parsed);
          }, function () {});
        }
        return;
      }
      // The transports below bring no reply back; the browser may apply an answer itself, so the frame is watched.
      if (answered) watch();
      if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qelAdblock) {
        window.webkit.messageHandlers.qelAdblock.postMessage(text);
      } else if (window.qelAdblock && typeof window.qelAdblock.postMessage === "function") {
        window.qelAdblock.postMessage(text);
      } else if (window.chrome && window.chrome.webview && typeof window.chrome.webview.postMessage === "function") {
        window.chrome.webview.postMessage(text);
      } else if (typeof window.__qelAdblockSend === "function") {
        window.__qelAdblockSend(text);
      }
    } catch (e) {}
  }
  function note(element) {
    var id = element.id;
    if (typeof id === "string" && id && !seenIds.has(id)) { seenIds.add(id); idQueue.push(id); }
    var list = element.classList;
    if (list) {
      for (var i = 0; i < list.length; i++) {
        var name = list[i];
        if (!seenClasses.has(name)) { seenClasses.add(name); classQueue.push(name); }
      }
    }
  }
  function report() {
    reportTimer = null;
    var roots = added, touched = changed;
    added = [];
    changed = [];
    if (generichide) return;
    for (var i = 0; i < touched.length; i++) note(touched[i]);
    for (var j = 0; j < roots.length; j++) {
      var root = roots[j];
      if (!root.isConnected) continue;
      note(root);
      var found = root.querySelectorAll("[id],[class]");
      for (var k = 0; k < found.length; k++) note(found[k]);
    }
    while (classQueue.length || idQueue.length) {
      send({ type: "ids", classes: classQueue.splice(0, 500), ids: idQueue.splice(0, 500) });
    }
  }
  function later() {
    if (!reportTimer && (added.length || changed.length)) reportTimer = setTimeout(report, 250);
  }
  function begin() {
    if (generichide || observer) return;
    observer = new MutationObserver(function (records) {
      for (var i = 0; i < records.length; i++) {
        var record = records[i];
        if (record.type === "attributes") { changed.push(record.target); continue; }
        var nodes = record.addedNodes;
        for (var j = 0; j < nodes.length; j++) if (nodes[j].nodeType === 1) added.push(nodes[j]);
      }
      later();
    });
    observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["class", "id"] });
    if (document.documentElement) added.push(document.documentElement);
    report();
  }
  function watch() {
    if (watching || generichide) return;
    watching = true;
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", begin, { once: true });
    else begin();
  }
  function flushCss() {
    cssTimer = null;
    if (!pendingCss) return;
    if (!styleElement || !styleElement.isConnected) {
      var parent = document.head || document.documentElement;
      if (!parent) {
        document.addEventListener("DOMContentLoaded", flushCss, { once: true });
        return;
      }
      if (!styleElement) {
        styleElement = document.createElement("style");
        styleElement.setAttribute("data-qel-adblock", "");
      }
      parent.appendChild(styleElement);
    }
    styleElement.appendChild(document.createTextNode(pendingCss));
    pendingCss = "";
  }
  function hide(selectors) {
    for (var i = 0; i < selectors.length; i++) {
      var selector = selectors[i];
      if (typeof selector !== "string" || applied.has(selector)) continue;
      applied.add(selector);
      pendingCss += selector + "{display:none!important}\n";
    }
    if (pendingCss && !cssTimer) cssTimer = setTimeout(flushCss, applied.size && !styleElement ? 0 : 250);
  }
  function apply(answer) {
    if (!answer || typeof answer !== "object") return;
    if (answer.generichide === true) {
      generichide = true;
      if (observer) observer.disconnect();
      classQueue = [];
      idQueue = [];
      added = [];
      changed = [];
    }
    if (Array.isArray(answer.hide)) hide(answer.hide);
  }
  Object.defineProperty(window, "__qelAdblock", { value: Object.freeze({ apply: apply }), writable: false });
  send({ type: "page" }, function (answer) { if (answer) watch(); });
})();
)JS";

} // namespace qelapp::adblock
