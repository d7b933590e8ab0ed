/* The loader's TLS runtime on the processor: the thread pointer it installs and the TLS
   descriptor entry functions with their register contract. Prints one line per check. */
#include "rt/vqrt.h"

#include <ldso/dl_core.h>

uintptr_t tls_call_checked(dl_tlsdesc *td, uint64_t out[94]);
void tls_test_trampoline(void);
void *tls_test_lazy_slot;
uint64_t tls_test_got[3];

/* The C library's allocator, as the loader's hooks would reach it. */
static unsigned char heap[65536] __attribute__((aligned(64)));
static size_t heap_used;
static void *test_memalign(size_t align, size_t size) {
  if (align < 16) align = 16;
  heap_used = (heap_used + align - 1) / align * align;
  if (heap_used + size > sizeof heap) return NULL;
  void *p = heap + heap_used;
  heap_used += size;
  return p;
}
static void *test_malloc(size_t size) { return test_memalign(16, size); }
static void *test_calloc(size_t n, size_t size) {
  unsigned char *p = test_malloc(n * size);
  for (size_t i = 0; p && i < n * size; ++i) p[i] = 0;
  return p;
}
static void test_free(void *p) { (void)p; }

static void *thread_pointer(void) {
  void *tp;
  __asm__ volatile("mrs %0, tpidr_el0" : "=r"(tp));
  return tp;
}

/* Calls the descriptor and reports whether every register but x0 came back unchanged. */
static long call(const char *what, dl_tlsdesc *td) {
  static uint64_t out[94];
  uintptr_t entry = (uintptr_t)td->entry;
  uintptr_t r = tls_call_checked(td, out);
  int kept = out[0] == r && out[1] == entry;
  for (int n = 2; n <= 28; ++n)
    if (n != 18 && out[n] != 0x1000u + (unsigned)n) kept = 0;
  for (int k = 0; k < 32; ++k)
    if (out[30 + 2 * k] != 0x2000u + (unsigned)k || out[31 + 2 * k] != 0x2000u + (unsigned)k) kept = 0;
  vqrt_printf("%s: registers %s\n", what, kept ? "kept" : "CHANGED");
  return (long)r;
}

/* The loader's lock as the thread library would provide it: taken by a thread that
   resolves a descriptor, waited for by a thread that calls it meanwhile. */
extern int (*_dl_rtld_lock_recursive)(void *lock);
extern int (*_dl_rtld_unlock_recursive)(void *lock);
static int lock_word;
static int test_lock(void *lock) {
  (void)lock;
  while (__atomic_exchange_n(&lock_word, 1, __ATOMIC_ACQUIRE)) vqrt_sleep_us(10);
  return 0;
}
static int test_unlock(void *lock) {
  (void)lock;
  __atomic_store_n(&lock_word, 0, __ATOMIC_RELEASE);
  return 0;
}

/* A second thread calls a descriptor that is being resolved (its entry is the hold entry). */
static dl_tlsdesc held;
static long held_result;
static int held_kept, held_done;
static void hold_caller(void) {
  static uint64_t out[94];
  uintptr_t entry = (uintptr_t)held.entry;
  uintptr_t r = tls_call_checked(&held, out);
  int kept = out[0] == r && out[1] == entry;
  for (int n = 2; n <= 28; ++n)
    if (n != 18 && out[n] != 0x1000u + (unsigned)n) kept = 0;
  for (int k = 0; k < 32; ++k)
    if (out[30 + 2 * k] != 0x2000u + (unsigned)k || out[31 + 2 * k] != 0x2000u + (unsigned)k) kept = 0;
  held_result = (long)r;
  held_kept = kept;
  __atomic_store_n(&held_done, 1, __ATOMIC_RELEASE);
  for (;;) vqrt_sleep_us(1000000);
}

static dl_module m1, m2, m3;
static unsigned char image1[] = "ABCDEFGH";
static unsigned char image3[] = "xyz";
static dl_elf64_sym syms[2];
static char strtab[] = "\0var";
static dl_elf64_rela rela;

