#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/clock.h"
#include "core/file_system.h"

// The page's key-value file ("settings.json"): a JSON object kept in memory and written whole
// after every change. Thread-safe: one mutex applies the operations one at a time, in the order
// they take it, and no operation waits for anything but the file system.
namespace quorvanta::bridge::page_services {

using StoreJson = nlohmann::ordered_json;  // keys keep the order they were first set in

class SettingsStore {
  public:
    // Reads and writes go through `file_system`; `wall_clock` dates a file set aside.
    explicit SettingsStore(std::filesystem::path file,
                           core::FileSystem& file_system = core::system_file_system(),
                           core::WallClock wall_clock = core::system_clock_source())
        : file_(std::move(file)), file_system_(file_system), wall_clock_(std::move(wall_clock)) {}

    // Reads the file unless already read. A missing file is an empty store; a file that does
    // not parse as a JSON object is renamed to "<name>.corrupt-<UTC time>" (logged at WARN)
    // and the store starts empty. A file that cannot be read fails and stays unread.
    tl::expected<void, std::string> load();
    // Reads the file again, dropping what is in memory.
    tl::expected<void, std::string> reload();
    // Writes the whole store now.
    tl::expected<void, std::string> save();

    // The value under `key`, none when missing.
    tl::expected<std::optional<StoreJson>, std::string> get(const std::string& key);
    tl::expected<bool, std::string> has(const std::string& key);
    tl::expected<std::vector<std::string>, std::string> keys();
    tl::expected<std::vector<StoreJson>, std::string> values();
    tl::expected<StoreJson, std::string> entries();  // [[key, value], ...]
    tl::expected<std::size_t, std::string> length();

    // Changes, each saved at once. A failed save keeps the change in memory and answers why.
    tl::expected<void, std::string> set(const std::string& key, StoreJson value);
    tl::expected<bool, std::string> remove(const std::string& key);  // true when it existed
    tl::expected<void, std::string> clear();

    const std::filesystem::path& file() const { return file_; }

  private:
    tl::expected<void, std::string> load_locked();
    tl::expected<void, std::string> save_locked();
    void set_aside_locked(std::string_view reason);
    // Runs `fn` on the data, read first when needed, under the lock.
    template <class F>
    auto with_data(F fn) -> decltype(fn(std::declval<StoreJson&>()));

    const std::filesystem::path file_;
    core::FileSystem& file_system_;
    const core::WallClock wall_clock_;
    std::mutex mutex_;  // guards loaded_ and data_, and orders every file access
    bool loaded_ = false;
    StoreJson data_ = StoreJson::object();
};

// The stores of one run, one per file. Thread-safe.
class SettingsStores {
  public:
    std::shared_ptr<SettingsStore> at(const std::filesystem::path& file);

  private:
    std::mutex mutex_;  // guards stores_
    std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> stores_;
};

}  // namespace quorvanta::bridge::page_services
