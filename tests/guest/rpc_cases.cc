// The RPC stubs against a scripted server "svc": one case per argument, results printed one
// per line. The host side scripts the replies and checks the requests in the IPC trace.
// Before a call the message registers hold a poison pattern, so every byte a stub does not
// write shows up in the trace.
#include "rt/vqrt.h"

#include <vq/sys/kobj.h>
#include <vq/sys/proto/all.hpp>

namespace I = Vq::Ipc;
namespace P = Orvel::Proto;

namespace {

// Set once in main before a case runs. Each stub call and poison() work on this one block, so what
// a reply leaves in the registers lasts only until the next call, poison() or print.
vq_utcb_t* U;
Vq::Cap<void> svc;
Vq::Cap<void> log_cap;  // something to send: the console log
Vq::Cap<Vq::Thread> thread;
Vq::Cap<void> slot;     // an empty slot to receive into
// The same capability as log_cap under another type, for stubs whose signature asks for a
// dataspace. The cases only pass it along as an argument.
Vq::Cap<Orvel::Dataspace> log_as_ds;

constexpr vq_umword_t Mr_poison = 0xa5a5a5a5a5a5a5a5ul;
constexpr vq_umword_t Br_poison = 0x5a5a5a5a5a5a5a5aul;

// Has to come directly before the call under test, after any printing, because printing uses the
// message registers itself. Calls made without it start from whatever the previous call or print
// left there.
void poison() {
  for (auto& w : U->mr)
    w = Mr_poison;
  U->bdr = Br_poison;
  for (unsigned i = 0; i < 8; ++i)
    U->br[i] = Br_poison;
}

// Receive buffers as a stub left them; "-" for a register it did not write.
struct Brs {
  // w[0] is the buffer descriptor and w[1] to w[4] are br[0] to br[3]. poison() fills eight buffer
  // registers, but only these four are reported.
  vq_umword_t w[5];
  // The registers are copied at construction, so the object must be created right after the call,
  // before anything else that may use them.
  Brs() : w{U->bdr, U->br[0], U->br[1], U->br[2], U->br[3]} {}
  void print() const {
    vqrt_printf(" br=");
    for (unsigned i = 0; i < 5; ++i) {
      // A register counts as unwritten if it still holds the pattern, so a stub that stored
      // exactly Br_poison would also show as "-". With only bdr = 0 and br[0] = 0x10 written, the
      // line reads " br=0,10,-,-,-".
      if (w[i] == Br_poison)
        vqrt_printf(i ? ",-" : "-");
      else
        vqrt_printf(i ? ",%lx" : "%lx", w[i]);
    }
    vqrt_printf("\n");
  }
};

char name[512];
// Writes no terminating zero, as the stubs get the length explicitly, and does not check n, which
// must stay within the 512 bytes of name. The alphabet repeats every 26 bytes, so byte 26 is 'a'
// again and a shifted or cut copy can be seen in the trace.
void fill_name(unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    name[i] = char('a' + i % 26);
}

// ---------------------------------------------------------------- arrays in requests

int case_unlink() {
  // One fill serves both calls. 488 bytes are exactly 61 words and 489 bytes need a 62nd. Of the
  // 63 message registers that leaves two words for the rest of the request in the first call and
  // one in the second.
  fill_name(489);
  poison();
  long r = P::Namespace::unlink::call(svc, {name, 488}, U);
  vqrt_printf("unlink-488 %ld\n", r);
  poison();
  r = P::Namespace::unlink::call(svc, {name, 489}, U);
  vqrt_printf("unlink-489 %ld\n", r);
  return 0;
}

int case_register() {
  // 473 bytes take 60 words, 59 full ones and one for the last byte. The same name goes out with
  // and without an object, so the two requests differ only in the capability item, which would
  // need two more words.
  fill_name(473);
  poison();
  long r = P::Namespace::register_obj::call(svc, 5, {name, 473}, log_cap, U);
  vqrt_printf("register-473-obj %ld\n", r);
  poison();
  r = P::Namespace::register_obj::call(svc, 5, {name, 473}, Vq::Cap<void>::invalid(), U);
  vqrt_printf("register-473 %ld\n", r);
  poison();
  // A three-byte name keeps this request far from the size limit, so that only the passing of the
  // capability matters here.
  r = P::Namespace::register_obj::call(svc, 6, {"abc", 3}, I::Cap<void>(log_cap, 5), U);
  vqrt_printf("register-obj %ld\n", r);
  return 0;
}

int case_inhibitor() {
  // Static storage makes the last byte zero: bytes 0 to 479 are 'r' and byte 480 is the
  // terminator.
  static char reason[481];
  for (unsigned i = 0; i < 480; ++i)
    reason[i] = 'r';
  poison();
  // The length counts the terminator, so the empty string is passed with length 1.
  long r = P::Inhibitor::acquire::call(svc, 7, {"", 1}, U);
  vqrt_printf("acquire-empty %ld\n", r);
  poison();
  r = P::Inhibitor::acquire::call(svc, 7, {reason, 481}, U);
  vqrt_printf("acquire-481-bytes %ld\n", r);
  poison();
  // This length stops before the terminator, so the last byte passed is an 'r'. 480 bytes fill
  // exactly 60 words, while the 481 above need 61.
  r = P::Inhibitor::acquire::call(svc, 8, {reason, 480}, U);
  vqrt_printf("acquire-480-bytes %ld\n", r);
  // Name output: copied up to the caller's length.
  char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 0};
  vq_umword_t id = 5;
  // The length is the capacity on the way in and the result on the way out. Only four of the eight
  // bytes are offered: a longer copy would overwrite the 'x' bytes behind them, and the zero in
  // buf[7] ends the string for %s even if all four copied bytes are non-zero.
  I::Array<char> nm(buf, 4);
  poison();
  r = P::Inhibitor::next_lock_info::call(svc, &id, nm, U);
  vqrt_printf("next-lock %ld id=%lu len=%lu name=%s\n", r, id, nm.length, buf);
  // Rebuilt because the previous call may have changed nm.length, which would then be taken as the
  // capacity. id is not reset, so the value left by the first call is what the second one passes.
  nm = I::Array<char>(buf, 4);
  r = P::Inhibitor::next_lock_info::call(svc, &id, nm, U);
  vqrt_printf("next-lock-no-name %ld id=%lu len=%lu\n", r, id, nm.length);
  return 0;
}

