// The rom namespace over temporary host directories, driven by namespace requests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/kernel.hpp"
#include "servers/dataspace.hpp"
#include "servers/rom_namespace.hpp"

using namespace Vqsim;
namespace fs = std::filesystem;

namespace {

// Builds a small tree of host files in two root directories, puts a Rom_namespace over both and
// checks its answers to query messages. A query either ends with label 0 and an object, or with
// label 0x20, a nested namespace and the unresolved rest of the name, which the caller then asks
// of that namespace. The helpers encode names and decode such replies, so tests can follow a path
// step by step. The tree is made afresh for each test and deleted afterwards, and some tests add
// files of their own before they query.
class RomNamespace : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/romns.XXXXXX";
    // mkdtemp writes the chosen name into the array, so it needs a writable buffer and not a
    // string literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = tmpl;
    first = base + "/first";
    second = base + "/second";
    outside = base + "/outside";
    write(first + "/greeter", "hello");
    // The same name exists in both roots with different text, which shows which root is asked
    // first. The tests directory also exists in both, but with different files, so its contents
    // have to be merged.
    write(first + "/shadow", "from first");
    write(first + "/tests/x", "X");
    write(first + "/tests/deep/y", "Y");
    write(second + "/shadow", "from second");
    write(second + "/extra", "E");
    write(second + "/tests/z", "Z");
    write(outside + "/secret", "secret");
    // A relative link target is resolved from the directory of the link, so this one leads to an
    // existing file outside the root. A refusal therefore cannot be explained by a dangling link.
    fs::create_symlink("../outside/secret", first + "/escape");
    fs::create_symlink("../outside", first + "/escape_dir");
    fs::create_symlink("greeter", first + "/alias");
    ns = std::make_shared<Rom_namespace>(std::vector<std::string>{first, second});
  }
  // Symbolic links are removed themselves and not followed, so the links out of the roots do no
  // harm here.
  void TearDown() override { fs::remove_all(base); }

  // Creates the parent directories on the way, so callers can name nested files directly. The
  // temporary stream closes at the end of its statement, and the file is complete when the
  // function returns.
  static void write(std::string const& path, std::string const& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  static Message request(std::uint32_t op, std::string_view name) {
    Message m;
    m.label = VQ_PROTO_NAMESPACE;
    m.put<std::uint32_t>(0, op);
    m.put<std::uint64_t>(8, name.size());
    std::memcpy(m.bytes() + 16, name.data(), name.size());
    // The name follows a 16-byte header without a terminator, and the size is rounded up to whole
    // words. For "greeter" that is (16 + 7 + 7) / 8 = 3 words.
    m.words = unsigned((16 + name.size() + 7) / 8);
    return m;
  }

  Message query(Kobject& obj, std::string_view name) {
    Message reply;
    Invoke_result r = k.invoke_object(obj, nullptr, request(0, name), reply, true);
    // Refused names must be answered as well: the error is in the label of a normal reply, not in
    // the status of the call.
    EXPECT_EQ(r.status, Invoke_result::Status::Reply);
    return reply;
  }
  Message query(std::string_view name) { return query(*ns, name); }

  static std::string contents(Kobject_ptr const& obj) {
    auto* ds = dynamic_cast<Dataspace*>(obj.get());
    // The marker text differs from the file contents the tests expect, so a wrong or null object
    // shows up as a failed comparison and not as a crash.
    if (!ds)
      return "<not a dataspace>";
    return std::string(reinterpret_cast<char const*>(ds->backing()->data()), ds->size());
  }
  static std::string remaining(Message const& m) {
    std::uint64_t n = m.get<std::uint64_t>(8);
    // The count is checked against the words received before the bytes are read. A rest of "x"
    // needs 17 bytes and fits the 24 bytes of a three-word reply.
    if (16 + n > m.words * 8u)
      return "<bad count>";
    return std::string(reinterpret_cast<char const*>(m.bytes()) + 16, n);
  }

  Kernel k{Kernel::Config{}};
  std::string base, first, second, outside;
  std::shared_ptr<Rom_namespace> ns;
};

