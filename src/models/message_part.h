#pragma once

#include <optional>
#include <string>

namespace quorvanta::models {

// One part of a message ("text" or "file"), as built for a stored image. Plain value.
struct MessagePart {
    std::string type;
    std::optional<std::string> text;
    std::optional<std::string> url;         // "file://attachments/..." or a "data:" URL
    std::optional<std::string> media_type;  // key "mediaType"
    std::optional<std::string> filename;

    friend bool operator==(const MessagePart&, const MessagePart&) = default;
};

}  // namespace quorvanta::models
