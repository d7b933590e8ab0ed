// The messages the kernel sends on a thread's behalf to its pager and exception handler
// when those are guest threads (see platform/README.md, "Page faults and exceptions").
#pragma once
#include <cstdint>

namespace Vqsim::Fault_protocol {

// Page fault: label -2, words: the faulting address, the access (4 read, 2 write,
// 1 execute), the pc. The reply's memory items are mapped at the faulting address, each
// rounded down to its block size.
constexpr long page_fault_label = -2;
// Exception: label -5, words: the kind (below), the pc, the stack pointer, the instruction
// word (0 for a raised exception). A reply with label 0 resumes the thread at mr0 and mr1
// (pc and stack pointer; ~0 or a missing word keeps one).
constexpr long exception_label = -5;

enum Exception_kind : std::uint64_t {
  exc_breakpoint = 1,
  exc_undefined_instruction = 2,
  exc_raised = 3,  // through ex_regs
};

}  // namespace Vqsim::Fault_protocol
