// The flat C twins of the client operations: selectors first, with their low 11 bits
// cleared; capabilities passed on with bits 8-10 cleared; mappings into the calling task.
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
#include <orvel/util/kumem_alloc.hpp>
#include <vq/sys/kobj.h>

#include "internal.hpp"

using namespace Orvel;
using Client_impl::dest;
using Client_impl::passed_on;
namespace Ipc = Vq::Ipc;

// orvel_ds_info casts between the two records, so a change of layout must stop the build. Size and
// the place of flags are what is compared; keep the order of the other fields in step by hand.
static_assert(sizeof(orvel_ds_stats_t) == sizeof(Dataspace::Stats) &&
                  __builtin_offsetof(orvel_ds_stats_t, flags) == __builtin_offsetof(Dataspace::Stats, flags),
              "the flat dataspace record is the protocol's");

extern "C" {

// ------------------------------------------------------------------ namespace

long orvel_ns_query_to_srv(vq_cap_idx_t srv, char const *name, vq_cap_idx_t cap, int timeout) {
  // srv is masked as a destination, but cap goes on unchanged, as the slot for the result.
  return Namespace(dest(srv)).query(name, Vq::Cap<void>(cap), timeout, nullptr, true);
}

// passed_on keeps the low byte that dest would drop: for obj 0x12705 it gives 0x12005, where dest
// gives 0x12000. The client method takes flags first, the C function last.
long orvel_ns_register_obj_srv(vq_cap_idx_t srv, char const *name, vq_cap_idx_t obj, unsigned flags) {
  return Namespace(dest(srv)).register_obj(flags, name, Ipc::Cap<void>::from_value(passed_on(obj)));
}

// ------------------------------------------------------------------ dataspace

long orvel_ds_map(vq_cap_idx_t ds, vq_umword_t offset, vq_umword_t flags, vq_umword_t local_addr,
                  vq_umword_t min_addr, vq_umword_t max_addr) {
  return Dataspace(dest(ds)).map(offset, flags, local_addr, min_addr, max_addr);
}

long orvel_ds_map_region(vq_cap_idx_t ds, vq_umword_t offset, vq_umword_t flags, vq_umword_t min_addr,
                         vq_umword_t max_addr) {
  return Dataspace(dest(ds)).map_region(offset, flags, min_addr, max_addr);
}

long orvel_ds_clear(vq_cap_idx_t ds, vq_umword_t offset, vq_umword_t size) {
  return Dataspace(dest(ds)).clear(offset, size);
}

long orvel_ds_allocate(vq_cap_idx_t ds, vq_umword_t offset, vq_umword_t size) {
  return Dataspace(dest(ds)).allocate(offset, size);
}

long orvel_ds_copy_in(vq_cap_idx_t ds, vq_umword_t dst_offset, vq_cap_idx_t src_ds, vq_umword_t src_offset,
                      vq_umword_t size) {
  // ds is the object addressed and src_ds an argument to it, so each gets its own mask: ds loses
  // its rights bits, src_ds keeps them.
  return Dataspace(dest(ds)).copy_in(dst_offset, Ipc::Cap<Dataspace>::from_value(passed_on(src_ds)), src_offset,
                                     size);
}

long orvel_ds_info(vq_cap_idx_t ds, orvel_ds_stats_t *stats) {
  return Dataspace(dest(ds)).info(reinterpret_cast<Dataspace::Stats *>(stats));
}

vq_umword_t orvel_ds_size(vq_cap_idx_t ds) { return Dataspace(dest(ds)).size(); }

vq_umword_t orvel_ds_flags(vq_cap_idx_t ds) { return Dataspace(dest(ds)).flags(); }

long orvel_ds_map_info(vq_cap_idx_t, vq_umword_t *, vq_umword_t *) { return 0; }

// ------------------------------------------------------------------ region manager

long orvel_rm_attach_srv(vq_cap_idx_t rm, vq_umword_t *start, vq_umword_t size, unsigned flags, vq_cap_idx_t mem,
                         vq_umword_t offset, unsigned char align) {
  // align is the exponent of a power of two: 12 asks for 4096 bytes, 21 for 2 MiB. start is read
  // and written; with Search_addr in flags the address chosen comes back in it.
  return Rm(dest(rm)).attach(start, size, flags, Ipc::Cap<Dataspace>::from_value(passed_on(mem)), offset, align);
}

int orvel_rm_detach_srv(vq_cap_idx_t rm, vq_umword_t addr, vq_cap_idx_t *mem, vq_cap_idx_t task) {
  Vq::Cap<Dataspace> ds;
  // Size 1 with Detach_region takes out the whole region around addr, as Event_buffer::detach does
  // for its ring. task is used as given, without the mask that rm gets.
  int r = Rm(dest(rm)).detach(addr, 1, &ds, Vq::Cap<Vq::Task>(task), Rm::F::Detach_region);
  // mem may be null when the caller does not want the dataspace; otherwise it is written whether
  // or not the detach succeeded, so look at the result first.
  if (mem)
    *mem = ds.cap();
  return r;
}

long orvel_rm_reserve_area_srv(vq_cap_idx_t rm, vq_umword_t *start, vq_umword_t size, unsigned flags,
                               unsigned char align) {
  return Rm(dest(rm)).reserve_area(start, size, flags, align);
}

long orvel_rm_free_area_srv(vq_cap_idx_t rm, vq_umword_t addr) { return Rm(dest(rm)).free_area(addr); }

long orvel_rm_find_srv(vq_cap_idx_t rm, vq_umword_t *addr, vq_umword_t *size, vq_umword_t *offset, unsigned *flags,
                       vq_cap_idx_t *mem) {
  // The client fills a Vq::Cap while the C caller has a bare selector, hence the local. mem must
  // not be null here, unlike in orvel_rm_detach_srv.
  Vq::Cap<Dataspace> ds;
  long r = Rm(dest(rm)).find(addr, size, offset, flags, &ds);
  *mem = ds.cap();
  return r;
}

long orvel_rm_show_lists_srv(vq_cap_idx_t rm) {
  vq_utcb_t *u = vq_utcb_wrap();
  u->mr[0] = 0;  // the debug object's function: show the lists
  // With the receive descriptors cleared, buffers set up for an earlier call do not stay open for
  // this reply.
  u->bdr = 0;
  u->br[0] = 0;
  // This is the reply's whole raw tag, not a decoded result, so it cannot be read as an error code
  // like the values of the functions above.
  return vq_ipc_call(dest(rm), vq_msgtag(VQ_PROTO_DEBUG, 1, 0, 0)).raw;
}

// ------------------------------------------------------------------ memory allocator, log, parent

long orvel_ma_alloc_align_srv(vq_cap_idx_t ma, long size, vq_cap_idx_t mem, unsigned long flags,
                              unsigned long align) {
  return Mem_alloc(dest(ma)).alloc(size, Vq::Cap<Dataspace>(mem), flags, align, 0);
}

void orvel_log_print_srv(vq_cap_idx_t log, char const *text) { Log(dest(log)).print(text); }

void orvel_log_printn_srv(vq_cap_idx_t log, char const *text, int len) { Log(dest(log)).printn(text, len); }

long orvel_parent_signal(vq_cap_idx_t parent, unsigned long sig, unsigned long val) {
  return Parent(dest(parent)).signal(sig, val);
}

void orvel_parent_exit_notify(orvel_env_record const *env, int status) { exit_notify(env, status); }

// ------------------------------------------------------------------ kernel-user memory

int orvel_util_kumem_alloc(unsigned long *mem, unsigned pages_order, vq_cap_idx_t task, vq_cap_idx_t rm) {
  // task and rm go on unmasked here. pages_order is an exponent: 0 is one page of 4096 bytes, 3 is
  // eight pages or 32 KiB.
  return Util::kumem_alloc(mem, pages_order, Vq::Cap<Vq::Task>(task), Vq::Cap<Rm>(rm));
}

}  // extern "C"
