/* Thread figures, N times each (argv[2]): `create_join` creates a thread that returns at
   once and joins it; `mutex_handoff` has two threads take a contended mutex in turn, N
   times each; `cond_pingpong` passes a turn between two threads through a condition
   variable, N round trips. Built for our libc and, as the peer, for glibc. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

static void *nothing(void *arg) { return arg; }

static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t c = PTHREAD_COND_INITIALIZER;
static long n;
static int turn;

static void *take_in_turn(void *arg) {
  (void)arg;
  for (long i = 0; i < n; ++i) {
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
  }
  return NULL;
}

static void *pong(void *arg) {
  (void)arg;
  pthread_mutex_lock(&m);
  for (long i = 0; i < n; ++i) {
    while (turn != 1) pthread_cond_wait(&c, &m);
    turn = 0;
    pthread_cond_signal(&c);
  }
  pthread_mutex_unlock(&m);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  n = atol(argv[2]);
  pthread_t t;
  if (!strcmp(argv[1], "create_join")) {
    for (long i = 0; i < n; ++i) {
      if (pthread_create(&t, NULL, nothing, NULL) || pthread_join(t, NULL)) return 1;
    }
    return 0;
  }
  if (!strcmp(argv[1], "mutex_handoff")) {
    /* Held while the other thread starts, so that it queues and every take is a hand-over. */
    pthread_mutex_lock(&m);
    if (pthread_create(&t, NULL, take_in_turn, NULL)) return 1;
    pthread_mutex_unlock(&m);
    take_in_turn(NULL);
    return pthread_join(t, NULL);
  }
  if (!strcmp(argv[1], "cond_pingpong")) {
    if (pthread_create(&t, NULL, pong, NULL)) return 1;
    pthread_mutex_lock(&m);
    for (long i = 0; i < n; ++i) {
      turn = 1;
      pthread_cond_signal(&c);
      while (turn != 0) pthread_cond_wait(&c, &m);
    }
    pthread_mutex_unlock(&m);
    return pthread_join(t, NULL);
  }
  return 2;
}
