/* What the program finds at its entry and in the loader's start-up globals. Its entry is
   edge_start (edge_entry.S), which keeps x0..x3 and sp as the loader left them. */
#include "rt/vqrt.h"
#include <ldso/dl_core.h>

extern uint64_t edge_regs[5]; /* x0, x1, x2, x3, sp */
extern orvel_env_record *orvel_global_env;
extern dl_elf64_dyn _DYNAMIC[];
void edge_start(void);

static const char *yes(int c) { return c ? "ok" : "WRONG"; }

int main(int argc, char **argv, char **envp) {
  /* At entry the stack holds argc at sp[0] and the argv pointers from sp + 1; the checks below
     rely on this. */
  uint64_t *sp = (uint64_t *)edge_regs[4];
  vqrt_printf("x0=_dl_fini %s\n", yes(edge_regs[0] == (uint64_t)&_dl_fini));
  vqrt_printf("x1=argc %s (%lu)\n", yes(edge_regs[1] == (uint64_t)argc), edge_regs[1]);
  vqrt_printf("x2=argv %s\n", yes(edge_regs[2] == (uint64_t)argv && argv == (char **)(sp + 1)));
  /* envp follows argv's argc pointers and their terminating null: with argc 2 it is argv + 3. */
  vqrt_printf("x3=envp %s\n", yes(edge_regs[3] == (uint64_t)envp && envp == argv + argc + 1));
  vqrt_printf("sp=argc %s\n", yes(sp[0] == (uint64_t)argc && __libc_stack_end == sp));

  /* The table: an entry is present exactly when its type word equals its index. */
  vqrt_printf("auxvt present:");
  int values = 1;
  for (uint64_t i = 0; i < DL_AUXVT_COUNT; ++i)
    if (_dl_auxvt[i].type == i) {
      vqrt_printf(" %lu", i);
      /* A zeroed entry 0 also matches its index, since AT_NULL is type 0, so its value is left out
         of the comparison. */
      if (i && _dl_auxvt[i].value != vqrt_getauxval(i))
        values = 0;
    }
  vqrt_printf("\nauxvt values %s, entry 0 type %lu\n", yes(values), _dl_auxvt[0].type);
  /* The index is the auxiliary vector type itself: 11 to 14 are AT_UID, AT_EUID, AT_GID and
     AT_EGID. */
  vqrt_printf("ids %lu %lu %lu %lu\n", _dl_auxvt[11].value, _dl_auxvt[12].value,
              _dl_auxvt[13].value, _dl_auxvt[14].value);
  vqrt_printf("AT_ENTRY %s AT_PHDR %s\n", yes(_dl_auxvt[9].value == (uint64_t)&edge_start),
              yes(_dl_auxvt[3].value == (uint64_t)_dl_loaded_modules->phdr));
  vqrt_printf("_dl_auxv_start %s\n", yes((uint64_t *)_dl_auxv_start == (uint64_t *)vqrt_auxv));
  vqrt_printf("orvel_global_env %s\n",
              yes(orvel_global_env && (uint64_t)orvel_global_env == vqrt_getauxval(0xf1)));
  vqrt_printf("_dl_progname %s (%s)\n", yes(_dl_progname == argv[0]), _dl_progname);
  vqrt_printf("_dl_ldsopath \"%s\"\n", _dl_ldsopath);
  /* The setup function is called again here and must return the stored guard, so the check needs a
     repeatable result; a zero guard counts as wrong. */
  vqrt_printf("__stack_chk_guard %s\n",
              yes(__stack_chk_guard && __stack_chk_guard == _dl_setup_stack_chk_guard()));

  dl_r_debug *d = _dl_debug_addr;
  uint64_t dt_debug = 0;
  /* The dynamic section ends at a zero tag (DT_NULL). The value of DT_DEBUG is filled in at run
     time, for a debugger to find the r_debug record. */
  for (dl_elf64_dyn *e = _DYNAMIC; e->d_tag; ++e)
    if (e->d_tag == DL_DT_DEBUG)
      dt_debug = e->d_val;
  vqrt_printf("r_debug version=%d state=%d map %s brk %s ldbase %s DT_DEBUG %s\n", d->r_version,
              d->r_state, yes(d->r_map == _dl_loaded_modules), yes(d->r_brk == _dl_debug_state),
              yes(d->r_ldbase == vqrt_getauxval(7)), yes(dt_debug == (uint64_t)d));
  vqrt_printf("relro %s size=%s\n", _dl_loaded_modules->name,
              _dl_loaded_modules->relro_size ? "non-zero" : "0");
  return 0;
}