int case_axis() {
  vq_uint32_t axes[3] = {1, 2, 3};
  // The first call offers room for one element only. The 0xb values in info[1] are a guard: the
  // "next" value printed must still be b if the stub kept to the caller's length.
  P::Event::Axis_info info[2] = {{{0xa, 0xa, 0xa}}, {{0xb, 0xb, 0xb}}};
  I::Array<P::Event::Axis_info> out(info, 1);
  poison();
  long r = P::Event::get_axis_info::call(svc, 7, {axes, 3}, out, U);
  vqrt_printf("axis %ld n=%lu %lx %lx %lx next=%lx\n", r, out.length, info[0].raw[0], info[0].raw[1], info[0].raw[2],
              info[1].raw[0]);
  out = I::Array<P::Event::Axis_info>(info, 2);
  poison();
  r = P::Event::get_axis_info::call(svc, 7, {axes, 3}, out, U);
  vqrt_printf("axis-too-many %ld n=%lu\n", r, out.length);
  return 0;
}

// ---------------------------------------------------------------- short and malformed replies

int case_info() {
  // Recognisable start values show whether a reply stored anything in the outputs. The two calls
  // are identical, so the difference comes from the scripted replies alone and their order must
  // match the script. s is not reset between them.
  P::Dataspace::Stats s{0x1111, 0x2222};
  long r = P::Dataspace::info::call(svc, s, U);
  vqrt_printf("info-short %ld %lx %lx\n", r, s.size, s.flags);
  r = P::Dataspace::info::call(svc, s, U);
  vqrt_printf("info %ld %lx %lx\n", r, s.size, s.flags);
  return 0;
}

int case_map_info() {
  vq_umword_t start = 0x1111, end = 0x2222;
  long r = P::Dataspace::map_info::call(svc, start, end, U);
  vqrt_printf("map_info-short %ld %lx %lx\n", r, start, end);
  r = P::Dataspace::map_info::call(svc, start, end, U);
  vqrt_printf("map_info-32-items %ld %lx %lx\n", r, start, end);
  // The labels give the item counts of the replies. An item takes two words, so 32 items need 64
  // words, more than the 63 registers. 31 items take 62 and leave one word, too few for both start
  // and end. 30 items take 60 and leave three, which is enough.
  r = P::Dataspace::map_info::call(svc, start, end, U);
  vqrt_printf("map_info-31-items %ld\n", r);
  r = P::Dataspace::map_info::call(svc, start, end, U);
  vqrt_printf("map_info-30-items %ld\n", r);
  return 0;
}

