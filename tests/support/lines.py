"""The lines the companions write, read back: each names an entry as the
platform's shell would quote it, then says what is, or would be, done.

    OLD -> NEW                                    a rename
    NAME: REASON                                  left alone, and why
    NAME: cannot be known beforehand (WHY)        only trying would show

Names are bytes. POSIX quoting: a name of plain bytes as it is, any other as
$'...' with \\ooo escapes (in a UTF-8 locale, printable characters as they
are); Windows quoting: in double quotes where needed, a double quote
doubled."""

import re

RENAME = "rename"
REASON = "reason"
UNKNOWABLE = "unknowable"

_UNKNOWABLE = re.compile(rb"^cannot be known beforehand \((.*)\)$", re.S)


def _posix_name(line, start):
    """(name, end) of the name at `start`: $'...' or plain bytes up to a
    space (a plain name holds no space)."""
    if line.startswith(b"$'", start):
        name = bytearray()
        i = start + 2
        while line[i:i + 1] != b"'":
            if line[i:i + 1] == b"\\":
                name.append(int(line[i + 1:i + 4], 8))
                i += 4
            else:
                name.append(line[i])
                i += 1
            if i >= len(line):
                raise ValueError("unterminated $'...' in %r" % line)
        return bytes(name), i + 1
    end = line.find(b" ", start)
    end = len(line) if end < 0 else end
    return line[start:end], end


def _windows_name(line, start):
    """(name, end) of a name in cmd's quoting: "..." with "" for a quote,
    or bytes up to a space."""
    if line.startswith(b'"', start):
        name = bytearray()
        i = start + 1
        while True:
            if i >= len(line):
                raise ValueError("unterminated quotes in %r" % line)
            if line[i:i + 1] == b'"':
                if line[i + 1:i + 2] == b'"':
                    name.append(0x22)
                    i += 2
                    continue
                return bytes(name), i + 1
            name.append(line[i])
            i += 1
    end = line.find(b" ", start)
    end = len(line) if end < 0 else end
    return line[start:end], end


def parse_line(line, windows=False):
    """(kind, name, rest) of one line without its line feed: for a rename
    rest is the new name, for a reason its text, for an unknowable line why."""
    read_name = _windows_name if windows else _posix_name
    name, end = read_name(line, 0)
    if line.startswith(b" -> ", end):
        new, new_end = read_name(line, end + 4)
        if new_end != len(line):
            raise ValueError("text after the new name in %r" % line)
        return RENAME, name, new
    if not line.startswith(b": ", end):
        # A plain name runs up to the space after its colon.
        if not name.endswith(b":") or line[end:end + 1] != b" ":
            raise ValueError("neither a rename nor a reason: %r" % line)
        name, end = name[:-1], end - 1
    rest = line[end + 2:]
    unknowable = _UNKNOWABLE.match(rest)
    if unknowable:
        return UNKNOWABLE, name, unknowable.group(1)
    return REASON, name, rest


def parse_output(output, windows=False):
    """Every line of `output`, each ended by a line feed, parsed."""
    if output and not output.endswith(b"\n"):
        raise ValueError("the output does not end with a line feed: %r" % output[-40:])
    lines = output.split(b"\n")[:-1] if output else []
    return [parse_line(line, windows) for line in lines]


# The reasons that the options give: they leave the exit status 0.
AS_THE_RULES_SAY = (b"protected: holds small letters; -f renames it",
                    b"a directory; -d or -D renames it", b"already so named",
                    b"hidden: left alone without -a",
                    b"a version-control folder: left alone without -a",
                    b"matches an --exclude pattern: left alone")


def exit_status(parsed):
    """The exit status the parsed lines call for."""
    kinds = [(kind, rest) for kind, _, rest in parsed]
    if any(kind == REASON and rest not in AS_THE_RULES_SAY for kind, rest in kinds):
        return 2
    if any(kind == UNKNOWABLE for kind, _ in kinds):
        return 3
    return 0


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


def rename_lines(output, reasons_too=False):
    """[(old, new)] of the `OLD -> NEW` lines of `output` (bytes); with
    `reasons_too`, `NAME: ...` lines may stand among them and are left out,
    else any other line is an error."""
    pairs = []
    for kind, name, rest in parse_output(output):
        if kind == RENAME:
            pairs.append((name, rest))
        else:
            assert reasons_too, (kind, name, rest)
    return pairs


def reason_lines(output):
    """[(name, text after ": ")] of the `NAME: ...` lines of `output`."""
    pairs = []
    for kind, name, rest in parse_output(output):
        assert kind != RENAME, (name, rest)
        if kind == UNKNOWABLE:
            rest = b"cannot be known beforehand (" + rest + b")"
        pairs.append((name, rest))
    return pairs
