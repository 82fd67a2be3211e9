// Ctrl-C and termination: the first request is noted and the work stops at the next safe point
// (no file is left half-written under its final name); a second one ends the program at once.
#pragma once

namespace toycam {

void CatchInterrupts();
bool Interrupted();

}  // namespace toycam
