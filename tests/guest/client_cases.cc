// The runtime services client against scripted servers: one case per run (first argument,
// hexadecimal numbers after it), results printed one per line. The host side names the fake
// servers ns1, ns2, ds, rm, task, ma, log2 and par, scripts their answers and checks the
// requests in the IPC trace; "== <step>" lines cut the trace into steps.
#include "rt/vqrt.h"

#include <orvel/c/dataspace.h>
#include <orvel/c/namespace.h>
#include <orvel/c/rm.h>
#include <orvel/c/services.h>
#include <orvel/dataspace.hpp>
#include <orvel/log.hpp>
#include <orvel/mem_alloc.hpp>
#include <orvel/namespace.hpp>
#include <orvel/parent.hpp>
#include <orvel/rm.hpp>
#include <orvel/util/counting_cap_alloc.hpp>
#include <orvel/util/debug.hpp>
#include <orvel/util/env_ns.hpp>
#include <orvel/util/kumem_alloc.hpp>
#include <vq/sys/kobj.h>

using Orvel::Namespace;
using Orvel::Util::cap_alloc;
using Sel = Vq::Cap<void>;

namespace {

// Set once by main before it picks a case. The case functions take no parameters and read their
// input through arg(), which depends on both.
int argc_;
char** argv_;

// Reads hexadecimal with or without a leading "0x", in either letter case: OR with 0x20 turns 'F'
// into 'f'. "1F" gives 1, then 1 * 16 + 15 = 31. Characters are not validated, so the caller must
// pass hex digits; an empty string yields 0 and excess high digits are shifted out.
vq_umword_t hex(char const* s) {
  vq_umword_t v = 0;
  if (s[0] == '0' && s[1] == 'x')
    s += 2;
  for (; *s; ++s)
    v = v * 16 + vq_umword_t(*s <= '9' ? *s - '0' : (*s | 0x20) - 'a' + 10);
  return v;
}
// Argument i after the case name, 0 when absent.
vq_umword_t arg(int i) { return i + 2 < argc_ ? hex(argv_[i + 2]) : 0; }

vq_cap_idx_t named(char const* n) { return vqrt_named_cap(n); }
void step(char const* name) { vqrt_printf("== %s\n", name); }
// Prints the receive slot with the step name, so the requests that follow in the trace can be
// matched to the selector they should carry.
void step(char const* name, Sel s) { vqrt_printf("== %s sel=0x%lx\n", name, s.cap()); }
// Whether two selectors name the same object (asked of the own task).
int same(Sel a, Sel b) { return vq_task_cap_equal(a.cap(), b.cap(), vq_utcb_wrap()) > 0; }

// Env_ns results: a selector, or a negative code.
void show(char const* what, Sel s) {
  // Selectors are unsigned, so a negative code shows up only after the cast to a signed type.
  if ((long)s.cap() < 0)
    vqrt_printf("%s -> %ld\n", what, (long)s.cap());
  else
    vqrt_printf("%s -> 0x%lx\n", what, s.cap());
}

// ------------------------------------------------------------------ environment lookups

struct Table {
  orvel_env_cap_entry e[4];
};

void entry(orvel_env_cap_entry& e, char const* name, vq_cap_idx_t cap) {
  // Clearing first pads a shorter name with zero bytes, which is what ends it; a name of 16
  // characters fills the field and has no such end.
  memset(&e, 0, sizeof e);
  e.cap = cap;
  memcpy(e.name, name, strlen(name) < 16 ? strlen(name) : 16);  // 16 characters: no terminator
}
// The end marker is all ones, so a name of 16 characters just before it is followed by
// non-zero bytes: its match must not rely on a terminator.
void end(orvel_env_cap_entry& e) {
  memset(&e, 0xff, sizeof e);
  // Must follow the memset, which would otherwise overwrite the flags.
  e.flags = ORVEL_ENV_CAP_END_FLAGS;
}

// Runs lookups against three copies of the real environment record that differ only in their
// capability table: t1 with ordinary names, t2 with an entry whose name is empty, and none with no
// table at all.
int case_env() {
  cap_alloc.setup_from_env(vqrt_env);
  vq_cap_idx_t ns = named("ns1");
  Table t1, t2;
  entry(t1.e[0], "svc", 0x123000);
  entry(t1.e[1], "ns", ns);
  entry(t1.e[2], "abcdefghijklmnop", 0x456000);
  // Placed directly behind the 16-character name on purpose: the bytes after that name are then
  // 0xff rather than zero.
  end(t1.e[3]);
  entry(t2.e[0], "", ns);
  entry(t2.e[1], "svc", 0x123000);
  end(t2.e[2]);
  end(t2.e[3]);
  orvel_env_record env1 = *vqrt_env, env2 = *vqrt_env, none = *vqrt_env;
  // The record stores the table's address as an integer, so t1 and t2 have to live as long as the
  // Env_ns objects that read them.
  env1.caps = (vq_umword_t)&t1;
  env2.caps = (vq_umword_t)&t2;
  none.caps = 0;
  Orvel::Util::Env_ns e1(&cap_alloc, &env1), e2(&cap_alloc, &env2), e0(&cap_alloc, &none);

  // The long names probe both sides of the 16-byte name field: 16 characters fit exactly, 17 are
  // one too many, and 15 are a mere prefix of the stored name. The table label is used for output
  // alone.
  struct Row {
    Orvel::Util::Env_ns const* ns;
    char const* table;
    char const* name;
  } const rows[] = {
      {&e1, "t1", "svc"},
      {&e1, "t1", "/svc"},
      {&e1, "t1", "//svc"},
      {&e1, "t1", "abcdefghijklmnop"},
      {&e1, "t1", "abcdefghijklmnopq"},
      {&e1, "t1", "abcdefghijklmno"},
      {&e1, "t1", ""},
      {&e1, "t1", "nope"},
      {&e1, "t1", "ns/x"},
      {&e1, "t1", "ns/a/b"},
      {&e1, "t1", "svc/"},
      {&e2, "t2", ""},
      {&e2, "t2", "//svc"},
      {&e2, "t2", "/svc"},
      {&e0, "none", "svc"},
  };
  char what[64];
  for (Row const& r : rows) {
    vqrt_snprintf(what, sizeof what, "%s '%s'", r.table, r.name);
    show(what, r.ns->query(r.name, (unsigned)strlen(r.name)));
  }
  // The caller's timeout, local identifier and iterate flag reach the namespace.
  show("t1 'ns/late' timeout 0", e1.query("ns/late", 7, 0));
  // Starts at 0 so the line printed below reveals whether the query stored an identifier.
  unsigned long id = 0;
  Sel s = e1.query("ns/lid", 6, 3600000, &id);
  show("t1 'ns/lid' local id", s);
  vqrt_printf("local id 0x%lx\n", id);
  show("t1 'ns/p/q' no iterate", e1.query("ns/p/q", 6, 3600000, nullptr, false));
  show("t1 'ns/p/q' iterate", e1.query("ns/p/q", 6));
  // No free slot for a lookup of several components.
  static unsigned char one[1];
  // An allocator with room for one slot. The single alloc() after setup uses it up, so the lookup
  // through ef starts with nothing left to allocate.
  Orvel::Util::_Cap_alloc full(one, 1, nullptr);
  full.setup(5000);
  full.alloc();
  Orvel::Util::Env_ns ef(&full, &env1);
  show("full 'ns/x'", ef.query("ns/x", 4));
  return 0;
}

// ------------------------------------------------------------------ namespace walk

int case_walk() {
  cap_alloc.setup_from_env(vqrt_env);
  Namespace ns1(named("ns1"));
  Sel ns2(named("ns2")), log(vqrt_env->log);
  Sel t = cap_alloc.alloc();

  step("walk", t);
  long r = ns1.query("a/b", 3, t);
  // The return code alone does not prove which object arrived, so the slot's content is compared
  // with the log capability that the walk should end at.
  vqrt_printf("walk %ld final-is-log=%d\n", r, same(t, log));

  // A fresh slot, because t already holds the result of the walk. Without iteration the query
  // should stop after the first component and leave ns2 here.
  Sel t2 = cap_alloc.alloc();
  step("no-iterate", t2);
  r = ns1.query("a/b", 3, t2, Namespace::To_default, nullptr, false);
  vqrt_printf("no-iterate %ld holds-ns2=%d\n", r, same(t2, ns2));

  step("strlen", t);
  r = ns1.query("a/b", t);
  vqrt_printf("strlen %ld\n", r);

  step("local-id", t);
  unsigned long id = 0;
  r = ns1.query("lid", 3, t, Namespace::To_default, &id);
  vqrt_printf("local-id %ld id=0x%lx\n", r, id);

  step("no-item", t);
  vqrt_printf("no-item %ld\n", ns1.query("bad", 3, t));

  step("invalid-args", t);
  // Three kinds of bad input: an empty name, a negative timeout, and a valid pointer with length 0
  // handed straight to _query.
  vqrt_printf("empty %ld negative-timeout %ld walk-len-0 %ld\n", ns1.query("", 0u, t), ns1.query("x", 1, t, -1),
              ns1._query("x", 0, t, nullptr, true));
  return 0;
}

int case_retry() {
  cap_alloc.setup_from_env(vqrt_env);
  Namespace ns1(named("ns1"));
  Sel t = cap_alloc.alloc();
  int const timeouts[] = {0, 25, 30, 100};
  char name[16];
  // Repeats the same query with a growing timeout. Each run has its own step, so the attempts made
  // within 0, 25, 30 and 100 can be counted separately in the trace.
  for (int to : timeouts) {
    vqrt_snprintf(name, sizeof name, "t%d", to);
    step(name);
    vqrt_printf("%s %ld\n", name, ns1.query("x", 1, t, to));
  }
  return 0;
}

int case_assert() {
  Namespace ns1(named("ns1"));
  vqrt_printf("walking\n");
  // An iterating query with an invalid destination is expected to stop the program. The print and
  // the return of 1 below are reached only if _query comes back.
  ns1._query("x", 1, Sel::invalid(), nullptr, true);
  vqrt_printf("not stopped\n");
  return 1;
}

// ------------------------------------------------------------------ dataspace

// map_region OFFSET MIN MAX | map OFFSET LOCAL MIN MAX [DST]
int case_region() {
  Orvel::Dataspace ds(named("ds"));
  vqrt_printf("region %ld\n", ds.map_region(arg(0), Orvel::Dataspace::F::RW, arg(1), arg(2)));
  return 0;
}

int case_map() {
  Orvel::Dataspace ds(named("ds"));
  // DST is argv[6], so it exists only when argc is at least 7. The test is on the count and not on
  // the value: an explicit 0 is passed on as selector 0, unlike TASK in case_detach.
  Vq::Cap<Vq::Task> dst = argc_ > 6 ? Vq::Cap<Vq::Task>(arg(4)) : Vq::Cap<Vq::Task>();
  vqrt_printf("map %ld\n", ds.map(arg(0), Orvel::Dataspace::F::RW, arg(1), arg(2), arg(3), dst));
  return 0;
}

int case_size() {
  Orvel::Dataspace ds(named("ds"));
  // Declarators are evaluated left to right, so the size request precedes the flags request in the
  // trace.
  unsigned long s = ds.size(), f = ds.flags();
  vqrt_printf("size=%lx flags=%lx\n", s, f);
  return 0;
}

// ------------------------------------------------------------------ region manager

// attach FLAGS START SIZE
int case_attach() {
  Orvel::Rm rm(named("rm"));
  Vq::Cap<Orvel::Dataspace> ds(named("ds"));
  // In and out: carries the wanted address into attach and is printed afterwards with whatever the
  // call left in it.
  unsigned long start = arg(1);
  long r = rm.attach(&start, arg(2), (unsigned)arg(0), ds, 0x2000, 12);
  vqrt_printf("attach %ld start=%lx\n", r, start);
  return 0;
}

// detach TASK ADDR SIZE FLAGS (TASK 0: the invalid selector)
int case_detach() {
  Orvel::Rm rm(named("rm"));
  Vq::Cap<Vq::Task> task = arg(0) ? Vq::Cap<Vq::Task>(arg(0)) : Vq::Cap<Vq::Task>();
  // A recognisable start value: seeing it in the output means detach did not write the dataspace
  // selector.
  Vq::Cap<Orvel::Dataspace> ds(0xdead000);
  int r = rm.detach(arg(1), arg(2), &ds, task, (unsigned)arg(3));
  vqrt_printf("detach %d ds=%lx\n", r, ds.cap());
  return 0;
}

// Three slots at 3000..3002 hold one reference each; the region manager's answers decide
// what happens to them.
int case_settle() {
  static unsigned char items[3];
  // The allocator counts in the items array itself, so the print at the end reads the reference
  // counts directly. Being static, the array starts at zero, and the three alloc() calls bring
  // each counter to one.
  Orvel::Util::_Cap_alloc a(items, 3, nullptr);
  a.setup(3000);
  for (int i = 0; i < 3; ++i)
    a.alloc();
  Orvel::Rm rm(named("rm"));
  int r = rm.detach_and_settle(0x10000, 0x5000, 1, Vq::Cap<Vq::Task>(), &a);
  vqrt_printf("settle %d counters %u %u %u\n", r, items[0], items[1], items[2]);
  return 0;
}

// ------------------------------------------------------------------ memory allocator, log, parent

// ma SIZE FLAGS ALIGN PADDR
int case_ma() {
  Orvel::Mem_alloc ma(named("ma"));
  Vq::Cap<Orvel::Dataspace> slot(vq_cap_of_slot(vqrt_env->first_free_cap));
  // SIZE is converted to a signed number, so a negative size can be given in hexadecimal: sixteen
  // f digits become -1 with 64-bit words.
  vqrt_printf("alloc %ld\n", ma.alloc((long)arg(0), slot, arg(1), arg(2), arg(3)));
  return 0;
}

// log LEN: LEN bytes of a pattern to log2, between message registers filled with a pattern.
int case_log() {
  // LEN is read as hexadecimal: 4b0 prints exactly these 1200 bytes, and it must not be larger.
  static char text[1200];
  for (unsigned i = 0; i < sizeof text; ++i)
    text[i] = char(' ' + i % 95);
  vq_utcb_t* u = vq_utcb_wrap();
  // The factor runs from 1 to 15, so each register holds one repeated non-zero hex digit, from
  // 0x11...1 to 0xff...f, and a cleared register cannot pass for an untouched one.
  for (unsigned i = 0; i < 63; ++i)
    u->mr[i] = 0x1111111111111111ul * (i % 15 + 1);
  Orvel::Log(named("log2")).printn(text, (int)arg(0));
  // Compared before the next print, so that a difference can only come from printn. One mismatch
  // clears kept for good.
  int kept = 1;
  for (unsigned i = 0; i < 63; ++i)
    kept &= u->mr[i] == 0x1111111111111111ul * (i % 15 + 1);
  vqrt_printf("log kept=%d\n", kept);
  return 0;
}

int case_parent() {
  vq_cap_idx_t par = named("par");
  step("signal");
  // The low bits added to the selector let the trace show what the client does with them.
  // case_flat does the same with several of its selectors.
  vqrt_printf("signal %ld\n", orvel_parent_signal(par | 0x7ff, 5, (unsigned long)-3));
  // Works on a copy, so the parent in the real environment stays as it is.
  orvel_env_record env = *vqrt_env;
  env.parent = VQ_INVALID_CAP;
  step("exit-no-parent");
  // Neither an invalid parent nor a null record gives the function anyone to notify; both calls
  // share one step, whose part of the trace shows whether a message went out.
  orvel_parent_exit_notify(&env, 3);
  orvel_parent_exit_notify(nullptr, 3);
  step("exit");
  env.parent = par;
  orvel_parent_exit_notify(&env, -1);
  return 0;
}

// ------------------------------------------------------------------ diagnostic channels

int case_dbg() {
  using Orvel::Util::Dbg;
  using Orvel::Util::Err;
  vqrt_printf("level %lu\n", Dbg::level);
  Dbg d2(2, "Comp");
  d2.printf("mask 2 level 1\n");
  d2.tag();
  d2.cprintf("cprintf while off\n");
  vqrt_printf("-- level 3\n");
  // The level is shared by the whole class, so d2, built while it was 1, is affected too: its
  // channel 2 is off at level 1 and on at level 3.
  Dbg::level = 3;
  int n = d2.printf("mask 2 level %d\n", 3);
  vqrt_printf("ret %d\n", n);
  d2.tag();
  vqrt_printf("<- tag\n");
  Dbg::level = 1;
  Dbg(1, "Comp", "Sub").printf("with subsystem\n");
  Dbg(1).printf("no component\n");
  Dbg(1, "Comp").cprintf("cprintf on\n");
  // Calls the implementation directly while channel 2 is off again, to show what it prints and
  // returns when the level is not consulted by printf first.
  n = Dbg(2, "Comp").printf_impl("impl while off\n");
  vqrt_printf("ret %d\n", n);
  n = Err(Err::Normal, "Comp").printf("x %d\n", 5);
  vqrt_printf("ret %d\n", n);
  Err(Err::Fatal, "Comp").printf("fatal\n");
  Err(Err::Normal, "Comp").cprintf("no prefix\n");
  Err().printf("no component\n");
  return 0;
}

// ------------------------------------------------------------------ kernel-user memory

// kumem ORDER [REAL]: with REAL the environment's region manager and the own task.
int case_kumem() {
  bool real = arg(1) != 0;
  Vq::Cap<Vq::Task> task(real ? VQ_BASE_TASK_CAP : named("task"));
  Vq::Cap<Orvel::Rm> rm(real ? vqrt_env->rm : named("rm"));
  // Not page-aligned and easy to recognise, so a call that fails without storing an address is
  // visible in either output below.
  unsigned long mem = 0xbad;
  int r = Orvel::Util::kumem_alloc(&mem, (unsigned)arg(0), task, rm);
  // Real addresses may vary, so only the alignment is reported: for ORDER 1 the mask is 0x2000 - 1
  // = 0x1fff, and the address must have none of those bits set.
  if (real)
    vqrt_printf("kumem %d aligned=%d\n", r, mem && !(mem & ((0x1000ul << arg(0)) - 1)));
  else
    vqrt_printf("kumem %d mem=%lx\n", r, mem);
  return 0;
}

// ------------------------------------------------------------------ flat functions

int case_flat() {
  // Has to come before the alloc() below, which supplies the slot used for both the namespace
  // query and the memory allocation.
  cap_alloc.setup_from_env(vqrt_env);
  vq_cap_idx_t ds = named("ds"), rm = named("rm"), ns = named("ns1"), ma = named("ma"), log2 = named("log2");
  vq_cap_idx_t src = vqrt_env->log, slot = cap_alloc.alloc().cap();
  long r;

  step("ds");
  // Fetched in its own statement because the order in which function arguments are evaluated is
  // unspecified; the requests would otherwise have no fixed order in the trace. The pairs
  // clear/allocate, map/region and reserve/free below are split for the same reason.
  vq_umword_t size = orvel_ds_size(ds | 0x7ff);
  vqrt_printf("size %lx flags %lx\n", size, orvel_ds_flags(ds | 0x7ff));
  orvel_ds_stats_t st = {0, 0};
  r = orvel_ds_info(ds, &st);
  vqrt_printf("info %ld %lx %lx\n", r, st.size, st.flags);
  // Distinct start values, here and for detach and find below, make an output that the call left
  // alone stand out.
  vq_umword_t s = 0x1111, e = 0x2222;
  r = orvel_ds_map_info(ds, &s, &e);
  vqrt_printf("map_info %ld %lx %lx\n", r, s, e);
  vqrt_printf("copy_in %ld\n", orvel_ds_copy_in(ds | 0x7ff, 0x10, src | 0x7f5, 0x20, 0x30));
  r = orvel_ds_clear(ds, 1, 2);
  vqrt_printf("clear %ld allocate %ld\n", r, orvel_ds_allocate(ds, 3, 4));
  r = orvel_ds_map(ds, 0, 4, 0x5000, 0x5000, 0x6000);
  vqrt_printf("map %ld region %ld\n", r, orvel_ds_map_region(ds, 0, 4, 0x6000, 0x7000));

  step("rm");
  vq_umword_t start = 0;
  r = orvel_rm_attach_srv(rm | 0x7ff, &start, 0x1000, 0x20006, ds | 0x705, 0, 12);
  vqrt_printf("attach %ld %lx\n", r, start);
  vq_cap_idx_t m = 0x1234;
  r = orvel_rm_detach_srv(rm, 0x7000, &m, VQ_INVALID_CAP);
  vqrt_printf("detach %ld %lx\n", r, m);
  vq_umword_t a = 0x3000, sz = 0x10, off = 0xbeef;
  unsigned fl = 0x5555;
  m = 0x1234;
  r = orvel_rm_find_srv(rm, &a, &sz, &off, &fl, &m);
  vqrt_printf("find %ld %lx %lx %lx %x %lx\n", r, a, sz, off, fl, m);
  vqrt_printf("show_lists %lx\n", orvel_rm_show_lists_srv(rm | 0x7ff));
  // Reset because attach may have stored an address here, and reserve takes the variable as input
  // too.
  start = 0;
  r = orvel_rm_reserve_area_srv(rm, &start, 0x4000, 0x20000, 14);
  vqrt_printf("reserve %ld %lx free %ld\n", r, start, orvel_rm_free_area_srv(rm, 0x8000));

  step("ns");
  vqrt_printf("query %ld\n", orvel_ns_query_to_srv(ns | 0x7ff, "abc", slot, 0));
  vqrt_printf("register %ld\n", orvel_ns_register_obj_srv(ns, "abc", src | 0x701, 9));
  // Registers a name with no object behind it, to compare with the request above that carries one.
  vqrt_printf("register-none %ld\n", orvel_ns_register_obj_srv(ns, "d", VQ_INVALID_CAP, 1));

  step("ma");
  vqrt_printf("alloc %ld\n", orvel_ma_alloc_align_srv(ma | 0x7ff, 0x1000, slot, 2, 12));

  step("log");
  orvel_log_printn_srv(log2 | 0x7ff, "hey", 3);
  orvel_log_print_srv(log2, "strlen");
  return 0;
}

struct Case {
  char const* name;
  int (*fn)();
};
// main takes the first entry whose name matches, so names must be unique.
Case const cases[] = {
    {"env", case_env},       {"walk", case_walk},     {"retry", case_retry},   {"assert", case_assert},
    {"region", case_region}, {"map", case_map},       {"size", case_size},     {"attach", case_attach},
    {"detach", case_detach}, {"settle", case_settle}, {"ma", case_ma},         {"log", case_log},
    {"parent", case_parent}, {"dbg", case_dbg},       {"kumem", case_kumem},   {"flat", case_flat},
};

}  // namespace

int main(int argc, char** argv, char**) {
  argc_ = argc;
  argv_ = argv;
  // Guards the use of argv[1] below. Usage errors and unknown cases return 2, which keeps them
  // apart from the 1 that case_assert returns.
  if (argc < 2) {
    vqrt_printf("usage: client_cases CASE [HEX...]\n");
    return 2;
  }
  for (auto const& c : cases)
    if (!strcmp(c.name, argv[1]))
      return c.fn();
  vqrt_printf("unknown case %s\n", argv[1]);
  return 2;
}
