// The start function: called by _start with the initial stack, before anything of the
// loader is relocated. Until self-relocation is done it may use only position-independent
// code: its own stack, hidden functions (direct calls) and hidden data (PC-relative). No
// global offset table entry, no procedure linkage call and no default-visibility global
// is touched before step 5 ends.
#include <ldso/dl_core.h>
#include <vq/sys/env.h>
#include <vq/sys/ipc.h>
#include <vq/sys/msgtag.h>

#include "relative_batch.h"
#include "relr_walk.h"

#define DL_EARLY __attribute__((optimize("no-tree-loop-distribute-patterns"), noinline))
// Also unscheduled: the addend of one entry and the offset of the next stay neighbouring
// loads, which pair (the scheduler would move them apart to feed the checks first).
#define DL_EARLY_PAIRED                                                                    \
  __attribute__((optimize("no-tree-loop-distribute-patterns", "no-schedule-insns",         \
                          "no-schedule-insns2"),                                           \
                 noinline))

extern "C" {
extern dl_elf64_dyn _DYNAMIC[] __attribute__((visibility("hidden")));
extern uint64_t _GLOBAL_OFFSET_TABLE_[] __attribute__((visibility("hidden")));
void _start(void) __attribute__((visibility("hidden")));
DL_HIDDEN unsigned long _dl_start(uint64_t *sp);
extern orvel_env_record *orvel_global_env;
}

namespace {

enum : uint64_t {
  AT_NULL = 0,
  AT_BASE = 7,
  AT_UID = 11,
  AT_SYSINFO_EHDR = 33,
  AT_ORVEL_ENV = 0xf1,
  KERNEL_LOG_SLOT = 5, /* the kernel's log: the console, before any file system exists */
};

inline uint64_t svc(uint64_t tag, uint64_t dest, uint64_t timeout) {
  register uint64_t x0 __asm__("x0") = tag;
  register uint64_t x1 __asm__("x1") = 0;
  register uint64_t x2 __asm__("x2") = dest;
  register uint64_t x3 __asm__("x3") = timeout;
  __asm__ volatile("svc #0" : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3) : : "memory");
  return x0;
}

// A message before the file system exists: straight to the log capability of the
// environment record (or the kernel's own log when there is none), one IPC.
DL_EARLY void early_message(const orvel_env_record *env, const char *text) {
  uint64_t *mr;
  __asm__ volatile("mrs %0, tpidrro_el0" : "=r"(mr));
  unsigned n = 0;
  while (text[n]) ++n;
  auto *bytes = reinterpret_cast<char *>(&mr[2]);
  for (unsigned i = 0; i < n; ++i) bytes[i] = text[i];
  for (unsigned i = n; i % 8; ++i) bytes[i] = 0;
  mr[0] = 0;
  mr[1] = n;
  uint64_t log = env ? env->log : (KERNEL_LOG_SLOT << VQ_CAP_SHIFT);
  vq_msgtag_t tag = vq_msgtag(VQ_PROTO_LOG, 2 + (n + 7) / 8, 0, VQ_MSGTAG_SCHEDULE);
  svc(static_cast<uint64_t>(tag.raw), (log & ~static_cast<uint64_t>(VQ_CAP_OPMASK)) | VQ_SYSCALL_SEND,
      VQ_IPC_BOTH_TIMEOUTS(VQ_TIMEOUT_NEVER, VQ_TIMEOUT_NEVER));
}

// _dl_halt is hidden and touches no data: callable before relocation.
[[noreturn]] DL_EARLY void early_stop(const orvel_env_record *env, const char *text) {
  early_message(env, text);
  _dl_halt();
}

// Eight bytes at a time (the records cleared here are multiples of eight bytes); volatile,
// so that the compiler does not turn the loop into a call of memset.
DL_EARLY void zero(void *p, unsigned long n) {
  auto *d = static_cast<volatile uint64_t *>(p);
  for (n /= 8; n >= 4; n -= 4, d += 4) {
    d[0] = 0;
    d[1] = 0;
    d[2] = 0;
    d[3] = 0;
  }
  for (; n; --n) *d++ = 0;
}

inline void store64(uint64_t at, uint64_t v) { *reinterpret_cast<uint64_t *>(at) = v; }
inline void store32(uint64_t at, uint32_t v) { *reinterpret_cast<uint32_t *>(at) = v; }

// Where the loader's own relocations may write: its writable segments, checked against
// the record of its checked headers. Aligned 64-bit places of the widest writable segment
// pass in one compare; the others take the full check, which stops with its message.
struct Own_places {
  const orvel_env_record *env;
  dl_own_check *own;
  uint64_t first_word = 0, words = 0;  // the aligned words first_word + 8 * (0 .. words - 1)
  uint64_t w_lo = 8, w_hi = 0;  // link-time offsets of its first and last word (none: empty)

