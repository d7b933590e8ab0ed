// The dlopen family: libraries loaded, searched and unloaded while the program runs. A
// load takes the start-up path (search and checks, mapping, registration, scopes, TLS
// slots, relocation, init order); a failure at any step takes back everything the call
// did. A handle is the library's module record. Every call holds the loader's lock.
#include <ldso/dl_core.h>
#include <vq/sys/syscall.h>

extern "C" {
extern unsigned char _dl_load_lock[40];
extern int (*_dl_rtld_lock_recursive)(void *lock);
extern int (*_dl_rtld_unlock_recursive)(void *lock);

struct dl_info_record {
  const char *dli_fname;
  void *dli_fbase;
  const char *dli_sname;
  void *dli_saddr;
};
VQ_SIZE_IS(dl_info_record, 32);

void *dlopen(const char *file, int mode);
int dlclose(void *handle);
void *dlsym(void *handle, const char *name);
char *dlerror(void);
int dladdr(const void *address, dl_info_record *info);
int dlinfo(void *handle, int request, void *arg);
void _dl_fini_opened(void);
}

namespace {

enum : int {
  Rtld_binding_mask = 0x3,
  Rtld_now = 0x2,
  Rtld_noload = 0x4,
  Rtld_global = 0x100,
  Rtld_nodelete = 0x1000,
  Di_linkmap = 2,
  Di_origin = 6,
  Di_tls_modid = 9,
  Di_tls_data = 10,
};
void *const Rtld_next = reinterpret_cast<void *>(-1L);

// Debugger rendezvous states.
enum : int32_t { Rt_consistent = 0, Rt_add = 1, Rt_delete = 2 };

struct Lock {
  Lock() {
    if (_dl_rtld_lock_recursive) _dl_rtld_lock_recursive(_dl_load_lock);
  }
  ~Lock() {
    if (_dl_rtld_unlock_recursive) _dl_rtld_unlock_recursive(_dl_load_lock);
  }
};

// ---- Error texts ----------------------------------------------------------------------
// The loader's messages to descriptor 2 are kept while a call runs; a failing call leaves
// them in the calling thread's error slot. A message carries a flag byte before its text:
// whether it came from the C library's allocator (only those are freed) and whether
// dlerror has returned it already.
enum : char { Msg_from_libc = 1, Msg_reported = 2 };

char captured[512];
unsigned long captured_len;

void capture(const char *text, unsigned long len) {
  for (unsigned long i = 0; i < len && captured_len < sizeof captured - 1; ++i)
    captured[captured_len++] = text[i];
}

char **error_slot() { return reinterpret_cast<char **>(_dl_error_catch_tsd()); }

void drop_message(char *text) {
  if (text && (text[-1] & Msg_from_libc)) _dl_free(text - 1);
}

// The captured text without its leading and trailing line feeds becomes the thread's error.
void keep_captured() {
  unsigned long from = 0, to = captured_len;
  while (from < to && captured[from] == '\n') ++from;
  while (to > from && captured[to - 1] == '\n') --to;
  if (from == to) return;
  const bool from_libc = _dl_free_function != nullptr;
  char *m = static_cast<char *>(_dl_malloc(to - from + 2));
  if (!m) return;
  m[0] = from_libc ? Msg_from_libc : 0;
  _dl_memcpy(m + 1, captured + from, to - from);
  m[to - from + 1] = '\0';
  char **slot = error_slot();
  drop_message(*slot);
  *slot = m + 1;
}

// Messages are kept from construction to finish(); nested calls (an initialiser calling
// dlopen) start after the outer one has finished.
struct Capture {
  void (*saved)(const char *, unsigned long);
  Capture() : saved(_dl_message_sink) {
    captured_len = 0;
    _dl_message_sink = capture;
  }
  void finish(bool failed) {
    _dl_message_sink = saved;
    if (failed) keep_captured();
    captured_len = 0;
  }
};

// ---- Owned arrays of module pointers ----------------------------------------------------
struct Module_array {
  dl_module **items = nullptr;
  uint32_t count = 0, capacity = 0;
  bool from_libc = false;

