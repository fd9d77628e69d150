// The element-hiding script in a real JavaScriptCore context, with small stand-ins for the frame's window, document,
// timers, mutation observer and message bridge; the page answer carries the key filter the lists build.
#include "adblock/hiding_script.hpp"
#include "js_context.hpp"
#include "wayvane_adblock/engines.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

namespace {

// A parsed frame: its root element holds one child per (id, class) pair, `null` for an absent attribute. Timers and
// idle callbacks queue until `runTimers(limit)`; the bridge records every message and answers a page message with
// `pageAnswer`, anything else with nothing.
constexpr std::string_view frame_stand_ins = R"JS(
var window = globalThis, location = { href: "https://news.example/" }, timers = [], sent = [], observers = [];
var pageAnswer = null;
function setTimeout(f, ms) { timers.push({ f: f, ms: ms || 0 }); return timers.length; }
window.requestIdleCallback = function (f) { timers.push({ f: f, ms: 0 }); return timers.length; };
// In order, the timers of at most `limit` ms (every one without it), those they start included.
function runTimers(limit) {
  for (var i = 0; i < timers.length;) {
    if (limit !== undefined && timers[i].ms > limit) { i++; continue; }
    timers.splice(i, 1)[0].f();
    i = 0;
  }
}
function element(id, cls) {
  var attrs = {};
  if (id !== null) attrs.id = id;
  if (cls !== null) attrs["class"] = cls;
  return { nodeType: 1, isConnected: true, kids: [], attrs: attrs,
    getAttribute: function (name) { return name in this.attrs ? this.attrs[name] : null; },
    querySelectorAll: function () {
      var out = [];
      (function walk(node) {
        node.kids.forEach(function (kid) { if ("id" in kid.attrs || "class" in kid.attrs) out.push(kid); walk(kid); });
      })(this);
      return out;
    } };
}
var root = element(null, null);
var css = [];
var document = { readyState: "complete", documentElement: root,
  head: { appendChild: function (style) { style.isConnected = true; } }, addEventListener: function () {},
  createElement: function () {
    return { isConnected: false, setAttribute: function () {}, appendChild: function (text) { css.push(text.data); } };
  },
  createTextNode: function (data) { return { data: data }; } };
function MutationObserver(callback) { this.callback = callback; this.on = false; observers.push(this); }
MutationObserver.prototype.observe = function () { this.on = true; };
MutationObserver.prototype.disconnect = function () { this.on = false; };
window.qelMessage = function (name, text) {
  var message = JSON.parse(text);
  sent.push(message);
  return Promise.resolve(message.type === "page" ? pageAnswer : null);
};
function reports() {
  var classes = [], ids = [];
  sent.forEach(function (m) { if (m.type === "ids") { classes = classes.concat(m.classes); ids = ids.concat(m.ids); } });
  var messages = sent.filter(function (m) { return m.type === "ids"; }).length;
  return JSON.stringify({ classes: classes, ids: ids, messages: messages });
}
)JS";

std::string js(const std::string& text)
{
    return nlohmann::json(text).dump();
}

std::string filter_of(std::string_view rules)
{
    wayvane_adblock::engine::FilterSet filters;
    filters.add_list(rules, wayvane_adblock::engine::ParseFormat::Standard);
    wayvane_adblock::EngineSet set;
    set.engines.push_back({ "list", wayvane_adblock::engine::Engine(std::move(filters)) });
    return wayvane_adblock::generic_key_filter(set);
}

std::string page_answer(const std::string& filter)
{
    return nlohmann::json { { "generichide", false }, { "hide", nlohmann::json::array() }, { "keys", filter } }.dump();
}

struct Frame {
    qel_piece_webview::testing::JsContext context;

    explicit Frame(const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>& elements)
    {
        context.run(std::string(frame_stand_ins));
        for (const auto& [id, cls] : elements)
            context.run(fmt::format(
                "root.kids.push(element({}, {}));", id ? js(*id) : "null", cls ? js(*cls) : std::string("null")));
    }
    std::string start(const std::string& answer)
    {
        context.run("pageAnswer = " + (answer.empty() ? std::string("null") : js(answer)) + ";");
        context.run(std::string(qelapp::adblock::element_hiding_script));
        return context.run("runTimers(); reports()");
    }
};

