/*
 * Feeds raw request bodies to the command dispatcher and compares the serialized replies with
 * exact texts. A registry of tiny commands, most of them built around one kind of argument
 * decoder, is handed to a dispatcher together with an application state that starts empty and a
 * small thread pool. Most tests are tables of command, body, expected reply kind and expected
 * body, run synchronously. Many of them end with a plain good call, which shows that refused or
 * failed requests leave the dispatcher usable. The last test sends calls through the pool instead
 * and takes the synchronous answer as its reference.
 */
#include "bridge/dispatcher.h"

#include <future>
#include <numeric>
#include <stdexcept>

#include <gtest/gtest.h>

#include "bridge/registry.h"
#include "core/json_text.h"

namespace quorvanta::bridge {
namespace {

using namespace std::chrono_literals;
using Kind = CommandReply::Kind;

// The reader below fills in role alone, so n stays 0 and its appearance in a reply shows that the
// reply is written from the decoded value and not copied from the request.
struct Part {
    std::string role;
    std::int32_t n = 0;
};

// Replies are compared as text, so swapping the two assignments would fail take_record even though
// the JSON would mean the same.
Wire to_wire(const Part& value) {
    Wire out;
    out["role"] = value.role;  // declaration order, not sorted
    out["n"] = value.n;
    return out;
}

// Returns either the record or a bare fault text, which the dispatcher puts behind its own
// "invalid args" prefix with the key and command. The type check has to come first: find on a
// value that is not an object gives end(), so a null or a 7 would otherwise be reported as a
// missing field.
tl::expected<Part, std::string> read_part(const nlohmann::json& value) {
    if (!value.is_object()) return tl::unexpected(invalid_type(value, "struct CreateMessage"));
    const auto role = value.find("role");
    // A role of the wrong type gets the same message as an absent one.
    if (role == value.end() || !role->is_string())
        return tl::unexpected(std::string("missing field `role`"));
    // An n in the request would be ignored, like any other field that is not role.
    return Part{role->get<std::string>(), 0};
}

// A small table of commands with one parameter kind each, so every decoder is seen alone.
CommandRegistry test_registry() {
    CommandRegistry registry;
    // The argument objects after the lambda match its parameters by position. They are named in
    // snake case here, but the body is searched for the camel case form, so some_text is read from
    // someText.
    registry.add(make_command(
        "echo_text", [](std::string text) -> core::Result<std::string> { return text; },
        Arg<std::string>{"some_text"}));
    registry.add(make_command(
        "take_u16", [](std::uint16_t port) -> core::Result<std::uint16_t> { return port; },
        Arg<std::uint16_t>{"port"}));
    registry.add(make_command(
        "take_u32", [](std::uint32_t size) -> core::Result<std::uint32_t> { return size; },
        Arg<std::uint32_t>{"ctx_size"}));
    registry.add(make_command(
        "take_i32", [](std::int32_t layers) -> core::Result<std::int32_t> { return layers; },
        Arg<std::int32_t>{"n_gpu_layers"}));
    registry.add(make_command(
        "take_bool", [](bool flag) -> core::Result<bool> { return flag; },
        Arg<bool>{"include_archived"}));
    registry.add(make_command(
        "take_optional",
        [](std::optional<std::int32_t> limit, const std::optional<std::string>& path)
            -> core::Result<std::vector<std::optional<std::string>>> {
            // Both values go into one list of optional strings so that a single reply shows which
            // of them arrived: limit 5 and path "/m" give ["5","/m"], and two absent ones give
            // [null,null].
            return std::vector<std::optional<std::string>>{
                limit ? std::optional<std::string>(std::to_string(*limit)) : std::nullopt, path};
        },
        Arg<std::optional<std::int32_t>>{"limit"}, Arg<std::optional<std::string>>{"mmproj_path"}));
    registry.add(make_command(
        "take_record", [](Part part) -> core::Result<Part> { return part; },
        RecordArg<Part>{"data", "CreateMessage", read_part}));
    // The list shares its element reader with take_record. A bad element is therefore reported as
    // "expected struct CreateMessage", the text from read_part, although this argument is declared
    // with ImageData.
    registry.add(make_command(
        "take_records",
        [](const std::vector<Part>& parts) -> core::Result<std::size_t> { return parts.size(); },
        RecordListArg<Part>{"images", "ImageData", read_part}));
    registry.add(make_command(
        "take_bytes",
        [](std::string name, Bytes bytes) -> core::Result<std::string> {
            // The 64-bit start value makes the whole addition 64 bits wide. With an int start the
            // 25 million values of 255 in the large body test, over six billion in total, would
            // overflow.
            const auto sum = std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0});
            // Name, length and sum together show a lost, added or changed byte without echoing the
            // list: a with [0,1,255] answers "a:3:256".
            return fmt::format("{}:{}:{}", name, bytes.size(), sum);
        },
        Arg<std::string>{"file_name"}, BytesArg{"file_data"}));
    // Fails with a structured error, which reaches the caller as a JSON object with category,
    // message, recoverable and suggestion.
    registry.add(make_command("fails", []() -> core::Result<core::Unit> {
        return core::fail(
            core::AppError(core::ErrorCategory::Validation, "bad", core::kSuggestCheckInput));
    }));
    // Fails with a plain string, which is answered as a JSON string and not wrapped in an error
    // object.
    registry.add(make_command("fails_as_text", []() -> tl::expected<core::Unit, std::string> {
        return tl::unexpected(std::string("no"));
    }));
    // This exception derives from std::exception, so its what() text can be part of the answer.
    registry.add(make_command(
        "throws", []() -> core::Result<core::Unit> { throw std::runtime_error("boom"); }));
    // Throws an int, which has no message to quote, and throws it while the argument is being
    // decoded, before the handler could run. The dispatcher has to catch more than std::exception,
    // and has to guard decoding as well as the call itself.
    registry.add(make_command(
        "throws_in_reader", [](Part part) -> core::Result<Part> { return part; },
        RecordArg<Part>{
            "data", "CreateMessage",
            [](const nlohmann::json&) -> tl::expected<Part, std::string> { throw 42; }}));
    // The handler ignores its database. What matters is that the fixture never puts one into the
    // state, so the call must be refused before the handler runs.
    registry.add(make_command(
        "needs_db",
        [](const std::shared_ptr<database::Database>&) -> core::Result<core::Unit> {
            return core::Unit{};
        },
        DbArg{"db"}));
    registry.add(make_command(
        "needs_limiters",
        [](const std::shared_ptr<core::RateLimiters>& limiters) -> core::Result<core::Unit> {
            // A successful try_acquire uses up one unit of the limiter's budget, so the outcome
            // depends on how many calls came before with the same limiters.
            if (auto taken = limiters->pdf_extraction.try_acquire(); !taken) {
                return core::fail(core::AppError(core::ErrorCategory::RateLimit, taken.error()));
            }
            return core::Unit{};
        },
        RateLimitersArg{"rate_limiters"}));
    registry.add(make_command("unit", []() -> core::Result<core::Unit> { return core::Unit{}; }));
    // Page services: two granted operations (one without a handler) and one never granted.
    auto store_load = make_command("store.load", []() -> core::Result<bool> { return true; });
    // Marks the command as a page service, which is reachable only when its name is also granted.
    // The flag must be set before the move into the registry.
    store_load.service = true;
    registry.add(std::move(store_load));
    auto shortcut =
        make_command("global_shortcut.register", []() -> core::Result<bool> { return true; });
    shortcut.service = true;
    registry.add(std::move(shortcut));
    return registry;
}

