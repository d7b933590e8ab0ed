/*
 * Keeps two maps keyed by start address, regions_ for what is attached and areas_ for reserved
 * ranges, and uses them to place new ranges, cut old ones and resolve page faults. Requests arrive
 * in invoke, which unpacks them and calls the host-side operations; attach and reserve_area both
 * go through place, which alone decides whether a range may be used. Attaching maps nothing: pages
 * enter the kernel's address space when resolve_fault looks up the region behind a faulting
 * address. Entries within one map must never overlap, since the lookups examine only the
 * neighbours of an address.
 */
#include "servers/region_manager.hpp"
#include "kernel/errors.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "kernel/kernel.hpp"

namespace Vqsim {

namespace {


// An address range that is taken, or no free range where one was asked for.

constexpr Word invalid_sel = VQ_INVALID_CAP;
constexpr unsigned max_ranges = 31;  // (start, end) pairs that fit the message registers
constexpr std::uint64_t space_end = Address_space::limit;
// Flags that say how to place (or what the client does after), not what the region is: they
// are not kept, so find reports flags that can be handed to attach again.
constexpr unsigned placement_flags = rm_search_addr | rm_in_area | rm_eager_map | rm_no_eager_map;

// First entry of `m` (non-overlapping ranges by start) intersecting [s, e), or end().
template <typename M> typename M::const_iterator first_overlap(M const& m, std::uint64_t s, std::uint64_t e) {
  // upper_bound yields the first entry starting after s, so an entry covering s can only be its
  // predecessor. For an entry [0x1000, 0x3000) and s = 0x2000, the predecessor ends above s and is
  // returned.
  auto it = m.upper_bound(s);
  if (it != m.begin()) {
    auto p = std::prev(it);
    if (p->second.start + p->second.size > s)
      return p;
  }
  if (it != m.end() && it->second.start < e)
    return it;
  return m.end();
}

template <typename M> bool overlaps(M const& m, std::uint64_t s, std::uint64_t e) {
  return first_overlap(m, s, e) != m.end();
}

// v rounded up to a multiple of 2^align; false when that leaves the address space.
bool align_up(std::uint64_t v, unsigned align, std::uint64_t& out) {
  // align must be below 64 for the shift to be defined; place checks that. With align 12, v =
  // 0x12345 gives mask 0xfff and result 0x13000.
  std::uint64_t mask = (std::uint64_t{1} << align) - 1;
  if (v > space_end || space_end - v < mask)
    return false;
  out = (v + mask) & ~mask;
  return out <= space_end;
}

// End of a request range [addr, addr + size), pages covered, clamped to the address space.
// A zero size stands for the page at addr.
std::uint64_t range_end(std::uint64_t addr, std::uint64_t size) {
  std::uint64_t n = size ? size : 1;
  // A sum that wraps is replaced by the largest value, so an oversized request reaches to the end
  // of the space instead of becoming a small range.
  std::uint64_t e = addr + n < addr ? ~std::uint64_t{0} : addr + n;
  if (e > space_end)
    e = space_end;
  return page_round_up(e);
}

}  // namespace

Region_manager::Region_manager(Kernel& k) : kernel_(k) {
  // The resolver may outlive this object (a newer region manager may have replaced it, or
  // not); once this one is gone it resolves nothing.
  kernel_.space().set_fault_resolver(static_cast<Kobject const*>(this),
                                     [this, alive = std::weak_ptr<char>(alive_)](std::uint64_t va, Access a) {
                                       // The expiry test must come first, because resolve_fault
                                       // reads members through `this`.
                                       return !alive.expired() && resolve_fault(va, a);
                                     });
}

// ------------------------------------------------------------------ placement

bool Region_manager::find_free(std::uint64_t from, std::uint64_t to, std::uint64_t size, unsigned align,
                               bool avoid_areas, std::uint64_t& out) const {
  // First fit: whenever the candidate range hits something, the search resumes at the aligned end
  // of the blocker. Candidates strictly increase, so the loop ends. `out` is written only on
  // success.
  std::uint64_t cand;
  if (!align_up(from, align, cand))
    return false;
  for (;;) {
    if (cand > to || to - cand < size)
      return false;
    std::uint64_t e = cand + size;
    std::uint64_t blocked_to = 0;
    auto r = first_overlap(regions_, cand, e);
    if (r != regions_.end())
      blocked_to = r->second.start + r->second.size;
    if (avoid_areas) {
      auto a = first_overlap(areas_, cand, e);
      // Taking the later of the two ends skips no usable gap: both blockers intersect [cand, e),
      // so any space between them is smaller than size.
      if (a != areas_.end())
        blocked_to = std::max(blocked_to, a->second.start + a->second.size);
    }
    // Zero can mean "not blocked" because a blocker ends above cand and so never at 0.
    if (!blocked_to) {
      out = cand;
      return true;
    }
    if (!align_up(blocked_to, align, cand))
      return false;
  }
}

// Returns the area that holds all of [s, e), or null when the range lies outside or straddles an
// area's edge. Areas do not overlap, so only the last one starting at or before s can qualify.
Region_manager::Area const* Region_manager::area_containing(std::uint64_t s, std::uint64_t e) const {
  auto it = areas_.upper_bound(s);
  if (it == areas_.begin())
    return nullptr;
  Area const& a = std::prev(it)->second;
  return e <= a.start + a.size ? &a : nullptr;
}

long Region_manager::place(std::uint64_t& start, std::uint64_t size, unsigned flags, unsigned align,
                           bool is_area) const {
  if (!size)
    return Err::inval;
  if (size > space_end)
    return Err::addrnotavail;
  // A shift by 64 or more would be undefined in align_up.
  if (align >= 64)
    return Err::inval;
  // Searches give at least page alignment. At a fixed address align has no further effect; only
  // page alignment is demanded there.
  align = std::max(align, 12u);
  bool in_area = !is_area && (flags & rm_in_area);
  if (flags & rm_search_addr) {
    std::uint64_t from = std::max(start, search_floor);
    // A searched range avoids regions and areas alike, even when it is itself to become an area.
    // Only a fixed-address area may be laid over existing regions.
    if (!in_area)
      return find_free(from, space_end, size, align, true, start) ? 0 : Err::addrnotavail;
    // First fit inside the reserved areas at or above `from`.
    for (auto it = areas_.begin(); it != areas_.end(); ++it) {
      Area const& a = it->second;
      std::uint64_t a_end = a.start + a.size;
      if (a_end <= from)
        continue;
      // Areas are ignored in this search, since the enclosing area would otherwise block every
      // candidate inside itself.
      if (find_free(std::max(a.start, from), a_end, size, align, false, start))
        return 0;
    }
    return Err::addrnotavail;
  }
  if (start & (page_size - 1))
    return Err::inval;
  if (start > space_end || space_end - start < size)
    return Err::addrnotavail;
  std::uint64_t e = start + size;
  if (is_area)  // areas may cover regions, never another area
    return overlaps(areas_, start, e) ? Err::addrnotavail : 0;
  if (overlaps(regions_, start, e))
    return Err::addrnotavail;
  // Inside an area the range must fit completely; without rm_in_area it must not touch any area.
  if (in_area)
    return area_containing(start, e) ? 0 : Err::addrnotavail;
  return overlaps(areas_, start, e) ? Err::addrnotavail : 0;
}

// ------------------------------------------------------------------ host-side operations

long Region_manager::attach(std::uint64_t& start, std::uint64_t size, unsigned flags, Dataspace_ptr ds,
                            std::uint64_t offset, unsigned align, std::uint64_t client_sel) {
  // A region without rights, or flagged rm_reserved, only holds its address range. Its dataspace
  // is dropped, so faults in it are not resolved.
  bool reserved = !(flags & rm_rights_mask) || (flags & rm_reserved);
  if (reserved)
    ds.reset();
  else if (!ds || (offset & (page_size - 1)))
    return Err::inval;
  size = page_round_up(size);
  if (size < page_size)  // zero, or wrapped while rounding
    return Err::inval;
  std::uint64_t at = start;
  long r = place(at, size, flags, align, false);
  if (r < 0)
    return r;
  // The key must equal the region's start, as detach erases and finds entries by it. place has
  // already ruled out an existing region here.
  regions_[at] = Region{at, size, flags & ~placement_flags, offset, std::move(ds), client_sel};
  start = at;
  return 0;
}

long Region_manager::reserve_area(std::uint64_t& start, std::uint64_t size, unsigned flags, unsigned align) {
  size = page_round_up(size);
  if (size < page_size)
    return Err::inval;
  std::uint64_t at = start;
  long r = place(at, size, flags, align, true);
  if (r < 0)
    return r;
  areas_[at] = Area{at, size, flags & ~placement_flags};
  start = at;
  return 0;
}

// addr must be the exact start of the area. Regions attached inside it stay.
long Region_manager::free_area(std::uint64_t addr) {
  return areas_.erase(addr) ? 0 : Err::noent;
}

Region_manager::Region const* Region_manager::region_at(std::uint64_t addr) const {
  auto it = first_overlap(regions_, addr, addr + 1);
  return it == regions_.end() ? nullptr : &it->second;
}

Region_manager::Area const* Region_manager::area_at(std::uint64_t addr) const {
  auto it = first_overlap(areas_, addr, addr + 1);
  return it == areas_.end() ? nullptr : &it->second;
}

// Handles only the lowest region that meets the range, and describes the removed piece in `out`.
// The result tells what became of that region, with detach_again added while others remain in the
// range. Only regions_ is changed here, not the address space.
long Region_manager::detach(std::uint64_t addr, std::uint64_t size, unsigned flags, Region& out) {
  std::uint64_t s = page_round_down(addr), e = range_end(addr, size);
  auto it = first_overlap(regions_, s, e);
  if (it == regions_.end())
    return Err::noent;
  Region& g = regions_.find(it->first)->second;
  std::uint64_t g_end = g.start + g.size;
  long result;
  // With detach_overlap the whole region goes, even if the range covers just part of it.
  if ((flags & detach_overlap) || (s <= g.start && e >= g_end)) {
    out = g;
    regions_.erase(g.start);
    result = detach_gone;
  } else if (s <= g.start) {  // cut the head
    std::uint64_t cut = e - g.start;
    out = g;
    out.size = cut;
    Region rest = g;
    rest.start += cut;
    rest.size -= cut;
    rest.offset += cut;
    // The start is the map key, so the remainder has to be inserted anew. It was copied beforehand
    // because g refers to the entry being erased.
    regions_.erase(g.start);
    regions_[rest.start] = std::move(rest);
    result = detach_kept;
  } else if (e >= g_end) {  // cut the tail
    out = g;
    out.start = s;
    out.size = g_end - s;
    out.offset += s - g.start;
    g.size = s - g.start;
    result = detach_kept;
  } else {  // cut out of the middle: the region becomes two
    out = g;
    out.start = s;
    out.size = e - s;
    out.offset += s - g.start;
    // The tail is copied before g shrinks. Cutting [0x12000, 0x14000) from a region [0x10000,
    // 0x18000) at offset 0 leaves a head of 0x2000 bytes and a tail at 0x14000 with size 0x4000
    // and offset 0x4000.
    Region tail = g;
    tail.start = e;
    tail.size = g_end - e;
    tail.offset += e - g.start;
    g.size = s - g.start;
    regions_[e] = std::move(tail);
    result = detach_split;
  }
  // For regions [0x1000, 0x2000) and [0x2000, 0x3000), detaching both takes two calls, and the
  // first reports detach_again.
  if (overlaps(regions_, s, e))
    result |= detach_again;
  return result;
}

// ------------------------------------------------------------------ page faults

bool Region_manager::resolve_fault(std::uint64_t va, Access access) {
  std::uint64_t page = page_round_down(va);
  Region const* r = region_at(page);
  if (!r || !r->ds || !r->ds->backing())
    return false;
  // Any mapping is readable, as on the hardware.
  unsigned rights = (r->flags & r->ds->rights() & VQ_FPAGE_RWX) | VQ_FPAGE_R;
  if (!(rights & unsigned(access)))
    return false;
  Backing_ptr const& b = r->ds->backing();
  std::uint64_t ds_limit = std::min(page_round_up(r->ds->size()), b->size());
  std::uint64_t ds_off = r->offset + (page - r->start);
  // The first test catches an offset sum that wrapped, the second a page behind the dataspace's
  // last one.
  if (ds_off < r->offset || ds_off >= ds_limit)
    return false;

  // Map a naturally aligned block around the page when it fits the region and the
  // dataspace: neighbouring accesses then need no fault of their own.
  std::uint64_t r_end = r->start + r->size;
  std::uint64_t block_start = page, block_size = page_size;
  // Tries 64, 32, 16 and 8 KiB, then settles for the single page. In a region [0x12000, 0x20000)
  // with enough data behind it, a fault at 0x15000 rejects the two larger blocks, which start at
  // 0x10000, and takes [0x14000, 0x18000).
  for (unsigned order = 16; order > 12; --order) {
    std::uint64_t sz = std::uint64_t{1} << order;
    std::uint64_t bs = va & ~(sz - 1);
    if (bs < r->start || bs + sz > r_end)
      continue;
    std::uint64_t o = r->offset + (bs - r->start);
    if (o > ds_limit || ds_limit - o < sz)
      continue;
    block_start = bs, block_size = sz;
    break;
  }

  // The faulting page itself is (re)mapped; its neighbours only where nothing is mapped yet.
  Address_space& as = kernel_.space();
  auto const* old = as.lookup(page);
  // Noted before the page is mapped over, for the comparison after the loop.
  std::uint8_t* old_host = old ? old->host : nullptr;
  std::uint64_t run_start = 0, run_pages = 0;
  // Maps the pages collected so far with one call and starts over; with none collected it does
  // nothing.
  auto flush = [&] {
    if (run_pages)
      as.map(run_start, b, r->offset + (run_start - r->start), run_pages, rights);
    run_pages = 0;
  };
  for (std::uint64_t p = block_start; p < block_start + block_size; p += page_size) {
    // A neighbour that is already mapped ends the run. If the block is 0x14000 to 0x17fff, the
    // fault at 0x15000 and 0x16000 is mapped, two pages are mapped from 0x14000 and one at
    // 0x17000.
    if (p != page && as.lookup(p)) {
      flush();
      continue;
    }
    if (!run_pages)
      run_start = p;
    ++run_pages;
  }
  flush();
  // Needed only if an executable page now shows different host memory; remapping the same bytes
  // skips it.
  if (old_host && old_host != b->data() + ds_off && (rights & VQ_FPAGE_X))
    kernel_.cpu().invalidate(page, page_size);
  // The answer comes from the mapping actually in place, so a map call that had no effect is
  // reported as an unresolved fault.
  auto const* now = as.lookup(page);
  return now && (now->rights & unsigned(access));
}

// ------------------------------------------------------------------ protocol

void Region_manager::print_lists() const {
  std::fprintf(stderr, "rm: %zu regions\n", regions_.size());
  for (auto const& [s, r] : regions_)
    std::fprintf(stderr, "  [%#012" PRIx64 ", %#012" PRIx64 "] flags %#x offset %#" PRIx64 " ds %#" PRIx64 "%s\n",
                 r.start, r.start + r.size - 1, r.flags, r.offset, std::uint64_t(r.client_sel),
                 r.ds ? "" : " (reserved)");
  std::fprintf(stderr, "rm: %zu areas\n", areas_.size());
  for (auto const& [s, a] : areas_)
    std::fprintf(stderr, "  [%#012" PRIx64 ", %#012" PRIx64 "] flags %#x\n", a.start, a.start + a.size - 1,
                 a.flags);
}

Invoke_result Region_manager::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  Message& rp = inv.reply;
  if (rq.label == VQ_PROTO_DEBUG) {
    if (rq.words < 1)
      return answer(inv, Err::msg_short);
    if (rq.mr[0] != 0)
      return answer(inv, Err::badop);
    print_lists();
    return answer(inv, 0);
  }
  if (rq.label != VQ_PROTO_RM)
    return answer(inv, Err::badproto);
  if (rq.words < 1)
    return answer(inv, Err::msg_short);

