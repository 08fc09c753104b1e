// The lingxu-cloud program and the lingxu-pack tool, run as the people deploying the game run them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "engine/core/log.h"
#include "engine/io/hash.h"
#include "engine/io/vfs.h"
#include "server/cloud_server.h"
#include "tests/cloud/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_cert.h"

namespace cloud_test {
namespace {

namespace fs = std::filesystem;
using lx_test::read_file;
using lx_test::write_file;

// ChildProcess starts both programs with execv, which does no PATH search, so these must be usable
// paths to executable files. A program that cannot be started shows up as exit code 127.
const std::string CLOUD_BIN = std::string(LINGXU_BINARY_DIR) + "/server/lingxu-cloud";
const std::string PACK_TOOL = std::string(LINGXU_SOURCE_DIR) + "/tools/lingxu-pack";

// Calls the path check directly, with no server or HTTP client in between that could tidy a path
// before it is judged.
TEST(ResolveStaticPath, ServesOnlyRegularFilesInsideTheFolder) {
    lx_test::TempDir tmp;
    const std::string root = tmp / "files";
    write_file(root + "/packs/a.pck", "a");
    write_file(root + "/.secret", "s");
    write_file(tmp / "outside.txt", "o");
    // The target exists and is readable, so a refusal of /link_out comes from where the link
    // leads, not from a dangling link.
    fs::create_symlink(tmp / "outside.txt", root + "/link_out");
    fs::create_symlink(root + "/packs/a.pck", root + "/link_in");
    struct Case {
        const char* path;
        bool served;
    };
    // Several refused paths, such as /packs/../packs/a.pck and //packs/a.pck, would reach the same
    // file as the first case if the file system resolved them. They are refused for their form,
    // even though they never leave the folder. Links are judged by their target instead: link_in
    // is served and link_out is not.
    for (const Case& c :
         {Case{"/packs/a.pck", true}, Case{"/link_in", true}, Case{"/packs/../packs/a.pck", false},
          Case{"/./packs/a.pck", false}, Case{"//packs/a.pck", false}, Case{"/packs//a.pck", false},
          Case{"/.secret", false}, Case{"/link_out", false}, Case{"/packs", false},
          Case{"/packs/a.pck/", false}, Case{"/packs\\a.pck", false}, Case{"", false},
          Case{"packs/a.pck", false}, Case{"/missing.pck", false}, Case{"/", false}}) {
        SCOPED_TRACE(c.path);
        std::string real;
        EXPECT_EQ(lingxu::cloud::resolve_static_path(root, c.path, real), c.served);
        if (c.served) {
            // Both served cases end at packs/a.pck, one directly and one through link_in, so one
            // expected content fits both. `real` is looked at only after a success.
            EXPECT_EQ(read_file(real), "a");
        }
    }
}

// One server process lives through the whole test, and its log is counted at the end. Adding or
// removing a request anywhere in between changes the expected number of log lines.
TEST(CloudServerProgram, ServesManifestAndFilesReloadsAndLogsEachRequest) {
    lx_test::TempDir tmp;
    const std::string manifest = tmp / "manifest.json";
    write_file(manifest, R"({"ok": true, "config_version": 1})");
    write_file(tmp / "files/packs/hotfix.pck", std::string(300 * 1024, 'p'));
    write_file(tmp / "secret.txt", "secret");
    fs::create_symlink(tmp / "secret.txt", tmp / "files/escape");

    // Port 0 lets the system pick a free port, so parallel runs do not collide. The number is
    // known only from the program's own output, which is why the test waits for the "listening on"
    // line before parsing it.
    ChildProcess server(
        {CLOUD_BIN, "--port", "0", "--bind", "127.0.0.1", "--manifest", manifest, "--files", tmp / "files"},
        tmp / "log.txt");
    ASSERT_TRUE(server.wait_for_output("listening on")) << server.output();
    const int port = listening_port(server.output());
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);

    auto m = client.Get("/api/manifest.php?app_ver=1.3.0&res_ver=1.3.0&platform=linux&t=1");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, 200);
    // The body must equal the file's text byte for byte, spaces included; an equivalent JSON
    // document written out anew would fail here.
    EXPECT_EQ(m->body, R"({"ok": true, "config_version": 1})");
    EXPECT_EQ(m->get_header_value("Content-Type"), "application/json; charset=utf-8");