// Builds a call in JSON form: no separate argument text and an empty bytes key, so all arguments
// come from the body. The body is copied by its length and not up to a terminator, which keeps an
// embedded NUL byte in place.
BridgeCall json_call(std::string command, std::string_view body) {
    return BridgeCall{std::move(command), Bytes(body.begin(), body.end()), std::nullopt, {}};
}

// Messages are answered as JSON strings, so an expected text needs the same quoting and escaping:
// the quotes in string "8080" become \" in the reply.
std::string text(std::string_view value) {
    return core::dump_json(nlohmann::json(std::string(value)));
}

// GoogleTest builds a new fixture for each test, so limiters put into the state by one test are
// not seen by another.
class DispatcherTest : public ::testing::Test {
  protected:
    // Decodes, runs and answers on the calling thread, so a table can check each reply directly.
    CommandReply run(std::string command, std::string_view body) {
        return dispatcher_.run_now(json_call(std::move(command), body));
    }
    // After any refusal the same dispatcher still answers a good call.
    void expect_next_call_works() {
        const auto reply = run("echo_text", R"({"someText":"still here"})");
        EXPECT_EQ(reply.kind, Kind::Ok);
        EXPECT_EQ(reply.body, R"("still here")");
    }

    // Members are built from top to bottom and destroyed in reverse. The dispatcher is constructed
    // from the three members above it, so it must stay last.
    CommandRegistry registry_ = test_registry();
    AppState state_;
    core::ThreadPool pool_{2};
    Dispatcher dispatcher_{registry_, state_, pool_};
};

