#include "bridge/call_args.h"

#include <optional>

namespace quorvanta::bridge {
namespace {

using Json = nlohmann::json;
using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// Arguments nest a few levels at most; deeper input is refused before it costs memory (ten
// million "[" would otherwise build ten million arrays).
constexpr int kMaxDepth = 128;

// Builds the DOM as usual, except that an array directly under one of the byte keys of the top
// object is collected into bytes while every element is an integer 0..255. Any other element
// replays what was collected into the DOM, so the normal decoder reports the fault.
class ArgsSax {
  public:
    // `max_elements`: the most elements an array of the text can hold.
    ArgsSax(Json& root, const std::set<std::string>& byte_keys,
            std::map<std::string, Bytes, std::less<>>& bytes, std::size_t max_elements)
        : dom_(root, false), byte_keys_(byte_keys), bytes_(bytes), max_elements_(max_elements) {}

    bool null() {
        return plain([&] { return dom_.null(); });
    }
    bool boolean(bool v) {
        return plain([&] { return dom_.boolean(v); });
    }
    bool number_integer(Json::number_integer_t v) {
        if (collecting_ && v >= 0 && v <= 255) {
            collected_.push_back(static_cast<std::uint8_t>(v));
            return true;
        }
        return plain([&] { return dom_.number_integer(v); });
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        if (collecting_ && v <= 255) {
            collected_.push_back(static_cast<std::uint8_t>(v));
            return true;
        }
        return plain([&] { return dom_.number_unsigned(v); });
    }
    bool number_float(Json::number_float_t v, const Json::string_t& s) {
        return plain([&] { return dom_.number_float(v, s); });
    }
    bool string(Json::string_t& v) {
        return plain([&] { return dom_.string(v); });
    }
    bool binary(Json::binary_t& v) {
        return plain([&] { return dom_.binary(v); });
    }
    bool start_object(std::size_t n) {
        return plain([&] {
            if (!deeper()) return false;
            return dom_.start_object(n);
        });
    }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool key(Json::string_t& k) {
        if (depth_ == 1) {
            current_key_ = k;
            bytes_.erase(k);  // a repeated key: the last value counts, packed or not
        }
        return dom_.key(k);
    }
    bool start_array(std::size_t n) {
        if (depth_ == 1 && !collecting_ && byte_keys_.count(current_key_) != 0) {
            collecting_ = true;
            collected_.clear();
            // The first list gets its room at once: grown step by step, each outgrown block
            // would be freed into this worker thread's heap, which glibc keeps up to its trim
            // threshold. A large block is mapped on its own, and only the pages written count.
            if (!reserved_) collected_.reserve(max_elements_);
            reserved_ = true;
            return true;
        }
        return plain([&] {
            if (!deeper()) return false;
            return dom_.start_array(n);
        });
    }
    bool end_array() {
        if (collecting_) {
            collecting_ = false;
            bytes_[current_key_] = std::move(collected_);
            collected_ = {};
            return dom_.null();  // placeholder; the packed bytes are what decoders read
        }
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        return dom_.parse_error(position, token, ex);
    }

    const std::optional<std::string>& error() const { return error_; }

  private:
    bool deeper() {
        if (++depth_ <= kMaxDepth) return true;
        error_ = "recursion limit exceeded";
        return false;
    }

    // Leaves byte collection (replaying the collected bytes) before an ordinary event.
    template <class F>
    bool plain(F&& forward) {
        if (collecting_) {
            collecting_ = false;
            ++depth_;
            if (!dom_.start_array(collected_.size())) return false;
            for (const auto b : collected_) {
                if (!dom_.number_unsigned(b)) return false;
            }
            collected_.clear();
        }
        return forward();
    }

    DomParser dom_;
    const std::set<std::string>& byte_keys_;
    std::map<std::string, Bytes, std::less<>>& bytes_;
    int depth_ = 0;
    bool collecting_ = false;
    const std::size_t max_elements_;
    bool reserved_ = false;
    std::string current_key_;
    Bytes collected_;
    std::optional<std::string> error_;
};

}  // namespace

tl::expected<CallArgs, std::string> CallArgs::parse(std::string_view body,
                                                    const std::set<std::string>& byte_keys) {
    CallArgs args;
    bool blank = true;
    for (const char c : body) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            blank = false;
            break;
        }
    }
    if (blank) return args;
    Json root;
    // Each element takes a digit and a comma or the closing bracket.
    ArgsSax sax(root, byte_keys, args.bytes_, body.size() / 2 + 1);
    const bool ok = Json::sax_parse(body.begin(), body.end(), &sax,
                                    nlohmann::json::input_format_t::json, true, false);
    if (!ok || sax.error()) return tl::unexpected(sax.error().value_or("invalid JSON"));
    if (!root.is_object()) {
        return tl::unexpected(std::string("invalid type: expected an object of arguments"));
    }
    args.object_ = std::move(root);
    return args;
}

const nlohmann::json* CallArgs::find(std::string_view key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

const Bytes* CallArgs::bytes(std::string_view key) const {
    const auto it = bytes_.find(key);
    return it == bytes_.end() ? nullptr : &it->second;
}

Bytes* CallArgs::mutable_bytes(std::string_view key) {
    const auto it = bytes_.find(key);
    return it == bytes_.end() ? nullptr : &it->second;
}

void CallArgs::set_bytes(const std::string& key, Bytes bytes) {
    object_[key] = nullptr;
    bytes_[key] = std::move(bytes);
}

}  // namespace quorvanta::bridge
