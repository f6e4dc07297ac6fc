/*
 * Registers the "store.*" commands through which the page reads and changes its settings file. The
 * local `add` wraps each operation: it first resolves the optional path to a SettingsStore, then
 * runs the operation on it, so a refused path or an unknown data dir fails before a store is
 * involved. The operations turn the store's results into command answers, and errors pass through
 * as they are.
 */
#include <fmt/format.h>

#include "bridge/page_services/page_services.h"
#include "bridge/page_services/service_args.h"

namespace quorvanta::bridge::page_services {
namespace {

constexpr std::string_view kSettingsFile = "settings.json";

using Store = std::shared_ptr<SettingsStore>;
using PathArg = Arg<std::optional<std::string>>;

// The store a call names: the page has the one file "settings.json" in the app data dir.
ServiceResult<Store> store_for(ServiceState& services, const AppState& app,
                               const std::optional<std::string>& path) {
    // A call without a path means settings.json. A given path must match to the letter:
    // "./settings.json" is refused, and the file path below is built from the constant, not from
    // the page's text.
    if (path && *path != kSettingsFile)
        return tl::unexpected(fmt::format("store path not allowed: {}", *path));
    if (!app.paths.app_data_dir) {
        return tl::unexpected(
            std::string("the app data dir is unknown: settings.json cannot be kept"));
    }
    // Calls with the same data dir reach the same store object, so its mutex orders them.
    return services.stores.at(*app.paths.app_data_dir / kSettingsFile);
}

// Converts the store's own results to command answers.
ServiceResult<core::Unit> done(const tl::expected<void, std::string>& result) {
    if (!result) return tl::unexpected(result.error());
    return core::Unit{};
}

JsonValue as_value(const StoreJson& value) { return JsonValue{Wire(value)}; }

}  // namespace

void register_store_commands(CommandRegistry& registry,
                             const std::shared_ptr<ServiceState>& state) {
    // Binds an operation taking the store (and possibly more decoded arguments).
    const auto add = [&registry, &state](std::string name, auto op, auto... params) {
        // `add` holds references and is used only during registration. The handler copies the
        // shared_ptr instead, which keeps the ServiceState alive as long as the handler exists.
        add_service(
            registry, std::move(name),
            [state, op](AppState* app, const std::optional<std::string>& path, auto... args) {
                return store_for(*state, *app, path).and_then([&](const Store& store) {
                    return op(*store, std::move(args)...);
                });
            },
            StateArg{}, PathArg{"path"}, params...);
    };
    add("store.load", [](SettingsStore& store) { return done(store.load()); });
    add(
        "store.get",
        [](SettingsStore& store, const std::string& key) {
            // A missing key answers null, just like a key whose stored value is null; "store.has"
            // tells the two apart.
            return store.get(key).map([](const std::optional<StoreJson>& value) {
                return value ? as_value(*value) : JsonValue{Wire(nullptr)};
            });
        },
        Arg<std::string>{"key"});
    add(
        "store.set",
        [](SettingsStore& store, const std::string& key, const nlohmann::json& value) {
            // The value arrives as nlohmann::json, which sorts object keys, so {"b":1,"a":2} is
            // stored as {"a":2,"b":1}. Only the store's top-level keys keep the order in which
            // they were first set.
            return done(store.set(key, StoreJson(value)));
        },
        Arg<std::string>{"key"}, JsonArg{"value"});
    add(
        "store.has", [](SettingsStore& store, const std::string& key) { return store.has(key); },
        Arg<std::string>{"key"});
    add(
        "store.delete",
        [](SettingsStore& store, const std::string& key) { return store.remove(key); },
        Arg<std::string>{"key"});
    add("store.clear", [](SettingsStore& store) { return done(store.clear()); });
    // The page opens the store without defaults, so a reset empties it like a clear.
    add("store.reset", [](SettingsStore& store) { return done(store.clear()); });
    add("store.keys", [](SettingsStore& store) { return store.keys(); });
    add("store.values", [](SettingsStore& store) {
        return store.values().map([](const std::vector<StoreJson>& values) {
            std::vector<JsonValue> out;
            out.reserve(values.size());
            for (const auto& value : values) out.push_back(as_value(value));
            return out;
        });
    });
    // entries() already yields one JSON array of pairs, so it is wrapped whole, while the values
    // above are wrapped one by one.
    add("store.entries", [](SettingsStore& store) { return store.entries().map(as_value); });
    add("store.length", [](SettingsStore& store) {
        return store.length().map([](std::size_t n) { return static_cast<std::uint32_t>(n); });
    });
    add("store.reload", [](SettingsStore& store) { return done(store.reload()); });
    add("store.save", [](SettingsStore& store) { return done(store.save()); });
}

}  // namespace quorvanta::bridge::page_services
