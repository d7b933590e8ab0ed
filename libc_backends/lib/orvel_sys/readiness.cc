// Readiness waiting: select, pselect, poll and ppoll ask every file named whether it is ready
// and, while nothing is, sleep on one process-wide condition variable. A file implementation
// announces a change with gsignal(SIGURG), which wakes every waiter to scan again.

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <time.h>

#include <orvel_libc/backend.h>

#pragma GCC diagnostic ignored "-Wmissing-attributes"

// The C library's assertion report (declared by <assert.h> only in builds with assertions).
extern "C" void __assert(char const *, char const *, unsigned int, char const *) __attribute__((noreturn));

namespace {

using Orvel::Vfs::File;
using Orvel::Vfs::Generic_file;

pthread_mutex_t ready_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t ready_cond = PTHREAD_COND_INITIALIZER;

constexpr int Select_fds = 1024;
constexpr long Ns_per_s = 1000000000;

// Holds the readiness lock for one call; failing to take it is fatal.
class Guard {
public:
  Guard() : _status(pthread_mutex_lock(&ready_lock)) {
    if (status() != 0) __assert("guard.status() == 0", __FILE__, __LINE__, __func__);
  }
  ~Guard() { pthread_mutex_unlock(&ready_lock); }
  Guard(Guard const &) = delete;
  Guard &operator=(Guard const &) = delete;

  int status() const { return _status; }

private:
  int _status;
};

// How long a call may wait: check once, wait for ever, or until an absolute realtime deadline.
struct Wait {
  enum Mode { Once, Forever, Until } mode;
  struct timespec deadline;
};

Wait wait_for(struct timespec const *ts) {
  if (!ts) return Wait{Wait::Forever, {0, 0}};
  if (ts->tv_sec == 0 && ts->tv_nsec == 0) return Wait{Wait::Once, {0, 0}};
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long long sec = (long long)now.tv_sec + ts->tv_sec + ts->tv_nsec / Ns_per_s;
  long nsec = now.tv_nsec + ts->tv_nsec % Ns_per_s;
  if (nsec >= Ns_per_s) {
    nsec -= Ns_per_s;
    ++sec;
  } else if (nsec < 0) {
    nsec += Ns_per_s;
    --sec;
  }
  return Wait{Wait::Until, {time_t(sec), nsec}};
}

// Sleeps until woken; false once the deadline has passed.
bool sleep_on(Wait const &w) {
  if (w.mode == Wait::Forever) {
    pthread_cond_wait(&ready_cond, &ready_lock);
    return true;
  }
  return pthread_cond_timedwait(&ready_cond, &ready_lock, &w.deadline) == 0;
}

bool answers(File *f) { return !Orvel::Vfs::is_be_default(f, &Generic_file::check_ready); }

bool ready(File *f, Generic_file::Ready_type type) { return answers(f) && f->check_ready(type) != 0; }

// One pass over the select sets: the count of ready (descriptor, set) pairs into `out`, or -1
// when a set names a closed descriptor.
int scan_sets(int nfds, fd_set *const in[3], fd_set out[3]) {
  static Generic_file::Ready_type const types[3] = {Generic_file::Ready_read, Generic_file::Ready_write,
                                                    Generic_file::Ready_except};
  for (int k = 0; k < 3; ++k) FD_ZERO(&out[k]);
  int count = 0;
  int n = nfds < Select_fds ? nfds : Select_fds;
  for (int i = 0; i < n; ++i) {
    bool named = false;
    for (int k = 0; k < 3; ++k) named |= in[k] && FD_ISSET(i, in[k]);
    if (!named) continue;
    cxx::Ref_ptr<File> f = Orvel::Libc::vfs()->file_at(i);
    for (int k = 0; k < 3; ++k) {
      if (!in[k] || !FD_ISSET(i, in[k])) continue;
      if (!f) return -1;
      if (ready(f.get(), types[k])) {
        FD_SET(i, &out[k]);
        ++count;
      }
    }
  }
  return count;
}

int scan_poll(struct pollfd *fds, nfds_t n) {
  int count = 0;
  for (nfds_t i = 0; i < n; ++i) {
    struct pollfd &p = fds[i];
    p.revents = 0;
    if (p.fd < 0) continue;
    cxx::Ref_ptr<File> f = Orvel::Libc::vfs()->file_at(p.fd);
    if (!f) {
      p.revents = POLLNVAL;
    } else if (answers(f.get())) {
      if ((p.events & POLLIN) && f->check_ready(Generic_file::Ready_read)) p.revents |= POLLIN;
      if ((p.events & POLLOUT) && f->check_ready(Generic_file::Ready_write)) p.revents |= POLLOUT;
      if (f->check_ready(Generic_file::Ready_except)) p.revents |= POLLERR;
    }
    if (p.revents) ++count;
  }
  return count;
}

int poll_wait(struct pollfd *fds, nfds_t n, Wait const &w) {
  Guard guard;
  if (n == 0) {
    // Nothing to wait for but the deadline; wake-ups do not end the wait.
    if (w.mode == Wait::Once) return 0;
    while (sleep_on(w)) {}
    return 0;
  }
  for (;;) {
    int count = scan_poll(fds, n);
    if (count > 0 || w.mode == Wait::Once) return count;
    if (!sleep_on(w)) return 0;
  }
}

}  // namespace

extern "C" {

int pselect(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timespec const *timeout,
            sigset_t const *) {
  if (nfds < 0) return Orvel::Libc::set_errno(EINVAL);
  Wait w = wait_for(timeout);
  fd_set *const in[3] = {readfds, writefds, exceptfds};
  fd_set out[3];
  Guard guard;
  int result;
  for (;;) {
    int count = scan_sets(nfds, in, out);
    if (count < 0) return Orvel::Libc::set_errno(EBADFD);
    if (count > 0 || w.mode == Wait::Once) {
      result = count;
      break;
    }
    if (!sleep_on(w)) {
      result = 0;
      break;
    }
  }
  for (int k = 0; k < 3; ++k)
    if (in[k]) *in[k] = out[k];
  return result;
}

int select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *tv) {
  struct timespec ts;
  if (tv) {
    ts.tv_sec = tv->tv_sec;
    ts.tv_nsec = tv->tv_usec * 1000;
  }
  return pselect(nfds, readfds, writefds, exceptfds, tv ? &ts : nullptr, nullptr);
}
libc_hidden_def(select)

int poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) {
  if (timeout_ms == 0) return poll_wait(fds, nfds, Wait{Wait::Once, {0, 0}});
  if (timeout_ms < 0) return poll_wait(fds, nfds, Wait{Wait::Forever, {0, 0}});
  struct timespec ts{time_t(timeout_ms / 1000), long(timeout_ms % 1000) * 1000000};
  return poll_wait(fds, nfds, wait_for(&ts));
}
libc_hidden_def(poll)

int ppoll(struct pollfd *fds, nfds_t nfds, struct timespec const *timeout, sigset_t const *) {
  return poll_wait(fds, nfds, wait_for(timeout));
}

int gsignal(int sig) {
  if (sig != SIGURG) return -1;
  Guard guard;
  pthread_cond_broadcast(&ready_cond);
  return 0;
}

}  // extern "C"
