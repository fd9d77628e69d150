/*
 * Builds the JavaScript that lets page scripts send messages to the application, and lists it with
 * style sheets and user scripts. bridge_script_text joins constant fragments around one
 * transport's send body, so a fragment is valid only in its place. Three of the four transports
 * number their requests and keep the waiting promises in the page; the WebKit one gets its reply
 * from postMessage itself.
 */
#include "qel_piece_webview/bridge.hpp"

#include "qel_piece_webview/reply.hpp"

#include <nlohmann/json.hpp>

namespace qel_piece_webview::content {

namespace {

// Leaves at once when window.qelMessage exists: defining the fixed properties a second time in one
// document would throw.
constexpr std::string_view bridge_head = "(()=>{if(window.qelMessage)return;";
// What the transports that match replies to requests themselves keep: the names, the waiting requests and the reply
// entry. The WebKit transport's promise carries its reply, so a frame there makes none of it.
constexpr std::string_view bridge_names = "const NAMES=";
// Ids start at a random value from 1 to 1,000,000,000. settle removes the entry before it resolves
// it, so a repeated or unknown id does nothing.
constexpr std::string_view bridge_state
    = ";let next=1+Math.floor(Math.random()*1e9);const waiting=new Map();const hooked=new Set();const "
      "settle=(id,v)=>{const r=waiting.get(id);if(r){waiting.delete(id);r(v===undefined?null:v);}};Object."
      "defineProperty(window,'__qelMessageReply',{value:settle});";
constexpr std::string_view bridge_send = "const send=(name,text)=>{";
// Begins by closing the function that bridge_send opens. An exception while sending becomes a
// rejected promise, so callers have one error path.
constexpr std::string_view bridge_entry
    = "};Object.defineProperty(window,'qelMessage',{value:(name,payload)=>{try{return "
      "send(String(name),payload==null?'':String(payload));}catch(e){return Promise.reject(e);}}});";
constexpr std::string_view bridge_tail = "})();";

// The WebKit transport posts the frame's origin and whether it is the top frame beside the text, read in the bridge's
// own script world where page scripts cannot forge them, so that handlers can check who sent a message.
constexpr std::string_view send_webkit_handlers
    = "const h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers[name];if(!h)return "
      "Promise.reject(new Error('no handler '+name));return "
      "Promise.resolve(h.postMessage({payload:text,origin:location.origin,main:window===window.top})).then(v=>v==="
      "undefined?null:v);";
// A reply is U+0002, the id, U+0002, then 1 and the text; without the 1 the promise gets null. For
// id 7 and text "ok" the second mark is at index 2, slice(1,2) gives 7 and slice(4) gives "ok".
constexpr std::string_view send_named_objects
    = "const o=window[name];if(!o||typeof o.postMessage!=='function')return Promise.reject(new Error('no handler "
      "'+name));if(!hooked.has(name)){hooked.add(name);o.addEventListener('message',e=>{const "
      "d=String(e.data);if(d.charCodeAt(0)!==2)return;const "
      "i=d.indexOf('\\u0002',1);settle(+d.slice(1,i),d.charAt(i+1)==='1'?d.slice(i+2):null);});}const "
      "id=next++;return new Promise(r=>{waiting.set(id,r);o.postMessage('\\u0002'+id+'\\u0002'+text);});";
constexpr std::string_view send_host_channel
    = "const w=window.chrome&&window.chrome.webview;if(!w)return Promise.reject(new Error('no "
      "host'));if(!hooked.has('')){hooked.add('');w.addEventListener('message',e=>{const d=e.data;if(d&&typeof "
      "d==='object'&&'qelMessageReply' in d)settle(d.qelMessageReply,d.value);});}const id=next++;return new "
      "Promise(r=>{waiting.set(id,r);w.postMessage(JSON.stringify({qelMessage:name,id:id,payload:text}));});";
// Uses NAMES, so it cannot follow the WebKit body. The empty catch keeps a failed send from
// becoming an unhandled rejection.
constexpr std::string_view per_name_piece
    = "for(const n of NAMES){if(!(n in "
      "window))Object.defineProperty(window,n,{value:Object.freeze({postMessage:t=>{send(n,String(t)).catch(()=>{})"
      ";}})});}";

constexpr std::string_view style_head = "(()=>{const css=";
// At document start there may be no element to hold the style yet; add then runs once more at the
// next readystatechange.
constexpr std::string_view style_tail
    = ";const add=()=>{const r=document.head||document.documentElement;if(!r)return false;const "
      "s=document.createElement('style');s.setAttribute('data-qel-user-style','');s.textContent=css;r.appendChild(s);"
      "return true;};if(!add())document.addEventListener('readystatechange',add,{once:true});})();";

std::string names_json(const std::vector<std::string>& names)
{
    try {
        return nlohmann::json(names).dump();
    } catch (const nlohmann::json::exception&) {
        // dump throws on text that is not valid UTF-8. The empty list still gives a script that
        // parses, with qelMessage but no per-name objects.
        return "[]";
    }
}

} // namespace

std::string bridge_script_text(const std::vector<std::string>& message_names, const BridgeTransport& transport)
{
    std::string out;
    out += bridge_head;
    bool webkit = std::holds_alternative<transport::WebKitHandlers>(transport);
    if (!webkit) {
        out += bridge_names;
        out += names_json(message_names);
        out += bridge_state;
    }
    out += bridge_send;
    bool per_name = false;
    if (webkit) {
        out += send_webkit_handlers;
    } else if (std::holds_alternative<transport::NamedObjects>(transport)) {
        out += send_named_objects;
    } else if (std::holds_alternative<transport::HostChannel>(transport)) {
        out += send_host_channel;
        per_name = true;
    } else {
        // The function text is pasted in as code, so it must be a callable JavaScript expression.
        // A frame below the top one gets null at once and leaves no entry in waiting.
        const std::string& f = std::get<transport::HostFunction>(transport).function;
        out += "const id=next++;const e=JSON.stringify({qelMessage:name,id:id,payload:text});if(window!==window.top){";
        out += f;
        out += "(e);return Promise.resolve(null);}return new Promise(r=>{waiting.set(id,r);";
        out += f;
        out += "(e);});";
        per_name = true;
    }
    out += bridge_entry;
    if (per_name)
        out += per_name_piece;
    out += bridge_tail;
    return out;
}

UserScript style_sheet_script(std::string_view css)
{
    std::string source;
    source += style_head;
    source += js_string_literal(css);
    source += style_tail;
    return UserScript { std::make_shared<const std::string>(std::move(source)), InjectionTime::DocumentStart,
        FrameScope::AllFrames };
}

// The bridge goes first so that later scripts in the list can count on qelMessage. Without message
// names there is no bridge at all, and a null sheet counts as empty CSS.
std::vector<UserScript> page_bridge_script(
    const PageScriptsInput& input, const BridgeTransport& transport, NativeStyleSheets native_style_sheets)
{
    std::vector<UserScript> scripts;
    if (!input.message_names.empty())
        scripts.push_back(
            UserScript { std::make_shared<const std::string>(bridge_script_text(input.message_names, transport)),
                InjectionTime::DocumentStart, FrameScope::AllFrames });
    if (native_style_sheets == NativeStyleSheets::No)
        for (const auto& sheet : input.style_sheets)
            scripts.push_back(style_sheet_script(sheet ? std::string_view(*sheet) : std::string_view()));
    for (const auto& script : input.user_scripts)
        scripts.push_back(script);
    return scripts;
}

} // namespace qel_piece_webview::content
