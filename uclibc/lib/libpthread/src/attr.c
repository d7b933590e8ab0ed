/* Thread attributes. Every function is also exported with two leading underscores. */
#include "internals.h"

#include <errno.h>
#include <unistd.h>

/* The smallest stack is 16 KiB. The default maximum, 0x1ff000, is 2 MiB less 4 KiB, which is what
   pthread_attr_init computes when pages are 4 KiB. */
enum { STACK_MIN = 0x4000, DEFAULT_MAX_STACK = 0x1ff000, DEFAULT_STACK = 0x200000 };

/* Writes each field without reading the old contents, so the object may start out uninitialised.
   It allocates nothing and cannot fail. */
int pthread_attr_init(pthread_attr_t *attr) {
  size_t page = (size_t)getpagesize();
  attr->__detachstate = PTHREAD_CREATE_JOINABLE;
  attr->__schedpolicy = 0;
  attr->__schedparam.sched_priority = 0;
  attr->__inheritsched = PTHREAD_INHERIT_SCHED;
  attr->__scope = PTHREAD_SCOPE_SYSTEM;
  attr->__guardsize = page;
  attr->__stackaddr_set = 0;
  attr->__stackaddr = NULL;
  /* One page is taken off the 2 MiB default: with 4 KiB pages, 0x200000 - 0x1000 = 0x1ff000, just
     within the default limit of stacksize_ok. */
  attr->__stacksize = DEFAULT_STACK - page;
  attr->__cpuset[0] = PT_CPUS_ALL_GRAN;
  attr->__cpuset[1] = PT_CPUS_ALL_MAP;
  /* With bit 0 clear, the thread starts as soon as it is created. */
  attr->__create_flags = 0;
  return 0;
}

int pthread_attr_destroy(pthread_attr_t *attr) {
  (void)attr;
  return 0;
}

int pthread_attr_setdetachstate(pthread_attr_t *attr, int state) {
  /* The cast makes negative values large, so one comparison rejects both ends: -1 becomes
     4294967295. */
  if ((unsigned)state > PTHREAD_CREATE_DETACHED) return EINVAL;
  attr->__detachstate = state;
  return 0;
}

int pthread_attr_getdetachstate(const pthread_attr_t *attr, int *state) {
  *state = attr->__detachstate;
  return 0;
}

int pthread_attr_setschedparam(pthread_attr_t *attr, const struct sched_param *param) {
  if (param->sched_priority < 1 || param->sched_priority > 255) return EINVAL;
  attr->__schedparam.sched_priority = param->sched_priority;
  return 0;
}

int pthread_attr_getschedparam(const pthread_attr_t *attr, struct sched_param *param) {
  param->sched_priority = attr->__schedparam.sched_priority;
  return 0;
}

int pthread_attr_setschedpolicy(pthread_attr_t *attr, int policy) {
  if (policy != 0 && policy != 1 && policy != 2 && policy != 6) return EINVAL;
  attr->__schedpolicy = policy;
  return 0;
}

int pthread_attr_getschedpolicy(const pthread_attr_t *attr, int *policy) {
  *policy = attr->__schedpolicy;
  return 0;
}

int pthread_attr_setinheritsched(pthread_attr_t *attr, int inherit) {
  if ((unsigned)inherit > PTHREAD_EXPLICIT_SCHED) return EINVAL;
  attr->__inheritsched = inherit;
  return 0;
}

int pthread_attr_getinheritsched(const pthread_attr_t *attr, int *inherit) {
  *inherit = attr->__inheritsched;
  return 0;
}

int pthread_attr_setscope(pthread_attr_t *attr, int scope) {
  if (scope == PTHREAD_SCOPE_SYSTEM) {
    attr->__scope = scope;
    return 0;
  }
  /* A known but unsupported scope gives ENOTSUP, an unknown value EINVAL. */
  return scope == PTHREAD_SCOPE_PROCESS ? ENOTSUP : EINVAL;
}

