// Start-up on any state file and boot-guard file beside an installed pack: the service must come up
// with an http(s) server, resources either the installer's or a stored version newer than it, and a
// pack mounted only when its version says so. Input: the state file, then (after a line holding only
// "--guard--") the boot guard. No request is started before the first frame, so nothing is fetched.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/core/log.h"
#include "engine/io/user_data.h"
#include "engine/io/vfs.h"
#include "scripts/core/cloud_sync_manager.h"
#include "scripts/game_main.h"
#include "tests/io/zip_writer.h"
#include "tests/support/temp_dir.h"

using lingxu::CloudSyncManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Removed at exit, which is how libFuzzer ends a run.
    static lx_test::TempDir dir;
    static lx_test::TempDir* tmp = [] {
        lx::set_log_level(lx::LogLevel::Error);
        lx_test::write_file(dir / "data/assets/a.txt", "builtin");
        lx_test::write_stored_zip(dir / "pack.zip", {{"assets/a.txt", "from the pack"}});
        if (!lx::UserData::instance().set_root(dir / "user")) std::abort();
        return &dir;
    }();
    const std::string in(reinterpret_cast<const char*>(data), size);
    const size_t cut = in.find("\n--guard--\n");
    const std::string user = *tmp / "user";
    lx_test::write_file(user + "/" + CloudSyncManager::SETTINGS_PATH, in.substr(0, cut));
    if (cut != std::string::npos)
        lx_test::write_file(user + "/" + CloudSyncManager::BOOT_GUARD_PATH, in.substr(cut + 11));
    else
        std::remove((user + "/" + CloudSyncManager::BOOT_GUARD_PATH).c_str());
    lx_test::write_file(user + "/" + CloudSyncManager::LOCAL_PCK_PATH, lx_test::read_file(*tmp / "pack.zip"));
    if (!lx::Vfs::instance().init(*tmp / "data")) std::abort();
    {
        auto cloud = std::make_unique<CloudSyncManager>();
        std::string url = cloud->server_base_url.substr(0, 8);
        for (char& c : url) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) std::abort();
        const int newer =
            CloudSyncManager::compare_semver(cloud->current_res_version, CloudSyncManager::APP_APK_VERSION);
        const bool mounted = !lx::Vfs::instance().mounted_packs().empty();
        if (mounted != (newer == 1)) std::abort();
        if (cloud->current_res_version != CloudSyncManager::APP_APK_VERSION && newer != 1) std::abort();
    }
    lx::Vfs::instance().shutdown();
    return 0;
}
