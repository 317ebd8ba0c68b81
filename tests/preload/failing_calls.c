/* A library to preload (LD_PRELOAD) in front of the C library's: it makes
 * chosen file system calls of the program fail with a chosen error, or
 * report another file system type, so that paths which only other file
 * systems or rare errors would take run on any machine.
 *
 *   FAILING_CALLS_RULES  rules separated by blanks, each
 *                          CALL[:NAME]=RESULT[@N]
 *     CALL    renameat2, renameat, linkat, unlinkat, mkdirat, openat,
 *             fstatat, statx or fstatfs
 *     NAME    only calls whose (first) name argument is exactly NAME
 *     RESULT  an error name (EINVAL, ENOSYS, EEXIST, EPERM, EBUSY, EXDEV,
 *             EMLINK, EOPNOTSUPP, ENOENT, EACCES, EIO): the call fails with
 *             it and does nothing; SIGINT, SIGTERM, SIGHUP, SIGQUIT,
 *             SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF or
 *             SIGPIPE: the process is sent that signal, then the call
 *             is made; or, for
 *             fstatfs only, msdos or smb2: the call is made and reports the
 *             kernel FAT driver's type or an SMB share's; or, for
 *             renameat2 only, fat: a rename to a name that differs from the
 *             old one in ASCII letter case alone fails with EEXIST, as the
 *             FAT driver's exclusive rename does (the new spelling finds
 *             the entry itself), and the rule does not match any other
 *     @N      only the N-th call that the rule matches (1 = the first);
 *             without it every one
 *
 * Example: "renameat2=EINVAL" makes the program find no exclusive rename;
 * "renameat2=EEXIST@1 fstatfs=msdos" makes its first rename find the new
 * name taken on what looks like a FAT directory. Every other call goes to
 * the C library unchanged. Nothing here allocates. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#define MSDOS_TYPE 0x4d44    /* MSDOS_SUPER_MAGIC of <linux/magic.h> */
#define SMB2_TYPE 0xfe534d42 /* SMB2_SUPER_MAGIC */

/* A planned result: 0 nothing, > 0 an errno value to fail with, else one of: */
#define REPORT_MSDOS (-1)
#define REPORT_SMB2 (-2)
#define FAT_RENAME (-3)
#define SEND_SIGNAL (-1000) /* less the signal's number */

struct rule {
    char call[16];
    char name[512];
    int has_name;
    int result;
    long nth; /* 0: every matching call */
    long matched;
};

static struct rule rules[32];
static int rule_count;
static int rules_read;

static const struct {
    const char* name;
    int value;
} errors[] = {
    {"EINVAL", EINVAL},
    {"ENOSYS", ENOSYS},
    {"EEXIST", EEXIST},
    {"EPERM", EPERM},
    {"EBUSY", EBUSY},
    {"EXDEV", EXDEV},
    {"EMLINK", EMLINK},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"ENOENT", ENOENT},
    {"EACCES", EACCES},
    {"EIO", EIO},
    {"SIGINT", SEND_SIGNAL - SIGINT},
    {"SIGTERM", SEND_SIGNAL - SIGTERM},
    {"SIGHUP", SEND_SIGNAL - SIGHUP},
    {"SIGQUIT", SEND_SIGNAL - SIGQUIT},
    {"SIGUSR1", SEND_SIGNAL - SIGUSR1},
    {"SIGUSR2", SEND_SIGNAL - SIGUSR2},
    {"SIGALRM", SEND_SIGNAL - SIGALRM},
    {"SIGXCPU", SEND_SIGNAL - SIGXCPU},
    {"SIGVTALRM", SEND_SIGNAL - SIGVTALRM},
    {"SIGPROF", SEND_SIGNAL - SIGPROF},
    {"SIGPIPE", SEND_SIGNAL - SIGPIPE},
};

static void give_up(const char* message, const char* text, size_t length) {
    ssize_t ignored = write(2, message, strlen(message));
    ignored = write(2, text, length);
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(127);
}

