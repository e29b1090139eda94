"""The module graph classes jlink generates into a runtime (jdk/internal/module/SystemModules$*),
made the same at every link.

jlink's system-modules plugin writes, in each such class, a method moduleReads() that first
stores the sets of module names that several modules read in local variables. It takes those
sets in the order of a hash set filled in the order of an immutable Set's iteration, which Java
salts at random at each start: where two of those sets fall into the same bucket, their order,
and so their local variables, change from one link to the next (Java 17; the code is the same
either way). The sets are put here in one order, that of their bytecode, and the references to
them numbered after it; the class keeps its length, so it is rewritten where it lies in the
runtime's image (stored uncompressed), and the image's index stays as it is."""

import mmap
import os
import struct
import tempfile

from .debfile import tool_output

# Instructions moduleReads() is made of, with their lengths; any other leaves the class as it is.
_LENGTHS = {0x01: 1, 0x59: 1, 0x53: 1, 0xb0: 1, 0x10: 2, 0x11: 3, 0x12: 2, 0x13: 3, 0x19: 2,
            0x3a: 2, 0xbd: 3, 0xb8: 3, 0xb9: 5}
_LENGTHS.update({op: 1 for op in range(0x02, 0x09)})  # iconst_m1 .. iconst_5
_LENGTHS.update({op: 1 for op in range(0x2a, 0x2e)})  # aload_0 .. aload_3
_LENGTHS.update({op: 1 for op in range(0x4b, 0x4f)})  # astore_0 .. astore_3
_POOL_SIZES = {1: None, 3: 4, 4: 4, 5: 8, 6: 8, 7: 2, 8: 2, 9: 4, 10: 4, 11: 4, 12: 4, 15: 3,
               16: 2, 17: 4, 18: 4, 19: 2, 20: 2}


def make_module_graph_stable(jimage, modules):
    """Rewrites the SystemModules classes of the image MODULES (a runtime's lib/modules) in one
    order. JIMAGE is the jimage tool of the JDK that linked it."""
    with tempfile.TemporaryDirectory(prefix="make-javafx-deb-jimage-") as scratch:
        tool_output([jimage, "extract", "--dir", scratch,
                     "--include", "regex:/java.base/jdk/internal/module/SystemModules\\$.*",
                     modules])
        folder = os.path.join(scratch, "java.base", "jdk", "internal", "module")
        rewrites = []
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), "rb") as f:
                generated = f.read()
            stable = stable_class(generated)
            if stable != generated:
                rewrites.append((name, generated, stable))
    if not rewrites:
        return
    with open(modules, "r+b") as f, mmap.mmap(f.fileno(), 0) as image:
        for name, generated, stable in rewrites:
            at = image.find(generated)
            if at < 0 or image.find(generated, at + 1) >= 0:
                raise RuntimeError(f"jlink: {name} is not stored once, uncompressed, in "
                                   f"{modules}")
            image[at:at + len(stable)] = stable


def stable_class(data):
    """DATA, a SystemModules class, with the shared sets of moduleReads() in one order; DATA
    itself when the method is not as jlink writes it or would change its length."""
    code_at, code_length = _method_code(data, "moduleReads")
    if code_at is None:
        return data
    code = data[code_at:code_at + code_length]
    stable = _stable_code(code)
    if stable is None or len(stable) != len(code):
        return data
    return data[:code_at] + stable + data[code_at + code_length:]


def _stable_code(code):
    instructions = []
    at = 0
    while at < len(code):
        length = _LENGTHS.get(code[at])
        if length is None:
            return None
        instructions.append(code[at:at + length])
        at += length
    # The shared sets first: each the code that makes it, then the store into its variable.
    blocks, block = [], b""
    for instruction in instructions:
        local = _local(instruction, 0x4b, 0x3a)
        if local is None:
            block += instruction
            continue
        blocks.append((block, local))
        block = b""
    body = block
    if not blocks or sorted(local for _, local in blocks) != list(range(1, len(blocks) + 1)):
        return None
    ordered = sorted(blocks)
    renumbered = {local: index for index, (_, local) in enumerate(ordered, 1)}
    out = b"".join(made + _variable(0x4b, 0x3a, index) for index, (made, _) in
                   enumerate(ordered, 1))
    at = 0
    while at < len(body):
        instruction = body[at:at + _LENGTHS[body[at]]]
        at += len(instruction)
        local = _local(instruction, 0x2a, 0x19)
        out += _variable(0x2a, 0x19, renumbered[local]) if local in renumbered else instruction
    return out


def _local(instruction, short_base, long_op):
    """The variable of an aload or astore (by the opcodes of its two forms), else None."""
    if short_base <= instruction[0] < short_base + 4:
        return instruction[0] - short_base
    if instruction[0] == long_op:
        return instruction[1]
    return None


def _variable(short_base, long_op, index):
    return bytes([short_base + index]) if index < 4 else bytes([long_op, index])


def _method_code(data, wanted):
    """(offset, length) of the code of the method WANTED in the class DATA, or (None, None)."""
    at = 10
    count = _u2(data, 8)
    utf8 = {}
    index = 1
    while index < count:
        tag = data[at]
        if tag == 1:
            length = _u2(data, at + 1)
            utf8[index] = data[at + 3:at + 3 + length]
            at += 3 + length
        elif tag in _POOL_SIZES:
            at += 1 + _POOL_SIZES[tag]
        else:
            return None, None
        index += 2 if tag in (5, 6) else 1
    at += 6
    at += 2 + 2 * _u2(data, at)  # interfaces
    for members in ("fields", "methods"):
        for _ in range(_u2(data, (at := at + 2) - 2)):
            name = utf8.get(_u2(data, at + 2))
            attributes = _u2(data, at + 6)
            at += 8
            for _ in range(attributes):
                length = struct.unpack_from(">I", data, at + 2)[0]
                if (members == "methods" and name == wanted.encode()
                        and utf8.get(_u2(data, at)) == b"Code"):
                    return at + 14, struct.unpack_from(">I", data, at + 10)[0]
                at += 6 + length
    return None, None


def _u2(data, at):
    return struct.unpack_from(">H", data, at)[0]
