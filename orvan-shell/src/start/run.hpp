#pragma once

// The program: start-up, the GTK main loop until the last window has closed, and the
// process's exit status.

namespace orvan::shell {

int run(int argc, char** argv);

}  // namespace orvan::shell
