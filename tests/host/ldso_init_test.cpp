// The loader's environment look-ups, the LD_DEBUG switches, and the order in which the
// libraries' initialisers and finalisers run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ldso_fake_sys.hpp"

namespace {

// ---- Environment ------------------------------------------------------------------------

std::vector<char *> env_of(std::vector<std::string> &storage) {
  // Builds the null-terminated pointer array that the loader expects. The pointers go straight
  // into the strings of storage, so storage must outlive the result and must not be changed after
  // this call.
  std::vector<char *> v;
  for (auto &s : storage) v.push_back(s.data());
  v.push_back(nullptr);
  return v;
}

TEST(LdsoEnv, Getenv) {
  std::vector<std::string> storage = {"LD_DEBUG_OUTPUT=/tmp/x", "HOME=/root", "LD_DEBUG=bind",
                                      "EMPTY=", "LD_DEBUG=second", "NOEQ", "A=b=c"};
  auto env = env_of(storage);
  struct Case {
    const char *name;
    const char *value;  // null: absent
  };
  const Case cases[] = {
      {"LD_DEBUG", "bind"},  // the OUTPUT entry before it is not a match
      {"LD_DEBUG_OUTPUT", "/tmp/x"},
      {"HOME", "/root"},
      {"EMPTY", ""},
      {"NOEQ", nullptr},  // no '=' at all
      {"A", "b=c"},
      {"LD", nullptr},  // a prefix of a name is no match
      {"HOME=", nullptr},
      {"MISSING", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    // An entry with nothing after its '=' gives an empty string, while an entry without '=' counts
    // as absent and gives null, so the two results are checked differently below. Of the two
    // LD_DEBUG entries the first one wins.
    const char *v = _dl_getenv(c.name, env.data());
    if (c.value == nullptr)
      EXPECT_EQ(v, nullptr) << c.name;
    else
      EXPECT_STREQ(v, c.value) << c.name;
  }
  char *empty_env[] = {nullptr};
  EXPECT_EQ(_dl_getenv("HOME", empty_env), nullptr);
  // The value is the entry's own text, not a copy.
  EXPECT_EQ(_dl_getenv("HOME", env.data()), env[1] + 5);
}

TEST(LdsoEnv, Unsetenv) {
  struct Case {
    const char *what;
    std::vector<std::string> before;
    const char *name;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"every match goes, gaps closed",
       {"LD_DEBUG=a", "X=1", "LD_DEBUG=b", "Y=2", "LD_DEBUG="},
       "LD_DEBUG",
       {"X=1", "Y=2"}},
      {"a longer name stays", {"LD_DEBUG_OUTPUT=f", "LD_DEBUG=all"}, "LD_DEBUG", {"LD_DEBUG_OUTPUT=f"}},
      {"an entry without '=' stays", {"TMPDIR", "TMPDIR=/t", "Z=9"}, "TMPDIR", {"TMPDIR", "Z=9"}},
      {"nothing to remove", {"A=1", "B=2"}, "C", {"A=1", "B=2"}},
      {"all entries", {"P=1", "P=2"}, "P", {}},
      {"first and last", {"Q=1", "R=1", "Q=2"}, "Q", {"R=1"}},
  };
  for (const Case &c : cases) {
    // The removal works in place on the array, so each case gets its own copy of the strings.
    std::vector<std::string> storage = c.before;
    auto env = env_of(storage);
    // Poison past the end so a missing terminator is seen.
    char sentinel[] = "SENTINEL=1";
    env.push_back(sentinel);
    env.push_back(nullptr);
    // In the first case five entries with three matches must become "X=1", "Y=2" and a null at
    // index 2. If the terminator were not moved down too, the loop below would go on to collect
    // stale pointers.
    _dl_unsetenv(c.name, env.data());
    std::vector<std::string> got;
    size_t i = 0;
    for (; env[i] != nullptr; ++i) got.push_back(env[i]);
    EXPECT_EQ(got, c.after) << c.what;
    EXPECT_EQ(_dl_getenv(c.name, env.data()), nullptr) << c.what;
  }
  char *empty_env[] = {nullptr};
  _dl_unsetenv("A", empty_env);
  EXPECT_EQ(empty_env[0], nullptr);
}

// ---- LD_DEBUG ------------------------------------------------------------------------

class LdsoDebug : public ::testing::Test {
 protected:
  void SetUp() override { fake_sys.install(); }
  void TearDown() override {
    // The switches are globals that would leak into later tests, and a run with an empty
    // environment clears them. It does not touch _dl_debug_file, which is therefore set back by
    // hand. Both happen while the fake system is still installed.
    char *none[] = {nullptr};
    _dl_setup_debug(none, nullptr);
    _dl_debug_file = 2;
    fake_sys.uninstall();
  }
};

struct Flags {
  // The order matters: the rows of the test and current_flags() fill these fields by position.
  unsigned long detail, move, sym, reloc, nofix, bind, vdso;
  bool operator==(const Flags &) const = default;
};

Flags current_flags() {
  return {_dl_debug_detail, _dl_debug_move,     _dl_debug_symbols, _dl_debug_reloc,
          _dl_debug_nofixups, _dl_debug_bindings, _dl_debug_vdso};
}

// googletest uses this to print both sides by name when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Flags &f) {
  return os << "detail=" << f.detail << " move=" << f.move << " sym=" << f.sym
            << " reloc=" << f.reloc << " nofix=" << f.nofix << " bind=" << f.bind
            << " vdso=" << f.vdso;
}

