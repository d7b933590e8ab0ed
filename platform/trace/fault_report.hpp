// The lines that follow the report of a fault: the faulting instruction disassembled and a
// backtrace through the frame records on the thread's stack.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Vqsim {

class Kernel;
class Thread;

// The instruction at `pc` as text ("ldr w0, [x1]"), empty when it cannot be read.
std::string disassemble(Kernel& k, std::uint64_t pc);

// "  0x400a10: ldr w0, [x1]" and one "  #<n> <pc> <symbol>" line per frame, innermost first.
// Every frame record is read from guest memory and checked (aligned, readable, further up
// the stack than the one before); at most max_frames are shown, so a corrupt or hostile
// stack ends the walk instead of the simulator.
std::vector<std::string> fault_details(Kernel& k, Thread const& t, std::uint64_t pc);

constexpr unsigned max_frames = 32;

}  // namespace Vqsim
