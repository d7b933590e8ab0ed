/*
 * Checks an AArch64 ELF file held in memory and answers questions about it. The constructor
 * validates the header, then walks the program headers, collecting the segments, the page-rounded
 * address span and the interpreter path; it stops at the first problem and leaves its text in
 * error_. The query methods work on the collected segments, so they are meaningful only after a
 * construction without error. Those that read note or auxiliary contents check the file range
 * again, because the constructor does so only for loadable and interpreter segments.
 */
#include "launcher/elf_image.hpp"

#include <cstring>
#include <elf.h>

#include <vq/sys/env.h>

#include "kernel/address_space.hpp"

namespace Vqsim {

namespace {
// Subtracting instead of adding off and len keeps huge values from wrapping: with size 100, off 90
// and len 20 fail because only 10 bytes are left.
bool range_ok(std::uint64_t off, std::uint64_t len, std::uint64_t size) { return off <= size && len <= size - off; }
}

Elf_image::Elf_image(std::string_view b) : bytes_(b) {
  if (b.size() < sizeof(Elf64_Ehdr)) {
    error_ = "file too short for an ELF header";
    return;
  }
  Elf64_Ehdr eh;
  std::memcpy(&eh, b.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    error_ = "not an ELF file";
    return;
  }
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_ident[EI_VERSION] != EV_CURRENT) {
    error_ = "not a 64-bit little-endian ELF file";
    return;
  }
  if (eh.e_machine != EM_AARCH64) {
    error_ = "not an AArch64 ELF file";
    return;
  }
  if (eh.e_type != ET_EXEC && eh.e_type != ET_DYN) {
    error_ = "not an executable or shared object";
    return;
  }
  if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
      !range_ok(eh.e_phoff, std::uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr), b.size())) {
    error_ = "program header table outside the file";
    return;
  }
  type_ = eh.e_type;
  entry_ = eh.e_entry;
  phoff_ = eh.e_phoff;
  phnum_ = eh.e_phnum;
  lo_ = ~std::uint64_t{0};
  hi_ = 0;
  bool interp_seen = false;
  Elf_segment interp_seg;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    // Copied out because the table may sit at any alignment in the file.
    std::memcpy(&ph, b.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    Elf_segment s{ph.p_type, ph.p_flags, ph.p_offset, ph.p_vaddr, ph.p_filesz, ph.p_memsz, ph.p_align};
    if (ph.p_type == PT_LOAD) {
      if (!range_ok(ph.p_offset, ph.p_filesz, b.size())) {
        error_ = "loadable segment outside the file";
        return;
      }
      // Bounding the size first keeps the subtraction from wrapping, and the end address stays
      // within the limit.
      if (ph.p_filesz > ph.p_memsz || ph.p_memsz > Address_space::limit ||
          ph.p_vaddr > Address_space::limit - ph.p_memsz) {
        error_ = "loadable segment with a bad size or address";
        return;
      }
      // Address and offset must agree in their low 12 bits: 0x11234 goes with offset 0x1234, not
      // with 0x1000.
      if ((ph.p_vaddr & 0xfff) != (ph.p_offset & 0xfff)) {
        error_ = "loadable segment not congruent with its file offset";
        return;
      }
      // The span grows to whole pages: address 0x10ff0 with size 0x20 gives 0x10000 to 0x12000.
      // Empty segments are left out, so hi_ stays 0 if nothing occupies memory.
      if (ph.p_memsz) {
        lo_ = std::min(lo_, ph.p_vaddr & ~std::uint64_t{0xfff});
        hi_ = std::max(hi_, (ph.p_vaddr + ph.p_memsz + 0xfff) & ~std::uint64_t{0xfff});
      }
      // A segment whose file bytes hold the whole header table also tells its address in memory; a
      // PT_PHDR entry overrides this below.
      if (eh.e_phoff >= ph.p_offset && eh.e_phoff + eh.e_phnum * sizeof(Elf64_Phdr) <= ph.p_offset + ph.p_filesz)
        phdr_vaddr_ = ph.p_vaddr + (eh.e_phoff - ph.p_offset);
    } else if (ph.p_type == PT_INTERP) {
      if (interp_seen) {
        error_ = "more than one interpreter path";
        return;
      }
      interp_seen = true;
      if (!range_ok(ph.p_offset, ph.p_filesz, b.size())) {
        error_ = "interpreter path outside the file";
        return;
      }
      // The file size counts the terminating zero, hence the extra one.
      if (ph.p_filesz > max_interpreter_path + 1) {
        error_ = "interpreter path too long";
        return;
      }
      std::string_view p(b.data() + ph.p_offset, ph.p_filesz);
      // The first zero byte must also be the last byte, so neither a missing terminator nor an
      // embedded zero gets through.
      if (p.empty() || p.back() != 0 || p.find('\0') != p.size() - 1) {
        error_ = "interpreter path not terminated";
        return;
      }
      if (p.size() == 1) {
        error_ = "interpreter path empty";
        return;
      }
      interp_.assign(p.data(), p.size() - 1);
      interp_seg = s;
    }
    segs_.push_back(s);
  }
  if (hi_ == 0) {
    error_ = "no loadable segment";
    return;
  }
  // The loader reads the path from the loaded image: it must be there, as in the file.
  if (interp_seen) {
    bool mapped = false;
    // The path must lie within the segment's file bytes and at the same distance from its start in
    // memory as in the file.
    for (auto const& s : segs_)
      if (s.type == PT_LOAD && interp_seg.offset >= s.offset && interp_seg.filesz <= s.filesz &&
          interp_seg.offset - s.offset <= s.filesz - interp_seg.filesz &&
          interp_seg.vaddr - s.vaddr == interp_seg.offset - s.offset)
        mapped = true;
    if (!mapped) {
      error_ = "interpreter path not in a loadable segment";
      return;
    }
  }
  for (auto const& s : segs_)
    if (s.type == PT_PHDR)
      phdr_vaddr_ = s.vaddr;
}