/* Reads one rule from text[0..length). */
static void add_rule(const char* text, size_t length) {
    if (rule_count == (int)(sizeof rules / sizeof rules[0]))
        give_up("failing_calls: too many rules: ", text, length);
    struct rule* rule = &rules[rule_count++];
    memset(rule, 0, sizeof *rule);
    const char* equals = memchr(text, '=', length);
    if (equals == NULL) give_up("failing_calls: no '=' in rule: ", text, length);
    const char* end = text + length;
    const char* at = memchr(equals, '@', (size_t)(end - equals));
    const char* colon = memchr(text, ':', (size_t)(equals - text));
    const char* call_end = colon != NULL ? colon : equals;
    if ((size_t)(call_end - text) >= sizeof rule->call)
        give_up("failing_calls: bad call: ", text, length);
    memcpy(rule->call, text, (size_t)(call_end - text));
    if (colon != NULL) {
        size_t name_length = (size_t)(equals - colon - 1);
        if (name_length >= sizeof rule->name)
            give_up("failing_calls: name too long: ", text, length);
        memcpy(rule->name, colon + 1, name_length);
        rule->has_name = 1;
    }
    const char* result = equals + 1;
    size_t result_length = (size_t)((at != NULL ? at : end) - result);
    rule->result = 0;
    if (result_length == 5 && memcmp(result, "msdos", 5) == 0) rule->result = REPORT_MSDOS;
    if (result_length == 4 && memcmp(result, "smb2", 4) == 0) rule->result = REPORT_SMB2;
    if (result_length == 3 && memcmp(result, "fat", 3) == 0) rule->result = FAT_RENAME;
    for (size_t i = 0; i < sizeof errors / sizeof errors[0]; ++i) {
        if (strlen(errors[i].name) == result_length &&
            memcmp(errors[i].name, result, result_length) == 0) {
            rule->result = errors[i].value;
        }
    }
    if (rule->result == 0) give_up("failing_calls: unknown result: ", text, length);
    if (at != NULL) {
        for (const char* p = at + 1; p < end; ++p) {
            if (*p < '0' || *p > '9') give_up("failing_calls: bad count: ", text, length);
            rule->nth = rule->nth * 10 + (*p - '0');
        }
        if (rule->nth == 0) give_up("failing_calls: count 0: ", text, length);
    }
}

/* Read once, before main, while the process has one thread: the program's
 * workers then share the rules, and count calls with atomic additions. */
__attribute__((constructor)) static void read_rules(void) {
    if (rules_read) return;
    rules_read = 1;
    const char* text = getenv("FAILING_CALLS_RULES");
    if (text == NULL) return;
    while (*text != '\0') {
        size_t blank = strspn(text, " \t\n");
        text += blank;
        size_t length = strcspn(text, " \t\n");
        if (length != 0) add_rule(text, length);
        text += length;
    }
}

/* True when `a` and `b` differ, and only in ASCII letter case. */
static int case_variants(const char* a, const char* b) {
    if (a == NULL || b == NULL || strcmp(a, b) == 0) return 0;
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? (char)(*b - 'A' + 'a') : *b;
        if (x != y) return 0;
    }
    return *a == *b;
}

/* The result the rules give this call (`new_name`: the new name of a
 * rename, else NULL): 0 to make it as asked, an errno value to fail with,
 * or REPORT_MSDOS, REPORT_SMB2 or FAT_RENAME. A planned signal is sent
 * here. Every rule that matches counts the call; the first one due
 * decides. */
static int planned_result(const char* call, const char* name, const char* new_name) {
    int result = 0;
    for (int i = 0; i < rule_count; ++i) {
        struct rule* rule = &rules[i];
        if (strcmp(rule->call, call) != 0) continue;
        if (rule->has_name && (name == NULL || strcmp(rule->name, name) != 0)) continue;
        if (rule->result == FAT_RENAME && !case_variants(name, new_name)) continue;
        const long matched = __atomic_add_fetch(&rule->matched, 1, __ATOMIC_RELAXED);
        if ((rule->nth == 0 || matched == rule->nth) && result == 0) result = rule->result;
    }
    if (result <= SEND_SIGNAL) {
        /* To the process, as a signal from outside comes: a program that
         * holds signals in its threads and takes them on one sees it. */
        kill(getpid(), SEND_SIGNAL - result);
        result = 0;
    }
    return result;
}

static void* next_definition(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == NULL)
        give_up("failing_calls: a function to forward to is missing: ", name, strlen(name));
    return symbol;
}

/* The C library's definition, looked up once; the program's threads may
 * race to look it up, and each finds the same. */
static void* resolved(void** slot, const char* name) {
    void* symbol = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (symbol == NULL) {
        symbol = next_definition(name);
        __atomic_store_n(slot, symbol, __ATOMIC_RELEASE);
    }
    return symbol;
}

