// The local scope of each library: the module, then its dependencies depth first in
// pre-order over the deps lists, each module once. Nothing looks symbols up in them; they
// stay in the records for the users of the module list.
#include <ldso/dl_core.h>

namespace {

// Iterative, so a long dependency chain cannot exhaust the loader's stack: an explicit
// stack of dependency-list positions, one per module on the current path.
unsigned long collect(dl_module *root, dl_module **out, const dl_dep_node **stack) {
  unsigned long n = 0, depth = 0;
  out[n++] = root;
  root->state_flags |= DL_STATE_VISITED;
  stack[depth++] = root->deps;
  while (depth) {
    const dl_dep_node *d = stack[depth - 1];
    if (!d) {
      --depth;
      continue;
    }
    stack[depth - 1] = d->next;
    dl_module *m = d->module;
    if (m->state_flags & DL_STATE_VISITED) continue;
    m->state_flags |= DL_STATE_VISITED;
    out[n++] = m;
    stack[depth++] = m->deps;
  }
  return n;
}

}  // namespace

void _dl_build_local_scopes(dl_module *program) {
  unsigned long count = 0;
  for (dl_module *m = program; m; m = m->next) ++count;
  auto **scratch = static_cast<dl_module **>(_dl_malloc(count * sizeof(dl_module *)));
  auto **stack = static_cast<const dl_dep_node **>(_dl_malloc(count * sizeof(dl_dep_node *)));
  for (dl_module *m = program->next; m; m = m->next) {
    unsigned long n = collect(m, scratch, stack);
    auto **modules = static_cast<dl_module **>(_dl_malloc(n * sizeof(dl_module *)));
    _dl_memcpy(modules, scratch, n * sizeof(dl_module *));
    m->scope.modules = modules;
    m->scope.count = static_cast<uint32_t>(n);
    m->scope.next = nullptr;
    for (unsigned long i = 1; i < program->scope.count; ++i)
      program->scope.modules[i]->state_flags &= static_cast<uint16_t>(~DL_STATE_VISITED);
  }
  _dl_free(stack);
  _dl_free(scratch);
}

int _dl_build_local_scope(dl_module *m) {
  unsigned long count = 0;
  for (dl_module *p = _dl_loaded_modules; p; p = p->next) ++count;
  auto **scratch = static_cast<dl_module **>(_dl_malloc(count * sizeof(dl_module *)));
  auto **stack = static_cast<const dl_dep_node **>(_dl_malloc(count * sizeof(dl_dep_node *)));
  dl_module **modules = nullptr;
  unsigned long n = 0;
  if (scratch && stack) {
    n = collect(m, scratch, stack);
    for (unsigned long i = 0; i < n; ++i)
      scratch[i]->state_flags &= static_cast<uint16_t>(~DL_STATE_VISITED);
    modules = static_cast<dl_module **>(_dl_malloc(n * sizeof(dl_module *)));
    if (modules) _dl_memcpy(modules, scratch, n * sizeof(dl_module *));
  }
  _dl_free(stack);
  _dl_free(scratch);
  if (!modules) return -1;
  m->scope.modules = modules;
  m->scope.count = static_cast<uint32_t>(n);
  m->scope.next = nullptr;
  return 0;
}
