// Opening, checking and mapping one library file, and the search that turns a needed name
// into candidate paths. Files and memory are reached only through _dl_file and _dl_sys.
#include <ldso/dl_core.h>

extern "C" {
unsigned long _dl_internal_error_number = 0;
unsigned long _dl_error_number = 0;
DL_HIDDEN dl_file_ops _dl_file = {};
}

namespace {

// Carries one load request through the untyped context pointer of _dl_search_library:
// try_candidate reads flags and last_node from it, and _dl_load_shared_library takes found back
// out.
struct Search {
  unsigned flags;
  dl_search_node **last_node;
  dl_module *found;
};


// An absent mmap hook gives the same result as a failed mapping, so callers need only one failure
// test.
void *map(uint64_t addr, uint64_t len, int prot, int flags, int fd, uint64_t offset) {
  return _dl_sys.mmap ? _dl_sys.mmap(reinterpret_cast<void *>(addr), len, prot, flags, fd,
                                     static_cast<long>(offset))
                      : DL_MAP_FAILED;
}

void unmap(void *addr, uint64_t len) {
  if (_dl_sys.munmap) _dl_sys.munmap(addr, len);
}

void cannot_map(const char *path, int line) {
  _dl_dprintf(2, "%s:%i: can't map '%s'\n", _dl_progname, line, path);
  _dl_internal_error_number = DL_LOAD_CANNOT_MAP;
}

// Maps one PT_LOAD at load_base; false when a mapping fails or lands elsewhere.
bool map_segment(const dl_elf64_phdr &ph, uint64_t load_base, int fd) {
  const bool writable = ph.p_flags & DL_PF_W;
  int prot = _dl_segment_prot(ph.p_flags);
  if (writable) prot |= DL_PROT_WRITE;
  // mmap needs page-aligned addresses and offsets, so the mapping starts at the page holding
  // p_vaddr and grows by the skipped bytes. With 4096-byte pages, p_vaddr 0x1e10 and p_filesz
  // 0x300 give a start of load_base + 0x1000 and a file_len of 0xe10 + 0x300 = 0x1110.
  const uint64_t start = load_base + dl_page_down(ph.p_vaddr);
  const uint64_t file_len = (ph.p_vaddr & (_dl_pagesize - 1)) + ph.p_filesz;
  // Clearing the top bit keeps the offset from turning negative when map casts it to long.
  const uint64_t offset = dl_page_down(ph.p_offset) & ~(1ULL << 63);
  if (file_len) {
    void *p = map(start, file_len, prot, DL_MAP_PRIVATE | DL_MAP_FIXED, fd, offset);
    // Comparing with the requested address catches a failed mapping as well as one placed
    // elsewhere.
    if (p != reinterpret_cast<void *>(start)) return false;
  }
  if (!writable) return true;
  // The rest of the last file page is zero, up to the end of the segment's memory.
  const uint64_t data_end = ph.p_vaddr + ph.p_filesz;
  // Continuing with p_vaddr 0x1e10, p_filesz 0x300 and a p_memsz of 0x2000: data ends at 0x2110,
  // its page at 0x3000 and memory at 0x3e10. Bytes 0x2110 to 0x3000 are cleared by hand, and the
  // remaining 0xe10 bytes come from anonymous pages, which start out zero.
  const uint64_t mem_end = ph.p_vaddr + ph.p_memsz;
  const uint64_t page_end = dl_page_up(data_end);
  const uint64_t zero_end = mem_end < page_end ? mem_end : page_end;
  if (file_len && zero_end > data_end)
    _dl_memset(reinterpret_cast<void *>(load_base + data_end), 0, zero_end - data_end);
  if (mem_end > page_end) {
    const uint64_t at = load_base + page_end;
    void *p = map(at, mem_end - page_end, prot, DL_MAP_PRIVATE | DL_MAP_FIXED | DL_MAP_ANONYMOUS,
                  -1, 0);
    if (p != reinterpret_cast<void *>(at)) return false;
  }
  return true;
}

// The non-writable segments of a library with DT_TEXTREL, made writable for relocation
// (and given back their protection after it). A platform that cannot add write access to a
// mapping gets a private writable mapping of the same file range in its place.
bool unprotect_text(const void *image, const dl_image_layout &l, uint64_t load_base, int fd) {
  for (unsigned i = 0; i < l.phnum; ++i) {
    dl_elf64_phdr ph;
    _dl_image_phdr(image, &l, i, &ph);
    // Segments with DL_PF_W already got write access in map_segment, so only the others need work
    // here.
    if (ph.p_type != DL_PT_LOAD || (ph.p_flags & DL_PF_W)) continue;
    const uint64_t start = load_base + dl_page_down(ph.p_vaddr);
    const uint64_t len = (ph.p_vaddr & (_dl_pagesize - 1)) + ph.p_filesz;
    const int rwx = DL_PROT_READ | DL_PROT_WRITE | DL_PROT_EXEC;
    if (_dl_sys_mprotect && _dl_sys_mprotect(reinterpret_cast<void *>(start), len, rwx) == 0)
      continue;
    const uint64_t offset = dl_page_down(ph.p_offset) & ~(1ULL << 63);
    // The replacement brings back the file's bytes and drops whatever was stored in those pages,
    // so this has to happen before any relocation is applied to them.
    if (map(start, len, rwx, DL_MAP_PRIVATE | DL_MAP_FIXED, fd, offset) !=
        reinterpret_cast<void *>(start))
      return false;
  }
  return true;
}

// Each call overwrites found, so after a successful search it holds the module of the last
// candidate tried.
int try_candidate(void *ctx, const char *path) {
  auto *s = static_cast<Search *>(ctx);
  s->found = _dl_load_elf_shared_library(s->flags, s->last_node, path);
  return s->found != nullptr;
}

}  // namespace

