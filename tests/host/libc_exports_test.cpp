// What programs find in libc.so: every interface the C library exports, by family, looked up
// in the dynamic symbol table of the shipped library (a name that only a static archive has
// fails to link for every program); then one operation of each family called by a C program
// linked against it.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dynamic_symbols.hpp"
#include "sim_fixture.hpp"

namespace {

// Checks the shipped libc.so from two sides: that it exports the expected names, and that guest
// programs linked against it behave. The first test reads the library's dynamic symbol table,
// widens it with demangled C++ names through exported_names and looks up every entry of the
// families table. The other two run a guest program each and compare its whole console output and
// exit status. The tests share only constant data, so their order does not matter.
struct Family {
  // Printed in front of a missing symbol, so that a failure tells which group of interfaces has
  // lost a name.
  const char *name;
  std::vector<const char *> symbols;  // C names; C++ names as qualified function names
};

// clang-format off
const Family families[] = {
  {"kernel entry and records",
   {"__vq_sys_syscall", "vq_utcb_wrap", "vqsys_errtostr", "vqutil_micros2vqto"}},
  {"capability slots",
   {"orvel_util_cap_alloc", "orvel_util_cap_free", "orvel_util_cap_free_um", "orvel_util_cap_last",
    "Orvel::Util::cap_alloc", "Orvel::Util::_Cap_alloc::alloc", "Orvel::Util::_Cap_alloc::take",
    "Orvel::Util::_Cap_alloc::free", "Orvel::Util::_Cap_alloc::release"}},
  {"namespaces",
   {"orvel_ns_query_to_srv", "orvel_ns_register_obj_srv", "Orvel::Namespace::query",
    "Orvel::Namespace::register_obj", "Orvel::Namespace::unlink", "Orvel::Util::Env_ns::query"}},
  {"dataspaces",
   {"orvel_ds_map", "orvel_ds_map_region", "orvel_ds_clear", "orvel_ds_allocate", "orvel_ds_copy_in",
    "orvel_ds_info", "orvel_ds_size", "orvel_ds_flags", "orvel_ds_map_info",
    "Orvel::Dataspace::map", "Orvel::Dataspace::map_region", "Orvel::Dataspace::clear",
    "Orvel::Dataspace::allocate", "Orvel::Dataspace::copy_in", "Orvel::Dataspace::info",
    "Orvel::Dataspace::size", "Orvel::Dataspace::flags", "Orvel::Dataspace::map_info"}},
  {"region manager",
   {"orvel_rm_attach_srv", "orvel_rm_detach_srv", "orvel_rm_reserve_area_srv",
    "orvel_rm_free_area_srv", "orvel_rm_find_srv", "orvel_rm_show_lists_srv", "Orvel::Rm::attach",
    "Orvel::Rm::detach", "Orvel::Rm::reserve_area", "Orvel::Rm::free_area", "Orvel::Rm::find",
    "Orvel::Rm::get_regions", "Orvel::Rm::get_areas"}},
  {"memory allocator, log, parent",
   {"orvel_ma_alloc_align_srv", "orvel_log_print_srv", "orvel_log_printn_srv",
    "orvel_parent_signal", "Orvel::Mem_alloc::alloc", "Orvel::Log::print", "Orvel::Log::printn",
    "Orvel::Parent::signal"}},
  {"diagnostic channels and kernel-user memory",
   {"orvel_util_kumem_alloc", "Orvel::Util::kumem_alloc", "Orvel::Util::Dbg::printf_impl",
    "Orvel::Util::Dbg::cprintf_impl", "Orvel::Util::Dbg::tag", "Orvel::Util::Dbg::level",
    "Orvel::Util::Err::printf", "Orvel::Util::Err::cprintf", "Orvel::Util::Err::levels"}},
  {"event, graphics, inhibitor, DMA-space and debug-object clients",
   {"orvel_event_get_buffer", "orvel_event_get_num_streams", "orvel_event_get_stream_info",
    "orvel_event_get_stream_info_for_id", "orvel_event_get_axis_info", "orvel_event_buffer_attach",
    "orvel_event_buffer_detach", "orvel_event_buffer_next", "orvel_event_free",
    "orvel_event_buffer_consumer_foreach_available_event", "orvel_event_buffer_consumer_process",
    "orvel_video_goos_info", "orvel_video_goos_get_static_buffer", "orvel_video_goos_create_buffer",
    "orvel_video_goos_create_view", "orvel_video_goos_delete_buffer", "orvel_video_goos_delete_view",
    "orvel_video_goos_get_view", "orvel_video_goos_refresh", "orvel_video_view_get_info",
    "orvel_video_view_set_info", "orvel_video_view_set_viewport", "orvel_video_view_stack",
    "orvel_video_view_refresh", "orvel_util_video_goos_fb_setup_name",
    "orvel_util_video_goos_fb_view_info", "orvel_util_video_goos_fb_attach_buffer",
    "orvel_util_video_goos_fb_refresh", "orvel_util_video_goos_fb_destroy",
    "orvel_util_video_goos_fb_buffer", "orvel_util_video_goos_fb_goos", "orvel_inhibitor_acquire",
    "orvel_inhibitor_release", "orvel_inhibitor_next_lock_info", "orvel_dma_space_map",
    "orvel_dma_space_unmap", "orvel_dma_space_associate", "orvel_dma_space_disassociate",
    "orvel_debug_obj_debug"}},
  {"option parser and list allocator",
   {"parse_cmdline", "parse_cmdlinev", "parse_cmdline_extra", "__vqutil_parse_args", "vqutil_argv",
    "vqutil_argc", "vqla_init", "vqla_free", "vqla_alloc", "vqla_avail", "vqla_dump"}},
  {"small utilities",
   {"vq_sleep", "vq_usleep", "vqutil_srand", "vqutil_rand", "base64_encode", "base64_decode",
    "vq_kprintf", "vqutil_kip_kernel_has_feature", "vqutil_kip_kernel_abi_version",
    "vqutil_map_event_to_keymap", "vqutil_backtrace", "vqutil_create_thread"}},
  {"math",
   {"sqrt", "sqrtf", "sqrtl", "sin", "cos", "tan", "atan2", "exp", "log", "log2", "log10", "pow",
    "cbrt", "hypot", "fmod", "frexp", "ldexp", "modf", "floor", "ceil", "round", "trunc", "rint",
    "nearbyint", "lrint", "lrintf", "llrint", "lround", "remainder", "remquo", "fmax", "fmin",
    "fma", "copysign", "nextafter", "erf", "tgamma", "lgamma", "j0", "j1", "jn", "y0", "y1", "yn",
    "expf", "logf", "powf", "sinf", "cosf"}},
  {"floating-point environment",
   {"feclearexcept", "fegetexceptflag", "feraiseexcept", "fesetexceptflag", "fetestexcept",
    "fegetround", "fesetround", "fegetenv", "feholdexcept", "fesetenv", "feupdateenv",
    "feenableexcept", "fedisableexcept", "fegetexcept"}},
  {"non-local jumps",
   {"setjmp", "_setjmp", "__sigsetjmp", "longjmp", "_longjmp", "siglongjmp"}},
  {"argument parsing",
   {"argp_parse", "argp_help", "argp_state_help", "argp_error", "argp_failure", "getopt",
    "getopt_long", "getopt_long_only"}},
  {"System V IPC",
   {"ftok", "semget", "semctl", "semop", "shmget", "shmat", "shmctl", "shmdt", "msgget", "msgsnd",
    "msgrcv", "msgctl"}},
  {"files",
   {"open", "openat", "open64", "close", "read", "write", "readv", "writev", "pread", "pwrite",
    "preadv", "pwritev", "lseek", "lseek64", "stat", "fstat", "lstat", "fstatat", "fstat64",
    "access", "faccessat", "dup", "dup2", "fcntl", "ioctl", "opendir", "readdir",
    "rewinddir", "closedir", "chdir", "fchdir", "getcwd", "mkdir", "rmdir", "unlink", "rename",
    "readlink", "symlink", "ftruncate", "truncate", "fsync", "fdatasync", "isatty", "mount"}},
  {"memory",
   {"mmap", "munmap", "mremap", "mprotect", "madvise", "msync", "malloc", "free", "calloc",
    "realloc", "posix_memalign", "aligned_alloc"}},
  {"readiness",
   {"select", "pselect", "poll", "ppoll"}},
  {"clocks and sleeping",
   {"clock_gettime", "clock_settime", "clock_getres", "gettimeofday", "settimeofday", "time",
    "nanosleep", "clock_nanosleep", "sleep", "usleep"}},
  {"signals and timers",
   {"sigaction", "signal", "sigprocmask", "pthread_sigmask", "sigsuspend", "sigaltstack", "raise",
    "kill", "alarm", "setitimer", "getitimer", "pause", "sigwait", "pthread_kill"}},
  // (atexit comes from the static part linked into each program, as glibc's does.)
  {"process and identity",
   {"_exit", "_Exit", "exit", "__cxa_atexit", "abort", "getpid", "getppid", "getuid",
    "geteuid", "getgid", "getegid", "fork", "vfork", "execve", "execv", "execvp", "waitpid",
    "wait", "uname", "getrlimit", "setrlimit", "sysconf", "getauxval", "dl_iterate_phdr"}},
  {"sockets",
   {"socket", "socketpair", "connect", "bind", "listen", "accept", "send", "recv", "sendto",
    "recvfrom", "sendmsg", "recvmsg", "getsockopt", "setsockopt", "shutdown", "getaddrinfo",
    "getnameinfo"}},
  {"thread objects",
   {"pthread_self", "pthread_equal", "pthread_mutex_init", "pthread_mutex_lock",
    "pthread_mutex_trylock", "pthread_mutex_timedlock", "pthread_mutex_unlock",
    "pthread_mutex_destroy", "pthread_cond_init", "pthread_cond_wait", "pthread_cond_timedwait",
    "pthread_cond_signal", "pthread_cond_broadcast", "pthread_cond_destroy", "pthread_once",
    "pthread_key_create", "pthread_key_delete", "pthread_getspecific", "pthread_setspecific",
    "pthread_spin_init", "pthread_spin_lock", "pthread_spin_trylock", "pthread_spin_unlock",
    "pthread_attr_init", "pthread_attr_destroy", "pthread_vq_cap"}},
  {"threads",
   {"pthread_create", "pthread_join", "pthread_detach", "pthread_exit", "pthread_cancel",
    "pthread_testcancel", "pthread_setcancelstate", "pthread_setcanceltype", "pthread_atfork",
    "pthread_getattr_np", "pthread_setschedparam", "pthread_getschedparam",
    "pthread_vq_for_each_thread", "pthread_vq_start", "pthread_rwlock_init",
    "pthread_rwlock_rdlock", "pthread_rwlock_timedrdlock", "pthread_rwlock_wrlock",
    "pthread_rwlock_timedwrlock", "pthread_rwlock_unlock", "pthread_rwlock_destroy",
    "pthread_barrier_init", "pthread_barrier_wait", "pthread_barrier_destroy", "sem_init",
    "sem_wait", "sem_trywait", "sem_timedwait", "sem_post", "sem_getvalue", "sem_destroy",
    "pthread_cond_clockwait", "pthread_mutex_clocklock", "sem_clockwait"}},
  {"what code built against glibc's headers calls",
   {"quick_exit", "at_quick_exit", "timespec_get", "__assert_fail", "__ctype_get_mb_cur_max",
    "__newlocale", "__uselocale", "__freelocale", "__duplocale", "gettext", "dgettext",
    "bindtextdomain", "get_nprocs", "sendfile", "unlinkat", "arc4random", "getentropy"}},
};
// clang-format on

// The qualified function names of the library's C++ symbols ("Orvel::Rm::attach" for every
// overload of it), and its C names as they are.
std::set<std::string> exported_names(std::set<std::string> const &symbols) {
  // Holds the raw symbols and the demangled names side by side, so one lookup serves both kinds of
  // table entry. As a set it folds overloads together: two versions of a function that differ only
  // in their parameters leave one qualified name, and a lookup by that name gives 1 however many
  // there are. It follows that the loss of a single overload goes unnoticed as long as another one
  // remains.
  std::set<std::string> out;
  for (auto const &s : symbols) {
    // The raw name goes in before demangling is tried, so a plain C name such as "open" is kept
    // even though the demangler rejects it and the loop moves on.
    out.insert(s);
    int status = 0;
    char *d = abi::__cxa_demangle(s.c_str(), nullptr, nullptr, &status);
    // A failed demangling is the normal case for C names and not an error. The null check also
    // guards the construction of the string below, which must not be given a null pointer.
    if (status != 0 || !d) continue;
    std::string name = d;
    // __cxa_demangle returns a malloc'ed buffer when it is passed none, and the caller owns it. It
    // is freed once its text has been copied into name.
    std::free(d);
    // Cuts the parameter list off, so "Orvel::Rm::find(int)" would be stored as "Orvel::Rm::find".
    // A name without a parenthesis, such as that of a variable, makes find return npos, and substr
    // then keeps it whole.
    out.insert(name.substr(0, name.find('(')));
  }
  return out;
}

TEST(LibcExports, EveryInterfaceIsInTheSharedLibrary) {
  // VQ_ROM is a string literal joined to the file name at compile time, so the build has to define
  // it as the directory that holds the library.
  auto libc = Vqtest::read_dynsym(VQ_ROM "/libc.so");
  // Stops the test at once if the library could not be read; otherwise every name in the table
  // would be reported as missing and hide the real cause.
  ASSERT_TRUE(libc.ok);
  // Only defined symbols are passed on. A name that the library merely refers to would not satisfy
  // a program that links against it.
  auto names = exported_names(libc.defined);
  // The check does not stop at the first failure, so one run lists all missing names with their
  // families. A new interface is covered by adding its name to the table: a C name as it stands, a
  // C++ one with its namespaces and class but without parameters.
  for (auto const &f : families)
    for (auto const *s : f.symbols) EXPECT_EQ(names.count(s), 1u) << f.name << ": " << s;
}

// Math and threads live in libc.so; -lm and -lpthread link (against empty archives), and
// the program's needed libraries stay the greeter's.
TEST(LibcExports, EachFamilyWorksThroughTheSharedLibrary) {
  auto r = Vqtest::run_guest("tests/libc/families");
  // The output is compared as a whole, so an extra, missing or reordered line fails as well as a
  // wrong value. Some figures can be worked out: 1.414214 is the square root of 2, 62
  // alphanumerics are 26 + 26 + 10, and merged 0x15 is the raised 0x14 together with the invalid
  // flag 0x1 that was set before. The message-queue lines expect a refusal: -1 with ENOSYS is the
  // right answer there, so support for these calls would mean changing this text.
  EXPECT_EQ(r.console,
            "math 1.414214 1024.0 0.479426 2 4 3.141593\n"
            "classes mismatches=0 spaces=6 alnums=62 toupper=Q towlower=q wcstod=-1500/8\n"
            // rounding modes honoured; divide-by-zero 0x2 and invalid 0x1 flags; overflow
            // raised with inexact (0x14) inside feholdexcept, merged by feupdateenv
            "fenv up=1 down=1 nearest=1 flags 0 0x2 0x1 held 0 raised 0x14 merged 0x15 "
            "default 0 round 0\n"
            "jumps 7 1 9 usr1-blocked=0\n"
            "argp 0 verbose=2 arg=name\n"
            "fstatat 0 0 0 1 EINVAL 1\n"
            "clock_nanosleep 0 0 0 1 1 waited>=5ms:1\n"
            "msgget(4660, 0)\n"
            "msg -1 ENOSYS\n"
            "util No such object found 0x2bd0 YWJj 16838 A 1\n"
            "kprintf 42\n"
            "files 0 1 1 0 1 0\n"
            "memory 0 8192\n"
            "kumem 0 1\n"
            "log line\n"
            "caps 1\n");
  // Checked apart from the console, because a program can print everything expected and still fail
  // on its way out.
  EXPECT_EQ(r.exit_status, 0);
  // Kernel-user memory: one page reserved, then turned into kernel-user memory by the task
  // (operation 3, a memory flexpage of order 12 with read and write rights).
  bool converted = false;
  // Looks through the recorded task messages for one that fits; others are ignored. The size is
  // tested first, so that both words exist before they are read. Of the second word only the low
  // 12 bits count: 12 << 6 is 0x300, and with 0x10 and 6 that makes 0x316. The bits above are
  // masked off and may hold anything.
  for (auto const &t : Vqtest::to_kind(r, "task"))
    if (t.words.size() == 2 && t.words[0] == 3 && (t.words[1] & 0xfff) == (12 << 6 | 0x10 | 6) &&
        t.label == -11)
      converted = true;
  // The console cannot show how the memory was obtained, so this looks at the request itself. A
  // run without any task message leaves the flag false and fails here.
  EXPECT_TRUE(converted);
}

// The same services through the client classes from C++: the environment's name space, a
// dataspace, the counting allocator, the log, and the debug channel that prints only once
// the global level admits its mask.
TEST(LibcExports, ClientClassesWorkFromCxx) {
  auto r = Vqtest::run_guest("tests/libc/families_cxx");
  // Again an exact comparison, so a debug line printed while its level is still shut off would
  // break it. The final 13 is the length of "counted this" with its newline, 12 + 1, without the
  // "families: FATAL: " in front. A change to that message therefore has to change the number too.
  EXPECT_EQ(r.console,
            "classes 1 1\n"
            "class log line\n"
            "families[cxx]: shown 3\n"
            "plain: one component\n"
            "families: FATAL: counted this\n"
            "err counted 13\n");
  // A crash or error during shutdown, after the last line was printed, would show only here.
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
