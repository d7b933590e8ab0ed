// The launcher: maps a program and its interpreter, builds the initial stack, the
// auxiliary vector, the environment record with its named-capability table, the KIP and
// the main thread, as the platform's launcher does before the program's first instruction.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/object.hpp"
#include "launcher/symbols.hpp"
#include "servers/dataspace.hpp"

namespace Vqsim {

class Kernel;
class Region_manager;
class Rom_namespace;

// Where the launcher puts things (guest addresses).
namespace Layout {
constexpr std::uint64_t program_base = 0x400000;      // ET_DYN programs
constexpr std::uint64_t interpreter_base = 0x80000000;
constexpr std::uint64_t kip = 0xb0000000;             // unless the program asks otherwise
constexpr std::uint64_t utcb_area = 0xb1000000;
constexpr unsigned utcb_area_order = 16;              // 64 UTCBs
constexpr std::uint64_t env_page = 0xb2000000;
constexpr std::uint64_t stack_top = 0xf00000000;
constexpr std::uint64_t stack_size = 8 << 20;
constexpr unsigned main_prio = 2;
}  // namespace Layout

// Capability slots the launcher fills.
namespace Slots {
constexpr std::uint64_t task = 1, parent = 2, rm = 3, mem_alloc = 4, kernel_log = 5, main_thread = 6, factory = 7,
                        scheduler = 8, itas = 9, debugger = 10, log = 11, first_named = 12, first_free = 64;
}

struct Launch_objects {
  Kobject_ptr parent, rm, mem_alloc, log, factory, scheduler, itas, task, debugger;
};

struct Launch_request {
  std::string program;                 // "rom/NAME" or a host path
  std::vector<std::string> argv;       // argv[0] first
  std::vector<std::string> envp;
  std::array<std::int64_t, 4> ids{0, 0, 0, 0};  // uid, euid, gid, egid
  std::vector<std::pair<std::string, Kobject_ptr>> named;  // the named-capability table, in order
};

// Facts about the launched program, for tests and reports.
struct Launch_info {
  std::uint64_t entry = 0;        // first instruction (interpreter's entry when there is one)
  std::uint64_t program_entry = 0;
  std::uint64_t interp_base = 0;
  std::uint64_t stack_pointer = 0;
  std::uint64_t env_record = 0;
  std::uint64_t kip = 0;
  std::uint64_t utcb = 0;
  std::vector<std::uint64_t> auxv;  // the auxiliary vector as built, (type, value) words
};

class Launcher {
public:
  Launcher(Kernel& k, Region_manager& rm, Rom_namespace& rom) : k_(k), rm_(rm), rom_(rom) {}
  // Returns an empty string on success, else the reason the program cannot start.
  std::string launch(Launch_request const& req, Launch_objects const& objs, Launch_info& info);
  Symbols const& symbols() const { return symbols_; }
  // Symbol name of a guest address: the program, the interpreter, and the libraries the
  // loader has mapped since (found through its module list when first asked about).
  std::string symbolize(std::uint64_t pc);
  // Host file of a program or library name as the loader knows it ("rom/libc.so" through
  // the rom namespace; other names are host paths); empty if there is none.
  std::string host_file(std::string const& name) const;

private:
  std::string load_file(std::string const& path, std::string& bytes);
  std::string map_image(std::string const& name, std::string const& bytes, std::uint64_t base_if_dyn,
                        std::uint64_t& base, class Elf_image const& img);
  Kernel& k_;
  Region_manager& rm_;
  Rom_namespace& rom_;
  bool add_loaded_module(std::uint64_t pc);
  Symbols symbols_;
  std::vector<std::string> files_;  // file contents kept for the symbol tables
  std::uint64_t module_list_ = 0;   // address of the loader's _dl_loaded_modules, once known
};

}  // namespace Vqsim
