#include "servers/dataspace.hpp"
#include "kernel/errors.hpp"

#include <algorithm>
#include <cstring>

namespace Vqsim {

namespace {


constexpr unsigned min_order = 12, max_order = 30;

// Zero [p, p + n): whole pages are handed back to the host (they read as zeros again and
// cost nothing), the ragged ends are cleared by hand.
void zero_bytes(Backing& b, std::uint64_t off, std::uint64_t n) {
  std::uint8_t* base = b.data();
  std::uint64_t first = page_round_up(off), last = page_round_down(off + n);
  if (last > first && last - first >= 16 * page_size) {
    std::memset(base + off, 0, first - off);
    if (!b.release(first, last - first))
      std::memset(base + first, 0, last - first);
    std::memset(base + last, 0, off + n - last);
    return;
  }
  std::memset(base + off, 0, n);
}

// [off, off + n) lies inside [0, limit) without wrapping.
bool in_bounds(std::uint64_t off, std::uint64_t n, std::uint64_t limit) { return off <= limit && n <= limit - off; }

}  // namespace

Dataspace::Dataspace(Backing_ptr b, std::uint64_t size, unsigned rights)
    : backing_(std::move(b)), size_(backing_ ? std::min(size, backing_->size()) : 0), rights_(rights & VQ_FPAGE_RWX) {}

std::shared_ptr<Dataspace> Dataspace::create_anonymous(std::uint64_t size, unsigned rights) {
  Backing_ptr b = Backing::create(size);
  if (!b)
    return nullptr;
  return std::make_shared<Dataspace>(std::move(b), size, rights);
}

std::shared_ptr<Dataspace> Dataspace::create_from(std::string_view bytes, unsigned rights) {
  Backing_ptr b = Backing::create(bytes.size());
  if (!b)
    return nullptr;
  if (!bytes.empty())
    std::memcpy(b->data(), bytes.data(), bytes.size());
  return std::make_shared<Dataspace>(std::move(b), bytes.size(), rights);
}

Invoke_result Dataspace::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  Message& rp = inv.reply;
  if (rq.label != VQ_PROTO_DATASPACE)
    return answer(inv, Err::badproto);
  if (rq.words < 1)
    return answer(inv, Err::msg_short);

  // Clients address the dataspace in whole pages: the zero padding behind the last byte
  // is part of it (mappings and copies of a file's last page include it).
  std::uint64_t const limit = backing_ ? std::min(page_round_up(size_), backing_->size()) : 0;
  // Writing needs the right in the dataspace and in the capability used.
  bool const writable = (rights_ & VQ_FPAGE_W) && (inv.cap_rights & cap_right_write);

  switch (rq.get<std::uint32_t>(0)) {
  case ds_op_map: {
    if (rq.words < 4)
      return answer(inv, Err::msg_short);
    std::uint64_t offset = page_round_down(rq.get<std::uint64_t>(8));
    std::uint64_t hot_spot = page_round_down(rq.get<std::uint64_t>(16));
    std::uint64_t flags = rq.get<std::uint64_t>(24);
    // Every mapping is readable; asking for a right the dataspace lacks is refused.
    unsigned want = unsigned(flags & VQ_FPAGE_RWX) | VQ_FPAGE_R;
    if ((want & ~rights_) || ((want & VQ_FPAGE_W) && !writable))
      return answer(inv, Err::perm);
    if (offset >= limit)
      return answer(inv, Err::range);
    // The window's base corresponds to dataspace offset `offset - hot_spot`; a block of
    // order k lands at the window position hot_spot rounded down to 2^k, so offer the
    // largest such block that lies inside the dataspace. The kernel cuts it to the window.
    unsigned order = min_order;
    for (unsigned k = max_order; k > min_order; --k) {
      std::uint64_t into = hot_spot & ((std::uint64_t{1} << k) - 1);
      if (into > offset)
        continue;
      std::uint64_t start = offset - into;
      if (in_bounds(start, std::uint64_t{1} << k, limit)) {
        order = k;
        break;
      }
    }
    std::uint64_t into = hot_spot & ((std::uint64_t{1} << order) - 1);
    rp.label = 0;
    Msg_item& it = rp.add_item();
    it.kind = Msg_item::Kind::Memory;
    it.mem = Mem_offer{backing_, offset - into, order, want, rq.get<std::uint64_t>(16)};
    return Invoke_result::reply();
  }
  case ds_op_clear: {
    if (rq.words < 3)
      return answer(inv, Err::msg_short);
    if (!writable)
      return answer(inv, Err::perm);
    std::uint64_t off = rq.get<std::uint64_t>(8), n = rq.get<std::uint64_t>(16);
    if (off > limit)
      return answer(inv, Err::inval);
    n = std::min(n, limit - off);  // clearing past the end stops at the end
    if (n)
      zero_bytes(*backing_, off, n);
    return answer(inv, 0);
  }
  case ds_op_info:
    rp.put<std::uint64_t>(0, size_);
    rp.put<std::uint64_t>(8, rights_);
    return answer(inv, 0);
  case ds_op_copy_in: {
    if (rq.words < 4)
      return answer(inv, Err::msg_short);
    if (rq.items < 1)
      return answer(inv, Err::msg_missing);
    Msg_item const& src_item = rq.item[0];
    // Only dataspaces of this server can be copied from; clients fall back to copying
    // through mappings on -EINVAL.
    auto src = src_item.kind == Msg_item::Kind::Object ? std::dynamic_pointer_cast<Dataspace>(src_item.object)
                                                        : nullptr;
    if (!src || !src->backing_)
      return answer(inv, Err::inval);
    if (!writable)
      return answer(inv, Err::perm);
    std::uint64_t dst_off = rq.get<std::uint64_t>(8), src_off = rq.get<std::uint64_t>(16);
    std::uint64_t n = rq.get<std::uint64_t>(24);
    std::uint64_t src_limit = std::min(page_round_up(src->size_), src->backing_->size());
    if (!in_bounds(dst_off, n, limit) || !in_bounds(src_off, n, src_limit))
      return answer(inv, Err::inval);
    if (n)
      std::memmove(backing_->data() + dst_off, src->backing_->data() + src_off, n);
    return answer(inv, 0);
  }
  case ds_op_allocate: {
    if (rq.words < 3)
      return answer(inv, Err::msg_short);
    // Host pages are committed on first touch; only the range is checked.
    std::uint64_t off = rq.get<std::uint64_t>(8), n = rq.get<std::uint64_t>(16);
    return answer(inv, in_bounds(off, n, limit) ? 0 : Err::inval);
  }
  case ds_op_map_info:
    // No placement constraints: any address will do.
    rp.put<std::uint64_t>(0, 0);
    rp.put<std::uint64_t>(8, 0);
    return answer(inv, 0);
  default:
    return answer(inv, Err::badop);
  }
}

}  // namespace Vqsim