    auto pack = client.Get("/packs/hotfix.pck");
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->status, 200);
    EXPECT_EQ(pack->body, std::string(300 * 1024, 'p'));
    // These try a plain parent path, one that starts in a real subfolder, a percent-encoded one, a
    // link leading out of the folder, and the folder itself. Since some paths contain the word
    // "secret", the body check also fails if the 404 page echoes the requested path.
    for (const char* bad :
         {"/../secret.txt", "/packs/../../secret.txt", "/%2e%2e/secret.txt", "/escape", "/"}) {
        SCOPED_TRACE(bad);
        auto r = client.Get(bad);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(r->body.find("secret"), std::string::npos);
    }

    // A changed manifest is served at the next request; a broken one keeps the last good one.
    write_file(manifest + ".new", R"({"ok": true, "config_version": 2, "padding": "changed size"})");
    // The rename swaps the complete new file in as one step, so the server cannot read a
    // half-written manifest here.
    fs::rename(manifest + ".new", manifest);
    auto m2 = client.Get("/api/manifest.php");
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->body, R"({"ok": true, "config_version": 2, "padding": "changed size"})");
    // This cuts the JSON off in the middle. The reply must still be 200 with the version 2 body.
    write_file(manifest, "{\"ok\": tru");
    auto m3 = client.Get("/api/manifest.php");
    ASSERT_TRUE(m3);
    EXPECT_EQ(m3->status, 200);
    EXPECT_EQ(m3->body, m2->body);

    // wait() gives -1 for a child killed by a signal, so 0 means the program handled SIGTERM and
    // exited by itself. The log is read after that, when nothing more can be added to it.
    server.terminate();
    EXPECT_EQ(server.wait(), 0);
    const std::string log = server.output();
    // The fields are UTC time, client address, quoted request, status and a number. regex_match
    // must cover the whole line, so the start-up line and the manifest warning are not counted.
    std::regex request_line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ 127\.0\.0\.1 "GET [^"]*" \d{3} \d+)");
    size_t lines = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines += std::regex_match(line, request_line) ? 1 : 0;
    // Two requests for the manifest and the pack, five refused paths and two more for the
    // manifest: 2 + 5 + 2 = 9.
    EXPECT_EQ(lines, 9u) << log;
    EXPECT_NE(log.find("\"GET /api/manifest.php?app_ver=1.3.0&res_ver=1.3.0&platform=linux&t=1\" 200"),
              std::string::npos);
    EXPECT_NE(log.find("not a JSON object; keeping the previous one"), std::string::npos);
}

TEST(CloudServerProgram, ServesHttpsWithTheGivenCertificate) {
    lx_test::TempDir tmp;
    write_file(tmp / "manifest.json", R"({"ok": true})");
    ASSERT_TRUE(lx_test::make_self_signed_cert(tmp / "cert.pem", tmp / "key.pem"));
    ChildProcess server({CLOUD_BIN, "--port", "0", "--bind", "127.0.0.1", "--manifest", tmp / "manifest.json",
                         "--cert", tmp / "cert.pem", "--key", tmp / "key.pem"},
                        tmp / "log.txt");
    ASSERT_TRUE(server.wait_for_output("listening on https://")) << server.output();
    // listening_port looks for the port's colon only after "://", so the colon of the https scheme
    // is not mistaken for it.
    httplib::SSLClient client("127.0.0.1", listening_port(server.output()));
    // A self-signed certificate is its own authority, so the client is told to trust that very
    // file. With verification on, the request fails if the server presents a certificate this file
    // does not vouch for.
    client.set_ca_cert_path((tmp / "cert.pem").c_str());
    client.enable_server_certificate_verification(true);
    auto r = client.Get("/api/manifest.php");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"ok": true})");
    server.terminate();
    EXPECT_EQ(server.wait(), 0);
}

TEST(CloudServerProgram, BadCommandLinesAreRefused) {
    lx_test::TempDir tmp;
    write_file(tmp / "m.json", "{}");
    write_file(tmp / "not_a_cert.pem", "nope");
    struct Case {
        std::vector<std::string> args;
        // In the table below, 2 goes with an unknown option or a port beyond 65535, and 1 with a
        // missing, incomplete or unusable setting.
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"--port", "0"}, 1, "--manifest is required"},
        {{"--manifest", tmp / "m.json", "--port", "70000"}, 2, "--port must be"},
        {{"--manifest", tmp / "m.json", "--cert", tmp / "not_a_cert.pem"}, 1, "--cert and --key go together"},
        {{"--manifest", tmp / "m.json", "--port", "0", "--cert", tmp / "not_a_cert.pem", "--key",
          tmp / "not_a_cert.pem"},
         1,
         "cannot load the certificate"},
        {{"--manifest", tmp / "m.json", "--files", tmp / "nowhere"}, 1, "is not a folder"},
        {{"--verbose"}, 2, "unknown option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{CLOUD_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Each child truncates out.txt when it starts, so a message left by the previous case
        // cannot satisfy this one.
        ChildProcess p(args, tmp / "out.txt");
        // If a bad command line were accepted, the server would keep running; wait() would kill it
        // after 30 seconds and return -1, which matches neither expected code.
        EXPECT_EQ(p.wait(), c.code);
        EXPECT_NE(p.output().find(c.message), std::string::npos) << p.output();
    }
}

