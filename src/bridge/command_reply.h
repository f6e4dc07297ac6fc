#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/wire.h"
#include "core/json_text.h"

// What a command answers the page.
namespace quorvanta::bridge {

// The one answer of a call: a success value, the command's error value, or a refusal of the
// bridge itself (a plain text). `body` is JSON text, or raw bytes when `binary` is set (a
// success value only).
struct CommandReply {
    enum class Kind { Ok, Failed, Refused };
    Kind kind = Kind::Ok;
    std::string body;
    bool binary = false;

    static CommandReply ok(std::string json) { return {Kind::Ok, std::move(json)}; }
    static CommandReply raw(std::string bytes) { return {Kind::Ok, std::move(bytes), true}; }
    static CommandReply failed(std::string json) { return {Kind::Failed, std::move(json)}; }
    static CommandReply refused(std::string_view text) {
        return {Kind::Refused, core::dump_json(nlohmann::json(std::string(text)))};
    }
};

// A success value that goes to the page as raw bytes when `bytes` is set (a file's content,
// which as a JSON number list would cost seconds), else as the JSON value `json`.
struct BinaryAnswer {
    std::optional<std::string> bytes;
    Wire json;
};

}  // namespace quorvanta::bridge
