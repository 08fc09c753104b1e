/*
 * Checks SHA-256 digests of memory and files, and JSON parsing, writing and storage as user files.
 * Parse failures are expected as a false result with an error text, never as an exception. Tests
 * that touch the disk work in a temporary directory of their own, and the user data root must be
 * pointed there before a user file is written or read.
 */
#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/io/hash.h"
#include "engine/io/json.h"
#include "engine/io/user_data.h"
#include "tests/support/temp_dir.h"

TEST(Sha256, KnownDigestsOfMemoryAndFiles) {
    lx::set_log_level(lx::LogLevel::Error);
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    lx_test::TempDir dir;
    for (const auto& [input, digest] : cases) {
        EXPECT_EQ(lx::sha256_hex(input), digest);
        // The same bytes go through a file, so both entry points must give one digest.
        lx_test::write_file(dir / "f.bin", input);
        EXPECT_EQ(lx::sha256_file_hex(dir / "f.bin"), digest);
    }
    EXPECT_EQ(lx::sha256_file_hex(dir / "missing.bin"), "");
}

TEST(Json, ParseReportsErrorsWithoutThrowing) {
    nlohmann::json j;
    std::string err;
    for (const char* bad : {"", "{", "{\"a\":}", "[1,2", "nul", "{} trailing"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(lx::parse_json(bad, j, &err));
        EXPECT_FALSE(err.empty());
    }
    ASSERT_TRUE(lx::parse_json("{\"ok\": true, \"n\": 3}", j, &err));
    EXPECT_EQ(j["n"], 3);
}

// Copying or printing a value recurses once per level, so a document nested deeper than any file of
// ours is refused at the door instead of overflowing the stack later.
TEST(Json, RefusesDocumentsNestedTooDeep) {
    // Objects and arrays alternate, and the closers run backwards to match: depth 2 around 1 gives
    // {"k":[1]}.
    auto nested = [](size_t depth, const std::string& inner) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += i % 2 ? "[" : "{\"k\":";
        text += inner;
        for (size_t i = depth; i-- > 0;) text += i % 2 ? "]" : "}";
        return text;
    };
    nlohmann::json j;
    std::string err;
    EXPECT_FALSE(lx::parse_json(nested(100000, "1"), j, &err));
    EXPECT_NE(err.find("deep"), std::string::npos) << err;
    // A refused document leaves nothing half built in the output value.
    EXPECT_TRUE(j.is_null());
    // Brackets inside strings are text, not nesting.
    ASSERT_TRUE(lx::parse_json(nested(64, "\"" + std::string(5000, '[') + "\\\"{\""), j, &err)) << err;
    const nlohmann::json copy = j;
    EXPECT_EQ(copy, j);
}

TEST(Json, WritesTabIndentedTextAndSurvivesBadUtf8) {
    const nlohmann::json j = {{"res_version", "1.3.1"}};
    EXPECT_EQ(lx::to_json_text(j, 1, '\t'), "{\n\t\"res_version\": \"1.3.1\"\n}");
    EXPECT_EQ(lx::to_json_text(j), "{\"res_version\":\"1.3.1\"}");
    // These two bytes can never occur in valid UTF-8, and the JSON library's default dump throws
    // on such text.
    const nlohmann::json bad = std::string("\xff\xfe");
    EXPECT_FALSE(lx::to_json_text(bad).empty());
}

TEST(Json, UserFileRoundTrip) {
    lx::set_log_level(lx::LogLevel::Error);
    lx_test::TempDir dir;
    ASSERT_TRUE(lx::UserData::instance().set_root(dir.path.string()));
    const nlohmann::json j = {{"server_base_url", "https://example.test"}, {"res_version", "1.4.0"}};
    ASSERT_TRUE(lx::write_user_json("cloud_sync_state.json", j, 1, '\t'));
    nlohmann::json back;
    ASSERT_TRUE(lx::read_user_json("cloud_sync_state.json", back));
    EXPECT_EQ(back, j);
    // Written as raw text to get past the JSON writer, so the file exists but does not parse.
    ASSERT_TRUE(lx::UserData::instance().write_text("broken.json", "{oops"));
    EXPECT_FALSE(lx::read_user_json("broken.json", back));
    EXPECT_FALSE(lx::read_user_json("missing.json", back));
}
