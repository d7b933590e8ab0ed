// Digest of a dynamic section into the 42-word dynamic_info array of a module.
#include <ldso/dl_core.h>

namespace {

// Entries that are link-time addresses of tables the loader itself reads.
constexpr unsigned rebased_entries[] = {DL_DT_PLTGOT, DL_DT_HASH, DL_DT_STRTAB, DL_DT_SYMTAB,
                                        DL_DT_RELA,   DL_DT_JMPREL, DL_DI_GNU_HASH};

// Returns the open flags asked for by the entry.
unsigned long digest(dl_elf64_dyn *d, uint64_t *info, void *debug_record) {
  int64_t tag = d->d_tag;
  if (tag >= 0 && tag <= DL_DT_DIRECT_MAX) {
    info[tag] = d->d_val;
    switch (tag) {
      case DL_DT_DEBUG:
        // Only the program is given a record; a library's entry (which may lie in a
        // read-only segment) is left as it is.
        if (debug_record) d->d_val = reinterpret_cast<uint64_t>(debug_record);
        break;
      case DL_DT_BIND_NOW:
        info[DL_DT_BIND_NOW] = 1;
        break;
      case DL_DT_FLAGS:
        if (d->d_val & DL_DF_BIND_NOW) info[DL_DT_BIND_NOW] = 1;
        break;
      case DL_DT_TEXTREL:
        info[DL_DT_TEXTREL] = 1;
        break;
      default:
        break;
    }
    return 0;
  }
  switch (tag) {
    case DL_DT_RELACOUNT:
      info[DL_DI_RELACOUNT] = d->d_val;
      break;
    case DL_DT_GNU_HASH:
      info[DL_DI_GNU_HASH] = d->d_val;
      break;
    case DL_DT_TLSDESC_PLT:
      info[DL_DI_TLSDESC_PLT] = d->d_val;
      break;
    case DL_DT_TLSDESC_GOT:
      info[DL_DI_TLSDESC_GOT] = d->d_val;
      break;
    case DL_DT_FLAGS_1:
      if (d->d_val & DL_DF_1_NOW) info[DL_DT_BIND_NOW] = 1;
      if (d->d_val & DL_DF_1_NODELETE) return DL_OPEN_NODELETE;
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

extern "C" unsigned long _dl_parse_dynamic_info_bounded(dl_elf64_dyn *dynamic, unsigned long size,
                                                        uint64_t *info, void *debug_record,
                                                        uint64_t load_base, int *terminated) {
  unsigned long flags = 0;
  unsigned long n = size / sizeof(dl_elf64_dyn);
  int seen_null = 0;
  for (unsigned long i = 0; i < n; ++i) {
    if (dynamic[i].d_tag == DL_DT_NULL) {
      seen_null = 1;
      break;
    }
    flags |= digest(&dynamic[i], info, debug_record);
  }
  if (load_base) {
    for (unsigned idx : rebased_entries)
      if (info[idx]) info[idx] += load_base;
  }
  if (terminated) *terminated = seen_null;
  return flags;
}

extern "C" unsigned long _dl_parse_dynamic_info(dl_elf64_dyn *dynamic, uint64_t *info,
                                                void *debug_record, uint64_t load_base) {
  // Without a known size the section ends at its DT_NULL only.
  return _dl_parse_dynamic_info_bounded(dynamic, ~0UL, info, debug_record, load_base, nullptr);
}
