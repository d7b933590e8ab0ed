// The AArch64 registers as gdb sees them: the target description document and the
// register numbering of the `g`/`p` packets that follows from it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "cpu/cpu.hpp"

namespace Vqsim::Gdb_regs {

// x0..x30 (0-30), sp 31, pc 32, cpsr 33, v0..v31 (34-65), fpsr 66, fpcr 67, tpidr 68.
constexpr unsigned count = 69;
constexpr unsigned sp = 31, pc = 32, cpsr = 33, v0 = 34, fpsr = 66, fpcr = 67, tpidr = 68;

std::string_view target_xml();
unsigned size_of(unsigned reg);  // bytes of register `reg` (< count)

// One register's bytes (little-endian, size_of(reg) of them) from / into a thread's context.
std::string get(Cpu_context const& c, unsigned reg);
void set(Cpu_context& c, unsigned reg, std::string_view bytes);

}  // namespace Vqsim::Gdb_regs
