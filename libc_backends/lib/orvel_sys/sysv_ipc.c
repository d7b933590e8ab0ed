/* System V IPC: keys, semaphores, shared memory and message queues do not exist on this
   system. Each call reports itself and fails with ENOSYS. */
#include <errno.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

/* Gives the shared failure result for the calls below, which print their name and arguments and
   then return it. The print has to come first: printf may change errno, and setting it last keeps
   ENOSYS for the caller. Pointer arguments are printed as addresses and not followed, except the
   path of ftok, which is printed as a string. */
static int no_ipc(void) {
  errno = ENOSYS;
  return -1;
}

key_t ftok(const char *path, int id) {
  printf("%s(%s, %d)\n", "ftok", path, id);
  return no_ipc();
}

int semget(key_t key, int n, int flags) {
  printf("%s(%d, %d, %d)\n", "semget", (int)key, n, flags);
  return no_ipc();
}

/* The optional fourth argument is left unread, so no va_list is needed and its type does not
   matter. */
int semctl(int id, int n, int cmd, ...) {
  printf("%s(%d, %d, %d)\n", "semctl", id, n, cmd);
  return no_ipc();
}

int semop(int id, struct sembuf *ops, size_t n) {
  printf("%s(%d, %p, %zd)\n", "semop", id, (void *)ops, n);
  return no_ipc();
}

int shmget(key_t key, size_t size, int flags) {
  printf("%s(%d, %zd, %d)\n", "shmget", (int)key, size, flags);
  return no_ipc();
}

void *shmat(int id, const void *addr, int flags) {
  printf("%s(%d, %p, %d)\n", "shmat", id, addr, flags);
  /* Called only to set errno. shmat reports failure as the pointer value -1, not as null, so the
     int result is dropped and the pointer is built separately. */
  no_ipc();
  return (void *)-1;
}

int shmctl(int id, int cmd, struct shmid_ds *buf) {
  printf("%s(%d, %d, %p)\n", "shmctl", id, cmd, (void *)buf);
  return no_ipc();
}

int shmdt(const void *addr) {
  printf("%s(%p)\n", "shmdt", addr);
  return no_ipc();
}

int msgget(key_t key, int flags) {
  printf("%s(%d, %d)\n", "msgget", (int)key, flags);
  return no_ipc();
}

int msgsnd(int id, const void *msg, size_t size, int flags) {
  printf("%s(%d, %p, %zd, %d)\n", "msgsnd", id, msg, size, flags);
  return no_ipc();
}

ssize_t msgrcv(int id, void *msg, size_t size, long type, int flags) {
  printf("%s(%d, %p, %zd, %ld, %d)\n", "msgrcv", id, msg, size, type, flags);
  return no_ipc();
}

int msgctl(int id, int cmd, struct msqid_ds *buf) {
  printf("%s(%d, %d, %p)\n", "msgctl", id, cmd, (void *)buf);
  return no_ipc();
}
