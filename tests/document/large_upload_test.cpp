/*
 * Stores a 50 MiB upload through both request forms of save_temp_file, raw bytes beside a small
 * JSON and one JSON text with an array of numbers, and compares the stored file with what was
 * sent. The raw form also has its peak memory measured through /proc.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "document/document_fixture.h"

namespace quorvanta::testing {
namespace {

constexpr std::size_t kFiftyMiB = std::size_t{50} * 1024 * 1024;

// The fixed seed gives the same bytes on every run. The top byte is taken because the low bits of
// such a generator repeat after short periods.
bridge::Bytes patterned_bytes(std::size_t size) {
    bridge::Bytes bytes(size);
    std::uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1'103'515'245u + 12'345u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// A figure from /proc/self/status in bytes ("VmRSS", "VmHWM"), none when unreadable.
std::optional<std::size_t> status_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon makes the whole field name match. The number before " kB" is in KiB; stoull
        // skips the blanks ahead of it and stops at the unit.
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return std::nullopt;
}

// Restarts the peak-memory mark, so VmHWM tells the peak from here on.
bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

class LargeUpload : public DocumentCommands {
  protected:
    // Compares with memcmp, because a failed container comparison would try to print the contents;
    // the reply is cut to 200 characters for the same reason.
    void expect_stored(const bridge::CommandReply& reply, const bridge::Bytes& expected) {
        ASSERT_EQ(kind_name(reply), "ok") << reply.body.substr(0, 200);
        const auto stored = read_file(nlohmann::json::parse(reply.body).get<std::string>());
        ASSERT_EQ(stored.size(), expected.size());
        EXPECT_EQ(std::memcmp(stored.data(), expected.data(), expected.size()), 0);
    }
};

TEST_F(LargeUpload, FiftyMebibytesInThePackedFormStoredExactlyWithLittleExtraMemory) {
    const auto expected = patterned_bytes(kFiftyMiB);
    auto body = expected;
    const bool measured = reset_peak();
    // Both copies of the bytes already exist here, so they belong to the baseline and not to the
    // extra memory.
    const auto before = status_bytes("VmRSS");
    const auto reply = dispatcher_->run_now(bridge::BridgeCall{
        "save_temp_file", std::move(body), R"({"fileName":"big.txt"})", "fileData"});
    const auto peak = status_bytes("VmHWM");
    expect_stored(reply, expected);
    // Skipped where /proc gives no figures. The std::min keeps the unsigned difference at zero if
    // the peak reads below the baseline.
    if (measured && before && peak) {
        // The bytes move from the request to the write; nothing copies the file.
        EXPECT_LT(*peak - std::min(*peak, *before), 3 * kFiftyMiB);
        RecordProperty("extra_peak_mib", std::to_string((*peak - std::min(*peak, *before)) >> 20));
    }
}

TEST_F(LargeUpload, FiftyMebibytesAsAJsonArrayOfNumbersStoredExactly) {
    const auto expected = patterned_bytes(kFiftyMiB);
    std::string json = R"({"fileName":"big.txt","fileData":[)";
    // A byte takes at most three digits and a comma, so four characters each, about 200 MiB, plus
    // room for the frame.
    json.reserve(kFiftyMiB * 4 + 64);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i != 0) json += ',';
        json += std::to_string(expected[i]);
    }
    json += "]}";
    const auto reply = dispatcher_->run_now(
        bridge::BridgeCall{"save_temp_file", bridge::Bytes(json.begin(), json.end()), {}, {}});
    expect_stored(reply, expected);
}

}  // namespace
}  // namespace quorvanta::testing
