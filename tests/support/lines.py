"""The lines the companions write, read back: `OLD -> NEW` and `NAME:
REASON`, with names quoted as POSIX shells read them (a plain name as it
stands, any other as $'...' with octal escapes)."""

import re

PLAIN = re.compile(rb"[\x21-\x7e]+")


def quote(name):
    """`name` (bytes) as the lines write it on POSIX."""
    special = b"'\"\\`$*?[]{}()<>|&;#~!"
    if name and all(0x21 <= byte <= 0x7E and byte not in special for byte in name):
        return name
    out = b"$'"
    for byte in name:
        if 0x20 <= byte <= 0x7E and byte not in b"'\\":
            out += bytes([byte])
        else:
            out += b"\\%03o" % byte
    return out + b"'"


def read_name(line, i):
    """The name that begins at line[i]; returns (name, index after it)."""
    if line.startswith(b"$'", i):
        out = bytearray()
        i += 2
        while line[i:i + 1] != b"'":
            if line[i:i + 1] == b"\\":
                out.append(int(line[i + 1:i + 4], 8))
                i += 4
            else:
                out.append(line[i])
                i += 1
        return bytes(out), i + 1
    match = PLAIN.match(line, i)
    end = match.end()
    # A plain name ends before ": " or " -> ", which it cannot hold
    # (a blank is never plain); a colon may end it.
    if line[end - 1:end] == b":" and line[end:end + 1] in (b" ", b""):
        end -= 1
    return line[i:end], end


def rename_lines(output, reasons_too=False):
    """[(old, new)] of the `OLD -> NEW` lines of `output` (bytes); with
    `reasons_too`, `NAME: REASON` lines may stand among them and are left
    out, else any other line is an error."""
    pairs = []
    for line in output.split(b"\n")[:-1] if output else []:
        old, i = read_name(line, 0)
        if reasons_too and line[i:i + 2] == b": ":
            continue
        assert line[i:i + 4] == b" -> ", line
        new, j = read_name(line, i + 4)
        assert j == len(line), line
        pairs.append((old, new))
    return pairs


def reason_lines(output):
    """[(name, reason)] of the `NAME: REASON` lines of `output`."""
    pairs = []
    for line in output.split(b"\n")[:-1] if output else []:
        name, i = read_name(line, 0)
        assert line[i:i + 2] == b": ", line
        pairs.append((name, line[i + 2:]))
    return pairs