int case_find() {
  vq_umword_t addr = 0x3000, size = 0x10, offset = 0xbeef;
  vq_uint32_t flags = 0xdead;
  Vq::Cap<Orvel::Dataspace> ds;
  static char const* const whats[] = {"find-short", "find-no-ds", "find"};
  // The labels only name the scripted replies, in order; the call is the same each time. The
  // variables live outside the loop, so addr and size go into the next request with whatever the
  // previous round left in them.
  for (char const* what : whats) {
    long r = P::Rm::find::call(svc, &addr, &size, flags, offset, &ds, U);
    vqrt_printf("%s %ld addr=%lx size=%lx flags=%x offset=%lx ds=%lx\n", what, r, addr, size, flags, offset, ds.cap());
  }
  return 0;
}

int case_regions() {
  I::Ret_array<P::Rm::Range> ranges;
  long r = P::Rm::get_regions::call(svc, 0x1000, ranges, U);
  // The returned array is a view into the message registers, not a copy. Both this check and the
  // copying below must therefore be done before the first print overwrites the data.
  bool at_mr0 = ranges.data == reinterpret_cast<P::Rm::Range const*>(U->mr);
  P::Rm::Range copy[3];
  for (unsigned i = 0; i < 3 && i < ranges.length; ++i)
    copy[i] = ranges.data[i];
  vqrt_printf("regions %ld n=%lu at-mr0=%d %lx-%lx %lx-%lx %lx-%lx\n", r, ranges.length, at_mr0, copy[0].start,
              copy[0].end, copy[1].start, copy[1].end, copy[2].start, copy[2].end);
  // Emptied so that the count printed next cannot be a leftover of the successful call.
  ranges = I::Ret_array<P::Rm::Range>();
  r = P::Rm::get_regions::call(svc, 0x1000, ranges, U);
  vqrt_printf("regions-short %ld n=%lu\n", r, ranges.length);
  r = P::Rm::get_areas::call(svc, 0x2000, ranges, U);
  vqrt_printf("areas-none %ld n=%lu\n", r, ranges.length);
  return 0;
}

// ---------------------------------------------------------------- in/out and optional parameters

int case_in_out() {
  vq_umword_t start = 0x10000;
  poison();
  long r = P::Rm::reserve_area::call(svc, &start, 0x8000, 0x20000, 14, U);
  vqrt_printf("reserve %ld %lx\n", r, start);
  poison();
  // The same operation with the same constants through the stub's other entry point, inline_call.
  // start is in/out and carries over from the first call.
  r = P::Rm::reserve_area::inline_call(svc, &start, 0x8000, 0x20000, 14, U);
  vqrt_printf("reserve-short %ld %lx\n", r, start);
  vq_umword_t size = 0x2000, dma = 0;
  poison();
  r = P::Dma_space::map::call(svc, log_as_ds, 0x1000, &size, 3, 1, dma, U);
  vqrt_printf("dma-map %ld size=%lx addr=%lx\n", r, size, dma);
  return 0;
}

int case_opt_request() {
  vq_umword_t start = 0;
  poison();
  // Both optional capabilities are present here. The second attach leaves both out, once as {} and
  // once as an empty capability, so the two requests show how an absent item is sent.
  long r = P::Rm::attach::inline_call(svc, &start, 0x4000, 0x20006, 0, 12, log_as_ds.cap(), log_as_ds, U);
  vqrt_printf("attach %ld %lx\n", r, start);
  // start is in/out, so it is cleared to give both requests the same address.
  start = 0;
  poison();
  r = P::Rm::attach::call(svc, &start, 0x4000, 0x20000, 0, 12, {}, Vq::Cap<Orvel::Dataspace>(), U);
  vqrt_printf("attach-bare %ld %lx\n", r, start);
  poison();
  r = P::Dma_space::associate::call(svc, 5, {}, U);
  vqrt_printf("associate %ld\n", r);
  poison();
  r = P::Dma_space::associate::call(svc, 6, Vq::Cap<Vq::Task>(VQ_BASE_TASK_CAP), U);
  vqrt_printf("associate-task %ld\n", r);
  return 0;
}

