// The mount tree: lookup, mounting and resolving paths through it with File::openat.
#include <vq/orvel_vfs/file.h>
#include <vq/orvel_vfs/mount_tree.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace Orvel::Vfs;
using cxx::Ref_ptr;

namespace {

// Exercises a Mount_tree whose root node belongs to the fixture, while mounted nodes and their
// names come from a counting heap. Tests mount Test_dir objects by path and then check either what
// lookup reports or which directory an openat ends up asking. A Test_dir names its answer after
// itself and the path it was given, so the name of an opened file shows the route taken. SetUp
// ties the root node and the root directory together; TearDown cuts the links between directories
// and nodes before it checks that no heap block and no Test_dir is left.
static_assert(sizeof(Mount_tree) == 48, "mount nodes are 48-byte heap blocks");

// Hands out host memory, remembers every live block and can fail one chosen allocation.
struct Test_heap : Heap
{
  int fail_at = 0;  // number (from 1) of the allocation that fails; 0: none
  // Counts failed calls too. It starts at 0 and is never reset, so one heap fails at most one
  // allocation per value of fail_at.
  int calls = 0;
  std::map<void *, size_t> live;
  std::vector<size_t> sizes;  // of the allocations that succeeded, in order

  void *malloc(size_t size) override
  {
    // The increment comes first, so the first allocation is number 1 and a fail_at of 0 can never
    // match.
    if (++calls == fail_at)
      return nullptr;
    void *p = std::malloc(size);
    live[p] = size;
    sizes.push_back(size);
    return p;
  }

  void free(void *p) override
  {
    auto it = live.find(p);
    // A failed ASSERT returns from this function, so a pointer the heap does not know never
    // reaches std::free.
    ASSERT_NE(it, live.end()) << "free of a block not from this heap";
    live.erase(it);
    std::free(p);
  }
};

// Shared by the tests of the process: SetUp resets it, so a directory leaked in one test is not
// counted against the next.
int live_dirs;

// A directory that records what it is asked and hands out a new directory named after the
// request ("<name>:<path>"), a chosen file, or an error.
struct Test_dir : Be_file
{
  explicit Test_dir(std::string name) : name(std::move(name)) { ++live_dirs; }
  ~Test_dir() override { --live_dirs; }

  // Directory "mnt" asked for "x" gives a new directory "mnt:x". If that one is then asked for
  // "y", the result is "mnt:x:y", so chained requests stay readable.
  int get_entry(char const *path, int, mode_t, Ref_ptr<File> *out) override
  {
    asked.push_back(path);
    // An error leaves *out untouched, which lets a test see whether the caller's pointer stays
    // null.
    if (result < 0)
      return result;
    *out = give ? give : Ref_ptr<File>(new Test_dir(name + ":" + path));
    return 0;
  }

  std::string name;
  std::vector<std::string> asked;
  int result = 0;
  Ref_ptr<File> give;
};

Ref_ptr<Test_dir> make_dir(char const *name)
{
  return Ref_ptr<Test_dir>(new Test_dir(name));
}

// The cast is unchecked: a non-null file must be a Test_dir. Null gives a text instead of a crash.
std::string name_of(Ref_ptr<File> const &f)
{
  return f ? static_cast<Test_dir *>(f.get())->name : "<null>";
}

// The tests reach the tree through mount(), node() and path_of(). The last two are inverse to each
// other and use only the child and sibling links, so they do not depend on the lookup under test.
class Mount_tree_test : public testing::Test
{
protected:
  void SetUp() override
  {
    live_dirs = 0;
    root.emplace();
    root->add_ref();  // the VFS object's own node: static storage, never freed
    root_dir = make_dir("/");
    // As at start-up: the root node mounts the root directory, which links back to it.
    root->set_mounted(root_dir);
    root_dir->set_mount_link(Ref_ptr<Mount_tree>(&*root));
  }

