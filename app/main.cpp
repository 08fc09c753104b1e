// 翎墟 LingXu: the program.
#include <cstdio>

#include "app/app_options.h"
#include "app/harness.h"

int main(int argc, char** argv) {
    lingxu::app::AppOptions options;
    std::string error;
    if (!lingxu::app::parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "lingxu: %s\n%s", error.c_str(), lingxu::app::usage_text());
        return 2;
    }
    if (options.help) {
        std::fputs(lingxu::app::usage_text(), stdout);
        return 0;
    }
    return lingxu::app::run(options);
}
