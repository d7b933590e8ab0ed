#include "cpu/cpu.hpp"

#include <cstring>
#include <dynarmic/interface/A64/a64.h>
#include <dynarmic/interface/A64/config.h>
#include <dynarmic/interface/exclusive_monitor.h>

namespace Dynarmic {
// Declared a friend of the monitor for its backends; the lock shows a read made for a
// load-exclusive.
inline volatile int* GetExclusiveMonitorLockPointer(ExclusiveMonitor* monitor) { return &monitor->lock.storage; }

// The lock of dynarmic's exclusive monitor, for monitors that only one host thread ever
// uses (each CPU engine has its own, and runs all its guest threads on one host thread):
// it only records that an exclusive access is in progress. dynarmic's own takes an atomic
// exchange and a full fence to lock and again to unlock, twice per load-and-store-exclusive
// pair, which made such loops cost ten times a plain loop; it calls these through the
// dynamic linker, which finds them here first.
void SpinLock::Lock() { storage = 1; }
void SpinLock::Unlock() { storage = 0; }
}  // namespace Dynarmic

namespace Vqsim {

namespace {
constexpr std::uint64_t page_mask = 0xfff;
constexpr unsigned granule_shift = 6;  // exclusives reservation granule: 64 bytes (CTR_EL0.ERG = 4)
// Exclusive accesses in a row that changed nothing (and yields) before the thread counts as
// spinning: on one CPU nothing else can change the memory it waits on before its slice ends.
constexpr unsigned spin_limit = 32;
// Pages whose stores the monitor watches at once (see Impl::watched).
constexpr unsigned watch_limit = 8;

// A load-acquire-exclusive or store-release-exclusive (ldaxr, stlxr, their byte, halfword
// and pair forms) as its plain exclusive form. dynarmic brackets the callbacks of ordered
// exclusives with host fences, which made such loops cost twice the plain ones; they order
// nothing here: one host thread runs every guest thread of the CPU and the kernel, so every
// access is seen in program order by all who can observe it. Every other word as it is.
std::uint32_t without_exclusive_ordering(std::uint32_t insn) {
  constexpr std::uint32_t exclusive_mask = 0x3f800000, exclusive = 0x08000000;  // bits 29:23, o2 = 0
  constexpr std::uint32_t o1 = 1u << 21, o0 = 1u << 15;
  if ((insn & exclusive_mask) != exclusive)
    return insn;
  bool pair = (insn & o1) != 0;
  if (pair && !(insn >> 31))  // size 0x with o1: compare-and-swap pairs, left alone
    return insn;
  return insn & ~o0;
}

// Granules of a page touched by [va, va + n), n > 0, within one page.
std::uint64_t granule_bits(std::uint64_t va, std::uint64_t n) {
  unsigned first = unsigned((va & page_mask) >> granule_shift);
  unsigned last = unsigned(((va + n - 1) & page_mask) >> granule_shift);
  std::uint64_t upto = last == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (last + 1)) - 1;
  return upto & ~((std::uint64_t{1} << first) - 1);
}
}  // namespace

