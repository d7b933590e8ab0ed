// The order of the libraries' initialisers and finalisers: a dependency sort of the
// initialisation list, the init pass (last position first) and _dl_fini (first first).
#include <ldso/dl_core.h>

dl_module **_dl_init_list = nullptr;
unsigned long _dl_init_list_count = 0;
// The libraries that dlopen loaded and initialised, finalised first at exit (with dlopen).
extern "C" __attribute__((weak)) void _dl_fini_opened(void);

namespace {

using Fn = void (*)();

bool depends_on(const dl_module *m, const dl_module *target) {
  for (const dl_dep_node *d = m->deps; d != nullptr; d = d->next)
    if (d->module == target) return true;
  return false;
}

Fn rebased_fn(const dl_module *m, uint64_t value) {
  return reinterpret_cast<Fn>(static_cast<uintptr_t>(m->load_base + value));
}

const Fn *rebased_array(const dl_module *m, unsigned index) {
  return reinterpret_cast<const Fn *>(
      static_cast<uintptr_t>(m->load_base + m->dynamic_info[index]));
}

uint32_t array_count(const dl_module *m, unsigned size_index) {
  return static_cast<uint32_t>(m->dynamic_info[size_index] / sizeof(Fn));
}

}  // namespace

void _dl_sort_init_list(dl_module **list, unsigned long count) {
  for (unsigned long i = count - 1; count > 2 && i >= 2; --i) {
    unsigned long candidate = i;
    // Without a cycle every move reaches a new position among 1 .. i-1; after i moves a
    // position has repeated, so the search stops at the candidate it has then.
    unsigned long moves = 0;
    for (unsigned long j = i - 1; j >= 1 && moves < i; --j) {
      if (j != candidate && depends_on(list[candidate], list[j])) {
        candidate = j;
        ++moves;
        j = i;  // the loop's decrement starts it again at i - 1
      }
    }
    if (candidate != i) {
      if (_dl_debug)
        _dl_dprintf(_dl_debug_file, "%s:%i: Swap %s at %d and %s at %d in INIT/FINI list\n",
                    "_dl_lib_deps_swap", 347, list[candidate]->name, static_cast<int>(candidate),
                    list[i]->name, static_cast<int>(i));
      dl_module *t = list[candidate];
      list[candidate] = list[i];
      list[i] = t;
    }
  }
  if (_dl_debug) {
    _dl_dprintf(_dl_debug_file, "\nINIT/FINI order and dependencies:\n");
    for (unsigned long i = 0; i < count; ++i) {
      _dl_dprintf(_dl_debug_file, "lib: %s has deps:\n", list[i]->name);
      for (const dl_dep_node *d = list[i]->deps; d != nullptr; d = d->next)
        _dl_dprintf(_dl_debug_file, " %s ", d->module->name);
      _dl_dprintf(_dl_debug_file, "\n");
    }
  }
}

void _dl_build_init_list(dl_module *program) {
  _dl_init_list = nullptr;
  _dl_init_list_count = 0;
  if (program == nullptr) return;
  unsigned long n = 0;
  for (dl_module *m = program->next; m != nullptr; m = m->next) ++n;
  if (n == 0) return;
  auto **list = static_cast<dl_module **>(_dl_malloc(n * sizeof(dl_module *)));
  if (list == nullptr) return;
  unsigned long i = 0;
  for (dl_module *m = program->next; m != nullptr; m = m->next) list[i++] = m;
  _dl_sort_init_list(list, n);
  _dl_init_list = list;
  _dl_init_list_count = n;
}

void _dl_run_init_array(dl_module *module) {
  if (module->dynamic_info[DL_DT_INIT_ARRAY] == 0) return;
  const Fn *array = rebased_array(module, DL_DT_INIT_ARRAY);
  const uint32_t n = array_count(module, DL_DT_INIT_ARRAYSZ);
  for (uint32_t i = 0; i < n; ++i) array[i]();
}

void _dl_run_fini_array(dl_module *module) {
  if (module->dynamic_info[DL_DT_FINI_ARRAY] == 0) return;
  const Fn *array = rebased_array(module, DL_DT_FINI_ARRAY);
  for (uint32_t i = array_count(module, DL_DT_FINI_ARRAYSZ); i > 0; --i) array[i - 1]();
}

void _dl_app_init_array(void) {
  if (_dl_loaded_modules != nullptr) _dl_run_init_array(_dl_loaded_modules);
}

void _dl_app_fini_array(void) {
  if (_dl_loaded_modules != nullptr) _dl_run_fini_array(_dl_loaded_modules);
}

void _dl_init_module(dl_module *m) {
  if (m->state_flags & DL_STATE_INIT_DONE) return;
  m->state_flags |= DL_STATE_INIT_DONE;
  if (m->dynamic_info[DL_DT_INIT] != 0) {
    if (_dl_debug)
      _dl_dprintf(_dl_debug_file, "%s:%i: calling INIT: %s\n\n", "_dl_get_ready_to_run", 1501,
                  m->name);
    rebased_fn(m, m->dynamic_info[DL_DT_INIT])();
  }
  _dl_run_init_array(m);
}

void _dl_fini_module(dl_module *m) {
  if (m->state_flags & DL_STATE_FINI_DONE) return;
  m->state_flags |= DL_STATE_FINI_DONE;
  _dl_run_fini_array(m);
  if (m->dynamic_info[DL_DT_FINI] != 0) {
    if (_dl_debug)
      _dl_dprintf(_dl_debug_file, "%s:%i: \ncalling FINI: %s\n\n", "_dl_fini", 327, m->name);
    rebased_fn(m, m->dynamic_info[DL_DT_FINI])();
  }
}

void _dl_run_init_list(void) {
  for (unsigned long i = _dl_init_list_count; i > 0; --i) {
    dl_module *m = _dl_init_list[i - 1];
    m->deps = nullptr;  // the nodes live in the start-up frame
    _dl_init_module(m);
  }
}

void _dl_fini(void) {
  // Libraries loaded later were initialised after the start-up ones: they go first.
  if (_dl_fini_opened) _dl_fini_opened();
  // Re-entered from the loader's own finalisation array: the bits keep every module once.
  for (unsigned long i = 0; i < _dl_init_list_count; ++i) _dl_fini_module(_dl_init_list[i]);
}