// True only if a loadable segment holds the whole table in its file bytes and places it exactly at
// phdr_vaddr_, which may have come from PT_PHDR.
bool Elf_image::phdrs_mapped() const {
  std::uint64_t const size = std::uint64_t(phnum_) * sizeof(Elf64_Phdr);
  for (auto const& s : segs_)
    if (s.type == PT_LOAD && phoff_ >= s.offset && size <= s.filesz && phoff_ - s.offset <= s.filesz - size &&
        s.vaddr + (phoff_ - s.offset) == phdr_vaddr_)
      return true;
  return false;
}

// The entry must fall in bytes that come from the file, not the zero-filled tail, and be 4-byte
// aligned like every AArch64 instruction.
bool Elf_image::entry_in_code() const {
  for (auto const& s : segs_)
    if (s.type == PT_LOAD && (s.flags & PF_X) && entry_ >= s.vaddr && entry_ - s.vaddr < s.filesz &&
        entry_ % 4 == 0)
      return true;
  return false;
}

bool Elf_image::elf_aux(std::uint64_t type, std::uint64_t& value) const {
  for (auto const& s : segs_) {
    if (s.type != VQ_PT_ELF_AUX || !range_ok(s.offset, s.filesz, bytes_.size()))
      continue;
    for (std::uint64_t off = 0; off + sizeof(orvel_elf_aux_record) <= s.filesz;) {
      orvel_elf_aux_record r;
      std::memcpy(&r, bytes_.data() + s.offset + off, sizeof r);
      // The length covers the record's own header, so a smaller one is malformed and zero would
      // loop forever. Breaking gives up this segment only; later ones are still searched.
      if (r.length < sizeof r || r.length > s.filesz - off)
        break;
      if (r.type == type) {
        value = r.value;
        return true;
      }
      off += r.length;
    }
  }
  return false;
}

bool Elf_image::is_linux_program() const {
  for (auto const& s : segs_) {
    if (s.type != PT_NOTE || !range_ok(s.offset, s.filesz, bytes_.size()))
      continue;
    // Notes: name size, descriptor size, type, then the name and the descriptor, each padded
    // to 4 bytes. The ABI tag is type 1, name "GNU", descriptor {os, major, minor, patch}.
    std::uint64_t off = 0;
    while (off + 12 <= s.filesz) {
      std::uint32_t h[3];
      std::memcpy(h, bytes_.data() + s.offset + off, sizeof h);
      // Widened to 64 bits before rounding so that a size near 4 GiB cannot wrap to 0. A 4-byte
      // name and 16-byte descriptor make a note of 12 + 4 + 16 = 32 bytes.
      std::uint64_t name = (std::uint64_t(h[0]) + 3) & ~std::uint64_t{3};
      std::uint64_t desc = (std::uint64_t(h[1]) + 3) & ~std::uint64_t{3};
      if (name > s.filesz || desc > s.filesz || off + 12 + name + desc > s.filesz)
        break;
      char const* p = bytes_.data() + s.offset + off + 12;
      // Starts as a value other than Linux, which is 0, so a descriptor too short to hold the
      // field does not match.
      std::uint32_t os = 1;
      if (h[0] == 4 && h[1] >= 4)
        std::memcpy(&os, p + 4, 4);
      if (h[2] == NT_GNU_ABI_TAG && h[0] == 4 && std::memcmp(p, "GNU", 4) == 0 && os == ELF_NOTE_OS_LINUX)
        return true;
      off += 12 + name + desc;
    }
  }
  return false;
}

}  // namespace Vqsim

