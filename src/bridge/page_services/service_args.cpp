/*
 * Decodes the page's dialog options from JSON into a FileDialogRequest. read_dialog_options hands
 * each known key to read_member with a reader for its type, and the readers for lists and filters
 * build on the simpler ones. The first value of a wrong type stops the decoding, and its text
 * travels up, gaining the field's name at each read_member it passes.
 */
#include "bridge/page_services/service_args.h"

#include "bridge/decode.h"

namespace quorvanta::bridge::page_services {
namespace {

// Reads an optional member of `object` with `read`; a missing or null member leaves `out`.
template <class T, class Read>
tl::expected<void, std::string> read_member(const nlohmann::json& object, const char* name,
                                            Read read, T& out) {
    // find on a JSON value that is no object reports every key as missing, so callers check
    // is_object first; otherwise a wrong type would silently decode to defaults.
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return {};
    auto value = read(*found);
    // Nested calls stack their prefixes: a bad name inside a filter reads "field `filters`: field
    // `name`: ...", without the filter's position in the list.
    if (!value) return tl::unexpected(fmt::format("field `{}`: {}", name, value.error()));
    out = std::move(*value);
    return {};
}

tl::expected<std::vector<std::string>, std::string> read_text_list(const nlohmann::json& value) {
    if (!value.is_array()) return tl::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    for (const auto& item : value) {
        // One bad item fails the whole list; no partial list is returned.
        auto text = read_text(item);
        if (!text) return tl::unexpected(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

tl::expected<FileFilter, std::string> read_filter(const nlohmann::json& value) {
    if (!value.is_object()) return tl::unexpected(invalid_type(value, "struct DialogFilter"));
    // Both members may be missing: {} decodes to a filter with an empty name and no extensions.
    FileFilter filter;
    if (auto ok = read_member(value, "name", read_text, filter.name); !ok)
        return tl::unexpected(ok.error());
    if (auto ok = read_member(value, "extensions", read_text_list, filter.extensions); !ok) {
        return tl::unexpected(ok.error());
    }
    return filter;
}

tl::expected<std::vector<FileFilter>, std::string> read_filters(const nlohmann::json& value) {
    if (!value.is_array()) return tl::unexpected(invalid_type(value, "a sequence"));
    std::vector<FileFilter> out;
    for (const auto& item : value) {
        auto filter = read_filter(item);
        if (!filter) return tl::unexpected(filter.error());
        out.push_back(std::move(*filter));
    }
    return out;
}

tl::expected<std::optional<std::string>, std::string> read_optional_text(
    const nlohmann::json& value) {
    return read_text(value).map(
        [](std::string text) { return std::optional<std::string>(std::move(text)); });
}

// A path, or a list of paths.
tl::expected<std::optional<std::vector<std::string>>, std::string> read_answer(
    const nlohmann::json& value) {
    // A single path becomes a list of one, so the dialogs see one form only: "/a/b" gives
    // {"/a/b"}. An empty array stays an empty list, which PageAskedDialogs takes as cancelled,
    // whereas a missing or null answer leaves the member unset and makes it ask the user.
    if (value.is_string()) return std::vector<std::string>{value.get<std::string>()};
    return read_text_list(value).map([](std::vector<std::string> paths) {
        return std::optional<std::vector<std::string>>(std::move(paths));
    });
}

}  // namespace

tl::expected<FileDialogRequest, std::string> read_dialog_options(const nlohmann::json& value) {
    if (!value.is_object()) return tl::unexpected(invalid_type(value, "struct DialogOptions"));
    // Members left out keep the defaults set here. `kind` is not among the keys read, so it stays
    // Open in the result.
    FileDialogRequest request;
    tl::expected<void, std::string> ok;
    // When several members are wrong, the order of these reads decides which one is reported.
    if (ok = read_member(value, "title", read_optional_text, request.title); !ok)
        return tl::unexpected(ok.error());
    if (ok = read_member(value, "defaultPath", read_optional_text, request.default_path); !ok) {
        return tl::unexpected(ok.error());
    }
    if (ok = read_member(value, "filters", read_filters, request.filters); !ok)
        return tl::unexpected(ok.error());
    if (ok = read_member(value, "multiple", read_bool, request.multiple); !ok)
        return tl::unexpected(ok.error());
    if (ok = read_member(value, "directory", read_bool, request.directory); !ok)
        return tl::unexpected(ok.error());
    if (ok = read_member(value, "answer", read_answer, request.answer); !ok)
        return tl::unexpected(ok.error());
    return request;
}

}  // namespace quorvanta::bridge::page_services