TEST_F(LdsoDebug, Flags) {
  struct Case {
    const char *value;  // null: LD_DEBUG absent
    Flags flags;
  };
  const Case cases[] = {
      {nullptr, {0, 0, 0, 0, 0, 0, 0}},
      {"", {0, 0, 0, 0, 0, 0, 0}},
      {"bindings", {0, 0, 0, 0, 0, 1, 0}},
      {"symbols", {0, 0, 1, 0, 0, 0, 0}},
      {"sym", {0, 0, 1, 0, 0, 0, 0}},
      {"all", {1, 1, 1, 1, 1, 1, 1}},
      {"xallx", {1, 1, 1, 1, 1, 1, 1}},  // plain substring match
      {"detail", {1, 0, 0, 0, 0, 0, 0}},
      {"move", {0, 1, 0, 0, 0, 0, 0}},
      {"reloc", {0, 0, 0, 1, 0, 0, 0}},
      {"nofixups", {0, 0, 0, 0, 1, 0, 0}},
      {"vdso", {0, 0, 0, 0, 0, 0, 1}},
      {"reloc,detail,bind", {1, 0, 0, 1, 0, 1, 0}},
      {"yes", {0, 0, 0, 0, 0, 0, 0}},  // set, but no word of a flag
      {"BIND", {0, 0, 0, 0, 0, 0, 0}},  // case matters
  };
  for (const Case &c : cases) {
    // Start from the opposite state so stale flags show.
    std::string all = "LD_DEBUG=all";
    char *prime[] = {all.data(), nullptr};
    // Passing no open function works here and below, since neither environment asks for an output
    // file.
    _dl_setup_debug(prime, nullptr);
    // A decoy whose name begins with both LD_DEBUG and LD_DEBUG_OUTPUT but equals neither. It must
    // not turn on a switch or cause a file to be opened.
    std::vector<std::string> storage = {"LD_DEBUG_OUTPUTX=1"};
    if (c.value) storage.push_back(std::string("LD_DEBUG=") + c.value);
    // The pointer array is built only after the last push_back, which may move the strings.
    auto env = env_of(storage);
    _dl_setup_debug(env.data(), nullptr);
    const char *what = c.value ? c.value : "(absent)";
    EXPECT_EQ(current_flags(), c.flags) << what;
    // _dl_debug keeps the text itself, so an empty LD_DEBUG leaves it non-null with all switches
    // off, while an absent one resets it to null.
    if (c.value)
      EXPECT_STREQ(_dl_debug, c.value) << what;
    else
      EXPECT_EQ(_dl_debug, nullptr) << what;
  }
  EXPECT_EQ(fake_sys.output(), "");
  EXPECT_EQ(_dl_debug_file, 2);
}

