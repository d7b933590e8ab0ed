#!/usr/bin/env python3
"""Exact instruction profile of a program's start-up under vqrun, per function.

Usage: bench/profile_startup.py [--build build] [--program rom/bench/greeter_entry]
[--stop main] [--top 25] [--annotate NAME] [--json out.json] [--compare old.json]. The program runs in
build/host/vqrun with the virtual clock and the gdb stub; this script speaks the stub's
remote protocol itself and single-steps the one thread from the interpreter's first
instruction up to the first instruction of the stop function (main by default), counting
every program counter. At the stop it asks the stub for the loaded modules (host file and
load base) and maps each counted address to its function through the symbol tables of the
current build (aarch64-linux-gnu-nm). It prints the total (the same figure as
greeter.entry_to_main.instructions for the default program), the functions by instruction
count, and the modules; --annotate shows a function's instructions with their counts,
--json keeps the counts, --compare prints the change per function
against a kept profile. About 100k steps a minute.
"""

import argparse
import bisect
import json
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

PC_REGISTER = 32  # x0..x30, sp, pc in the stub's AArch64 target description


class Remote:
    """The gdb remote serial protocol, the few packets this needs."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.code = {}
        self.exclusive_runs = 0

    def _byte(self):
        while not self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the stub closed the connection")
            self.buf = chunk
        b, self.buf = self.buf[:1], self.buf[1:]
        return b

    def send(self, payload):
        data = payload.encode()
        packet = b"$" + data + b"#" + b"%02x" % (sum(data) & 0xFF)
        self.sock.sendall(packet)

    def reply(self):
        while True:
            b = self._byte()
            if b == b"$":
                break
            # '+' acknowledgements and anything else before a packet are skipped.
        body = bytearray()
        while True:
            b = self._byte()
            if b == b"#":
                break
            body += b
        self._byte()
        self._byte()
        self.sock.sendall(b"+")
        return body.decode(errors="replace")

    def ask(self, payload):
        self.send(payload)
        return self.reply()

    def pc(self):
        r = self.ask("p%x" % PC_REGISTER)
        if len(r) != 16:
            raise RuntimeError("unexpected register reply %r" % r)
        return struct.unpack("<Q", bytes.fromhex(r))[0]

    def read_words(self, addr, n):
        r = self.ask("m%x,%x" % (addr, 4 * n))
        if not r or r[0] == "E":
            return []
        data = bytes.fromhex(r)
        return [struct.unpack_from("<I", data, 4 * i)[0] for i in range(len(data) // 4)]

    def read32(self, addr):
        # Code does not change under a running program here: each address is read once.
        if addr not in self.code:
            w = self.read_words(addr, 1)
            self.code[addr] = w[0] if w else None
        return self.code[addr]

    def xfer(self, obj):
        out, offset = "", 0
        while True:
            r = self.ask("qXfer:%s:read::%x,%x" % (obj, offset, 0xFFF))
            if not r or r[0] not in "lm":
                raise RuntimeError("qXfer %s: %r" % (obj, r))
            out += r[1:]
            offset += len(r) - 1
            if r[0] == "l":
                return out


# A step between a load-exclusive and its store-exclusive clears the exclusive monitor, so
# that the store fails and the loop around them never ends while it is single-stepped. Such
# a sequence runs at full speed up to the instruction after the store, or to where a branch
# leaves it before the store, and its instructions are counted along the straight path
# there: with one thread the store succeeds at the first try.
def is_load_exclusive(insn):
    return (insn & 0x3F800000) == 0x08000000 and insn & (1 << 22)


def is_store_exclusive(insn):
    return (insn & 0x3F800000) == 0x08000000 and not insn & (1 << 22)


def sign(v, bits):
    return v - (1 << bits) if v & (1 << (bits - 1)) else v


def branch_target(insn, at):
    """Target of a direct branch at `at`, or None for any other instruction."""
    if (insn & 0xFF000010) == 0x54000000:  # b.cond
        return at + 4 * sign((insn >> 5) & 0x7FFFF, 19)
    if (insn & 0x7E000000) == 0x34000000:  # cbz, cbnz
        return at + 4 * sign((insn >> 5) & 0x7FFFF, 19)
    if (insn & 0x7E000000) == 0x36000000:  # tbz, tbnz
        return at + 4 * sign((insn >> 5) & 0x3FFF, 14)
    if (insn & 0xFC000000) == 0x14000000:  # b
        return at + 4 * sign(insn & 0x3FFFFFF, 26)
    return None


def exclusive_sequence(remote, pc):
    """{stop address: instructions from pc to it} when pc is at a load-exclusive."""
    insn = remote.read32(pc)
    if insn is None or not is_load_exclusive(insn):
        return None
    words = remote.read_words(pc, 16)
    store = next((i for i, w in enumerate(words) if is_store_exclusive(w)), None)
    if store is None:
        raise RuntimeError("no store-exclusive after the load-exclusive at %#x" % pc)
    stops = {pc + 4 * (store + 1): store + 1}
    for i in range(store):
        t = branch_target(words[i], pc + 4 * i)
        if t is not None and not pc <= t <= pc + 4 * store:
            stops.setdefault(t, i + 1)
    return stops

def run_exclusive(remote, pc, exits):
    remote.exclusive_runs += 1
    for at in exits:
        remote.ask("Z0,%x,4" % at)
    reply = remote.ask("c")
    for at in exits:
        remote.ask("z0,%x,4" % at)
    end = remote.pc()
    if not reply.startswith("T05") or end not in exits:
        raise RuntimeError("the exclusive sequence at %#x ended at %#x: %s" % (pc, end, reply))
    return [pc + 4 * i for i in range(exits[end])]


def symbols(path, nm):
    """Sorted (address, size, name) of the functions of an ELF file."""
    out = subprocess.run([nm, "-S", "-n", "--defined-only", path], capture_output=True, text=True).stdout
    syms = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "TtWwi":
            syms.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
        elif len(parts) == 3 and parts[1] in "TtWwi":
            syms.append((int(parts[0], 16), 0, parts[2]))
    syms.sort()
    return syms


def load_span(path):
    """Lowest and highest link-time address of the PT_LOAD segments, and the ELF type."""
    with open(path, "rb") as f:
        data = f.read(64)
        if data[:4] != b"\x7fELF":
            raise RuntimeError("%s is not an ELF file" % path)
        e_type = struct.unpack_from("<H", data, 16)[0]
        phoff = struct.unpack_from("<Q", data, 32)[0]
        phentsize, phnum = struct.unpack_from("<HH", data, 54)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    lo, hi = None, 0
    for i in range(phnum):
        p_type, _, _, vaddr, _, _, memsz, _ = struct.unpack_from("<IIQQQQQQ", table, i * phentsize)
        if p_type == 1:
            lo = vaddr if lo is None else min(lo, vaddr)
            hi = max(hi, vaddr + memsz)
    return lo or 0, hi, e_type


class Module:
    def __init__(self, name, path, base, nm):
        self.name, self.path, self.base = name, path, base
        lo, hi, _ = load_span(path)
        self.start, self.end = base + lo, base + hi
        self.syms = symbols(path, nm)
        self.addrs = [s[0] for s in self.syms]

    def function(self, pc):
        off = pc - self.base
        i = bisect.bisect_right(self.addrs, off) - 1
        # A symbol without a size covers everything up to the next one.
        while i >= 0:
            addr, size, name = self.syms[i]
            if size == 0 or off < addr + size:
                return name
            i -= 1
        return "?"


def host_file(build, name):
    """The build's file for a rom path such as rom/libc.so (the trees vqrun serves)."""
    if os.path.isfile(name):
        return name
    rel = name[4:] if name.startswith("rom/") else name.lstrip("/")
    for tree in ("rom", "rom-ld"):
        p = os.path.join(build, tree, rel)
        if os.path.isfile(p):
            return p
    return None


