/* Carries a launcher directive asking for the kernel info page at 0xb0400000 and prints
   the KIP's banner from the address given as argument. */
#include "rt/vqrt.h"

__attribute__((section(".roorvel_elf_aux"), used, aligned(8)))
static const orvel_elf_aux_record kip_directive = {VQ_ELF_AUX_KIP_ADDR, sizeof(orvel_elf_aux_record), 0xb0400000};

static unsigned long parse_hex(char const *s) {
  unsigned long v = 0;
  for (; *s; ++s)
    v = v * 16 + (unsigned long)(*s <= '9' ? *s - '0' : (*s | 0x20) - 'a' + 10);
  return v;
}

int main(int argc, char **argv, char **envp) {
  (void)envp;
  if (argc < 2)
    return 1;
  char const *kip = (char const *)parse_hex(argv[1]);
  vqrt_printf("kip %s\n", kip + 16 * (unsigned char)kip[VQ_KIP_VERSION_BYTE]);
  return 0;
}