extern "C" {

// ELF and mmap number the read and execute bits differently, so each bit is translated by itself:
// ELF flags 6 (read and write) become protection 3.
int _dl_segment_prot(uint32_t p_flags) {
  return (p_flags & DL_PF_R ? DL_PROT_READ : 0) | (p_flags & DL_PF_W ? DL_PROT_WRITE : 0) |
         (p_flags & DL_PF_X ? DL_PROT_EXEC : 0);
}

// Adds m at the tail and moves *last_node on to the new node. If *last_node was null, the node
// becomes the first of a list, and the caller has to keep it as the head, because only the tail is
// recorded here.
dl_search_node *_dl_append_search_node(dl_search_node **last_node, dl_module *m) {
  auto *n = static_cast<dl_search_node *>(_dl_calloc(1, sizeof(dl_search_node)));
  n->module = m;
  if (*last_node) {
    n->prev = *last_node;
    (*last_node)->next = n;
  }
  *last_node = n;
  return n;
}

dl_module *_dl_load_shared_library(unsigned flags, dl_search_node **last_node, dl_module *,
                                   char *name, int) {
  Search s{flags, last_node, nullptr};
  // Cleared first so that a code left by an earlier load is not taken for the outcome of this one.
  _dl_internal_error_number = DL_LOAD_OK;
  unsigned long err = _dl_search_library(name, _dl_ldsopath, try_candidate, &s,
                                         &_dl_internal_error_number);
  if (err == 0) return s.found;
  _dl_error_number = err;
  return nullptr;
}

// Returns a module with its reference count raised, either one already loaded or a new one, or
// null. The steps that can fail all come before the module is created, so a failure has only the
// descriptor, the header page and the reservation to undo. The setuid and no-load refusals return
// null without setting _dl_internal_error_number.
dl_module *_dl_load_elf_shared_library(unsigned flags, dl_search_node **last_node,
                                       const char *path) {
  int fd = _dl_file.open ? _dl_file.open(path, 0, 0) : -1;
  if (fd < 0) {
    _dl_internal_error_number = DL_LOAD_CANNOT_OPEN;
    return nullptr;
  }
  dl_stat st{};
  if (_dl_file.fstat(fd, &st) < 0) {
    _dl_internal_error_number = DL_LOAD_CANNOT_OPEN;
    _dl_file.close(fd);
    return nullptr;
  }
  if ((flags & DL_LOAD_SETUID_ONLY) && !(st.st_mode & DL_S_ISUID)) {
    _dl_file.close(fd);
    return nullptr;
  }
  // A file already loaded is recognised by its backing object. The selector a module keeps
  // was the file's, and is given back when the file is closed: by the time a library is
  // loaded later it may name another file's object, so the path must match as well.
  for (dl_module *m = _dl_loaded_modules; m; m = m->next) {
    // Without a same_object hook no file is recognised as loaded, and the library is mapped again.
    if (_dl_file.same_object && _dl_file.same_object(m->st_dev, st.st_dev) && m->name &&
        _dl_strcmp(m->name, path) == 0) {
      ++m->ref_count;
      _dl_file.close(fd);
      return m;
    }
  }
  // Reaching this point means no loaded module matched, and a DL_LOAD_NO_LOAD caller wants nothing
  // new mapped.
  if (flags & DL_LOAD_NO_LOAD) {
    _dl_file.close(fd);
    return nullptr;
  }

  // A scratch copy of the file's first page. The ELF and program headers are read from it until
  // the end of the function, not from the mapped segments. Being anonymous, it reads as zero past
  // the end of a short file.
  void *header = map(0, _dl_pagesize, DL_PROT_READ | DL_PROT_WRITE,
                     DL_MAP_PRIVATE | DL_MAP_ANONYMOUS, -1, 0);
  if (header == DL_MAP_FAILED) {
    cannot_map(path, 583);
    _dl_file.close(fd);
    return nullptr;
  }
  _dl_file.read(fd, header, _dl_pagesize);
  // Releases the descriptor and the header page in the order asked for. It does not touch the
  // reservation: once that exists, a caller must unmap it before calling this.
  auto fail = [&](bool close_first) -> dl_module * {
    if (close_first) _dl_file.close(fd);
    unmap(header, _dl_pagesize);
    if (!close_first) _dl_file.close(fd);
    return nullptr;
  };

  dl_image_layout l;
  if (unsigned long e = _dl_check_elf_image(header, _dl_pagesize, path, &l)) {
    _dl_internal_error_number = e;
    return fail(true);
  }
  const auto *eh = static_cast<const dl_elf64_ehdr *>(header);

  const uint64_t low = dl_page_down(l.min_vaddr);
  const uint64_t size = dl_page_up(l.max_vaddr) - low;
  // Reserves the whole span in one piece with no access. The fixed mappings of map_segment then
  // replace parts of this range, which keeps the segments at their link-time distances, and gaps
  // between them stay inaccessible.
  void *res = map(l.fixed ? low : 0, size, 0, DL_MAP_PRIVATE | DL_MAP_ANONYMOUS | DL_MAP_RESERVE,
                  -1, 0);
  if (res == DL_MAP_FAILED) {
    cannot_map(path, 692);
    return fail(true);
  }
  const uint64_t reservation = reinterpret_cast<uint64_t>(res);
  // The amount to add to a link-time address. With low at 0x10000 and the reservation at
  // 0x7f0000000000, load_base is 0x7effffff0000, and p_vaddr 0x10200 lands at 0x7f0000000200.
  const uint64_t load_base = reservation - low;

  uintptr_t relro_addr = 0;
  size_t relro_size = 0;
  for (unsigned i = 0; i < l.phnum; ++i) {
    dl_elf64_phdr ph;
    _dl_image_phdr(header, &l, i, &ph);
    if (ph.p_type == DL_PT_GNU_RELRO) {
      relro_addr = ph.p_vaddr;
      relro_size = ph.p_memsz;
    } else if (ph.p_type == DL_PT_LOAD && !map_segment(ph, load_base, fd)) {
      unmap(res, size);
      cannot_map(path, 692);
      return fail(true);
    }
  }

  dl_elf64_phdr dyn;
  _dl_image_phdr(header, &l, static_cast<unsigned>(l.dynamic), &dyn);
  auto *dynamic = reinterpret_cast<dl_elf64_dyn *>(load_base + dyn.p_vaddr);
  uint64_t info[DL_DI_COUNT] = {};
  int terminated = 0;
  unsigned long dyn_flags = _dl_parse_dynamic_info_bounded(
      dynamic, dyn.p_filesz, info, nullptr, load_base, &terminated);
  if (!terminated) {
    // Entries would be read past the segment: the file is refused as a whole.
    unmap(res, size);
    _dl_dprintf(2, "%s: '%s' is missing a dynamic section\n", _dl_progname, path);
    _dl_internal_error_number = DL_LOAD_NO_DYNAMIC;
    return fail(false);
  }
  dl_module_limits limits;
  // This must come before the GOT stores below, which write through addresses taken from info.
  if (const char *bad = _dl_check_library(header, &l, load_base, info, &limits)) {
    unmap(res, size);
    _dl_report_damaged(path, bad);
    _dl_internal_error_number = DL_LOAD_BAD_CONTENTS;
    return fail(true);
  }
  // Needs the descriptor still open, since the fallback maps the file again.
  if (info[DL_DT_TEXTREL] && !unprotect_text(header, l, load_base, fd)) {
    unmap(res, size);
    cannot_map(path, 692);
    return fail(true);
  }
  _dl_file.close(fd);

  dl_module *m = _dl_add_elf_hash_table(path, load_base, info, dynamic, 0);
  m->map_base = reservation;
  m->relro_addr = relro_addr;
  m->relro_size = relro_size;
  m->st_dev = st.st_dev;
  m->st_ino = st.st_ino;
  // Based on the reservation and not on load_base, because e_phoff is a file offset.
  // _dl_check_phdrs_mapped has established that the table is mapped at that place.
  m->phdr = reinterpret_cast<const void *>(reservation + eh->e_phoff);
  m->phnum = eh->e_phnum;
  m->open_flags = flags | dyn_flags;
  m->sym_limit = limits.sym_limit;
  m->gnu_symbias = limits.gnu_symbias;
  m->gnu_chain_limit = limits.gnu_chain_limit;

  if (l.tls >= 0) {
    dl_elf64_phdr tls;
    _dl_image_phdr(header, &l, static_cast<unsigned>(l.tls), &tls);
    m->l_tls_blocksize = tls.p_memsz;
    m->l_tls_align = tls.p_align;
    // The offset of the TLS block within its alignment unit: p_vaddr 0x3e14 with alignment 16
    // gives 4. An alignment of 0 is legal in ELF and must not reach the division.
    m->l_tls_first_byte = tls.p_align ? tls.p_vaddr % tls.p_align : 0;
    m->l_tls_initimage_size = tls.p_filesz;
    m->l_tls_initimage =
        reinterpret_cast<void *>(tls.p_vaddr ? tls.p_vaddr + load_base : 0);
    m->l_tls_modid = ++_dl_tls_max_dtv_idx;
  }

  // With no tail node there is no list to extend, and the module is left off it.
  if (*last_node) _dl_append_search_node(last_node, m);
  m->kind = DL_KIND_LIBRARY;
  // DL_OPEN_NODELETE, from the caller or from the library's own dynamic flags, takes a second
  // reference, so giving up the one for this load still leaves one.
  m->ref_count = static_cast<uint16_t>(m->ref_count + (m->open_flags & DL_OPEN_NODELETE ? 2 : 1));

  // info holds DT_PLTGOT as a run-time address, used as it is, while the DT_TLSDESC_GOT value
  // below is a link-time address and needs load_base added.
  if (info[DL_DT_PLTGOT]) {
    auto *got = reinterpret_cast<uint64_t *>(info[DL_DT_PLTGOT]);
    got[1] = reinterpret_cast<uint64_t>(m);
    got[2] = reinterpret_cast<uint64_t>(&_dl_linux_resolve);
  }
  if (info[DL_DI_TLSDESC_GOT])
    *reinterpret_cast<uint64_t *>(load_base + info[DL_DI_TLSDESC_GOT]) =
        reinterpret_cast<uint64_t>(&_dl_tlsdesc_lazy);

  if (_dl_debug) {
    _dl_dprintf(_dl_debug_file, "%s:%i: \n\tfile='%s';  generating link map\n",
                "_dl_load_elf_shared_library", 1001, path);
    _dl_dprintf(_dl_debug_file, "%s:%i: \t\tdynamic: %lx  base: %zx\n",
                "_dl_load_elf_shared_library", 1002, reinterpret_cast<unsigned long>(dynamic),
                static_cast<size_t>(load_base));
    _dl_dprintf(_dl_debug_file, "%s:%i: \t\t  entry: %zx  phdr: %p  phnum: %lx\n\n",
                "_dl_load_elf_shared_library", 1003, static_cast<size_t>(load_base + eh->e_entry),
                m->phdr, static_cast<unsigned long>(m->phnum));
  }
  // Released last because eh points into this page and the debug output above still reads e_entry.
  unmap(header, _dl_pagesize);
  return m;
}

}  // extern "C"
