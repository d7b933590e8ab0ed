/*
 * Keeps up to three views of the guest's pages in step: the pages_ map, which holds rights and
 * backing references and decides lookups, the flat page table, and the arena if there is one. A
 * change of mapping, rights or watching is carried into the other two, where watched pages lose
 * direct writes. Kernel-side copies go page by page through host_page, which may call the resolver
 * once and then looks again.
 */
#include "kernel/address_space.hpp"

#include <cstring>
#include <string>
#include <sys/mman.h>

#include <vq/sys/ipc.h>

namespace Vqsim {

namespace {
// One pointer per guest page: 2^36 / 4096 is 2^24 entries, 128 MiB with 8-byte pointers, committed
// by the host only where touched.
constexpr std::uint64_t table_entries = Address_space::limit / page_size;
}

Address_space::Address_space(bool arena) {
  if (arena) {
    arena_ = std::make_unique<Host_arena>(address_bits);
    if (!arena_->base())
      arena_.reset();
  }
  void* p = mmap(nullptr, table_entries * sizeof(void*), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  page_table_ = p == MAP_FAILED ? nullptr : static_cast<void**>(p);
}

Address_space::~Address_space() {
  if (page_table_)
    munmap(page_table_, table_entries * sizeof(void*));
}

bool Address_space::map(std::uint64_t va, Backing_ptr const& b, std::uint64_t offset, std::uint64_t pages,
                        unsigned rights) {
  if ((va & (page_size - 1)) || (offset & (page_size - 1)) || !b)
    return false;
  // Dividing the room left avoids a sum that could wrap: with va two pages below limit, a count of
  // 3 is refused.
  if (va >= limit || pages > (limit - va) / page_size)
    return false;
  if (offset > b->size() || pages > (b->size() - offset) / page_size)
    return false;
  for (std::uint64_t i = 0; i < pages; ++i) {
    std::uint64_t vpn = va / page_size + i;
    Page& p = pages_[vpn];
    p.host = b->data() + offset + i * page_size;
    p.rights = rights & VQ_FPAGE_RWX;
    // Each page holds its own reference, so the host memory stays alive for as long as it is
    // mapped here.
    p.backing = b;
    page_table_[vpn] = direct_entry(vpn, p);
  }
  if (arena_) {
    // show gives the whole range these rights, so write has to be taken back from the watched
    // pages afterwards.
    arena_->show(va, b->data() + offset, pages * page_size, rights);
    for (std::uint64_t vpn : watched_)
      if (vpn >= va / page_size && vpn - va / page_size < pages)
        arena_->protect(vpn * page_size, page_size, arena_rights(vpn, rights));
  }
  return true;
}

bool Address_space::unmap(std::uint64_t va, std::uint64_t size) {
  bool had_exec = false;
  std::uint64_t first = va / page_size;
  std::uint64_t end = va + size < va ? limit : va + size;
  if (end > limit)
    end = limit;
  // Partly covered pages go whole: va 0x1800 with size 0x1000 gives first 1 and last 3, removing
  // pages 1 and 2.
  std::uint64_t last = (end + page_size - 1) / page_size;
  if (last <= first)
    return false;
  bool removed = false;
  // Walks whichever is smaller, the map or the range; clearing the whole space page by page would
  // take 2^24 lookups.
  if (last - first > pages_.size()) {
    for (auto it = pages_.begin(); it != pages_.end();) {
      if (it->first >= first && it->first < last) {
        had_exec |= (it->second.rights & VQ_FPAGE_X) != 0;
        page_table_[it->first] = nullptr;
        it = pages_.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
  } else {
    for (std::uint64_t vpn = first; vpn < last; ++vpn) {
      auto it = pages_.find(vpn);
      if (it == pages_.end())
        continue;
      had_exec |= (it->second.rights & VQ_FPAGE_X) != 0;
      page_table_[vpn] = nullptr;
      pages_.erase(it);
      removed = true;
    }
  }
  if (removed && arena_)
    arena_->hide(first * page_size, (last - first) * page_size);
  return had_exec;
}

bool Address_space::restrict_rights(std::uint64_t va, std::uint64_t size, unsigned rights) {
  // Losing read removes the page altogether, so the loop below only ever takes write or execute.
  if ((rights & VQ_FPAGE_RWX) == VQ_FPAGE_RWX || (rights & VQ_FPAGE_R))
    return unmap(va, size);
  bool had_exec = false;
  std::uint64_t first = va / page_size, last = (va + size + page_size - 1) / page_size;
  for (auto it = pages_.begin(); it != pages_.end(); ++it) {
    if (it->first < first || it->first >= last)
      continue;
    had_exec |= (it->second.rights & rights & VQ_FPAGE_X) != 0;
    it->second.rights &= ~rights;
    page_table_[it->first] = direct_entry(it->first, it->second);
    if (arena_)
      arena_->protect(it->first * page_size, page_size, arena_rights(it->first, it->second.rights));
  }
  return had_exec;
}

Address_space::Page const* Address_space::lookup(std::uint64_t va) const {
  auto it = pages_.find(va / page_size);
  return it == pages_.end() ? nullptr : &it->second;
}

void Address_space::watch(std::uint64_t page_va) {
  std::uint64_t vpn = page_va / page_size;
  if (page_va >= limit || watched(vpn))
    return;
  // Recorded even if nothing is mapped yet, so that a later map honours it, and ahead of
  // arena_rights, which consults this list.
  watched_.push_back(vpn);
  auto it = pages_.find(vpn);
  if (it == pages_.end())
    return;
  page_table_[vpn] = nullptr;
  if (arena_)
    arena_->protect(page_va, page_size, arena_rights(vpn, it->second.rights));
}

void Address_space::unwatch(std::uint64_t page_va) {
  std::uint64_t vpn = page_va / page_size;
  auto w = std::find(watched_.begin(), watched_.end(), vpn);
  if (w == watched_.end())
    return;
  // Has to leave the list first, or direct_entry would still answer null for a writable page.
  watched_.erase(w);
  auto it = pages_.find(vpn);
  if (it == pages_.end())
    return;
  page_table_[vpn] = direct_entry(vpn, it->second);
  if (arena_)
    arena_->protect(page_va, page_size, it->second.rights);
}

std::uint8_t* Address_space::mapped_page(std::uint64_t page_va, Access access) const {
  auto it = pages_.find(page_va / page_size);
  return it != pages_.end() && (it->second.rights & unsigned(access)) ? it->second.host : nullptr;
}

std::uint8_t* Address_space::host_page(std::uint64_t page_va, Access access) {
  if (page_va >= limit)
    return nullptr;
  // The second pass looks again after the resolver reports success; if the right is still lacking,
  // the result is null instead of an endless retry.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto it = pages_.find(page_va / page_size);
    if (it != pages_.end() && (it->second.rights & unsigned(access)))
      return it->second.host;
    if (attempt == 0 && !(resolver_ && resolver_(page_va, access)))
      return nullptr;
  }
  return nullptr;
}

bool Address_space::read(std::uint64_t va, void* dst, std::uint64_t n) {
  auto* d = static_cast<std::uint8_t*>(dst);
  while (n) {
    // A copy of 16 bytes at 0x1ff8 takes 8 here and 8 from 0x2000. A fault midway leaves the
    // earlier pieces copied.
    std::uint64_t in_page = page_size - (va & (page_size - 1));
    std::uint64_t c = n < in_page ? n : in_page;
    std::uint8_t* p = host_page(page_round_down(va), Access::Read);
    if (!p)
      return false;
    std::memcpy(d, p + (va & (page_size - 1)), c);
    d += c, va += c, n -= c;
  }
  return true;
}

bool Address_space::write(std::uint64_t va, void const* src, std::uint64_t n) {
  auto const* s = static_cast<std::uint8_t const*>(src);
  while (n) {
    std::uint64_t in_page = page_size - (va & (page_size - 1));
    std::uint64_t c = n < in_page ? n : in_page;
    std::uint8_t* p = host_page(page_round_down(va), Access::Write);
    if (!p)
      return false;
    std::memcpy(p + (va & (page_size - 1)), s, c);
    s += c, va += c, n -= c;
  }
  return true;
}

// Goes byte by byte so that the page after the terminator is not touched. Reaching max without a
// terminator also counts as success.
bool Address_space::read_string(std::uint64_t va, std::string& out, std::uint64_t max) {
  out.clear();
  while (out.size() < max) {
    char c;
    if (!read(va + out.size(), &c, 1))
      return false;
    if (!c)
      return true;
    out.push_back(c);
  }
  return true;
}

}  // namespace Vqsim