int main(int argc, char **argv, char **envp) {
  (void)argc, (void)argv, (void)envp;
  _dl_malloc_function = test_malloc;
  _dl_calloc_function = test_calloc;
  _dl_memalign_function = test_memalign;
  _dl_free_function = test_free;

  m1.l_tls_blocksize = 16, m1.l_tls_align = 8, m1.l_tls_modid = 1;
  m1.l_tls_initimage = image1, m1.l_tls_initimage_size = 8;
  m2.l_tls_blocksize = 32, m2.l_tls_align = 16, m2.l_tls_modid = 2;
  m1.next = &m2;
  _dl_loaded_modules = &m1;
  _dl_tls_max_dtv_idx = 2;
  char *tcb = init_tls();
  _dl_allocate_tls_init(tcb);
  ++_dl_tls_generation;
  vqrt_printf("thread pointer %s\n", thread_pointer() == tcb ? "installed" : "WRONG");

  dl_tlsdesc st = {_dl_tlsdesc_return, (void *)(m1.l_tls_offset + 3)};
  long off = call("static", &st);
  vqrt_printf("static: offset %d reads %c\n", (int)off, tcb[off]);

  dl_tlsdesc uw = {_dl_tlsdesc_undefweak, (void *)0x1234};
  off = call("undefweak", &uw);
  vqrt_printf("undefweak: tp + result = %lx\n", (unsigned long)(tcb + off));

  m3.l_tls_blocksize = 24, m3.l_tls_align = 8, m3.l_tls_modid = ++_dl_tls_max_dtv_idx;
  m3.l_tls_initimage = image3, m3.l_tls_initimage_size = 3;
  _dl_add_to_slotinfo(&m3);
  dl_tlsdesc dyn = {_dl_tlsdesc_dynamic, _dl_make_tlsdesc_dynamic(&m3, 2)};
  long first = call("dynamic, first use", &dyn);
  dl_dtv_entry *dtv = *(dl_dtv_entry **)tcb;
  long again = call("dynamic, allocated", &dyn);
  vqrt_printf("dynamic: reads %c, block %s, same %d, generation %d\n", tcb[first],
              tcb + first == (char *)dtv[3].pointer + 2 ? "dynamic" : "WRONG", first == again,
              (int)dtv[0].counter);

  /* Lazy: the descriptor enters through the module's trampoline. */
  syms[1].st_name = 1, syms[1].st_info = DL_STT_TLS, syms[1].st_shndx = 7, syms[1].st_value = 4;
  m1.dynamic_info[DL_DT_SYMTAB] = (uintptr_t)syms;
  m1.dynamic_info[DL_DT_STRTAB] = (uintptr_t)strtab;
  m1.dynamic_info[DL_DI_TLSDESC_PLT] = (uintptr_t)tls_test_trampoline;
  tls_test_got[1] = (uintptr_t)&m1;
  tls_test_lazy_slot = (void *)_dl_tlsdesc_lazy;
  rela.r_info = (1ull << 32) | DL_R_AARCH64_TLSDESC;
  rela.r_addend = 2;
  dl_tlsdesc lz = {(uintptr_t(*)(dl_tlsdesc *))tls_test_trampoline, &rela};
  off = call("lazy", &lz);
  vqrt_printf("lazy: reads %c, now %s\n", tcb[off],
              lz.entry == _dl_tlsdesc_return ? "static" : "WRONG");
  off = call("lazy, resolved", &lz);
  vqrt_printf("lazy, resolved: reads %c\n", tcb[off]);

  /* Hold: this thread resolves `held` under the loader's lock while another calls it. The
     caller waits for the lock, then enters through the final entry. */
  _dl_rtld_lock_recursive = test_lock;
  _dl_rtld_unlock_recursive = test_unlock;
  held.entry = _dl_tlsdesc_hold;
  test_lock(0);
  long started[4];
  vqrt_start_thread(hold_caller, 1, 2, started);
  vqrt_sleep_us(1000);
  vqrt_printf("hold: started %ld %ld %ld %ld, caller %s\n", started[0], started[1], started[2],
              started[3], __atomic_load_n(&held_done, __ATOMIC_ACQUIRE) ? "RAN ON" : "waits");
  held.arg = (void *)(m1.l_tls_offset + 5);
  __atomic_store_n(&held.entry, _dl_tlsdesc_return, __ATOMIC_RELEASE);
  test_unlock(0);
  while (!__atomic_load_n(&held_done, __ATOMIC_ACQUIRE)) vqrt_sleep_us(100);
  vqrt_printf("hold: registers %s, reads %c\n", held_kept ? "kept" : "CHANGED", tcb[held_result]);
  return 0;
}
