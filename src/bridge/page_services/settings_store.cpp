/*
 * Keeps a JSON object in memory for each settings file and writes it back after every change.
 * Operations on the entries go through with_data, which takes the store's mutex, loads the file on
 * first use and runs the operation on data_ under that lock. Changes save before the lock is
 * released, so a change and its write are not interleaved with another caller's. A file that
 * doesn't hold a JSON object is renamed aside and the store starts empty, while a failed read is
 * returned as an error.
 */
#include "bridge/page_services/settings_store.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "bridge/page_services/file_io.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/time_format.h"

namespace quorvanta::bridge::page_services {
namespace {

constexpr std::string_view kTarget = "store";

// "<file>.corrupt-2025-03-07T10-15-02Z", with ".1", ".2", ... when that name is taken.
std::filesystem::path corrupt_name(core::FileSystem& file_system, const std::filesystem::path& file,
                                   std::chrono::system_clock::time_point now) {
    auto stamp = core::utc_date_time(now);
    for (auto& c : stamp) {
        if (c == ':') c = '-';
    }
    const auto base = fmt::format("{}.corrupt-{}Z", file.string(), stamp);
    std::filesystem::path candidate = base;
    // A name counts as free once its status can't be read, so the loop ends at the first such
    // candidate.
    for (int n = 1; file_system.status(candidate, true); ++n) {
        candidate = fmt::format("{}.{}", base, n);
    }
    return candidate;
}

}  // namespace

// Moves the file away so that the next save, which writes to file_, doesn't replace the content
// the user may want back. A failed rename is only logged; loading goes on with an empty store
// either way.
void SettingsStore::set_aside_locked(std::string_view reason) {
    const auto aside = corrupt_name(file_system_, file_, wall_clock_());
    if (const int error = file_system_.rename(file_, aside)) {
        log::warn(kTarget, "{} does not parse ({}) and could not be set aside: {}; starting empty",
                  file_.string(), reason, std::generic_category().message(error));
    } else {
        log::warn(kTarget, "{} does not parse ({}); kept as {} and starting empty", file_.string(),
                  reason, aside.string());
    }
}

tl::expected<void, std::string> SettingsStore::load_locked() {
    auto text = read_whole_file(file_, file_system_);
    // Returning before data_ and loaded_ are touched means a failed reload keeps the entries in
    // memory, and a failed first load is tried again by the next call.
    if (!text) return tl::unexpected(text.error());
    data_ = StoreJson::object();
    if (*text) {
        // With exceptions switched off, parse returns a discarded value for bad input. An empty
        // file is bad input too and is set aside.
        auto parsed = StoreJson::parse(**text, nullptr, false);
        if (parsed.is_discarded()) {
            set_aside_locked("not JSON");
        } else if (!parsed.is_object()) {
            set_aside_locked("not a JSON object");
        } else {
            data_ = std::move(parsed);
        }
    }
    loaded_ = true;
    return {};
}

tl::expected<void, std::string> SettingsStore::save_locked() {
    // The replace handler writes invalid UTF-8 as the replacement character; the default handler
    // would throw from dump.
    return write_file_atomically(file_system_, file_,
                                 data_.dump(2, ' ', false, StoreJson::error_handler_t::replace));
}

tl::expected<void, std::string> SettingsStore::load() {
    std::lock_guard lock(mutex_);
    if (loaded_) return {};
    return load_locked();
}

// Reads the file even when it is loaded already, so entries changed in memory but not written are
// lost.
tl::expected<void, std::string> SettingsStore::reload() {
    std::lock_guard lock(mutex_);
    return load_locked();
}

tl::expected<void, std::string> SettingsStore::save() {
    std::lock_guard lock(mutex_);
    // Loading first keeps a save on an untouched store from writing data_ before it holds the
    // file's entries.
    if (!loaded_) {
        if (auto ok = load_locked(); !ok) return ok;
    }
    return save_locked();
}

// `fn` runs with mutex_ held, so it calls the _locked functions and not the public ones, which
// lock again. Its return type must be a tl::expected with a text error, since a failed load is
// returned through it. Results should be copies, as data_ may change once the lock is gone.
template <class F>
auto SettingsStore::with_data(F fn) -> decltype(fn(std::declval<StoreJson&>())) {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
        if (auto ok = load_locked(); !ok) return tl::unexpected(ok.error());
    }
    return fn(data_);
}

tl::expected<std::optional<StoreJson>, std::string> SettingsStore::get(const std::string& key) {
    return with_data([&](StoreJson& data) -> tl::expected<std::optional<StoreJson>, std::string> {
        const auto found = data.find(key);
        // A missing key gives an empty optional; a stored null gives an optional that holds a JSON
        // null.
        if (found == data.end()) return std::optional<StoreJson>{};
        return std::optional<StoreJson>(*found);
    });
}

tl::expected<bool, std::string> SettingsStore::has(const std::string& key) {
    return with_data(
        [&](StoreJson& data) -> tl::expected<bool, std::string> { return data.contains(key); });
}

tl::expected<std::vector<std::string>, std::string> SettingsStore::keys() {
    return with_data([](StoreJson& data) -> tl::expected<std::vector<std::string>, std::string> {
        std::vector<std::string> out;
        for (const auto& item : data.items()) out.push_back(item.key());
        return out;
    });
}

tl::expected<std::vector<StoreJson>, std::string> SettingsStore::values() {
    return with_data([](StoreJson& data) -> tl::expected<std::vector<StoreJson>, std::string> {
        std::vector<StoreJson> out;
        for (const auto& item : data.items()) out.push_back(item.value());
        return out;
    });
}

tl::expected<StoreJson, std::string> SettingsStore::entries() {
    return with_data([](StoreJson& data) -> tl::expected<StoreJson, std::string> {
        // Starting from array() makes an empty store answer [] and not null. {"a": 1, "b": 2}
        // gives [["a", 1], ["b", 2]].
        StoreJson out = StoreJson::array();
        for (const auto& item : data.items())
            out.push_back(StoreJson::array({item.key(), item.value()}));
        return out;
    });
}

tl::expected<std::size_t, std::string> SettingsStore::length() {
    return with_data(
        [](StoreJson& data) -> tl::expected<std::size_t, std::string> { return data.size(); });
}

tl::expected<void, std::string> SettingsStore::set(const std::string& key, StoreJson value) {
    return with_data([&](StoreJson& data) {
        data[key] = std::move(value);
        // When the write fails, the caller gets the error but the new value stays in data_, and
        // the next successful save writes it.
        return save_locked();
    });
}

tl::expected<bool, std::string> SettingsStore::remove(const std::string& key) {
    return with_data([&](StoreJson& data) -> tl::expected<bool, std::string> {
        // An unknown key changes nothing, so the file isn't written.
        if (data.erase(key) == 0) return false;
        if (auto ok = save_locked(); !ok) return tl::unexpected(ok.error());
        return true;
    });
}

tl::expected<void, std::string> SettingsStore::clear() {
    return with_data([this](StoreJson& data) {
        data = StoreJson::object();
        return save_locked();
    });
}

std::shared_ptr<SettingsStore> SettingsStores::at(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    // The first request for a path creates its store and later ones get the same object, so
    // callers share one mutex and one copy of the data.
    auto& slot = stores_[file];
    if (!slot) slot = std::make_shared<SettingsStore>(file);
    return slot;
}

}  // namespace quorvanta::bridge::page_services