struct Cpu::Impl final : Dynarmic::A64::UserCallbacks {
  Cpu_host& host;
  std::uint64_t tpidr = 0, tpidrro = 0;
  std::uint64_t budget = 0, executed = 0;
  // A supervisor call leaves the JIT (after its block has been counted) and is handled by
  // run(), so that the host sees exact instruction counts and with them an exact clock.
  bool svc_pending = false;
  std::uint32_t svc_imm = 0;
  bool halted_by_host = false;
  // A thread that waits (wfi, wfe without an event, or spinning on exclusive accesses that
  // change nothing) spends the rest of its slice idle: the slice ends and its remaining
  // budget counts as waited, so the kernel clock moves on as if it had spun.
  bool wait_pending = false;
  std::uint64_t waited = 0;
  bool event = true;  // the event register wfe waits on: set by sev, sevl and exception return
  unsigned spins = 0;
  struct Exclusive_load {
    std::uint64_t va = ~std::uint64_t{0};
    std::uint64_t value[2] = {0, 0};
    bool changed = false;  // a store to its granule since
  } last_load;
  bool marked_in_slice = false;
  Dynarmic::ExclusiveMonitor monitor{1};
  // The exclusive monitor as the architecture has it, on top of dynarmic's (which matches
  // the marked address and then only compares values, so an A-B-A change would pass).
  // dynarmic's exclusive loads go through the read callbacks under its monitor's lock,
  // plain loads never take it. The page of a marked granule is watched: the host keeps it
  // out of the direct paths for stores, so that every store to it is seen here; a
  // store-exclusive succeeds only if no store touched its granule since the mark. A page
  // stays watched after its mark is gone, until others push it out: a loop of exclusive
  // accesses then costs the host no change of mappings per turn.
  void** page_table;
  std::uint64_t table_pages;
  struct Reservation {
    std::uint64_t page;
    std::uint64_t granule;  // bit of the marked granule within the page
    std::uint64_t stored;   // granules of the page stored to since the mark
  };
  std::optional<Reservation> reservation;
  std::uint64_t watched[watch_limit];  // page addresses, the oldest at next_unwatched once full
  unsigned watched_count = 0, next_unwatched = 0;
  std::uint64_t last_watched = ~std::uint64_t{0};  // the last page found watched
  std::unique_ptr<Dynarmic::A64::Jit> jit;
  // A faulting access: reported once the JIT has stopped at the faulting instruction (only
  // the memory-abort halt stops it there, and only then is its pc known).
  struct Fault {
    std::uint64_t va;
    Access access;
  };
  std::optional<Fault> fault;
  std::unordered_set<std::uint64_t> breakpoints;
  bool debugger_stop = false;
  static constexpr std::uint32_t brk_insn = 0xd4200000 | (0xdb9 << 5);  // brk #0xdb9

  void memory_fault(std::uint64_t va, Access a) {
    if (!fault)
      fault = Fault{va, a};
    jit->HaltExecution(Dynarmic::HaltReason::MemoryAbort);
  }

  Impl(Cpu_host& h, void** pt, std::uint8_t* arena, unsigned bits)
      : host(h), page_table(pt), table_pages(std::uint64_t{1} << (bits - 12)) {
    Dynarmic::A64::UserConfig cfg;
    cfg.callbacks = this;
    cfg.global_monitor = &monitor;
    cfg.tpidr_el0 = &tpidr;
    cfg.tpidrro_el0 = &tpidrro;
    cfg.page_table = pt;
    cfg.page_table_address_space_bits = bits;
    cfg.silently_mirror_page_table = false;  // addresses beyond the table are faults, not aliases
    if (arena) {
      // Direct accesses to the host arena; one that faults there is made through the
      // callbacks, and its instruction is translated again to go through the page table.
      cfg.fastmem_pointer = arena;
      cfg.fastmem_address_space_bits = bits;
      cfg.silently_mirror_fastmem = false;
      cfg.recompile_on_fastmem_failure = true;
      // Exclusives go through the callbacks and the monitor: dynarmic's direct ones would compare
      // values only, and a page writable for them is writable for every plain store between.
      cfg.fastmem_exclusive_access = false;
    }
    // An access straddling two pages goes through the callbacks, byte by byte: the direct
    // path would run past the first page's host memory.
    cfg.detect_misaligned_access_via_page_table = 8 | 16 | 32 | 64 | 128;
    cfg.only_detect_misalignment_via_page_table_on_page_boundary = true;
    cfg.check_halt_on_memory_access = true;  // stop right at a faulting access
    cfg.cntfrq_el0 = 1000000;                // the counter counts microseconds
    cfg.dczid_el0 = 4 | 0x10;                // DZP: no dc zva
    cfg.enable_cycle_counting = true;
    cfg.hook_data_cache_operations = false;
    cfg.hook_hint_instructions = true;  // wfi, wfe, sev, yield: see ExceptionRaised
    cfg.code_cache_size = 64 * 1024 * 1024;
    // The fast dispatcher jumps from an indirect branch straight into the next block without
    // looking at the instruction budget: a loop closed by br, blr or ret alone would never
    // leave the JIT. Without it every indirect branch passes the dispatcher, which checks.
    cfg.optimizations &= ~Dynarmic::OptimizationFlag::FastDispatch;
    jit = std::make_unique<Dynarmic::A64::Jit>(cfg);
  }