TEST_F(RomNamespace, FilesBecomeReadOnlyDataspaces) {
  struct Case {
    char const* name;
    char const* text;
  } cases[] = {
      {"greeter", "hello"},
      {"shadow", "from first"},  // the first directory wins
      {"extra", "E"},            // only in the second
      {"alias", "hello"},        // a link that stays inside its directory
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Message r = query(c.name);
    EXPECT_EQ(r.label, 0);
    ASSERT_EQ(r.items, 1u);
    EXPECT_EQ(r.item[0].kind, Msg_item::Kind::Object);
    EXPECT_EQ(r.get<std::uint64_t>(8), 0u);  // nothing left to resolve
    ASSERT_NE(r.item[0].object, nullptr);
    EXPECT_EQ(r.item[0].object->protocol(), VQ_PROTO_DATASPACE);
    EXPECT_EQ(contents(r.item[0].object), c.text);
    EXPECT_EQ(static_cast<Dataspace&>(*r.item[0].object).rights(), unsigned(ds_flags_ro));
  }
}

TEST_F(RomNamespace, SameFileSameObject) {
  Kobject_ptr a = query("greeter").item[0].object;
  // The first object is still held while the second is fetched, so equal pointers mean a shared
  // object and not a reused address.
  Kobject_ptr b = query("greeter").item[0].object;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, Kobject_ptr(ns->open_file("greeter")));
  // The same file must be one object whether it is reached through the nested namespace or by its
  // full path from the top.
  Kobject_ptr x = query(*query("tests").item[0].object, "x").item[0].object;
  EXPECT_EQ(x, Kobject_ptr(ns->open_file("tests/x")));
}

TEST_F(RomNamespace, SubdirectoryIsANamespace) {
  Message r = query("tests");
  EXPECT_EQ(r.label, 0);
  ASSERT_EQ(r.items, 1u);
  ASSERT_NE(r.item[0].object, nullptr);
  EXPECT_EQ(r.item[0].object->protocol(), VQ_PROTO_NAMESPACE);
  EXPECT_EQ(query("tests").item[0].object, r.item[0].object);
  EXPECT_EQ(query("tests/").label, 0);
}

