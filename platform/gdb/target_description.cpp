#include "gdb/target_description.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace Vqsim::Gdb_regs {

namespace {

// The registers in gdb's numbering, which is their order in the target description: each row
// names `count` registers (a name with its number after it when there are several), their
// width, their type in the description, and where the first lives in a thread's context.
// `before` is the description's text ahead of the row: feature openings and type definitions.
struct Reg_row {
  char const* before;
  char const* name;
  unsigned count;
  unsigned bits;
  char const* type;
  std::size_t offset;
};

constexpr Reg_row rows[] = {
    {"<feature name=\"org.gnu.gdb.aarch64.core\">\n", "x", 31, 64, nullptr, offsetof(Cpu_context, x)},
    {"", "sp", 1, 64, "data_ptr", offsetof(Cpu_context, sp)},
    {"", "pc", 1, 64, "code_ptr", offsetof(Cpu_context, pc)},
    {"<flags id=\"cpsr_flags\" size=\"4\">\n"
     "<field name=\"SP\" start=\"0\" end=\"0\"/><field name=\"EL\" start=\"2\" end=\"3\"/>"
     "<field name=\"nRW\" start=\"4\" end=\"4\"/><field name=\"F\" start=\"6\" end=\"6\"/>"
     "<field name=\"I\" start=\"7\" end=\"7\"/><field name=\"A\" start=\"8\" end=\"8\"/>"
     "<field name=\"D\" start=\"9\" end=\"9\"/><field name=\"V\" start=\"28\" end=\"28\"/>"
     "<field name=\"C\" start=\"29\" end=\"29\"/><field name=\"Z\" start=\"30\" end=\"30\"/>"
     "<field name=\"N\" start=\"31\" end=\"31\"/>\n</flags>\n",
     "cpsr", 1, 32, "cpsr_flags", offsetof(Cpu_context, pstate)},
    {"</feature>\n"
     "<feature name=\"org.gnu.gdb.aarch64.fpu\">\n"
     "<vector id=\"v2d\" type=\"ieee_double\" count=\"2\"/><vector id=\"v2u\" type=\"uint64\" count=\"2\"/>"
     "<vector id=\"v2i\" type=\"int64\" count=\"2\"/><vector id=\"v4f\" type=\"ieee_single\" count=\"4\"/>"
     "<vector id=\"v4u\" type=\"uint32\" count=\"4\"/><vector id=\"v4i\" type=\"int32\" count=\"4\"/>"
     "<vector id=\"v8u\" type=\"uint16\" count=\"8\"/><vector id=\"v8i\" type=\"int16\" count=\"8\"/>"
     "<vector id=\"v16u\" type=\"uint8\" count=\"16\"/><vector id=\"v16i\" type=\"int8\" count=\"16\"/>"
     "<vector id=\"v1u\" type=\"uint128\" count=\"1\"/><vector id=\"v1i\" type=\"int128\" count=\"1\"/>\n"
     "<union id=\"vnd\"><field name=\"f\" type=\"v2d\"/><field name=\"u\" type=\"v2u\"/>"
     "<field name=\"s\" type=\"v2i\"/></union>\n"
     "<union id=\"vns\"><field name=\"f\" type=\"v4f\"/><field name=\"u\" type=\"v4u\"/>"
     "<field name=\"s\" type=\"v4i\"/></union>\n"
     "<union id=\"vnh\"><field name=\"u\" type=\"v8u\"/><field name=\"s\" type=\"v8i\"/></union>\n"
     "<union id=\"vnb\"><field name=\"u\" type=\"v16u\"/><field name=\"s\" type=\"v16i\"/></union>\n"
     "<union id=\"vnq\"><field name=\"u\" type=\"v1u\"/><field name=\"s\" type=\"v1i\"/></union>\n"
     "<union id=\"aarch64v\"><field name=\"d\" type=\"vnd\"/><field name=\"s\" type=\"vns\"/>"
     "<field name=\"h\" type=\"vnh\"/><field name=\"b\" type=\"vnb\"/><field name=\"q\" type=\"vnq\"/></union>\n",
     "v", 32, 128, "aarch64v", offsetof(Cpu_context, v)},
    {"", "fpsr", 1, 32, nullptr, offsetof(Cpu_context, fpsr)},
    {"", "fpcr", 1, 32, nullptr, offsetof(Cpu_context, fpcr)},
    {"</feature>\n<feature name=\"org.gnu.gdb.aarch64.tls\">\n", "tpidr", 1, 64, "data_ptr",
     offsetof(Cpu_context, tpidr_el0)},
};

// The number of the first register of row `i`.
constexpr unsigned first_of(std::size_t i) {
  unsigned n = 0;
  for (std::size_t k = 0; k < i; ++k)
    n += rows[k].count;
  return n;
}

static_assert(first_of(1) == sp && first_of(2) == pc && first_of(3) == cpsr && first_of(4) == v0 &&
              first_of(5) == fpsr && first_of(6) == fpcr && first_of(7) == tpidr &&
              first_of(std::size(rows)) == count, "the numbering the header states");
static_assert(sizeof(Cpu_context::pstate) == 4 && sizeof(Cpu_context::fpsr) == 4 &&
              sizeof(Cpu_context::fpcr) == 4 && sizeof(Cpu_context::v[0]) == 16, "widths of the rows");

std::string make_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>aarch64</architecture>\n";
  for (Reg_row const& r : rows) {
    x += r.before;
    for (unsigned i = 0; i < r.count; ++i) {
      x += std::string("<reg name=\"") + r.name + (r.count > 1 ? std::to_string(i) : "") + "\" bitsize=\"" +
           std::to_string(r.bits) + "\"";
      x += r.type ? std::string(" type=\"") + r.type + "\"/>\n" : "/>\n";
    }
  }
  return x + "</feature>\n</target>\n";
}

// Where register `reg` lives in a context, and how many of its bytes gdb sees; no place for a
// number beyond the table (read as eight zero bytes, written nowhere).
struct Slot {
  std::size_t offset;
  unsigned size;
  bool valid = true;
};

Slot slot(unsigned reg) {
  unsigned first = 0;
  for (Reg_row const& r : rows) {
    if (reg < first + r.count)
      return {r.offset + (reg - first) * (r.bits / 8), r.bits / 8};
    first += r.count;
  }
  return {0, 8, false};
}

}  // namespace

std::string_view target_xml() {
  static std::string const xml = make_xml();
  return xml;
}

unsigned size_of(unsigned reg) { return slot(reg).size; }

// The host is little-endian, as gdb's byte order for the registers is.
std::string get(Cpu_context const& c, unsigned reg) {
  Slot s = slot(reg);
  std::string bytes(s.size, '\0');
  if (s.valid)
    std::memcpy(bytes.data(), reinterpret_cast<char const*>(&c) + s.offset, s.size);
  return bytes;
}

// Bytes missing from a short value read as zero.
void set(Cpu_context& c, unsigned reg, std::string_view bytes) {
  Slot s = slot(reg);
  if (!s.valid)
    return;
  char* at = reinterpret_cast<char*>(&c) + s.offset;
  std::memset(at, 0, s.size);
  std::memcpy(at, bytes.data(), std::min<std::size_t>(bytes.size(), s.size));
}

}  // namespace Vqsim::Gdb_regs
