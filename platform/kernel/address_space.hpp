// A task's address space as the kernel maps it: guest page -> host page and rights.
// The CPU engine reaches mapped pages directly: through the host arena laid out like the
// guest address space (every mapped page, with host protection after its rights), and
// through its page table (writable pages only), used where the arena cannot be.
#pragma once
#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "cpu/cpu.hpp"
#include "kernel/backing.hpp"
#include "kernel/host_arena.hpp"

#include <vq/sys/ipc.h>

namespace Vqsim {

class Address_space {
public:
  static constexpr unsigned address_bits = 36;  // 64 GiB of guest address space
  static constexpr std::uint64_t limit = std::uint64_t{1} << address_bits;

  // Without `arena` (or if the host refuses the reservation) there is no host arena and
  // the engine goes through the page table alone.
  explicit Address_space(bool arena = true);
  ~Address_space();
  Address_space(Address_space const&) = delete;
  Address_space& operator=(Address_space const&) = delete;

  void** page_table() { return page_table_; }
  // Host address of guest address 0 in the arena, or null if there is none.
  std::uint8_t* arena() const { return arena_ ? arena_->base() : nullptr; }

  // Map `pages` pages of `b` starting at `offset` to `va` with `rights` (VQ_FPAGE_R/W/X).
  // Existing mappings in the range are replaced. Returns false if the range is outside
  // the address space or the backing.
  bool map(std::uint64_t va, Backing_ptr const& b, std::uint64_t offset, std::uint64_t pages, unsigned rights);
  // Remove mappings in [va, va + size); returns whether any executable page was removed.
  bool unmap(std::uint64_t va, std::uint64_t size);
  // Take `rights` away from the pages in [va, va + size); pages left without rights go.
  bool restrict_rights(std::uint64_t va, std::uint64_t size, unsigned rights);

  struct Page {
    std::uint8_t* host = nullptr;
    unsigned rights = 0;
    Backing_ptr backing;
  };
  Page const* lookup(std::uint64_t va) const;

  // Pages whose stores the CPU must see (the exclusive monitor's): whatever is mapped there
  // stays out of the direct page table and read-only in the arena, until unwatch().
  void watch(std::uint64_t page_va);
  void unwatch(std::uint64_t page_va);

  // Resolver for accesses to pages that are not mapped (or lack the right): the pager.
  // Returns true when it mapped something, so the access is retried.
  // `owner` is the object that resolves them (threads whose pager it is fault to it).
  using Fault_resolver = std::function<bool(std::uint64_t va, Access access)>;
  void set_fault_resolver(void const* owner, Fault_resolver r) {
    resolver_owner_ = owner;
    resolver_ = std::move(r);
  }
  void const* resolver_owner() const { return resolver_owner_; }

  // Host pointer of the page at `page_va` allowing `access`, resolving faults; null if none.
  std::uint8_t* host_page(std::uint64_t page_va, Access access);
  // The same without resolving anything.
  std::uint8_t* mapped_page(std::uint64_t page_va, Access access) const;

  // Kernel-side copies (used for UTCBs, the launcher and tests); false on a fault.
  bool read(std::uint64_t va, void* dst, std::uint64_t n);
  bool write(std::uint64_t va, void const* src, std::uint64_t n);
  bool read_string(std::uint64_t va, std::string& out, std::uint64_t max);

  std::uint64_t mapped_pages() const { return pages_.size(); }

private:
  void** page_table_ = nullptr;
  bool watched(std::uint64_t vpn) const {
    return std::find(watched_.begin(), watched_.end(), vpn) != watched_.end();
  }
  void* direct_entry(std::uint64_t vpn, Page const& p) const {
    return (p.rights & VQ_FPAGE_W) && !watched(vpn) ? p.host : nullptr;
  }
  // The rights the arena gives a mapped page.
  unsigned arena_rights(std::uint64_t vpn, unsigned rights) const {
    return watched(vpn) ? rights & ~unsigned(VQ_FPAGE_W) : rights;
  }
  std::vector<std::uint64_t> watched_;  // page numbers; a few
  std::unique_ptr<Host_arena> arena_;
  std::unordered_map<std::uint64_t, Page> pages_;  // by page number
  Fault_resolver resolver_;
  void const* resolver_owner_ = nullptr;
};

}  // namespace Vqsim
