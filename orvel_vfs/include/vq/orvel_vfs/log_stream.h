// The console as a file: standard input, output and error of every program.
//
// Talks to a log-protocol object (label -13) directly through IPC: writes are send-only
// messages of at most 488 bytes, reads ask for at most 496 bytes at a time and, when the
// console has nothing, wait on a semaphore that the console triggers when input arrives.
// The semaphore is created with the stream and bound to the console by the first read.
#pragma once

#include <vq/orvel_vfs/file.h>

namespace Orvel::Vfs {

class Log_stream final : public Be_file
{
public:
  // Takes a slot from the active capability allocator and has `factory` create the
  // semaphore in it (the outcome is not checked).
  Log_stream(vq_cap_idx_t log, vq_cap_idx_t factory) noexcept;

  int fstat64(struct stat64 *buf) const override;
  int get_status_flags() const override;
  int set_status_flags(long flags) override;
  ssize_t readv(struct iovec const *iov, int count) override;
  ssize_t writev(struct iovec const *iov, int count) override;
  ssize_t preadv(struct iovec const *iov, int count, off64_t offset) override;
  ssize_t pwritev(struct iovec const *iov, int count, off64_t offset) override;
  int ioctl(unsigned long request, va_list args) override;

  vq_cap_idx_t log() const noexcept { return _log; }
  vq_cap_idx_t notification() const noexcept { return _notify; }

  // The console of descriptors 0 to 2 is static: its last reference runs the destructor
  // but frees nothing. Other streams go back to the VFS object's heap.
  static void operator delete(void *p) noexcept;

  enum : unsigned { Max_write = 488, Max_read = 496 };

private:
  friend struct Log_stream_layout;

  long read_piece(char *buf, unsigned long piece) noexcept;

  vq_cap_idx_t _log;
  vq_cap_idx_t _notify;
  int _bound = 0;  // changed only by an atomic exchange
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct Log_stream_layout
{
  static constexpr size_t log = __builtin_offsetof(Log_stream, _log);
  static constexpr size_t notify = __builtin_offsetof(Log_stream, _notify);
  static constexpr size_t bound = __builtin_offsetof(Log_stream, _bound);
};
#pragma GCC diagnostic pop

static_assert(Log_stream_layout::log == sizeof(File));
static_assert(Log_stream_layout::notify == sizeof(File) + 8);
static_assert(Log_stream_layout::bound == sizeof(File) + 16);

}  // namespace Orvel::Vfs
