#include "context/asset_resolver.h"

#include <algorithm>
#include <map>
#include <sstream>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "context/asset_table.h"

namespace quorvanta::context {
namespace {

using Blob = std::vector<std::uint8_t>;

std::string compress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    const bool ok =
        BrotliEncoderCompress(BROTLI_MIN_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                              bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (!ok) throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

// Writes the packed table format: "QVAS", version, counts, sorted entries, hashes, documents.
class TablePacker {
  public:
    TablePacker& file(std::string key, std::string_view bytes) {
        return raw(std::move(key), compress(bytes));
    }
    TablePacker& raw(std::string key, std::string stream) {
        entries_[std::move(key)] = std::move(stream);
        return *this;
    }
    TablePacker& script_hash(std::string text) {
        hashes_.push_back(std::move(text));
        return *this;
    }
    TablePacker& document(std::string key, std::vector<std::string> hashes) {
        documents_[std::move(key)] = std::move(hashes);
        return *this;
    }
    Blob pack() const {
        Blob out{'Q', 'V', 'A', 'S'};
        u32(out, 1);
        u32(out, static_cast<std::uint32_t>(entries_.size()));
        u32(out, static_cast<std::uint32_t>(hashes_.size()));
        u32(out, static_cast<std::uint32_t>(documents_.size()));
        for (const auto& [key, stream] : entries_) {
            text(out, key);
            text(out, stream);
        }
        for (const auto& hash : hashes_) {
            out.push_back(0);
            text(out, hash);
        }
        for (const auto& [key, list] : documents_) {
            text(out, key);
            u32(out, static_cast<std::uint32_t>(list.size()));
            for (const auto& hash : list) {
                out.push_back(1);
                text(out, hash);
            }
        }
        return out;
    }

  private:
    static void u32(Blob& out, std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    static void text(Blob& out, std::string_view value) {
        u32(out, static_cast<std::uint32_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    std::map<std::string, std::string> entries_;  // byte-wise sorted, as the packer writes them
    std::vector<std::string> hashes_;
    std::map<std::string, std::vector<std::string>> documents_;
};

// The policy header as a map from directive to its sources in order.
std::map<std::string, std::vector<std::string>> directives(const std::string& header) {
    std::map<std::string, std::vector<std::string>> out;
    std::stringstream parts(header);
    std::string part;
    while (std::getline(parts, part, ';')) {
        std::stringstream words(part);
        std::string name;
        words >> name;
        std::string source;
        while (words >> source) out[name].push_back(source);
    }
    return out;
}

const std::string kIndex =
    R"(<html lang="en"><head><title>Quorvanta.app</title></head><div id="root"></div></html>)";
const std::string kHashA = "'sha256-" + std::string(43, 'A') + "='";
const std::string kHashB = "'sha256-" + std::string(43, 'B') + "='";

class AssetResolverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        blob_ = TablePacker()
                    .file("/index.html", kIndex)
                    .file("/about.html", "<p>about</p>")
                    .file("/docs/index.html", "<p>docs</p>")
                    .file("/assets/index-abcd1234.js", "export const x = 1;")
                    .file("/assets/pdf.worker.min-abcd1234.mjs", "self.onmessage = null;")
                    .file("/assets/index-abcd1234.css", "body{margin:0}")
                    .file("/assets/KaTeX_Main-Regular-abcd1234.woff2",
                          std::string("wOF2\0\1\0\0rest", 12))
                    .file("/assets/KaTeX_Main-Regular-abcd1234.woff",
                          std::string("wOFF\0\1\0\0rest", 12))
                    .file("/assets/KaTeX_Main-Regular-abcd1234.ttf",
                          std::string("\0\1\0\0\0\x10rest", 10))
                    .file("/assets/a b.js", "space();")
                    .file("/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>")
                    .raw("/assets/corrupt-abcd1234.js", "this is not a brotli stream")
                    .raw("/assets/cut-abcd1234.js", compress(std::string(5000, 'x')).substr(0, 6))
                    .script_hash(kHashA)
                    .script_hash(kHashB)
                    .document("/index.html", {})
                    .pack();
        auto table = AssetTable::parse(blob_);
        ASSERT_TRUE(table.has_value()) << table.error();
        table_.emplace(std::move(*table));
    }

    AssetResponse get(std::string_view path) const { return resolve_asset(*table_, path); }

    Blob blob_;
    std::optional<AssetTable> table_;
};

TEST_F(AssetResolverTest, IndexRoutesAndFallbacks) {
    struct Case {
        const char* path;
        std::string body;
    };
    const Case cases[] = {
        {"", kIndex},
        {"/", kIndex},
        {"/index.html", kIndex},
        {"/index.html?x=1#top", kIndex},
        {"/?x=1", kIndex},
        {"#frag", kIndex},
        {"/chat/abc", kIndex},  // client routes reload on the index document
        {"/chat/3f2a-uuid?draft=1", kIndex},
        {"/settings", kIndex},
        {"/settings/", kIndex},
        {"/about", "<p>about</p>"},  // path + ".html"
        {"/about/", "<p>about</p>"},
        {"/docs", "<p>docs</p>"},  // path + "/index.html"
        {"/assets/missing-00000000.js", kIndex},
        {"/assets/corrupt-abcd1234.js", kIndex},  // a stream that fails to decode is absent
        {"/assets/cut-abcd1234.js", kIndex},      // so is one that ends early
        {"/missing.svg", kIndex},
    };
    for (const auto& c : cases) {
        const auto response = get(c.path);
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.body, c.body) << c.path;
        EXPECT_EQ(response.mime, "text/html") << c.path;
        EXPECT_TRUE(response.csp.has_value()) << c.path;
    }
}

TEST_F(AssetResolverTest, MediaTypeBySignatureThenExtension) {
    struct Case {
        const char* path;
        const char* mime;
    };
    const Case cases[] = {
        {"/assets/index-abcd1234.js", "text/javascript"},
        {"/assets/pdf.worker.min-abcd1234.mjs", "text/javascript"},
        {"/assets/index-abcd1234.css", "text/css"},
        {"/assets/KaTeX_Main-Regular-abcd1234.woff2", "application/font-woff"},
        {"/assets/KaTeX_Main-Regular-abcd1234.woff", "application/font-woff"},
        {"/assets/KaTeX_Main-Regular-abcd1234.ttf", "application/font-sfnt"},
        {"/logo.svg", "image/svg+xml"},
        {"/assets/a%20b.js", "text/javascript"},  // percent-decoded before the lookup
    };
    for (const auto& c : cases) {
        const auto response = get(c.path);
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.mime, c.mime) << c.path;
        EXPECT_FALSE(response.csp.has_value())
            << c.path << ": only HTML documents carry the policy";
    }
    EXPECT_EQ(get("/assets/a%20b.js").body, "space();");
}

TEST_F(AssetResolverTest, PolicyCarriesEveryScriptHash) {
    const auto response = get("/");
    ASSERT_TRUE(response.csp.has_value());
    const auto policy = directives(*response.csp);
    EXPECT_EQ(policy.at("script-src"),
              (std::vector<std::string>{"'self'", "'wasm-unsafe-eval'", kHashA, kHashB}));
    EXPECT_EQ(policy.at("style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    EXPECT_EQ(policy.at("default-src"), (std::vector<std::string>{"'self'"}));
    EXPECT_EQ(policy.at("worker-src"), (std::vector<std::string>{"'self'", "blob:"}));
    EXPECT_EQ(policy.size(), 7u);
    EXPECT_EQ(response.csp->find(";;"), std::string::npos);
}

TEST(AssetResolver, FallbackToTheIndexIsHtmlEvenWhenItsBytesLookLikeNothing) {
    const auto blob = TablePacker().file("/index.html", "<meta charset=utf-8><div id=root>").pack();
    const auto table = AssetTable::parse(blob);
    ASSERT_TRUE(table.has_value());
    for (const char* path :
         {"/assets/missing-00000000.js", "/styles.css", "/data.json", "/chat/a.b"}) {
        EXPECT_EQ(resolve_asset(*table, path).mime, "text/html") << path;
    }
}

TEST(AssetResolver, EmptyTableAnswersAssetNotFound) {
    const auto blob = TablePacker().pack();
    const auto table = AssetTable::parse(blob);
    ASSERT_TRUE(table.has_value()) << table.error();
    struct Case {
        const char* path;
        const char* text;
    };
    const Case cases[] = {{"/", "asset not found: index.html"},
                          {"", "asset not found: index.html"},
                          {"/chat/abc?x", "asset not found: chat/abc"}};
    for (const auto& c : cases) {
        const auto response = resolve_asset(*table, c.path);
        EXPECT_EQ(response.status, 500) << c.path;
        EXPECT_EQ(response.mime, "text/plain") << c.path;
        EXPECT_EQ(response.body, c.text) << c.path;
        EXPECT_FALSE(response.csp.has_value()) << c.path;
    }
}

TEST(AssetTable, RefusesMalformedBlobs) {
    const auto good = TablePacker().file("/a", "1").file("/b", "2").pack();
    ASSERT_TRUE(AssetTable::parse(good).has_value());
    auto bad_magic = good;
    bad_magic[0] = 'X';
    auto bad_version = good;
    bad_version[4] = 2;
    const Blob truncated(good.begin(), good.end() - 1);
    // Swap the two keys' first letters: "/b" before "/a" is out of order.
    auto unsorted = good;
    const auto first = std::find(unsorted.begin() + 20, unsorted.end(), 'a');
    const auto second = std::find(first + 1, unsorted.end(), 'b');
    std::iter_swap(first, second);
    for (const auto& blob : {bad_magic, bad_version, truncated, unsorted, Blob{}}) {
        EXPECT_FALSE(AssetTable::parse(blob).has_value());
    }
}

TEST(AssetTable, HashesAreTheScriptListThenTheDocumentsOwn) {
    const auto blob = TablePacker()
                          .file("/index.html", "x")
                          .file("/other.html", "y")
                          .script_hash("'s1'")
                          .document("/other.html", {"'d1'"})
                          .pack();
    const auto table = AssetTable::parse(blob);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->hashes("/index.html"), (std::vector<std::string>{"'s1'"}));
    EXPECT_EQ(table->hashes("/other.html"), (std::vector<std::string>{"'s1'", "'d1'"}));
    EXPECT_EQ(table->get("/other.html"), "y");
    EXPECT_EQ(table->get("/Other.html"), std::nullopt);  // keys are case-sensitive
    EXPECT_EQ(table->entries().size(), 2u);
}

}  // namespace
}  // namespace quorvanta::context
