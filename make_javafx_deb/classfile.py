"""Reading Java class files: the constant pool, the super class, what the code refers to, and
which static methods each method calls with which class constants loaded before."""

import struct


class NotAClass(Exception):
    """A file that is no class file, or one cut short."""


# Constant pool tags and the size of their entries after the tag; Long and Double take two slots.
_UTF8, _CLASS, _METHODREF, _INTERFACE_METHODREF, _NAME_AND_TYPE, _METHOD_TYPE = 1, 7, 10, 11, 12, 16
_SIZES = {3: 4, 4: 4, 5: 8, 6: 8, 7: 2, 8: 2, 9: 4, 10: 4, 11: 4, 12: 4, 15: 3, 16: 2, 17: 4,
          18: 4, 19: 2, 20: 2}
_DOUBLE_SLOT = (5, 6)

# The length of each instruction of fixed length, the opcode included; the others are 1 byte,
# but tableswitch, lookupswitch and wide, which are measured apart.
_LENGTHS = {0x10: 2, 0x11: 3, 0x12: 2, 0x13: 3, 0x14: 3, 0x84: 3, 0xa9: 2, 0xb9: 5, 0xba: 5,
            0xbc: 2, 0xc5: 4, 0xc8: 5, 0xc9: 5}
_LENGTHS.update({op: 2 for op in range(0x15, 0x1a)})  # iload .. aload
_LENGTHS.update({op: 2 for op in range(0x36, 0x3b)})  # istore .. astore
_LENGTHS.update({op: 3 for op in range(0x99, 0xa9)})  # if<cond> .. jsr
_LENGTHS.update({op: 3 for op in range(0xb2, 0xb9)})  # getstatic .. invokestatic
_LENGTHS.update({op: 3 for op in (0xbb, 0xbd, 0xc0, 0xc1, 0xc6, 0xc7)})
_LDC, _LDC_W, _INVOKESTATIC, _TABLESWITCH, _LOOKUPSWITCH, _WIDE, _IINC = (
    0x12, 0x13, 0xb8, 0xaa, 0xab, 0xc4, 0x84)


class _Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, count):
        if self.at + count > len(self.data):
            raise NotAClass("cut short")
        chunk = self.data[self.at:self.at + count]
        self.at += count
        return chunk

    def u1(self):
        return self.take(1)[0]

    def u2(self):
        return struct.unpack(">H", self.take(2))[0]

    def u4(self):
        return struct.unpack(">I", self.take(4))[0]


class Call:
    """A static call in a method: the method called and the classes loaded as constants
    (X.class) before it in the same method."""

    def __init__(self, owner, name, descriptor, class_constants):
        self.owner = owner
        self.name = name
        self.descriptor = descriptor
        self.class_constants = class_constants