def stop_address(path, function, nm):
    for addr, _, name in symbols(path, nm):
        if name == function:
            return addr
    raise RuntimeError("%s has no function %s" % (path, function))


def start_vqrun(build, program, env):
    cmd = [os.path.join(build, "host", "vqrun"), "--clock", "virtual", "--gdb", "0", "--rom",
           os.path.join(build, "rom-ld")]
    for e in env:
        cmd += ["-E", e]
    cmd.append(program)
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        m = re.search(r"waiting for gdb on 127\.0\.0\.1:(\d+)", line)
        if m:
            # The rest of its output (the end of the run) is read on, so that it never blocks.
            threading.Thread(target=proc.stderr.read, daemon=True).start()
            return proc, int(m.group(1))
    raise RuntimeError("vqrun did not open its gdb port: %s" % " ".join(cmd))


def profile(args):
    program_file = host_file(args.build, args.program)
    if not program_file:
        raise RuntimeError("no file for %s in %s/rom" % (args.program, args.build))
    if load_span(program_file)[2] != 2:
        raise RuntimeError("%s is position-independent: its stop address is not known in advance"
                           % program_file)
    stop = stop_address(program_file, args.stop, args.nm)

    proc, port = start_vqrun(args.build, args.program, args.env)
    counts = {}
    try:
        r = Remote(port)
        r.ask("?")
        pc = r.pc()
        steps = 0
        began = time.time()
        while pc != stop:
            if steps > args.limit:
                raise RuntimeError("more than %d instructions without reaching %s" % (args.limit, args.stop))
            sequence = exclusive_sequence(r, pc)
            if sequence:
                path = run_exclusive(r, pc, sequence)
            else:
                path = [pc]
                reply = r.ask("s")
                if not reply.startswith("T05"):
                    raise RuntimeError("the program stopped otherwise at %#x: %s" % (pc, reply))
            for at in path:
                counts[at] = counts.get(at, 0) + 1
            steps += len(path)
            pc = r.pc()
            if args.verbose and steps // 10000 != (steps - len(path)) // 10000:
                print("%d instructions, %.0f s" % (steps, time.time() - began), file=sys.stderr)
        libs = ET.fromstring(r.xfer("libraries-svr4"))
        if args.verbose:
            print("%d exclusive sequences run through" % r.exclusive_runs, file=sys.stderr)
        try:
            r.send("k")
        except OSError:
            pass
    finally:
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    modules = [Module(args.program, program_file, 0, args.nm)]
    for lib in libs.findall("library"):
        name = lib.get("name")
        path = name if os.path.isfile(name) else host_file(args.build, name)
        if path:
            modules.append(Module(os.path.basename(name), path, int(lib.get("l_addr"), 16), args.nm))
    return counts, modules


