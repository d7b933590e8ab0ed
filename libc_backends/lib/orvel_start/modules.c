/* Module iteration for stack unwinders, on the loader's module list. */
#include <stddef.h>
#include <stdint.h>
#include <ldso/dl_module.h>

extern dl_module *_dl_loaded_modules;
/* The loader's lock: dlopen and dlclose change the list under it. */
extern unsigned char _dl_load_lock[];
extern int (*_dl_rtld_lock_recursive)(void *lock);
extern int (*_dl_rtld_unlock_recursive)(void *lock);

/* What a callback of dl_iterate_phdr sees: the first four fields of the usual record. */
struct orvel_phdr_info {
  uint64_t dlpi_addr;
  const char *dlpi_name;
  const void *dlpi_phdr;
  uint16_t dlpi_phnum;
};
_Static_assert(sizeof(struct orvel_phdr_info) == 32, "record of 32 bytes");
_Static_assert(offsetof(struct orvel_phdr_info, dlpi_phnum) == 24, "phnum at 24");

typedef int (*orvel_phdr_callback)(struct orvel_phdr_info *info, size_t size, void *data);

__attribute__((weak)) int dl_iterate_phdr(orvel_phdr_callback callback, void *data) {
  int r = 0;
  if (_dl_rtld_lock_recursive) _dl_rtld_lock_recursive(_dl_load_lock);
  for (dl_module *m = _dl_loaded_modules; m && !r; m = m->next) {
    struct orvel_phdr_info info = {m->load_base, m->name, m->phdr, (uint16_t)m->phnum};
    r = callback(&info, sizeof info, data);
  }
  if (_dl_rtld_unlock_recursive) _dl_rtld_unlock_recursive(_dl_load_lock);
  return r;
}

/* The result words of _dl_find_object; only the range and the frame header are written. */
struct orvel_find_object {
  uint64_t flags;
  void *map_start;
  void *map_end;
  void *link_map;
  void *eh_frame;
};

struct find_state {
  uintptr_t pc;
  struct orvel_find_object *result;
  int found;
};

enum { PT_GNU_EH_FRAME_TYPE = 0x6474e550 };

static int find_in_module(struct orvel_phdr_info *info, size_t size, void *data) {
  struct find_state *s = data;
  if (size < sizeof *info) return 1;
  const dl_elf64_phdr *ph = info->dlpi_phdr;
  uintptr_t eh_frame = 0;
  for (uint16_t i = 0; i < info->dlpi_phnum; ++i) {
    uintptr_t start = info->dlpi_addr + ph[i].p_vaddr;
    if (s->pc >= start && s->pc < start + ph[i].p_memsz) {
      s->found = 1;
      s->result->map_start = (void *)start;
      s->result->map_end = (void *)(start + ph[i].p_memsz);
    }
    if (ph[i].p_type == PT_GNU_EH_FRAME_TYPE) eh_frame = start;
  }
  if (!s->found) return 0;
  s->result->eh_frame = (void *)eh_frame;
  return 1;
}

int _dl_find_object(void *pc, struct orvel_find_object *result) {
  struct find_state s = {(uintptr_t)pc, result, 0};
  dl_iterate_phdr(find_in_module, &s);
  return s.found ? 0 : -1;
}
