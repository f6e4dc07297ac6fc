#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvanta::bridge {

// Sends a named event with a JSON payload text to the page. Thread-safe; may be called from any
// thread (the shell marshals it to the web view).
using EventSink = std::function<void(std::string_view name, const std::string& payload_json)>;

}  // namespace quorvanta::bridge
