#include "engine/core/contract.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "engine/core/log.h"

namespace lx {

namespace {

#ifdef NDEBUG
bool g_abort = false;
#else
bool g_abort = true;
#endif

std::mutex g_mutex;
std::set<std::string> g_causes;

// The name of the function holding `pc`; functions the program does not export are named by file
// and offset (addr2line reads it).
std::string function_at(void* frame) {
    // The return address points just past the call; one byte back is inside the calling function.
    char* const pc = static_cast<char*>(frame) - 1;
    Dl_info info{};
    ElfW(Sym)* sym = nullptr;
    if (!dladdr1(pc, &info, reinterpret_cast<void**>(&sym), RTLD_DL_SYMENT)) return "?";
    const char* start = static_cast<const char*>(info.dli_saddr);
    if (info.dli_sname && sym && pc >= start && pc < start + sym->st_size) {
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> demangled(
            abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
        return status == 0 && demangled ? demangled.get() : info.dli_sname;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "+0x%zx", static_cast<size_t>(pc - static_cast<char*>(info.dli_fbase)));
    const char* file = info.dli_fname ? std::strrchr(info.dli_fname, '/') : nullptr;
    return std::string(file ? file + 1 : (info.dli_fname ? info.dli_fname : "?")) + buf;
}

// Whether `name` (demangled, maybe qualified, with its parameters) is the function called `check`.
bool is_function(const std::string& name, const char* check) {
    const size_t len = std::strlen(check);
    for (size_t at = name.find(check); at != std::string::npos; at = name.find(check, at + 1)) {
        const bool starts = at == 0 || name[at - 1] == ':' || name[at - 1] == ' ';
        const bool ends = at + len == name.size() || name[at + len] == '(';
        if (starts && ends) return true;
    }
    return false;
}

// The function that called the checking function `check`. The stack is searched for `check` rather
// than counted, since compilers and sanitizers add or fold frames; when `check` is not found (inlined
// into its caller, or not exported), the frame just above contract_breach's caller is taken.
__attribute__((noinline)) std::string caller_of(const char* check) {
    void* frames[16];
    const int n = backtrace(frames, 16);
    // 0: caller_of, 1: contract_breach, then the checking function and its callers.
    for (int i = 2; i < n; ++i) {
        if (!is_function(function_at(frames[i]), check)) continue;
        for (int j = i + 1; j < n; ++j) {
            const std::string name = function_at(frames[j]);
            if (!is_function(name, check)) return name;
        }
        return "?";
    }
    return n > 3 ? function_at(frames[3]) : "?";
}

}  // namespace

void contract_breach(const char* check, const std::string& detail) {
    const std::string caller = caller_of(check);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_causes.insert(std::string(check) + " <- " + caller).second && !g_abort) return;
    }
    LX_LOG_ERROR("contract", "%s: %s (called from %s)%s", check, detail.c_str(), caller.c_str(),
                 g_abort ? "" : "; reported once");
    if (g_abort) std::abort();
}

void set_contract_abort(bool abort) { g_abort = abort; }
bool contract_abort() { return g_abort; }

size_t contract_breach_count() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_causes.size();
}

}  // namespace lx
