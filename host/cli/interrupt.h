// Ctrl-C: the first SIGINT (or SIGTERM or SIGHUP) asks the render to stop cleanly; sources
// and sinks poll the flag so blocking reads end and the output is finalised. A second one
// ends the program at once with status 130.
#pragma once

namespace qv::cli {

void InstallInterruptHandler();
bool Interrupted();
// For tests: act as if a stop was asked (or clear it).
void SetInterrupted(bool value);

}  // namespace qv::cli
