#include "Orvanta_Host/X11ServerLoss.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <glib.h>
#include <xcb/xcb.h>

#include <cstring>

namespace orvanta {
namespace {

// Sources are numbered from 1 as they are made; the plugin's is among the first few, made with
// the application object, and this many leaves room for whatever came before it.
constexpr guint sourcesSearched = 4096;
// The library of Qt's X11 plugin, whose functions run its event source.
constexpr const char* pluginLibrary = "XcbQpa";

// The main thread's own, as the main loop runs the wrapped source there.
const GSourceFuncs* plugin = nullptr;
GSourceFuncs wrapped{};
xcb_connection_t* connection = nullptr;
Display* display = nullptr;
XIOErrorHandler earlierHandler = nullptr;
std::function<void()> onLost;
bool told = false;

// Whether Qt's connection broke; tells it the first time, after this turn of the loop.
bool broken() {
    if (xcb_connection_has_error(connection) == 0)
        return false;
    if (!told) {
        told = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { onLost(); }, Qt::QueuedConnection);
    }
    return true;
}

gboolean prepare(GSource* source, gint* timeout) {
    if (broken())
        return FALSE;
    return plugin->prepare != nullptr ? plugin->prepare(source, timeout) : FALSE;
}

gboolean check(GSource* source) {
    if (broken())
        return FALSE;
    return plugin->check != nullptr ? plugin->check(source) : FALSE;
}

gboolean dispatch(GSource* source, GSourceFunc callback, gpointer data) {
    if (broken())
        return TRUE;
    return plugin->dispatch(source, callback, data);
}

// Xlib's handlers run on whichever thread met the broken connection. Qt's own says so on
// standard error and Xlib's default then ends the process; for Qt's connection the loop tells
// the loss instead, and the process goes on.
int quietAboutQtsDisplay(Display* broken) {
    if (broken == display)
        return 0;
    return earlierHandler != nullptr ? earlierHandler(broken) : 0;
}

void carryOn(Display*, void*) {}

bool fromPlugin(const GSource* source) {
    if (source->source_funcs == nullptr || source->source_funcs->dispatch == nullptr)
        return false;
    Dl_info where{};
    return ::dladdr(reinterpret_cast<void*>(source->source_funcs->dispatch), &where) != 0 &&
           where.dli_fname != nullptr && std::strstr(where.dli_fname, pluginLibrary) != nullptr;
}

} // namespace

bool X11ServerLoss::watch(std::function<void()> lost) {
    if (plugin != nullptr || QGuiApplication::platformName() != QStringLiteral("xcb"))
        return false;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return false;
    GMainContext* context = g_main_context_default();
    for (guint id = 1; id <= sourcesSearched; ++id) {
        GSource* source = g_main_context_find_source_by_id(context, id);
        if (source == nullptr || !fromPlugin(source))
            continue;
        connection = x11->connection();
        onLost = std::move(lost);
        plugin = source->source_funcs;
        wrapped = *plugin;
        wrapped.prepare = prepare;
        wrapped.check = check;
        wrapped.dispatch = dispatch;
        source->source_funcs = &wrapped;
        // The check before each dispatch can't close the gap: the server can go while Qt's
        // dispatch runs, and its flush at the end then meets the broken connection in Xlib.
        if ((display = x11->display()) != nullptr) {
            earlierHandler = XSetIOErrorHandler(quietAboutQtsDisplay);
            XSetIOErrorExitHandler(display, carryOn, nullptr);
        }
        return true;
    }
    return false;
}

} // namespace orvanta
