// The input-script parser on any text: it must return (true, or false with "line N: ..."), never
// crash, and hand back lines sorted by time with finite times.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/input/input_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<lx::ScriptLine> lines;
    std::string error;
    const bool ok = lx::parse_input_script(text, lines, error);
    if (!ok && error.rfind("line ", 0) != 0) std::abort();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!std::isfinite(lines[i].time) || lines[i].time < 0.0) std::abort();
        if (i > 0 && lines[i].time < lines[i - 1].time) std::abort();
    }
    return 0;
}