// One call and its complete expected answer; the answer is compared byte for byte, including key
// order and escapes.
struct WireCase {
    const char* command;
    std::string body;
    Kind kind;
    std::string answer;
};

// Takes the call as a function because the fixture's run is protected and out of reach for a free
// function, while a lambda written inside a test body may use it. The checks are EXPECT, so one
// wrong row does not hide the rows after it.
void expect_answers(DispatcherTest& test, const std::vector<WireCase>& cases,
                    const std::function<CommandReply(std::string, std::string_view)>& run) {
    (void)test;
    for (const auto& c : cases) {
        const auto reply = run(c.command, c.body);
        EXPECT_EQ(reply.kind, c.kind) << c.command << " " << c.body;
        EXPECT_EQ(reply.body, c.answer) << c.command << " " << c.body;
    }
}

// Separates three faults by their wording. An absent or null key is a missing required key, a
// value of another JSON type is an "invalid type", and an integer outside the parameter's range is
// an "invalid value". For a u16, 70000 and -1 are thus invalid values, while 1.5 and "8080" are
// invalid types, with no rounding or parsing of strings.
TEST_F(DispatcherTest, ScalarArgumentsAreDecodedStrictly) {
    // The key is the camel case one from the body, not the snake case name used at registration.
    const auto invalid = [](const char* key, const char* command, const char* fault) {
        return text(fmt::format("invalid args `{}` for command `{}`: {}", key, command, fault));
    };
    // An empty body counts as an object without arguments, so it ends in a missing key and not in
    // a parse error. Unknown keys are ignored, even the snake case twin with a wrong type. Limits
    // are tried on both sides, such as 4294967295 accepted and 4294967296 refused for u32. The
    // largest 64-bit unsigned value must be quoted in full, which would fail if it passed through
    // a signed type. For optional arguments null and absent are the same, but a wrong type is
    // still refused.
    const std::vector<WireCase> cases = {
        {"echo_text", R"({"someText":"hi"})", Kind::Ok, R"("hi")"},
        {"echo_text", R"({"someText":"hi","other":[1,{"x":null}],"some_text":5})", Kind::Ok,
         R"("hi")"},
        {"echo_text", "{}", Kind::Refused, text("command echo_text missing required key someText")},
        {"echo_text", "", Kind::Refused, text("command echo_text missing required key someText")},
        {"echo_text", R"({"someText":null})", Kind::Refused,
         text("command echo_text missing required key someText")},
        {"echo_text", R"({"some_text":"snake case is not the key"})", Kind::Refused,
         text("command echo_text missing required key someText")},
        {"echo_text", R"({"someText":5})", Kind::Refused,
         invalid("someText", "echo_text", "invalid type: integer `5`, expected a string")},
        {"echo_text", R"({"someText":"a\u0000b"})", Kind::Ok, R"("a\u0000b")"},
        {"take_u16", R"({"port":65535})", Kind::Ok, "65535"},
        {"take_u16", R"({"port":0})", Kind::Ok, "0"},
        {"take_u16", R"({"port":70000})", Kind::Refused,
         invalid("port", "take_u16", "invalid value: integer `70000`, expected u16")},
        {"take_u16", R"({"port":-1})", Kind::Refused,
         invalid("port", "take_u16", "invalid value: integer `-1`, expected u16")},
        {"take_u16", R"({"port":1.5})", Kind::Refused,
         invalid("port", "take_u16", "invalid type: floating point `1.5`, expected u16")},
        {"take_u16", R"({"port":"8080"})", Kind::Refused,
         invalid("port", "take_u16", "invalid type: string \"8080\", expected u16")},
        {"take_u16", R"({"port":true})", Kind::Refused,
         invalid("port", "take_u16", "invalid type: boolean `true`, expected u16")},
        {"take_u32", R"({"ctxSize":4294967295})", Kind::Ok, "4294967295"},
        {"take_u32", R"({"ctxSize":4294967296})", Kind::Refused,
         invalid("ctxSize", "take_u32", "invalid value: integer `4294967296`, expected u32")},
        {"take_u32", R"({"ctxSize":-4096})", Kind::Refused,
         invalid("ctxSize", "take_u32", "invalid value: integer `-4096`, expected u32")},
        {"take_u32", R"({"ctxSize":18446744073709551615})", Kind::Refused,
         invalid("ctxSize", "take_u32",
                 "invalid value: integer `18446744073709551615`, expected u32")},
        {"take_i32", R"({"nGpuLayers":-2147483648})", Kind::Ok, "-2147483648"},
        {"take_i32", R"({"nGpuLayers":2147483647})", Kind::Ok, "2147483647"},
        {"take_i32", R"({"nGpuLayers":2147483648})", Kind::Refused,
         invalid("nGpuLayers", "take_i32", "invalid value: integer `2147483648`, expected i32")},
        {"take_i32", R"({"nGpuLayers":-2147483649})", Kind::Refused,
         invalid("nGpuLayers", "take_i32", "invalid value: integer `-2147483649`, expected i32")},
        {"take_i32", R"({"nGpuLayers":[1]})", Kind::Refused,
         invalid("nGpuLayers", "take_i32", "invalid type: sequence, expected i32")},
        {"take_bool", R"({"includeArchived":false})", Kind::Ok, "false"},
        {"take_bool", R"({"includeArchived":"true"})", Kind::Refused,
         invalid("includeArchived", "take_bool",
                 "invalid type: string \"true\", expected a boolean")},
        {"take_bool", R"({"includeArchived":0})", Kind::Refused,
         invalid("includeArchived", "take_bool", "invalid type: integer `0`, expected a boolean")},
        {"take_optional", "{}", Kind::Ok, "[null,null]"},
        {"take_optional", R"({"limit":null,"mmprojPath":null})", Kind::Ok, "[null,null]"},
        {"take_optional", R"({"limit":5,"mmprojPath":"/m"})", Kind::Ok, R"(["5","/m"])"},
        {"take_optional", R"({"limit":"5"})", Kind::Refused,
         invalid("limit", "take_optional", "invalid type: string \"5\", expected i32")},
        {"take_optional", R"({"limit":1,"mmprojPath":2})", Kind::Refused,
         invalid("mmprojPath", "take_optional", "invalid type: integer `2`, expected a string")},
    };
    expect_answers(*this, cases,
                   [this](std::string c, std::string_view b) { return run(std::move(c), b); });
    expect_next_call_works();
}