// Optional outputs, names pointing into the registers and sent from there, and the item.
int case_query() {
  vq_uint32_t flags = 1;
  I::Array_ref<char const> rest;
  I::Snd_fpage item;
  poison();
  // rest comes back pointing into the message registers. The case checks that it starts at mr[2]
  // and copies at most seven bytes to rb, whose last byte stays zero for %s.
  long r1 = P::Namespace::query::call(svc, {"foo/bar", 7}, I::Small_buf(slot, true), item, flags, rest, U);
  // Copy everything before printing: printing uses the message registers.
  Brs b1;
  bool in_mr2 = rest.data == reinterpret_cast<char const*>(&U->mr[2]);
  char rb[8] = {0};
  for (unsigned i = 0; i < rest.length && i < 7; ++i)
    rb[i] = rest.data[i];
  vq_uint32_t f1 = flags;
  I::Snd_fpage it1 = item;

  // The remaining name is sent again from where the reply left it.
  flags = 1;
  // There is deliberately no poison() before this call: it would wipe the name, which still lies
  // in the registers. rest is both the input name and the output, so the stub must be done with
  // the old value before it stores the new one.
  long r2 = P::Namespace::query::call(svc, rest, I::Small_buf(slot, false), item, flags, rest, U);
  unsigned long rest2 = rest.length;

  vqrt_printf("query %ld flags=%x rest=%s in-mr2=%d item=%lx:%lx", r1, f1, rb, in_mr2, it1.word0, it1.word1);
  b1.print();
  vqrt_printf("query-in-place %ld flags=%x rest=%lu\n", r2, flags, rest2);

  // A name elsewhere in the registers, overlapping the count's word.
  poison();
  // Must follow poison(), which would erase it. Byte 12 is the upper half of mr[1], so "qrst"
  // fills bytes 12 to 15 and "u" is the first byte of mr[2]. A stub that wrote the count before
  // moving the name would destroy part of it.
  __builtin_memcpy(reinterpret_cast<char*>(U->mr) + 12, "qrstu", 5);
  long r = P::Namespace::query::call(svc, {reinterpret_cast<char const*>(U->mr) + 12, 5}, I::Small_buf(slot, false),
                                     item, flags, rest, U);
  vqrt_printf("query-moved %ld\n", r);
  poison();
  r = P::Namespace::query::call(svc, {"x", 1}, I::Small_buf(slot, false), item, flags, rest, U);
  vqrt_printf("query-rest-too-long %ld\n", r);
  poison();
  r = P::Namespace::query::call(svc, {"x", 1}, I::Small_buf(slot, false), item, flags, rest, U);
  vqrt_printf("query-no-item %ld\n", r);
  poison();
  r = P::Namespace::query::call(svc, {"x", 1}, I::Small_buf(slot, true), item, flags, rest, U);
  // local_id() is printed in either case, so its value means something only after "yes".
  vqrt_printf("query-local-id %ld %s %lx\n", r, item.is_local_id() ? "yes" : "no", item.local_id());
  // 62 words and one item: the item would lie in mr[62] and the word behind the registers.
  poison();
  r = P::Namespace::query::call(svc, {"x", 1}, I::Small_buf(slot, false), item, flags, rest, U);
  vqrt_printf("query-item-past-registers %ld\n", r);
  return 0;
}

// ---------------------------------------------------------------- capabilities

int case_out_cap() {
  poison();
  long r = P::Event::get_buffer::call(svc, slot, U);
  // Taken before the capability comparison, which is given the same register block.
  Brs b;
  // Asks whether the slot now refers to the same object as the log capability. A valid but wrong
  // capability would otherwise go unnoticed.
  long same = vq_task_cap_equal(slot.cap(), log_cap.cap(), U);
  vqrt_printf("get_buffer %ld same=%ld", r, same);
  b.print();
  // A second slot, because the first one may already hold the object received above.
  Vq::Cap<void> slot2(slot.cap() + 0x1000);
  poison();
  r = P::Goos::create_buffer::call(svc, 0x1000, slot2, U);
  Brs b2;
  same = vq_task_cap_equal(slot2.cap(), log_cap.cap(), U);
  vqrt_printf("create_buffer %ld same=%ld", r, same);
  b2.print();
  poison();
  r = P::Goos::get_static_buffer::call(svc, 2, slot2, U);
  vqrt_printf("get_static_buffer %ld\n", r);
  return 0;
}

