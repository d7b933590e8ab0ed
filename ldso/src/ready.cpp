// Preparing the program once the loader is relocated and its file system exists: module
// records, dependencies, scopes, TLS, relocation, initialisers, allocator hand-over. Runs
// once, single-threaded, before any program code.
#include <ldso/dl_core.h>
#include <vq/sys/env.h>

extern "C" {
dl_auxv_pair _dl_auxvt[DL_AUXVT_COUNT] = {};
dl_auxv_pair *_dl_auxv_start = nullptr;
void *__libc_stack_end = nullptr;
orvel_env_record *orvel_global_env = nullptr;
void *vq_global_kip = reinterpret_cast<void *>(0xb0000000UL);
const char *_dl_ldsopath = nullptr;
int _dl_secure = 1;
dl_module *_dl_loaded_modules = nullptr;
dl_search_node *_dl_symbol_tables = nullptr;
dl_r_debug *_dl_debug_addr = nullptr;
uintptr_t __stack_chk_guard = 0;
void **(*_dl_error_catch_tsd)(void) = nullptr;
void _start(void) __attribute__((visibility("hidden")));
}

namespace {

enum : uint64_t {
  AT_PHDR = 3,
  AT_PHNUM = 5,
  AT_BASE = 7,
  AT_ENTRY = 9,
  AT_UID = 11,
  AT_EUID = 12,
  AT_GID = 13,
  AT_EGID = 14,
};

void *startup_error_slot = nullptr;
void **startup_error_catch_tsd() { return &startup_error_slot; }

uint64_t aux(uint64_t type) { return _dl_auxvt[type].value; }

int debug_open(const char *path, int flags, int mode) {
  return _dl_file.open ? _dl_file.open(path, flags, static_cast<unsigned>(mode)) : -1;
}

[[noreturn]] void stop(const char *message) {
  if (message) _dl_dprintf(2, "%s", message);
  _dl_halt();
}


// Every non-writable PT_LOAD of a module with DT_TEXTREL given back the protection of its
// flags after relocation.
void restore_text_protection(const dl_elf64_phdr *ph, uint64_t phnum, uint64_t load_base) {
  if (!_dl_sys_mprotect) return;
  for (uint64_t i = 0; i < phnum; ++i) {
    if (ph[i].p_type != DL_PT_LOAD || (ph[i].p_flags & DL_PF_W)) continue;
    _dl_sys_mprotect(reinterpret_cast<void *>(load_base + dl_page_down(ph[i].p_vaddr)),
                     (ph[i].p_vaddr & (_dl_pagesize - 1)) + ph[i].p_filesz,
                     _dl_segment_prot(ph[i].p_flags));
  }
}

[[noreturn]] void program_damaged(const char *what) {
  _dl_report_damaged(_dl_progname, what);
  _dl_halt();
}

// The launcher maps the program's text read-only, and the platform cannot add write access
// to a mapping: for its text relocations the program's text, like a library's, becomes a
// private writable copy (the data is copied aside, the range mapped anew, copied back).
void make_text_writable(const dl_elf64_phdr *ph, uint64_t phnum, uint64_t load_base) {
  const int rwx = DL_PROT_READ | DL_PROT_WRITE | DL_PROT_EXEC;
  for (uint64_t i = 0; i < phnum; ++i) {
    if (ph[i].p_type != DL_PT_LOAD || (ph[i].p_flags & DL_PF_W)) continue;
    // The header table itself may lie in this range: read it before the range is replaced.
    auto *start = reinterpret_cast<char *>(load_base + dl_page_down(ph[i].p_vaddr));
    const uint64_t len = (ph[i].p_vaddr & (_dl_pagesize - 1)) + ph[i].p_filesz;
    if (!len || (_dl_sys_mprotect && _dl_sys_mprotect(start, len, rwx) == 0)) continue;
    void *copy = _dl_sys.mmap ? _dl_sys.mmap(nullptr, len, DL_PROT_READ | DL_PROT_WRITE,
                                             DL_MAP_PRIVATE | DL_MAP_ANONYMOUS, -1, 0)
                              : DL_MAP_FAILED;
    if (copy != DL_MAP_FAILED) {
      _dl_memcpy(copy, start, len);
      void *p = _dl_sys.mmap(start, len, rwx, DL_MAP_PRIVATE | DL_MAP_FIXED | DL_MAP_ANONYMOUS,
                             -1, 0);
      if (p == start) _dl_memcpy(start, copy, len);
      if (_dl_sys.munmap) _dl_sys.munmap(copy, len);
      if (p == start) continue;
    }
    _dl_dprintf(2, "%s: can't make the text of '%s' writable for its relocations\n",
                _dl_progname, _dl_progname);
    _dl_halt();
  }
}

struct Startup {
  dl_module *loader_record;  // the start function's record (name, digested dynamic section)
  uint64_t loader_base;
  dl_module *loader = nullptr;  // the registered loader, once it is
  dl_search_node *last_node = nullptr;