  bool directly_mapped(std::uint64_t va) const {
    std::uint64_t vpn = va >> 12;
    return page_table && vpn < table_pages && page_table[vpn] != nullptr;
  }

  bool in_exclusive_access() { return *Dynarmic::GetExclusiveMonitorLockPointer(&monitor) != 0; }

  bool is_watched(std::uint64_t page) {
    if (page == last_watched)
      return true;
    for (unsigned i = 0; i < watched_count; ++i)
      if (watched[i] == page) {
        last_watched = page;
        return true;
      }
    return false;
  }

  void watch(std::uint64_t page) {
    if (is_watched(page))
      return;
    if (watched_count < watch_limit) {
      watched[watched_count++] = page;
    } else {
      host.unwatch_stores(watched[next_unwatched]);
      if (watched[next_unwatched] == last_watched)
        last_watched = ~std::uint64_t{0};
      watched[next_unwatched] = page;
      next_unwatched = (next_unwatched + 1) % watch_limit;
    }
    host.watch_stores(page);
  }

  // A writable page mapped now: in the direct page table, or watched and writable (as the
  // last page written through the callbacks was).
  bool marks(std::uint64_t va) {
    std::uint64_t page = va & ~page_mask;
    if (directly_mapped(va))
      return true;
    if (!is_watched(page))
      return false;
    return (last_page.page == page && last_page.writable) || host.writable(page);
  }

  void mark_exclusive(std::uint64_t va, std::size_t n) {
    std::uint64_t page = va & ~page_mask;
    watch(page);
    reservation = Reservation{page, granule_bits(va, n), 0};
    marked_in_slice = true;
  }

  void wait_for_interrupt() {
    wait_pending = true;
    jit->HaltExecution(Dynarmic::HaltReason::UserDefined3);
  }
  // From a memory callback only the memory-abort halt stops the JIT at once (the others are
  // seen at the next dispatch, which a loop of direct branches never reaches); it stops at
  // the access itself, which the thread then executes again in its next slice.
  void spun() {
    if (++spins >= spin_limit) {
      wait_pending = true;
      jit->HaltExecution(Dynarmic::HaltReason::MemoryAbort);
    }
  }
  // An exclusive load (or a load of the marked granule) that reads what the last one read
  // at the same address, with no store to it since, is a turn of a spin loop.
  void exclusive_loaded(std::uint64_t va, std::uint64_t lo, std::uint64_t hi) {
    if (va == last_load.va && !last_load.changed && lo == last_load.value[0] && hi == last_load.value[1])
      spun();
    last_load = Exclusive_load{va, {lo, hi}, false};
  }
  void granule_changed(std::uint64_t va) {
    if ((va >> granule_shift) == (last_load.va >> granule_shift))
      last_load.changed = true;
  }

  void clear_reservation() { reservation.reset(); }

  void note_store(std::uint64_t va, std::size_t n) {
    if (reservation && (va & ~page_mask) == reservation->page) {
      reservation->stored |= granule_bits(va, n);
      granule_changed(va);
    }
  }

  // The host memory of the last page accessed through the callbacks (an exclusive access,
  // a page the direct paths do not reach or not yet touched), for reads and writes once
  // asked for. Valid until the slice ends or the kernel is entered: only the kernel unmaps.
  struct Page_cache {
    std::uint64_t page = ~std::uint64_t{0};
    std::uint8_t* readable = nullptr;
    std::uint8_t* writable = nullptr;
  } last_page;

