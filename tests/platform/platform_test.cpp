// Platform queries that run without a display.
#include "engine/platform/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace lx;

// The handler takes the place of the system's opener, so an address that passes is recorded here
// and nothing is launched.
TEST(Platform, OpenUrlPassesOnlyWebAddresses) {
    std::vector<std::string> opened;
    platform::set_open_url_handler([&](const std::string& u) {
        opened.push_back(u);
        return true;
    });
    // The scheme is matched whatever its case, so HTTP passes, while a line break inside an
    // otherwise good web address is enough to refuse it.
    const std::pair<const char*, bool> cases[] = {
        {"https://lingxu.example/download/lingxu-1.2.apk", true},
        {"HTTP://lingxu.example/a", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://lingxu.example/x", false},
        {"intent://scan/#Intent;end", false},
        {"https://lingxu.example/a\nb", false},
        {"", false},
    };
    for (auto& [url, ok] : cases) EXPECT_EQ(platform::open_url(url), ok) << url;
    // A refused address must not reach the handler at all; returning false after calling it would
    // show up here.
    EXPECT_EQ(opened.size(), 2u);
    // The handler holds a reference to the local vector, so it has to go before the test returns.
    platform::set_open_url_handler(nullptr);
}

TEST(Platform, HeadlessQueries) {
    EXPECT_LT(platform::display_refresh_rate(), 0.0);  // no display: unknown
    EXPECT_FALSE(platform::os_name().empty());
    platform::set_mobile_override(true);
    EXPECT_TRUE(platform::is_mobile());
    platform::set_mobile_override(false);
    EXPECT_FALSE(platform::is_mobile());
    platform::set_clipboard_text("灵石 x3");
    EXPECT_EQ(platform::clipboard_text(), "灵石 x3");
}

// The per-user folder comes from the system (XDG_DATA_HOME on Linux) and exists once asked for.
TEST(Platform, UserDataDirIsTheSystemsPerUserFolder) {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("lx_user_dir_" + std::to_string(::getpid()));
    std::filesystem::create_directories(base);
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", base.c_str(), 1);
    const std::string dir = platform::user_data_dir("LingXu", "lingxu");
    // Restored before the checks. A variable that was unset is removed again, since unset and
    // empty are different states.
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(dir, (base / "LingXu" / "lingxu").string() + "/");
    // The test made just the base folder, so the two levels below it come from the query.
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    std::filesystem::remove_all(base);
}