  void TearDown() override
  {
    // A mounted directory and its node hold each other; cut the links so that all is freed.
    for (auto &d : mounted)
      d->set_mount_link(nullptr);
    mounted.clear();
    root_dir->set_mount_link(nullptr);
    root_dir = nullptr;
    // This ends the root node's life. It has to come before the two checks, because the nodes
    // mounted below it still occupy heap blocks until then.
    root.reset();
    EXPECT_TRUE(heap.live.empty()) << heap.live.size() << " blocks not freed";
    EXPECT_EQ(live_dirs, 0);
  }

  // The directory is remembered before the result is known, so TearDown cuts its link whether or
  // not the mount succeeds. It must not be null, since TearDown calls through it.
  int mount(char const *path, Ref_ptr<File> const &dir)
  {
    mounted.push_back(dir);
    return Mount_tree::mount_dir(&*root, path, dir, &heap);
  }

  // The node reached by the names of `path` ("a/b"); the root for "".
  Mount_tree *node(std::string const &path)
  {
    // Names are taken one by one: for "deep/sub", pos goes 0, 5, 9 and the loop ends past the
    // string. Unlike lookup, this accepts single slashes only: a doubled one would search for a
    // child with an empty name. A missing name makes n null, which is also the result.
    Mount_tree *n = &*root;
    size_t pos = 0;
    while (n && pos < path.size())
      {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
          end = path.size();
        std::string name = path.substr(pos, end - pos);
        Mount_tree *c = n->first_child();
        while (c && name != c->name())
          c = c->next_sibling();
        n = c;
        pos = end + 1;
      }
    return n;
  }

  // Where `n` sits in the tree, as node() takes it; "-" for null.
  std::string path_of(Mount_tree const *n)
  {
    // The root's path is the empty string, so null needs a text of its own.
    if (!n)
      return "-";
    std::string found = "<not in tree>";
    // A lambda cannot call itself by name here, so it gets itself as its first argument.
    auto walk = [&](auto &&self, Mount_tree const *at, std::string const &path) -> void {
      if (at == n)
        found = path;
      for (Mount_tree const *c = at->first_child(); c; c = c->next_sibling())
        self(self, c, path.empty() ? c->name() : path + "/" + c->name());
    };
    walk(walk, &*root, "");
    return found;
  }

  // Counts the nodes below n but not n itself: a tree holding just "deep/sub" gives 2 for the
  // root.
  static int count_nodes(Mount_tree const *n)
  {
    int k = 0;
    for (Mount_tree const *c = n->first_child(); c; c = c->next_sibling())
      k += 1 + count_nodes(c);
    return k;
  }

  // Reference counts in depth-first order, root first. Two snapshots are comparable only while the
  // tree keeps its shape, so tests take the first one after the last mount.
  std::vector<int> counts()
  {
    std::vector<int> v;
    auto walk = [&](auto &&self, Mount_tree const *at) -> void {
      v.push_back(at->ref_cnt());
      for (Mount_tree const *c = at->first_child(); c; c = c->next_sibling())
        self(self, c);
    };
    walk(walk, &*root);
    return v;
  }

