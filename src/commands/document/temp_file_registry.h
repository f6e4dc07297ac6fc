#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta::document {

// The paths of the temporary uploads handed out during this run, in insertion order, so the exit
// clean-up can delete them. Thread-safe: one mutex guards the list, and no other lock is taken
// while it is held.
class TempFileRegistry {
  public:
    constexpr TempFileRegistry() = default;
    TempFileRegistry(const TempFileRegistry&) = delete;
    TempFileRegistry& operator=(const TempFileRegistry&) = delete;

    void add(std::string path);
    // Removes every entry equal to `path` (byte-wise; no normalisation).
    void remove(std::string_view path);
    // Calls `visit` for each entry while holding the lock, then empties the list.
    void drain(const std::function<void(const std::string&)>& visit);
    std::vector<std::string> snapshot() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;  // guarded by mutex_
};

// The one process-wide registry; empty at every start, never persisted.
// NOLINTNEXTLINE(readability-identifier-naming): named in capitals as a process-wide static
extern constinit TempFileRegistry TEMP_FILE_REGISTRY;

// Records a path that save_temp_file created.
void register_temp_file(std::string path);
// Forgets a path that cleanup_temp_file was asked to delete.
void unregister_temp_file(std::string_view path);

}  // namespace quorvanta::document