class ClassFile:
    """Names are internal ones, as in the class file: java/lang/Object."""

    def __init__(self, data):
        reader = _Reader(data)
        if reader.take(4) != b"\xca\xfe\xba\xbe":
            raise NotAClass("no class file magic")
        reader.take(4)  # minor and major version
        self._pool = self._read_pool(reader)
        reader.u2()  # access flags
        self.name = self.class_name(reader.u2())
        super_index = reader.u2()
        self.super_name = self.class_name(super_index) if super_index else None
        reader.take(2 * reader.u2())  # interfaces
        self.field_descriptors = [descriptor for _, descriptor, _ in self._members(reader)]
        # name -> [Call, ...] of each method with code; descriptors of all methods
        self.calls = {}
        self.method_descriptors = []
        for name, descriptor, code in self._members(reader):
            self.method_descriptors.append(descriptor)
            if code is not None:
                self.calls.setdefault(name, []).extend(self._static_calls(code))

    def _read_pool(self, reader):
        pool = [None] * reader.u2()
        index = 1
        while index < len(pool):
            tag = reader.u1()
            if tag == _UTF8:
                pool[index] = (tag, reader.take(reader.u2()).decode("utf-8", "replace"))
            elif tag in _SIZES:
                pool[index] = (tag, reader.take(_SIZES[tag]))
            else:
                raise NotAClass(f"unknown constant pool tag {tag}")
            index += 2 if tag in _DOUBLE_SLOT else 1
        return pool

    def _entry(self, index, tag):
        entry = self._pool[index] if 0 < index < len(self._pool) else None
        if entry is None or entry[0] != tag:
            raise NotAClass(f"constant {index} is not of tag {tag}")
        return entry[1]

    def utf8(self, index):
        return self._entry(index, _UTF8)

    def class_name(self, index):
        return self.utf8(struct.unpack(">H", self._entry(index, _CLASS))[0])

    def method_ref(self, index):
        """(owner, name, descriptor) of a Methodref or InterfaceMethodref."""
        entry = self._pool[index] if 0 < index < len(self._pool) else None
        if entry is None or entry[0] not in (_METHODREF, _INTERFACE_METHODREF):
            return None
        owner, name_and_type = struct.unpack(">HH", entry[1])
        name, descriptor = struct.unpack(">HH", self._entry(name_and_type, _NAME_AND_TYPE))
        return self.class_name(owner), self.utf8(name), self.utf8(descriptor)

    def _members(self, reader):
        """(name, descriptor, code or None) of each field or method."""
        members = []
        for _ in range(reader.u2()):
            reader.u2()  # access flags
            name, descriptor = self.utf8(reader.u2()), self.utf8(reader.u2())
            code = None
            for _ in range(reader.u2()):
                attribute, length = self.utf8(reader.u2()), reader.u4()
                body = reader.take(length)
                if attribute == "Code" and length >= 8:
                    code_length = struct.unpack(">I", body[4:8])[0]
                    code = body[8:8 + code_length]
            members.append((name, descriptor, code))
        return members

    def _static_calls(self, code):
        calls, loaded, at = [], [], 0
        while at < len(code):
            op = code[at]
            if op in (_LDC, _LDC_W):
                index = code[at + 1] if op == _LDC else struct.unpack(">H", code[at + 1:at + 3])[0]
                entry = self._pool[index] if 0 < index < len(self._pool) else None
                if entry and entry[0] == _CLASS:
                    loaded.append(self.class_name(index))
            elif op == _INVOKESTATIC and at + 3 <= len(code):
                ref = self.method_ref(struct.unpack(">H", code[at + 1:at + 3])[0])
                if ref:
                    calls.append(Call(*ref, list(loaded)))
            at += self._length(code, at)
        return calls

    @staticmethod
    def _length(code, at):
        op = code[at]
        if op in (_TABLESWITCH, _LOOKUPSWITCH):
            start = at + 1 + (3 - at % 4)  # operands start at a multiple of four
            if start + (12 if op == _TABLESWITCH else 8) > len(code):
                raise NotAClass("switch cut short")
            if op == _TABLESWITCH:
                low, high = struct.unpack(">ii", code[start + 4:start + 12])
                return start + 12 + 4 * max(0, high - low + 1) - at
            pairs = struct.unpack(">i", code[start + 4:start + 8])[0]
            return start + 8 + 8 * max(0, pairs) - at
        if op == _WIDE:
            return 6 if at + 1 < len(code) and code[at + 1] == _IINC else 4
        return _LENGTHS.get(op, 1)

    def referenced_names(self):
        """Every text that names a type the class uses: class constants, and the descriptors of
        its fields, methods and of the members and method types it refers to."""
        names = [self.class_name(i) for i, entry in enumerate(self._pool)
                 if entry and entry[0] == _CLASS]
        for i, entry in enumerate(self._pool):
            if entry and entry[0] == _NAME_AND_TYPE:
                names.append(self.utf8(struct.unpack(">HH", entry[1])[1]))
            elif entry and entry[0] == _METHOD_TYPE:
                names.append(self.utf8(struct.unpack(">H", entry[1])[0]))
        return names + self.field_descriptors + self.method_descriptors


def read(data):
    """The class file of DATA; NotAClass when it is none."""
    try:
        return ClassFile(data)
    except (IndexError, struct.error, UnicodeDecodeError) as e:
        raise NotAClass(str(e)) from None