TEST_F(DispatcherTest, RecordsAreReadByTheirReaders) {
    // Null is treated differently by the two kinds of argument. A single record hands null to its
    // reader, which answers "invalid type: null", while a record list treats null as a missing
    // key. An empty list is a valid value and counts 0, and one bad element refuses the whole
    // list.
    const std::vector<WireCase> cases = {
        {"take_record", R"({"data":{"role":"user","extra":1}})", Kind::Ok,
         R"({"role":"user","n":0})"},
        {"take_record", R"({"data":null})", Kind::Refused,
         text("invalid args `data` for command `take_record`: invalid type: null, expected struct "
              "CreateMessage")},
        {"take_record", "{}", Kind::Refused, text("command take_record missing required key data")},
        {"take_record", R"({"data":{}})", Kind::Refused,
         text("invalid args `data` for command `take_record`: missing field `role`")},
        {"take_records", R"({"images":[{"role":"a"},{"role":"b"}]})", Kind::Ok, "2"},
        {"take_records", R"({"images":[]})", Kind::Ok, "0"},
        {"take_records", R"({"images":[{"role":"a"},7]})", Kind::Refused,
         text("invalid args `images` for command `take_records`: invalid type: integer `7`, "
              "expected struct "
              "CreateMessage")},
        {"take_records", R"({"images":{"role":"a"}})", Kind::Refused,
         text("invalid args `images` for command `take_records`: invalid type: map, expected a "
              "sequence")},
        {"take_records", R"({"images":null})", Kind::Refused,
         text("command take_records missing required key images")},
    };
    expect_answers(*this, cases,
                   [this](std::string c, std::string_view b) { return run(std::move(c), b); });
    expect_next_call_works();
}