std::string reported(size_t messages, const std::vector<std::string>& classes, const std::vector<std::string>& ids)
{
    return nlohmann::json { { "messages", messages }, { "classes", classes }, { "ids", ids } }.dump();
}

using Elements = std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>;

// What a frame of these elements reports: each id and class name, once, in document order, that is made of the
// characters keys have and that the filter passes, 500 of each kind a message.
std::string expected_report(const Elements& elements, const std::string& filter)
{
    auto keyish = [](std::string_view name) {
        return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
    };
    std::vector<std::string> classes, ids;
    std::set<std::string> seen_classes, seen_ids;
    for (const auto& [id, cls] : elements) {
        if (id && keyish(*id) && wayvane_adblock::generic_key_filter_passes(filter, '#', *id)
            && seen_ids.insert(*id).second)
            ids.push_back(*id);
        std::string_view rest = cls ? std::string_view(*cls) : std::string_view();
        while (!rest.empty()) {
            size_t begin = rest.find_first_not_of(" \t\n\f\r");
            if (begin == std::string_view::npos)
                break;
            size_t end = std::min(rest.size(), rest.find_first_of(" \t\n\f\r", begin));
            std::string name(rest.substr(begin, end - begin));
            if (keyish(name) && wayvane_adblock::generic_key_filter_passes(filter, '.', name)
                && seen_classes.insert(name).second)
                classes.push_back(name);
            rest.remove_prefix(end);
        }
    }
    size_t messages = (std::max(classes.size(), ids.size()) + 499) / 500;
    return reported(messages, classes, ids);
}

} // namespace

// The frame reports exactly the names the lists' filter passes, as the engine reads the filter: every key, whatever
// the spacing of the class attribute or however often elements repeat it, and of the page's other names only the
// filter's rare false passes (which the lists then refuse). Thousands of names, so that the script's hashing is the
// engine's.
TEST(HidingScript, AFrameReportsOnlyTheNamesTheKeyFilterPasses)
{
    std::string rules = "##.ad-card\n###sponsor-box\n###dup-slot\n##.promo_x > div\n";
    for (int i = 0; i < 3000; ++i)
        rules += fmt::format("##.key-{}\n###slot{}\n", i, i);
    std::string filter = filter_of(rules);
    ASSERT_FALSE(filter.empty());

    Elements elements {
        { "story-1", "story ad-card topic-1" },
        { std::nullopt, "  promo_x\tlead\n" },
        { "sponsor-box", std::nullopt },
        { "caf\xc3\xa9", "w\xc3\xa9rbung ad:card" },
        { "", "" },
        { std::nullopt, std::nullopt },
        { "dup-slot", "story ad-card topic-1" },
        { std::nullopt, "  promo_x\tlead\n" },
        { "aside-1", "lead promo_x" },
    };
    for (int i = 0; i < 3000; ++i)
        elements.push_back({ fmt::format("slot{}", i), fmt::format("key-{} story-{} ad-card", i, i) });
    std::string expected = expected_report(elements, filter);
    auto parsed = nlohmann::json::parse(expected);
    EXPECT_GE(parsed["classes"].size(), 3002u);
    EXPECT_LE(parsed["classes"].size(), 3002u + 30u) << "the filter passes few of the page's other names";
    EXPECT_GE(parsed["ids"].size(), 3002u);
    for (const char* name : { "ad-card", "promo_x", "key-0", "key-2999" })
        EXPECT_NE(std::find(parsed["classes"].begin(), parsed["classes"].end(), name), parsed["classes"].end()) << name;

    Frame frame(elements);
    EXPECT_EQ(frame.start(page_answer(filter)), expected);
}

