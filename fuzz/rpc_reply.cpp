// The RPC stubs' reply decoding: each input is one reply (tag and message registers) to one
// of a set of stubs covering every output kind. The system call is a stand-in that writes
// the reply into the UTCB and makes every byte behind it unreadable (AddressSanitizer
// poison) until the stub returns: a decoder that reads past the reply's words and items,
// into the buffer registers or beyond, is a finding. Outputs pointing into the registers
// are read while the poison is still in place.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <vq/sys/proto/all.hpp>

namespace I = Vq::Ipc;
namespace P = Orvel::Proto;

namespace {

struct Reply {
  vq_umword_t tag;
  vq_umword_t error;
  unsigned char mr[VQ_UTCB_MR_BYTES];
  size_t mr_bytes;
};
Reply reply;
vq_utcb_t *utcb;
size_t poisoned_from;

void poison_behind_reply(unsigned words, unsigned items) {
  size_t end = size_t(words) * 8 + size_t(items) * 16;
  if (end > VQ_UTCB_MR_BYTES)
    end = VQ_UTCB_MR_BYTES;
  auto *base = reinterpret_cast<unsigned char *>(utcb);
  // The error word stays readable: a failed IPC is decoded from it.
  size_t err = offsetof(vq_utcb_t, error);
  ASAN_POISON_MEMORY_REGION(base + end, err - end);
  ASAN_POISON_MEMORY_REGION(base + err + 8, VQ_UTCB_SIZE - err - 8);
  poisoned_from = end;
}

void unpoison() { ASAN_UNPOISON_MEMORY_REGION(utcb, VQ_UTCB_SIZE); }

// Reads every byte of [p, p + n) so that the poison shows.
void touch(void const *p, size_t n) {
  volatile unsigned char sink = 0;
  for (size_t i = 0; i < n; ++i)
    sink = sink + static_cast<unsigned char const *>(p)[i];
  (void)sink;
}

}  // namespace

extern "C" vq_umword_t __vq_sys_syscall(vq_umword_t, vq_umword_t, vq_umword_t, vq_umword_t) {
  std::memcpy(utcb->mr, reply.mr, reply.mr_bytes);
  std::memset(reinterpret_cast<unsigned char *>(utcb->mr) + reply.mr_bytes, 0xa5,
              VQ_UTCB_MR_BYTES - reply.mr_bytes);
  utcb->error = reply.error;
  vq_msgtag_t t;
  t.raw = vq_mword_t(reply.tag);
  poison_behind_reply(vq_msgtag_words(t), vq_msgtag_items(t));
  return reply.tag;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  utcb = static_cast<vq_utcb_t *>(::operator new(sizeof(vq_utcb_t), std::align_val_t(64)));
  return 0;
}

// Input: the stub number, the reply tag (8 bytes), the error word's low byte, then the
// message registers.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size < 10)
    return -1;
  unsigned stub = data[0];
  std::memcpy(&reply.tag, data + 1, 8);
  reply.error = data[9];
  reply.mr_bytes = size - 10 < VQ_UTCB_MR_BYTES ? size - 10 : VQ_UTCB_MR_BYTES;
  std::memcpy(reply.mr, data + 10, reply.mr_bytes);
  unpoison();
  std::memset(utcb, 0x5a, sizeof *utcb);

  Vq::Cap<void> svc(0x4000);
  Vq::Cap<void> slot(0x7000);
  Vq::Cap<Vq::Thread> thread(0x6000);
  long r = 0;
  switch (stub % 12) {
  case 0: {
    P::Dataspace::Stats s{};
    r = P::Dataspace::info::call(svc, s, utcb);
    break;
  }
  case 1: {
    vq_umword_t start = 0, end = 0;
    r = P::Dataspace::map_info::call(svc, start, end, utcb);
    break;
  }
  case 2: {
    I::Snd_fpage mapped;
    r = P::Dataspace::map::call(svc, 0x3000, 0x1000, 6, I::Rcv_fpage::mem(0x60000000, 16, Vq::Cap<Vq::Task>(0x1000)),
                                mapped, utcb);
    break;
  }
  case 3: {
    I::Snd_fpage item;
    vq_uint32_t flags = 0;
    I::Array_ref<char const> rest;
    r = P::Namespace::query::call(svc, {"foo/bar", 7}, I::Small_buf(slot, true), item, flags, rest, utcb);
    if (r >= 0)
      touch(rest.data, rest.length);
    break;
  }
  case 4: {
    vq_umword_t start = 0, rsize = 0;
    Vq::Cap<Orvel::Dataspace> ds;
    r = P::Rm::detach::call(svc, 0x7000, 1, 2, start, rsize, &ds, utcb);
    break;
  }
  case 5: {
    vq_umword_t addr = 0x3000, sz = 0x10, offset = 0;
    vq_uint32_t flags = 0;
    Vq::Cap<Orvel::Dataspace> ds;
    r = P::Rm::find::call(svc, &addr, &sz, flags, offset, &ds, utcb);
    break;
  }
  case 6: {
    I::Ret_array<P::Rm::Range> ranges;
    r = P::Rm::get_regions::call(svc, 0x1000, ranges, utcb);
    if (r >= 0)
      touch(ranges.data, ranges.length * sizeof *ranges.data);
    break;
  }
  case 7: {
    char buf[8] = {};
    vq_umword_t id = 5;
    I::Array<char> name(buf, sizeof buf);
    r = P::Inhibitor::next_lock_info::call(svc, &id, name, utcb);
    if (r >= 0 && name.length > sizeof buf)
      abort();
    break;
  }
  case 8: {
    vq_uint32_t axes[3] = {1, 2, 3};
    P::Event::Axis_info info[2] = {};
    I::Array<P::Event::Axis_info> out(info, 2);
    r = P::Event::get_axis_info::call(svc, 7, {axes, 3}, out, utcb);
    if (r >= 0 && out.length > 2)
      abort();
    break;
  }
  case 9: {
    P::Itas::Stack ss{0x700000, 0, 0x4000}, old{};
    r = P::Itas::sigaltstack::call(svc, {thread, 4}, ss, old, utcb);
    break;
  }
  case 10: {
    P::Event::Stream_info info{};
    r = P::Event::get_stream_info::call(svc, 3, info, utcb);
    break;
  }
  case 11: {
    r = P::Event::get_buffer::call(svc, slot, utcb);
    break;
  }
  }
  unpoison();
  (void)r;
  return 0;
}
