/*
 * Keeps a mutex-guarded list of upload paths and the one process-wide instance that the free
 * functions forward to.
 */
#include "commands/document/temp_file_registry.h"

#include <algorithm>

namespace quorvanta::document {

// Initialised at compile time, so it is usable even from other static initialisers.
constinit TempFileRegistry TEMP_FILE_REGISTRY;

void TempFileRegistry::add(std::string path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(std::move(path));
}

void TempFileRegistry::remove(std::string_view path) {
    std::lock_guard lock(mutex_);
    std::erase_if(paths_, [&](const std::string& entry) { return entry == path; });
}

void TempFileRegistry::drain(const std::function<void(const std::string&)>& visit) {
    std::lock_guard lock(mutex_);
    for (const auto& path : paths_) visit(path);
    // Reached only when no visit threw; otherwise the entries stay listed.
    paths_.clear();
}

std::vector<std::string> TempFileRegistry::snapshot() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

void register_temp_file(std::string path) { TEMP_FILE_REGISTRY.add(std::move(path)); }

void unregister_temp_file(std::string_view path) { TEMP_FILE_REGISTRY.remove(path); }

}  // namespace quorvanta::document
