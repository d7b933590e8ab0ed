// C++ on our runtime: exceptions within the program and across its fixture library, the
// runtime's exception classes, static-initialisation guards, thread-local destructors,
// new/delete, and termination through each terminate handler.
//
//   cxx_cases <case>                     prints "<case> ok" (or the failed checks), exit 0/1
//   cxx_cases terminate <what> <handler> ends in std::terminate; handler: exc, no_exc, default
#include <exception>
#include <new>
#include <typeinfo>

#include <link.h>
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "cxx_fixture.h"

namespace std::Vq {
[[noreturn]] void terminate_handler_exc_backtrace();
[[noreturn]] void terminate_handler_no_exc_backtrace();
}  // namespace std::Vq

namespace {

int failures;

void check(bool ok, char const *what, int line) {
  if (!ok) {
    printf("line %d: %s\n", line, what);
    ++failures;
  }
}
#define CHECK(cond) check((cond), #cond, __LINE__)

// ---- exceptions within the program ----

[[gnu::noinline]] void throw_int() { throw 7; }
[[gnu::noinline]] void throw_long() { throw 8L; }
[[gnu::noinline]] void throw_base() { throw Fx_base(3); }
[[gnu::noinline]] void throw_derived() { throw Fx_derived(5); }
[[gnu::noinline]] void throw_double() { throw 2.5; }
[[gnu::noinline]] void throw_nothing() {}

// Which handler took the exception: 100 + value for int, 200 + value for long, 300 + value
// for Fx_derived, 400 + value for Fx_base, 999 for anything else, 0 for no exception.
[[gnu::noinline]] int classify(void (*fn)()) {
  try {
    fn();
  } catch (int v) {
    return 100 + v;
  } catch (long v) {
    return 200 + static_cast<int>(v);
  } catch (Fx_derived const &d) {
    return 300 + d.value;
  } catch (Fx_base const &b) {
    return 400 + b.value;
  } catch (...) {
    return 999;
  }
  return 0;
}

int destroyed;
struct Counted {
  ~Counted() { ++destroyed; }
};

[[gnu::noinline]] void throw_from_depth(int depth) {
  Counted c;
  if (depth > 0)
    throw_from_depth(depth - 1);
  else
    throw Fx_derived(depth);
}

// Its destructor runs during unwinding and handles an exception of its own.
struct Throws_inside_destructor {
  int *seen;
  ~Throws_inside_destructor() {
    *seen = std::uncaught_exceptions();
    try {
      throw_int();
    } catch (int) {
      *seen += 10;
    }
  }
};

void case_throw_catch() {
  struct {
    void (*fn)();
    int expected;
  } const table[] = {
      {throw_int, 107},     {throw_long, 208},   {throw_derived, 305},
      {throw_base, 403},    {throw_double, 999}, {throw_nothing, 0},
  };
  for (auto const &t : table) CHECK(classify(t.fn) == t.expected);

  // Caught by base: the object keeps its dynamic type.
  try {
    throw_derived();
  } catch (Fx_base const &b) {
    CHECK(b.kind() == 2);
    CHECK(typeid(b) == typeid(Fx_derived));
  }

  // A rethrow passes on the same object, not a copy.
  Fx_base const *first = nullptr;
  try {
    try {
      throw_derived();
    } catch (Fx_base const &b) {
      first = &b;
      throw;
    }
  } catch (Fx_derived const &d) {
    CHECK(&d == first);
    CHECK(d.value == 5);
  }

  // Out of catch (...) by rethrow.
  try {
    try {
      throw_long();
    } catch (...) {
      throw;
    }
  } catch (long v) {
    CHECK(v == 8);
  }

  // Unwinding runs the destructors of every frame on the way.
  destroyed = 0;
  try {
    throw_from_depth(3);
  } catch (Fx_derived const &d) {
    CHECK(d.value == 0);
  }
  CHECK(destroyed == 4);

  // An exception handled inside a destructor that runs during unwinding.
  int seen = 0;
  try {
    Throws_inside_destructor t{&seen};
    throw_base();
  } catch (Fx_base const &b) {
    CHECK(b.value == 3);
  }
  CHECK(seen == 11);
  CHECK(std::uncaught_exceptions() == 0);

  // An exception kept past its handler and thrown again.
  std::exception_ptr kept;
  try {
    throw_derived();
  } catch (...) {
    kept = std::current_exception();
  }
  CHECK(kept != nullptr);
  try {
    std::rethrow_exception(kept);
  } catch (Fx_derived const &d) {
    CHECK(d.value == 5);
  }
}

// ---- across the library ----

[[gnu::noinline]] void throw_derived_13() { throw Fx_derived(13); }
[[gnu::noinline]] void library_throws_int() { fx_throw_int(14); }

void case_across_library() {
  try {
    fx_throw_int(11);
  } catch (int v) {
    CHECK(v == 11);
  }

  try {
    fx_throw_derived(12);
  } catch (Fx_base const &b) {
    CHECK(b.value == 12);
    CHECK(b.kind() == 2);
    CHECK(typeid(b) == typeid(Fx_derived));
  }
  CHECK(&fx_type_of_derived() == &typeid(Fx_derived));

  // Program -> library -> program: the library's frame is unwound and its cleanup runs.
  int cleanups = 0;
  try {
    fx_call_through(throw_derived_13, &cleanups);
  } catch (Fx_derived const &d) {
    CHECK(d.value == 13);
  }
  CHECK(cleanups == 1);

  // The library catches what the program throws.
  CHECK(fx_catch_base(throw_derived_13) == 13);
  CHECK(fx_catch_base(throw_nothing) == -1);

  // Thrown in the library, through the program's frame and the library's again.
  cleanups = 0;
  try {
    fx_call_through(library_throws_int, &cleanups);
  } catch (int v) {
    CHECK(v == 14);
  }
  CHECK(cleanups == 1);
}

// ---- the runtime's exception classes ----

[[gnu::noinline]] void throw_runtime_error(char const *detail) {
  Vq::Runtime_error e;
  fx_set_detail(e, detail);
  throw e;
}

void case_vq_exceptions() {
  // One record per class in the whole process.
  CHECK(&typeid(Vq::Runtime_error) == &fx_type_of_runtime_error());
  CHECK(&typeid(Vq::Base_exception) == &fx_type_of_base_exception());
  CHECK(&typeid(Vq::Exception_tracer) == &fx_type_of_exception_tracer());

  try {
    throw_runtime_error("in the program");
  } catch (Vq::Base_exception const &b) {
    CHECK(strcmp(b.str(), "runtime error") == 0);
    auto const *r = dynamic_cast<Vq::Runtime_error const *>(&b);
    CHECK(r && strcmp(r->extra, "in the program") == 0);
  }

  try {
    fx_throw_runtime_error("in the library");
  } catch (Vq::Base_exception const &b) {
    CHECK(typeid(b) == typeid(Vq::Runtime_error));
    auto const *r = dynamic_cast<Vq::Runtime_error const *>(&b);
    CHECK(r && strcmp(r->extra, "in the library") == 0);
  }

  // Caught as its base 8 bytes into the object.
  char const *object = nullptr;
  try {
    try {
      fx_throw_runtime_error("tracer");
    } catch (Vq::Runtime_error const &r) {
      object = reinterpret_cast<char const *>(&r);
      throw;
    }
  } catch (Vq::Exception_tracer const &t) {
    CHECK(reinterpret_cast<char const *>(&t) == object + 8);
  }

  try {
    throw Vq::Base_exception();
  } catch (Vq::Runtime_error const &) {
    CHECK(!"a base caught as the derived class");
  } catch (Vq::Base_exception const &b) {
    CHECK(strcmp(b.str(), "Vq::Base_exception") == 0);
  }
}

// ---- static-initialisation guards ----

int once_constructed;
struct Once {
  Once() { ++once_constructed; }
};
[[gnu::noinline]] Once &once() {
  static Once o;
  return o;
}

int flaky_attempts;
struct Flaky {
  Flaky() {
    if (++flaky_attempts == 1) throw 1;
  }
};
[[gnu::noinline]] Flaky &flaky() {
  static Flaky f;
  return f;
}

void case_static_guard() {
  Once *a = &once();
  CHECK(&once() == a);
  CHECK(once_constructed == 1);

  // An initialiser that throws leaves the object uninitialised: the next call tries again.
  bool threw = false;
  try {
    flaky();
  } catch (int) {
    threw = true;
  }
  CHECK(threw);
  Flaky *f = &flaky();
  CHECK(&flaky() == f);
  CHECK(flaky_attempts == 2);
}

// ---- thread-local objects ----

int tls_constructed;
struct Tls_obj {
  int value = 0;
  Tls_obj() { ++tls_constructed; }
  ~Tls_obj() { printf("~Tls_obj %d\n", value); }
};
thread_local Tls_obj tls_obj;

struct Static_obj {
  ~Static_obj() { puts("~Static_obj"); }
};
[[gnu::noinline]] Static_obj &static_obj() {
  static Static_obj s;
  return s;
}

void case_thread_local() {
  tls_obj.value = 7;
  tls_obj.value += 1;
  CHECK(tls_constructed == 1);
  fx_tls_set(9);
  // Constructed after the thread-local objects, destroyed after them all the same.
  static_obj();
}

// ---- new and delete ----

int big_destroyed;
struct Big {
  char bytes[1000];
  ~Big() { ++big_destroyed; }
};

struct alignas(256) Over_aligned {
  char c;
};

// Keeps allocations observable: a new-expression whose result is unused may be left out.
char *volatile sink;

int new_handler_calls;
void give_up() {
  ++new_handler_calls;
  std::set_new_handler(nullptr);
}

void case_new_delete() {
  // Through libc's malloc: its count of bytes in use follows.
  int before = mallinfo().uordblks;
  Big *p = new Big[4];
  int during = mallinfo().uordblks;
  CHECK(during >= before + 4000);
  delete[] p;
  CHECK(big_destroyed == 4);
  CHECK(mallinfo().uordblks <= during - 4000);

  Over_aligned *o = new Over_aligned;
  CHECK(reinterpret_cast<uintptr_t>(o) % 256 == 0);
  delete o;

  volatile size_t huge = size_t{1} << 60;
  sink = new (std::nothrow) char[huge];
  CHECK(sink == nullptr);
  bool threw = false;
  try {
    sink = new char[huge];
  } catch (std::bad_alloc const &e) {
    threw = strcmp(e.what(), "std::bad_alloc") == 0;
  }
  CHECK(threw);

  // The handler runs once; it removes itself and the allocation then fails.
  std::set_new_handler(give_up);
  threw = false;
  try {
    sink = new char[huge];
  } catch (std::bad_alloc const &) {
    threw = true;
  }
  CHECK(threw);
  CHECK(new_handler_calls == 1);
}

// ---- the modules, in load order ----

int print_module(dl_phdr_info *info, size_t, void *) {
  printf("%s\n", info->dlpi_name);
  return 0;
}

void case_modules() { dl_iterate_phdr(print_module, nullptr); }

// ---- termination ----

// what() of this one is the message; the '*' that starts the type name of a class in an
// unnamed namespace must not show.
struct Std_error : std::exception {
  char const *what() const noexcept override { return "std-derived message"; }
};

// Terminates again from within the handler's own output.
struct Recursing : std::exception {
  char const *what() const noexcept override {
    std::terminate();
  }
};

// Terminates again through the other handler, whose entered flag is its own.
struct Switching : std::exception {
  char const *what() const noexcept override {
    std::terminate_handler other = std::get_terminate() == std::Vq::terminate_handler_exc_backtrace
                                       ? std::Vq::terminate_handler_no_exc_backtrace
                                       : std::Vq::terminate_handler_exc_backtrace;
    std::set_terminate(other);
    std::terminate();
  }
};

[[noreturn]] void die(char const *what) {
  if (!strcmp(what, "none")) std::terminate();
  if (!strcmp(what, "int")) throw 42;
  if (!strcmp(what, "runtime_error")) throw_runtime_error("disk on fire");
  if (!strcmp(what, "base_exception")) throw Vq::Base_exception();
  if (!strcmp(what, "library_runtime_error")) fx_throw_runtime_error("from the library");
  if (!strcmp(what, "std_derived")) throw Std_error();
  if (!strcmp(what, "bad_alloc")) throw std::bad_alloc();
  if (!strcmp(what, "recursive")) throw Recursing();
  if (!strcmp(what, "switching")) throw Switching();
  fprintf(stderr, "unknown termination %s\n", what);
  std::terminate();
}

// Where libsupc++'s code lies, for the address the handlers print.
int find_supcxx_text(dl_phdr_info *info, size_t, void *) {
  if (!info->dlpi_name || !strstr(info->dlpi_name, "libsupc++.so")) return 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    ElfW(Phdr) const &ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
      uintptr_t start = info->dlpi_addr + ph.p_vaddr;
      fprintf(stderr, "libsupc++ text %lx %lx\n", static_cast<unsigned long>(start),
              static_cast<unsigned long>(start + ph.p_memsz));
    }
  }
  return 1;
}

[[noreturn]] void terminate_case(char const *what, char const *handler) {
  if (!strcmp(handler, "exc"))
    std::set_terminate(std::Vq::terminate_handler_exc_backtrace);
  else if (!strcmp(handler, "no_exc"))
    std::set_terminate(std::Vq::terminate_handler_no_exc_backtrace);
  dl_iterate_phdr(find_supcxx_text, nullptr);
  die(what);
}

struct Named_case {
  char const *name;
  void (*run)();
};

Named_case const cases[] = {
    {"throw_catch", case_throw_catch},     {"across_library", case_across_library},
    {"vq_exceptions", case_vq_exceptions}, {"static_guard", case_static_guard},
    {"thread_local", case_thread_local},   {"new_delete", case_new_delete},
    {"modules", case_modules},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && !strcmp(argv[1], "terminate")) terminate_case(argv[2], argv[3]);
  if (argc != 2) return 2;
  for (auto const &c : cases) {
    if (strcmp(c.name, argv[1])) continue;
    c.run();
    if (failures) return 1;
    printf("%s ok\n", c.name);
    return 0;
  }
  printf("unknown case %s\n", argv[1]);
  return 2;
}