TEST_F(DispatcherTest, ByteListsInJsonForm) {
    const auto invalid = [](const char* fault) {
        return text(fmt::format("invalid args `fileData` for command `take_bytes`: {}", fault));
    };
    // The argument is found by key at the top level of the body, so its position does not matter
    // and a fileData inside another object is skipped, even with a 300 in it that would not fit a
    // byte. Null as the whole list is a missing key, but null as an element is a type fault. In
    // the rows with a doubled key the earlier value has no effect, whether it was good or bad.
    const std::vector<WireCase> cases = {
        {"take_bytes", R"({"fileName":"a","fileData":[]})", Kind::Ok, R"("a:0:0")"},
        {"take_bytes", R"({"fileName":"a","fileData":[0,1,255]})", Kind::Ok, R"("a:3:256")"},
        {"take_bytes", R"({"fileData":[1,2],"fileName":"late key"})", Kind::Ok,
         R"("late key:2:3")"},
        {"take_bytes", R"({"fileName":"a","fileData":[1,256]})", Kind::Refused,
         invalid("invalid value: integer `256`, expected u8")},
        {"take_bytes", R"({"fileName":"a","fileData":[-1]})", Kind::Refused,
         invalid("invalid value: integer `-1`, expected u8")},
        {"take_bytes", R"({"fileName":"a","fileData":[1,2.5]})", Kind::Refused,
         invalid("invalid type: floating point `2.5`, expected u8")},
        {"take_bytes", R"({"fileName":"a","fileData":[1,"2"]})", Kind::Refused,
         invalid("invalid type: string \"2\", expected u8")},
        {"take_bytes", R"({"fileName":"a","fileData":[1,[2]]})", Kind::Refused,
         invalid("invalid type: sequence, expected u8")},
        {"take_bytes", R"({"fileName":"a","fileData":[1,null]})", Kind::Refused,
         invalid("invalid type: null, expected u8")},
        {"take_bytes", R"({"fileName":"a","fileData":"AQI="})", Kind::Refused,
         invalid("invalid type: string \"AQI=\", expected a sequence")},
        {"take_bytes", R"({"fileName":"a","fileData":null})", Kind::Refused,
         text("command take_bytes missing required key fileData")},
        {"take_bytes", R"({"fileName":"a"})", Kind::Refused,
         text("command take_bytes missing required key fileData")},
        // The last of two equal keys is the value, as for every other argument.
        {"take_bytes", R"({"fileName":"a","fileData":[1],"fileData":"x"})", Kind::Refused,
         invalid("invalid type: string \"x\", expected a sequence")},
        {"take_bytes", R"({"fileName":"a","fileData":"x","fileData":[7]})", Kind::Ok, R"("a:1:7")"},
        {"take_bytes", R"({"fileName":"a","nested":{"fileData":[300]},"fileData":[9]})", Kind::Ok,
         R"("a:1:9")"},
    };
    expect_answers(*this, cases,
                   [this](std::string c, std::string_view b) { return run(std::move(c), b); });
    expect_next_call_works();
}

