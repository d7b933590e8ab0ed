// A debugger attached to the run. The kernel's loop stops for it (before the first
// instruction, at its breakpoints, after a single step, on an interrupt, and at a fault that
// ends the run) and holds every thread, and the clock, until it says how to go on.
#pragma once
#include <cstdint>

namespace Vqsim {

class Thread;
struct Run_end;

struct Debug_stop {
  enum class Why : std::uint8_t {
    Start,       // before the program's first instruction
    Breakpoint,  // at one of the CPU's debugger breakpoints (pc = the breakpoint)
    Step,        // the single step asked for is done
    Interrupt,   // Kernel::interrupt_for_debugger()
    Fault,       // the run is ending with `end` (a fault, deadlock, time limit, loader stop)
  };
  Why why = Why::Start;
  Thread* thread = nullptr;  // the thread that stopped; null if none is known
  Run_end const* end = nullptr;
};

struct Debug_resume {
  enum class How : std::uint8_t {
    Continue,  // every thread runs
    Step,      // `thread` runs one instruction (others may run while it waits in a call)
    Detach,    // the debugger leaves; the program goes on without it
    Kill,      // the run ends (exit_debugger_kill)
  };
  How how = How::Continue;
  unsigned thread = 0;  // thread id for Step
};

class Debug_monitor {
public:
  virtual ~Debug_monitor() = default;
  // Called on the kernel's loop; the run goes on when it returns. After a Fault stop the
  // run ends whatever it answers.
  virtual Debug_resume stopped(Debug_stop const& s) = 0;
  // The run is over (the program's exit or any other end).
  virtual void ended(Run_end const& e) = 0;
};

}  // namespace Vqsim
