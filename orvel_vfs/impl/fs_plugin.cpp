// File-system plugins: the shared library "liborvelvfs-fs-" + type + ".so", loaded through
// whatever dlopen the loaded modules provide. Its initialisers register its types.
#include <ldso/dl_module.h>

#include "fs_plugin.h"
#include "internal.h"

extern "C" {
// The loader's symbol lookup and module list; absent where the core runs without the loader.
char *_dl_find_hash(char const *name, dl_scope *scope, dl_module *requesting_module,
                    unsigned type_class, dl_sym_ref *result) __attribute__((weak));
extern dl_module *_dl_loaded_modules __attribute__((weak));
}

namespace Orvel::Vfs::Impl {

namespace {

using Dlopen = void *(*)(char const *file, int mode);

constexpr int Rtld_lazy = 1;
constexpr unsigned Jump_slot = 0x1;  // type class of the lookup
constexpr size_t Max_type_len = 62;

char const prefix[] = "liborvelvfs-fs-";
char const suffix[] = ".so";

// Found once, in the global scope (the program's), and kept: the entry never changes.
Dlopen cached_dlopen;

Dlopen find_dlopen() noexcept
{
  if (cached_dlopen)
    return cached_dlopen;
  if (!_dl_find_hash || !&_dl_loaded_modules || !_dl_loaded_modules)
    return nullptr;
  // Looked up as a call would bind it: a module's procedure-linkage entry for dlopen is
  // passed over for the definition itself.
  char *p = _dl_find_hash("dlopen", &_dl_loaded_modules->scope, nullptr, Jump_slot, nullptr);
  cached_dlopen = reinterpret_cast<Dlopen>(p);
  return cached_dlopen;
}

}  // namespace

void load_fs_plugin(char const *type) noexcept
{
  Dlopen dlopen = find_dlopen();
  if (!dlopen)
    return;
  size_t const len = str_len(type);
  if (len == 0 || len > Max_type_len)
    return;
  char file[sizeof prefix - 1 + Max_type_len + sizeof suffix];
  size_t n = 0;
  for (char const *s = prefix; *s; ++s)
    file[n++] = *s;
  for (size_t i = 0; i < len; ++i)
    file[n++] = type[i];
  for (char const *s = suffix; *s; ++s)
    file[n++] = *s;
  file[n] = 0;
  // The handle is never closed: the types the plugin registered live in it.
  (void)dlopen(file, Rtld_lazy);
}

}  // namespace Orvel::Vfs::Impl