// In this form the body carries the raw bytes of one argument, bytes_key names that argument, and
// binary_args holds the others as JSON text. The same call object is changed step by step, so each
// step also depends on the fields set before it.
TEST_F(DispatcherTest, ByteListsInBinaryForm) {
    BridgeCall call{"take_bytes", Bytes{0, 1, 2, 255}, std::string(R"({"fileName":"raw"})"),
                    "fileData"};
    auto reply = dispatcher_.run_now(call);
    EXPECT_EQ(reply.kind, Kind::Ok);
    // Four bytes with the sum 0 + 1 + 2 + 255 = 258.
    EXPECT_EQ(reply.body, R"("raw:4:258")");

    // An empty body is a valid empty list here, because bytes_key already says that the argument
    // is present. In JSON form a body without fileData is refused.
    call.body = {};
    reply = dispatcher_.run_now(call);
    EXPECT_EQ(reply.body, R"("raw:0:0")");

    call.bytes_key = "fileName";  // not a byte-list parameter
    reply = dispatcher_.run_now(call);
    EXPECT_EQ(reply.kind, Kind::Refused);
    EXPECT_EQ(reply.body,
              text("invalid args `fileName` for command `take_bytes`: not a byte-list argument"));

    call.bytes_key = "fileData";
    // The key is valid again, so the cut-off argument text is now the one fault.
    call.binary_args = std::string("{\"fileName\":");
    reply = dispatcher_.run_now(call);
    EXPECT_EQ(reply.kind, Kind::Refused);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The rest of the message describes the parse fault and is left open. The raw literal begins
    // with a quote because the reply is a JSON string.
    EXPECT_EQ(reply.body.rfind(R"("invalid args for command `take_bytes`: )", 0), 0u) << reply.body;

    // Well-formed arguments without the name: the raw bytes satisfy fileData alone, and the other
    // parameters are still required.
    call.binary_args = std::string("{}");
    reply = dispatcher_.run_now(call);
    EXPECT_EQ(reply.body, text("command take_bytes missing required key fileName"));
    expect_next_call_works();
}

TEST_F(DispatcherTest, BodiesThatAreNotAnArgumentObjectAreRefused) {
    // Mixes broken JSON with valid JSON that is not an object; null is refused too, unlike the
    // empty body. The byte 0xff can never occur in UTF-8. The last entry states its length of 7
    // because it contains a NUL, at which a plain literal would end after five characters.
    const std::string bodies[] = {"{",
                                  "{\"someText\":}",
                                  "[]",
                                  "5",
                                  "\"x\"",
                                  "null",
                                  R"({"someText":"x"} trailing)",
                                  "{'someText':'x'}",
                                  "{\"someText\":\"\xff\"}",
                                  std::string("{\"a\":\0}", 7)};
    for (const auto& body : bodies) {
        const auto reply = run("echo_text", body);
        EXPECT_EQ(reply.kind, Kind::Refused) << body;
        EXPECT_EQ(reply.body.rfind(R"("invalid args for command `echo_text`: )", 0), 0u)
            << reply.body;
        // Checked after each body and not once at the end, so a failure points at the body that
        // caused it.
        expect_next_call_works();
    }
}

TEST_F(DispatcherTest, HundredMegabyteBodies) {
    constexpr std::size_t kTarget = std::size_t{100} * 1000 * 1000;
    // A byte list of 25 million bytes is accepted without a JSON node per byte.
    std::string block;
    // A block holds 1000 values in 4000 characters, so the value count can be kept by adding 1000
    // per block instead of scanning the text.
    for (int i = 0; i < 1000; ++i) block += "255,";
    std::string bytes_body = R"({"fileName":"big","fileData":[)";
    bytes_body.reserve(kTarget + 64);
    std::size_t count = 0;
    while (bytes_body.size() < kTarget) {
        bytes_body += block;
        count += 1000;
    }
    // The last block ends in a comma, so one more value is needed before the array can close; the
    // count must follow. The opening text has 30 characters, so 25000 blocks reach the target and
    // the array holds 25,000,001 values.
    bytes_body += "255]}";
    ++count;
    auto reply = run("take_bytes", bytes_body);
    EXPECT_EQ(reply.kind, Kind::Ok);
    // The expected sum is 25,000,001 * 255 = 6,375,000,255, beyond 32 bits.
    EXPECT_EQ(reply.body, fmt::format(R"("big:{}:{}")", count, count * 255));

    // The same size cut short, and as a string where a number belongs, are refused.
    bytes_body.resize(kTarget);
    // The cut removes the closing brackets, so the fault shows only at the very end, after
    // millions of good values have been read.
    reply = run("take_bytes", bytes_body);
    EXPECT_EQ(reply.kind, Kind::Refused);
    // A wrong-typed huge string is quoted only in part in the refusal.
    const std::string text_body = R"({"port":")" + std::string(kTarget, 'a') + R"("})";
    // The quoted part stops after 64 characters and "..." marks the cut, which keeps the refusal
    // small whatever the size of the argument.
    reply = run("take_u16", text_body);
    EXPECT_EQ(reply.kind, Kind::Refused);
    EXPECT_EQ(reply.body,
              text("invalid args `port` for command `take_u16`: invalid type: string \"" +
                   std::string(64, 'a') + "...\", expected u16"));
    // Deep nesting of the same size is refused early instead of building millions of arrays.
    const std::string nested_body = R"({"someText":"x","other":)" + std::string(kTarget / 2, '[') +
                                    std::string(kTarget / 2, ']') + "}";
    reply = run("echo_text", nested_body);
    EXPECT_EQ(reply.body, text("invalid args for command `echo_text`: recursion limit exceeded"));
    expect_next_call_works();
}

TEST_F(DispatcherTest, NestingIsLimited) {
    // Builds a body of the given total depth: one object and depth - 1 arrays, so 128 means 127
    // brackets on each side.
    const auto nested = [](std::size_t depth) {  // the argument object is the first level
        return R"({"someText":"x","other":)" + std::string(depth - 1, '[') +
               std::string(depth - 1, ']') + "}";
    };
    // 128 levels is the deepest body accepted and 129 the first refused. The nested value sits
    // under a key that the command does not use, so the limit covers ignored parts as well.
    EXPECT_EQ(run("echo_text", nested(128)).body, R"("x")");
    EXPECT_EQ(run("echo_text", nested(129)).body,
              text("invalid args for command `echo_text`: recursion limit exceeded"));
    // 200 objects inside the argument object make 201 levels. This shows that objects count toward
    // the limit just as arrays do.
    const std::string objects = R"({"someText":"x","o":)" + [] {
        std::string out;
        for (int i = 0; i < 200; ++i) out += R"({"a":)";
        out += "1";
        for (int i = 0; i < 200; ++i) out += "}";
        return out;
    }() + "}";
    EXPECT_EQ(run("echo_text", objects).body,
              text("invalid args for command `echo_text`: recursion limit exceeded"));
    expect_next_call_works();
}

TEST_F(DispatcherTest, CommandFailuresAndDefectsAreAnswered) {
    // Failed covers errors returned by a command and exceptions thrown on the way, even from a
    // reader before the handler starts. Refused means that the call could not be made, as with the
    // database that is not in the state. A command with nothing to return answers null.
    const std::vector<WireCase> cases = {
        {"fails", "{}", Kind::Failed,
         R"({"category":"validation","message":"bad","recoverable":true,"suggestion":"Please check your input and try again"})"},
        {"fails_as_text", "{}", Kind::Failed, R"("no")"},
        {"unit", "{}", Kind::Ok, "null"},
        {"throws", "{}", Kind::Failed, text("command throws failed unexpectedly: boom")},
        {"throws_in_reader", R"({"data":{}})", Kind::Failed,
         text("command throws_in_reader failed unexpectedly")},
        {"needs_db", "{}", Kind::Refused,
         text("state not managed for field `db` on command `needs_db`")},
    };
    expect_answers(*this, cases,
                   [this](std::string c, std::string_view b) { return run(std::move(c), b); });

    // The dispatcher already exists at this point, so it has to look into the state at the time of
    // the call and not when it is built.
    state_.rate_limiters.set(std::make_shared<core::RateLimiters>());
    // Ten calls use up the budget of the new limiters, and the eleventh is turned away by the
    // handler itself, which makes it Failed and not Refused.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(run("needs_limiters", "{}").kind, Kind::Ok) << i;
    const auto limited = run("needs_limiters", "{}");
    EXPECT_EQ(limited.kind, Kind::Failed);
    // Only the category is checked, since the message text comes from the limiter.
    EXPECT_NE(limited.body.find(R"("category":"ratelimit")"), std::string::npos) << limited.body;
    expect_next_call_works();
}

TEST_F(DispatcherTest, NamesAreMatchedExactlyAndServicesNeedGrants) {
    // Tells two refusals apart. Plain names without a handler are "not found", with no folding of
    // case or trimming of spaces. A service name that is not granted is "not allowed by ACL"
    // whether or not a handler exists, so register and unregister get the same answer. A granted
    // service without a handler falls through to "not found".
    const std::vector<WireCase> cases = {
        {"unit", "{}", Kind::Ok, "null"},
        {"Unit", "{}", Kind::Refused, text("Command Unit not found")},
        {"unit ", "{}", Kind::Refused, text("Command unit  not found")},
        {"nope", "{}", Kind::Refused, text("Command nope not found")},
        {"", "{}", Kind::Refused, text("Command  not found")},
        {"store.load", "{}", Kind::Ok, "true"},
        {"dialog.open", "{}", Kind::Refused,
         text("Command dialog.open not found")},  // granted, no handler
        {"global_shortcut.register", "{}", Kind::Refused,
         text("Command global_shortcut.register not allowed by ACL")},  // registered, never granted
        {"global_shortcut.unregister", "{}", Kind::Refused,
         text("Command global_shortcut.unregister not allowed by ACL")},
        {"window.set_size", "{}", Kind::Refused,
         text("Command window.set_size not allowed by ACL")},
    };
    expect_answers(*this, cases,
                   [this](std::string c, std::string_view b) { return run(std::move(c), b); });
}

TEST_F(DispatcherTest, DispatchAnswersEveryCallOnThePool) {
    // The future is taken from the promise by its initializer, so the promise must be declared
    // first.
    struct Pending {
        std::promise<CommandReply> promise;
        std::future<CommandReply> future = promise.get_future();
    };
    // Mixes good calls, refusals and both kinds of exception, so that each way out of the
    // dispatcher has to reach the callback.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"echo_text", R"({"someText":"a"})"},
        {"throws", "{}"},
        {"nope", "{}"},
        {"take_u16", R"({"port":70000})"},
        {"echo_text", "{"},
        {"throws_in_reader", R"({"data":1})"},
        {"global_shortcut.register", "{}"},
        {"unit", "{}"},
    };
    std::vector<std::unique_ptr<Pending>> pending;
    for (int round = 0; round < 25; ++round) {
        for (const auto& [command, body] : calls) {
            // Each slot lives on the heap because its callback keeps a raw pointer to it. Slots
            // stored directly in the vector would move when it grows, while earlier calls are
            // still running.
            auto& slot = pending.emplace_back(std::make_unique<Pending>());
            // A promise accepts one value, and a second set_value would throw, so the callback
            // relies on being called once per call.
            dispatcher_.dispatch(json_call(command, body), [p = slot.get()](CommandReply reply) {
                p->promise.set_value(std::move(reply));
            });
        }
    }
    // 25 rounds of 8 calls give 200 slots in the order of sending. Slot i belongs to calls[i % 8],
    // for example slot 11 to calls[3], the port that is out of range. Replies may arrive in
    // another order, which the separate slots allow for.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        // Stops the test here, because get() on a call that is never answered would block for
        // good.
        ASSERT_EQ(pending[i]->future.wait_for(10s), std::future_status::ready)
            << "call " << i << " never answered";
        const auto reply = pending[i]->future.get();
        const auto& [command, body] = calls[i % calls.size()];
        EXPECT_EQ(reply.body, run(command, body).body) << command;
    }
}

}  // namespace
}  // namespace quorvanta::bridge