struct Open_call {
  std::string path;
  int flags, mode;
};
std::vector<Open_call> opens;
int open_result;
// The loader takes a plain function pointer, which cannot carry state, so the calls are recorded
// and the result is supplied through the two globals above.
int fake_open(const char *path, int flags, int mode) {
  opens.push_back({path, flags, mode});
  return open_result;
}

TEST_F(LdsoDebug, OutputFile) {
  std::string e1 = "LD_DEBUG_OUTPUT=/tmp/ld-log";
  char *env[] = {e1.data(), nullptr};

  opens.clear();
  open_result = 7;
  _dl_setup_debug(env, fake_open);
  ASSERT_EQ(opens.size(), 1u);
  // The path is the variable's text with a dot and a number appended.
  EXPECT_EQ(opens[0].path, "/tmp/ld-log.10");
  EXPECT_EQ(opens[0].flags, 0x41);
  EXPECT_EQ(opens[0].mode, 0644);
  EXPECT_EQ(_dl_debug_file, 7);
  EXPECT_EQ(fake_sys.output(), "");

  opens.clear();
  // A negative result stands for a failed open. The descriptor is still 7 from the first half, so
  // finding 2 afterwards proves that the loader fell back to it, and the message has to arrive
  // there too.
  open_result = -2;
  _dl_setup_debug(env, fake_open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(_dl_debug_file, 2);
  EXPECT_EQ(fake_sys.output(2), "can't open file: '/tmp/ld-log.10'\n");

  // Without the variable nothing is opened and the descriptor stays.
  opens.clear();
  // A value that neither half above has left behind, so that a reset to 2 would be noticed.
  _dl_debug_file = 5;
  char *none[] = {nullptr};
  _dl_setup_debug(none, fake_open);
  EXPECT_TRUE(opens.empty());
  EXPECT_EQ(_dl_debug_file, 5);
}

// ---- Initialisation order ---------------------------------------------------------------

std::string call_log;

// Each fake module owns a few functions that append "<kind>:<name> " to the log. The
// functions take no arguments, so every slot has its own function, bound by table index.
struct Fake_module;
Fake_module *slots[64][4];  // [module][0 init, 1 fini, 2 first array fn, 3 second array fn]

// A dl_module together with the storage its fields point to. Once bind_module has run, m refers to
// the name and the arrays of this very object, so it must not be moved or copied.
struct Fake_module {
  dl_module m{};
  std::string name;
  std::vector<dl_dep_node> dep_nodes;
  void (*init_array[2])() = {};
  void (*fini_array[2])() = {};
};

template <int M, int S>
void logged() {
  // Each pair of M and S is a separate function with its own address, which is what the loader
  // calls. The module is looked up only at call time, so the same functions serve every load.
  static const char *kinds[] = {"init", "fini", "a0", "a1"};
  Fake_module *f = slots[M][S];
  call_log += std::string(kinds[S]) + ":" + f->name + " ";
}

template <int M>
void bind_module(Fake_module *f, bool init, bool fini, bool arrays, uint64_t load_base) {
  for (int s = 0; s < 4; ++s) slots[M][s] = f;
  f->m.name = f->name.data();
  f->m.load_base = load_base;
  // The loader adds load_base to these dynamic entries, so it is subtracted here. If the base is
  // larger than the address, the unsigned subtraction wraps, and the loader's addition wraps it
  // back.
  auto rel = [&](uintptr_t p) { return static_cast<uint64_t>(p) - load_base; };
  if (init) f->m.dynamic_info[DL_DT_INIT] = rel(reinterpret_cast<uintptr_t>(&logged<M, 0>));
  if (fini) f->m.dynamic_info[DL_DT_FINI] = rel(reinterpret_cast<uintptr_t>(&logged<M, 1>));
  if (arrays) {
    f->init_array[0] = &logged<M, 2>;
    f->init_array[1] = &logged<M, 3>;
    // The same two functions stand in both arrays, in the same order, so the log shows the
    // direction of the walk: a0 a1 for initialisation, a1 a0 for finalisation. The entries are
    // full addresses; only the location of the array is rebased.
    f->fini_array[0] = &logged<M, 2>;
    f->fini_array[1] = &logged<M, 3>;
    f->m.dynamic_info[DL_DT_INIT_ARRAY] = rel(reinterpret_cast<uintptr_t>(f->init_array));
    f->m.dynamic_info[DL_DT_INIT_ARRAYSZ] = sizeof f->init_array;
    f->m.dynamic_info[DL_DT_FINI_ARRAY] = rel(reinterpret_cast<uintptr_t>(f->fini_array));
    f->m.dynamic_info[DL_DT_FINI_ARRAYSZ] = sizeof f->fini_array;
  }
}

using Binder = void (*)(Fake_module *, bool, bool, bool, uint64_t);
// Turns a run-time index into the template argument. A test can load at most as many modules as
// there are entries here, as load() does not check the index.
const Binder binders[] = {bind_module<0>, bind_module<1>, bind_module<2>, bind_module<3>,
                          bind_module<4>, bind_module<5>, bind_module<6>, bind_module<7>};

// Describes one module for load(). Dependencies are given by name and must name a module of the
// same list.
struct Module_spec {
  const char *name;
  std::vector<const char *> deps;  // most recent first
  bool init = true, fini = true, arrays = false;
  uint16_t state = 0;
};

// A program followed by the modules in load order, linked as _dl_loaded_modules.
class LdsoInit : public ::testing::Test {
 protected:
  std::vector<Fake_module> mods;

  void SetUp() override {
    fake_sys.install();
    call_log.clear();
    saved_loaded = _dl_loaded_modules;
  }
  void TearDown() override {
    // The loader's globals point into mods, which is destroyed with the fixture, and _dl_debug may
    // point at a local buffer of a test, so none of them may keep its value.
    _dl_loaded_modules = saved_loaded;
    _dl_init_list = nullptr;
    _dl_init_list_count = 0;
    _dl_debug = nullptr;
    fake_sys.uninstall();
  }

  // specs[0] is the program.
  void load(const std::vector<Module_spec> &specs, uint64_t load_base = 0) {
    mods.clear();
    // The vector gets its full size at once, because the bindings and links below hold addresses
    // of its elements.
    mods.resize(specs.size());
    std::map<std::string, dl_module *> by_name;
    for (size_t i = 0; i < specs.size(); ++i) {
      mods[i].name = specs[i].name;
      // Binding comes after the name is set, since it stores a pointer to the name's characters.
      binders[i](&mods[i], specs[i].init, specs[i].fini, specs[i].arrays, load_base);
      mods[i].m.state_flags = specs[i].state;
      by_name[specs[i].name] = &mods[i].m;
    }
    // A second pass is needed because a module may depend on one that is loaded after it, as
    // "greeter" does, so every name has to be known first.
    for (size_t i = 0; i < specs.size(); ++i) {
      auto &nodes = mods[i].dep_nodes;
      nodes.resize(specs[i].deps.size());
      for (size_t d = 0; d < nodes.size(); ++d) {
        // at() throws on a name that is not in the list, so a misspelt dependency cannot pass as a
        // missing one.
        nodes[d].module = by_name.at(specs[i].deps[d]);
        nodes[d].next = d + 1 < nodes.size() ? &nodes[d + 1] : nullptr;
      }
      mods[i].m.deps = nodes.empty() ? nullptr : &nodes[0];
      mods[i].m.next = i + 1 < specs.size() ? &mods[i + 1].m : nullptr;
      mods[i].m.prev = i > 0 ? &mods[i - 1].m : nullptr;
    }
    _dl_loaded_modules = &mods[0].m;
    // The program is passed as the head, but the list that is built holds only the libraries after
    // it.
    _dl_build_init_list(&mods[0].m);
  }

  std::string list_names() const {
    std::string s;
    for (unsigned long i = 0; i < _dl_init_list_count; ++i)
      s += std::string(_dl_init_list[i]->name) + " ";
    return s;
  }

 private:
  dl_module *saved_loaded = nullptr;
};

struct Order_case {
  const char *what;
  std::vector<Module_spec> modules;  // [0] is the program
  const char *list;                   // after the sort
  // Initialisers run from the back of the list to the front and finalisers from front to back. A
  // module is therefore sorted ahead of what it needs: "P0 Y X" initialises X before Y, which
  // depends on it, and finalises Y before X.
  const char *init_log;
  const char *fini_log;
};

TEST_F(LdsoInit, Orders) {
  // In the second case the list starts as P0, X, Y. Y at position 2 needs X at position 1, so the
  // two trade places. Position 0 is left alone: in "A B C" with C needing A, A is still
  // initialised last. The cases with a cycle or a self-reference check that the sort terminates.
  const Order_case cases[] = {
      {"greeter: nothing to swap, the loader already initialised",
       {{"greeter", {"libc", "libsupc++"}},
        {"libsupc++", {"libc"}},
        {"libc", {}},
        {"libloader", {}, true, true, false, DL_STATE_INIT_DONE}},
       "libsupc++ libc libloader ",
       "init:libc init:libsupc++ ",
       "fini:libsupc++ fini:libc fini:libloader "},
      {"a later module needing an earlier one is swapped behind it",
       {{"prog", {"X", "P0"}}, {"P0", {}}, {"X", {}}, {"Y", {"X"}}},
       "P0 Y X ",
       "init:X init:Y init:P0 ",
       "fini:P0 fini:Y fini:X "},
      {"diamond",
       {{"prog", {"A"}}, {"A", {"C", "B"}}, {"D", {}}, {"B", {"D"}}, {"C", {"D"}}},
       "A C B D ",
       "init:D init:B init:C init:A ",
       "fini:A fini:C fini:B fini:D "},
      {"chain found through several candidates",
       {{"prog", {}}, {"P", {}}, {"Z", {}}, {"Y", {"Z"}}, {"X", {"Y"}}},
       "P X Y Z ",
       "init:Z init:Y init:X init:P ",
       "fini:P fini:X fini:Y fini:Z "},
      {"position 0 is never examined",
       {{"prog", {}}, {"A", {}}, {"B", {}}, {"C", {"A"}}},
       "A B C ",
       "init:C init:B init:A ",
       "fini:A fini:B fini:C "},
      {"a cycle among the later positions ends",
       {{"prog", {}}, {"P", {}}, {"X", {"Y"}}, {"Y", {"X"}}, {"Z", {"X"}}},
       "P Z Y X ",
       "init:X init:Y init:Z init:P ",
       "fini:P fini:Z fini:Y fini:X "},
      {"a module naming itself",
       {{"prog", {}}, {"P", {}}, {"X", {"X"}}, {"Y", {"X", "Y"}}},
       "P Y X ",
       "init:X init:Y init:P ",
       "fini:P fini:Y fini:X "},
      {"already finalised and no DT_INIT/DT_FINI",
       {{"prog", {}},
        {"A", {}, false, true},
        {"B", {}, true, true, false, DL_STATE_FINI_DONE},
        {"C", {}, true, false}},
       "A B C ",
       "init:C init:B ",
       "fini:A "},
      {"single library", {{"prog", {}}, {"L", {}}}, "L ", "init:L ", "fini:L "},
      {"the program alone", {{"prog", {}}}, "", "", ""},
  };
  for (const Order_case &c : cases) {
    load(c.modules);
    EXPECT_EQ(list_names(), c.list) << c.what;
    call_log.clear();
    _dl_run_init_list();
    EXPECT_EQ(call_log, c.init_log) << c.what;
    // Running the initialisers drops the dependency lists, so anything that wants to look at them
    // has to do so earlier.
    for (size_t i = 1; i < mods.size(); ++i)
      EXPECT_EQ(mods[i].m.deps, nullptr) << c.what << ": " << mods[i].name;
    // The mark is set even for a module without DT_INIT, such as A in the "already finalised"
    // case. The program stays unmarked, since its own functions are run separately by
    // _dl_app_init_array.
    for (size_t i = 1; i < mods.size(); ++i)
      EXPECT_TRUE(mods[i].m.state_flags & DL_STATE_INIT_DONE) << c.what << ": " << mods[i].name;
    EXPECT_FALSE(mods[0].m.state_flags & DL_STATE_INIT_DONE) << c.what << ": the program";
    // A second pass runs nothing.
    call_log.clear();
    _dl_run_init_list();
    EXPECT_EQ(call_log, "") << c.what;

    _dl_fini();
    EXPECT_EQ(call_log, c.fini_log) << c.what;
    call_log.clear();
    _dl_fini();
    EXPECT_EQ(call_log, "") << c.what << ": finalisers run once";
  }
}

// Every position from 2 on has no dependency at positions 1 .. i-1 after the sort, for
// every order of four libraries over a fixed acyclic graph.
TEST_F(LdsoInit, SortPropertyOverPermutations) {
  std::vector<std::string> names = {"A", "B", "C", "D"};
  std::map<std::string, std::vector<const char *>> deps = {
      {"A", {"B", "C"}}, {"B", {"D"}}, {"C", {"D"}}, {"D", {}}};
  // next_permutation visits every order only when it starts from the ascending one.
  std::sort(names.begin(), names.end());
  int permutations = 0;
  do {
    std::vector<Module_spec> specs = {{"prog", {}}};
    for (auto &n : names) specs.push_back({n.c_str(), deps[n]});
    load(specs);
    ASSERT_EQ(_dl_init_list_count, 4u);
    // The first library loaded keeps its place whatever the others need, which is why the pairs
    // checked below start at position 1.
    EXPECT_EQ(_dl_init_list[0], &mods[1].m);
    // The dependency lists can still be read here because no initialiser has run since load().
    for (unsigned long i = 2; i < 4; ++i)
      for (unsigned long j = 1; j < i; ++j)
        for (dl_dep_node *d = _dl_init_list[i]->deps; d; d = d->next)
          EXPECT_NE(d->module, _dl_init_list[j])
              << _dl_init_list[i]->name << " at " << i << " needs " << _dl_init_list[j]->name;
    ++permutations;
  } while (std::next_permutation(names.begin(), names.end()));
  // Four names have 4! = 24 orders; a lower count would mean that some were never tried.
  EXPECT_EQ(permutations, 24);
}

TEST_F(LdsoInit, ArraysInOrderAndRebased) {
  // A base other than zero makes the test fail if the loader forgets to add it to an address.
  const uint64_t base = 0x10000;
  load({{"prog", {}, false, false, true}, {"L", {}, true, true, true}}, base);
  _dl_run_init_list();
  // DT_INIT comes before the array. The program's own array is not run here; it waits for
  // _dl_app_init_array.
  EXPECT_EQ(call_log, "init:L a0:L a1:L ");
  call_log.clear();
  _dl_fini();
  // The exact reverse of initialisation: the array from its last entry to its first, then DT_FINI.
  EXPECT_EQ(call_log, "a1:L a0:L fini:L ");

  call_log.clear();
  _dl_app_init_array();
  EXPECT_EQ(call_log, "a0:prog a1:prog ");
  call_log.clear();
  _dl_app_fini_array();
  EXPECT_EQ(call_log, "a1:prog a0:prog ");

  // The count is the size in 8-byte words; a size of one word calls one function.
  mods[0].m.dynamic_info[DL_DT_INIT_ARRAYSZ] = 8 + 7;
  // 15 bytes divided by 8 gives 1, so the incomplete second word is ignored and a1 is not called.
  call_log.clear();
  _dl_app_init_array();
  EXPECT_EQ(call_log, "a0:prog ");
  // No array: nothing.
  mods[0].m.dynamic_info[DL_DT_INIT_ARRAY] = 0;
  call_log.clear();
  _dl_app_init_array();
  EXPECT_EQ(call_log, "");
  // The program is found as the head of the module list, so an empty list must end the call
  // quietly. TearDown puts the saved list back.
  _dl_loaded_modules = nullptr;
  _dl_app_fini_array();
  EXPECT_EQ(call_log, "");
}

// The loader's own finalisation array ends with _dl_fini: reaching it re-enters _dl_fini,
// which finishes the later modules; the outer pass then finds them done.
void reenter_fini() {
  // Logged before the nested call, so that everything the inner pass does appears after it.
  call_log += "reenter ";
  _dl_fini();
}

TEST_F(LdsoInit, FiniReenteredFromTheLoader) {
  load({{"prog", {}}, {"A", {}}, {"libloader", {}, false, false}, {"B", {}}, {"C", {}}});
  void (*loader_fini[])() = {&reenter_fini};
  dl_module &loader = mods[2].m;
  // No rebasing is needed, as load() was called with its default base of 0.
  loader.dynamic_info[DL_DT_FINI_ARRAY] = reinterpret_cast<uintptr_t>(loader_fini);
  loader.dynamic_info[DL_DT_FINI_ARRAYSZ] = sizeof loader_fini;
  _dl_fini();
  // The outer pass finalises A and then calls the loader's array, whose function starts an inner
  // pass that takes B and C. "reenter" appears once, so the loader module has to be marked done
  // before its array is called; otherwise the inner pass would call it again without end.
  EXPECT_EQ(call_log, "fini:A reenter fini:B fini:C ");
  for (size_t i = 1; i < mods.size(); ++i)
    EXPECT_TRUE(mods[i].m.state_flags & DL_STATE_FINI_DONE) << mods[i].name;
}

TEST_F(LdsoInit, DebugOutput) {
  char debug_value[] = "1";
  // Set before load(), because the swap and the dependency listing are printed while the list is
  // being built. These messages depend on the pointer being non-null.
  _dl_debug = debug_value;
  load({{"prog", {}}, {"P0", {}}, {"X", {}}, {"Y", {"X"}}});
  // The positions in the message count from the first library: P0 is 0, X is 1 and Y is 2.
  EXPECT_EQ(fake_sys.output(2),
            "_dl_lib_deps_swap:347: Swap X at 1 and Y at 2 in INIT/FINI list\n"
            "\nINIT/FINI order and dependencies:\n"
            "lib: P0 has deps:\n\n"
            "lib: Y has deps:\n X \n"
            "lib: X has deps:\n\n");
  fake_sys.writes.clear();
  _dl_run_init_list();
  EXPECT_EQ(fake_sys.output(2),
            "_dl_get_ready_to_run:1501: calling INIT: X\n\n"
            "_dl_get_ready_to_run:1501: calling INIT: Y\n\n"
            "_dl_get_ready_to_run:1501: calling INIT: P0\n\n");
  fake_sys.writes.clear();
  // Moves the remaining messages to another descriptor, so the finaliser output must appear there
  // and nothing on 2.
  _dl_debug_file = 9;
  _dl_fini();
  EXPECT_EQ(fake_sys.output(2), "");
  EXPECT_EQ(fake_sys.output(9),
            "_dl_fini:327: \ncalling FINI: P0\n\n"
            "_dl_fini:327: \ncalling FINI: Y\n\n"
            "_dl_fini:327: \ncalling FINI: X\n\n");

  // Without _dl_debug the same work is silent.
  _dl_debug = nullptr;
  fake_sys.writes.clear();
  // Loading again creates modules with clear state flags. Without that nothing would run, and the
  // silence would prove nothing.
  load({{"prog", {}}, {"P0", {}}, {"X", {}}, {"Y", {"X"}}});
  _dl_run_init_list();
  _dl_fini();
  EXPECT_TRUE(fake_sys.writes.empty());
}

}  // namespace
