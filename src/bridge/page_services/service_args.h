#pragma once

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "bridge/page_services/page_shell.h"
#include "bridge/registry.h"

// Argument decoders and answer forms shared by the page services. Services fail with plain
// texts (the page shows them as the shell's own messages), so their results are
// tl::expected<T, std::string>.
namespace quorvanta::bridge::page_services {

template <class T>
using ServiceResult = tl::expected<T, std::string>;

// A JSON value as a command answer (store values, entries).
struct JsonValue {
    Wire value;
};

inline Wire to_wire(const JsonValue& value) { return value.value; }

// Any JSON value under a required key; null is a value, a missing key refuses the call.
struct JsonArg {
    using Value = nlohmann::json;
    std::string native;

    ParamSpec spec() const { return {native, camel_case(native), "JSON value", false, false}; }
    tl::expected<Value, std::string> decode(CallContext& ctx) const {
        const auto key = camel_case(native);
        const auto* value = ctx.args.find(key);
        if (value == nullptr) return tl::unexpected(missing_key(ctx.command, key));
        return *value;
    }
};

// An optional options object read by `reader`; missing or null gives T's defaults.
template <class T>
struct OptionsArg {
    using Value = T;
    using Reader = std::function<tl::expected<T, std::string>(const nlohmann::json&)>;
    std::string native;
    std::string type_name;
    Reader reader;

    ParamSpec spec() const { return {native, camel_case(native), type_name, true, false}; }
    tl::expected<T, std::string> decode(CallContext& ctx) const {
        const auto key = camel_case(native);
        const auto* value = ctx.args.find(key);
        if (value == nullptr || value->is_null()) return T{};
        auto decoded = reader(*value);
        if (!decoded) return tl::unexpected(invalid_args(ctx.command, key, decoded.error()));
        return decoded;
    }
};

// The page's dialog options: {"title", "defaultPath", "filters": [{"name", "extensions"}],
// "multiple", "directory", "answer" (a path or a list of paths)}, every key optional; unknown
// keys are ignored.
tl::expected<FileDialogRequest, std::string> read_dialog_options(const nlohmann::json& value);

// The shell slot, refused while no shell has set it.
using PageShellArg = SlotArg<PageShell, &AppState::page_shell>;

// Registers `fn` as a shell-service operation (subject to the capability check).
template <class F, class... Params>
void add_service(CommandRegistry& registry, std::string name, F fn, Params... params) {
    auto entry = make_command(std::move(name), std::move(fn), std::move(params)...);
    entry.service = true;
    // The key-value store applies operations in the order the page sent them.
    entry.serial = entry.name.rfind("store.", 0) == 0;
    registry.add(std::move(entry));
}

}  // namespace quorvanta::bridge::page_services
