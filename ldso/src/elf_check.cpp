// The library search up to the file, and the checks of an ELF image before it is mapped.
// Pure logic: opening and mapping belong to the caller.
#include <ldso/dl_core.h>

namespace {

constexpr unsigned long kPhdrSize = sizeof(dl_elf64_phdr);

// The function name and line are filled in here, so fmt must hold %s, %i and %s in that order.
void debug(const char *fmt, int line, const char *arg) {
  if (_dl_debug) _dl_dprintf(_dl_debug_file, fmt, "_dl_load_shared_library", line, arg);
}

// Tries `name` in every element of a ':'-separated list; non-zero once a try succeeded.
int try_path_list(const char *list, const char *name, dl_try_candidate try_fn, void *ctx,
                  unsigned long *error) {
  // A null list gives no tries, while an empty string still gives one, in the current directory.
  if (!list) return 0;
  unsigned long name_len = _dl_strlen(name);
  const char *p = list;
  for (;;) {
    const char *end = p;
    while (*end && *end != ':') ++end;
    unsigned long len = static_cast<unsigned long>(end - p);
    // Elements that begin with $ORIGIN are skipped, not expanded. The length test comes first, so
    // the comparison stays inside the element.
    bool origin = len >= 7 && p[0] == '$' && p[1] == 'O' && p[2] == 'R' && p[3] == 'I' &&
                  p[4] == 'G' && p[5] == 'I' && p[6] == 'N';
    if (!origin) {
      // An empty element stands for the current directory.
      const char *dir = len ? p : ".";
      unsigned long dir_len = len ? len : 1;
      // "/lib" gets a separator and "/lib/" does not, so the joined path has no doubled slash.
      unsigned long slash = dir[dir_len - 1] == '/' ? 0 : 1;
      char buf[DL_PATH_BUF_SIZE];
      // The 1 is for the terminator: "/lib" and "libc.so" need 4 + 1 + 7 + 1 = 13 bytes. A path
      // that is too long records an error, but the later elements are still tried.
      if (dir_len + slash + name_len + 1 > sizeof buf) {
        *error = DL_LOAD_CANNOT_OPEN;
      } else {
        _dl_memcpy(buf, dir, dir_len);
        if (slash) buf[dir_len] = '/';
        _dl_memcpy(buf + dir_len + slash, name, name_len + 1);
        if (try_fn(ctx, buf)) return 1;
      }
    }
    if (!*end) return 0;
    p = end + 1;
  }
}

}  // namespace