TEST(PackTool, BuildsAMountablePackAndPrintsItsManifestEntry) {
    lx::set_log_level(lx::LogLevel::Error);
    lx_test::TempDir tmp;
    write_file(tmp / "src/assets/textures/sky_gradient.txt", "from the pack");
    write_file(tmp / "src/shaders/sword_aura_vfx.glsl", "// shader");
    fs::create_directories(tmp / "out");
    // The changelog holds quotes, a backslash and non-ASCII text, all of which must survive JSON
    // escaping. No shell is involved, so the tool receives the text exactly as written here.
    ChildProcess tool({PACK_TOOL, tmp / "src", tmp / "out/hotfix-1.3.1.pck", "--version", "1.3.1",
                       "--changelog", "修复 \"雾\" \\ 的渲染", "--auto-apply"},
                      tmp / "tool.txt");
    ASSERT_EQ(tool.wait(), 0) << tool.output();
    const std::string out = tool.output();
    const std::string pack = tmp / "out/hotfix-1.3.1.pck";
    const std::string bytes = read_file(pack);
    ASSERT_FALSE(bytes.empty());

    const size_t brace = out.find('{');
    ASSERT_NE(brace, std::string::npos) << out;
    // Everything from the first brace to the end of the output must be one JSON value. Text after
    // the object makes the parse fail, which yields a discarded value instead of an exception, and
    // is_object() then catches it.
    const nlohmann::json hotfix = nlohmann::json::parse(out.substr(brace), nullptr, false);
    ASSERT_TRUE(hotfix.is_object()) << out;
    EXPECT_EQ(hotfix.at("enabled"), true);
    EXPECT_EQ(hotfix.at("res_version"), "1.3.1");
    // No --url was given, so the address falls back to a slash and the pack's file name.
    EXPECT_EQ(hotfix.at("pck_url"), "/hotfix-1.3.1.pck");
    EXPECT_EQ(hotfix.at("changelog"), "修复 \"雾\" \\ 的渲染");
    // Kilobytes are rounded up: 1024 bytes give 1, while 1025 give (1025 + 1023) / 1024 = 2.
    EXPECT_EQ(hotfix.at("size_kb"), static_cast<int>((bytes.size() + 1023) / 1024));
    EXPECT_EQ(hotfix.at("sha256"), lx::sha256_hex(bytes));
    EXPECT_EQ(hotfix.at("auto_apply"), true);
    // The JSON entry has a quote between the key and its colon, so this search can match only the
    // separate plain-text line.
    EXPECT_NE(out.find("sha256: " + lx::sha256_hex(bytes)), std::string::npos);

    // The same path exists here with other content, so reading "from the pack" below proves that
    // the mounted pack wins over the base folder. The shader exists only in the pack.
    write_file(tmp / "data/assets/textures/sky_gradient.txt", "builtin");
    ASSERT_TRUE(lx::Vfs::instance().init(tmp / "data"));
    ASSERT_TRUE(lx::Vfs::instance().mount_pack(pack));
    std::string text;
    EXPECT_TRUE(lx::Vfs::instance().read_text("assets/textures/sky_gradient.txt", text));
    EXPECT_EQ(text, "from the pack");
    EXPECT_TRUE(lx::Vfs::instance().exists("shaders/sword_aura_vfx.glsl"));
    // Vfs is one shared instance for the process, so it is shut down before the temporary folder
    // goes and other tests use it.
    lx::Vfs::instance().shutdown();
}

TEST(PackTool, RefusesWhatWouldMakeABadPack) {
    lx_test::TempDir tmp;
    write_file(tmp / "src/a.txt", "a");
    fs::create_directories(tmp / "empty");
    write_file(tmp / "linked/a.txt", "a");
    // The folder also holds an ordinary file, so it is refused for the link and not for being
    // empty.
    fs::create_symlink("/etc", tmp / "linked/etc");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{tmp / "src", tmp / "out.zip", "--version", "1.3.1"}, "must end in .pck"},
        {{tmp / "src", tmp / "out.pck"}, "usage"},
        {{tmp / "src", tmp / "out.pck", "--version", "1.3.1;rm"}, "is not like"},
        {{tmp / "empty", tmp / "out.pck", "--version", "1.3.1"}, "holds no files"},
        {{tmp / "linked", tmp / "out.pck", "--version", "1.3.1"}, "symbolic links"},
        {{tmp / "nowhere", tmp / "out.pck", "--version", "1.3.1"}, "is not a folder"},
        // The manifest entry must stay valid JSON with the text the author gave, or nothing is built.
        {{tmp / "src", tmp / "out.pck", "--version", "1.3.1", "--changelog", "修复\t雾"},
         "control characters"},
        {{tmp / "src", tmp / "out.pck", "--version", "1.3.1", "--changelog", "第一行\n第二行"},
         "control characters"},
        {{tmp / "src", tmp / "out.pck", "--version", "1.3.1", "--url", "/packs/a.pck\n"},
         "control characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{PACK_TOOL};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess p(args, tmp / "out.txt");
        // Any non-zero code passes, even that of a crash or a failed start; the message check
        // below is what ties the failure to the intended refusal.
        EXPECT_NE(p.wait(), 0);
        EXPECT_NE(p.output().find(c.message), std::string::npos) << p.output();
        // Nothing deletes out.pck between cases, so a pack left behind by one case would also fail
        // those after it.
        EXPECT_FALSE(fs::exists(tmp / "out.pck"));
    }
}

}  // namespace
}  // namespace cloud_test