def annotate(counts, modules, pattern, objdump):
    """The disassembly of the functions whose name contains `pattern`, with the count of
    each instruction."""
    for m in modules:
        for addr, size, name in m.syms:
            if pattern not in name or not size:
                continue
            hits = sum(counts.get(m.base + a, 0) for a in range(addr, addr + size, 4))
            if not hits:
                continue
            print("\n%s in %s: %d instructions" % (name, m.name, hits))
            out = subprocess.run([objdump, "-d", "--no-show-raw-insn", "--start-address=%#x" % addr,
                                  "--stop-address=%#x" % (addr + size), m.path],
                                 capture_output=True, text=True).stdout
            for line in out.splitlines():
                mm = re.match(r"\s*([0-9a-f]+):\s+(.*)", line)
                if mm:
                    n = counts.get(m.base + int(mm.group(1), 16), 0)
                    print("%8s  %s: %s" % (n or "", mm.group(1), mm.group(2)))


def aggregate(counts, modules):
    funcs, mods = {}, {}
    for pc, n in counts.items():
        m = next((m for m in modules if m.start <= pc < m.end), None)
        key = (m.name if m else "?", m.function(pc) if m else "%#x" % pc)
        funcs[key] = funcs.get(key, 0) + n
        mods[key[0]] = mods.get(key[0], 0) + n
    return funcs, mods


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--program", default="rom/bench/greeter_entry")
    ap.add_argument("--stop", default="main", help="function of the program to stop at")
    ap.add_argument("--top", type=int, default=25)
    ap.add_argument("--json", help="write the profile (functions and modules) to this file")
    ap.add_argument("--compare", help="a profile written by --json to compare with")
    ap.add_argument("--annotate", action="append", default=[], metavar="NAME",
                    help="also show the instructions of the functions whose name contains NAME")
    ap.add_argument("--nm", default="aarch64-linux-gnu-nm")
    ap.add_argument("--objdump", default="aarch64-linux-gnu-objdump")
    ap.add_argument("-E", dest="env", action="append", default=[], help="NAME=VALUE for the program")
    ap.add_argument("--limit", type=int, default=5_000_000, help="most instructions to step")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()

    counts, modules = profile(args)
    funcs, mods = aggregate(counts, modules)
    total = sum(counts.values())
    print("instructions %d (to %s of %s)" % (total, args.stop, args.program))
    old = {}
    if args.compare:
        with open(args.compare) as f:
            old = {(e["module"], e["function"]): e["instructions"] for e in json.load(f)["functions"]}
    ranked = sorted(funcs.items(), key=lambda kv: -kv[1])
    print("%10s %6s  %-14s %s" % ("instr", "%", "module", "function") + ("   (before)" if old else ""))
    for (mod, fn), n in ranked[: args.top]:
        line = "%10d %5.1f%%  %-14s %s" % (n, 100.0 * n / total, mod, fn)
        if old:
            line += "   (%d)" % old.get((mod, fn), 0)
        print(line)
    print("modules:")
    for mod, n in sorted(mods.items(), key=lambda kv: -kv[1]):
        print("%10d %5.1f%%  %s" % (n, 100.0 * n / total, mod))
    if old:
        gone = sorted(((k, v) for k, v in old.items() if k not in funcs), key=lambda kv: -kv[1])
        for (mod, fn), n in gone[:10]:
            print("%10d -> 0  %-14s %s" % (n, mod, fn))
    for pattern in args.annotate:
        annotate(counts, modules, pattern, args.objdump)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"program": args.program, "stop": args.stop, "instructions": total,
                       "functions": [{"module": m, "function": fn, "instructions": n}
                                     for (m, fn), n in ranked],
                       "modules": mods,
                       "pcs": {"%x" % pc: n for pc, n in sorted(counts.items())}}, f, indent=1)


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, EOFError, OSError) as e:
        print("profile_startup: %s" % e, file=sys.stderr)
        sys.exit(1)