extern "C" {

// "/lib/libc.so" gives "libc.so". A name without a slash comes back as the same pointer, which
// _dl_search_library relies on.
const char *_dl_base_name(const char *name) {
  const char *base = name;
  for (const char *p = name; *p; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

// Returns 0 as soon as try_fn accepts a path, otherwise an error code. The order is the name as
// given, ldso_dir, then the default path list.
unsigned long _dl_search_library(const char *name, const char *ldso_dir, dl_try_candidate try_fn,
                                 void *ctx, unsigned long *error) {
  *error = DL_LOAD_OK;
  const char *shown = name;
  // A name that is too long skips every try and is reported in full as not found.
  if (_dl_strlen(name) <= DL_NAME_MAX) {
    const char *base = _dl_base_name(name);
    shown = base;
    debug("%s:%i: \tfind library='%s'; searching\n", 226, base);
    // The pointers differ only if the name has a slash. When that path is refused, the base name
    // is still searched for in the directories.
    if (base != name) {
      debug("%s:%i: \ttrying file='%s'\n", 232, name);
      if (try_fn(ctx, name)) return 0;
    }
    if (ldso_dir) {
      debug("%s:%i: \tsearching ldso dir='%s'\n", 331, ldso_dir);
      if (try_path_list(ldso_dir, base, try_fn, ctx, error)) return 0;
    }
    if (_dl_debug)
      _dl_dprintf(_dl_debug_file, "%s:%i: \tsearching full lib path list\n",
                  "_dl_load_shared_library", 339);
    if (try_path_list(DL_DEFAULT_LIB_PATH, base, try_fn, ctx, error)) return 0;
  }
  debug("%s:%i: Bummer: could not find '%s'!\n", 388, shown);
  // An error recorded during the search takes precedence over the general code, so a failure never
  // returns 0.
  return *error ? *error : static_cast<unsigned long>(DL_LOAD_CANNOT_OPEN);
}

// Checks nothing itself: index must be below phnum, and the table must already be known to lie
// inside the image, as _dl_check_elf_image makes sure before its first call.
void _dl_image_phdr(const void *image, const dl_image_layout *layout, unsigned index,
                    dl_elf64_phdr *out) {
  // A fixed size: the copy stays inline (the table need not be aligned).
  __builtin_memcpy(out, static_cast<const char *>(image) + layout->phoff + index * kPhdrSize,
                   sizeof *out);
}

// Each refusal prints a message to descriptor 2 and returns its code. The caller's layout is
// written only on success, so it keeps its old contents after a failure.
unsigned long _dl_check_elf_image(const void *image, unsigned long size, const char *path,
                                  dl_image_layout *layout) {
  const auto *bytes = static_cast<const unsigned char *>(image);
  unsigned long page = _dl_pagesize ? _dl_pagesize : 4096;
  // Header reads stay within the first page, or within the image if that is shorter.
  unsigned long limit = size < page ? size : page;
  dl_elf64_ehdr eh;
  // The size test must come first, since the magic bytes may not exist in a short image.
  if (limit < sizeof eh || bytes[0] != 0x7f || bytes[1] != 'E' || bytes[2] != 'L' ||
      bytes[3] != 'F') {
    _dl_dprintf(2, "%s: '%s' is not an ELF file\n", _dl_progname, path);
    return DL_LOAD_NOT_ELF;
  }
  __builtin_memcpy(&eh, bytes, sizeof eh);
  if (eh.e_type != DL_ET_DYN || eh.e_machine != DL_EM_AARCH64 ||
      eh.e_ident[4] != DL_ELFCLASS64 || eh.e_ident[5] != DL_ELFDATA2LSB) {
    _dl_dprintf(2, "%s: '%s' is not an ELF executable for aarch64\n", _dl_progname, path);
    return eh.e_type != DL_ET_DYN ? DL_LOAD_NOT_SHARED : DL_LOAD_NOT_AARCH64;
  }
  // The table is read from the header page: it must lie completely inside it.
  if ((eh.e_phnum && eh.e_phentsize != kPhdrSize) || eh.e_phoff > limit ||
      eh.e_phnum * kPhdrSize > limit - eh.e_phoff) {
    // With a limit of 4096 and a table at offset 64, 72 entries of 56 bytes end exactly at the
    // limit and pass; a 73rd is refused. Testing e_phoff first keeps the subtraction from
    // wrapping.
    _dl_dprintf(2, "%s: '%s' is not an ELF file\n", _dl_progname, path);
    return DL_LOAD_NOT_ELF;
  }
  dl_image_layout l{};
  // -1 means that no such header was found; 0 is a valid index.
  l.dynamic = l.tls = l.relro = -1;
  l.phnum = eh.e_phnum;
  l.phoff = eh.e_phoff;
  bool seen_load = false;
  uint64_t dyn_vaddr = 0;
  for (unsigned i = 0; i < l.phnum; ++i) {
    dl_elf64_phdr ph;
    _dl_image_phdr(image, &l, i, &ph);
    uint64_t mem_end = ph.p_vaddr + ph.p_memsz;
    // An unsigned sum smaller than one of its operands has wrapped, so these ranges would run past
    // the end of the 64-bit space.
    bool bad = ph.p_offset + ph.p_filesz < ph.p_offset || mem_end < ph.p_vaddr;
    if (ph.p_type == DL_PT_LOAD) {
      bad = bad || ph.p_filesz > ph.p_memsz;
      // Comparing with earlier entries only still covers every pair once, and their ends are
      // already known not to wrap. Ranges are half-open: 0x1000-0x2000 and 0x2000-0x3000 may
      // touch, but a start at 0x1fff would overlap.
      for (unsigned j = 0; !bad && j < i; ++j) {
        dl_elf64_phdr other;
        _dl_image_phdr(image, &l, j, &other);
        if (other.p_type == DL_PT_LOAD && ph.p_memsz && other.p_memsz &&
            ph.p_vaddr < other.p_vaddr + other.p_memsz && other.p_vaddr < mem_end)
          bad = true;
      }
    }
    if (bad) {
      _dl_dprintf(2, "%s:%i: can't map '%s'\n", _dl_progname, 692, path);
      return DL_LOAD_CANNOT_MAP;
    }
    if (ph.p_type == DL_PT_DYNAMIC) {
      // A repeat is reported but not refused; the later header is the one used.
      if (dyn_vaddr)
        _dl_dprintf(2, "%s: '%s' has more than one dynamic section\n", _dl_progname, path);
      dyn_vaddr = ph.p_vaddr;
      l.dynamic = static_cast<int>(i);
    } else if (ph.p_type == DL_PT_LOAD) {
      if (!seen_load) {
        // Decided by the first PT_LOAD in table order alone; later segments only widen the address
        // range.
        l.fixed = ph.p_vaddr > DL_FIXED_ADDRESS_MIN;
        l.min_vaddr = ph.p_vaddr;
        seen_load = true;
      } else if (ph.p_vaddr < l.min_vaddr) {  // fixed or not: every segment is reserved
        l.min_vaddr = ph.p_vaddr;
      }
      if (mem_end > l.max_vaddr) l.max_vaddr = mem_end;
    } else if (ph.p_type == DL_PT_TLS && ph.p_memsz) {
      l.tls = static_cast<int>(i);
    } else if (ph.p_type == DL_PT_GNU_RELRO) {
      l.relro = static_cast<int>(i);
    }
  }
  // The dynamic section is file data: it must lie in the file part of one PT_LOAD.
  bool dynamic_ok = false;
  if (l.dynamic >= 0 && dyn_vaddr) {
    dl_elf64_phdr dyn;
    _dl_image_phdr(image, &l, static_cast<unsigned>(l.dynamic), &dyn);
    // Taking the larger size makes both the file and memory extents fit in the segment.
    uint64_t dyn_size = dyn.p_memsz > dyn.p_filesz ? dyn.p_memsz : dyn.p_filesz;
    for (unsigned i = 0; !dynamic_ok && i < l.phnum; ++i) {
      dl_elf64_phdr ph;
      _dl_image_phdr(image, &l, i, &ph);
      // Entries are read as 8-byte words, hence the alignment test. The order matters, as each
      // subtraction relies on the comparison before it. In a segment at 0x1000 with 0x200 file
      // bytes, a section at 0x1100 may be at most 0x100 bytes long.
      dynamic_ok = ph.p_type == DL_PT_LOAD && (dyn.p_vaddr & 7) == 0 && dyn.p_vaddr >= ph.p_vaddr &&
                   dyn.p_vaddr - ph.p_vaddr <= ph.p_filesz &&
                   dyn_size <= ph.p_filesz - (dyn.p_vaddr - ph.p_vaddr) &&
                   dyn.p_vaddr + dyn_size >= dyn.p_vaddr;
    }
  }
  if (!dynamic_ok) {
    _dl_dprintf(2, "%s: '%s' is missing a dynamic section\n", _dl_progname, path);
    return DL_LOAD_NO_DYNAMIC;
  }
  *layout = l;
  return DL_LOAD_OK;
}

// A name is returned only if its terminator also lies inside the table, so callers can read it as
// a plain string. The result points into strtab and lives only as long as the table does.
const char *_dl_strtab_name(const char *strtab, unsigned long size, unsigned long offset) {
  if (!strtab || offset >= size) return nullptr;
  for (unsigned long i = offset; i < size; ++i)
    if (!strtab[i]) return strtab + offset;
  return nullptr;
}

}  // extern "C"
