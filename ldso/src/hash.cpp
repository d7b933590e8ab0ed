// Symbol lookup through a module's GNU or SysV hash table, walked over a scope chain.
#include <ldso/dl_core.h>

namespace {

[[noreturn]] void assert_failed(const char *function, int line, const char *condition) {
  _dl_dprintf(_dl_debug_file, "%s:%i: assert(%s)\n", function, line, condition);
  _dl_halt();
}

const dl_elf64_sym *symtab(const dl_module *m) {
  return reinterpret_cast<const dl_elf64_sym *>(m->dynamic_info[DL_DT_SYMTAB]);
}

const char *strtab(const dl_module *m) {
  return reinterpret_cast<const char *>(m->dynamic_info[DL_DT_STRTAB]);
}

// The name looked up, with what every candidate is compared against.
struct Name {
  const char *s;
  uint64_t len;
  uint32_t gnu;
};

// GNU hash and length in one pass. The multiplier 33 is hidden from the optimiser, which
// would otherwise make two additions of it: one multiply-add per character is one less.
Name name_of(const char *name) {
  uint32_t h = 5381, k = 33;
  __asm__("" : "+r"(k));
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  for (unsigned c = *p; c; c = *++p) h = h * k + c;
  return {name, static_cast<uint64_t>(p - reinterpret_cast<const unsigned char *>(name)), h};
}

uint64_t load8(const char *p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
  return v;
}

uint32_t load4(const char *p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

// The n bytes at a and b are equal; both are readable for n bytes. Up to sixteen bytes (most
// names with their terminator) through two loads of each that may overlap; longer ones
// eight at a time, the tail through one load that overlaps the last full word.
[[gnu::always_inline]] inline bool same_bytes(const char *a, const char *b, uint64_t n) {
  // Eight to sixteen bytes first, in one unsigned compare: the usual length.
  if (n - 8 <= 8) return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
  if (n < 8) {
    if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    for (uint64_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  for (uint64_t i = 0; i + 8 <= n; i += 8)
    if (load8(a + i) != load8(b + i)) return false;
  return load8(a + n - 8) == load8(b + n - 8);
}

[[gnu::always_inline]] inline bool acceptable(const dl_module *m, const dl_elf64_sym *s, const Name &n,
                                              unsigned type_class) {
  unsigned type = dl_sym_type(s);
  // A zero value is an undefined reference, except for a thread-local offset.
  if (s->st_value == 0 && type != DL_STT_TLS) return false;
  // The procedure-linkage address of an undefined function serves data references only.
  if (s->st_shndx == DL_SHN_UNDEF && (type_class & DL_CLASS_JMP_SLOT)) return false;
  switch (type) {
    case DL_STT_NOTYPE:
    case DL_STT_OBJECT:
    case DL_STT_FUNC:
    case DL_STT_COMMON:
    case DL_STT_TLS:
      break;
    default:
      return false;
  }
  // The candidate's name with its terminator must lie in the string table (which ends in
  // a NUL, checked at load); then its len + 1 bytes are compared. The sum of a 32-bit
  // offset and a length in memory cannot wrap.
  const uint64_t strsz = m->dynamic_info[DL_DT_STRSZ];
  return uint64_t{s->st_name} + n.len < strsz &&
         same_bytes(strtab(m) + s->st_name, n.s, n.len + 1);
}

// The chain of a name whose bloom bits are set.
[[gnu::always_inline]] inline const dl_elf64_sym *gnu_chain(const dl_module *m, const char *name,
                                                uint64_t len, uint32_t h, unsigned type_class) {
  const Name n{name, len, h};
  uint32_t i = m->chain_table[h % m->bucket_count];
  if (i < m->gnu_symbias || i == 0) return nullptr;
  const dl_elf64_sym *syms = symtab(m);
  const uint32_t *const words = m->elf_buckets;
  // A chain that does not end before the last chain word of the table ends there. The
  // index is hidden from the optimiser, which would otherwise step a symbol pointer and
  // an end pointer beside it: the symbol is only needed when the hash matches.
  for (const uint32_t limit = m->gnu_chain_limit; i < limit; ++i) {
    __asm__("" : "+r"(i));
    const uint32_t w = words[i];
    if (((w ^ h) >> 1) == 0 && acceptable(m, &syms[i], n, type_class)) return &syms[i];
    if (w & 1) return nullptr;
  }
  return nullptr;
}

// bit0: the first bloom bit, 1 << (hash % 64), the same in every module.
[[gnu::always_inline]] inline const dl_elf64_sym *lookup_gnu(const dl_module *m, const Name &n,
                                                             uint64_t bit0, unsigned type_class) {
  const uint32_t h = n.gnu;
  const uint64_t word = m->gnu_bitmask[(h >> 6) & m->gnu_mask_idx];
  const uint64_t bits = bit0 | (1ULL << ((h >> (m->gnu_shift & 31)) % 64));
  if ((word & bits) != bits) return nullptr;
  return gnu_chain(m, n.s, n.len, h, type_class);
}

[[gnu::noinline]] const dl_elf64_sym *lookup_sysv(const dl_module *m, const Name &n, uint32_t h,
                                                  unsigned type_class) {
  if (m->elf_buckets == nullptr)
    assert_failed("_dl_lookup_sysv_hash", 266, "tpnt->elf_buckets != NULL");
  const dl_elf64_sym *syms = symtab(m);
  // Indices stay inside the table, and a chain that cycles ends after as many steps as the
  // table has entries.
  const uint32_t limit = m->sym_limit < m->chain_count ? m->sym_limit : m->chain_count;
  uint32_t steps = 0;
  for (uint32_t i = m->elf_buckets[h % m->bucket_count]; i != 0 && i < limit && steps < limit;
       i = m->chain_table[i], ++steps)
    if (acceptable(m, &syms[i], n, type_class)) return &syms[i];
  return nullptr;
}

// A module with only a SysV table: its hash is made for each such module (they are rare).
[[gnu::noinline]] const dl_elf64_sym *sysv_in(const dl_module *m, const char *name, uint64_t len,
                                              uint32_t gnu, unsigned type_class) {
  return lookup_sysv(m, Name{name, len, gnu}, _dl_elf_hash(name), type_class);
}

char *address_of(const dl_elf64_sym *s, const dl_module *m) {
  if (dl_sym_type(s) == DL_STT_TLS) return reinterpret_cast<char *>(s->st_value);
  switch (dl_sym_bind(s)) {
    case DL_STB_GLOBAL:
    case DL_STB_WEAK:
    case DL_STB_GNU_UNIQUE:
      return reinterpret_cast<char *>(m->load_base + s->st_value);
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" uint32_t _dl_gnu_hash(const char *name) {
  uint32_t h = 5381;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    h = h * 33 + *p;
  return h;
}

extern "C" uint32_t _dl_elf_hash(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
    h = (h << 4) + *p;
    uint32_t g = h & 0xf0000000u;
    h = (h & ~g) ^ (g >> 24);
  }
  return h;
}

extern "C" const dl_elf64_sym *_dl_lookup_in_module(const dl_module *m, const char *name,
                                                    uint32_t gnu_hash, uint32_t *sysv_hash,
                                                    int *have_sysv, unsigned type_class) {
  Name n = name_of(name);
  n.gnu = gnu_hash;
  if (m->bucket_count == 0) return nullptr;
  if (m->gnu_bitmask) return lookup_gnu(m, n, 1ULL << (gnu_hash % 64), type_class);
  if (!*have_sysv) {
    *sysv_hash = _dl_elf_hash(name);
    *have_sysv = 1;
  }
  return lookup_sysv(m, n, *sysv_hash, type_class);
}

namespace {

// The first module from mp on, up to end, that may define the name: one whose bloom word
// has both bits of the name, or one with only a SysV table. Inlined into the search: a
// call here would keep the search's values in saved registers across it, which costs
// more than the pass over the modules itself. hide: modules without the global bit are
// passed over, except the requesting one.
[[gnu::always_inline]] inline dl_module *const *candidate(dl_module *const *mp,
                                                          dl_module *const *end, uint32_t h,
                                                          bool hide,
                                                          const dl_module *requesting_module,
                                                          unsigned type_class) {
  const uint64_t bit0 = 1ULL << (h % 64);
  const uint32_t word_index = h >> 6;
  for (; mp != end; ++mp) {
    const dl_module *m = *mp;
    if (hide && !(m->open_flags & DL_OPEN_GLOBAL) && requesting_module != m) continue;
    if ((type_class & DL_CLASS_COPY) && m->kind == DL_KIND_PROGRAM) continue;
    if (m->bucket_count == 0) continue;
    const uint64_t *bloom = m->gnu_bitmask;
    if (!bloom) return mp;
    const uint64_t word = bloom[word_index & m->gnu_mask_idx];
    const uint64_t bits = bit0 | (1ULL << ((h >> (m->gnu_shift & 31)) % 64));
    if ((word & bits) == bits) return mp;
  }
  return end;
}

// The search of one scope: the symbol found and its module. hide: modules without the
// global bit are passed over, except the requesting one.
[[gnu::always_inline]] inline const dl_elf64_sym *search_scope(const Name &n, const dl_scope *sc,
                                                               bool hide,
                                                               const dl_module *requesting_module,
                                                               unsigned type_class,
                                                               dl_module **owner) {
  dl_module *const *mp = sc->modules;
  for (dl_module *const *const end = mp + sc->count;; ++mp) {
    mp = candidate(mp, end, n.gnu, hide, requesting_module, type_class);
    if (mp == end) return nullptr;
    dl_module *m = *mp;
    const dl_elf64_sym *s = m->gnu_bitmask ? gnu_chain(m, n.s, n.len, n.gnu, type_class)
                                           : sysv_in(m, n.s, n.len, n.gnu, type_class);
    if (!s || dl_sym_bind(s) == DL_STB_LOCAL) continue;
    *owner = m;
    return s;
  }
}

// The search of a scope chain, without the protected case. Only the first scope of a chain
// is the global one, where a module without the global bit is hidden from the others; a
// later scope is a library's own local scope (a library loaded by dlopen without
// RTLD_GLOBAL and its dependencies), searched whole.
[[gnu::always_inline]] inline const dl_elf64_sym *search(const Name &n, dl_scope *scope,
                                                         const dl_module *requesting_module,
                                                         unsigned type_class, dl_module **owner) {
  if (!scope) return nullptr;
  if (const dl_elf64_sym *s =
          search_scope(n, scope, requesting_module != nullptr, requesting_module, type_class, owner))
    return s;
  for (const dl_scope *sc = scope->next; sc; sc = sc->next)
    if (const dl_elf64_sym *s = search_scope(n, sc, false, requesting_module, type_class, owner))
      return s;
  return nullptr;
}

}  // namespace

extern "C" char *_dl_find_hash_local(const char *name, dl_scope *scope,
                                     dl_module *requesting_module, unsigned type_class,
                                     dl_sym_ref *result) {
  // A protected symbol binds to its own module. Without the module there is nothing to
  // bind it to, and the ordinary search is made.
  if (result && result->sym && dl_sym_visibility(result->sym) == DL_STV_PROTECTED &&
      requesting_module) {
    result->module = requesting_module;
    return address_of(result->sym, requesting_module);
  }

  const Name n = name_of(name);
  dl_module *owner = nullptr;
  const dl_elf64_sym *found = search(n, scope, requesting_module, type_class, &owner);
  if (!found) return nullptr;

  if (result) {
    result->sym = found;
    result->module = owner;
  } else if (dl_sym_type(found) == DL_STT_TLS) {
    assert_failed("_dl_find_hash", 365, "sym_ref != NULL");
  }
  return address_of(found, owner);
}

// The exported name of the lookup; the loader's own calls bind to the hidden one directly.
extern "C" char *_dl_find_hash(const char *name, dl_scope *scope, dl_module *requesting_module,
                               unsigned type_class, dl_sym_ref *result)
    __attribute__((alias("_dl_find_hash_local")));

namespace {
// The largest prime below 2^k, k = 3..32.
constexpr uint32_t primes[] = {
    7u,         13u,        31u,        61u,        127u,       251u,
    509u,       1021u,      2039u,      4093u,      8191u,      16381u,
    32749u,     65521u,     131071u,    262139u,    524287u,    1048573u,
    2097143u,   4194301u,   8388593u,   16777213u,  33554393u,  67108859u,
    134217689u, 268435399u, 536870909u, 1073741789u, 2147483647u, 4294967291u};
constexpr unsigned prime_count = sizeof(primes) / sizeof(primes[0]);
static_assert(prime_count == 30);
}  // namespace

extern "C" unsigned long _dl_higher_prime_number(unsigned long n) {
  // Bisection for the first entry not below n; beyond the table the largest entry is
  // the answer, as no larger table size is provided for.
  unsigned lo = 0, hi = prime_count - 1;
  while (lo < hi) {
    unsigned mid = lo + (hi - lo) / 2;
    if (primes[mid] >= n)
      hi = mid;
    else
      lo = mid + 1;
  }
  return primes[lo];
}
