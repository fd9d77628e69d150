// The injected scripts run in a real JavaScriptCore context, with small stand-ins for the page's window and document.
#include "qel_piece_webview/bridge.hpp"
#include "qel_piece_webview/reply.hpp"

#include "js_context.hpp"

#include <gtest/gtest.h>

using namespace qel_piece_webview;
using namespace qel_piece_webview::content;

namespace {

// Makes `window` the global object itself, so what a script sets on it is also reachable as a bare
// name, and the reverse. `window.top` equal to `window` marks the page as the main frame; a test
// that needs a subframe replaces it.
class ScriptContext : public qel_piece_webview::testing::JsContext {
public:
    ScriptContext()
    {
        run("var window = globalThis; window.top = window; var location = { origin: 'https://page.example' };");
    }
};

// Gives the source of the first bridge script, or an empty string when the list of scripts is
// empty.
std::string bridge_for(std::vector<std::string> names, BridgeTransport transport)
{
    PageScriptsInput input;
    input.message_names = std::move(names);
    auto scripts = page_bridge_script(input, transport, NativeStyleSheets::Yes);
    return scripts.empty() ? std::string() : *scripts.front().source;
}

} // namespace

TEST(InjectedScripts, WebKitBridgeCarriesTextOriginAndReply)
{
    ScriptContext page;
    // A handler exists for `a` alone, although the bridge is given `b` as well; that is how the
    // "no handler b" rejection comes about.
    page.run("var posted = []; window.webkit = { messageHandlers: { a: { postMessage: m => { posted.push(m); "
             "return m.payload === 'none' ? undefined : 'reply:' + m.payload; } } } };");
    page.run(bridge_for({ "a", "b" }, transport::WebKitHandlers {}));
    page.run("var got = []; qelMessage(7, 8).then(v => got.push(v), e => got.push('rejected'));"
             "qelMessage('a').then(v => got.push(v)); qelMessage('a', 'none').then(v => got.push(v));"
             "qelMessage('b', 'x').catch(e => got.push(e.message));");
    // Promise callbacks have run by the time this separate call reads the list. The order is that
    // of settling, not of calling: the call to `b` was made last but comes second. JSON writes
    // undefined in an array as null, so the last entry does not tell the two apart.
    EXPECT_EQ(page.run("JSON.stringify(got)"), R"(["rejected","no handler b","reply:",null])");
    // The call with numbers and the one to `b` were rejected without posting anything. A missing
    // message is sent as an empty payload.
    EXPECT_EQ(page.run("JSON.stringify(posted)"),
        R"([{"payload":"","origin":"https://page.example","main":true},)"
        R"({"payload":"none","origin":"https://page.example","main":true}])");

    // A second injection keeps the first definitions, which nobody can overwrite.
    page.run("var first = window.qelMessage;");
    page.run(bridge_for({ "a" }, transport::WebKitHandlers {}));
    // Outside strict mode a refused assignment raises no error, so the identity check below is
    // what reveals it.
    page.run("window.qelMessage = null;");
    EXPECT_EQ(page.run("String(first === window.qelMessage)"), "true");
    EXPECT_EQ(page.run("typeof window.a"), "undefined"); // no per-name objects for this transport
    EXPECT_EQ(page.run("typeof window.__qelMessageReply"), "undefined") << "its promise carries the reply";
}

TEST(InjectedScripts, NoNamesNoBridge)
{
    EXPECT_EQ(bridge_for({}, transport::WebKitHandlers {}), "");
}

TEST(InjectedScripts, NamedObjectsFrameRepliesById)
{
    ScriptContext page;
    // Stands in for a host object that answers through message events: the test keeps the listener
    // and calls it by hand to play the host.
    page.run("var sent = [], listeners = []; window.a = { postMessage: m => sent.push(m), "
             "addEventListener: (t, f) => listeners.push(f) };");
    page.run(bridge_for({ "a" }, transport::NamedObjects {}));
    page.run("var got = []; qelMessage('a', 'x').then(v => got.push(v)); qelMessage('a', 'y').then(v => got.push(v));");
    // Two calls share one listener, so replies have to be matched to calls by id.
    EXPECT_EQ(page.run("String(listeners.length)"), "1");
    page.run("var id1 = +sent[0].split('\\u0002')[1], id2 = +sent[1].split('\\u0002')[1];"
             "listeners[0]({ data: 'not a reply' });"
             "listeners[0]({ data: '\\u0002' + id2 + '\\u00020' });"
             "listeners[0]({ data: '\\u0002' + id1 + '\\u00021ok' });"
             "listeners[0]({ data: '\\u0002' + id1 + '\\u00021again' });");
    // Flag 0 resolves to null. It comes first because the second call was answered first.
    EXPECT_EQ(page.run("JSON.stringify(got)"), R"([null,"ok"])");
    // The starting id is not pinned, just its range and that the next call takes the following
    // number.
    EXPECT_EQ(page.run("String(id2 === id1 + 1 && id1 >= 1 && id1 <= 1000000001)"), "true");
}

TEST(InjectedScripts, HostFunctionInAFrameResolvesAtOnce)
{
    ScriptContext page;
    // A `top` that is a different object makes the page look like a subframe. `host` is the global
    // function whose name is handed to the transport below.
    page.run("window.top = {}; var envelopes = []; var host = e => envelopes.push(JSON.parse(e));");
    page.run(bridge_for({ "ping" }, transport::HostFunction { "host" }));
    // This transport also defines an object for each name, here `ping`, whose postMessage takes a
    // number as well. The promise gives null without the host having answered.
    page.run("var got = []; qelMessage('ping', 'p').then(v => got.push(v)); window.ping.postMessage(3);");
    EXPECT_EQ(page.run("JSON.stringify(got)"), "[null]");
    EXPECT_EQ(
        page.run("envelopes[0].qelMessage + ',' + envelopes[0].payload + ',' + envelopes[1].payload"), "ping,p,3");
    EXPECT_EQ(page.run("Object.keys(envelopes[0]).join()"), "qelMessage,id,payload");
}

TEST(InjectedScripts, StyleSheetsAreAddedOnceWhenTheDocumentHasARoot)
{
    // Quotes, a backslash, a line break and U+2028 would each damage a script that embedded the
    // sheet without quoting it.
    std::string css = "a::after { content: \"\\\"x\" }\n/* \xe2\x80\xa8 */";
    std::string script = *style_sheet_script(css).source;

    ScriptContext ready;
    ready.run("var added = []; var document = { head: { appendChild: e => added.push(e) }, addEventListener: () => {},"
              "createElement: tag => ({ tag, attrs: {}, setAttribute(n, v) { this.attrs[n] = v; } }) };");
    ready.run(script);
    EXPECT_EQ(ready.run("String(added.length)"), "1");
    EXPECT_EQ(ready.run("added[0].tag + '|' + JSON.stringify(added[0].attrs)"), R"(style|{"data-qel-user-style":""})");
    // The copy belongs to this test and has to be released with g_free.
    char* expected = g_strdup(css.c_str());
    EXPECT_EQ(ready.run("added[0].textContent"), expected);
    g_free(expected);

    ScriptContext early;
    // With neither a head nor a root element there is nowhere to put the sheet, so the script has
    // to wait for the document.
    early.run("var added = [], waits = []; var document = { head: null, documentElement: null,"
              "addEventListener: (t, f, o) => waits.push([t, f, o]),"
              "createElement: tag => ({ setAttribute() {} }) };");
    early.run(script);
    // Joins three checks in one text: nothing added yet, the event waited for, and that the
    // listener is registered to fire once.
    EXPECT_EQ(early.run("String(added.length) + waits[0][0] + waits[0][2].once"), "0readystatechangetrue");
    // Plays the event by calling the stored listener after a head has appeared.
    early.run("document.head = { appendChild: e => added.push(e) }; waits[0][1]();");
    EXPECT_EQ(early.run("String(added.length)"), "1");
}

TEST(InjectedScripts, EvaluationWrapperFramesEveryOutcome)
{
    ScriptContext page;
    struct Case {
        std::string script, reply;
    };
    // Some literals are split so that the hex escape does not swallow the digits or the letters of
    // "bad". The last script returns an object that contains itself, which JSON cannot write; the
    // engine words that message, so an empty expected reply means that just the error name is
    // checked.
    for (const Case& c : { Case { "1+1",
                               "1\x1f"
                               "2" },
             Case { "undefined", "1\x1fnull" }, Case { "({a:'\\u2028'})", "1\x1f{\"a\":\"\xe2\x80\xa8\"}" },
             Case { "throw new TypeError('bad')",
                 "0\x1fTypeError\x1f"
                 "bad" },
             Case { "(()=>{const o={};o.o=o;return o})()", "" } }) {
        std::string reply = page.run(eval_wrapper_script(c.script));
        if (c.reply.empty())
            EXPECT_TRUE(reply.starts_with("0\x1fTypeError\x1f")) << reply;
        else
            EXPECT_EQ(reply, c.reply) << c.script;
    }

    // A page that refuses eval answers with the refusal name; the inline wrapper then gives the value.
    page.run("globalThis.eval = () => { throw new EvalError('eval is off'); };");
    EXPECT_EQ(page.run(eval_wrapper_script("6*7")),
        "0\x1fQelEvalRefused\x1f"
        "eval is off");
    // Works with eval disabled, as the script is placed in the wrapper's own text.
    EXPECT_EQ(page.run(inline_wrapper_script("6*7")),
        "1\x1f"
        "42");
    EXPECT_EQ(page.run(inline_wrapper_script("undefined")), "1\x1fnull");
}

// The scroll reports say whether the user's input moved the page: for the moments after a wheel, key or button, in
// time and in the page's frames, so that on a busy machine, where the first frame after the wheel comes seconds
// later, the scroll it shows is still the user's; a scroll of the page's own long after, or with no input, is not.
TEST(InjectedScripts, ScrollReportsTellTheUsersScrollFromThePagesOwn)
{
    struct Case {
        std::string name;
        std::string steps;
        std::string reports;
    };
    // Each report is the scroll position, the page height, the window height and 1 for the user's
    // scroll or 0 for the page's own. In the second case 6000 ms have passed, but no frame has, so
    // it still counts as the user's. In the third, 60 frames of 16 ms plus 2000 ms make 2960 ms,
    // so both time and frames have run out.
    const std::vector<Case> cases {
        { "the frames just after the wheel",
            "fire('wheel'); for (var i = 1; i <= 3; ++i) { now += 16; scrollTo(50 * i); frame(); }",
            R"(["50 9000 575 1","100 9000 575 1","150 9000 575 1"])" },
        { "a first frame long after the wheel", "fire('wheel'); now += 6000; scrollTo(690); frame();",
            R"(["690 9000 575 1"])" },
        { "a key, long and many frames before the page's own scroll",
            "fire('keydown'); for (var i = 0; i < 60; ++i) { now += 16; frame(); } now += 2000; scrollTo(400); "
            "frame();",
            R"(["400 9000 575 0"])" },
        { "no input at all", "scrollTo(300); frame(); now += 16; scrollTo(310); frame();",
            R"(["300 9000 575 0","310 9000 575 0"])" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptContext page;
        // Clock and frames are fakes that advance when the steps say so. `frame` swaps the list
        // before running it, so a callback that asks for another frame waits for the next call.
        // Posted fields are separated by U+001F and joined with spaces here to make them readable.
        page.run("var now = 1000, frames = [], posted = [], listeners = {};"
                 "Date.now = () => now;"
                 "window.addEventListener = (name, f) => { (listeners[name] = listeners[name] || []).push(f); };"
                 "var document = { scrollingElement: { scrollHeight: 9000 }, addEventListener: () => {} };"
                 "window.scrollY = 0; window.innerHeight = 575;"
                 "window.requestAnimationFrame = f => frames.push(f);"
                 "window.webkit = { messageHandlers: { qelMetrics: { postMessage: m => "
                 "posted.push(m.split('\\u001f').join(' ')) } } };"
                 "function fire(name) { (listeners[name] || []).forEach(f => f({})); }"
                 "function frame() { var due = frames; frames = []; due.forEach(f => f()); }"
                 "function scrollTo(y) { window.scrollY = y; fire('scroll'); }");
        page.run(std::string(metrics_script_text));
        page.run(c.steps);
        EXPECT_EQ(page.run("JSON.stringify(posted)"), c.reports);
    }
}
