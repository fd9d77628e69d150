// Test environment only: loaded with LD_PRELOAD into the web engine's network process, it stages a race the engine
// otherwise loses now and then on a busy machine. Asked for a page, the engine makes an early connection to the server
// and sends the page's request a moment later, which takes that connection over while it is still being made. When the
// early connection has given up on a certificate the engine does not trust but its handshake has not yet ended, the
// request that takes it over ends as cancelled. Here the first such request waits for the connection to give up, and
// the end of the handshake waits for the request. The file named by QEL_TEST_RACE_MARK is created once the race is
// staged, so that a test knows it happened.
#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>
#include <utility>

namespace {

using SoupCall = void (*)(gpointer session, gpointer message, int priority, GCancellable* cancellable,
    GAsyncReadyCallback callback, gpointer data);
using HandshakeCall = void (*)(
    GTlsConnection* connection, int priority, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data);

template<typename Call> Call real_call(const char* name)
{
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

struct Request {
    gpointer session;
    gpointer message;
    int priority;
    GCancellable* cancellable;
    GAsyncReadyCallback callback;
    gpointer data;
};

struct Completion {
    GAsyncReadyCallback callback;
    gpointer data;
    GObject* source { nullptr };
    GAsyncResult* result { nullptr };
};

// Everything runs on the network process's main thread.
struct Stage {
    GCancellable* early { nullptr };
    bool gave_up { false };
    bool sent { false };
    bool over { false };
    Request* held { nullptr };
    Completion* handshake_end { nullptr };
};
Stage s_stage;

bool staging()
{
    return s_stage.early && !s_stage.over;
}

void finish_handshake(Completion* end)
{
    if (end->callback)
        end->callback(end->source, end->result, end->data);
    g_clear_object(&end->source);
    g_clear_object(&end->result);
    delete end;
}

gboolean end_deferred_handshake(gpointer)
{
    Completion* end = std::exchange(s_stage.handshake_end, nullptr);
    if (!end)
        return G_SOURCE_REMOVE;
    if (s_stage.sent) {
        if (const char* mark = g_getenv("QEL_TEST_RACE_MARK")) {
            int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0)
                ::close(fd);
        }
    }
    s_stage.over = true;
    finish_handshake(end);
    return G_SOURCE_REMOVE;
}

void send_now(Request request)
{
    static const auto send = real_call<SoupCall>("soup_session_send_async");
    send(request.session, request.message, request.priority, request.cancellable, request.callback, request.data);
    if (!staging() || !s_stage.gave_up)
        return;
    s_stage.sent = true;
    // After the session has handed the connection still being made to the request, which it does in its next turn.
    if (s_stage.handshake_end)
        g_idle_add_full(G_PRIORITY_LOW, end_deferred_handshake, nullptr, nullptr);
}

gboolean send_held(gpointer)
{
    Request* request = std::exchange(s_stage.held, nullptr);
    if (!request)
        return G_SOURCE_REMOVE;
    send_now(*request);
    g_object_unref(request->session);
    g_object_unref(request->message);
    g_clear_object(&request->cancellable);
    delete request;
    return G_SOURCE_REMOVE;
}

void early_connection_gave_up(GCancellable*, gpointer)
{
    s_stage.gave_up = true;
    if (s_stage.held)
        g_idle_add_full(G_PRIORITY_HIGH, send_held, nullptr, nullptr);
}

void early_connection_done(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* done = static_cast<Completion*>(data);
    // Made after all (a trusted server): nothing to stage, and the request goes on.
    s_stage.over = true;
    if (s_stage.held)
        g_idle_add_full(G_PRIORITY_HIGH, send_held, nullptr, nullptr);
    if (done->callback)
        done->callback(source, result, done->data);
    delete done;
}

void handshake_ended(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* end = static_cast<Completion*>(data);
    if (!staging() || !s_stage.gave_up || s_stage.handshake_end) {
        finish_handshake(end);
        return;
    }
    end->source = source ? G_OBJECT(g_object_ref(source)) : nullptr;
    end->result = G_ASYNC_RESULT(g_object_ref(result));
    s_stage.handshake_end = end;
    if (s_stage.sent)
        g_idle_add_full(G_PRIORITY_LOW, end_deferred_handshake, nullptr, nullptr);
    else // Should the request never come, the handshake ends all the same.
        g_timeout_add_full(G_PRIORITY_DEFAULT, 5000, end_deferred_handshake, nullptr, nullptr);
}

} // namespace

extern "C" void soup_session_preconnect_async(gpointer session, gpointer message, int priority,
    GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)
{
    static const auto preconnect = real_call<SoupCall>("soup_session_preconnect_async");
    if (s_stage.early || !cancellable) {
        preconnect(session, message, priority, cancellable, callback, data);
        return;
    }
    s_stage.early = G_CANCELLABLE(g_object_ref(cancellable));
    g_cancellable_connect(cancellable, G_CALLBACK(early_connection_gave_up), nullptr, nullptr);
    preconnect(session, message, priority, cancellable, early_connection_done, new Completion { callback, data });
}

extern "C" void soup_session_send_async(gpointer session, gpointer message, int priority, GCancellable* cancellable,
    GAsyncReadyCallback callback, gpointer data)
{
    if (staging() && !s_stage.gave_up && !s_stage.held) {
        s_stage.held = new Request { g_object_ref(session), g_object_ref(message), priority,
            cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr, callback, data };
        return;
    }
    send_now(Request { session, message, priority, cancellable, callback, data });
}

extern "C" void g_tls_connection_handshake_async(
    GTlsConnection* connection, int priority, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)
{
    static const auto handshake = real_call<HandshakeCall>("g_tls_connection_handshake_async");
    if (!staging()) {
        handshake(connection, priority, cancellable, callback, data);
        return;
    }
    handshake(connection, priority, cancellable, handshake_ended, new Completion { callback, data });
}
