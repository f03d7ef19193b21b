#pragma once

namespace md {

// The program: start-up, the event loop, the end. Returns only on the start-up failures
// before the event loop; otherwise it ends the process itself with the loop's exit code.
int run(int argc, char** argv);

}  // namespace md