  std::uint8_t* host_page(std::uint64_t page_va, Access a) {
    if (page_va != last_page.page)
      last_page = Page_cache{page_va, nullptr, nullptr};
    std::uint8_t*& p = a == Access::Write ? last_page.writable : last_page.readable;
    if (!p)
      p = host.host_page(page_va, a);
    return p;
  }

  template <typename T> T read(std::uint64_t va, Access a) {
    T v{};
    if ((va & page_mask) + sizeof(T) <= 0x1000) {
      std::uint8_t* p = host_page(va & ~page_mask, a);
      if (!p) {
        memory_fault(va, a);
        return T{};
      }
      std::memcpy(&v, p + (va & page_mask), sizeof(T));
      return v;
    }
    auto* out = reinterpret_cast<std::uint8_t*>(&v);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      std::uint64_t b = va + i;
      std::uint8_t* p = host_page(b & ~page_mask, a);
      if (!p) {
        memory_fault(b, a);
        return T{};
      }
      out[i] = p[b & page_mask];
    }
    return v;
  }

  template <typename T> bool write(std::uint64_t va, T v) {
    if ((va & page_mask) + sizeof(T) <= 0x1000) {
      std::uint8_t* p = host_page(va & ~page_mask, Access::Write);
      if (!p) {
        memory_fault(va, Access::Write);
        return false;
      }
      std::memcpy(p + (va & page_mask), &v, sizeof(T));
      note_store(va, sizeof(T));
      return true;
    }
    auto const* in = reinterpret_cast<std::uint8_t const*>(&v);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      std::uint64_t b = va + i;
      std::uint8_t* p = host_page(b & ~page_mask, Access::Write);
      if (!p) {
        memory_fault(b, Access::Write);
        return false;
      }
      p[b & page_mask] = in[i];
      note_store(b, 1);
    }
    return true;
  }

  // A store-exclusive of n bytes at va: faults like a store, succeeds only if the marked
  // granule is still unchanged by any store; either way the mark is gone. Host memory of
  // the n bytes if it may store.
  std::uint8_t* exclusive_target(std::uint64_t va, std::size_t n) {
    std::uint8_t* p = host_page(va & ~page_mask, Access::Write);
    if (!p) {
      clear_reservation();
      memory_fault(va, Access::Write);
      return nullptr;
    }
    bool ok = reservation && (va & page_mask) + n <= 0x1000 && (va & ~page_mask) == reservation->page &&
              (granule_bits(va, n) & reservation->granule) && !(granule_bits(va, n) & reservation->stored);
    clear_reservation();
    // Failing again and again within one slice is a livelock, not bad luck: only a failure
    // right after the slice began (the monitor cleared by the switch) is expected.
    if (!ok && marked_in_slice)
      spun();
    return ok ? p + (va & page_mask) : nullptr;
  }

  // The store of a store-exclusive that may store: only if memory still holds what the
  // load-exclusive read (dynarmic's check).
  template <typename T> bool write_exclusive(std::uint64_t va, T v, T expected) {
    std::uint8_t* p = exclusive_target(va, sizeof(T));
    if (!p)
      return false;
    T cur;
    std::memcpy(&cur, p, sizeof(T));
    if (std::memcmp(&cur, &expected, sizeof(T)) != 0)
      return false;
    if (std::memcmp(&cur, &v, sizeof(T)) != 0) {
      spins = 0;  // progress
      granule_changed(va);
    }
    std::memcpy(p, &v, sizeof(T));
    return true;
  }

  std::optional<std::uint32_t> MemoryReadCode(std::uint64_t va) override {
    std::uint8_t* p = host.host_page(va & ~page_mask, Access::Execute);
    if (!p)
      return std::nullopt;  // becomes a NoExecuteFault when executed
    std::uint32_t insn;
    std::memcpy(&insn, p + (va & page_mask), 4);
    if (!breakpoints.empty() && breakpoints.count(va))
      return brk_insn;
    return without_exclusive_ordering(insn);
  }
  // A data read through the callbacks: marks the monitor when it is a load-exclusive of a
  // writable page within one page (a store-exclusive anywhere else fails or faults).
  template <typename T> T load(std::uint64_t va) {
    if (!in_exclusive_access())
      return read<T>(va, Access::Read);
    std::uint64_t page = va & ~page_mask;
    if (page == last_watched && page == last_page.page && last_page.readable && last_page.writable &&
        (va & page_mask) + sizeof(T) <= 0x1000) {
      // The turn of a loop on the page of the last exclusive pair: watched, and readable
      // and writable in this slice. The same steps as below, without the look-ups.
      T v;
      std::memcpy(&v, last_page.readable + (va & page_mask), sizeof(T));
      reservation = Reservation{page, granule_bits(va, sizeof(T)), 0};
      marked_in_slice = true;
      exclusive_loaded(va, std::uint64_t(v), 0);
      return v;
    }
    bool mark = (va & page_mask) + sizeof(T) <= 0x1000 && marks(va);
    T v = read<T>(va, Access::Read);
    if (mark && !fault)
      mark_exclusive(va, sizeof(T));
    exclusive_loaded(va, std::uint64_t(v), 0);
    return v;
  }
  std::uint8_t MemoryRead8(std::uint64_t va) override { return load<std::uint8_t>(va); }
  std::uint16_t MemoryRead16(std::uint64_t va) override { return load<std::uint16_t>(va); }
  std::uint32_t MemoryRead32(std::uint64_t va) override { return load<std::uint32_t>(va); }
  std::uint64_t MemoryRead64(std::uint64_t va) override { return load<std::uint64_t>(va); }
  Dynarmic::A64::Vector MemoryRead128(std::uint64_t va) override {
    if (!in_exclusive_access())
      return {read<std::uint64_t>(va, Access::Read), read<std::uint64_t>(va + 8, Access::Read)};
    bool mark = (va & page_mask) + 16 <= 0x1000 && marks(va);
    Dynarmic::A64::Vector v{read<std::uint64_t>(va, Access::Read), read<std::uint64_t>(va + 8, Access::Read)};
    if (mark && !fault)
      mark_exclusive(va, 16);
    exclusive_loaded(va, v[0], v[1]);
    return v;
  }
  void MemoryWrite8(std::uint64_t va, std::uint8_t v) override { write(va, v); }
  void MemoryWrite16(std::uint64_t va, std::uint16_t v) override { write(va, v); }
  void MemoryWrite32(std::uint64_t va, std::uint32_t v) override { write(va, v); }
  void MemoryWrite64(std::uint64_t va, std::uint64_t v) override { write(va, v); }
  void MemoryWrite128(std::uint64_t va, Dynarmic::A64::Vector v) override {
    write(va, v[0]) && write(va + 8, v[1]);
  }
  bool MemoryWriteExclusive8(std::uint64_t va, std::uint8_t v, std::uint8_t e) override { return write_exclusive(va, v, e); }
  bool MemoryWriteExclusive16(std::uint64_t va, std::uint16_t v, std::uint16_t e) override { return write_exclusive(va, v, e); }
  bool MemoryWriteExclusive32(std::uint64_t va, std::uint32_t v, std::uint32_t e) override { return write_exclusive(va, v, e); }
  bool MemoryWriteExclusive64(std::uint64_t va, std::uint64_t v, std::uint64_t e) override { return write_exclusive(va, v, e); }
  bool MemoryWriteExclusive128(std::uint64_t va, Dynarmic::A64::Vector v, Dynarmic::A64::Vector e) override {
    return write_exclusive(va, v, e);
  }

  void InterpreterFallback(std::uint64_t pc, std::size_t) override {
    host.trap(Cpu_trap::Unsupported, pc);
  }
  void CallSVC(std::uint32_t imm) override {
    svc_pending = true;
    svc_imm = imm;
    jit->HaltExecution(Dynarmic::HaltReason::UserDefined2);
  }
  void ExceptionRaised(std::uint64_t pc, Dynarmic::A64::Exception e) override {
    using E = Dynarmic::A64::Exception;
    switch (e) {
    case E::WaitForInterrupt:
      jit->SetPC(pc + 4);
      wait_for_interrupt();  // the next interrupt is the end of the slice
      return;
    case E::WaitForEvent:
      jit->SetPC(pc + 4);
      if (event)
        event = false;
      else
        wait_for_interrupt();
      return;
    case E::SendEvent:
    case E::SendEventLocal:
      jit->SetPC(pc + 4);
      event = true;
      return;
    case E::Yield:
      jit->SetPC(pc + 4);
      if (++spins >= spin_limit)
        wait_for_interrupt();
      return;
    case E::Breakpoint:
      if (breakpoints.count(pc)) {
        debugger_stop = true;  // the instruction under the breakpoint has not run
        host.trap(Cpu_trap::Debugger_breakpoint, pc);
      } else {
        host.trap(Cpu_trap::Breakpoint, pc);
      }
      return;
    case E::NoExecuteFault:
      host.trap(Cpu_trap::No_execute, pc);
      return;
    default:
      host.trap(Cpu_trap::Undefined_instruction, pc);
      return;
    }
  }
  void InstructionCacheOperationRaised(Dynarmic::A64::InstructionCacheOperation op, std::uint64_t va) override {
    using O = Dynarmic::A64::InstructionCacheOperation;
    if (op == O::InvalidateByVAToPoU)
      host.instruction_cache_invalidated(va & ~std::uint64_t{63}, 64);
    else
      host.instruction_cache_invalidated(0, ~std::uint64_t{0});
  }
  void AddTicks(std::uint64_t ticks) override {
    executed += ticks;
    budget = ticks >= budget ? 0 : budget - ticks;
  }
  std::uint64_t GetTicksRemaining() override { return budget; }
  std::uint64_t GetCNTPCT() override { return host.counter(); }
};