  bool reserve(uint32_t n) {
    if (n <= capacity) return true;
    uint32_t cap = n < 8 ? 8 : n * 2;
    auto **p = static_cast<dl_module **>(_dl_malloc(cap * sizeof(dl_module *)));
    if (!p) return false;
    if (count) _dl_memcpy(p, items, count * sizeof(dl_module *));
    dl_module **old = items;
    const bool old_from_libc = from_libc;
    items = p;
    capacity = cap;
    from_libc = _dl_free_function != nullptr;
    if (old && old_from_libc) _dl_free(old);
    return true;
  }
  bool contains(const dl_module *m) const {
    for (uint32_t i = 0; i < count; ++i)
      if (items[i] == m) return true;
    return false;
  }
  void remove(const dl_module *m) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < count; ++i)
      if (items[i] != m) items[k++] = items[i];
    count = k;
  }
};

Module_array opened;        // libraries dlopen loaded and initialised, in init order

dl_module *program() { return _dl_loaded_modules; }

bool is_loaded(const dl_module *h) {
  for (dl_module *m = _dl_loaded_modules; m; m = m->next)
    if (m == h) return true;
  return false;
}

// A copy of the global scope as lazy binding reads it (dl_core.h): made once, never changed.
struct Scope_copy {
  dl_scope scope;
  bool from_libc;
};

Scope_copy startup_scope;      // what start-up built, kept for when memory runs out
Scope_copy *published;         // the copy in _dl_scope_published

// Lazy binding in other threads may still read what was replaced: wait till none does.
void wait_for_readers() {
  while (__atomic_load_n(&_dl_scope_readers, __ATOMIC_SEQ_CST) != 0)
    vq_ipc_sleep(1000);  // 1 ms (relative timeout: mantissa 1000, exponent 0)
}

void publish(Scope_copy *c, bool free_old = true) {
  Scope_copy *old = published;
  published = c;
  __atomic_store_n(&_dl_scope_published, &c->scope, __ATOMIC_SEQ_CST);
  program()->scope.modules = c->scope.modules;
  program()->scope.count = c->scope.count;
  wait_for_readers();
  if (free_old && old && old != &startup_scope && old->from_libc) _dl_free(old);
}

// The global scope is every module in list order, up to `last` when given, but those in
// `gone`; the global bit decides who sees whom. When this returns, no lookup sees a module
// left out any more.
bool rebuild_global_scope(const Module_array *gone = nullptr, const dl_module *last = nullptr) {
  auto kept = [&](const dl_module *m) { return !gone || !gone->contains(m); };
  if (!published) {
    startup_scope.scope = program()->scope;
    published = &startup_scope;
  }
  uint32_t n = 0;
  for (dl_module *m = _dl_loaded_modules; m; m = m == last ? nullptr : m->next)
    if (kept(m)) ++n;
  auto *c = static_cast<Scope_copy *>(_dl_malloc(sizeof(Scope_copy) + n * sizeof(dl_module *)));
  if (!c) {
    if (!gone && !last) return false;
    // Dropping modules must not fail: the start-up scope serves while the current copy
    // shrinks in place, unseen.
    Scope_copy *current = published;
    if (current == &startup_scope) return true;
    publish(&startup_scope, false);
    uint32_t i = 0;
    for (dl_module *m = _dl_loaded_modules; m; m = m == last ? nullptr : m->next)
      if (kept(m)) current->scope.modules[i++] = m;
    current->scope.count = i;
    publish(current, false);
    return true;
  }
  c->from_libc = _dl_free_function != nullptr;
  c->scope.modules = reinterpret_cast<dl_module **>(c + 1);
  c->scope.next = nullptr;
  uint32_t i = 0;
  for (dl_module *m = _dl_loaded_modules; m; m = m == last ? nullptr : m->next)
    if (kept(m)) c->scope.modules[i++] = m;
  c->scope.count = n;
  publish(c);
  return true;
}

void rendezvous(int32_t state) {
  if (_dl_debug_addr) _dl_debug_addr->r_state = state;
  _dl_debug_state();
}

dl_module *loader_module() {
  for (dl_module *m = _dl_loaded_modules; m; m = m->next)
    if (m->kind == DL_KIND_LOADER) return m;
  return nullptr;
}

// Only libraries that dlopen loaded go away again, and never those marked to stay.
bool unloadable(const dl_module *m) {
  return m->kind == DL_KIND_LIBRARY && !(m->open_flags & DL_OPEN_NODELETE) && opened.contains(m);
}

