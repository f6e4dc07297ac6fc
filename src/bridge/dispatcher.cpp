/*
 * Takes a call from its name to its reply. check() first settles whether the name may run; then
 * the body is size-checked and parsed into CallArgs, and the entry's handler runs on them.
 * dispatch() does the second part on a worker lane and run_now() on the calling thread, both
 * through execute(), which turns exceptions into failure replies.
 */
#include "bridge/dispatcher.h"

#include <memory>
#include <set>

#include <fmt/format.h>

#include "context/capability.h"

namespace quorvanta::bridge {

// An empty result guarantees a non-null entry, which dispatch() and run_now() rely on when they
// dereference it. A granted name without an entry is therefore refused as not found.
std::optional<CommandReply> Dispatcher::check(const std::string& name,
                                              const CommandEntry* entry) const {
    // Own commands need no grant; any dotted name is a service operation and is checked.
    if (entry != nullptr && !entry->service && name.find('.') == std::string::npos) {
        return std::nullopt;
    }
    switch (context::service_access(name)) {
        case context::Access::Granted:
            if (entry != nullptr) return std::nullopt;
            return CommandReply::refused(context::command_not_found(name));
        case context::Access::NotAllowed:
            return CommandReply::refused(context::not_allowed_by_acl(name));
        case context::Access::Unknown:
            break;
    }
    return CommandReply::refused(context::command_not_found(name));
}

CommandReply Dispatcher::execute(const CommandEntry& entry, BridgeCall& call) {
    // Every call is answered: a defect (an exception from decoding, a reader or the command,
    // including running out of memory on a huge body) becomes a failure answer.
    try {
        return execute_unguarded(entry, call);
    } catch (const std::exception& ex) {
        return CommandReply::failed(core::dump_json(nlohmann::json(
            fmt::format("command {} failed unexpectedly: {}", entry.name, ex.what()))));
    } catch (...) {
        return CommandReply::failed(core::dump_json(
            nlohmann::json(fmt::format("command {} failed unexpectedly", entry.name))));
    }
}

CommandReply Dispatcher::execute_unguarded(const CommandEntry& entry, BridgeCall& call) {
    std::set<std::string> byte_keys;
    for (const auto& param : entry.params) {
        if (param.type == "byte list") byte_keys.insert(param.key);
    }
    // Starts as a value holding empty arguments; both branches below replace it or return.
    tl::expected<CallArgs, std::string> args;
    if (call.binary_args) {
        if (call.body.size() > kMaxBinaryBody) {
            return CommandReply::refused(
                invalid_args(entry.name, call.bytes_key, "body too large"));
        }
        if (byte_keys.count(call.bytes_key) == 0) {
            return CommandReply::refused(
                invalid_args(entry.name, call.bytes_key, "not a byte-list argument"));
        }
        // Parsed without byte keys, so only the raw body becomes packed bytes. set_bytes runs
        // afterwards and replaces a value the JSON text may carry under the same key.
        args = CallArgs::parse(*call.binary_args);
        if (args) args->set_bytes(call.bytes_key, std::move(call.body));
    } else {
        if (call.body.size() > kMaxJsonBody) {
            return CommandReply::refused(
                fmt::format("invalid args for command `{}`: body too large", entry.name));
        }
        // Views the body in place, avoiding a second copy of up to 256 MiB.
        const std::string_view text(reinterpret_cast<const char*>(call.body.data()),
                                    call.body.size());
        args = CallArgs::parse(text, byte_keys);
        call.body = {};
    }
    if (!args) {
        return CommandReply::refused(
            fmt::format("invalid args for command `{}`: {}", entry.name, args.error()));
    }
    // The context only refers to the local arguments, so a handler must not keep it after
    // returning.
    CallContext ctx{entry.name, *args, state_};
    return entry.handler(ctx);
}

void Dispatcher::dispatch(BridgeCall call, std::function<void(CommandReply)> done) {
    const auto* entry = registry_.find(call.command);
    if (auto refusal = check(call.command, entry)) {
        done(std::move(*refusal));
        return;
    }
    // The lambda is not mutable, so a call captured by value would be const, while execute() needs
    // to modify it. Sharing also means that copying the task never copies the body.
    auto shared = std::make_shared<BridgeCall>(std::move(call));
    auto& lane = entry->serial ? serial_ : pool_;
    // The task holds `this` and `entry` as plain pointers, so the dispatcher and the registry must
    // outlive queued work.
    lane.submit([this, entry, shared, done = std::move(done)] { done(execute(*entry, *shared)); });
}

// Ignores the serial flag, so a serial entry run this way has no order relative to those queued on
// serial_.
CommandReply Dispatcher::run_now(BridgeCall call) {
    const auto* entry = registry_.find(call.command);
    if (auto refusal = check(call.command, entry)) return std::move(*refusal);
    return execute(*entry, call);
}

}  // namespace quorvanta::bridge
