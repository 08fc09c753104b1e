/*
 * Builds the --help and --version texts and works out two folders: the game's data and the
 * player's own files. Both folder lookups go from the most explicit source to the most general:
 * the command line, then the environment, then a fallback. version_text() calls both lookups, and
 * help_text() shows the per-user folder that default options give. The functions keep no state
 * between calls and create nothing on disk, so they work in any order and before a window exists.
 */
#include "app/about.h"

#include <LinearMath/btScalar.h>
#include <SDL2/SDL.h>
#include <curl/curl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <openssl/crypto.h>
#include <physfs.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glm/detail/setup.hpp>
#include <nlohmann/json.hpp>

#include "scripts/core/cloud_sync_manager.h"

namespace lingxu::app {

namespace {

namespace fs = std::filesystem;

// Written by hand because strcmp cannot run inside a static_assert. The walk stops at the first
// difference or at the end of a, and the last comparison is true only if both strings ended there:
// "1.2" against "1.2.0" stops at '\0' against '.', so they differ.
constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
// The build's version (CMake's project version, which names the packages) is the installer version
// the game reports to the cloud service: one number, never two.
static_assert(same_text(LINGXU_VERSION, CloudSyncManager::APP_APK_VERSION),
              "project(VERSION) in CMakeLists.txt and CloudSyncManager::APP_APK_VERSION differ");

// Both folders must be there. With the error_code overloads a missing or unreadable path counts as
// false instead of throwing.
bool has_data(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(dir / "shaders", ec) && fs::is_directory(dir / "assets", ec);
}

// Unset and empty variables both come back as "", so callers need only test empty(). The null
// check matters: a std::string must not be built from a null pointer.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

// A folder named by --data or LINGXU_DATA is returned without a look inside, so a mistyped one is
// not quietly replaced by another. The run fails later if it cannot be read.
std::string find_data_dir(const AppOptions& o) {
    if (!o.data_dir.empty()) return o.data_dir;
    if (!env("LINGXU_DATA").empty()) return env("LINGXU_DATA");
    // Relative to the program rather than to the prefix it was configured for, so a game installed
    // with `cmake --install --prefix` anywhere (or unpacked from the .deb) finds its own data.
    std::error_code ec;
    // The link gives the program's real path, whatever the working directory or argv[0]. If it
    // cannot be read, ec is set and the compiled-in folder is used.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // One parent_path() drops the program's name, the second its folder: /opt/g/bin/lingxu
        // gives /opt/g/share/lingxu.
        const fs::path installed = exe.parent_path().parent_path() / "share" / "lingxu";
        // Without this check a program run from its build tree would return a share/lingxu that
        // need not exist, and never reach the source tree's data.
        if (has_data(installed)) return installed.string();
    }
    return LINGXU_DATA_DIR;
}

std::string user_data_dir_hint(const AppOptions& o) {
    // Returned as typed, perhaps without the final slash the default has, so join file names to it
    // with fs::path.
    if (!o.user_data.empty()) return o.user_data;
    std::string base = env("XDG_DATA_HOME");
    // With HOME=/home/u and no XDG_DATA_HOME the result is /home/u/.local/share/LingXu/lingxu/.
    // With neither set it is relative to the working directory.
    if (base.empty()) base = env("HOME").empty() ? "." : env("HOME") + "/.local/share";
    return base + "/LingXu/lingxu/";
}

// The literals and the version macro join at compile time; only the per-user folder is worked out
// at run time. It comes from default options, so a --user-data on the same command line does not
// show here.
std::string help_text() {
    return "翎墟 LingXu " LINGXU_VERSION
           " - a cultivation action game: walk, fly on your sword, fight and break through.\n"
           "\n"
           "usage: lingxu [OPTION]...\n"
           "\n"
           "Play:\n"
           "  --user-data DIR       the per-user folder: settings, cloud state, hot-fix pack\n"
           "  --data DIR            the game's data (shaders/, assets/); also LINGXU_DATA\n"
           "  --seed N              seed of the game's randomness (64-bit; default fixed)\n"
           "  --new-game            start afresh; the old save is set aside at the first save\n"
           "\n"
           "Testing and replay:\n"
           "  --headless            no window and no GL; fixed frame time, as fast as it can\n"
           "  --seconds S           stop after S game seconds\n"
           "  --frames N            stop after N frames (not with --seconds)\n"
           "  --dt SEC              fixed frame time in (0, 1] s (default 1/60 headless)\n"
           "  --realtime            pace a headless run to the wall clock\n"
           "  --input-script FILE   play the timed input lines of FILE (format: README)\n"
           "  --record-input FILE   write this session's input as an input script\n"
           "  --dump-state FILE     write the game state as JSON at exit (and at script dumps)\n"
           "  --dump-tree FILE      write the scene tree as JSON at exit\n"
           "  --screenshot FILE     write a PNG of the last frame\n"
           "  --bench               print one JSON line of timings and memory at exit\n"
           "  --audio-out FILE      record what the listener hears, in game time, as a WAV file\n"
           "\n"
           "Cloud:\n"
           "  --server-url URL      the cloud service; also LINGXU_SERVER_URL\n"
           "  --ca-file FILE        an extra CA bundle to trust (TLS is always verified)\n"
           "\n"
           "Display:\n"
           "  --size WxH            window size in pixels (default 1280x720)\n"
           "  --fullscreen          fill the screen\n"
           "  --refresh-hz HZ       pretend the display runs at HZ\n"
           "  --mobile              pretend to be a phone: touch HUD\n"
           "\n"
           "  -h, --help            this text\n"
           "  --version             the game's, its resources' and its libraries' versions\n"
           "\n"
           "Examples:\n"
           "  lingxu --size 1920x1080 --seed 7\n"
           "  lingxu --headless --seconds 5 --dump-state state.json\n"
           "\n"
           "Per-user folder: " +
           user_data_dir_hint(AppOptions{}) +
           "\n"
           "No display? SDL_VIDEODRIVER=offscreen lingxu, xvfb-run lingxu, or lingxu --headless.\n";
}

std::string version_text(const AppOptions& o) {
    std::string out = "lingxu " LINGXU_VERSION "\n";

    // The resources in force: the installer's, unless the player's folder holds a newer hot-fix pack
    // that the game mounts at start (the same rule the cloud service applies).
    const fs::path user = user_data_dir_hint(o);
    std::string res = CloudSyncManager::APP_APK_VERSION;
    std::string res_note = "the installer's";
    std::error_code ec;
    // The pack file is tested first: a res_version left in the settings without a pack must not be
    // reported.
    if (fs::exists(user / CloudSyncManager::LOCAL_PCK_PATH, ec)) {
        std::ifstream in(user / CloudSyncManager::SETTINGS_PATH);
        // With exceptions off, a missing or malformed file gives a discarded value. That is not an
        // object, so the installer's version stands.
        const nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
        if (state.is_object() && state.contains("res_version") && state["res_version"].is_string()) {
            const std::string v = state["res_version"].get<std::string>();
            // Only a result of 1 replaces the version and its note; otherwise both stay the
            // installer's.
            if (CloudSyncManager::compare_semver(v, CloudSyncManager::APP_APK_VERSION) == 1) {
                res = v;
                res_note = "hot-fix pack in " + user.string();
            }
        }
    }
    out += "resources " + res + " (" + res_note + ")\n";
    out += "data " + find_data_dir(o) + "\n";

    // Shared by the library lines below, so each one is appended to out before the next overwrites
    // it. snprintf cuts off anything longer than the buffer.
    char line[160];
    SDL_version sdl_built, sdl_linked;
    // The macro records the headers compiled against, the call below asks the library loaded now.
    // The two can differ after a system update.
    SDL_VERSION(&sdl_built);
    SDL_GetVersion(&sdl_linked);
    std::snprintf(line, sizeof line, "SDL %d.%d.%d (built with %d.%d.%d)\n", sdl_linked.major,
                  sdl_linked.minor, sdl_linked.patch, sdl_built.major, sdl_built.minor, sdl_built.patch);
    out += line;
    const int bt = btGetVersion();
    // Bullet packs its version as major * 100 + minor: 325 prints as 3.25, and %02d keeps the zero
    // of 3.05.
    std::snprintf(line, sizeof line, "Bullet %d.%02d\n", bt / 100, bt % 100);
    out += line;
    FT_Library ft = nullptr;
    // FreeType tells its version only through a library handle. If none can be made, the line is
    // left out and the rest still prints.
    if (FT_Init_FreeType(&ft) == 0) {
        FT_Int ma = 0, mi = 0, pa = 0;
        FT_Library_Version(ft, &ma, &mi, &pa);
        FT_Done_FreeType(ft);
        std::snprintf(line, sizeof line, "FreeType %d.%d.%d\n", ma, mi, pa);
        out += line;
    }
    const int fc = FcGetVersion();
    // Packed as major * 10000 + minor * 100 + revision: 21301 gives 2, then 213 % 100 = 13, then
    // 1.
    std::snprintf(line, sizeof line, "fontconfig %d.%d.%d\n", fc / 10000, fc / 100 % 100, fc % 100);
    out += line;
    out += std::string("libcurl ") + curl_version_info(CURLVERSION_NOW)->version + "\n";
    PHYSFS_Version pfs;
    PHYSFS_getLinkedVersion(&pfs);
    std::snprintf(line, sizeof line, "PhysicsFS %d.%d.%d\n", pfs.major, pfs.minor, pfs.patch);
    out += line;
    // OpenSSL's text already begins with its own name, so no label is added.
    out += std::string(OpenSSL_version(OPENSSL_VERSION)) + "\n";
    // Both are header-only, so the versions are compile-time macros with no library to ask.
    std::snprintf(line, sizeof line, "nlohmann-json %d.%d.%d, glm %d.%d.%d (headers)\n",
                  NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR, NLOHMANN_JSON_VERSION_PATCH,
                  GLM_VERSION_MAJOR, GLM_VERSION_MINOR, GLM_VERSION_PATCH);
    out += line;
    // The GL driver is only known once a window has a context; the game logs it at start.
    out += "OpenGL through libepoxy: 3.3 core needed, the driver is named at start\n";
    return out;
}

}  // namespace lingxu::app