  // The loader as a module of the list: on its first reference, or after all libraries.
  dl_module *register_loader() {
    if (loader) return loader;
    dl_module *m = _dl_add_elf_hash_table(loader_record->name, loader_base,
                                          loader_record->dynamic_info, loader_record->dynamic, 0);
    m->map_base = loader_base;
    dl_stat st{};
    if (_dl_file.stat && _dl_file.stat(loader_record->name, &st) == 0) {
      m->st_dev = st.st_dev;
      m->st_ino = st.st_ino;
    }
    const auto *eh = reinterpret_cast<const dl_elf64_ehdr *>(loader_base);
    const auto *ph = reinterpret_cast<const dl_elf64_phdr *>(loader_base + eh->e_phoff);
    m->phdr = ph;
    m->phnum = eh->e_phnum;
    for (unsigned i = 0; i < eh->e_phnum; ++i) {
      if (ph[i].p_type == DL_PT_GNU_RELRO) {
        m->relro_addr = ph[i].p_vaddr;
        m->relro_size = ph[i].p_memsz;
      }
    }
    m->kind = DL_KIND_LOADER;
    _dl_append_search_node(&last_node, m);
    m->open_flags = DL_OPEN_GLOBAL | DL_OPEN_BIND_NOW;
    // Relocated by itself, its initialisers already run: never again.
    m->state_flags = DL_STATE_RELOCATED | DL_STATE_JMP_BOUND | DL_STATE_INIT_DONE;
    loader = m;
    return m;
  }
};

// The libraries breadth first: every module of the list, including those appended while
// walking, by its DT_NEEDED entries in order.
void load_dependencies(Startup &s, uint64_t bind_now) {
  for (dl_module *m = _dl_loaded_modules; m; m = m->next) {
    const dl_elf64_dyn *cursor = m->dynamic;
    char buf[DL_NAME_MAX + 1];
    char *name;
    int is_loader;
    while (int r = _dl_next_needed(m, &cursor, buf, &name, &is_loader)) {
      if (r < 0) _dl_halt();
      if (_dl_debug)
        _dl_dprintf(_dl_debug_file, "%s:%i: \tfile='%s';  needed by '%s'\n",
                    "_dl_get_ready_to_run", 1119, name, _dl_progname);
      dl_module *found;
      if (is_loader) {
        found = s.register_loader();
        ++found->ref_count;
      } else {
        found = _dl_load_shared_library(0, &s.last_node, m, name, 0);
        if (!found) {
          _dl_dprintf(2, "%s: can't load library '%s'\n", _dl_progname, name);
          _dl_halt();
        }
      }
      if (!_dl_add_dep(m, found)) _dl_halt();
      found->open_flags = bind_now | DL_OPEN_GLOBAL;
    }
  }
}

}  // namespace