TEST_F(RomNamespace, PartialResolutionHandsBackTheRest) {
  struct Case {
    char const* name;
    char const* rest;
  } cases[] = {
      {"tests/x", "x"},
      {"tests/deep/y", "deep/y"},
      {"tests/z", "z"},  // the directory exists in both roots
      {"tests/missing", "missing"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Message r = query(c.name);
    // The first step resolves just the directory, so a missing file gets the same partial answer
    // here as an existing one. The error appears when the rest is sent on.
    EXPECT_EQ(r.label, 0x20);
    EXPECT_EQ(r.get<std::uint32_t>(0), 0u);
    EXPECT_EQ(remaining(r), c.rest);
    EXPECT_EQ(r.words, (16 + std::strlen(c.rest) + 7) / 8);
    ASSERT_EQ(r.items, 1u);
    ASSERT_NE(r.item[0].object, nullptr);
    EXPECT_EQ(r.item[0].object->protocol(), VQ_PROTO_NAMESPACE);
  }
}

TEST_F(RomNamespace, WalkToTheEnd) {
  struct Case {
    char const* name;
    char const* text;  // null: not found
  } cases[] = {
      {"tests/x", "X"},
      {"tests/z", "Z"},
      {"tests/deep/y", "Y"},
      {"tests/missing", nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Kobject_ptr at = ns;
    std::string rest = c.name;
    Message r;
    // For "tests/deep/y" the rest shrinks to "deep/y" and then to "y". The bound keeps a server
    // that repeats partial answers from hanging the test.
    for (int steps = 0; steps < 8; ++steps) {
      r = query(*at, rest);
      if (r.label != 0x20)
        break;
      // This keeps the nested namespace alive, because the next query overwrites the reply that
      // carried it.
      at = r.item[0].object;
      rest = remaining(r);
    }
    if (!c.text) {
      EXPECT_EQ(r.label, -2);
      continue;
    }
    ASSERT_EQ(r.label, 0);
    ASSERT_EQ(r.items, 1u);
    EXPECT_EQ(contents(r.item[0].object), c.text);
  }
}

// Entries are written as length, colon, name and newline, sorted by name. Names from both roots
// are merged, a name found twice appears once, and the links that leave the root are absent.
TEST_F(RomNamespace, Listing) {
  struct Case {
    char const* dir;  // "" for the top
    char const* text;
  } cases[] = {
      {"", "5:alias\n5:extra\n7:greeter\n6:shadow\n5:tests\n"},
      {"tests", "4:deep\n1:x\n1:z\n"},
      {"tests/deep", "1:y\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.dir);
    Kobject_ptr at = ns;
    std::string d = c.dir;
    // Asks for one path component at a time, so each reply must be complete: "tests/deep" becomes
    // a query for "tests" and then one for "deep". An empty path skips the loop and lists the top.
    for (std::size_t pos = 0; !d.empty();) {
      std::size_t s = d.find('/', pos);
      Message r = query(*at, d.substr(pos, s == std::string::npos ? s : s - pos));
      ASSERT_EQ(r.label, 0);
      at = r.item[0].object;
      if (s == std::string::npos)
        break;
      pos = s + 1;
    }
    Message r = query(*at, ".dirinfo");
    ASSERT_EQ(r.label, 0);
    ASSERT_EQ(r.items, 1u);
    EXPECT_EQ(contents(r.item[0].object), c.text);
  }
}

TEST_F(RomNamespace, RefusedNames) {
  std::string long_name(256, 'a');
  struct Case {
    std::string name;
    long label;
  } cases[] = {
      {"nothing", -2},
      {"..", -2},
      {".", -2},
      {"tests/..", -0x20},  // answered by the nested namespace, see below
      {"/greeter", -22},
      {"tests//x", -0x20},
      {std::string("gre\0eter", 8), -22},
      {"escape", -2},
      {"escape_dir", -2},
      {"greeter/x", -20},
      {".dirinfo/x", -20},
      {long_name, -36},
      {std::string(255, 'a'), -2},
  };
  // The -0x20 entries are a marker for this loop, not a label the server returns. The lengths 255
  // and 256 test both sides of the limit: the first is a legal name that does not exist, the
  // second is too long.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Message r = query(c.name);
    if (c.label == -0x20) {
      // The directory part resolves; the rest is refused where it arrives.
      ASSERT_EQ(r.label, 0x20);
      Message n = query(*r.item[0].object, remaining(r));
      EXPECT_LT(n.label, 0);
      EXPECT_EQ(n.items, 0u);
      continue;
    }
    EXPECT_EQ(r.label, c.label);
    EXPECT_EQ(r.items, 0u);
  }
  // open_file takes a whole path at once and reports failure as null. It must refuse the same
  // links and parent references, and also directories and the empty name.
  EXPECT_EQ(ns->open_file("escape"), nullptr);
  EXPECT_EQ(ns->open_file("escape_dir/secret"), nullptr);
  EXPECT_EQ(ns->open_file("tests/../greeter"), nullptr);
  EXPECT_EQ(ns->open_file("tests"), nullptr);
  EXPECT_EQ(ns->open_file(""), nullptr);
  EXPECT_NE(ns->open_file("tests/deep/y"), nullptr);
}

TEST_F(RomNamespace, MalformedRequests) {
  struct Case {
    char const* what;
    Message m;
    long label;
  };
  Message wrong_label = request(0, "greeter");
  wrong_label.label = VQ_PROTO_DATASPACE;
  Message no_words = request(0, "greeter");
  no_words.words = 0;
  // One word holds the operation but not the count that should follow it.
  Message op_only = request(0, "greeter");
  op_only.words = 1;
  Message count_too_big = request(0, "greeter");
  count_too_big.put<std::uint64_t>(8, 17);  // 3 words hold 8 name bytes
  Message count_huge = request(0, "greeter");
  // Adding the 16-byte header to this count wraps round to 15, which would look like a short name
  // if the sum were compared with the message size.
  count_huge.put<std::uint64_t>(8, ~std::uint64_t{0});
  Message empty = request(0, "");
  Case cases[] = {
      {"wrong protocol", wrong_label, -39},
      {"no words", no_words, -1001},
      {"no count", op_only, -1001},
      {"count beyond the words", count_too_big, -1001},
      {"huge count", count_huge, -1001},
      {"empty name", empty, -22},
      {"register", request(1, "new"), -13},
      {"unlink", request(3, "greeter"), -13},
      {"unknown op", request(2, "greeter"), -38},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Message reply;
    k.invoke_object(*ns, nullptr, c.m, reply, true);
    EXPECT_EQ(reply.label, c.label);
    EXPECT_EQ(reply.items, 0u);
  }
}

TEST_F(RomNamespace, LongRestStillFitsTheReply) {
  // A rest that could not be sent back with the item is resolved further by the server.
  std::string dir = first + "/tests";
  std::string name = "tests";
  for (int i = 0; i < 3; ++i) {
    std::string c(150, char('a' + i));
    dir += "/" + c;
    name += "/" + c;
  }
  write(dir + "/f", "F");
  name += "/f";
  // 488 name bytes and the 16-byte header make 504 bytes, or 63 words. The name built here has 460
  // bytes, so the request itself can be sent.
  ASSERT_LE(name.size(), 488u);
  Message r = query(name);
  ASSERT_EQ(r.label, 0x20);
  // The item in the reply costs two words on top of the text, so a rest has less room in the reply
  // than a name has in a request.
  EXPECT_LE(r.words + 2 * r.items, max_words);
  std::string rest = remaining(r);
  // How many components the server resolved is left open, but the rest must be a true suffix of
  // the name, with nothing lost or changed.
  EXPECT_TRUE(name.size() > rest.size() && name.compare(name.size() - rest.size(), rest.size(), rest) == 0);
  Kobject_ptr at = r.item[0].object;
  for (int steps = 0; steps < 8 && r.label == 0x20; ++steps) {
    r = query(*at, rest);
    if (r.label == 0x20) {
      at = r.item[0].object;
      rest = remaining(r);
    }
  }
  ASSERT_EQ(r.label, 0);
  EXPECT_EQ(contents(r.item[0].object), "F");
}

TEST_F(RomNamespace, UnreadableFileIsAnIoError) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  write(first + "/locked", "no");
  ::chmod((first + "/locked").c_str(), 0);
  // The file is found but cannot be opened, and this must be told apart from the -2 for a name
  // that does not exist.
  EXPECT_EQ(query("locked").label, -5);
}

}  // namespace

