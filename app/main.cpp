// 翎墟 LingXu: the program.
#include <cstdio>

#include "app/about.h"
#include "app/app_options.h"
#include "app/harness.h"

int main(int argc, char** argv) {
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
