/* Kernel info page: the fields the runtime reads. The clock entry's offset is a macro, so
   that assembler sources read it from here too. */
#pragma once

#define VQ_KIP_CLOCK_ENTRY 0x900 /* code: returns the kernel clock in microseconds */

#ifndef __ASSEMBLER__
#include <vq/sys/types.h>

enum vq_kip_consts {
  VQ_KIP_DEFAULT_ADDR = 0xb0000000u, /* where programs ask their launcher to put it */
  VQ_KIP_VERSION_BYTE = 0x10,        /* byte v: version strings start at KIP + 16 * v */
  VQ_KIP_SIZE = 0x1000,
};

typedef vq_uint64_t (*vq_kip_clock_fn)(void);
#endif