  Own_places(const orvel_env_record *e, dl_own_check *c, uint64_t base) : env(e), own(c) {
    for (unsigned i = 0; i < c->bounds.count; ++i) {
      const dl_segment &s = c->bounds.seg[i];
      if (!(s.flags & DL_PF_W)) continue;
      const uint64_t lo8 = (s.start + 7) & ~uint64_t{7};
      const uint64_t n = s.end >= lo8 + 8 ? (s.end - lo8) / 8 : 0;
      if (n > words) {
        first_word = lo8;
        words = n;
      }
    }
    if (words) {
      w_lo = first_word - base;
      w_hi = w_lo + 8 * (words - 1);
    }
  }
  // A misaligned distance, rotated right by three bits, exceeds any word count.
  bool fast(uint64_t addr) const {
    const uint64_t d = addr - first_word;
    return ((d >> 3) | (d << 61)) < words;
  }
  DL_EARLY void check(uint64_t addr, uint64_t len) const {
    if (len == 8 && fast(addr)) return;
    if (const char *bad = _dl_check_own_place(own, addr, len)) early_stop(env, bad);
  }
};

// One RELA table by type, S taken from the loader's own symbol table without a lookup.
DL_EARLY bool relocate_by_type(const Own_places &places, uint64_t base, const uint64_t *info,
                               const dl_elf64_rela *r, unsigned long count) {
  const auto *symtab = reinterpret_cast<const dl_elf64_sym *>(info[DL_DT_SYMTAB]);
  for (unsigned long i = 0; i < count; ++i) {
    uint32_t sym = dl_rela_sym(&r[i]);
    // A weak reference the loader does not define itself stays 0, not the load address.
    uint64_t s = sym && symtab[sym].st_shndx != DL_SHN_UNDEF ? base + symtab[sym].st_value : 0;
    uint64_t place = base + r[i].r_offset;
    uint64_t a = static_cast<uint64_t>(r[i].r_addend);
    switch (dl_rela_type(&r[i])) {
      case DL_R_AARCH64_NONE:
        break;
      case DL_R_AARCH64_ABS64:
      case DL_R_AARCH64_GLOB_DAT:
      case DL_R_AARCH64_JUMP_SLOT:
        places.check(place, 8);
        store64(place, s + a);
        break;
      case DL_R_AARCH64_ABS32:
        places.check(place, 4);
        store32(place, static_cast<uint32_t>(s + a));
        break;
      case DL_R_AARCH64_RELATIVE:
        places.check(place, 8);
        store64(place, base + a);
        break;
      default:
        early_stop(places.env, "Unsupported relocation type\n");
    }
  }
  return true;
}

// Relative entries checked one by one (the batches below that fail their test).
DL_EARLY void relocate_relative_each(const Own_places &places, uint64_t base,
                                     const dl_elf64_rela *r, unsigned long count) {
  for (const dl_elf64_rela *const end = r + count; r < end; ++r) {
    places.check(base + r->r_offset, 8);
    store64(base + r->r_offset, base + static_cast<uint64_t>(r->r_addend));
  }
}

// The leading relative entries, batched (relative_batch.h) against the widest writable
// segment.
DL_EARLY_PAIRED void relocate_relative(const Own_places &places, uint64_t base,
                                       const dl_elf64_rela *r, unsigned long count) {
  dl_relocate_relative_batched(base, r, count, places.w_lo, places.w_hi,
                               [&](const dl_elf64_rela *e, unsigned long n) __attribute__((always_inline)) {
                                 relocate_relative_each(places, base, e, n);
                               });
}

static_assert(sizeof(dl_module) % 8 == 0 && sizeof(dl_auxv_pair) % 8 == 0);

}  // namespace

