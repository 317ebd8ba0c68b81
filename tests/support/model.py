"""lowren's rules, written from its documented behaviour and independent of
its code, for the tests of both builds to compare the program with: letter
case, the order of a pattern's matches, the new name, the option scan, the
usage text and the out-of-memory message, and a model of a whole run of
the POSIX build over a real directory.

Names are bytes. Only A-Z and a-z change case; every other byte stays as
it is."""

import os

# The bytes that separate a path's components: "/" on POSIX; on Windows "\",
# "/" and ":" (after a drive letter).
POSIX_SEPARATORS = b"/"
WINDOWS_SEPARATORS = b"\\/:"

# The 57 bytes the program writes to standard error when memory runs out
# while the argument vector is built.
OUT_OF_MEMORY = b"\r\nruntime error R6008\r\n- not enough space for arguments\r\n"


# ---- Letter case ----

_CAPITALS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
_SMALL = _CAPITALS.lower()
_TO_LOWER = (bytes.maketrans(_CAPITALS.encode(), _SMALL.encode()),
             str.maketrans(_CAPITALS, _SMALL))
_TO_UPPER = (bytes.maketrans(_SMALL.encode(), _CAPITALS.encode()),
             str.maketrans(_SMALL, _CAPITALS))


def lower(name):
    """`name` with A-Z as a-z. Bytes are taken one by one; text (str) is
    taken a character at a time, as a name in a code page of two-byte
    characters must be, whose second bytes may look like letters."""
    return name.translate(_TO_LOWER[isinstance(name, str)])


def upper(name):
    """`name` with a-z as A-Z, like lower."""
    return name.translate(_TO_UPPER[isinstance(name, str)])


def has_lower(name):
    """True when `name` holds a small letter a-z: a name somebody gave lower
    or mixed case, protected unless -f."""
    return any(0x61 <= byte <= 0x7A for byte in name)


# ---- The order of one pattern's matches ----

def fold_byte(byte):
    return byte + 32 if 0x41 <= byte <= 0x5A else byte


def compare_names(a, b):
    """Byte by byte, A-Z folded onto a-z, unsigned; the end of a string
    counts as a NUL byte below every other byte. -1, 0 or 1."""
    folded_a, folded_b = lower(a), lower(b)
    return (folded_a > folded_b) - (folded_a < folded_b)


def exchange_sort(texts):
    """The ordering of one pattern's matches, literally: for every i < j in
    turn, exchange the two when the later one compares below the earlier."""
    texts = list(texts)
    for i in range(len(texts) - 1):
        for j in range(i + 1, len(texts)):
            if compare_names(texts[j], texts[i]) < 0:
                texts[i], texts[j] = texts[j], texts[i]
    return texts


# ---- Matching (the POSIX build's directory search) ----

def glob_match(pattern, name):
    """"*" any run of bytes, "?" one byte, ASCII letters without case."""
    # matched[j]: pattern[:j] matches the part of the name read so far.
    matched = [True] + [False] * len(pattern)
    for j in range(1, len(pattern) + 1):
        matched[j] = matched[j - 1] and pattern[j - 1] == ord("*")
    for byte in name:
        row = [False] * (len(pattern) + 1)
        for j in range(1, len(pattern) + 1):
            p = pattern[j - 1]
            if p == ord("*"):
                row[j] = row[j - 1] or matched[j]
            elif p == ord("?") or fold_byte(p) == fold_byte(byte):
                row[j] = matched[j - 1]
        matched = row
    return matched[len(pattern)]


def wildcard_match(pattern, name):
    # A pattern ending in ".*" also matches the name without that part.
    return glob_match(pattern, name) or (
        pattern.endswith(b".*") and glob_match(pattern[:-2], name))


# ---- The new name ----

def final_name_start(name, separators=POSIX_SEPARATORS):
    """Where the final name of `name` begins: after the last separator that
    is followed by anything but separators, so trailing separators go with
    it. The length of `name` when it has no final name: nothing but
    separators, or a component that ends in a colon (a drive)."""
    start = 0
    for i in range(len(name) - 1):
        if name[i] in separators and name[i + 1] not in separators:
            start = i + 1
    end = start
    while end < len(name) and name[end] not in separators:
        end += 1
    if end == start or name[end:end + 1] == b":":
        return len(name)
    return start


def new_name(name, is_directory=False, mode=0, separators=POSIX_SEPARATORS):
    """The name the program asks for `name`: the prefix as written and the
    final name in lower case; under -D (`mode` 2) a directory named without
    a prefix gets its first byte in upper case."""
    start = final_name_start(name, separators)
    result = name[:start] + lower(name[start:])
    if is_directory and mode == 2 and start == 0:
        result = upper(result[:1]) + result[1:]
    return result


def allowed_names(name, is_directory, force, mode):
    """The names an entry called `name` (one component) may have after a
    run with -f (`force`) and -d or -D (`mode` 1 or 2): its own, or one it
    may be asked to take. Under -D a directory named through a prefix gets
    no capital."""
    lowered = lower(name)
    if is_directory:
        if mode == 0:
            return {name}
        return {name, lowered, upper(lowered[:1]) + lowered[1:]} if mode == 2 else {name, lowered}
    return {name} if (not force and has_lower(name)) else {name, lowered}


# ---- Option scan and usage text ----

def parse_options(vector):
    """(result, force_rename, directory_mode); result 2 asks for the usage
    text, else the names begin at vector[result + 1]."""
    if len(vector) < 2:
        return 2, 0, 0
    group = vector[1]
    if group[:1] not in (b"-", b"/"):
        return 0, 0, 0
    force = mode = 0
    for letter in group:
        letter = bytes([letter])
        if letter == b"-":
            pass
        elif letter == b"f":
            force = 1
        elif letter == b"d":
            mode = 1
        elif letter == b"D":
            mode = 2
        else:
            return 2, force, mode
    return 1, force, mode