// The reservation of a library: its PT_LOAD range, page-rounded (the headers are read
// from the mapping itself, so before it goes).
uint64_t mapped_size(const dl_module *m) {
  const auto *ph = static_cast<const dl_elf64_phdr *>(m->phdr);
  bool any = false;
  uint64_t low = 0, high = 0;
  for (uint64_t i = 0; i < m->phnum; ++i) {
    if (ph[i].p_type != DL_PT_LOAD) continue;
    uint64_t lo = dl_page_down(ph[i].p_vaddr), hi = dl_page_up(ph[i].p_vaddr + ph[i].p_memsz);
    if (!any || lo < low) low = lo;
    if (!any || hi > high) high = hi;
    any = true;
  }
  return any ? high - low : 0;
}

dl_slotinfo *slot_of(size_t modid) {
  dl_slotinfo_list *l = _dl_tls_dtv_slotinfo_list;
  while (l && modid >= l->len) {
    modid -= l->len;
    l = l->next;
  }
  return l ? &l->slotinfo[modid] : nullptr;
}

// The module's TLS index is given up: its slot names nobody from a new generation on (each
// thread frees its block when it catches up; the calling thread does so now), the highest
// free indices are handed out again, and a static block at the end of the used part of the
// static area is given back.
void release_tls(dl_module *m) {
  const size_t modid = m->l_tls_modid;
  if (!modid) return;
  dl_slotinfo *s = slot_of(modid);
  if (s && s->map == m) {
    s->map = nullptr;
    s->gen = ++_dl_tls_generation;
    _dl_update_slotinfo(modid);
  }
  while (_dl_tls_max_dtv_idx > _dl_tls_static_nelem) {
    dl_slotinfo *top = slot_of(_dl_tls_max_dtv_idx);
    if (top && top->map) break;
    --_dl_tls_max_dtv_idx;
  }
  if (m->l_tls_offset &&
      static_cast<size_t>(m->l_tls_offset) + m->l_tls_blocksize == _dl_tls_static_used)
    _dl_tls_static_used = static_cast<size_t>(m->l_tls_offset);
}

// Out of the module list and the search list, unmapped and freed.
void remove_module(dl_module *m) {
  release_tls(m);
  if (m->prev) m->prev->next = m->next;
  if (m->next) m->next->prev = m->prev;
  for (dl_search_node *n = _dl_symbol_tables; n; n = n->next) {
    if (n->module != m) continue;
    if (n->prev) n->prev->next = n->next;
    if (n->next) n->next->prev = n->prev;
    _dl_free(n);
    break;
  }
  const uint64_t size = mapped_size(m);
  if (size && _dl_sys.munmap) _dl_sys.munmap(reinterpret_cast<void *>(m->map_base), size);
  for (dl_dep_node *d = m->deps; d;) {
    dl_dep_node *next = d->next;
    _dl_free(d);
    d = next;
  }
  if (auto *t = static_cast<dl_tlsdesc_table *>(m->l_tls_desc_table)) {
    for (size_t i = 0; i < t->size; ++i) _dl_free(t->entries[i]);
    _dl_free(t->entries);
    _dl_free(t);
  }
  _dl_free(m->scope.modules);
  _dl_free(m->name);
  _dl_free(m);
}

bool is_new(const dl_module *m, const dl_module *old_tail) {
  for (const dl_module *p = old_tail->next; p; p = p->next)
    if (p == m) return true;
  return false;
}

// Takes back a failed load: the references its new modules took on older ones, then the
// new modules themselves, last first.
void roll_back(dl_module *old_tail) {
  for (dl_module *m = old_tail->next; m; m = m->next)
    for (dl_dep_node *d = m->deps; d; d = d->next)
      if (!is_new(d->module, old_tail) && d->module->ref_count) --d->module->ref_count;
  rebuild_global_scope(nullptr, old_tail);
  dl_module *last = old_tail;
  while (last->next) last = last->next;
  while (last != old_tail) {
    dl_module *prev = last->prev;
    remove_module(last);
    last = prev;
  }
}

bool out_of_memory() {
  _dl_dprintf(2, "%s: out of memory\n", _dl_progname);
  return false;
}