#define FORWARD(type, name, ...)               \
    do {                                       \
        static void* slot;                     \
        void* symbol = resolved(&slot, #name); \
        type real;                             \
        memcpy(&real, &symbol, sizeof symbol); \
        return real(__VA_ARGS__);              \
    } while (0)

#define FAIL_AS_PLANNED(call, name)                     \
    do {                                                \
        int planned = planned_result(call, name, NULL); \
        if (planned > 0) {                              \
            errno = planned;                            \
            return -1;                                  \
        }                                               \
    } while (0)

typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned int);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*linkat_fn)(int, const char*, int, const char*, int);
typedef int (*unlinkat_fn)(int, const char*, int);
typedef int (*mkdirat_fn)(int, const char*, mode_t);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*fstatat_fn)(int, const char*, struct stat*, int);
typedef int (*fstatat64_fn)(int, const char*, struct stat64*, int);
typedef int (*statx_fn)(int, const char*, int, unsigned int, struct statx*);
typedef int (*fstatfs_fn)(int, struct statfs*);
typedef int (*fstatfs64_fn)(int, struct statfs64*);

int renameat2(int old_directory, const char* old_name, int new_directory, const char* new_name,
              unsigned int flags) {
    int planned = planned_result("renameat2", old_name, new_name);
    if (planned > 0 || planned == FAT_RENAME) {
        errno = planned > 0 ? planned : EEXIST;
        return -1;
    }
    FORWARD(renameat2_fn, renameat2, old_directory, old_name, new_directory, new_name, flags);
}

int renameat(int old_directory, const char* old_name, int new_directory, const char* new_name) {
    FAIL_AS_PLANNED("renameat", old_name);
    FORWARD(renameat_fn, renameat, old_directory, old_name, new_directory, new_name);
}

int linkat(int old_directory, const char* old_name, int new_directory, const char* new_name,
           int flags) {
    FAIL_AS_PLANNED("linkat", old_name);
    FORWARD(linkat_fn, linkat, old_directory, old_name, new_directory, new_name, flags);
}

int unlinkat(int directory, const char* name, int flags) {
    FAIL_AS_PLANNED("unlinkat", name);
    FORWARD(unlinkat_fn, unlinkat, directory, name, flags);
}

int mkdirat(int directory, const char* name, mode_t mode) {
    FAIL_AS_PLANNED("mkdirat", name);
    FORWARD(mkdirat_fn, mkdirat, directory, name, mode);
}

static mode_t mode_argument(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? (mode_t)va_arg(arguments, unsigned int)
               : 0;
}

int openat(int directory, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    FAIL_AS_PLANNED("openat", name);
    FORWARD(openat_fn, openat, directory, name, flags, mode);
}

int openat64(int directory, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    FAIL_AS_PLANNED("openat", name);
    FORWARD(openat_fn, openat64, directory, name, flags, mode);
}

int fstatat(int directory, const char* name, struct stat* status, int flags) {
    FAIL_AS_PLANNED("fstatat", name);
    FORWARD(fstatat_fn, fstatat, directory, name, status, flags);
}

int fstatat64(int directory, const char* name, struct stat64* status, int flags) {
    FAIL_AS_PLANNED("fstatat", name);
    FORWARD(fstatat64_fn, fstatat64, directory, name, status, flags);
}

int statx(int directory, const char* name, int flags, unsigned int mask, struct statx* status) {
    FAIL_AS_PLANNED("statx", name);
    FORWARD(statx_fn, statx, directory, name, flags, mask, status);
}

static int report_planned_type(int result, __fsword_t* type, int planned) {
    if (result == 0 && planned == REPORT_MSDOS) *type = MSDOS_TYPE;
    if (result == 0 && planned == REPORT_SMB2) *type = (__fsword_t)SMB2_TYPE;
    return result;
}

int fstatfs(int fd, struct statfs* status) {
    int planned = planned_result("fstatfs", NULL, NULL);
    if (planned > 0) {
        errno = planned;
        return -1;
    }
    static void* slot;
    void* symbol = resolved(&slot, "fstatfs");
    fstatfs_fn real;
    memcpy(&real, &symbol, sizeof symbol);
    return report_planned_type(real(fd, status), &status->f_type, planned);
}

int fstatfs64(int fd, struct statfs64* status) {
    int planned = planned_result("fstatfs", NULL, NULL);
    if (planned > 0) {
        errno = planned;
        return -1;
    }
    static void* slot;
    void* symbol = resolved(&slot, "fstatfs64");
    fstatfs64_fn real;
    memcpy(&real, &symbol, sizeof symbol);
    return report_planned_type(real(fd, status), &status->f_type, planned);
}
