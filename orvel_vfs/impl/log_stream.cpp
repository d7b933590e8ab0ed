// The console as a file.
#include <vq/orvel_vfs/log_stream.h>
#include <vq/orvel_vfs/vfs_impl.h>
#include <vq/sys/kobj.h>

#include "internal.h"
#include "startup.h"

namespace Orvel::Vfs {

namespace {

// Largest positive long, the limit for a transfer total: a count beyond it would turn negative as
// ssize_t and read as an error.
constexpr unsigned long Long_max = ~0UL >> 1;

// The Op_ values go in the low bits of the first message word; a read puts its byte count above
// them, from bit 16. The two Read_ values take apart the first word of a read's reply.
enum : unsigned long
{
  Op_write = 0,
  Op_read = 1,
  Op_set_attr = 2,
  Op_get_attr = 3,
  Read_count_mask = 0x3fffffff,
  Read_ends_input = 1UL << 31,  // the count is exact: the console has nothing more
};

alignas(Log_stream) unsigned char console_storage[sizeof(Log_stream)];

// What a read or write element may still add to a total that must stay a positive ssize_t.
size_t capped(size_t len, unsigned long total)
{
  unsigned long room = Long_max - total;
  return len < room ? len : room;
}

// One console write of n <= 488 bytes, composed in the message registers.
void send_piece(vq_cap_idx_t log, char const *p, unsigned n, vq_utcb_t *u)
{
  // A length that is no multiple of 8 leaves the last word partly filled, so that word is cleared
  // before the copy and no stale bytes follow the text. With n = 13, mr[3] is zeroed and then
  // takes bytes 8 to 12.
  if (n % 8)
    u->mr[2 + n / 8] = 0;
  Impl::copy_bytes(&u->mr[2], p, n);
  vq_log_write_prepared(log, n, u);
}

}  // namespace

// Constructs the object in static storage, so the console needs no heap. There is room for one: a
// second call would build over the first.
Log_stream *Startup::make_console(vq_cap_idx_t log, vq_cap_idx_t factory) noexcept
{
  return new (console_storage, Impl::In_place{}) Log_stream(log, factory);
}

// The console's static storage never came from the VFS heap and must not be freed to it; other
// instances go back there.
void Log_stream::operator delete(void *p) noexcept
{
  if (p != console_storage)
    Vfs_impl::get().free(p);
}

// The semaphore made here is what readv() later binds to the log and sleeps on. Without a valid
// slot its creation is skipped.
Log_stream::Log_stream(vq_cap_idx_t log, vq_cap_idx_t factory) noexcept
    : _log(log), _notify(Impl::alloc_slot())
{
  if (!vq_is_invalid_cap(_notify))
    vq_factory_create(factory, VQ_PROTO_SEMAPHORE, _notify, vq_utcb_wrap());
}

int Log_stream::fstat64(struct stat64 *buf) const
{
  buf->st_dev = _log;
  buf->st_mode = 0666;
  buf->st_size = 0;
  buf->st_ino = 0;
  return 0;
}

int Log_stream::get_status_flags() const
{
  return Open_rdwr;
}

// Accepts and ignores new flags; get_status_flags() keeps reporting read-write.
int Log_stream::set_status_flags(long)
{
  return 0;
}

// Sends each element as full pieces of Max_write bytes and one last piece with what is left. An
// element of exactly Max_write bytes goes out as one piece, and an empty element still sends an
// empty one.
ssize_t Log_stream::writev(struct iovec const *iov, int count)
{
  if (count < 0)
    return -Einval;
  vq_utcb_t *u = vq_utcb_wrap();
  // send_piece() composes in the thread's message registers, so their contents are saved here and
  // put back at the end; a caller with a message half built there finds it unchanged.
  vq_umword_t saved[VQ_UTCB_MR_COUNT];
  for (unsigned i = 0; i < VQ_UTCB_MR_COUNT; ++i)
    saved[i] = u->mr[i];

  unsigned long total = 0;
  for (int i = 0; i < count; ++i)
    {
      size_t len = capped(iov[i].iov_len, total);
      char const *p = static_cast<char const *>(iov[i].iov_base);
      size_t left = len;
      for (; left > Max_write; left -= Max_write, p += Max_write)
        send_piece(_log, p, Max_write, u);
      send_piece(_log, p, unsigned(left), u);
      total += len;
    }

  for (unsigned i = 0; i < VQ_UTCB_MR_COUNT; ++i)
    u->mr[i] = saved[i];
  return ssize_t(total);
}

// The console has no file position, so the offset is ignored.
ssize_t Log_stream::pwritev(struct iovec const *iov, int count, off64_t)
{
  return writev(iov, count);
}

// Asks for at most `piece` bytes: the number of bytes the reply accounts for (all of the
// piece unless it ends the available input), or the negative result of the call.
long Log_stream::read_piece(char *buf, unsigned long piece) noexcept
{
  vq_utcb_t *u = vq_utcb_wrap();
  // Operation and size share one word: a piece of 16 bytes gives 0x100001.
  u->mr[0] = piece << 16 | Op_read;
  vq_no_rcv_items(u);
  long r = vq_ipc_result(vq_ipc_call(_log, vq_msgtag(VQ_PROTO_LOG, 1, 0, 0)), u);
  if (r < 0)
    return r;
  unsigned long n = u->mr[0] & Read_count_mask;
  // Clamped to the request, so a larger count in the reply cannot make the copy run past buf.
  unsigned long avail = n < piece ? n : piece;
  Impl::copy_bytes(buf, &u->mr[1], avail);
  return long((u->mr[0] & Read_ends_input) ? avail : piece);
}

// Fills the elements in order and blocks only while the call has delivered nothing.
ssize_t Log_stream::readv(struct iovec const *iov, int count)
{
  if (count < 0)
    return -Einval;
  // Binds the semaphore on the first read. The load keeps later reads cheap, and the exchange lets
  // just one of several racing threads do the binding.
  if (!__atomic_load_n(&_bound, __ATOMIC_ACQUIRE) && !__atomic_exchange_n(&_bound, 1, __ATOMIC_ACQ_REL))
    if (vq_irq_bind_sem(_log, _notify, vq_utcb_wrap()) < 0)
      return -Eio;

  unsigned long total = 0;
  for (int i = 0; i < count; ++i)
    {
      char *buf = static_cast<char *>(iov[i].iov_base);
      size_t left = capped(iov[i].iov_len, total);
      if (!buf)
        continue;
      while (left)
        {
          unsigned long piece = left < size_t(Max_read) ? left : size_t(Max_read);
          long got;
          // Nothing yet in this call: ask once more, then wait for input and start over.
          for (bool again = false;; again = !again)
            {
              got = read_piece(buf, piece);
              if (got != 0)
                break;
              // Bytes already delivered are returned as a short count instead of waiting for more.
              // If 100 are wanted and 5 are pending, the first piece yields 5, the next yields 0,
              // and the call returns 5.
              if (total)
                return ssize_t(total);
              if (again)
                vq_sem_down(_notify, vq_utcb_wrap());
            }
          if (got < 0)
            return got;
          buf += got;
          total += (unsigned long)got;
          left -= (unsigned long)got;
        }
    }
  return ssize_t(total);
}

ssize_t Log_stream::preadv(struct iovec const *iov, int count, off64_t)
{
  return readv(iov, count);
}

// Handles reading and setting terminal attributes. Only the input, output and local flags travel
// to or from the log; the rest of termios is filled with constants on a get and ignored on a set.
int Log_stream::ioctl(unsigned long request, va_list args)
{
  switch (request)
    {
    case Ioc_tcgets:
      {
        struct termios *t = va_arg(args, struct termios *);
        if (!t)
          return -Efault;
        vq_utcb_t *u = vq_utcb_wrap();
        u->mr[0] = Op_get_attr;
        vq_no_rcv_items(u);
        long r = vq_ipc_result(vq_ipc_call(_log, vq_msgtag(VQ_PROTO_LOG, 1, 0, 0)), u);
        // If the query fails, the three flag words read as zero and the request still succeeds.
        bool ok = r == 0;
        t->c_iflag = ok ? unsigned(u->mr[1]) : 0;
        t->c_oflag = ok ? unsigned(u->mr[2]) : 0;
        t->c_cflag = 0;
        t->c_lflag = ok ? unsigned(u->mr[3]) : 0;
        unsigned char *cc = t->c_cc;
        cc[Vintr] = 3;
        cc[Vquit] = 0;
        cc[Verase] = 0x7f;
        cc[Vkill] = 0x15;
        cc[Veof] = 4;
        // With Vtime 0 and Vmin 1 a read waits without a timeout for at least one byte, which
        // matches readv().
        cc[Vtime] = 0;
        cc[Vmin] = 1;
        cc[Vstart] = 0x11;
        cc[Vstop] = 0x13;
        cc[Vsusp] = 0x1a;
        cc[Veol] = 0;
        cc[Vreprint] = 0x12;
        cc[Vdiscard] = 0x0f;
        cc[Vwerase] = 0x17;
        cc[Vlnext] = 0x16;
        cc[Veol2] = 0;
        return 0;
      }
    // The three variants differ in draining and flushing for a real terminal; here they all send
    // the same message.
    case Ioc_tcsets:
    case Ioc_tcsetsw:
    case Ioc_tcsetsf:
      {
        struct termios const *t = va_arg(args, struct termios const *);
        if (!t)
          return -Efault;
        vq_utcb_t *u = vq_utcb_wrap();
        u->mr[0] = Op_set_attr;
        u->mr[1] = t->c_iflag;
        u->mr[2] = t->c_oflag;
        u->mr[3] = t->c_lflag;
        vq_no_rcv_items(u);
        vq_ipc_call(_log, vq_msgtag(VQ_PROTO_LOG, 4, 0, 0));
        return 0;
      }
    default:
      return -Enotty;
    }
}

}  // namespace Orvel::Vfs
