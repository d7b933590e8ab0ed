// libc's flat functions: they always act on the counting allocator itself, never on the
// active one.
#include <orvel/util/cap_alloc.h>
#include <orvel/util/counting_cap_alloc.hpp>

using Orvel::Util::cap_alloc;

// libc runs without libloader too (statically linked programs): the pointer is optional.
extern "C" Orvel::Cap_allocator *__rtld_orvel_virt_cap_alloc __attribute__((weak));

extern "C" {

vq_cap_idx_t orvel_util_cap_alloc(void) { return cap_alloc.alloc().cap(); }

void orvel_util_cap_free(vq_cap_idx_t cap) { cap_alloc.free(Vq::Cap<void>(cap), VQ_INVALID_CAP, 0); }

void orvel_util_cap_free_um(vq_cap_idx_t cap) { cap_alloc.free(Vq::Cap<void>(cap), VQ_BASE_TASK_CAP, VQ_UNMAP_REVOKE); }

long orvel_util_cap_last(void) { return cap_alloc.last(); }

void orvel_util_cap_alloc_init(orvel_env_record *env) { cap_alloc.setup_from_env(env); }

int orvel_util_cap_alloc_hand_over(void) {
  if (!&__rtld_orvel_virt_cap_alloc)
    return 0;
  __rtld_orvel_virt_cap_alloc = &cap_alloc;
  return 1;
}

}  // extern "C"