_USAGE_AFTER_NAME = [
    b" [-options] filename(s)",
    b"",
    b"The f option disables the case protecting mode. That means",
    b"that the program will rename files having lower letters in",
    b"their name, something it avoids normally.",
    b"",
    b"The d option specifies that the program must rename",
    b"directories too.",
    b"",
    b"The D option specifies that the program must rename",
    b"directories too and will use a upper case letter for",
    b"the first letter of the directories name.",
    b"",
    b"Filenames may be wildcards.",
]


def usage_text(program_name, text_mode=False):
    """The usage text naming `program_name` (bytes or str), nothing after
    its last line. With `text_mode`, as the Windows build's standard output
    writes it: each line feed, the program name's own included, as CR LF."""
    text = b"\nUsage " + os.fsencode(program_name) + b"\n".join(_USAGE_AFTER_NAME)
    return text.replace(b"\n", b"\r\n") if text_mode else text


# ---- A whole run of the POSIX build over a real directory ----

# The longest argument the POSIX build handles (PATH_MAX less its NUL); a
# longer one is passed over.
LONGEST_NAME = 4095


def expand_pattern(text, cwd):
    """The arguments that stand for `text` (which holds "*" or "?"): its
    matches in the directory `cwd`, sorted, or the text itself."""
    first_wildcard = min(i for i in (text.find(b"*"), text.find(b"?")) if i >= 0)
    p = first_wildcard
    while p > 0 and text[p] not in b"\\/:":
        p -= 1
    # Only a "/" (or no separator at all) before the first wildcard and no
    # "/" after it make a pattern this platform's search can take.
    if text[p] in b"\\:" or b"/" in text[first_wildcard:]:
        return [text]
    prefix = text[:p + 1] if text[p] == ord("/") else b""
    cwd = os.fsencode(cwd)
    try:
        with os.scandir(os.path.join(cwd, prefix) if prefix else cwd) as listing:
            names = [entry.name for entry in listing]  # the order readdir reports
    except OSError:
        return [text]
    part = text[len(prefix):]
    matches = [prefix + name for name in names
               if name not in (b".", b"..") and wildcard_match(part, name)]
    return exchange_sort(matches) if matches else [text]


def expand_arguments(argv, cwd):
    """The vector the program works on: every element, argv[0] included,
    that holds a wildcard is replaced by its matches."""
    vector = []
    for text in argv:
        text = os.fsencode(text)
        vector += expand_pattern(text, cwd) if (b"*" in text or b"?" in text) else [text]
    return vector


# The rename pass runs over an in-memory tree in the form of the black-box
# harness's read_tree: "a/b" -> content bytes, or None for a directory.
# Symbolic links and ".." are not modelled.

def lookup(tree, text):
    """(path in the tree, is a directory) for the name `text`, or None when
    lstat would fail."""
    if text == b"" or text.startswith(b"/"):
        return None
    pieces = text.split(b"/")
    parts = [piece for piece in pieces if piece not in (b"", b".")]
    if b".." in parts:
        raise NotImplementedError("names with .. are not modelled")
    path = b"/".join(parts)
    if path == b"":
        return b"", True  # the current directory
    if path not in tree:
        return None
    is_directory = tree[path] is None
    # "FILE/" or "FILE/." name a directory that is not there.
    if pieces[-1] != parts[-1] and not is_directory:
        return None
    return path, is_directory


def rename_in_tree(tree, old_text, new_text, path):
    """A rename that never replaces a different entry."""
    if old_text == new_text:
        return
    parts = [piece for piece in new_text.split(b"/") if piece not in (b"", b".")]
    target = b"/".join(parts)
    if target in tree:
        return
    for key in [key for key in tree if key == path or key.startswith(path + b"/")]:
        tree[target + key[len(path):]] = tree.pop(key)


def rename_step(tree, text, force, mode):
    if len(text) > LONGEST_NAME or b"*" in text or b"?" in text:
        return
    found = lookup(tree, text)
    if found is None:
        return
    path, is_directory = found
    if is_directory and mode == 0:
        return
    if not is_directory and not force and has_lower(text):
        return
    rename_in_tree(tree, text, new_name(text, is_directory, mode), path)


def run(argv, cwd, program_name, tree):
    """What a run of the program with `argv` (after argv[0]) in `cwd`, whose
    tree is `tree` (read_tree's form), prints, returns and leaves behind:
    (stdout, status, tree afterwards, (force, mode))."""
    vector = expand_arguments([program_name] + list(argv), cwd)
    tree = dict(tree)
    result, force, mode = parse_options(vector)
    if result == 2:
        return usage_text(vector[0]), 1, tree, (force, mode)
    for text in vector[result + 1:]:
        rename_step(tree, text, force, mode)
    return b"", 0, tree, (force, mode)


# ---- lowren-tree: the same rules, applied to each entry's own name ----

def tree_new_name(name, is_directory, force, mode):
    """The name lowren-tree gives an entry called `name` (its own name, one
    component: no directory part protects it, and * and ? are bytes like
    any other), or None when the rules pass it over: a directory without
    -d or -D (`mode` 0), or a file whose name holds a small letter without
    -f (`force`). Under -D (`mode` 2) a directory's first byte is raised."""
    if is_directory:
        if mode == 0:
            return None
        lowered = lower(name)
        return upper(lowered[:1]) + lowered[1:] if mode == 2 else lowered
    if not force and has_lower(name):
        return None
    return lower(name)
