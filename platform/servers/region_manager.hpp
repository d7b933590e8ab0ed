// The region manager of the task's address space: areas, regions, attach and detach, and
// the resolution of page faults in attached regions for the threads whose pager it is.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "cpu/cpu.hpp"
#include "kernel/object.hpp"
#include "servers/dataspace.hpp"

namespace Vqsim {

// Region flags (32 bits).
enum : unsigned {
  rm_rights_mask = 0xf,          // 4 read, 2 write, 1 execute; 0: no dataspace
  rm_map_flags_mask = 0xff,      // handed to the dataspace when mapping eagerly
  rm_reserved = 0x800,           // reserved region: no dataspace
  rm_search_addr = 0x20000,      // the server chooses the start
  rm_in_area = 0x40000,          // inside an area reserved before
  rm_eager_map = 0x80000,        // (client side) map after attaching
  rm_no_eager_map = 0x100000,
};

// Operations of the region-manager protocol (32-bit code at byte 0 of the request).
enum Rm_op : unsigned {
  rm_op_attach = 0,
  rm_op_detach = 1,
  rm_op_find = 2,
  rm_op_reserve_area = 3,
  rm_op_free_area = 4,
  rm_op_get_regions = 5,
  rm_op_get_areas = 6,
};

// Detach flags and results (the reply's label).
enum : unsigned {
  detach_overlap = 0x2,  // remove every region touching the range whole, instead of cutting it
  detach_gone = 0,       // the region's dataspace is no longer attached through it
  detach_kept = 1,       // part of the region stays attached
  detach_split = 2,      // the region was split in two
  detach_again = 4,      // more regions lie in the range
};

class Kernel;

class Region_manager final : public Kobject {
public:
  explicit Region_manager(Kernel& k);  // becomes the address space's fault resolver

  long protocol() const override { return VQ_PROTO_RM; }
  std::string_view interface_name() const override { return "Orvel::Rm"; }
  std::string_view kind() const override { return "rm"; }
  bool supports(long p) const override { return p == VQ_PROTO_RM || p == VQ_PROTO_DEBUG; }
  Invoke_result invoke(Invocation& inv) override;

  struct Region {
    std::uint64_t start = 0, size = 0;
    unsigned flags = 0;
    std::uint64_t offset = 0;       // dataspace offset of `start`
    Dataspace_ptr ds;               // null for reserved regions
    std::uint64_t client_sel = ~std::uint64_t{0x7ff};  // the client's selector for ds, returned by detach/find
  };
  struct Area {
    std::uint64_t start = 0, size = 0;
    unsigned flags = 0;
  };

  // Host-side operations (launcher, tests), with the results of the protocol:
  // 0 or a negative error; `start` in/out.
  long attach(std::uint64_t& start, std::uint64_t size, unsigned flags, Dataspace_ptr ds, std::uint64_t offset,
              unsigned align, std::uint64_t client_sel);
  long reserve_area(std::uint64_t& start, std::uint64_t size, unsigned flags, unsigned align);
  long free_area(std::uint64_t addr);
  Region const* region_at(std::uint64_t addr) const;
  Area const* area_at(std::uint64_t addr) const;
  std::map<std::uint64_t, Region> const& regions() const { return regions_; }
  std::map<std::uint64_t, Area> const& areas() const { return areas_; }

  // Page fault at `va`: maps the page from the region's dataspace if `access` is allowed.
  bool resolve_fault(std::uint64_t va, Access access);

  // Lowest address handed out by address search.
  static constexpr std::uint64_t search_floor = 0x1000;

private:
  // Where a region (or an area) of `size` bytes goes: `start` in/out; 0 or a negative error.
  long place(std::uint64_t& start, std::uint64_t size, unsigned flags, unsigned align, bool is_area) const;
  // First address >= from, aligned to 2^align, where [a, a + size) fits below `to` clear of
  // regions (and of areas when `avoid_areas`).
  bool find_free(std::uint64_t from, std::uint64_t to, std::uint64_t size, unsigned align, bool avoid_areas,
                 std::uint64_t& out) const;
  Area const* area_containing(std::uint64_t s, std::uint64_t e) const;
  // Detach the first region in [addr, addr + size): the detach result or a negative error;
  // `out` describes the part taken away.
  long detach(std::uint64_t addr, std::uint64_t size, unsigned flags, Region& out);
  void print_lists() const;

  Kernel& kernel_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();  // watched by the fault resolver
  std::map<std::uint64_t, Region> regions_;  // by start
  std::map<std::uint64_t, Area> areas_;      // by start
};

}  // namespace Vqsim
