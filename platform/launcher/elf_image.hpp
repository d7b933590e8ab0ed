// A program or interpreter file, checked before anything of it is mapped.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vqsim {

struct Elf_segment {
  std::uint32_t type = 0, flags = 0;
  std::uint64_t offset = 0, vaddr = 0, filesz = 0, memsz = 0, align = 0;
};

class Elf_image {
public:
  // Parses and validates `bytes` (kept by reference: they must outlive the image).
  // On failure error() says why.
  explicit Elf_image(std::string_view bytes);

  bool ok() const { return error_.empty(); }
  std::string const& error() const { return error_; }

  bool is_dyn() const { return type_ == 3; }
  std::uint64_t entry() const { return entry_; }
  std::uint64_t phoff() const { return phoff_; }
  std::vector<Elf_segment> const& segments() const { return segs_; }
  // The PT_INTERP path: inside the file and a loadable segment (where the loader reads it),
  // NUL-terminated, 1 to max_interpreter_path bytes. Empty when there is none.
  std::string const& interpreter() const { return interp_; }
  static constexpr std::uint64_t max_interpreter_path = 4095;
  // The entry point is an instruction in the file data of an executable segment.
  bool entry_in_code() const;
  std::uint64_t min_vaddr() const { return lo_; }              // page aligned
  std::uint64_t max_vaddr() const { return hi_; }              // page aligned, exclusive
  // Address of the program header table in the loaded image (before adding the base), 0 if not loaded.
  std::uint64_t phdr_vaddr() const { return phdr_vaddr_; }
  std::uint16_t phnum() const { return phnum_; }
  // The table at phdr_vaddr() is the file's, mapped there by a loadable segment.
  bool phdrs_mapped() const;
  // Launcher directive records of type `type` in the 0x60000014 segment, if any.
  bool elf_aux(std::uint64_t type, std::uint64_t& value) const;
  // The program carries the GNU ABI note of a Linux program (what glibc's start files add).
  bool is_linux_program() const;
  std::string_view bytes() const { return bytes_; }

private:
  std::string_view bytes_;
  std::string error_;
  std::uint16_t type_ = 0, phnum_ = 0;
  std::uint64_t entry_ = 0, phoff_ = 0, lo_ = 0, hi_ = 0, phdr_vaddr_ = 0;
  std::vector<Elf_segment> segs_;
  std::string interp_;
};

}  // namespace Vqsim
