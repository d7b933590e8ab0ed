// Guest instructions of an AArch64 Linux program under qemu-aarch64, for the figures of
// other C libraries next to ours: qemu translates one instruction per block
// (-singlestep) and, with chaining off, logs every block it executes (-d exec,nochain).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

namespace Qemu_count {

// The tree qemu looks absolute guest paths up in first (-L): the cross toolchain's glibc.
inline constexpr char const* glibc_root = "/usr/aarch64-linux-gnu";

// The address of a symbol in an ELF file's symbol table, or 0.
inline std::uint64_t symbol_address(std::string const& path, char const* name) {
  elf_version(EV_CURRENT);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return 0;
  std::uint64_t found = 0;
  if (Elf* e = elf_begin(fd, ELF_C_READ, nullptr)) {
    for (Elf_Scn* s = elf_nextscn(e, nullptr); s && !found; s = elf_nextscn(e, s)) {
      GElf_Shdr sh;
      gelf_getshdr(s, &sh);
      if (sh.sh_type != SHT_SYMTAB)
        continue;
      Elf_Data* d = elf_getdata(s, nullptr);
      for (std::size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
        GElf_Sym sym;
        gelf_getsym(d, int(i), &sym);
        if (!std::strcmp(elf_strptr(e, sh.sh_link, sym.st_name), name)) {
          found = sym.st_value;
          break;
        }
      }
    }
    elf_end(e);
  }
  close(fd);
  return found;
}

// Instructions the program executes in every thread, run in the directory `dir` with `root`
// as qemu's -L tree: up to the first instruction at `stop` when it is not 0, else all of
// them. 0 when the program did not run (or never reached `stop`).
inline std::uint64_t qemu_instructions(std::string const& program, std::string const& args, std::uint64_t stop = 0,
                                       std::string const& dir = ".", std::string const& root = glibc_root) {
  std::string log = "/tmp/vqbench-qemu-" + std::to_string(getpid()) + ".log";
  // An empty environment: the start-up of the C library walks it, so its size would show.
  std::string cmd = "cd " + dir + " && env -i qemu-aarch64 -L " + root + " -singlestep -d exec,nochain -D " + log +
                    " " + program + " " + args + " >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  char want[32];
  std::snprintf(want, sizeof want, "/%016llx/", (unsigned long long)stop);
  std::ifstream in(log);
  std::string line;
  std::uint64_t n = 0;
  bool reached = false;
  while (std::getline(in, line)) {
    if (line.rfind("Trace ", 0) != 0)
      continue;
    if (stop && line.find(want) != std::string::npos) {
      reached = true;
      break;
    }
    ++n;
  }
  unlink(log.c_str());
  if (stop)
    return reached ? n : 0;
  return status == 0 ? n : 0;
}

// From the interpreter's entry to `main`. The program runs from its own directory as
// ./NAME: start-up copes with the program's path, so the figure does not depend on where the
// build tree is.
inline std::uint64_t qemu_instructions_to_main(std::string const& program, std::string const& root = glibc_root) {
  std::uint64_t main_addr = symbol_address(program, "main");
  std::size_t slash = program.rfind('/');
  std::string dir = slash == std::string::npos ? "." : program.substr(0, slash + 1);
  std::string name = "./" + (slash == std::string::npos ? program : program.substr(slash + 1));
  return main_addr ? qemu_instructions(name, "", main_addr, dir, root) : 0;
}

// One operation of a workload, as per_operation measures it in vqrun: a run with 2n
// operations minus one with n, divided by n.
inline std::uint64_t qemu_per_operation(std::string const& program, std::string const& dir, char const* workload,
                                        std::uint64_t n, std::string const& root = glibc_root) {
  std::uint64_t a = qemu_instructions(program, std::string(workload) + " " + std::to_string(n), 0, dir, root);
  std::uint64_t b = qemu_instructions(program, std::string(workload) + " " + std::to_string(2 * n), 0, dir, root);
  if (!a || b <= a)
    return 0;
  return (b - a + n / 2) / n;
}

}  // namespace Qemu_count
