// compare_semver on any two texts (split at the first newline): it must be an order, answering
// -1, 0 or 1, the reverse for the swapped pair, and 0 for a version against itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scripts/core/cloud_sync_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const size_t cut = in.find('\n');
    const std::string a = in.substr(0, cut), b = cut == std::string::npos ? "" : in.substr(cut + 1);
    using lingxu::CloudSyncManager;
    const int ab = CloudSyncManager::compare_semver(a, b);
    if (ab < -1 || ab > 1) std::abort();
    if (CloudSyncManager::compare_semver(b, a) != -ab) std::abort();
    if (CloudSyncManager::compare_semver(a, a) != 0) std::abort();
    // A missing part reads as 0, so a trailing ".0" changes nothing.
    if (CloudSyncManager::compare_semver(a + ".0", a) != 0) std::abort();
    return 0;
}
