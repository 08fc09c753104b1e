// 翎墟 LingXu: the program.
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/about.h"
#include "app/app_options.h"
#include "app/harness.h"

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // glibc raises its mmap threshold to the size of each mapped block that is freed, so after the
    // first render target of a software renderer (megabytes, in the process's own memory) is freed,
    // later ones come from the heap and stay there: memory climbed by ~70 MB in ten minutes of tier
    // and resolution changes. A fixed threshold keeps big blocks mapped, and returned when freed.
    // At glibc's own starting bound (128 KB) the decoded images, mesh and collider scratch and the
    // driver's buffers go back too: some 40 MB less at a windowed start's peak than at 1 MB.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
    lingxu::app::AppOptions options;
    std::string error;
    if (!lingxu::app::parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "lingxu: %s\n%s'lingxu --help' explains every option.\n", error.c_str(),
                     lingxu::app::usage_text());
        return 2;
    }
    if (options.help) {
        std::fputs(lingxu::app::help_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(lingxu::app::version_text(options).c_str(), stdout);
        return 0;
    }
    return lingxu::app::run(options);
}