unsigned long _dl_start(uint64_t *sp) {
  // 1. The vectors behind the argument count, and the local auxiliary table.
  const uint64_t argc = static_cast<uint32_t>(sp[0]);
  char **argv = reinterpret_cast<char **>(sp + 1);
  char **envp = argv + argc + 1;
  char **e = envp;
  while (*e) ++e;
  auto *auxv = reinterpret_cast<dl_auxv_pair *>(e + 1);
  dl_auxv_pair table[DL_AUXVT_COUNT];
  zero(table, sizeof table);
  table[AT_UID].type = ~0ULL;
  orvel_env_record *env = nullptr;
  for (dl_auxv_pair *p = auxv; p->type != AT_NULL; ++p) {
    if (p->type < DL_AUXVT_COUNT)
      table[p->type] = *p;
    else if (p->type == AT_ORVEL_ENV)
      env = reinterpret_cast<orvel_env_record *>(p->value);
  }

  // 2. The load address, and the ELF header found there.
  uint64_t base = table[AT_BASE].type == AT_BASE ? table[AT_BASE].value : 0;
  if (!base)
    base = reinterpret_cast<uint64_t>(_DYNAMIC) - _GLOBAL_OFFSET_TABLE_[0];
  const auto *eh = reinterpret_cast<const dl_elf64_ehdr *>(base);
  if (!base || eh->e_ident[0] != 0x7f || eh->e_ident[1] != 'E' || eh->e_ident[2] != 'L' ||
      eh->e_ident[3] != 'F' || eh->e_ident[4] != DL_ELFCLASS64 || eh->e_ident[6] != 1)
    early_stop(env, "Invalid ELF header\n");
  dl_own_check own;
  if (const char *bad = _dl_check_own_headers(&own, base)) early_stop(env, bad);

  // 3. The loader's own dynamic section, digested into a record on this stack.
  dl_module record;
  zero(&record, sizeof record);
  const auto *ph = reinterpret_cast<const dl_elf64_phdr *>(base + eh->e_phoff);
  dl_elf64_dyn *dynamic = nullptr;
  uint64_t dynamic_size = 0;
  for (unsigned i = 0; i < eh->e_phnum; ++i) {
    if (ph[i].p_type == DL_PT_DYNAMIC) {
      dynamic = reinterpret_cast<dl_elf64_dyn *>(base + ph[i].p_vaddr);
      dynamic_size = ph[i].p_memsz;
      break;
    }
  }
  if (!dynamic) early_stop(env, "Invalid ELF header\n");
  int terminated = 0;
  _dl_parse_dynamic_info_bounded(dynamic, dynamic_size, record.dynamic_info, nullptr, base,
                                 &terminated);
  if (const char *bad = _dl_check_own_dynamic(&own, record.dynamic_info, terminated))
    early_stop(env, bad);
  record.dynamic = dynamic;
  uint64_t *info = record.dynamic_info;

  // 4. Only 8-byte compact relative entries exist.
  if (info[DL_DT_RELRENT] != 0 && info[DL_DT_RELRENT] != sizeof(uint64_t))
    early_stop(env, "_dl_start:306: assert(tpnt->dynamic_info[DT_RELRENT] == sizeof(ElfW(Relr)))\n");

  // 5. Self-relocation: compact relative table, relative RELA entries, then the rest by type.
  //    Every place is checked to lie in a writable segment, aligned, before it is written.
  const Own_places places(env, &own, base);
  if (info[DL_DT_RELR] && info[DL_DT_RELRSZ]) {
    const auto *start = reinterpret_cast<const uint64_t *>(base + info[DL_DT_RELR]);
    dl_relr_walk(
        base, start, start + info[DL_DT_RELRSZ] / sizeof(uint64_t),
        [&](uint64_t first, uint64_t last) {
          return places.fast(base + first) && places.fast(base + last);
        },
        [&](uint64_t off) { places.check(base + off, 8); });
  }
  if (info[DL_DT_RELA]) {
    const auto *r = reinterpret_cast<const dl_elf64_rela *>(info[DL_DT_RELA]);
    unsigned long total = info[DL_DT_RELASZ] / sizeof(dl_elf64_rela);
    unsigned long relative = info[DL_DI_RELACOUNT] < total ? info[DL_DI_RELACOUNT] : total;
    relocate_relative(places, base, r, relative);
    relocate_by_type(places, base, info, r + relative, total - relative);
  }
  if (info[DL_DT_JMPREL])
    relocate_by_type(places, base, info,
                     reinterpret_cast<const dl_elf64_rela *>(info[DL_DT_JMPREL]),
                     info[DL_DT_PLTRELSZ] / sizeof(dl_elf64_rela));
  // Relocated from here on.

  // 6. Stack end, heap, environment record.
  __libc_stack_end = sp;
  _dl_setup_malloc(table);
  orvel_global_env = env;

  // 7. The loader's own initialisers: capability allocator, then the file system.
  using Fn = void (*)();
  if (info[DL_DT_INIT]) reinterpret_cast<Fn>(base + info[DL_DT_INIT])();
  if (info[DL_DT_INIT_ARRAY]) {
    const Fn *array = reinterpret_cast<const Fn *>(base + info[DL_DT_INIT_ARRAY]);
    for (unsigned long i = 0; i < info[DL_DT_INIT_ARRAYSZ] / sizeof(Fn); ++i) array[i]();
  }

  // 8. Publish the table and prepare the program.
  for (unsigned i = 0; i < DL_AUXVT_COUNT; ++i) _dl_auxvt[i] = table[i];
  _dl_auxv_start = auxv;
  unsigned long entry = _dl_get_ready_to_run(&record, base, envp, argv);
  load_vdso(reinterpret_cast<void *>(_dl_auxvt[AT_SYSINFO_EHDR].value), envp);
  return entry;
}
