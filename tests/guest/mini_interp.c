/* A minimal program interpreter: reports what the launcher handed it, then starts the
   program at AT_ENTRY with the initial stack unchanged. Position independent, without
   relocations, so it runs wherever it is loaded. */
typedef unsigned long u64;

/* x19 is callee-saved, so it carries the initial sp across the call; interp_main returns in x0 the
   address to branch to. */
__asm__(".text\n.globl _start\n.type _start,%function\n_start:\n"
        "  mov x19, sp\n  mov x0, sp\n  bl interp_main\n  mov sp, x19\n  br x0\n");

static u64 syscall4(u64 tag, u64 dest, u64 timeout) {
  register u64 x0 __asm__("x0") = tag;
  register u64 x1 __asm__("x1") = 0;
  register u64 x2 __asm__("x2") = dest;
  register u64 x3 __asm__("x3") = timeout;
  /* The memory clobber keeps the compiler from moving the message writes past the trap. */
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
}

static void print(u64 log, char const* s, u64 n) {
  u64* mr;
  __asm__ volatile("mrs %0, tpidrro_el0" : "=r"(mr));
  mr[0] = 0;
  mr[1] = n;
  char* d = (char*)&mr[2];
  for (u64 i = 0; i < n; ++i)
    d[i] = s[i];
  /* The tag's low bits count words: mr[0], mr[1] and the text rounded up, so 10 bytes give 2 + 2 =
     4. */
  syscall4(((u64)-13 << 16) | 0x2000 | (2 + (n + 7) / 8), log | 1, 0);
}

static char* hex(char* p, u64 v) {
  char tmp[16];
  int n = 0;
  /* Digits come out lowest first and are reversed below: 0x2f is stored as f, 2. Testing v last
     lets zero print one digit. */
  do {
    tmp[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  while (n)
    *p++ = tmp[--n];
  return p;
}

static char* str(char* p, char const* s) {
  while (*s)
    *p++ = *s++;
  return p;
}

u64 interp_main(u64* sp) __attribute__((used, visibility("hidden")));
u64 interp_main(u64* sp) {
  u64 argc = sp[0];
  /* Steps over argc, argv and its null; the loop then passes envp to reach the auxiliary vector's
     type and value pairs. */
  u64* p = sp + 1 + argc + 1;
  while (*p)
    ++p;
  ++p;
  u64 base = 0, entry = 0, phnum = 0, env = 0;
  for (; p[0]; p += 2) {
    if (p[0] == 7)
      base = p[1];
    else if (p[0] == 9)
      entry = p[1];
    else if (p[0] == 5)
      phnum = p[1];
    else if (p[0] == 0xf1)
      env = p[1];
  }
  u64 log = ((u64*)env)[3];
  u64 here;
  /* adr is relative to the program counter, so it needs no relocation. */
  __asm__ volatile("adr %0, ." : "=r"(here));
  char buf[160];
  char* q = str(buf, "interp: at_base=");
  q = hex(q, base);
  q = str(q, " runs-in-itself=");
  q = str(q, here >= base && here < base + 0x100000 ? "yes" : "no");
  q = str(q, " phnum=");
  q = hex(q, phnum);
  q = str(q, " argc=");
  q = hex(q, argc);
  q = str(q, "\n");
  print(log, buf, (u64)(q - buf));
  return entry;
}