namespace {
// Host files in a --rom directory that must not be read as they are: a pipe (opening it
// would wait for a writer), a device (reading would never end) and a file larger than the
// rom serves (sparse: it costs no disk). These run as root as well.
TEST_F(RomNamespace, PipesDevicesAndHugeFilesAreNotServed) {
  ASSERT_EQ(::mkfifo((first + "/fifo").c_str(), 0600), 0);
  int fd = ::open((first + "/huge").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Extending an empty file leaves a hole, so the size is one byte over the limit without data
  // being written.
  ASSERT_EQ(::ftruncate(fd, off_t(Rom_namespace::max_file + 1)), 0);
  ::close(fd);
  // If mknod fails even as root, for instance in a restricted container, this is false and the
  // case is skipped. On Linux, device 1, 5 is /dev/zero.
  bool device = ::geteuid() == 0 && ::mknod((first + "/zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  struct {
    char const* name;
    long label;
  } const cases[] = {{"fifo", -2}, {"huge", -27}, {"zero", -2}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::strcmp(c.name, "zero") && !device)
      continue;  // only root makes device nodes
    EXPECT_EQ(query(c.name).label, c.label);
    EXPECT_EQ(ns->open_file(c.name), nullptr);
  }
  // The listing names only what can be opened.
  Message l = query(".dirinfo");
  ASSERT_EQ(l.label, 0);
  std::string text = contents(l.item[0].object);
  // The search includes the length prefix of the listing format, so it matches an entry of exactly
  // that name.
  EXPECT_EQ(text.find("4:fifo"), std::string::npos) << text;
  EXPECT_EQ(text.find("4:zero"), std::string::npos) << text;
}
}  // namespace
