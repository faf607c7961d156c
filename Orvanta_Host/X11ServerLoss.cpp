#include "Orvanta_Host/X11ServerLoss.h"

#include <QCoreApplication>
#include <QGuiApplication>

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
        return true;
    }
    return false;
}

} // namespace orvanta