  switch (rq.get<std::uint32_t>(0)) {
  case rm_op_attach: {
    // Six words reach byte 47, which covers the alignment at byte 40.
    if (rq.words < 6)
      return answer(inv, Err::msg_short);
    std::uint64_t start = rq.get<std::uint64_t>(8);
    std::uint64_t size = rq.get<std::uint64_t>(16);
    unsigned flags = rq.get<std::uint32_t>(24);
    std::uint64_t offset = rq.get<std::uint64_t>(32);
    unsigned align = rq.get<std::uint8_t>(40);
    Dataspace_ptr ds;
    Word sel = invalid_sel;
    if (rq.items >= 1 && rq.item[0].kind == Msg_item::Kind::Object) {
      ds = std::dynamic_pointer_cast<Dataspace>(rq.item[0].object);
      sel = rq.item[0].sender_selector;
    }
    // An optional seventh word overrides the selector taken from the item.
    if (rq.words >= 7)
      sel = rq.get<std::uint64_t>(48);
    // The rights of the dataspace item are not checked: the runtime attaches writable
    // regions with read-only items (the frame buffer, rights 4 with flags 0x20006).
    long r = attach(start, size, flags, std::move(ds), offset, align, sel);
    if (r < 0)
      return answer(inv, r);
    rp.put<std::uint64_t>(0, start);
    return answer(inv, 0);
  }
  case rm_op_detach: {
    if (rq.words < 4)
      return answer(inv, Err::msg_short);
    Region out;
    long r = detach(rq.get<std::uint64_t>(8), rq.get<std::uint64_t>(16), rq.get<std::uint32_t>(24), out);
    if (r < 0)
      return answer(inv, r);
    rp.put<std::uint64_t>(0, out.start);
    rp.put<std::uint64_t>(8, out.size);
    rp.put<std::uint64_t>(16, out.client_sel);
    // The positive result carries the detach_ flags to the client, which needs them to know
    // whether to call again.
    return answer(inv, r);
  }
  case rm_op_find: {
    if (rq.words < 3)
      return answer(inv, Err::msg_short);
    std::uint64_t addr = rq.get<std::uint64_t>(8);
    std::uint64_t s = page_round_down(addr), e = range_end(addr, rq.get<std::uint64_t>(16));
    auto r = first_overlap(regions_, s, e);
    // Regions win over areas, so an area is reported only when no region meets the range, and then
    // with rm_reserved added.
    if (r != regions_.end()) {
      rp.put<std::uint64_t>(0, r->second.start);
      rp.put<std::uint64_t>(8, r->second.size);
      rp.put<std::uint32_t>(16, r->second.flags);
      rp.put<std::uint64_t>(24, r->second.offset);
      rp.put<std::uint64_t>(32, r->second.client_sel);
      return answer(inv, 0);
    }
    auto a = first_overlap(areas_, s, e);
    if (a == areas_.end())
      return answer(inv, Err::noent);
    rp.put<std::uint64_t>(0, a->second.start);
    rp.put<std::uint64_t>(8, a->second.size);
    rp.put<std::uint32_t>(16, a->second.flags | rm_reserved);
    rp.put<std::uint64_t>(24, 0);
    rp.put<std::uint64_t>(32, invalid_sel);
    return answer(inv, 0);
  }
  case rm_op_reserve_area: {
    if (rq.words < 4)
      return answer(inv, Err::msg_short);
    std::uint64_t start = rq.get<std::uint64_t>(8);
    // Flags and alignment share the fourth word, at bytes 24 and 28.
    long r = reserve_area(start, rq.get<std::uint64_t>(16), rq.get<std::uint32_t>(24), rq.get<std::uint8_t>(28));
    if (r < 0)
      return answer(inv, r);
    rp.put<std::uint64_t>(0, start);
    return answer(inv, 0);
  }
  case rm_op_free_area:
    if (rq.words < 2)
      return answer(inv, Err::msg_short);
    return answer(inv, free_area(rq.get<std::uint64_t>(8)));
  case rm_op_get_regions:
  case rm_op_get_areas: {
    if (rq.words < 2)
      return answer(inv, Err::msg_short);
    std::uint64_t from = rq.get<std::uint64_t>(8);
    // Ranges as (start, last byte), from the first one ending after `from`.
    auto list = [&](auto const& m) {
      unsigned n = 0;
      // To continue a full list of 31, ask again from the last byte plus one: after (0x1000,
      // 0x1fff), from = 0x2000 leaves that entry out and includes one starting at 0x2000.
      auto it = m.upper_bound(from);
      if (it != m.begin() && std::prev(it)->second.start + std::prev(it)->second.size > from)
        --it;
      for (; it != m.end() && n < max_ranges; ++it, ++n) {
        rp.set_word(2 * n, it->second.start);
        rp.set_word(2 * n + 1, it->second.start + it->second.size - 1);
      }
      return answer(inv, long(n));
    };
    return rq.get<std::uint32_t>(0) == rm_op_get_regions ? list(regions_) : list(areas_);
  }
  default:
    return answer(inv, Err::badop);
  }
}

}  // namespace Vqsim