int case_required_cap() {
  Vq::Cap<Orvel::Dataspace> none;
  Vq::Cap<Vq::Thread> no_thread(vq_cap_idx_t(-2));  // an error code reads as invalid too
  vq_sched_param_t sp{5, 1000, {0xff000000, 1}};
  P::Itas::Stack ss{0, 0, 0}, old{0, 0, 0};
  vq_umword_t size = 0x1000, dma = 0;
  vqrt_printf("copy_in-invalid %ld\n", P::Dataspace::copy_in::call(svc, 0x10, none, 0x20, 0x30, U));
  vqrt_printf("dma-map-invalid %ld\n", P::Dma_space::map::call(svc, none, 0, &size, 0, 0, dma, U));
  // This stub returns the raw message tag instead of a long, hence the hexadecimal output.
  vqrt_printf("run_thread-invalid %lx\n", Vq::Proto::Scheduler::run_thread::call(svc, sp, no_thread, U).raw);
  vqrt_printf("sigaltstack-invalid %d\n", P::Itas::sigaltstack::call(svc, {no_thread, 4}, ss, old, U));
  poison();
  vqrt_printf("copy_in %ld\n", P::Dataspace::copy_in::call(svc, 0x10, log_as_ds, 0x20, 0x30, U));
  // Rights in bits 0-3 and map flags in bits 4-7 of the value; bits 8-11 are dropped.
  poison();
  // Worked out for 0x7f5: the 5 gives the rights, the f the map flags, and the 7 lies in bits 8-11
  // and is dropped. The OR relies on the low twelve bits of the capability value being zero.
  long r = P::Dataspace::copy_in::call(svc, 0x10, I::Cap<Orvel::Dataspace>::from_value(log_as_ds.cap() | 0x7f5), 0x20,
                                       0x30, U);
  vqrt_printf("copy_in-value-bits %ld\n", r);
  return 0;
}

// ---------------------------------------------------------------- results

int case_errors() {
  // The outputs start with known values, so the lines printed after a failed call show whether it
  // touched them. Three calls answered with an IPC error come first, then three that the server
  // refuses, and the script must keep this order.
  P::Dataspace::Stats s{0x1111, 0x2222};
  P::Itas::Stack ss{0, 0, 0}, old{1, 2, 3};
  vqrt_printf("clear-ipc-error %ld\n", P::Dataspace::clear::call(svc, 0, 0x1000, U));
  long r = P::Dataspace::info::call(svc, s, U);
  vqrt_printf("info-ipc-error %ld %lx %lx\n", r, s.size, s.flags);
  vqrt_printf("sigaltstack-ipc-error %d\n", P::Itas::sigaltstack::call(svc, {thread, 4}, ss, old, U));
  vqrt_printf("clear-refused %ld\n", P::Dataspace::clear::call(svc, 0, 0x1000, U));
  r = P::Dataspace::info::call(svc, s, U);
  vqrt_printf("info-refused %ld %lx %lx\n", r, s.size, s.flags);
  I::Ret_array<P::Rm::Range> ranges;
  r = P::Rm::get_regions::call(svc, 0, ranges, U);
  vqrt_printf("regions-refused %ld n=%lu\n", r, ranges.length);
  return 0;
}

int case_run_thread() {
  vq_sched_param_t sp{5, 1000, {0xff000000, 1}};
  // The call inside decltype is not evaluated, so no message is sent and the script does not
  // advance. The assertion pins the return type: callers get the tag itself.
  static_assert(cxx::is_same<decltype(Vq::Proto::Scheduler::run_thread::call(svc, sp, thread, U)), vq_msgtag_t>);
  static char const* const whats[] = {"run", "run-refused", "run-ipc-error", "run-32-items"};
  // Each label stands for one scripted reply to the same request. Adding a label here needs
  // another reply at the same place in the script.
  for (char const* what : whats) {
    poison();
    vq_msgtag_t t = Vq::Proto::Scheduler::run_thread::call(svc, sp, thread, U);
    vqrt_printf("%s %lx\n", what, t.raw);
  }
  return 0;
}