extern "C" {

const char *_dl_needed_component(const char *name, char *buf, unsigned long size,
                                 char **search_name) {
  *search_name = const_cast<char *>(name);
  unsigned long n = _dl_strlen(name);
  if (n >= size) return name;
  _dl_memcpy(buf, name, n + 1);
  *search_name = buf;
  while (n > 1 && buf[n - 1] == '/') buf[--n] = '\0';
  const char *last = nullptr;
  for (unsigned long i = 0; i < n; ++i)
    if (buf[i] == '/') last = buf + i;
  if (!last || last == buf) return buf;
  return last + 1;
}

int _dl_next_needed(const dl_module *m, const dl_elf64_dyn **cursor, char *buf,
                    char **search_name, int *is_loader) {
  const uint64_t *info = m->dynamic_info;
  if (!info[DL_DT_STRTAB] || !*cursor) return 0;
  const char *strtab = reinterpret_cast<const char *>(info[DL_DT_STRTAB]);
  for (const dl_elf64_dyn *d = *cursor; d->d_tag != DL_DT_NULL; ++d) {
    if (d->d_tag != DL_DT_NEEDED) continue;
    *cursor = d + 1;
    const char *raw = _dl_strtab_name(strtab, info[DL_DT_STRSZ], d->d_val);
    if (!raw) {
      _dl_dprintf(2, "%s: can't load library '%s'\n", _dl_progname, "");
      return -1;
    }
    const char *component = _dl_needed_component(raw, buf, DL_NAME_MAX + 1, search_name);
    *is_loader = _dl_strcmp(component, DL_LOADER_NAME) == 0;
    return 1;
  }
  *cursor = nullptr;
  return 0;
}

int _dl_add_dep(dl_module *m, dl_module *dep) {
  auto *node = static_cast<dl_dep_node *>(_dl_malloc(sizeof(dl_dep_node)));
  if (!node) {
    _dl_dprintf(2, "%s: out of memory\n", _dl_progname);
    return 0;
  }
  node->module = dep;
  node->next = m->deps;
  m->deps = node;
  return 1;
}

void _dl_restore_text_protection(dl_module *m) {
  if (m->dynamic_info[DL_DT_TEXTREL])
    restore_text_protection(static_cast<const dl_elf64_phdr *>(m->phdr), m->phnum, m->load_base);
}

void _dl_debug_state(void) { __asm__ volatile("" ::: "memory"); }

uintptr_t _dl_setup_stack_chk_guard(void) { return DL_STACK_CHK_GUARD; }

void load_vdso(void *, char **) {
  if (_dl_debug_vdso) _dl_dprintf(2, "_dl_vdso support not enabled\n");
}

unsigned long _dl_get_ready_to_run(dl_module *loader_record, uint64_t loader_base, char **envp,
                                   char **argv) {
  Startup s{loader_record, loader_base};
  // 1-2. The program's name; the loader cannot run as a program.
  if (argv[0]) _dl_progname = argv[0];
  if (aux(AT_ENTRY) == reinterpret_cast<uint64_t>(&_start))
    stop("Standalone execution is not enabled\n");

  // 3. Secure mode from the identities; bind now.
  const bool bind_now_env = _dl_getenv("LD_BIND_NOW", envp) != nullptr;
  uint64_t bind_now = 0;
  if (aux(AT_UID) == ~0ULL || aux(AT_UID) != aux(AT_EUID) || aux(AT_GID) != aux(AT_EGID)) {
    _dl_secure = 1;
    static const char *const unsafe[] = {"LD_PRELOAD",      "LD_LIBRARY_PATH",
                                         "LD_DEBUG",        "LD_DEBUG_OUTPUT",
                                         "LD_TRACE_LOADED_OBJECTS", "TMPDIR"};
    for (const char *name : unsafe) _dl_unsetenv(name, envp);
    bind_now = DL_OPEN_BIND_NOW;
  } else {
    _dl_secure = 0;
    if (bind_now_env) bind_now = DL_OPEN_BIND_NOW;
  }

  // 4. Single-thread hooks until the thread library takes over.
  _dl_error_catch_tsd = startup_error_catch_tsd;
  _dl_init_static_tls = _dl_nothread_init_static_tls;

  // 5. The program's load base.
  const auto *phdr = reinterpret_cast<const dl_elf64_phdr *>(aux(AT_PHDR));
  const uint64_t phnum = aux(AT_PHNUM);
  uint64_t load_base = 0;
  for (uint64_t i = 0; i < phnum; ++i)
    if (phdr[i].p_type == DL_PT_PHDR) {
      load_base = aux(AT_PHDR) - phdr[i].p_vaddr;
      break;
    }

  // 6. The debugger's rendezvous record.
  auto *debug = static_cast<dl_r_debug *>(_dl_calloc(1, sizeof(dl_r_debug)));
  if (!debug) _dl_halt();

  // 7. The program's headers, up to its PT_TLS: all checked first, then registered.
  dl_module *program = nullptr;
  dl_program_check checked;
  if (const char *bad = _dl_check_program(&checked, phdr, phnum, load_base, debug))
    program_damaged(bad);
  const uint64_t *info = checked.info;
  uintptr_t relro_addr = 0;
  size_t relro_size = 0;
  uintptr_t map_base = 0;
  bool seen_load = false;
  for (uint64_t i = 0; i < phnum; ++i) {
    const dl_elf64_phdr &ph = phdr[i];
    if (ph.p_type == DL_PT_GNU_RELRO) {
      relro_addr = ph.p_vaddr;
      relro_size = ph.p_memsz;
    } else if (ph.p_type == DL_PT_LOAD && !seen_load) {
      seen_load = true;
      map_base = load_base + ph.p_vaddr;
      if (program) program->map_base = map_base;
    } else if (&ph == checked.dynamic) {
      auto *dynamic = reinterpret_cast<dl_elf64_dyn *>(load_base + ph.p_vaddr);
      if (info[DL_DT_TEXTREL]) make_text_writable(phdr, phnum, load_base);
      program = _dl_add_elf_hash_table(_dl_progname, load_base, info, dynamic, ph.p_filesz);
      program->sym_limit = checked.limits.sym_limit;
      program->gnu_symbias = checked.limits.gnu_symbias;
      program->gnu_chain_limit = checked.limits.gnu_chain_limit;
      program->kind = DL_KIND_PROGRAM;
      program->phnum = phnum;
      program->phdr = phdr;
      _dl_symbol_tables = _dl_append_search_node(&s.last_node, program);
      program->map_base = map_base;
      program->open_flags = bind_now | DL_OPEN_GLOBAL;
      ++program->ref_count;
      if (info[DL_DT_PLTGOT]) {
        auto *got = reinterpret_cast<uint64_t *>(info[DL_DT_PLTGOT]);
        got[1] = reinterpret_cast<uint64_t>(program);
        got[2] = reinterpret_cast<uint64_t>(&_dl_linux_resolve);
      }
      if (info[DL_DI_TLSDESC_GOT])
        *reinterpret_cast<uint64_t *>(load_base + info[DL_DI_TLSDESC_GOT]) =
            reinterpret_cast<uint64_t>(&_dl_tlsdesc_lazy);
    } else if (&ph == checked.interp) {
      char *path = reinterpret_cast<char *>(load_base + ph.p_vaddr);
      loader_record->name = path;
      const char *slash = nullptr;
      for (const char *p = path; *p; ++p)
        if (*p == '/') slash = p;
      char *dir = static_cast<char *>(_dl_malloc(slash ? slash - path + 1 : 1));
      unsigned long n = slash ? static_cast<unsigned long>(slash - path) : 0;
      _dl_memcpy(dir, path, n);
      dir[n] = '\0';
      _dl_ldsopath = dir;
    } else if (ph.p_type == DL_PT_TLS) {
      if (&ph == checked.tls) {
        program->l_tls_blocksize = ph.p_memsz;
        program->l_tls_align = ph.p_align;
        program->l_tls_first_byte = ph.p_align ? ph.p_vaddr % ph.p_align : 0;
        program->l_tls_initimage_size = ph.p_filesz;
        program->l_tls_initimage = reinterpret_cast<void *>(ph.p_vaddr);
        program->l_tls_modid = 1;
        _dl_tls_max_dtv_idx = 1;
      }
      break;
    }
  }
  if (!program) {
    // Nothing to register or relocate: the program was not linked dynamically.
    _dl_dprintf(2, "%s: '%s' is missing a dynamic section\n", _dl_progname, _dl_progname);
    _dl_halt();
  }
  program->relro_addr = relro_addr;
  program->relro_size = relro_size;
  if (program->l_tls_initimage)
    program->l_tls_initimage = static_cast<char *>(program->l_tls_initimage) + load_base;

  // 8-9. Debug settings; no ldd.
  _dl_setup_debug(envp, debug_open);
  if (_dl_getenv("LD_TRACE_LOADED_OBJECTS", envp)) stop("Use the ldd provided by uClibc\n");

  // 10. The rendezvous record.
  debug->r_version = 1;
  debug->r_map = _dl_loaded_modules;
  debug->r_brk = _dl_debug_state;
  debug->r_ldbase = aux(AT_BASE);
  _dl_debug_addr = debug;

  // 11-13. Libraries, initialisation order, the loader itself.
  load_dependencies(s, bind_now);
  _dl_build_init_list(program);
  s.register_loader();

  // 14. Scopes: the global one for the program, a local one for every other module.
  uint32_t count = 0;
  for (dl_module *m = _dl_loaded_modules; m; m = m->next) ++count;
  auto **global = static_cast<dl_module **>(_dl_malloc(count * sizeof(dl_module *)));
  uint32_t i = 0;
  for (dl_module *m = _dl_loaded_modules; m; m = m->next) global[i++] = m;
  program->scope.modules = global;
  program->scope.count = count;
  program->scope.next = nullptr;
  _dl_build_local_scopes(program);

  // 15. The initial thread's TLS; the stack guard.
  init_tls();
  __stack_chk_guard = _dl_setup_stack_chk_guard();

  // 16. Relocation, then the read-only-after-relocation ranges.
  if (_dl_fixup(_dl_symbol_tables, &program->scope, static_cast<int>(bind_now))) _dl_halt();
  for (dl_module *m = _dl_loaded_modules; m; m = m->next)
    if (m->relro_size) _dl_protect_relro(m);

  // 17. TLS images into the initial thread's blocks.
  if (_dl_tls_max_dtv_idx) ++_dl_tls_generation;
  _dl_allocate_tls_init(_dl_tls_thread_pointer());

  // 18. The program's environment pointer.
  dl_sym_ref ref{};
  if (auto *environ_var = reinterpret_cast<char ***>(
          _dl_find_hash("__environ", &program->scope, nullptr, 0, &ref)))
    *environ_var = envp;

  // 19. Text segments get their protection back.
  for (dl_module *m = _dl_loaded_modules; m; m = m->next) _dl_restore_text_protection(m);

  // 20. Initialisers: the program's preinit array, then the libraries in order.
  debug->r_state = 1;
  _dl_debug_state();
  if (program->dynamic_info[DL_DT_PREINIT_ARRAY]) {
    using Fn = void (*)();
    const Fn *array =
        reinterpret_cast<const Fn *>(load_base + program->dynamic_info[DL_DT_PREINIT_ARRAY]);
    for (uint64_t k = 0; k < program->dynamic_info[DL_DT_PREINIT_ARRAYSZ] / sizeof(Fn); ++k)
      array[k]();
  }
  _dl_run_init_list();

  // 21. From here on the loader allocates through the C library, if there is one.
  struct Hook {
    const char *name;
    void **slot;
  };
  const Hook hooks[] = {
      {"malloc", reinterpret_cast<void **>(&_dl_malloc_function)},
      {"calloc", reinterpret_cast<void **>(&_dl_calloc_function)},
      {"realloc", reinterpret_cast<void **>(&_dl_realloc_function)},
      {"free", reinterpret_cast<void **>(&_dl_free_function)},
      {"memalign", reinterpret_cast<void **>(&_dl_memalign_function)},
  };
  for (const Hook &h : hooks)
    *h.slot = _dl_find_hash(h.name, &program->scope, nullptr, DL_CLASS_JMP_SLOT, nullptr);

  // 22. Consistent again; hand off.
  debug->r_state = 0;
  _dl_debug_state();
  return aux(AT_ENTRY);
}

}  // extern "C"
