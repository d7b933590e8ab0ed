#include "servers/mem_alloc.hpp"
#include "kernel/errors.hpp"

#include "servers/dataspace.hpp"

#include <algorithm>
#include <unistd.h>

namespace Vqsim {

namespace {


// A factory argument: type 0x81 (signed machine word) with its length, 8, in bits 16-31.
constexpr Word arg_mword = 0x80081;
constexpr std::uint64_t flag_fixed_paddr = 0x8;

}  // namespace

std::uint64_t Mem_alloc::host_default_limit() {
  long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0)
    return std::uint64_t{4} << 30;
  return std::min(max_total, std::uint64_t(pages) / 2 * std::uint64_t(size));
}

Invoke_result Mem_alloc::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  if (rq.label != VQ_PROTO_FACTORY)
    return answer(inv, Err::badproto);
  if (rq.words < 1)
    return answer(inv, Err::inval);
  // Only dataspaces are made here.
  if (long(rq.mr[0]) != VQ_PROTO_DATASPACE)
    return answer(inv, Err::nodev);

  // Arguments follow as (descriptor, value) pairs: size, flags, alignment, physical address.
  if ((rq.words - 1) % 2)
    return answer(inv, Err::inval);
  unsigned nargs = (rq.words - 1) / 2;
  Word args[4] = {0, 0, 0, 0};
  for (unsigned i = 0; i < nargs; ++i) {
    if (rq.mr[1 + 2 * i] != arg_mword || i >= 4)
      return answer(inv, Err::inval);
    args[i] = rq.mr[2 + 2 * i];
  }
  if (nargs < 1)
    return answer(inv, Err::inval);
  auto size = static_cast<std::int64_t>(args[0]);
  std::uint64_t flags = args[1];
  // Memory at a given physical address: there is no physical memory behind the simulator.
  if (flags & flag_fixed_paddr)
    return answer(inv, Err::inval);
  if (nargs > 3)
    return answer(inv, Err::inval);
  if (size <= 0 || std::uint64_t(size) > max_dataspace)
    return answer(inv, Err::nomem);

  std::erase_if(live_, [this](auto const& e) {
    if (!e.first.expired())
      return false;
    handed_out_ -= e.second;
    return true;
  });
  std::uint64_t bytes = page_round_up(std::uint64_t(size));
  if (handed_out_ > limit_ || bytes > limit_ - handed_out_)
    return answer(inv, Err::nomem);
  auto ds = Dataspace::create_anonymous(std::uint64_t(size));
  if (!ds)
    return answer(inv, Err::nomem);
  live_.emplace_back(ds, bytes);
  handed_out_ += bytes;

  Message& rp = inv.reply;
  Msg_item& it = rp.add_item();
  it.kind = Msg_item::Kind::Object;
  it.object = std::move(ds);
  it.rights = VQ_FPAGE_RWX;
  return answer(inv, 0);
}

}  // namespace Vqsim
