#include "GnomeProxy.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kProxySchema = "org.gnome.system.proxy";
const char* const kSocksSchema = "org.gnome.system.proxy.socks";
const char* const kHttpSchema = "org.gnome.system.proxy.http";
const char* const kHttpsSchema = "org.gnome.system.proxy.https";
const char* const kLoopback = "127.0.0.1";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsPtr = std::unique_ptr<GSettings, ObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};

struct Write {
    GSettings* settings;
    const char* schema;
    const char* key;
    VariantPtr value;
};

// Asking GSettings for a schema that is not installed aborts the process, so look first.
bool schemaHasKeys(GSettingsSchemaSource* source, const char* id, const std::vector<const char*>& keys)
{
    std::unique_ptr<GSettingsSchema, SchemaUnref> schema(g_settings_schema_source_lookup(source, id, TRUE));
    if (!schema)
        return false;
    for (const char* key : keys) {
        if (!g_settings_schema_has_key(schema.get(), key))
            return false;
    }
    return true;
}

bool gnomeSchemasInstalled()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    return schemaHasKeys(source, kProxySchema, {"mode", "autoconfig-url", "ignore-hosts"})
        && schemaHasKeys(source, kSocksSchema, {"host", "port"}) && schemaHasKeys(source, kHttpSchema, {"host", "port"})
        && schemaHasKeys(source, kHttpsSchema, {"host", "port"});
}

VariantPtr text(const std::string& value)
{
    return VariantPtr(g_variant_ref_sink(g_variant_new_string(value.c_str())));
}

VariantPtr number(int value)
{
    return VariantPtr(g_variant_ref_sink(g_variant_new_int32(value)));
}

VariantPtr textList(const std::vector<const char*>& values)
{
    std::vector<const gchar*> items(values.begin(), values.end());
    return VariantPtr(g_variant_ref_sink(g_variant_new_strv(items.data(), static_cast<gssize>(items.size()))));
}

} // namespace

DesktopResult applyGnomeProxy(const ProxyRequest& request)
{
    if (!gnomeSchemasInstalled())
        return DesktopResult::absent;

    SettingsPtr proxy(g_settings_new(kProxySchema));
    SettingsPtr socks(g_settings_new(kSocksSchema));
    SettingsPtr http(g_settings_new(kHttpSchema));
    SettingsPtr https(g_settings_new(kHttpsSchema));

    // The mode goes last, so that a program reacting to it already finds the values it needs.
    std::vector<Write> writes;
    switch (request.mode) {
    case ProxyMode::automatic:
        writes.push_back({proxy.get(), kProxySchema, "autoconfig-url", text(request.pacUrl)});
        writes.push_back({proxy.get(), kProxySchema, "mode", text("auto")});
        break;
    case ProxyMode::global: {
        writes.push_back({socks.get(), kSocksSchema, "host", text(kLoopback)});
        writes.push_back({socks.get(), kSocksSchema, "port", number(request.socksPort)});
        // Without a local HTTP proxy any HTTP proxy left from an earlier run is cleared, else web
        // traffic would keep going to a port nothing may listen on.
        const std::string httpHost = request.httpPort ? kLoopback : "";
        const int httpPort = request.httpPort.value_or(0);
        writes.push_back({http.get(), kHttpSchema, "host", text(httpHost)});
        writes.push_back({http.get(), kHttpSchema, "port", number(httpPort)});
        writes.push_back({https.get(), kHttpsSchema, "host", text(httpHost)});
        writes.push_back({https.get(), kHttpsSchema, "port", number(httpPort)});
        writes.push_back({proxy.get(), kProxySchema, "ignore-hosts", textList({"localhost", "127.0.0.0/8", "::1"})});
        writes.push_back({proxy.get(), kProxySchema, "mode", text("manual")});
        break;
    }
    case ProxyMode::off:
        writes.push_back({proxy.get(), kProxySchema, "mode", text("none")});
        break;
    }

    // Stop at the first refused value: the mode must not be switched over to values not in place.
    for (const Write& write : writes) {
        if (!g_settings_set_value(write.settings, write.key, write.value.get())) {
            reportProblem(std::string("GNOME: cannot set ") + write.schema + " " + write.key + " (not writable)");
            g_settings_sync();
            return DesktopResult::failed;
        }
    }
    // Waits for the backend (dconf) to store every change; a change it refused reads back as the
    // old value afterwards.
    g_settings_sync();
    bool ok = true;
    for (const Write& write : writes) {
        const VariantPtr stored(g_settings_get_value(write.settings, write.key));
        if (!g_variant_equal(stored.get(), write.value.get())) {
            reportProblem(std::string("GNOME: ") + write.schema + " " + write.key + " did not keep the new value");
            ok = false;
        }
    }
    if (!ok)
        return DesktopResult::failed;
    reportApplied(std::string("GNOME: system proxy set for --mode ") + modeName(request.mode));
    return DesktopResult::applied;
}