// The needed libraries of every new module, breadth first as at start-up.
bool load_needed(dl_module *first, dl_search_node **last_node, uint64_t flags,
                 dl_module *old_tail) {
  for (dl_module *m = first; m; m = m->next) {
    const dl_elf64_dyn *cursor = m->dynamic;
    char buf[DL_NAME_MAX + 1];
    char *name;
    int is_loader;
    while (int r = _dl_next_needed(m, &cursor, buf, &name, &is_loader)) {
      if (r < 0) return false;
      dl_module *found;
      if (is_loader && loader_module()) {
        found = loader_module();
        ++found->ref_count;
      } else {
        found = _dl_load_shared_library(0, last_node, m, name, 0);
        if (!found) {
          _dl_dprintf(2, "%s: can't load library '%s'\n", _dl_progname, name);
          return false;
        }
      }
      if (!_dl_add_dep(m, found)) {
        if (found->ref_count) --found->ref_count;
        return false;
      }
      if (is_new(found, old_tail)) found->open_flags |= flags;
    }
  }
  return true;
}

// The new modules relocated; a damaged table found on the way ends the walk here, its
// message written, and the load is taken back like any other failure.
bool relocate(dl_search_node *first_node, dl_scope *chain, int now_flag) {
  void *recovery[5];
  if (__builtin_setjmp(recovery)) {
    _dl_relocation_recovery = nullptr;
    return false;
  }
  _dl_relocation_recovery = recovery;
  const int unresolved = _dl_fixup(first_node, chain, now_flag);
  _dl_relocation_recovery = nullptr;
  return unresolved == 0;
}

// Everything after loading: scopes, TLS slots, relocation, protection. False on failure,
// with the loader's message written.
bool link_new(dl_module *root, dl_search_node *first_node, int now_flag) {
  if (!rebuild_global_scope()) return out_of_memory();
  for (dl_module *m = root; m; m = m->next)
    if (_dl_build_local_scope(m) != 0) return out_of_memory();
  // New TLS modules get their slots first, so that a static block placed during
  // relocation is entered into an up-to-date DTV.
  for (dl_module *m = root; m; m = m->next)
    if (m->l_tls_modid) _dl_add_to_slotinfo(m);
  dl_scope chain = program()->scope;
  chain.next = &root->scope;
  if (!relocate(first_node, &chain, now_flag)) return false;
  for (dl_module *m = root; m; m = m->next) {
    if (m->relro_size) _dl_protect_relro(m);
    _dl_restore_text_protection(m);
    if (m->l_tls_needs_init) {
      _dl_update_slotinfo(m->l_tls_modid);
      _dl_init_static_tls(m);
      m->l_tls_needs_init = 0;
    }
  }
  return true;
}

// RTLD_NOW on a library loaded lazily before: the jump slots still unbound in it and in the
// libraries of its local scope that dlopen loaded are bound now. False, with the loader's
// message, when a symbol cannot be found (the slots found are bound, the rest stay lazy).
bool bind_now(dl_module *root) {
  dl_scope chain = program()->scope;
  chain.next = &root->scope;
  for (uint32_t i = 0; i < root->scope.count; ++i) {
    dl_module *m = root->scope.modules[i];
    if ((m->open_flags & DL_OPEN_BIND_NOW) || !opened.contains(m)) continue;
    dl_search_node *node = _dl_symbol_tables;
    while (node && node->module != m) node = node->next;
    if (!node) continue;
    dl_search_node one = *node;
    one.next = nullptr;
    const uint64_t flags = m->open_flags;
    if (!relocate(&one, &chain, DL_OPEN_BIND_NOW)) {
      m->open_flags = flags;
      return false;
    }
  }
  return true;
}

// The library's local scope joins the global one.
void make_global(dl_module *root) {
  for (uint32_t i = 0; i < root->scope.count; ++i)
    root->scope.modules[i]->open_flags |= DL_OPEN_GLOBAL;
}

// Initialisers of the new modules, dependencies first; each joins the list that exit
// finalises. Runs with the lock held but without capturing messages.
void initialise(dl_module *root) {
  uint32_t n = 0;
  dl_module *last = root;
  for (dl_module *m = root; m; m = m->next, ++n) last = m;
  auto **list = static_cast<dl_module **>(_dl_malloc(n * sizeof(dl_module *)));
  if (!list || !opened.reserve(opened.count + n)) {
    // Without memory to order them, load order reversed still puts dependencies first;
    // such modules are not finalised at exit.
    for (dl_module *m = last;; m = m->prev) {
      _dl_init_module(m);
      if (m == root) break;
    }
    _dl_free(list);
    return;
  }
  uint32_t i = 0;
  for (dl_module *m = root; m; m = m->next) list[i++] = m;
  _dl_sort_init_list(list, n);
  for (i = n; i > 0; --i) {
    opened.items[opened.count++] = list[i - 1];
    _dl_init_module(list[i - 1]);
  }
  _dl_free(list);
}

