/* A stand-in for a panel's tray: owns org.kde.StatusNotifierWatcher on the session bus, says a
 * host is registered and takes every item's registration, until it is killed.
 * Usage: status_notifier_watcher. Prints "ready" once it owns the name. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

/* on_call and on_get answer for the methods and properties declared here; GDBus turns away calls
   that do not match this description before they reach them. */
static const char kIntrospection[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

/* Registered items in order of arrival. The array owns its strings, and nothing removes an entry,
   even when an item leaves the bus. */
static GPtrArray* items;

static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
    (void)path, (void)data;
    /* The other declared method, RegisterStatusNotifierHost, is accepted without any effect and
       just gets the empty reply below. */
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = NULL;
        /* "&s" borrows the string from parameters, so what goes into the array has to be a copy. */
        g_variant_get(parameters, "(&s)", &service);
        /* An item may register with an object path instead of a bus name. The caller's unique name
           is then kept: "/StatusNotifierItem" sent by ":1.42" is stored as ":1.42". */
        g_ptr_array_add(items, g_strdup(service[0] == '/' ? sender : service));
        g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher", interface,
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", service),
                                      NULL);
    }
    /* Both methods return nothing, but the reply must still be sent, or the caller would wait
       until its call times out. */
    g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant* on_get(GDBusConnection* bus, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* property, GError** error,
                        gpointer data) {
    (void)bus, (void)sender, (void)path, (void)interface, (void)error, (void)data;
    /* Applications commonly ask this before relying on a tray icon; a constant TRUE makes them
       behave as if a panel were there. */
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    /* The one property left is RegisteredStatusNotifierItems. The length is passed explicitly
       because the array has no terminating NULL. */
    return g_variant_new_strv((const gchar* const*)items->pdata, (gssize)items->len);
}

static const GDBusInterfaceVTable kVtable = {on_call, on_get, NULL, {0}};

/* Runs once the bus is connected but before the name is requested, so the object is already there
   when clients see the name appear. */
static void on_bus(GDBusConnection* bus, const gchar* name, gpointer data) {
    (void)name;
    GDBusNodeInfo* node = data;
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &kVtable,
                                      NULL, NULL, NULL);
}

/* The flush matters when the output is a pipe: it would be buffered, and a script waiting for
   "ready" would not see it. */
static void on_name(GDBusConnection* bus, const gchar* name, gpointer data) {
    (void)bus, (void)name, (void)data;
    printf("ready\n");
    fflush(stdout);
}

/* Called when there is no session bus connection, when another process already owns the name, or
   when the name is lost later. */
static void on_lost(GDBusConnection* bus, const gchar* name, gpointer data) {
    (void)bus, (void)name, (void)data;
    fprintf(stderr, "cannot own org.kde.StatusNotifierWatcher\n");
    exit(1);
}

int main(void) {
    items = g_ptr_array_new_with_free_func(g_free);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
    /* No flags are set, so an existing owner is not replaced. The parsed description travels to
       on_bus as user data. */
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                   on_bus, on_name, on_lost, node, NULL);
    /* Nothing quits this loop, so the process ends by a signal or through on_lost. */
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 1;
}
