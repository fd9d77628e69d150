// A real JavaScriptCore context for the tests of injected scripts, with no page around it: the tests bring their own
// small stand-ins for the window and the document.
#pragma once

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <string>

namespace qel_piece_webview::testing {

class JsContext {
public:
    JsContext()
        : m_context(jsc_context_new())
    { }
    ~JsContext() { g_object_unref(m_context); }
    JsContext(const JsContext&) = delete;
    JsContext& operator=(const JsContext&) = delete;

    // Evaluates the code (promise jobs run before this returns) and answers the value as text; an exception fails.
    std::string run(const std::string& code)
    {
        JSCValue* value = jsc_context_evaluate(m_context, code.data(), gssize(code.size()));
        if (JSCException* exception = jsc_context_get_exception(m_context)) {
            ADD_FAILURE() << jsc_exception_get_message(exception) << " in " << code.substr(0, 200);
            jsc_context_clear_exception(m_context);
        }
        char* text = jsc_value_to_string(value);
        std::string out = text ? text : "";
        g_free(text);
        g_object_unref(value);
        return out;
    }

private:
    JSCContext* m_context;
};

} // namespace qel_piece_webview::testing