void *open_locked(const char *file, int mode, dl_module **init_root) {
  if ((mode & Rtld_binding_mask) == 0) {
    _dl_dprintf(2, "%s: invalid mode for dlopen(): %x\n", _dl_progname,
                static_cast<uint64_t>(static_cast<unsigned>(mode)));
    return nullptr;
  }
  if (!file) return program();
  if (!program()) return nullptr;

  dl_module *old_tail = program();
  while (old_tail->next) old_tail = old_tail->next;
  dl_search_node *last_node = _dl_symbol_tables;
  while (last_node && last_node->next) last_node = last_node->next;
  dl_search_node *const old_last = last_node;
  const size_t old_max_idx = _dl_tls_max_dtv_idx;

  rendezvous(Rt_add);
  char buf[DL_NAME_MAX + 1];
  char *name;
  const char *component = _dl_needed_component(file, buf, sizeof buf, &name);
  dl_module *root;
  if (_dl_strcmp(component, DL_LOADER_NAME) == 0 && loader_module()) {
    root = loader_module();
    ++root->ref_count;
  } else {
    root = _dl_load_shared_library(mode & Rtld_noload ? DL_LOAD_NO_LOAD : 0, &last_node, nullptr,
                                   name, 0);
  }
  if (!root) {
    // A library that is not loaded is no error for RTLD_NOLOAD.
    if (!(mode & Rtld_noload))
      _dl_dprintf(2, "%s: can't load library '%s'\n", _dl_progname, file);
    rendezvous(Rt_consistent);
    return nullptr;
  }

  if (is_new(root, old_tail)) {
    const uint64_t flags = static_cast<uint64_t>(mode & Rtld_now) |
                           (program()->open_flags & DL_OPEN_BIND_NOW) |
                           (mode & Rtld_global ? DL_OPEN_GLOBAL : 0);
    root->open_flags |= flags;
    const int now_flag = static_cast<int>(flags & DL_OPEN_BIND_NOW);
    if (!load_needed(root, &last_node, flags, old_tail) ||
        !link_new(root, old_last->next, now_flag)) {
      roll_back(old_tail);
      _dl_tls_max_dtv_idx = old_max_idx < _dl_tls_max_dtv_idx ? old_max_idx : _dl_tls_max_dtv_idx;
      rendezvous(Rt_consistent);
      return nullptr;
    }
    // Memory from the loader's own heap cannot be given back to the C library's allocator:
    // what dlopen loads before the hand-over stays.
    if (!_dl_free_function)
      for (dl_module *m = root; m; m = m->next) m->open_flags |= DL_OPEN_NODELETE;
    *init_root = root;
  } else if ((mode & Rtld_now) && !bind_now(root)) {
    if (root->ref_count > 1) --root->ref_count;
    rendezvous(Rt_consistent);
    return nullptr;
  }
  if (mode & Rtld_global) make_global(root);
  if ((mode & Rtld_nodelete) && root->kind == DL_KIND_LIBRARY) {
    root->open_flags |= DL_OPEN_NODELETE;
  }
  rendezvous(Rt_consistent);
  return root;
}

// The module whose segments hold `address`, or null.
dl_module *module_at(uintptr_t address) {
  for (dl_module *m = _dl_loaded_modules; m; m = m->next) {
    const auto *ph = static_cast<const dl_elf64_phdr *>(m->phdr);
    if (!ph) continue;
    for (uint64_t i = 0; i < m->phnum; ++i) {
      if (ph[i].p_type != DL_PT_LOAD) continue;
      const uint64_t start = m->load_base + ph[i].p_vaddr;
      if (address >= start && address < start + ph[i].p_memsz) return m;
    }
  }
  return nullptr;
}

bool valid_handle(void *handle, const char *call) {
  if (handle && is_loaded(static_cast<dl_module *>(handle))) return true;
  _dl_dprintf(2, "%s: %s: invalid handle %p\n", _dl_progname, call, handle);
  return false;
}

// The symbol's address for the calling thread (a thread-local one in its block).
void *symbol_address(const dl_sym_ref &ref, char *value) {
  if (dl_sym_type(ref.sym) != DL_STT_TLS) return value;
  dl_tls_index ti = {ref.module->l_tls_modid, ref.sym->st_value};
  return __tls_get_addr(&ti);
}

