/*
 * Turns guest addresses into names for reports. add records a module's address range and reads its
 * symbol tables through libelf into one list for all modules, sorted by start address; lookup
 * searches that list and the ranges, and address_of goes from name to address. Names are stored
 * through printable, so what lookup returns is already escaped.
 */
#include "launcher/symbols.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gelf.h>
#include <libelf.h>

namespace Vqsim {

namespace {

constexpr std::size_t max_name = 1024;  // longer names are cut, with "..."

// A name from a guest file as it may appear in a report line: control characters, DEL and
// the backslash escaped, so that no byte of the file can end or rewrite the line.
std::string printable(std::string_view raw) {
  std::string out;
  // The cut counts raw bytes, before escaping, so an escape is never split.
  for (unsigned char c : raw.substr(0, max_name)) {
    char buf[8];
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20 || c == 0x7f) {
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      } else {
        out += char(c);
      }
    }
  }
  if (raw.size() > max_name)
    out += "...";
  return out;
}

}  // namespace

void Symbols::add(std::string const& module, std::string_view bytes, std::uint64_t base, std::uint64_t lo,
                  std::uint64_t hi) {
  unsigned m = unsigned(modules_.size());
  // Recorded before libelf is tried, so addresses in a file it cannot parse are still reported as
  // module plus offset.
  modules_.push_back({printable(module), lo + base, hi + base});
  if (elf_version(EV_CURRENT) == EV_NONE)
    return;
  std::string copy(bytes);  // libelf wants a writable image
  Elf* e = elf_memory(copy.data(), copy.size());
  if (!e)
    return;
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(e, scn))) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || (sh.sh_type != SHT_SYMTAB && sh.sh_type != SHT_DYNSYM) || !sh.sh_entsize)
      continue;
    Elf_Data* d = elf_getdata(scn, nullptr);
    if (!d)
      continue;
    std::size_t n = sh.sh_size / sh.sh_entsize;
    for (std::size_t i = 0; i < n; ++i) {
      GElf_Sym s;
      // A value of 0 marks symbols the file only imports, which have no address here.
      if (!gelf_getsym(d, int(i), &s) || !s.st_value)
        continue;
      unsigned t = GELF_ST_TYPE(s.st_info);
      if (t != STT_FUNC && t != STT_OBJECT && t != STT_NOTYPE)
        continue;
      char const* name = elf_strptr(e, sh.sh_link, s.st_name);
      // Mapping symbols, and the C library's hidden aliases of its own functions.
      if (!name || !*name || name[0] == '$' || !std::strncmp(name, "__GI_", 5) || !std::strncmp(name, "__EI_", 5))
        continue;
      syms_.push_back({s.st_value + base, s.st_size, printable(name), m});
    }
  }
  elf_end(e);
  // The whole list is sorted again after each module, as the binary search in lookup needs.
  std::sort(syms_.begin(), syms_.end(), [](Sym const& a, Sym const& b) { return a.start < b.start; });
}

std::string Symbols::lookup(std::uint64_t addr) const {
  auto it = std::upper_bound(syms_.begin(), syms_.end(), addr, [](std::uint64_t a, Sym const& s) { return a < s.start; });
  for (auto const& mod : modules_) {
    if (addr < mod.lo || addr >= mod.hi)
      continue;
    char buf[64];
    if (it != syms_.begin()) {
      Sym const& s = *(it - 1);
      // The nearest symbol at or below addr counts only if it is from the same module and reaches
      // addr; size 0 means unknown and is accepted. With main at 0x401000, size 0x20, 0x401014
      // gives "main+0x14 in rom/hello", while 0x401020 gives "rom/hello+0x1020" for a module
      // starting at 0x400000.
      if (modules_[s.module].name == mod.name && (addr < s.start + s.size || s.size == 0)) {
        std::snprintf(buf, sizeof buf, "+%#llx", (unsigned long long)(addr - s.start));
        return s.name + buf + " in " + mod.name;
      }
    }
    std::snprintf(buf, sizeof buf, "%#llx", (unsigned long long)(addr - mod.lo));
    return mod.name + "+" + buf;
  }
  return {};
}

std::uint64_t Symbols::address_of(std::string_view name) const {
  for (auto const& s : syms_)
    if (s.name == name)
      return s.start;
  return 0;
}

bool Symbols::has_module(std::string_view name) const {
  // Stored names are escaped, so the name asked for must be escaped the same way before comparing.
  std::string p = printable(name);
  for (auto const& m : modules_)
    if (m.name == p)
      return true;
  return false;
}

}  // namespace Vqsim
