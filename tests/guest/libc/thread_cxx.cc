// C++ across threads: a function-static object whose constructor several threads race for
// is constructed once while the others block in the guard; an exception thrown and caught
// in a second thread; thread_local destructors of a second thread run when it ends.
// argv[1] names the case; prints "<case> ok" and exits 0, or the failed check and 1.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <exception>

#include "case_check.h"
#include "case_support.h"

namespace {

int constructions;

struct Slow {
  int value;
  Slow() : value(0) {
    constructions++;
    sleep_us(5000);  // the others arrive at the guard meanwhile
    value = 42;
  }
};

Slow& shared() {
  static Slow s;
  return s;
}

void* use_shared(void*) { return reinterpret_cast<void*>(long(shared().value)); }

void case_static_race() {
  pthread_t t[4];
  for (auto& th : t) CHECK(pthread_create(&th, nullptr, use_shared, nullptr) == 0);
  for (auto& th : t) {
    void* r = nullptr;
    CHECK(pthread_join(th, &r) == 0);
    CHECK(r == reinterpret_cast<void*>(42L));
  }
  CHECK(constructions == 1);
}

struct Thread_error : std::exception {
  char const* text;
  explicit Thread_error(char const* t) : text(t) {}
  char const* what() const noexcept override { return text; }
};

void* throw_and_catch(void* arg) {
  try {
    throw Thread_error(static_cast<char const*>(arg));
  } catch (std::exception const& e) {
    return const_cast<char*>(strcmp(e.what(), "from the thread") == 0 ? "caught" : "wrong");
  }
  return nullptr;
}

void case_exception() {
  pthread_t t;
  CHECK(pthread_create(&t, nullptr, throw_and_catch, const_cast<char*>("from the thread")) == 0);
  void* r = nullptr;
  CHECK(pthread_join(t, &r) == 0);
  CHECK(r && strcmp(static_cast<char*>(r), "caught") == 0);
}

char order[16];

struct Noted {
  char mark;
  explicit Noted(char m) : mark(m) {}
  ~Noted() { strncat(order, &mark, 1); }
};

thread_local Noted first('a');
thread_local Noted second('b');

void* touch_locals(void*) {
  (void)first.mark;
  (void)second.mark;
  return nullptr;
}

void case_thread_local() {
  pthread_t t;
  CHECK(pthread_create(&t, nullptr, touch_locals, nullptr) == 0);
  CHECK(pthread_join(t, nullptr) == 0);
  // Destroyed in reverse order of construction, before the join returned.
  CHECK(strcmp(order, "ba") == 0);
}

}  // namespace

int main(int argc, char** argv) {
  static test_case const cases[] = {
      {"static_race", case_static_race},
      {"exception", case_exception},
      {"thread_local", case_thread_local},
  };
  return run_named_case(argc, argv, "thread_cxx", cases, sizeof cases / sizeof cases[0]);
}
