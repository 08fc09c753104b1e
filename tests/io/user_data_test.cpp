/*
 * Exercises the UserData singleton against a real folder, with a temp dir as its root in each
 * test. The tests write, read, rename and remove by bare file name, then list the folder itself to
 * see that nothing else was left behind. The instance outlives a test, so the fixture points it at
 * a new root before each body runs.
 */
#include "engine/io/user_data.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "engine/core/log.h"
#include "tests/support/temp_dir.h"

using lx::UserData;

namespace {

// Directory iteration has no defined order, so the names are sorted before callers compare them
// with a whole expected list.
std::vector<std::string> folder_entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class UserDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lx::set_log_level(lx::LogLevel::Error);
        // A failed ASSERT here keeps the test body from running against the root an earlier test
        // left in the shared instance.
        ASSERT_TRUE(ud().set_root(dir / "nested/user"));
    }
    static UserData& ud() { return UserData::instance(); }
    lx_test::TempDir dir;
};

TEST_F(UserDataTest, WriteReplacesContentAndLeavesNoTempFile) {
    EXPECT_TRUE(std::filesystem::is_directory(dir / "nested/user"));
    EXPECT_FALSE(ud().exists("state.json"));
    ASSERT_TRUE(ud().write_text("state.json", "old"));
    ASSERT_TRUE(ud().write_text("state.json", "new content"));
    std::string s;
    ASSERT_TRUE(ud().read_text("state.json", s));
    EXPECT_EQ(s, "new content");
    EXPECT_EQ(ud().file_size("state.json"), 11);
    EXPECT_EQ(ud().path_of("state.json"), dir / "nested/user/state.json");
    EXPECT_EQ(folder_entries(ud().root()), std::vector<std::string>{"state.json"});
}

// A write that fails half-way (here: the process file-size limit, which holds even for root) must
// keep the previous file whole and clean up its temp file.
TEST_F(UserDataTest, FailedWriteKeepsOldContent) {
    ASSERT_TRUE(ud().write_text("save.json", "precious"));
    // SIGXFSZ ends the process by default; ignored, it lets the oversized write fail with an error
    // that write_text can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // Just the soft limit drops, since an unprivileged process may raise it again up to the
    // unchanged hard limit.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // 64 KiB against a limit of 1024 bytes makes the write stop part way. The result is kept and
    // checked after the limit is back, as the limit covers every regular file the process writes.
    const bool wrote = ud().write_text("save.json", std::string(64 * 1024, 'x'));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);

    EXPECT_FALSE(wrote);
    std::string s;
    ASSERT_TRUE(ud().read_text("save.json", s));
    EXPECT_EQ(s, "precious");
    EXPECT_EQ(folder_entries(ud().root()), std::vector<std::string>{"save.json"});
}

TEST_F(UserDataTest, RemoveAndRenameReplaceTheTarget) {
    ASSERT_TRUE(ud().write_text("downloading.pck", "new pack"));
    ASSERT_TRUE(ud().write_text("latest.pck", "old pack"));
    ASSERT_TRUE(ud().rename("downloading.pck", "latest.pck"));
    std::string s;
    ASSERT_TRUE(ud().read_text("latest.pck", s));
    EXPECT_EQ(s, "new pack");
    EXPECT_FALSE(ud().exists("downloading.pck"));
    EXPECT_FALSE(ud().rename("downloading.pck", "latest.pck"));

    EXPECT_TRUE(ud().remove("latest.pck"));
    EXPECT_FALSE(ud().exists("latest.pck"));
    EXPECT_FALSE(ud().remove("latest.pck"));
    EXPECT_EQ(ud().file_size("latest.pck"), -1);
}

TEST_F(UserDataTest, RefusesNamesThatAreNotPlainFileNames) {
    ASSERT_TRUE(ud().write_text("ok.txt", "ok"));
    // The NUL case passes its length, 3, since a plain literal would end at the NUL and become the
    // ordinary name `a`.
    const std::vector<std::string> bad = {
        "",     "a/b",           "/etc/passwd",          "..", "../escape.txt", "a..b",
        "x\\y", "nested\\..\\z", std::string("a\0b", 3), "."};
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        std::string s;
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(UserData::is_valid_name(name));
        EXPECT_FALSE(ud().write_text(name, "x"));
        EXPECT_FALSE(ud().write_bytes(name, bytes));
        EXPECT_FALSE(ud().exists(name));
        EXPECT_FALSE(ud().read_text(name, s));
        EXPECT_FALSE(ud().read_bytes(name, bytes));
        EXPECT_FALSE(ud().remove(name));
        EXPECT_FALSE(ud().rename("ok.txt", name));
        EXPECT_FALSE(ud().rename(name, "ok.txt"));
        EXPECT_EQ(ud().path_of(name), "");
        EXPECT_EQ(ud().file_size(name), -1);
    }
    EXPECT_EQ(folder_entries(ud().root()), std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(folder_entries(dir.path.string()), std::vector<std::string>{"nested"});
}

TEST_F(UserDataTest, BinaryRoundTrip) {
    // Holds NULs, the top byte value and both newline bytes, so text-style handling that stops at
    // 0 or converts 10 and 13 would show.
    const std::vector<uint8_t> data = {0, 1, 2, 255, 0, 10, 13};
    ASSERT_TRUE(ud().write_bytes("blob.bin", data));
    std::vector<uint8_t> back;
    ASSERT_TRUE(ud().read_bytes("blob.bin", back));
    EXPECT_EQ(back, data);
}