Cpu::Cpu(Cpu_host& host, void** page_table, std::uint8_t* arena, unsigned address_bits)
    : impl_(std::make_unique<Impl>(host, page_table, arena, address_bits)) {}
Cpu::~Cpu() = default;

void Cpu::load(Cpu_context const& c) {
  auto& j = *impl_->jit;
  j.SetRegisters(c.x);
  std::array<Dynarmic::A64::Vector, 32> v;
  for (unsigned i = 0; i < 32; ++i)
    v[i] = {c.v[i][0], c.v[i][1]};
  j.SetVectors(v);
  j.SetSP(c.sp);
  j.SetPC(c.pc);
  j.SetPstate(c.pstate);
  j.SetFpcr(c.fpcr);
  j.SetFpsr(c.fpsr);
  clear_exclusive();  // a thread switch
  impl_->tpidr = c.tpidr_el0;
  impl_->tpidrro = c.tpidrro_el0;
}

void Cpu::save(Cpu_context& c) const {
  auto& j = *impl_->jit;
  c.x = j.GetRegisters();
  auto v = j.GetVectors();
  for (unsigned i = 0; i < 32; ++i)
    c.v[i] = {v[i][0], v[i][1]};
  c.sp = j.GetSP();
  c.pc = j.GetPC();
  c.pstate = j.GetPstate();
  c.fpcr = j.GetFpcr();
  c.fpsr = j.GetFpsr();
  c.tpidr_el0 = impl_->tpidr;
  c.tpidrro_el0 = impl_->tpidrro;
}

