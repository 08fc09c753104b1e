// Contract checks: programmer errors caught where they happen (a dead handle handed to a server, a
// node freed while it is already being destroyed). A debug build stops at the first, naming the
// check, the handle and the caller; a Release build logs each cause (check and caller) once and goes
// on, so a breach met every frame is one line, not one a frame.
#pragma once

#include <cstddef>
#include <string>

namespace lx {

// Reports a breach of `check` (the function whose contract was broken, e.g. "body_set_transform");
// `detail` names the culprit (the handle, the node). The caller is the function that called `check`.
void contract_breach(const char* check, const std::string& detail);

// Whether a breach stops the program: on in debug builds, off in Release. Tests of the logging turn
// it off.
void set_contract_abort(bool abort);
bool contract_abort();
// Distinct causes reported so far.
size_t contract_breach_count();

}  // namespace lx
