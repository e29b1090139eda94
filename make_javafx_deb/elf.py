"""ELF files: their architecture as Debian names it, and the symbol versions they define or need."""

import os
import re

from .debfile import tool_output
from .errors import Refusal


ELF_ARCHITECTURES = {(62, 1): "amd64", (183, 1): "arm64", (3, 1): "i386", (40, 1): "armhf",
                     (243, 1): "riscv64", (21, 1): "ppc64el", (22, 2): "s390x"}


GNU_TRIPLETS = {"amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu", "i386": "i686-linux-gnu",
                "armhf": "arm-linux-gnueabihf", "riscv64": "riscv64-linux-gnu",
                "ppc64el": "powerpc64le-linux-gnu", "s390x": "s390x-linux-gnu"}


def elf_header_architecture(header):
    """The Debian architecture of an ELF file from its first 20 bytes; "ELF machine N" for a
    machine without one; None for no ELF file."""
    if header[:4] != b"\x7fELF" or len(header) < 20:
        return None
    machine = int.from_bytes(header[18:20], "little" if header[5] == 1 else "big")
    return ELF_ARCHITECTURES.get((machine, header[5]), f"ELF machine {machine}")


def elf_architecture(path, content):
    architecture = elf_header_architecture(content)
    if architecture is None:
        raise Refusal(f"--launcher: {path} is not an ELF program")
    if architecture not in ELF_ARCHITECTURES.values():
        raise Refusal(f"--launcher: unknown {architecture} in {path}: give --arch")
    return architecture


def elf_file_architecture(path):
    with open(path, "rb") as f:
        return elf_header_architecture(f.read(20))


def host_architecture():
    return elf_file_architecture("/proc/self/exe")


def elf_files(folder):
    for path, _, files in os.walk(folder):
        for name in sorted(files):
            full = os.path.join(path, name)
            if not os.path.islink(full) and elf_file_architecture(full):
                yield full


def symbol_versions(path, section):
    """The symbol versions an ELF file defines ("definition") or needs, by library ("needs")."""
    out = tool_output(["readelf", "--wide", "--version-info", path])
    versions, library, inside = {}, None, False
    for line in out.splitlines():
        if line.startswith("Version "):
            inside = line.startswith(f"Version {section} section")
            continue
        file_match = re.search(r"File: (\S+)", line)
        name_match = re.search(r"Name: (\S+)", line)
        if inside and file_match:
            library = file_match.group(1)
        elif inside and name_match:
            versions.setdefault(library, set()).add(name_match.group(1))
    return versions