// A frame whose names key nothing sends no report; what it adds or changes later is looked up as it comes, and a
// name already reported is not again.
TEST(HidingScript, AddedAndChangedElementsAreLookedUpLater)
{
    std::string filter = filter_of("##.ad-card\n##.share-buttons\n###late-ad\n");
    Frame frame({ { "story-1", "story news-card" }, { "story-2", "summary lead-2" } });
    EXPECT_EQ(frame.start(page_answer(filter)), reported(0, {}, {}));
    EXPECT_EQ(frame.context.run("String(observers.length === 1 && observers[0].on)"), "true");

    frame.context.run("var late = element('late-ad', 'share-buttons extra'); late.kids.push(element(null, 'ad-card'));"
                      "root.kids.push(late); root.kids[0].attrs['class'] = 'story ad-card';"
                      "observers[0].callback([{ type: 'childList', addedNodes: [late] },"
                      " { type: 'attributes', target: root.kids[0], addedNodes: [] }]); runTimers();");
    EXPECT_EQ(frame.context.run("reports()"), reported(1, { "ad-card", "share-buttons" }, { "late-ad" }));
    frame.context.run("var again = element(null, 'ad-card share-buttons'); root.kids.push(again);"
                      "observers[0].callback([{ type: 'childList', addedNodes: [again] }]); runTimers();");
    EXPECT_EQ(frame.context.run("reports()"), reported(1, { "ad-card", "share-buttons" }, { "late-ad" }));
}

// No answer (blocking off, or lists with nothing to hide by class or id) and an answer forbidding generic hiding leave
// the frame unwatched: one page message, nothing scanned or reported.
TEST(HidingScript, WithoutGenericHidingTheFrameIsNotWatched)
{
    std::string filter = filter_of("##.ad-card\n");
    for (const std::string& answer : { std::string(), std::string(R"({"generichide":true,"hide":[".x"]})") }) {
        Frame frame({ { std::nullopt, "ad-card" } });
        EXPECT_EQ(frame.start(answer), reported(0, {}, {})) << answer;
        EXPECT_EQ(frame.context.run("String(sent.length) + ' ' + observers.filter(o => o.on).length"), "1 0") << answer;
        EXPECT_EQ(frame.context.run("css.join('')"), answer.empty() ? "" : ".x{display:none!important}\n");
    }
}

// An answer that gives the lists' generic selectors whole has them hidden with the page's own by the style sheet, and
// the frame is not watched: nothing is scanned or reported, now or later. An answer with neither those selectors nor a
// filter of their keys has every name reported.
TEST(HidingScript, AnAnswerWithTheGenericSelectorsLeavesNothingToReport)
{
    Elements elements { { "story-1", "story ad-card" } };
    Frame frame(elements);
    EXPECT_EQ(frame.start(R"({"generic":[".ad-card","#late-ad"],"generichide":false,"hide":[".site-x"]})"),
        reported(0, {}, {}));
    EXPECT_EQ(frame.context.run("String(sent.length) + ' ' + observers.length"), "1 0");
    EXPECT_EQ(frame.context.run("css.join('')"),
        ".site-x{display:none!important}\n.ad-card{display:none!important}\n#late-ad{display:none!important}\n");

    Frame unfiltered(elements);
    EXPECT_EQ(
        unfiltered.start(R"({"generichide":false,"hide":[]})"), reported(1, { "story", "ad-card" }, { "story-1" }));
}

// WebKitGTK has no idle callbacks. Then the first scan waits for the task after the next frame (the next task would
// come before the page's load work and its first paint), or a second when no frame is drawn (a page out of sight),
// and starts once.
TEST(HidingScript, WithoutIdleCallbacksTheFirstScanWaitsForTheNextFrame)
{
    std::string filter = filter_of("##.ad-card\n");
    Elements elements { { std::nullopt, "story ad-card" } };
    std::string expected = expected_report(elements, filter);
    ASSERT_NE(expected, reported(0, {}, {}));
    for (bool drawn : { true, false }) {
        Frame frame(elements);
        frame.context.run("delete window.requestIdleCallback; var frames = [];"
                          "window.requestAnimationFrame = function (f) { frames.push(f); };"
                          "function drawFrame() { frames.splice(0).forEach(function (f) { f(); }); }");
        frame.context.run("pageAnswer = " + js(page_answer(filter)) + ";");
        frame.context.run(std::string(qelapp::adblock::element_hiding_script));
        EXPECT_EQ(frame.context.run("runTimers(0); reports()"), reported(0, {}, {})) << drawn;
        EXPECT_EQ(frame.context.run("String(observers.length)"), "0") << drawn;
        frame.context.run(drawn ? "drawFrame(); runTimers(0);" : "runTimers(1000);");
        EXPECT_EQ(frame.context.run("reports()"), expected) << drawn;
        frame.context.run("drawFrame(); runTimers();");
        EXPECT_EQ(frame.context.run("reports()"), expected) << drawn;
        EXPECT_EQ(frame.context.run("String(observers.length)"), "1") << drawn;
    }
}
