// The loader's formatter. Writing to a descriptor is an IPC, so the caller's message and
// buffer registers are saved around it: a message may be half composed when we print.
#include <ldso/dl_core.h>
#if defined(__aarch64__)
#include <vq/sys/utcb.h>
#endif

extern "C" {
// Matches the descriptor that out() diverts, so debug text also reaches the sink once one is set.
int _dl_debug_file = 2;
// All hooks start null: out() then drops its text, and _dl_vdprintf treats a missing mmap as a
// failed mapping.
DL_HIDDEN dl_sys_ops _dl_sys = {nullptr, nullptr, nullptr};
DL_HIDDEN void (*_dl_message_sink)(const char *text, unsigned long len) = nullptr;
#if !defined(__aarch64__)
DL_HIDDEN void *_dl_host_utcb = nullptr;
#endif
}

namespace {

// Message registers 0..62 from the start, and the 59 words from offset 512 (the buffer
// descriptor and buffer registers).
constexpr unsigned mr_words = 63;
// Counted in 8-byte words: 512 / 8 = 64, so word 63 lies between the two saved ranges and is left
// alone.
constexpr unsigned br_offset_words = 512 / 8;
constexpr unsigned br_words = 59;

struct Utcb_save {
  uint64_t *utcb;
  uint64_t mr[mr_words];
  uint64_t br[br_words];

  // A null block turns both the save and restore() into no-ops.
  Utcb_save() : utcb(static_cast<uint64_t *>(_dl_utcb())) {
    if (!utcb) return;
    _dl_memcpy(mr, utcb, sizeof mr);
    _dl_memcpy(br, utcb + br_offset_words, sizeof br);
  }
  // Called by hand as the last step of _dl_vdprintf, after munmap, so register changes made by
  // that call are undone too.
  void restore() {
    if (!utcb) return;
    _dl_memcpy(utcb, mr, sizeof mr);
    _dl_memcpy(utcb + br_offset_words, br, sizeof br);
  }
};

// The sink takes precedence over write, but for descriptor 2 only. With neither set the text is
// dropped.
void out(int fd, const char *s, unsigned long n) {
  if (!n) return;
  if (fd == 2 && _dl_message_sink)
    _dl_message_sink(s, n);
  else if (_dl_sys.write)
    _dl_sys.write(fd, s, n);
}

void out_str(int fd, const char *s) { out(fd, s, _dl_strlen(s)); }

[[noreturn]] void fail(int fd, const char *msg) {
  out_str(fd, msg);
  _dl_halt();
}

// Digits are stored backwards from the end of the buffer: 0x1f stores 'f', '1', then the prefix,
// giving "0x1f". The do loop makes zero print as "0x0".
void out_hex(int fd, uint64_t v) {
  char buf[2 + 16];
  char *p = buf + sizeof buf;
  do {
    *--p = "0123456789abcdef"[v & 0xf];
    v >>= 4;
  } while (v);
  *--p = 'x';
  *--p = '0';
  out(fd, p, static_cast<unsigned long>(buf + sizeof buf - p));
}

void out_dec(int fd, uint64_t v) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits. No terminator is needed
  // because out() takes a length.
  char buf[20];
  char *p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  out(fd, p, static_cast<unsigned long>(buf + sizeof buf - p));
}

}  // namespace

extern "C" void *_dl_utcb(void) {
#if defined(__aarch64__)
  return vq_utcb_wrap();
#else
  return _dl_host_utcb;
#endif
}

extern "C" void _dl_vdprintf(int fd, const char *format, va_list ap) {
  if (!format) return;
  // Must come before the mmap call below, which may itself use the registers.
  Utcb_save saved;

  unsigned long page = _dl_pagesize ? _dl_pagesize : 4096;
  void *mem = _dl_sys.mmap ? _dl_sys.mmap(nullptr, page, DL_PROT_READ | DL_PROT_WRITE,
                                          DL_MAP_PRIVATE | DL_MAP_ANONYMOUS, -1, 0)
                           : DL_MAP_FAILED;
  if (mem == DL_MAP_FAILED) fail(fd, "mmap of a spare page failed!\n");
  unsigned long len = _dl_strlen(format);
  // With a 4096-byte page the longest accepted format is 4094 bytes, so the copy with its
  // terminator stays inside the page.
  if (len >= page - 1) fail(fd, "overflow\n");
  char *buf = static_cast<char *>(mem);
  _dl_memcpy(buf, format, len + 1);

  char *p = buf;
  while (*p) {
    char *start = p;
    while (*p && *p != '%') ++p;
    out(fd, start, static_cast<unsigned long>(p - start));
    if (!*p) break;
    ++p;  // the '%'
    bool wide = false;
    if (*p == 'l') {
      wide = true;
      ++p;
    } else if (*p == 'z') {
      ++p;
    }
    char conv = *p;
    switch (conv) {
      case 's': {
        const char *s = va_arg(ap, const char *);
        out_str(fd, s ? s : "(null)");
        break;
      }
      case 'p':
      case 'x':
        // Fetches 64 bits with or without a length prefix, so callers must pass a 64-bit argument.
        out_hex(fd, va_arg(ap, uint64_t));
        break;
      case 'd':
      case 'i': {
        int64_t v = wide ? va_arg(ap, long) : va_arg(ap, int);
        out_dec(fd, static_cast<uint64_t>(v));
        break;
      }
      default:
        // No argument is taken from ap here.
        out_str(fd, "(null)");
        break;
    }
    // Stepping over the terminator would make the loop read past the end of the format.
    if (!conv) break;  // a '%' at the very end
    ++p;
  }

  if (_dl_sys.munmap) _dl_sys.munmap(mem, page);
  saved.restore();
}

extern "C" void _dl_dprintf(int fd, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  _dl_vdprintf(fd, format, ap);
  va_end(ap);
}
