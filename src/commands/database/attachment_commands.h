#pragma once

#include <string>
#include <vector>

#include "commands/database/records.h"
#include "commands/database/store_context.h"
#include "core/result.h"
#include "models/message_part.h"

// Image attachments of a message, stored as files under "<app data dir>/attachments/<id>/".
// File work runs on the blocking pool. Nothing here touches the database. Thread-safe.
namespace quorvanta::db_commands {

// Writes the images and answers one "file" part per image, in order, with the URL
// "file://attachments/<id>/image_<i>.<ext>", the media type as received and the input filename
// when given. An empty list answers an empty list and writes nothing. Failures are filesystem
// errors with the suggestion to check the path; files written before a failure stay.
core::Result<std::vector<models::MessagePart>> save_attachments(const StoreContext& context,
                                                                const std::string& message_id,
                                                                std::vector<ImageData> images);

// Reads a "file://" URL relative to the app data dir (or an absolute path inside it) back as
// Base64 with a media type from the extension. Paths are confined to the app data dir by
// validate_path.
core::Result<ImageData> load_file_content(const StoreContext& context, const std::string& file_url);

// The media type load_file_content reports for a file name's extension (exact letter case).
std::string media_type_for_path(const std::filesystem::path& path);

}  // namespace quorvanta::db_commands
