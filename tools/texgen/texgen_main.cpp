// lingxu-texgen: writes every texture the game loads into a folder (assets/textures by default).
//   lingxu-texgen [OUT_DIR] [NAME...]   NAME limits the run to those files (e.g. tex_cliff_rock.png)
//   lingxu-texgen --sheet SHEET.png     one picture of every texture tiled 2 x 2 over a checker board
//                                       (to judge seams and cut-outs at a glance)
// The output is deterministic: the same program writes the same pixels on every run.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/texgen/texgen_common.h"

namespace {

// Each texture tiled 2 x 2, scaled to a 320-pixel-wide cell, alpha over a grey checker board.
int write_sheet(const std::vector<texgen::TextureJob>& jobs, const std::string& path) {
    const int cell = 320, cols = 5;
    const int rows = int((jobs.size() + cols - 1) / cols);
    texgen::Canvas sheet(cell * cols, cell * rows);
    for (size_t j = 0; j < jobs.size(); ++j) {
        const texgen::Canvas c = jobs[j].make();
        const int ox = int(j % cols) * cell, oy = int(j / cols) * cell;
        const float scale = float(2 * c.w) / float(cell - 8);
        for (int y = 0; y < cell - 8; ++y)
            for (int x = 0; x < cell - 8; ++x) {
                const int sx = int(x * scale), sy = int(y * scale);
                if (sy >= 2 * c.h) continue;
                const lx::Vec4 p = c.at(sx, sy);
                const float checker = ((x / 12 + y / 12) & 1) ? 0.55f : 0.35f;
                sheet.at(ox + 4 + x, oy + 4 + y) =
                    lx::Vec4(lx::Vec3(p) * p.w + lx::Vec3(checker) * (1.0f - p.w), 1.0f);
            }
    }
    return sheet.write_png(path) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string out = argc > 1 ? argv[1] : "assets/textures";
    std::vector<std::string> only(argv + (argc > 2 ? 2 : argc), argv + argc);
    std::vector<texgen::TextureJob> jobs = texgen::surface_jobs();
    for (auto& j : texgen::trim_jobs()) jobs.push_back(j);
    for (auto& j : texgen::nature_jobs()) jobs.push_back(j);
    if (argc > 2 && std::string(argv[1]) == "--sheet") return write_sheet(jobs, argv[2]);
    int failed = 0;
    for (const auto& job : jobs) {
        if (!only.empty()) {
            bool wanted = false;
            for (const auto& o : only) wanted = wanted || o == job.file;
            if (!wanted) continue;
        }
        const texgen::Canvas c = job.make();
        const std::string path = out + "/" + job.file;
        if (!c.write_png(path)) {
            std::fprintf(stderr, "texgen: cannot write %s\n", path.c_str());
            ++failed;
        } else {
            std::printf("texgen: %s (%dx%d)\n", path.c_str(), c.w, c.h);
        }
    }
    return failed == 0 ? 0 : 1;
}
