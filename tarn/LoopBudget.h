#pragma once
// A shader's loops bounded by a budget of iterations, so that every draw and dispatch ends whatever a shader
// loops: a loop written to run for ever (`i--` for `i++`) runs out of the budget and exits instead of
// holding the device until the frame times out.

#include <cstdint>
#include <vector>

// The iterations one invocation may run in all its loops together: each entry into any loop's header counts
// one. Nested loops of 64 by 64 fit, and a loop of a few thousand turns; an endless loop stops after this
// many. Chosen with the trial of new builds (FrameTrial.h): on two CPU cores an endless blur loop of eight
// texture samples a turn makes a frame of about 34 s at this budget, and its trial about half a second.
constexpr uint32_t defaultLoopIterationBudget = 4096;

// The SPIR-V with every structured loop bounded: at each entry into a loop's header the invocation's count
// (a private variable starting at 0) goes up by one, and once it passes `budget` the header branches to the
// loop's merge block, which every loop then takes at its next turn. Values a merge block takes from the
// header (OpPhi) are undefined on that way out; a merge block the loop could not reach before (the code
// after an endless loop, left out by the compiler) returns from its function. A header that does not end in
// an unconditional branch (the compiler's headers all do) is left as it is. A budget of 0, or SPIR-V that
// cannot be read, comes back as it was.
std::vector<uint32_t> withLoopBudget(const std::vector<uint32_t>& words, uint32_t budget);

// The budget every shader module the program makes from now on is bounded by (createShaderModuleOf); 0 leaves
// loops unbounded. Any thread may read it.
void setLoopIterationBudget(uint32_t budget);
uint32_t loopIterationBudget();

// Whether a header of one of the module's loops was bounded by withLoopBudget (for tests and messages).
bool hasLoopBudget(const std::vector<uint32_t>& words);