int case_sigaltstack() {
  P::Itas::Stack ss{0x700000, 0, 0x4000}, old{1, 2, 3};
  static_assert(cxx::is_same<decltype(P::Itas::sigaltstack::call(svc, {thread, 4}, ss, old, U)), int>);
  static char const* const whats[] = {"sigaltstack", "sigaltstack-short", "sigaltstack-refused"};
  for (char const* what : whats) {
    poison();
    int r = P::Itas::sigaltstack::call(svc, {thread, 4}, ss, old, U);
    vqrt_printf("%s %d old=%lx,%ld,%lx\n", what, r, old.sp, old.flags, old.size);
    // Reset after each round so that fields the next reply does not fill print as 1,2,3 and not as
    // the previous result.
    old = P::Itas::Stack{1, 2, 3};
  }
  return 0;
}

// ---------------------------------------------------------------- every other operation once

int case_layouts() {
  // The stub call is an argument, so it has finished before the lambda prints and reuses the
  // registers. Only the result is shown; the layout of these requests has to be checked in the
  // trace.
  auto print = [](char const* what, long r) { vqrt_printf("%s %ld\n", what, r); };
  I::Snd_fpage mapped;
  poison();
  // This receive window names the task explicitly and the one in the next call leaves it out. The
  // buffer registers printed after each show how the two are encoded.
  long r = P::Dataspace::map::call(svc, 0x3000, 0x1000, 0x6, I::Rcv_fpage::mem(0x60000000, 16, Vq::Cap<Vq::Task>(VQ_BASE_TASK_CAP)),
                                   mapped, U);
  Brs b;
  vqrt_printf("ds-map %ld order=%u", r, mapped.order());
  b.print();
  poison();
  r = P::Dataspace::map::call(svc, 0, 0, 0x4, I::Rcv_fpage::mem(0x70000000, 12), mapped, U);
  Brs b2;
  vqrt_printf("ds-map-own %ld", r);
  b2.print();
  poison();
  print("ds-clear", P::Dataspace::clear::call(svc, 0x2000, 0x3000, U));
  poison();
  print("ds-allocate", P::Dataspace::allocate::call(svc, 0x4000, 0x5000, U));

  vq_umword_t start = 0, rsize = 0;
  Vq::Cap<Orvel::Dataspace> ds;
  poison();
  r = P::Rm::detach::call(svc, 0x7000, 1, 2, start, rsize, &ds, U);
  vqrt_printf("rm-detach %ld %lx %lx %lx\n", r, start, rsize, ds.cap());
  poison();
  print("rm-free_area", P::Rm::free_area::call(svc, 0x9000, U));
  poison();
  print("parent-signal", P::Parent::signal::call(svc, 0, vq_umword_t(-3), U));

  P::Event::Stream_info si;
  P::Event::Stream_state st;
  poison();
  print("ev-num_streams", P::Event::get_num_streams::call(svc, U));
  poison();
  print("ev-stream_info", P::Event::get_stream_info::call(svc, 3, si, U));
  poison();
  print("ev-stream_info_for_id", P::Event::get_stream_info_for_id::call(svc, 0x77, si, U));
  poison();
  print("ev-stream_state_for_id", P::Event::get_stream_state_for_id::call(svc, 0x78, st, U));

  P::Goos::Screen_info scr;
  P::Goos::View_info vi{};
  // The non-zero fields all differ, so a swapped or misplaced field can be recognised in the
  // trace.
  P::Goos::View_info const view{0x12, -1, 2, 640, 480, 0x100, 2560, {{0}, 4}, {0}, 9};
  poison();
  print("goos-info", P::Goos::info::call(svc, scr, U));
  poison();
  print("goos-create_view", P::Goos::create_view::call(svc, U));
  poison();
  print("goos-delete_buffer", P::Goos::delete_buffer::call(svc, 4, U));
  poison();
  print("goos-delete_view", P::Goos::delete_view::call(svc, 5, U));
  poison();
  print("goos-view_info", P::Goos::view_info::call(svc, 6, vi, U));
  // The view_info call above had vi as its output, so it is set again to send known values.
  vi = view;
  poison();
  print("goos-view_set_info", P::Goos::view_set_info::call(svc, 7, vi, U));
  poison();
  print("goos-view_stack", P::Goos::view_stack::call(svc, 8, ~0u, 1, U));
  poison();
  print("goos-view_refresh", P::Goos::view_refresh::call(svc, 9, 1, 2, 3, 4, U));
  poison();
  print("goos-refresh", P::Goos::refresh::call(svc, 5, 6, 7, 8, U));

  poison();
  print("inhibitor-release", P::Inhibitor::release::call(svc, 0x11, U));
  poison();
  print("dma-unmap", P::Dma_space::unmap::call(svc, 0xd0000000, 0x2000, 3, 2, U));
  poison();
  print("dma-disassociate", P::Dma_space::disassociate::call(svc, U));
  poison();
  print("debug", P::Debug_obj::debug::call(svc, P::Debug_obj::Show_lists, U));
  poison();
  print("debug-fn", P::Debug_obj::debug::call(svc, 0x1234, U));

  P::Itas::Action act{0x400000, 0x10000000, 0, 0x5}, oact;
  P::Itas::Timer tm{1, 2, 3, 4}, otm;
  vq_umword_t mask = 0;
  I::Cap<Vq::Thread> me(thread, 4);
  poison();
  // Both capabilities name the same thread. The different second arguments, 4 and 7, tell the two
  // items apart in the trace.
  print("itas-register", P::Itas::register_thread::call(svc, 0xb1000400, me, I::Cap<Vq::Thread>(thread, 7), U));
  poison();
  print("itas-unregister", P::Itas::unregister_thread::call(svc, me, U));
  poison();
  print("itas-sigaction", P::Itas::sigaction::call(svc, 10, act, oact, U));
  poison();
  print("itas-sigprocmask", P::Itas::sigprocmask::call(svc, vq_uint32_t(-1), 0x6, me, mask, U));
  poison();
  print("itas-sigpending", P::Itas::sigpending::call(svc, me, mask, U));
  poison();
  print("itas-setitimer", P::Itas::setitimer::call(svc, 0, tm, otm, U));
  poison();
  print("itas-getitimer", P::Itas::getitimer::call(svc, 1, otm, U));
  return 0;
}

