// Signals reach the window through wxWidgets, which calls the handler from its
// event loop. The session is held through the desktop's session manager on
// the session bus (org.gnome.SessionManager), asynchronously: a desktop
// without one, or no bus at all, leaves the session as it is.
#include <gio/gio.h>
#include <sys/stat.h>
#include <wx/app.h>

#include <csignal>
#include <cstdlib>

#include "wizard/session_end.h"

namespace halvane {

void CatchInterruptSignals(void (*handler)(int)) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) wxTheApp->SetSignalHandler(signal, handler);
}

namespace {

constexpr char kService[] = "org.gnome.SessionManager";
constexpr char kPath[] = "/org/gnome/SessionManager";
constexpr char kInterface[] = "org.gnome.SessionManager";
// Logging out and suspending.
constexpr guint kInhibitFlags = 1 | 4;

// Whether a session bus is there to ask; without one GLib would try to start
// a bus of its own.
bool SessionBusKnown() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

struct SessionGuard::State {
    GDBusConnection* bus = nullptr;
    guint cookie = 0;
    bool released = false;
    std::string reason;

    ~State() {
        if (bus != nullptr) g_object_unref(bus);
    }

    void Uninhibit() {
        if (bus == nullptr || cookie == 0) return;
        g_dbus_connection_call(bus, kService, kPath, kInterface, "Uninhibit",
                               g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
        cookie = 0;
    }
};

namespace {

using StatePtr = std::shared_ptr<SessionGuard::State>;

// The state travels through GLib's callbacks as a heap-held shared pointer,
// taken back by the callback that ends its journey.
gpointer Pass(const StatePtr& state) {
    return new StatePtr(state);
}

std::unique_ptr<StatePtr> TakeBack(gpointer data) {
    return std::unique_ptr<StatePtr>(static_cast<StatePtr*>(data));
}

void OnInhibited(GObject* source, GAsyncResult* result, gpointer data) {
    const auto state = TakeBack(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply == nullptr) return;
    g_variant_get(reply, "(u)", &(*state)->cookie);
    g_variant_unref(reply);
    // Released while the desktop was answering: let go at once.
    if ((*state)->released) (*state)->Uninhibit();
}

void OnBus(GObject*, GAsyncResult* result, gpointer data) {
    const auto state = TakeBack(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) return;
    (*state)->bus = bus;
    if ((*state)->released) return;
    g_dbus_connection_call(
        bus, kService, kPath, kInterface, "Inhibit",
        g_variant_new("(susu)", "halvane", 0u, (*state)->reason.c_str(), kInhibitFlags),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &OnInhibited, Pass(*state));
}

}  // namespace

SessionGuard::SessionGuard(wxWindow&, const std::string& reason)
    : state_(std::make_shared<State>()) {
    state_->reason = reason;
    if (!SessionBusKnown()) return;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &OnBus, Pass(state_));
}

SessionGuard::~SessionGuard() {
    state_->released = true;
    state_->Uninhibit();
}

}  // namespace halvane
