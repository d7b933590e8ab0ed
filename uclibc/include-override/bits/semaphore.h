/* Semaphore layout of the Vq thread library (process-private only). */
#ifndef _SEMAPHORE_H
# error "Never include <bits/semaphore.h> directly; use <semaphore.h> instead."
#endif

#ifndef _BITS_SEMAPHORE_H
#define _BITS_SEMAPHORE_H	1

#include <bits/pthreadtypes.h>

/* Its lock, its value and the head of its priority-ordered wait queue. */
typedef struct
{
  struct _pthread_fastlock __sem_lock;
  int __sem_value;
  _pthread_descr __sem_waiting;
} sem_t;

/* What sem_open returns on failure (it always fails: there are no named semaphores). */
#define SEM_FAILED	((sem_t *) 0)

#endif /* bits/semaphore.h */