void *sym_locked(void *handle, const char *name, uintptr_t caller_pc) {
  dl_module *caller = module_at(caller_pc);
  if (!caller) caller = program();
  dl_scope empty = {nullptr, 0, nullptr};
  dl_scope local, chain;
  dl_scope *scope;
  dl_module *requesting = caller;
  if (handle == nullptr) {
    // The global scope as the caller sees it, then the caller's own dependencies.
    scope = _dl_lookup_chain(caller, &chain);
  } else if (handle == Rtld_next) {
    // What comes after the caller: in the global scope, or in its local one when it is
    // not global itself.
    dl_scope &global = program()->scope;
    uint32_t at = 0;
    while (at < global.count && global.modules[at] != caller) ++at;
    if (at == global.count) {
      _dl_dprintf(2, "%s: RTLD_NEXT used in code not dynamically loaded\n", _dl_progname);
      return nullptr;
    }
    chain = {global.modules + at + 1, global.count - at - 1, nullptr};
    if (!(caller->open_flags & DL_OPEN_GLOBAL) && caller->scope.count > 1) {
      local = {caller->scope.modules + 1, caller->scope.count - 1, nullptr};
      chain.next = &local;
    }
    scope = &chain;
  } else {
    if (!valid_handle(handle, "dlsym")) return nullptr;
    dl_module *m = static_cast<dl_module *>(handle);
    if (m == program()) {
      scope = &m->scope;
      requesting = m;
    } else {
      // The library's local scope, whole: it follows an empty global part.
      empty.next = &m->scope;
      scope = &empty;
      requesting = m;
    }
  }
  dl_sym_ref ref = {nullptr, nullptr};
  char *value = _dl_find_hash(name, scope, requesting, 0, &ref);
  if (!ref.sym) {
    const char *who = handle && handle != Rtld_next ? static_cast<dl_module *>(handle)->name
                                                     : _dl_progname;
    _dl_dprintf(2, "%s: can't resolve symbol '%s'\n", who, name);
    return nullptr;
  }
  return symbol_address(ref, value);
}

// Symbols of a module: the SysV chain count, or the end of the last GNU hash chain.
uint32_t symbol_count(const dl_module *m) {
  if (!m->gnu_bitmask) return m->chain_count;
  uint32_t last = 0;
  for (uint32_t b = 0; b < m->bucket_count; ++b)
    if (m->chain_table[b] > last) last = m->chain_table[b];
  if (!last || last < m->gnu_symbias) return 0;
  // A chain that does not end inside the table ends at the table's end.
  while (last < m->gnu_chain_limit && !(m->elf_buckets[last] & 1)) ++last;
  return last < m->gnu_chain_limit ? last + 1 : m->gnu_chain_limit;
}

}  // namespace

