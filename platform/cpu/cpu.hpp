// The CPU engine: runs AArch64 guest code on dynarmic and reports traps to its host.
// Knows nothing of the kernel: memory and traps go through the Cpu_host interface.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>

namespace Vqsim {

enum class Access : std::uint8_t { Read = 4, Write = 2, Execute = 1 };

// Register state of one guest thread, swapped in and out on a thread switch.
struct Cpu_context {
  std::array<std::uint64_t, 31> x{};
  std::array<std::array<std::uint64_t, 2>, 32> v{};
  std::uint64_t sp = 0, pc = 0;
  std::uint32_t pstate = 0, fpcr = 0, fpsr = 0;
  std::uint64_t tpidr_el0 = 0;    // thread pointer, written by the guest
  std::uint64_t tpidrro_el0 = 0;  // UTCB address, set by the kernel
};

enum class Cpu_trap : std::uint8_t {
  Undefined_instruction,
  Breakpoint,
  No_execute,
  Unsupported,
  Debugger_breakpoint,  // a breakpoint set through set_breakpoint()
};

class Cpu_host {
public:
  virtual ~Cpu_host() = default;
  // Host pointer for a guest page that is readable (and writable when `write`), after
  // resolving a fault if needed; null if the access is not allowed.
  virtual std::uint8_t* host_page(std::uint64_t page_va, Access access) = 0;
  // An access that could not be satisfied; the run stops.
  virtual void memory_fault(std::uint64_t va, Access access, std::uint64_t pc) = 0;
  virtual void supervisor_call(std::uint32_t imm) = 0;
  virtual void trap(Cpu_trap kind, std::uint64_t pc) = 0;
  virtual void instruction_cache_invalidated(std::uint64_t va, std::uint64_t size) = 0;
  // The exclusive monitor watches stores to the page at `page_va`: every store to it must
  // reach the CPU's callbacks, so the host keeps the page out of the direct paths for
  // stores until unwatch_stores() of it.
  virtual void watch_stores(std::uint64_t page_va) = 0;
  virtual void unwatch_stores(std::uint64_t page_va) = 0;
  // The page at `page_va` is mapped writable now (nothing is resolved).
  virtual bool writable(std::uint64_t page_va) = 0;
  // The counter register (CNTPCT_EL0): the kernel clock.
  virtual std::uint64_t counter() = 0;
};

class Cpu {
public:
  // `page_table` holds one host pointer per guest page of `address_bits` bits of address
  // space (null entries go through Cpu_host); only writable pages are entered there.
  // `arena`, when not null, is the host address of guest address 0 in a host reservation
  // of the same size where mapped pages are accessible as the guest may access them: the
  // engine accesses memory there directly and takes the host fault for anything else
  // (that instruction then goes through the page table).
  Cpu(Cpu_host& host, void** page_table, std::uint8_t* arena, unsigned address_bits);
  ~Cpu();
  Cpu(Cpu const&) = delete;
  Cpu& operator=(Cpu const&) = delete;

  void load(Cpu_context const& c);
  void save(Cpu_context& c) const;

  // Run at most `budget` instructions; returns the number executed. A slice starts with an
  // exception return, which clears the exclusive monitor, unless it only continues the
  // previous one (`resume`: the profiler looked at the pc in between, nothing else happened).
  std::uint64_t run(std::uint64_t budget, bool resume = false);
  void halt();  // from inside a callback: return from run() after the current instruction
  // Exactly one instruction (a supervisor call included); returns the number executed (0 if
  // it trapped before completing).
  std::uint64_t step();

  // Debugger breakpoints: the code fetch sees a `brk` at `va` while guest memory keeps its
  // bytes; executing it traps as Debugger_breakpoint. Translated code of the address is
  // dropped on every change.
  void set_breakpoint(std::uint64_t va, bool on);
  bool breakpoint_at(std::uint64_t va) const;
  void clear_breakpoints();

  std::uint64_t reg(unsigned i) const;
  void set_reg(unsigned i, std::uint64_t v);
  std::uint64_t pc() const;
  void set_pc(std::uint64_t v);
  std::uint64_t sp() const;
  void set_sp(std::uint64_t v);
  std::uint64_t executed_in_slice() const;  // instructions so far in the current run()
  // Instructions' worth of time the last run() spent waiting instead of executing: a wait
  // for an interrupt or event, or a spin on exclusive accesses that changed nothing, ends
  // the slice and idles for the rest of its budget.
  std::uint64_t waited_in_slice() const;

  void invalidate(std::uint64_t va, std::uint64_t size);
  void invalidate_all();
  // Clear the exclusive monitor: a later store-exclusive fails (exception entry and return,
  // a thread switch).
  void clear_exclusive();

  std::uint64_t* tpidr_el0_slot();
  std::uint64_t* tpidrro_el0_slot();

private:
  std::uint64_t execute(std::uint64_t budget, bool single, bool resume);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Vqsim