std::uint64_t Cpu::run(std::uint64_t budget, bool resume) { return execute(budget, false, resume); }
std::uint64_t Cpu::step() { return execute(1, true, false); }

std::uint64_t Cpu::execute(std::uint64_t budget, bool single, bool resume) {
  auto& m = *impl_;
  m.budget = budget;
  m.executed = 0;
  m.fault.reset();
  m.halted_by_host = false;
  m.wait_pending = false;
  m.waited = 0;
  m.spins = 0;
  m.marked_in_slice = false;
  m.last_load = {};
  m.last_page = {};
  m.event = true;  // the exception return that starts the slice
  // Each slice begins with an exception return (from an interrupt or a kernel entry), which
  // clears the monitor; a piece that only resumes the last one continues it.
  if (!resume)
    clear_exclusive();
  for (;;) {
    if (single) {
      std::uint64_t pc = m.jit->GetPC();
      m.jit->Step();
      // The step's block counts its instruction, except one that ends in a supervisor call
      // or a trap; a completed step has moved the pc (or made the call).
      if (!m.executed && !m.fault && (m.svc_pending || m.jit->GetPC() != pc))
        m.executed = 1;
    } else {
      m.jit->Run();
    }
    m.jit->ClearHalt(Dynarmic::HaltReason::UserDefined2);
    if (m.wait_pending) {
      m.jit->ClearHalt(Dynarmic::HaltReason::UserDefined3);
      m.wait_pending = false;
      if (!m.fault && !m.svc_pending) {
        m.waited = m.budget;
        m.budget = 0;
        break;
      }
    }
    if (auto f = m.fault) {
      m.fault.reset();
      m.svc_pending = false;
      m.host.memory_fault(f->va, f->access, m.jit->GetPC());
      break;
    }
    if (!m.svc_pending)
      break;
    m.svc_pending = false;
    clear_exclusive();  // the kernel entry and its return
    m.spins = 0;
    m.last_load = {};
    m.event = true;
    m.host.supervisor_call(m.svc_imm);
    m.last_page = {};
    // The call blocked or switched the thread, or ended the slice.
    if (single || m.halted_by_host || m.budget == 0)
      break;
  }
  m.jit->ClearHalt(Dynarmic::HaltReason::UserDefined1);
  m.jit->ClearHalt(Dynarmic::HaltReason::MemoryAbort);
  if (m.debugger_stop && m.executed)
    --m.executed;  // the engine counted the brk it was shown
  m.debugger_stop = false;
  return m.executed;
}