extern "C" {

void *dlopen(const char *file, int mode) {
  Lock lock;
  Capture capture;
  dl_module *init_root = nullptr;
  void *h = open_locked(file, mode, &init_root);
  capture.finish(h == nullptr);
  if (init_root) initialise(init_root);
  return h;
}

int dlclose(void *handle) {
  Lock lock;
  Capture capture;
  if (!valid_handle(handle, "dlclose")) {
    capture.finish(true);
    return -1;
  }
  capture.finish(false);
  auto *m = static_cast<dl_module *>(handle);
  if (!unloadable(m)) {
    // Start-up libraries, the program, the loader and libraries that stay keep at least
    // the references they started with.
    if (m->kind == DL_KIND_LIBRARY && m->ref_count > 1) --m->ref_count;
    return 0;
  }
  if (m->ref_count && --m->ref_count) return 0;

  // The module and every dependency whose last reference it held.
  Module_array gone;
  if (!gone.reserve(8)) return 0;
  gone.items[gone.count++] = m;
  for (uint32_t i = 0; i < gone.count; ++i) {
    for (dl_dep_node *d = gone.items[i]->deps; d; d = d->next) {
      dl_module *dep = d->module;
      if (dep->ref_count) --dep->ref_count;
      if (dep->ref_count || !unloadable(dep) || gone.contains(dep)) continue;
      if (!gone.reserve(gone.count + 1)) break;
      gone.items[gone.count++] = dep;
    }
  }
  // Finalisers in the reverse order of the initialisers.
  for (uint32_t i = opened.count; i > 0; --i)
    if (gone.contains(opened.items[i - 1])) _dl_fini_module(opened.items[i - 1]);
  rendezvous(Rt_delete);
  rebuild_global_scope(&gone);
  for (uint32_t i = 0; i < gone.count; ++i) {
    opened.remove(gone.items[i]);
    remove_module(gone.items[i]);
  }
  rendezvous(Rt_consistent);
  if (gone.from_libc) _dl_free(gone.items);
  return 0;
}

void *dlsym(void *handle, const char *name) {
  const uintptr_t caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  Lock lock;
  Capture capture;
  void *p = sym_locked(handle, name, caller);
  // A symbol whose value is 0 is found, but looks like a failure to the caller.
  capture.finish(captured_len != 0);
  return p;
}

char *dlerror(void) {
  char **slot = error_slot();
  char *m = *slot;
  if (!m) return nullptr;
  if (m[-1] & Msg_reported) {
    // Returned once already: this call finds no new error.
    drop_message(m);
    *slot = nullptr;
    return nullptr;
  }
  m[-1] = static_cast<char>(m[-1] | Msg_reported);
  return m;
}

int dladdr(const void *address, dl_info_record *info) {
  Lock lock;
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  dl_module *m = module_at(a);
  if (!m) return 0;
  info->dli_fname = m->name;
  info->dli_fbase = reinterpret_cast<void *>(m->map_base);
  info->dli_sname = nullptr;
  info->dli_saddr = nullptr;
  const auto *symtab = reinterpret_cast<const dl_elf64_sym *>(m->dynamic_info[DL_DT_SYMTAB]);
  const char *strtab = reinterpret_cast<const char *>(m->dynamic_info[DL_DT_STRTAB]);
  if (!symtab || !strtab) return 1;
  uint32_t n = symbol_count(m);
  if (n > m->sym_limit) n = m->sym_limit;
  uintptr_t best = 0;
  for (uint32_t i = 1; i < n; ++i) {
    const dl_elf64_sym &s = symtab[i];
    const unsigned type = dl_sym_type(&s);
    if (s.st_shndx == DL_SHN_UNDEF || s.st_value == 0 || type == DL_STT_TLS ||
        type == DL_STT_SECTION || type == DL_STT_FILE || s.st_name >= m->dynamic_info[DL_DT_STRSZ])
      continue;
    const uintptr_t at = m->load_base + s.st_value;
    if (at > a || at < best) continue;
    best = at;
    info->dli_sname = strtab + s.st_name;
    info->dli_saddr = reinterpret_cast<void *>(at);
  }
  return 1;
}

int dlinfo(void *handle, int request, void *arg) {
  Lock lock;
  Capture capture;
  if (!valid_handle(handle, "dlinfo")) {
    capture.finish(true);
    return -1;
  }
  auto *m = static_cast<dl_module *>(handle);
  int r = 0;
  switch (request) {
    case Di_linkmap:
      *static_cast<dl_module **>(arg) = m;
      break;
    case Di_origin: {
      const char *slash = nullptr;
      for (const char *p = m->name; *p; ++p)
        if (*p == '/') slash = p;
      const unsigned long n = slash ? static_cast<unsigned long>(slash - m->name) : 1;
      _dl_memcpy(arg, slash ? m->name : ".", n);
      static_cast<char *>(arg)[n] = '\0';
      break;
    }
    case Di_tls_modid:
      *static_cast<size_t *>(arg) = m->l_tls_modid;
      break;
    case Di_tls_data: {
      void *block = nullptr;
      if (m->l_tls_modid) {
        _dl_update_slotinfo(m->l_tls_modid);
        dl_dtv_entry *dtv = *static_cast<dl_dtv_entry **>(_dl_tls_thread_pointer());
        if (m->l_tls_modid <= dtv[-1].counter && dtv[m->l_tls_modid].pointer != DL_TLS_UNALLOCATED)
          block = dtv[m->l_tls_modid].pointer;
      }
      *static_cast<void **>(arg) = block;
      break;
    }
    default:
      _dl_dprintf(2, "%s: dlinfo: unsupported request %i\n", _dl_progname, request);
      r = -1;
  }
  capture.finish(r != 0);
  return r;
}

void _dl_fini_opened(void) {
  Lock lock;
  for (uint32_t i = opened.count; i > 0; --i) _dl_fini_module(opened.items[i - 1]);
}

}  // extern "C"
