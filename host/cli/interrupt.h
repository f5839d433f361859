// Ctrl-C: the first SIGINT (or SIGTERM) asks the render to stop cleanly; sources and sinks
// poll the flag so blocking reads end and the output is finalised.
#pragma once

namespace qv::cli {

void InstallInterruptHandler();
bool Interrupted();
// For tests: act as if a stop was asked (or clear it).
void SetInterrupted(bool value);

}  // namespace qv::cli
