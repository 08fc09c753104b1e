#include "engine/core/log.h"
#include "engine/render/render_server.h"

namespace lx {

std::unique_ptr<RenderServer> create_gl_render_server(void* /*sdl_window*/) {
    LX_LOG_ERROR("render", "the GL backend is not built yet");
    return nullptr;
}

}  // namespace lx
