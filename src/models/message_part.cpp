/*
 * Writes a message part as a JSON object in insertion order, leaving out absent fields instead of
 * writing null.
 */
#include "models/message_part.h"

namespace quorvanta::models {

nlohmann::ordered_json MessagePart::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["type"] = type;
    if (text) out["text"] = *text;
    if (url) out["url"] = *url;
    if (media_type) out["mediaType"] = *media_type;
    if (filename) out["filename"] = *filename;
    return out;
}

}  // namespace quorvanta::models