int pthread_attr_getscope(const pthread_attr_t *attr, int *scope) {
  *scope = attr->__scope;
  return 0;
}

int pthread_attr_setguardsize(pthread_attr_t *attr, size_t guard) {
  /* Compares with the stack size stored now, so the order of the two setters matters. A guard of 0
     passes. */
  if (guard >= attr->__stacksize) return EINVAL;
  attr->__guardsize = guard;
  return 0;
}

int pthread_attr_getguardsize(const pthread_attr_t *attr, size_t *guard) {
  *guard = attr->__guardsize;
  return 0;
}

static int stacksize_ok(size_t size) {
  /* Zero means that no limit has been set yet, and the first check fills in the default. A
     non-zero limit set elsewhere is kept. */
  if (__pthread_max_stacksize == 0) __pthread_max_stacksize = DEFAULT_MAX_STACK;
  return size >= STACK_MIN && size <= __pthread_max_stacksize;
}

int pthread_attr_setstacksize(pthread_attr_t *attr, size_t size) {
  if (!stacksize_ok(size)) return EINVAL;
  attr->__stacksize = size;
  return 0;
}

int pthread_attr_getstacksize(const pthread_attr_t *attr, size_t *size) {
  *size = attr->__stacksize;
  return 0;
}

/* Both checks come before the first write, so a refused call leaves the object unchanged. */
int pthread_attr_setstack(pthread_attr_t *attr, void *addr, size_t size) {
  if ((uintptr_t)addr & 7) return EINVAL;
  if (!stacksize_ok(size)) return EINVAL;
  attr->__stacksize = size;
  attr->__stackaddr_set = 1;
  /* Keeps the upper end of the stack, as it grows downwards: address 0x10000 with size 0x4000 is
     stored as 0x14000, and pthread_attr_getstack subtracts the size to get 0x10000 back. */
  attr->__stackaddr = (char *)addr + size;
  return 0;
}

int pthread_attr_getstack(const pthread_attr_t *attr, void **addr, size_t *size) {
  *addr = (char *)attr->__stackaddr - attr->__stacksize;
  *size = attr->__stacksize;
  return 0;
}

/* A function added above needs its own line here to have the underscored name as well. */
PT_ALIAS(pthread_attr_init, __pthread_attr_init)
PT_ALIAS(pthread_attr_destroy, __pthread_attr_destroy)
PT_ALIAS(pthread_attr_setdetachstate, __pthread_attr_setdetachstate)
PT_ALIAS(pthread_attr_getdetachstate, __pthread_attr_getdetachstate)
PT_ALIAS(pthread_attr_setschedparam, __pthread_attr_setschedparam)
PT_ALIAS(pthread_attr_getschedparam, __pthread_attr_getschedparam)
PT_ALIAS(pthread_attr_setschedpolicy, __pthread_attr_setschedpolicy)
PT_ALIAS(pthread_attr_getschedpolicy, __pthread_attr_getschedpolicy)
PT_ALIAS(pthread_attr_setinheritsched, __pthread_attr_setinheritsched)
PT_ALIAS(pthread_attr_getinheritsched, __pthread_attr_getinheritsched)
PT_ALIAS(pthread_attr_setscope, __pthread_attr_setscope)
PT_ALIAS(pthread_attr_getscope, __pthread_attr_getscope)
PT_ALIAS(pthread_attr_setguardsize, __pthread_attr_setguardsize)
PT_ALIAS(pthread_attr_getguardsize, __pthread_attr_getguardsize)
PT_ALIAS(pthread_attr_setstacksize, __pthread_attr_setstacksize)
PT_ALIAS(pthread_attr_getstacksize, __pthread_attr_getstacksize)
PT_ALIAS(pthread_attr_setstack, __pthread_attr_setstack)
PT_ALIAS(pthread_attr_getstack, __pthread_attr_getstack)
