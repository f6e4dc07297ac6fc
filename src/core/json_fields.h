#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Small JSON texts that the program exchanges with its own child and files (the model server's
// HTTP bodies, the server's PID file), so that their users need not know the JSON library.
namespace quorvanta::core {

using JsonScalar = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, std::string>;
using JsonField = std::pair<std::string_view, JsonScalar>;

// A compact JSON object of the fields, in the order given. Invalid UTF-8 in a text is replaced.
std::string json_object_text(const std::vector<JsonField>& fields);

// A parsed JSON text, read by JSON pointer ("/data/0/meta/n_ctx").
class JsonDocument {
  public:
    // None when the text is not JSON.
    static std::optional<JsonDocument> parse(std::string_view text);

    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    ~JsonDocument();

    bool is_object() const;
    // The value at `pointer` when it is of that kind: an integer (a number with a fraction is
    // none), or a text.
    std::optional<std::uint64_t> unsigned_at(std::string_view pointer) const;
    std::optional<std::int64_t> integer_at(std::string_view pointer) const;
    std::optional<std::string> text_at(std::string_view pointer) const;

  private:
    struct Value;
    explicit JsonDocument(std::unique_ptr<Value> value);
    std::unique_ptr<Value> value_;
};

}  // namespace quorvanta::core
