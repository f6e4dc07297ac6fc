#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/deep_link_inbox.h"
#include "bridge/event_sink.h"
#include "bridge/page_services/fs_scope.h"
#include "core/file_system.h"
#include "core/paths.h"
#include "core/rate_limiter.h"
#include "core/thread_pool.h"

namespace quorvanta::database {
class Database;
}
namespace quorvanta::llama_server {
class LlamaServerManager;
}
namespace quorvanta::bridge::page_services {
struct PageShell;
}
namespace quorvanta::updater {
class Updater;
}

namespace quorvanta::bridge {

// A shared value registered once during start-up (after the registry exists) and read by
// commands afterwards. Thread-safe.
template <class T>
class StateSlot {
  public:
    void set(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

  private:
    mutable std::mutex mutex_;  // guards value_
    std::shared_ptr<T> value_;
};

// The state the shell owns for the whole run and injects into commands. Built before the first
// call; the slots are filled by initialisation.
struct AppState {
    core::AppPaths paths;
    EventSink emit = [](std::string_view, const std::string&) {};
    std::shared_ptr<llama_server::LlamaServerManager> llama;
    StateSlot<database::Database> db;
    StateSlot<core::RateLimiters> rate_limiters;
    // Blocking file work (PDF text, attachment writes, backup copies) runs here.
    std::shared_ptr<core::ThreadPool> blocking_pool;
    // Dialogs, opener and window of the shell hosting the page, set by that shell.
    StateSlot<page_services::PageShell> page_shell;
    // The program's own version and its updater (none: no update is ever offered).
    std::string version;
    std::shared_ptr<updater::Updater> updater;
    // What the user picked in a file dialog during this run: the only paths the page's file
    // access, backups and restores may reach.
    page_services::FsScope fs_scope;
    // Deep links from the command line and later launches, for the page's deep-link service.
    DeepLinkInbox deep_links;
    // The file operations that staged restores, downloads and uploads write through; tests put
    // in one that fails chosen calls.
    core::FileSystem* file_system = &core::system_file_system();
};

}  // namespace quorvanta::bridge
