// Symbol names of the loaded files, for fault reports ("main+0x14 in rom/hello").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vqsim {

class Symbols {
public:
  // Adds the function and object symbols of the ELF file `bytes` loaded at `base`. Names
  // are kept as reports print them: control characters escaped, at most 1024 bytes.
  void add(std::string const& module, std::string_view bytes, std::uint64_t base, std::uint64_t lo, std::uint64_t hi);
  std::string lookup(std::uint64_t addr) const;
  // The address of the symbol `name`, or 0.
  std::uint64_t address_of(std::string_view name) const;
  bool has_module(std::string_view name) const;

private:
  struct Sym {
    std::uint64_t start, size;
    std::string name;
    unsigned module;
  };
  struct Module {
    std::string name;
    std::uint64_t lo, hi;
  };
  std::vector<Sym> syms_;  // sorted by start
  std::vector<Module> modules_;
};

}  // namespace Vqsim
