// What the program tells a new user: --help explains every flag, --version names the game's, the
// resources' and the libraries' versions, and a windowed start with no display fails with a reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct CommandLine : ::testing::Test {
    fs::path dir;
    std::string out, err;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lingxu_cli_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the game with `env` (assignments for env(1), -u NAME to unset) and `args`.
    int run(const std::string& env, const std::string& args) {
        const std::string cmd = "env " + env + " '" + std::string(LINGXU_BINARY_DIR) + "/lingxu' " + args +
                                " > '" + (dir / "out.txt").string() + "' 2> '" + (dir / "err.txt").string() +
                                "'";
        const int rc = std::system(cmd.c_str());
        out = read(dir / "out.txt");
        err = read(dir / "err.txt");
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::set<std::string> flags_in(const std::string& text) {
        std::set<std::string> flags;
        const std::regex flag("--[a-z][a-z-]*");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), flag); it != std::sregex_iterator();
             ++it)
            flags.insert(it->str());
        return flags;
    }
};

}  // namespace

TEST_F(CommandLine, HelpExplainsEveryFlagOfTheSynopsisInGroups) {
    // The synopsis shown with an argument error is the list of every flag the parser knows.
    ASSERT_EQ(run("", "--no-such-flag"), 2);
    EXPECT_NE(err.find("unknown option '--no-such-flag'"), std::string::npos) << err;
    EXPECT_NE(err.find("lingxu --help"), std::string::npos) << err;
    const std::set<std::string> flags = flags_in(err.substr(err.find("usage:")));
    ASSERT_GT(flags.size(), 20u) << err;

    ASSERT_EQ(run("XDG_DATA_HOME=" + dir.string(), "--help"), 0) << err;
    for (const std::string& f : flags) {
        // Each flag starts a line of its own, followed by its explanation on that line.
        const std::regex line("(^|\n)  (-h, )?" + f + "( [A-Zx]+)? +[a-z(].*");
        EXPECT_TRUE(std::regex_search(out, line)) << f << " has no line in --help:\n" << out;
    }
    size_t at = 0;
    for (const char* group :
         {"\nPlay:\n", "\nTesting and replay:\n", "\nCloud:\n", "\nDisplay:\n", "\nExamples:\n"}) {
        const size_t found = out.find(group);
        EXPECT_NE(found, std::string::npos) << group;
        EXPECT_GT(found, at) << group << " is out of order";
        at = found;
    }
    EXPECT_NE(out.find("\n  lingxu --headless --seconds 5"), std::string::npos) << out;
    EXPECT_NE(out.find("Per-user folder: " + dir.string() + "/LingXu/lingxu/"), std::string::npos) << out;
    EXPECT_TRUE(err.empty()) << err;
}

TEST_F(CommandLine, VersionNamesGameResourcesDataAndLibraries) {
    ASSERT_EQ(
        run("LINGXU_DATA=" + std::string(LINGXU_DATA_DIR), "--version --user-data '" + dir.string() + "'"), 0)
        << err;
    EXPECT_EQ(out.substr(0, out.find('\n')), "lingxu 1.3.0");
    EXPECT_NE(out.find("\nresources 1.3.0 (the installer's)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\ndata " + std::string(LINGXU_DATA_DIR) + "\n"), std::string::npos) << out;
    for (const char* lib : {"SDL", "Bullet", "FreeType", "fontconfig", "libcurl", "PhysicsFS", "OpenSSL"}) {
        const std::regex line(std::string("\n") + lib + " [0-9]+\\.[0-9]+");
        EXPECT_TRUE(std::regex_search(out, line)) << lib << " missing:\n" << out;
    }
}

TEST_F(CommandLine, VersionShowsTheHotFixPackTheGameWouldMount) {
    struct Case {
        const char* state;
        bool pack;
        const char* expect;
    };
    const Case cases[] = {
        {R"({"res_version": "1.3.4"})", true, "resources 1.3.4 (hot-fix pack in "},
        {R"({"res_version": "1.3.4"})", false, "resources 1.3.0 (the installer's)"},  // the pack is gone
        {R"({"res_version": "1.2.9"})", true, "resources 1.3.0 (the installer's)"},   // older than the game
        {R"(not json)", true, "resources 1.3.0 (the installer's)"},
    };
    for (const Case& c : cases) {
        const fs::path user = dir / "user";
        fs::remove_all(user);
        fs::create_directories(user);
        std::ofstream(user / "cloud_sync_state.json") << c.state;
        if (c.pack) std::ofstream(user / "lingxu_hotfix_latest.pck") << "PK";
        ASSERT_EQ(run("", "--version --user-data '" + user.string() + "'"), 0) << err;
        EXPECT_NE(out.find(c.expect), std::string::npos) << c.state << "\n" << out;
    }
}

TEST_F(CommandLine, WindowedStartWithoutADisplayFailsWithTheWaysOut) {
    // No X11 or Wayland display and no driver asked for: SDL would fall back to drawing off screen.
    const std::string no_display =
        "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_RUNTIME_DIR=" + dir.string();
    ASSERT_EQ(run(no_display, "--seconds 1 --user-data '" + (dir / "user").string() + "'"), 1) << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("\\[ERROR\\] app: ([^\n]*)\n"))) << err;
    for (const char* way : {"SDL_VIDEODRIVER=offscreen", "xvfb-run", "--headless"})
        EXPECT_NE(m[1].str().find(way), std::string::npos) << way << " not named: " << m[1];
    // Headless needs no display at all.
    EXPECT_EQ(run(no_display, "--headless --frames 2 --user-data '" + (dir / "user").string() + "'"), 0)
        << err;
}