// The return value of fn becomes the exit status of the program.
struct Case {
  char const* name;
  int (*fn)();
};
// Names are matched exactly against the first argument. Every case returns 0 once it has run
// through, so the status says nothing about the results; those are judged by the printed lines and
// the trace.
Case const cases[] = {
    {"unlink", case_unlink},       {"register", case_register},   {"inhibitor", case_inhibitor},
    {"axis", case_axis},           {"info", case_info},           {"map_info", case_map_info},
    {"find", case_find},           {"regions", case_regions},     {"in_out", case_in_out},
    {"opt_request", case_opt_request}, {"query", case_query},     {"out_cap", case_out_cap},
    {"required_cap", case_required_cap}, {"errors", case_errors}, {"run_thread", case_run_thread},
    {"sigaltstack", case_sigaltstack}, {"layouts", case_layouts},
};

}  // namespace

// Fills the globals first, since the cases use them without checks, then runs the one case named
// on the command line. One case per run means each starts with a fresh slot and its own script.
int main(int argc, char** argv, char**) {
  U = vq_utcb_wrap();
  svc = Vq::Cap<void>(vqrt_named_cap("svc"));
  log_cap = Vq::Cap<void>(vqrt_env->log);
  log_as_ds = Vq::cap_cast<Orvel::Dataspace>(log_cap);
  thread = Vq::Cap<Vq::Thread>(vqrt_env->main_thread);
  slot = Vq::Cap<void>(vq_cap_of_slot(vqrt_env->first_free_cap));
  // argc is tested first, so argv[1] below exists. A missing server also ends here, with the same
  // status 2 as an unknown case name.
  if (argc < 2 || !svc.is_valid()) {
    vqrt_printf("usage: rpc_cases CASE (with a server named svc)\n");
    return 2;
  }
  for (auto const& c : cases)
    if (!strcmp(c.name, argv[1]))
      return c.fn();
  vqrt_printf("unknown case %s\n", argv[1]);
  return 2;
}
