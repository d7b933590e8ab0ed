// Copies of the build's ELF files with single fields changed, for the tests of hostile
// input: the file as bytes with the views the cases patch through, and a rom directory of
// such copies served before the build's trees.
#pragma once
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

namespace Vqtest {

inline std::string read_file(std::filesystem::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An ELF file as bytes, with the few views the cases patch through.
struct Elf {
  std::string b;
  Elf64_Ehdr& eh() { return *reinterpret_cast<Elf64_Ehdr*>(b.data()); }
  Elf64_Phdr& ph(unsigned i) {
    return *reinterpret_cast<Elf64_Phdr*>(b.data() + eh().e_phoff + i * sizeof(Elf64_Phdr));
  }
  Elf64_Phdr& first(Elf64_Word type) {
    for (unsigned i = 0; i < eh().e_phnum; ++i)
      if (ph(i).p_type == type) return ph(i);
    throw std::runtime_error("no such program header");
  }
  // File offset of a link-time address inside a PT_LOAD's file data.
  std::size_t at(std::uint64_t vaddr) {
    for (unsigned i = 0; i < eh().e_phnum; ++i) {
      Elf64_Phdr& p = ph(i);
      if (p.p_type == PT_LOAD && vaddr >= p.p_vaddr && vaddr < p.p_vaddr + p.p_filesz)
        return p.p_offset + (vaddr - p.p_vaddr);
    }
    throw std::runtime_error("address outside the file data");
  }
  template <class T> T& word(std::uint64_t vaddr) { return *reinterpret_cast<T*>(&b[at(vaddr)]); }
  Elf64_Dyn& dyn(Elf64_Sxword tag) {
    auto* d = reinterpret_cast<Elf64_Dyn*>(&b[first(PT_DYNAMIC).p_offset]);
    for (; d->d_tag != DT_NULL; ++d)
      if (d->d_tag == tag) return *d;
    throw std::runtime_error("no such dynamic entry");
  }
  // An entry the loader ignores, turned into `tag`.
  void add(Elf64_Sxword spare, Elf64_Sxword tag, std::uint64_t value) {
    dyn(spare) = {tag, {value}};
  }
  std::uint32_t* gnu_hash() { return &word<std::uint32_t>(dyn(DT_GNU_HASH).d_un.d_ptr); }
  std::uint32_t* sysv_hash() { return &word<std::uint32_t>(dyn(DT_HASH).d_un.d_ptr); }
  Elf64_Rela& rela(unsigned i) { return (&word<Elf64_Rela>(dyn(DT_RELA).d_un.d_ptr))[i]; }
  Elf64_Sym& sym(unsigned i) { return (&word<Elf64_Sym>(dyn(DT_SYMTAB).d_un.d_ptr))[i]; }
  // The string-table copy of `from` replaced by `to` (of the same length).
  void rename(std::string const& from, std::string const& to) {
    if (from.size() != to.size()) throw std::runtime_error("names of different lengths");
    std::size_t strtab = at(dyn(DT_STRTAB).d_un.d_ptr);
    std::size_t p = b.find(from + '\0', strtab);
    if (p == std::string::npos || p >= strtab + dyn(DT_STRSZ).d_un.d_val)
      throw std::runtime_error("no such string");
    b.replace(p, to.size(), to);
  }
};

// A rom directory of patched copies, served before the build's trees; removed afterwards.
struct Patched_rom {
  std::filesystem::path dir;
  explicit Patched_rom(std::string const& what = "loader_hostile") {
    dir = std::filesystem::temp_directory_path() / (what + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~Patched_rom() { std::filesystem::remove_all(dir); }
  void put(std::string const& name, std::filesystem::path const& from,
           std::function<void(Elf&)> const& patch) {
    Elf e{read_file(from)};
    ASSERT_GT(e.b.size(), sizeof(Elf64_Ehdr));
    patch(e);
    std::filesystem::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary).write(e.b.data(), std::streamsize(e.b.size()));
  }
};

}  // namespace Vqtest
