/* Prints what the launcher handed over: stack, auxiliary vector, environment record,
   named-capability table and the kernel info page. */
#include "rt/vqrt.h"

extern vq_umword_t *vqrt_auxv;

int main(int argc, char **argv, char **envp) {
  vqrt_printf("argc %d\n", argc);
  for (int i = 0; i < argc; ++i)
    vqrt_printf("argv[%d] %s\n", i, argv[i]);
  vqrt_printf("argv[argc] %s\n", argv[argc] ? "set" : "null");
  for (char **e = envp; *e; ++e)
    vqrt_printf("env %s\n", *e);
  /* The word holding argc lies 8 bytes below argv and must be 16-byte aligned at entry: argv
     0x1008 gives 0x1000, so "yes". */
  vqrt_printf("stack-aligned %s\n", (((vq_umword_t)argv - 8) & 15) == 0 ? "yes" : "no");
  /* Entries are type/value pairs; type 0 ends the vector and is not printed. */
  for (vq_umword_t *a = vqrt_auxv; a[0]; a += 2)
    vqrt_printf("aux %lu %lx\n", (unsigned long)a[0], (unsigned long)a[1]);

  orvel_env_record *env = vqrt_env;
  vqrt_printf("env-record %lx\n", (unsigned long)(vq_umword_t)env);
  vqrt_printf("parent %lx rm %lx mem_alloc %lx log %lx\n", env->parent, env->rm, env->mem_alloc, env->log);
  vqrt_printf("main_thread %lx factory %lx scheduler %lx itas %lx\n", env->main_thread, env->factory,
              env->scheduler, env->itas);
  vqrt_printf("first_free_cap %lu utcb_area %lx first_free_utcb %lx\n", env->first_free_cap, env->utcb_area,
              env->first_free_utcb);
  vqrt_printf("utcb %lx\n", (unsigned long)(vq_umword_t)vq_utcb());
  /* The end is marked in flags alone, so an entry with an empty name doesn't stop the walk. */
  for (orvel_env_cap_entry *c = (orvel_env_cap_entry *)env->caps; c->flags != ORVEL_ENV_CAP_END_FLAGS; ++c) {
    /* A name may fill all 16 bytes without a terminator; the 17th stays zero for %s. */
    char name[17] = {0};
    memcpy(name, c->name, 16);
    vqrt_printf("cap %s %lx\n", name, c->cap);
  }

  char const *kip = (char const *)VQ_KIP_DEFAULT_ADDR;
  /* The offset counts 16-byte units; unsigned keeps 0x90 at +2304 rather than -1792. */
  char const *s = kip + 16 * (unsigned char)kip[VQ_KIP_VERSION_BYTE];
  /* Strings lie back to back, ended by an empty one. */
  for (; *s; s += strlen(s) + 1)
    vqrt_printf("kip %s\n", s);
  vq_uint64_t t0 = vqrt_clock();
  vq_uint64_t t1 = vqrt_clock();
  /* Equal readings pass too. */
  vqrt_printf("clock-monotonic %s\n", t1 >= t0 ? "yes" : "no");
  return 7;
}
