/* A static program with a module list of its own making, as a hostile or broken program
   could leave one: one module, named by argv[1], said to cover 0x12340000..0x12350000.
   Then it jumps there, and the fault report looks the address up in that list. */
#include "rt/vqrt.h"

#include <ldso/dl_module.h>

static dl_elf64_phdr fake_phdr = {.p_type = 1 /* PT_LOAD */, .p_vaddr = 0, .p_memsz = 0x10000};
static dl_module fake;
dl_module *_dl_loaded_modules;

int main(int argc, char **argv, char **envp) {
  (void)envp;
  if (argc < 2)
    return 100;
  fake.load_base = 0x12340000;
  fake.name = argv[1];
  fake.phnum = 1;
  fake.phdr = &fake_phdr;
  _dl_loaded_modules = &fake;
  __asm__ volatile("" ::: "memory");
  ((void (*)(void))0x12340010)();
  return 0;
}
