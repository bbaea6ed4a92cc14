// The status-bar item's menu, exported as com.canonical.dbusmenu: item 0 is the
// root, items 1..n the application menu's entries.
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "shell/gtk/sni_tray.h"

namespace quorlan::shell::gtk {

namespace {

// GDBus checks incoming arguments against these signatures before it calls on_menu_call, which
// unpacks them with matching format strings. A type changed here must be changed there too, in the
// replies as well.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Sent with each layout reply. Clients use the revision to tell a new layout from one they already
// have, so entries that change while exported would need a higher number.
constexpr guint32 kMenuRevision = 1;

}  // namespace

// The caller owns the returned reference. create() keeps it in a static, so the text is parsed
// once per process.
GDBusNodeInfo* SniTray::menu_node_info() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  g_assert(info != nullptr);  // the text above is fixed and valid
  return info;
}

// Builds the property dictionary of one item as a floating GVariant, which the container it is put
// in takes over; a caller that uses it directly must sink it. The id must lie between 0 and the
// number of entries, and callers check that first, because the lookup below does no range check.
GVariant* SniTray::menu_item_properties(int id) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    // Ids start at 1 because 0 is the root, so id 3 reads items()[2].
    const auto& item = menu_.items()[static_cast<std::size_t>(id - 1)];
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.label.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

// Builds the whole tree in one pass, as it is just one level deep. With two entries the result is
// (0, root properties, [(1, ..., []), (2, ..., [])]), where each child is wrapped in a variant
// because the child list has type av. The result is floating, like that of menu_item_properties().
GVariant* SniTray::menu_layout() const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (std::size_t i = 0; i < menu_.items().size(); ++i) {
    const int id = static_cast<int>(i) + 1;
    g_variant_builder_add(&children, "v",
                          g_variant_new("(i@a{sv}@av)", id, menu_item_properties(id),
                                        g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
  }
  return g_variant_new("(i@a{sv}@av)", 0, menu_item_properties(0),
                       g_variant_builder_end(&children));
}

// Handles each method of the menu interface by name. Every branch must answer the invocation
// exactly once, with a value or an error, since answering gives up the reference to it; hence the
// early returns after an error.
void SniTray::on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                           gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  const std::string_view name(method);
  // The highest valid id equals the number of entries: with three entries, known() accepts 0 to 3
  // and rejects -1 and 4. Ids come from another process, so they are checked before they become an
  // index.
  const int last = static_cast<int>(tray->menu_.items().size());
  auto known = [last](gint32 id) { return id >= 0 && id <= last; };
  if (name == "GetLayout") {
    gint32 parent = 0;
    g_variant_get_child(params, 0, "i", &parent);
    if (parent != 0) {
      // Items have no submenus: their layout is themselves without children.
      if (!known(parent)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", parent);
        return;
      }
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u(i@a{sv}@av))", kMenuRevision, parent,
                                    tray->menu_item_properties(parent),
                                    g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
      return;
    }
    // The @ inserts the finished tuple as it is, so the reply is the revision followed by the root
    // with all its children.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", kMenuRevision, tray->menu_layout()));
  } else if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    // The array comes back as a heap-allocated iterator that has to be freed below. The null skips
    // the list of property names, so each known item is returned with its full dictionary.
    g_variant_get(params, "(aias)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      // Unknown ids are left out of the reply rather than failing the call, so one stale id does
      // not cost the client the other items.
      if (known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, tray->menu_item_properties(id));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* prop = nullptr;
    g_variant_get(params, "(i&s)", &id, &prop);
    // Sinking the floating dictionary gives this function a reference of its own, matching the
    // unref two lines down. The looked-up value carries a separate reference and outlives the
    // dictionary.
    GVariant* props = known(id) ? g_variant_ref_sink(tray->menu_item_properties(id)) : nullptr;
    GVariant* value = props != nullptr ? g_variant_lookup_value(props, prop, nullptr) : nullptr;
    if (props != nullptr) g_variant_unref(props);
    // Null covers both an unknown id and a property the item does not have, so the two cases share
    // this error.
    if (value == nullptr) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no property %s on menu item %d", prop, id);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    // Packing into the reply took a further reference, so the one from the lookup is still ours to
    // drop.
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    // The reply goes out before the entry's action runs, so the client does not wait for that
    // action to finish.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The root has no action, so the range starts at 1. Other event kinds are acknowledged and
    // otherwise ignored.
    if (std::string_view(event) == "clicked" && id >= 1 && id <= last) {
      tray->menu_.activate(static_cast<std::size_t>(id - 1));
    }
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      // With three entries, a click on id 2 activates items()[1], while id 4 goes into the error
      // list and the loop moves on to the next event. The reply carries that list, so unlike for a
      // single Event it is sent after the actions have run.
      if (id < 1 || id > last) {
        g_variant_builder_add(&errors, "i", id);
      } else if (std::string_view(event) == "clicked") {
        tray->menu_.activate(static_cast<std::size_t>(id - 1));
      }
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ai)", g_variant_builder_end(&errors)));
  } else if (name == "AboutToShow") {
    // Tells the client that the layout it has fetched is still current, so it can open the menu
    // without asking again.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

// Returns a floating value that GDBus takes over. For a name it does not know it must return null
// with the error set, as GDBus turns that error into the reply.
GVariant* SniTray::on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError** error, gpointer) {
  const std::string_view name(property);
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  // An array without elements still needs its type; this call yields an empty array of strings to
  // match the declared as.
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace quorlan::shell::gtk