void Cpu::halt() {
  impl_->halted_by_host = true;
  impl_->jit->HaltExecution(Dynarmic::HaltReason::UserDefined1);
}
void Cpu::set_breakpoint(std::uint64_t va, bool on) {
  if (on ? impl_->breakpoints.insert(va).second : impl_->breakpoints.erase(va) != 0)
    impl_->jit->InvalidateCacheRange(va, 4);
}
bool Cpu::breakpoint_at(std::uint64_t va) const { return impl_->breakpoints.count(va) != 0; }
void Cpu::clear_breakpoints() {
  for (std::uint64_t va : impl_->breakpoints)
    impl_->jit->InvalidateCacheRange(va, 4);
  impl_->breakpoints.clear();
}
std::uint64_t Cpu::reg(unsigned i) const { return impl_->jit->GetRegister(i); }
void Cpu::set_reg(unsigned i, std::uint64_t v) { impl_->jit->SetRegister(i, v); }
std::uint64_t Cpu::pc() const { return impl_->jit->GetPC(); }
void Cpu::set_pc(std::uint64_t v) { impl_->jit->SetPC(v); }
std::uint64_t Cpu::sp() const { return impl_->jit->GetSP(); }
void Cpu::set_sp(std::uint64_t v) { impl_->jit->SetSP(v); }
std::uint64_t Cpu::executed_in_slice() const { return impl_->executed; }
std::uint64_t Cpu::waited_in_slice() const { return impl_->waited; }
void Cpu::invalidate(std::uint64_t va, std::uint64_t size) { impl_->jit->InvalidateCacheRange(va, size); }
void Cpu::invalidate_all() { impl_->jit->ClearCache(); }
void Cpu::clear_exclusive() {
  impl_->jit->ClearExclusiveState();
  impl_->clear_reservation();
}
std::uint64_t* Cpu::tpidr_el0_slot() { return &impl_->tpidr; }
std::uint64_t* Cpu::tpidrro_el0_slot() { return &impl_->tpidrro; }

}  // namespace Vqsim
