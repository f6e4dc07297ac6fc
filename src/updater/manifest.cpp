/*
 * Turns the feed's JSON text into a release description, checking each field as it goes and
 * stopping at the first one that is wrong. The version is required; notes, date and a package for
 * the asked platform may be missing. Helpers read the text fields and give errors a common prefix,
 * which the parser passes on unchanged.
 */
#include "updater/manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvanta::updater {
namespace {

tl::unexpected<std::string> invalid(std::string_view why) {
    return tl::unexpected(fmt::format("invalid release manifest: {}", why));
}

// An optional text field: absent or null gives none; any other non-text is refused.
tl::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& object,
                                                                    const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return invalid(fmt::format("\"{}\" is not a text", key));
    return std::optional<std::string>(found->get<std::string>());
}

// Absent, null, non-text and empty values all fail with the same message; `where` says which
// object lacked the field.
tl::expected<std::string, std::string> required_text(const nlohmann::json& object, const char* key,
                                                     std::string_view where) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string() || found->get<std::string>().empty()) {
        return invalid(fmt::format("{} has no \"{}\" text", where, key));
    }
    return found->get<std::string>();
}

}  // namespace

tl::expected<Manifest, std::string> parse_manifest(std::string_view text,
                                                   std::string_view platform) {
    // The last argument turns exceptions off: bad JSON gives a discarded value, tested next.
    const auto root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded()) return invalid("not JSON");
    if (!root.is_object()) return invalid("not a JSON object");

    Manifest out;
    auto version = required_text(root, "version", "the release");
    if (!version) return tl::unexpected(version.error());
    // Parsed before the text is moved into the result, since both this and the error message need
    // it.
    const auto semver = parse_semver(*version);
    if (!semver) return invalid(fmt::format("\"{}\" is not a semantic version", *version));
    out.version = std::move(*version);
    out.semver = *semver;

    auto notes = optional_text(root, "notes");
    if (!notes) return tl::unexpected(notes.error());
    out.notes = std::move(*notes);
    auto date = optional_text(root, "date");
    if (!date) return tl::unexpected(date.error());
    out.date = std::move(*date);

    const auto platforms = root.find("platforms");
    // A release without platforms is still valid: the caller gets its version and notes with no
    // package.
    if (platforms == root.end() || platforms->is_null()) return out;
    if (!platforms->is_object()) return invalid("\"platforms\" is not an object");
    const auto entry = platforms->find(std::string(platform));
    // Likewise for a release that has packages for other platforms but not this one.
    if (entry == platforms->end()) return out;
    if (!entry->is_object()) return invalid(fmt::format("platform {} is not an object", platform));
    const auto where = fmt::format("platform {}", platform);
    auto url = required_text(*entry, "url", where);
    if (!url) return tl::unexpected(url.error());
    // An entry needs both texts. One with a url but no signature fails the whole manifest, so a
    // Package never lacks its signature.
    auto signature = required_text(*entry, "signature", where);
    if (!signature) return tl::unexpected(signature.error());
    out.package = Package{std::move(*url), std::move(*signature)};
    return out;
}

}  // namespace quorvanta::updater
