// The page half of element hiding: the script injected at document start into every frame, and the channel it asks
// the browser on. Header only, so that a bench can inject the very text the browser does.
#pragma once

#include <string_view>

namespace qelapp::adblock {

inline constexpr std::string_view hiding_channel = "qelAdblock";

// Reports the classes and ids a page uses so that the browser can answer which selectors to hide, and hides them with
// one growing style sheet. Guarded so that a frame never runs it twice.
inline constexpr std::string_view element_hiding_script = R"JS((function () {
  if (window.__qelAdblock) return;
  var seenClasses = new Set(), seenIds = new Set(), applied = new Set();
  var classQueue = [], idQueue = [];
  var reportTimer = null, generichide = false;
  var styleElement = null, pendingCss = "", cssTimer = null;
  function send(message) {
    var body = { v: 1, url: location.href };
    for (var key in message) body[key] = message[key];
    var text = JSON.stringify(body);
    try {
      if (typeof window.qelMessage === "function") {
        var reply = window.qelMessage("qelAdblock", text);
        if (reply && typeof reply.then === "function") {
          reply.then(function (answer) { if (answer) apply(JSON.parse(answer)); }, function () {});
        }
      } else if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qelAdblock) {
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
  function report() {
    reportTimer = null;
    while (!generichide && (classQueue.length || idQueue.length)) {
      send({ type: "ids", classes: classQueue.splice(0, 500), ids: idQueue.splice(0, 500) });
    }
    classQueue = [];
    idQueue = [];
  }
  function note(element) {
    if (generichide) return;
    var id = element.id;
    if (typeof id === "string" && id && !seenIds.has(id)) { seenIds.add(id); idQueue.push(id); }
    var list = element.classList;
    if (list) {
      for (var i = 0; i < list.length; i++) {
        var name = list[i];
        if (!seenClasses.has(name)) { seenClasses.add(name); classQueue.push(name); }
      }
    }
    if ((classQueue.length || idQueue.length) && !reportTimer) reportTimer = setTimeout(report, 250);
  }
  function scan(node) {
    if (generichide || !node || node.nodeType !== 1) return;
    note(node);
    var found = node.querySelectorAll("[id],[class]");
    for (var i = 0; i < found.length; i++) note(found[i]);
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
    if (!answer) return;
    if (answer.generichide === true) { generichide = true; classQueue = []; idQueue = []; }
    if (Array.isArray(answer.hide)) hide(answer.hide);
  }
  Object.defineProperty(window, "__qelAdblock", { value: Object.freeze({ apply: apply }), writable: false });
  send({ type: "page" });
  var observer = new MutationObserver(function (records) {
    for (var i = 0; i < records.length; i++) {
      var record = records[i];
      if (record.type === "attributes") { if (record.target.nodeType === 1) note(record.target); continue; }
      for (var j = 0; j < record.addedNodes.length; j++) scan(record.addedNodes[j]);
    }
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["class", "id"] });
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", function () { scan(document.documentElement); }, { once: true });
  } else {
    scan(document.documentElement);
  }
})();
)JS";

} // namespace qelapp::adblock