  // As the first member it is destroyed last, after the root and the directories.
  Test_heap heap;
  // Optional, so that SetUp and TearDown choose when the node is built and destroyed.
  std::optional<Mount_tree> root;
  Ref_ptr<Test_dir> root_dir;
  std::vector<Ref_ptr<File>> mounted;
};

// ---- lookup ----

TEST_F(Mount_tree_test, lookup_without_mounts_gives_the_root_and_the_path_after_the_leading_dot)
{
  char const *path = "./a/b";
  Ref_ptr<Mount_tree> exact, mount;
  Path rest = root->lookup(Path::of(path), &exact, &mount);
  EXPECT_EQ(std::string(rest.path, rest.length), "a/b");
  // Compares addresses, not text: the rest must point into the caller's string.
  EXPECT_EQ(rest.path, path + 2);
  EXPECT_FALSE(exact);
  EXPECT_EQ(mount.get(), &*root);
}

// Expected results of one path for the different choices of output pointers. When the mount node
// is asked for, the rest is counted from that node; otherwise it is counted from the deepest node
// reached.
struct Lookup_case
{
  char const *path;
  // both outputs requested
  char const *rest;
  // Set only if the path ends at a node: "deep" has one, "deep/x" does not.
  char const *exact;  // node path, "-" for unset
  char const *mount;
  // exact alone
  char const *deepest;
  // For "deep/x" this is "x", while the rest above is "deep/x": deep has nothing mounted, so the
  // mount node is still the root.
  char const *deepest_rest;
};

TEST_F(Mount_tree_test, lookup_walks_as_far_as_the_nodes_reach)
{
  ASSERT_EQ(mount("mnt", make_dir("mnt")), 0);
  // Shares its beginning with "mnt", so a comparison of prefixes would send "mnt2/y" to the wrong
  // node. The cases "mn/y" and "mntx" test the same from the other side.
  ASSERT_EQ(mount("mnt2", make_dir("mnt2")), 0);
  ASSERT_EQ(mount("deep/sub", make_dir("sub")), 0);  // deep: inner node

  Lookup_case const cases[] = {
      {"a/b", "a/b", "-", "", "", "a/b"},
      {"mnt/x", "x", "-", "mnt", "mnt", "x"},
      {"mnt", "", "mnt", "mnt", "mnt", ""},
      {"mnt/", "", "mnt", "mnt", "mnt", ""},
      {"mnt//x//y", "x//y", "-", "mnt", "mnt", "x//y"},
      {"./mnt/x", "x", "-", "mnt", "mnt", "x"},
      {".//mnt", "", "mnt", "mnt", "mnt", ""},
      {"././mnt", "./mnt", "-", "", "", "./mnt"},  // one leading dot only
      {"mnt2/y", "y", "-", "mnt2", "mnt2", "y"},
      {"mn/y", "mn/y", "-", "", "", "mn/y"},
      {"mntx", "mntx", "-", "", "", "mntx"},
      {"mnt/../x", "../x", "-", "mnt", "mnt", "../x"},
      {"../mnt", "../mnt", "-", "", "", "../mnt"},
      {"..", "..", "-", "", "", ".."},
      {".hidden", ".hidden", "-", "", "", ".hidden"},
      {"", "", "-", "", "", ""},
      {".", "", "-", "", "", ""},
      {"./", "", "-", "", "", ""},
      {"/mnt", "/mnt", "-", "", "", "/mnt"},
      {"deep", "deep", "deep", "", "deep", ""},
      {"deep/", "deep/", "deep", "", "deep", ""},
      {"deep/x", "deep/x", "-", "", "deep", "x"},
      {"deep/sub", "", "deep/sub", "deep/sub", "deep/sub", ""},
      {"deep/sub/f", "f", "-", "deep/sub", "deep/sub", "f"},
      {"./deep//sub//f/g", "f/g", "-", "deep/sub", "deep/sub", "f/g"},
  };

  std::vector<int> const before = counts();
  for (Lookup_case const &c : cases)
    {
      SCOPED_TRACE(std::string("path \"") + c.path + "\"");
      size_t const len = std::strlen(c.path);
      auto check_rest = [&](Path r, char const *want) {
        EXPECT_EQ(std::string(r.path, r.length), want);
        // An empty rest must also end where the path ends: for "mnt/" it has length 0 and points
        // at offset 4.
        EXPECT_EQ(r.path + r.length, c.path + len) << "rest is not a suffix of the path";
      };

      Ref_ptr<Mount_tree> exact, mount;
      check_rest(root->lookup(Path::of(c.path), &exact, &mount), c.rest);
      EXPECT_EQ(path_of(exact.get()), c.exact);
      EXPECT_EQ(path_of(mount.get()), c.mount);

      // Leaving out exact must change neither the mount node nor the rest.
      Ref_ptr<Mount_tree> mount_only;
      check_rest(root->lookup(Path::of(c.path), nullptr, &mount_only), c.rest);
      EXPECT_EQ(mount_only, mount);

      Ref_ptr<Mount_tree> exact_only;
      check_rest(root->lookup(Path::of(c.path), &exact_only, nullptr), c.deepest_rest);
      EXPECT_EQ(path_of(exact_only.get()), c.deepest);

      // With no outputs at all, the rest is the one for the deepest node.
      check_rest(root->lookup(Path::of(c.path), nullptr, nullptr), c.deepest_rest);
    }
  // The pointers filled above are local to the loop body and have dropped their references by now,
  // so a difference can only come from lookup itself.
  EXPECT_EQ(counts(), before) << "a walk kept a count on a node";
}

TEST_F(Mount_tree_test, lookup_from_an_inner_node_starts_there)
{
  ASSERT_EQ(mount("deep/sub", make_dir("sub")), 0);
  Mount_tree *deep = node("deep");
  Ref_ptr<Mount_tree> exact, mount;

  Path rest = deep->lookup(Path::of("sub/f"), &exact, &mount);
  EXPECT_EQ(std::string(rest.path, rest.length), "f");
  EXPECT_EQ(mount.get(), node("deep/sub"));

  // Reuses the pointers from the call before, so mount has to move from deep/sub back to deep.
  rest = deep->lookup(Path::of("x"), &exact, &mount);
  EXPECT_EQ(std::string(rest.path, rest.length), "x");
  EXPECT_EQ(mount.get(), deep) << "the start node is the mount node even without a mounted file";
  EXPECT_FALSE(exact);
}

// ---- mount_dir ----

TEST_F(Mount_tree_test, mounting_creates_the_missing_nodes_with_copied_names)
{
  // A writable array, with a doubled and a trailing slash that must not create nodes of their own.
  char path[] = "a//b/";
  auto d = make_dir("d");
  ASSERT_EQ(mount(path, d), 0);
  // Overwrites the five characters and keeps the terminator. Had the nodes stored pointers into
  // path, the search for "a" below would fail.
  std::memset(path, 'z', sizeof path - 1);

  Mount_tree *a = node("a");
  Mount_tree *b = node("a/b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(count_nodes(&*root), 2);
  EXPECT_FALSE(a->mounted()) << "a is an inner node";
  EXPECT_EQ(b->mounted(), d);
  EXPECT_EQ(d->mount_link().get(), b);
  // The name copy is length + 1 bytes, taken before its 48-byte node.
  EXPECT_EQ(heap.sizes, (std::vector<size_t>{2, 48, 2, 48}));
}

// Each new child goes in front of its siblings, so mounting x, y, z reads back as "zyx".
TEST_F(Mount_tree_test, new_children_go_first)
{
  for (char const *p : {"x", "y", "z"})
    ASSERT_EQ(mount(p, make_dir(p)), 0);
  std::string order;
  for (Mount_tree const *c = root->first_child(); c; c = c->next_sibling())
    order += c->name();
  EXPECT_EQ(order, "zyx");
}

TEST_F(Mount_tree_test, mounting_below_a_mount_point_and_mounting_one_directory_twice)
{
  auto m = make_dir("mnt");
  auto s = make_dir("sub");
  ASSERT_EQ(mount("mnt", m), 0);
  ASSERT_EQ(mount("mnt/sub", s), 0);
  // Now two nodes hold s, but a file has a single mount link.
  ASSERT_EQ(mount("other", s), 0);

  EXPECT_EQ(count_nodes(&*root), 3);
  EXPECT_EQ(node("mnt/sub")->mounted(), s);
  EXPECT_EQ(node("other")->mounted(), s);
  EXPECT_EQ(s->mount_link().get(), node("other")) << "the latest mount replaces the link";

  Ref_ptr<Mount_tree> mnt;
  Path rest = root->lookup(Path::of("mnt/sub/f"), nullptr, &mnt);
  EXPECT_EQ(std::string(rest.path, rest.length), "f");
  EXPECT_EQ(mnt.get(), node("mnt/sub"));
  rest = root->lookup(Path::of("mnt/f"), nullptr, &mnt);
  EXPECT_EQ(std::string(rest.path, rest.length), "f");
  EXPECT_EQ(mnt.get(), node("mnt"));
}

TEST_F(Mount_tree_test, refused_mounts_leave_the_tree_as_it_was)
{
  ASSERT_EQ(mount("mnt", make_dir("mnt")), 0);
  ASSERT_EQ(mount("deep/sub", make_dir("sub")), 0);

  // Two groups: paths that end at an existing node or at the root give -EINVAL, even for deep,
  // where nothing is mounted; paths with a leading slash give -EEXIST.
  struct { char const *path; int result; } const cases[] = {
      {"mnt", -EINVAL},  {"./mnt", -EINVAL}, {"mnt/", -EINVAL},     {"mnt//", -EINVAL},
      {"", -EINVAL},     {".", -EINVAL},     {"./", -EINVAL},       {"deep", -EINVAL},
      {"deep/sub", -EINVAL}, {"/x", -EEXIST}, {"//x", -EEXIST},     {"/mnt", -EEXIST},
  };
  int const nodes = count_nodes(&*root);
  size_t const blocks = heap.live.size();
  for (auto const &c : cases)
    {
      SCOPED_TRACE(std::string("path \"") + c.path + "\"");
      // A new directory for each path, so the link check cannot be confused by an earlier turn.
      auto d = make_dir("d");
      EXPECT_EQ(mount(c.path, d), c.result);
      EXPECT_FALSE(d->mount_link());
      EXPECT_EQ(count_nodes(&*root), nodes);
      EXPECT_EQ(heap.live.size(), blocks);
    }
  // Calls mount_dir directly, because mount() would store the null directory and TearDown would
  // call through it.
  EXPECT_EQ(Mount_tree::mount_dir(&*root, "n", Ref_ptr<File>(), &heap), -EINVAL);
  EXPECT_EQ(count_nodes(&*root), nodes);
}

struct Failing_case
{
  int fail_at;
  int nodes_kept;
};

class Mount_tree_failure : public Mount_tree_test, public testing::WithParamInterface<Failing_case>
{};

// Allocations for "a/b/c": name a, node a, name b, node b, name c, node c.
INSTANTIATE_TEST_SUITE_P(Each_allocation, Mount_tree_failure,
                         testing::Values(Failing_case{1, 0}, Failing_case{2, 0},
                                         Failing_case{3, 1}, Failing_case{4, 1},
                                         Failing_case{5, 2}, Failing_case{6, 2}),
                         [](auto const &info) { return "fail_at_" + std::to_string(info.param.fail_at); });

TEST_P(Mount_tree_failure, a_failed_allocation_keeps_the_nodes_made_before_it)
{
  Failing_case const c = GetParam();
  // Nothing was taken from the heap before this, so the numbers count the allocations of the mount
  // below.
  heap.fail_at = c.fail_at;
  auto d = make_dir("d");
  EXPECT_EQ(mount("a/b/c", d), -ENOMEM);
  EXPECT_EQ(count_nodes(&*root), c.nodes_kept);
  // Two blocks per node. With fail_at 4, name a, node a and name b succeed and node b fails: name
  // b must be given back, leaving 2 blocks for one node.
  EXPECT_EQ(heap.live.size(), 2u * c.nodes_kept) << "a name without its node was kept";
  EXPECT_FALSE(d->mount_link());
  if (c.nodes_kept)
    {
      EXPECT_FALSE(node("a")->mounted());
    }

  // The kept nodes are reused once the heap recovers.
  heap.fail_at = 0;
  EXPECT_EQ(mount("a/b/c", d), 0);
  EXPECT_EQ(count_nodes(&*root), 3);
  EXPECT_EQ(node("a/b/c")->mounted(), d);
}

// ---- openat through the tree ----

TEST_F(Mount_tree_test, openat_asks_the_directory_mounted_deepest_on_the_path)
{
  auto m = make_dir("mnt");
  auto s = make_dir("sub");
  ASSERT_EQ(mount("mnt", m), 0);
  ASSERT_EQ(mount("deep/sub", s), 0);

  // The link is set when the path ends at a node below the root. "deep" is such a node without a
  // directory, so the root directory is asked for "deep" and its answer is linked to the inner
  // node.
  struct { char const *path; char const *opened; char const *link; } const cases[] = {
      {"mnt/x", "mnt:x", "-"},
      {"./mnt/x", "mnt:x", "-"},
      {"mnt", "mnt:", "mnt"},
      {"mnt/../x", "mnt:../x", "-"},
      {"a/b", "/:a/b", "-"},
      {"./a", "/:a", "-"},
      {"", "/:", "-"},
      {"deep", "/:deep", "deep"},
      {"deep/x", "/:deep/x", "-"},
      {"deep/sub", "sub:", "deep/sub"},
      {"deep/sub/f", "sub:f", "-"},
  };
  std::vector<int> const before = counts();
  for (auto const &c : cases)
    {
      SCOPED_TRACE(std::string("path \"") + c.path + "\"");
      // Local to the turn, so the opened file and its link are gone before the counts are
      // compared.
      Ref_ptr<File> f;
      ASSERT_EQ(root_dir->openat(c.path, 0, 0, &f), 0);
      EXPECT_EQ(name_of(f), c.opened);
      EXPECT_EQ(path_of(f->mount_link().get()), c.link);
    }
  EXPECT_EQ(counts(), before) << "an open kept a count on a node";
}

TEST_F(Mount_tree_test, a_file_opened_at_an_inner_node_resolves_further_in_the_tree)
{
  auto s = make_dir("sub");
  ASSERT_EQ(mount("deep/sub", s), 0);

  Ref_ptr<File> deep;
  ASSERT_EQ(root_dir->openat("deep", 0, 0, &deep), 0);
  ASSERT_EQ(deep->mount_link().get(), node("deep"));

  Ref_ptr<File> f;
  // The search starts at the node linked to the file, so "sub/f" finds deep/sub without naming
  // deep.
  ASSERT_EQ(deep->openat("sub/f", 0, 0, &f), 0);
  EXPECT_EQ(name_of(f), "sub:f");

  // Below the inner node but outside the tree: the file itself, given the path unchanged.
  ASSERT_EQ(deep->openat("./x", 0, 0, &f), 0);
  // The root directory made "/:deep" for the first open, and that file is then asked for "./x"
  // with its dot. From the root directory, "./a" arrives as "a".
  EXPECT_EQ(name_of(f), "/:deep:./x");
}

TEST_F(Mount_tree_test, a_file_opened_at_a_mount_point_resolves_in_the_mounted_directory)
{
  auto m = make_dir("mnt");
  ASSERT_EQ(mount("mnt", m), 0);
  Ref_ptr<File> at;
  ASSERT_EQ(root_dir->openat("mnt", 0, 0, &at), 0);
  Ref_ptr<File> f;
  ASSERT_EQ(at->openat("y", 0, 0, &f), 0);
  // The answer is "mnt:y", not "mnt::y": the request went to the mounted directory m, not to the
  // file "mnt:" that the first open returned.
  EXPECT_EQ(name_of(f), "mnt:y");
}

TEST_F(Mount_tree_test, openat_keeps_a_link_the_file_has_and_gives_none_on_failure)
{
  auto m = make_dir("mnt");
  auto s = make_dir("sub");
  ASSERT_EQ(mount("mnt", m), 0);
  ASSERT_EQ(mount("deep/sub", s), 0);

  // The directory at mnt now hands out s, which is already linked to deep/sub. An open that ends
  // exactly at mnt must not replace that link.
  m->give = s;
  Ref_ptr<File> f;
  ASSERT_EQ(root_dir->openat("mnt", 0, 0, &f), 0);
  EXPECT_EQ(f, s);
  EXPECT_EQ(s->mount_link().get(), node("deep/sub"));
  // Cleared so that the null check after the failing open proves something.
  f = nullptr;
  m->give = nullptr;

  m->result = -ENOENT;
  // Taken before the failing open, to show that the error path gives back the node it found.
  int const count = node("mnt")->ref_cnt();
  EXPECT_EQ(root_dir->openat("mnt", 0, 0, &f), -ENOENT);
  EXPECT_FALSE(f);
  EXPECT_EQ(node("mnt")->ref_cnt(), count);
}

TEST_F(Mount_tree_test, a_mounted_file_without_get_entry_is_not_a_directory)
{
  // Leaves get_entry as Be_file defines it, which is what has to yield -ENOTDIR.
  struct Plain : Be_file {};
  ASSERT_EQ(mount("plain", Ref_ptr<File>(new Plain)), 0);
  Ref_ptr<File> f;
  EXPECT_EQ(root_dir->openat("plain/x", 0, 0, &f), -ENOTDIR);
  EXPECT_FALSE(f);
}

}  // namespace
