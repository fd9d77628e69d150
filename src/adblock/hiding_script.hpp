// The page half of element hiding: the script injected at document start into every frame, and the channel it asks
// the browser on. Header only, so that a bench can inject the very text the browser does.
#pragma once

#include <string_view>

namespace qelapp::adblock {

inline constexpr std::string_view hiding_channel = "qelAdblock";

// Asks the browser for the frame's hiding rules and hides them with one growing style sheet. A frame costs its page
// one message and nothing more until the browser answers: no answer (blocking off for the frame's site, or a level
// without rules that could hide anything there) leaves it at that, and so does an answer that gives the lists' few
// generic selectors whole ("generic"): the style sheet hides them wherever they match, in what the page adds later
// too. Otherwise an answer that allows generic hiding has the frame's classes and ids looked up in the answer's
// filter of the names the lists key selectors by ("keys"), and only those that pass are reported: all of the
// document's once it is parsed and the page is idle (never while it is parsed, so neither the parser nor the page's
// first paint waits for it; nothing watches the page before that), then those of elements added or changed later,
// gathered for 250 ms and scanned once per batch. The scan reads each element's class and id attributes as strings
// and hashes the names in place, so a name that passes no filter costs no allocation and no message; a class
// attribute's text is read once per frame, since pages repeat the same few texts on most of their elements and
// hashing each copy again made the scan hot enough for the engine to compile it afresh on every page. Guarded so
// that a frame never runs it twice.
inline constexpr std::string_view element_hiding_script = R"JS((function () {
  if (window.__qelAdblock) return;
  var seenClasses = new Set(), seenIds = new Set(), seenClassTexts = new Set(), applied = new Set();
  var classQueue = [], idQueue = [], added = [], changed = [];
  var reportTimer = null, generichide = false, watching = false, observer = null, keys = null;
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
  // Whether text[from, to) may key a selector of the kind ("." 46, "#" 35): only letters, digits, "-" and "_" can,
  // then the answer's filter decides (without one, every such name may).
  function mayKey(text, from, to, kind) {
    var h = Math.imul(0x811c9dc5 ^ kind, 16777619);
    for (var i = from; i < to; i++) {
      var c = text.charCodeAt(i);
      if (!((c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 45 || c === 95)) return false;
      h = Math.imul(h ^ c, 16777619);
    }
    if (!keys) return true;
    var bits = keys.length * 4, step = ((h >>> 16) | (h << 16)) | 1;
    for (var probe = 0; probe < 4; probe++) {
      var bit = ((h + Math.imul(probe, step)) >>> 0) % bits;
      var digit = keys.charCodeAt(bit >>> 2);
      if (!(((digit < 58 ? digit - 48 : digit - 87) >> (bit & 3)) & 1)) return false;
    }
    return true;
  }
  function note(element) {
    var id = element.getAttribute("id");
    if (id && mayKey(id, 0, id.length, 35) && !seenIds.has(id)) { seenIds.add(id); idQueue.push(id); }
    var text = element.getAttribute("class");
    if (!text || seenClassTexts.has(text)) return;
    seenClassTexts.add(text);
    for (var at = 0, length = text.length; at < length; ) {
      var c = text.charCodeAt(at);
      if (c === 32 || c === 9 || c === 10 || c === 12 || c === 13) { at++; continue; }
      var end = at + 1;
      while (end < length && (c = text.charCodeAt(end)) !== 32 && c !== 9 && c !== 10 && c !== 12 && c !== 13) end++;
      if (mayKey(text, at, end, 46)) {
        var name = text.substring(at, end);
        if (!seenClasses.has(name)) { seenClasses.add(name); classQueue.push(name); }
      }
      at = end;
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
  // The watch starts once the page is idle after DOMContentLoaded (a second at most), out of the way of the page's own
  // start: the document is scanned whole then, and only later changes watched. Without idle callbacks, the task after
  // the next frame stands in for idle (the next task would run before the page's load work and its first paint), and
  // a frame that is not drawn (a page out of sight) waits a second at most; a second start does nothing.
  function idle() {
    if (typeof window.requestIdleCallback === "function") {
      window.requestIdleCallback(begin, { timeout: 1000 });
      return;
    }
    if (typeof window.requestAnimationFrame === "function")
      window.requestAnimationFrame(function () { setTimeout(begin, 0); });
    setTimeout(begin, 1000);
  }
  function watch() {
    if (watching || generichide) return;
    watching = true;
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", idle, { once: true });
    else idle();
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
    if (typeof answer.keys === "string" && /^[0-9a-f]+$/.test(answer.keys)) keys = answer.keys;
    if (answer.generichide === true) {
      generichide = true;
      if (observer) observer.disconnect();
      classQueue = [];
      idQueue = [];
      added = [];
      changed = [];
    }
    if (Array.isArray(answer.hide)) hide(answer.hide);
    if (Array.isArray(answer.generic)) hide(answer.generic);
  }
  Object.defineProperty(window, "__qelAdblock", { value: Object.freeze({ apply: apply }), writable: false });
  send({ type: "page" }, function (answer) { if (answer && !Array.isArray(answer.generic)) watch(); });
})();
)JS";

} // namespace qelapp::adblock
