#include "qel_base/log.hpp"
#include "qel_toolkit_gtk/shell.hpp"

#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <gdk/x11/gdkx.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

namespace qel_toolkit_gtk {

namespace {

// GTK reads this display datum before its own choice; its value is a name GSK_RENDERER would take.
constexpr const char* display_renderer_key = "gsk-renderer";

} // namespace

bool names_software_rasterizer(std::string_view renderer)
{
    // Mesa's and Google's CPU rasterizers, as their GL_RENDERER strings name them.
    constexpr std::array names { "llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SwiftShader" };
    for (std::string_view name : names)
        if (renderer.find(name) != std::string_view::npos)
            return true;
    return false;
}

std::optional<std::string> queried_renderer_name(GdkDisplay* display)
{
    // Only where GDK draws through GLX: asking GLX on a display GDK took EGL for would load the driver once more.
    if (!GDK_IS_X11_DISPLAY(display) || !gdk_display_prepare_gl(display, nullptr)
        || gdk_x11_display_get_egl_display(display))
        return std::nullopt;
    Display* x = gdk_x11_display_get_xdisplay(display);
    int screen = gdk_x11_screen_get_screen_number(gdk_x11_display_get_screen(display));
    if (!epoxy_has_glx_extension(x, screen, "GLX_MESA_query_renderer"))
        return std::nullopt;
    const char* name = glXQueryRendererStringMESA(x, screen, 0, GLX_RENDERER_DEVICE_ID_MESA);
    if (!name || !*name)
        return std::nullopt;
    return std::string(name);
}

std::optional<std::string> gl_renderer_name(GdkDisplay* display)
{
    // Asked of the driver where it can tell without a context: the process's first GL context costs the start-up
    // 35-85 ms with Mesa's CPU rasterizer (against 1 ms for the query), and only its name is wanted here.
    if (auto name = queried_renderer_name(display))
        return name;
    GError* error = nullptr;
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    if (!context || !gdk_gl_context_realize(context, &error)) {
        QEL_LOG_DEBUG(toolkit_log_target, "gtk: no GL: {}", error ? error->message : "no context");
        g_clear_error(&error);
        g_clear_object(&context);
        return std::nullopt;
    }
    gdk_gl_context_make_current(context);
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::optional<std::string> result;
    if (name)
        result = std::string(name);
    gdk_gl_context_clear_current();
    g_object_unref(context);
    return result;
}

bool choose_renderer(GdkDisplay* display)
{
    const char* asked = std::getenv("GSK_RENDERER");
    if (!display || (asked && *asked) || g_object_get_data(G_OBJECT(display), display_renderer_key))
        return false;
    // GL drawn by the CPU repaints the whole window for every change, a caret's blink or one typed character; cairo
    // repaints only what changed. Hardware GL is left to GTK.
    std::optional<std::string> name = gl_renderer_name(display);
    if (!name || !names_software_rasterizer(*name))
        return false;
    QEL_LOG_INFO(toolkit_log_target, "gtk: GL is drawn by the CPU ({}); windows draw with cairo", *name);
    g_object_set_data_full(G_OBJECT(display), display_renderer_key, g_strdup("cairo"), g_free);
    return true;
}

} // namespace qel_toolkit_gtk
