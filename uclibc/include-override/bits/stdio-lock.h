/* Stream locks of the C library: recursive mutexes of the thread library.
 *
 * stdio is configured without futex locks, so it locks its streams through the mutex macros
 * of <bits/uClibc_mutex.h>; this header gives the same locks under the _IO_lock names for
 * code that asks for them.
 */
#ifndef _BITS_STDIO_LOCK_H
#define _BITS_STDIO_LOCK_H	1

#include <bits/libc-lock.h>

typedef pthread_mutex_t _IO_lock_t;

#define _IO_lock_initializer PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP

#define _IO_lock_init(_name) \
  ((_name) = (_IO_lock_t) _IO_lock_initializer, 0)
#define _IO_lock_fini(_name)	((void) 0)
#define _IO_lock_lock(_name)	__libc_lock_lock (_name)
#define _IO_lock_trylock(_name)	__libc_lock_trylock (_name)
#define _IO_lock_unlock(_name)	__libc_lock_unlock (_name)

#define _IO_cleanup_region_start(_fct, _fp) \
  __libc_cleanup_region_start (((_fp)->__user_locking == 0), (_fct), (_fp))
#define _IO_cleanup_region_start_noarg(_fct) \
  __libc_cleanup_region_start (1, (_fct), NULL)
#define _IO_cleanup_region_end(_doit) \
  __libc_cleanup_region_end (_doit)

#endif /* bits/stdio-lock.h */
