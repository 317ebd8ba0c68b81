/* An allocator to preload (LD_PRELOAD) in front of the C library's: it
 * makes exactly one allocation call of the process fail and forwards every
 * other call to the real allocator.
 *
 *   FAILING_MALLOC_AT=n      the n-th allocation call fails (1 = the first
 *                            call of the process); unset or 0: none fails.
 *   FAILING_MALLOC_REPORT=f  file to which lines are appended:
 *                              "main K"  when main is entered, after K calls;
 *                              "status K" at the first status query
 *                                (fstatat), after K calls;
 *                              "failed N FUNCTION SIZE OBJECT" when call N
 *                              fails, OBJECT being the file name of the
 *                              program or library that made it.
 *
 * Counted calls: malloc, calloc, realloc, posix_memalign, aligned_alloc,
 * memalign, valloc and pvalloc, from whichever object they come (the
 * dynamic loader once it has relocated the C library, the C and C++
 * run-times, the program). The C library routes its own allocations
 * (opendir, stdio buffers) through these public names, so they are counted
 * and can fail too. The program has one thread; so has this file.
 *
 * The settings are read from /proc/self/environ with plain system calls, so
 * that they are known at the first allocation even if that comes before the
 * C library has set up `environ`. Nothing here allocates or uses stdio. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef void* (*malloc_fn)(size_t);
typedef void* (*calloc_fn)(size_t, size_t);
typedef void* (*realloc_fn)(void*, size_t);
typedef void (*free_fn)(void*);
typedef int (*posix_memalign_fn)(void**, size_t, size_t);
typedef void* (*memalign_fn)(size_t, size_t);
typedef int (*fstatat_fn)(int, const char*, struct stat*, int);
typedef int (*main_fn)(int, char**, char**);
typedef int (*start_main_fn)(main_fn, int, char**, void (*)(void), void (*)(void), void (*)(void),
                             void*);

static malloc_fn real_malloc;
static calloc_fn real_calloc;
static realloc_fn real_realloc;
static free_fn real_free;
static posix_memalign_fn real_posix_memalign;
static memalign_fn real_aligned_alloc;
static memalign_fn real_memalign;
static malloc_fn real_valloc;
static malloc_fn real_pvalloc;

static long calls_made;
static long failing_call;
static int settings_read;
static char report_path[4096];

/* ---- Allocations made while the real functions are looked up ----
 * dlsym may allocate (its error state); those requests are served from
 * this arena, are not counted and never fail. free() recognises them. */
static _Alignas(max_align_t) unsigned char arena[64 * 1024];
static size_t arena_used;
static int resolving;

static int in_arena(const void* p) {
    return (const unsigned char*)p >= arena && (const unsigned char*)p < arena + sizeof arena;
}

static void* arena_take(size_t size) {
    size_t step = _Alignof(max_align_t);
    size_t rounded = (size + step - 1) / step * step;
    if (rounded < size || rounded > sizeof arena - arena_used) return NULL;
    void* p = arena + arena_used;
    arena_used += rounded;
    return p; /* static storage: already zero, as calloc needs */
}

/* The next definition of `name` after this library. Allocations that dlsym
 * makes meanwhile come from the arena. */
static void* look_up(const char* name) {
    int was_resolving = resolving;
    resolving = 1;
    void* symbol = dlsym(RTLD_NEXT, name);
    resolving = was_resolving;
    if (symbol == NULL) {
        static const char message[] = "failing_malloc: a function to forward to is missing: ";
        ssize_t ignored = write(2, message, sizeof message - 1);
        ignored = write(2, name, strlen(name));
        ignored = write(2, "\n", 1);
        (void)ignored;
        _exit(127);
    }
    return symbol;
}

#define RESOLVE(variable, name)                      \
    do {                                             \
        void* symbol = look_up(name);                \
        memcpy(&(variable), &symbol, sizeof symbol); \
    } while (0)

static void resolve_real_functions(void) {
    if (real_malloc != NULL || resolving) return;
    RESOLVE(real_calloc, "calloc");
    RESOLVE(real_realloc, "realloc");
    RESOLVE(real_free, "free");
    RESOLVE(real_posix_memalign, "posix_memalign");
    RESOLVE(real_aligned_alloc, "aligned_alloc");
    RESOLVE(real_memalign, "memalign");
    RESOLVE(real_valloc, "valloc");
    RESOLVE(real_pvalloc, "pvalloc");
    RESOLVE(real_malloc, "malloc"); /* last: it marks the set complete */
}

/* ---- Settings ---- */

static void apply_setting(const char* entry, size_t length) {
    static const char at[] = "FAILING_MALLOC_AT=";
    static const char report[] = "FAILING_MALLOC_REPORT=";
    if (length > sizeof at - 1 && memcmp(entry, at, sizeof at - 1) == 0) {
        long n = 0;
        for (size_t i = sizeof at - 1; i < length && entry[i] >= '0' && entry[i] <= '9'; ++i) {
            n = n * 10 + (entry[i] - '0');
        }
        failing_call = n;
    } else if (length > sizeof report - 1 && memcmp(entry, report, sizeof report - 1) == 0 &&
               length - (sizeof report - 1) < sizeof report_path) {
        memcpy(report_path, entry + sizeof report - 1, length - (sizeof report - 1));
        report_path[length - (sizeof report - 1)] = '\0';
    }
}

static void read_settings(void) {
    if (settings_read) return;
    settings_read = 1;
    int fd = open("/proc/self/environ", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        /* No /proc: the environment as the C library has it by now. */
        static const char* const names[] = {"FAILING_MALLOC_AT", "FAILING_MALLOC_REPORT"};
        for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
            const char* value = getenv(names[i]);
            if (value == NULL) continue;
            static char entry[8192];
            size_t name_length = strlen(names[i]);
            size_t value_length = strlen(value);
            if (name_length + 1 + value_length > sizeof entry) continue;
            memcpy(entry, names[i], name_length);
            entry[name_length] = '=';
            memcpy(entry + name_length + 1, value, value_length);
            apply_setting(entry, name_length + 1 + value_length);
        }
        return;
    }
    static char entry[8192];
    size_t length = 0;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\0') {
                apply_setting(entry, length);
                length = 0;
            } else if (length < sizeof entry) {
                entry[length++] = buffer[i];
            }
        }
    }
    close(fd);
}

/* ---- Report ---- */

static size_t put_number(char* out, unsigned long value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

/* The file name, without its folder, of the object that holds `address`. */
static const char* object_name(const void* address) {
    Dl_info info;
    if (address == NULL || dladdr(address, &info) == 0 || info.dli_fname == NULL) return "?";
    const char* name = info.dli_fname;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '/') name = p + 1;
    }
    return *name != '\0' ? name : "?";
}

static size_t put_text(char* out, size_t room, const char* text) {
    size_t length = strlen(text);
    if (length > room) length = room;
    memcpy(out, text, length);
    return length;
}

static void report_line(const char* word, long number, const char* function, size_t size,
                        const void* caller) {
    if (report_path[0] == '\0') return;
    char line[512];
    size_t length = put_text(line, 32, word);
    line[length++] = ' ';
    length += put_number(line + length, (unsigned long)number);
    if (function != NULL) {
        line[length++] = ' ';
        length += put_text(line + length, 32, function);
        line[length++] = ' ';
        length += put_number(line + length, size);
        line[length++] = ' ';
        length += put_text(line + length, 400, object_name(caller));
    }
    line[length++] = '\n';
    int saved_errno = errno;
    int fd = open(report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, line, length);
        (void)ignored;
        close(fd);
    }
    errno = saved_errno;
}

/* Counts one call; true when it is the one that fails. */
static int this_call_fails(const char* function, size_t size, const void* caller) {
    if (real_malloc == NULL) return 1; /* only while dlsym runs: nothing to forward to */
    read_settings();
    ++calls_made;
    if (failing_call == 0 || calls_made != failing_call) return 0;
    report_line("failed", calls_made, function, size, caller);
    return 1;
}

/* ---- The interposed functions ---- */

/* Where the allocation function was called from. */
#define CALLER __builtin_return_address(0)

void* malloc(size_t size) {
    if (resolving) return arena_take(size);
    resolve_real_functions();
    if (this_call_fails("malloc", size, CALLER)) {
        errno = ENOMEM;
        return NULL;
    }
    return real_malloc(size);
}

void* calloc(size_t count, size_t size) {
    if (resolving) {
        if (size != 0 && count > SIZE_MAX / size) return NULL;
        return arena_take(count * size);
    }
    resolve_real_functions();
    if (this_call_fails("calloc", count * size, CALLER)) {
        errno = ENOMEM;
        return NULL;
    }
    return real_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    if (in_arena(block) || resolving) {
        /* Arena blocks are never handed to the real allocator; their old
         * size is unknown, so a grown copy takes what the arena holds. */
        void* grown = resolving ? arena_take(size) : malloc(size);
        if (grown != NULL && block != NULL) {
            size_t available = (size_t)(arena + sizeof arena - (unsigned char*)block);
            memcpy(grown, block, size < available ? size : available);
        }
        return grown;
    }
    resolve_real_functions();
    if (this_call_fails("realloc", size, CALLER)) {
        errno = ENOMEM;
        return NULL;
    }
    return real_realloc(block, size);
}

void free(void* block) {
    if (block == NULL || in_arena(block)) return;
    resolve_real_functions();
    if (real_free != NULL) real_free(block); /* else: freed during look-up, kept */
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    resolve_real_functions();
    if (this_call_fails("posix_memalign", size, CALLER)) return ENOMEM;
    return real_posix_memalign(result, alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    resolve_real_functions();
    if (this_call_fails("aligned_alloc", size, CALLER)) {
        errno = ENOMEM;
        return NULL;
    }
    return real_aligned_alloc(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
    resolve_real_functions();
    if (this_call_fails("memalign", size, CALLER)) {
        errno = ENOMEM;
        return NULL;
    }
    return real_memalign(alignment, size);
}

void* valloc(size_t size) {
    resolve_real_functions();
    if (this_call_fails("valloc", size, CALLER)) {
        errno = ENOMEM;
        return NULL;
    }
    return real_valloc(size);
}

void* pvalloc(size_t size) {
    resolve_real_functions();
    if (this_call_fails("pvalloc", size, CALLER)) {
        errno = ENOMEM;
        return NULL;
    }
    return real_pvalloc(size);
}

/* ---- Where main begins ----
 * The program's start code hands main to __libc_start_main; wrapping it
 * lets the report say how many calls came before main (from the dynamic
 * loader and the run-times' start-up) and which came from the program. */
static main_fn program_main;

static int counting_main(int argc, char** argv, char** envp) {
    read_settings();
    report_line("main", calls_made, NULL, 0, NULL);
    return program_main(argc, argv, envp);
}

int __libc_start_main(main_fn main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end) {
    start_main_fn real_start;
    void* symbol = look_up("__libc_start_main");
    memcpy(&real_start, &symbol, sizeof symbol);
    program_main = main;
    return real_start(counting_main, argc, argv, init, fini, rtld_fini, stack_end);
}

/* ---- Where the program's first status query happens ----
 * lowren builds its whole argument list before it looks at any name, so
 * the calls counted before its first fstatat are those of start-up and of
 * the argument list, and every later one belongs to the rename pass. (The
 * C library's own calls, as in opendir, do not come through here.) */
static fstatat_fn real_fstatat;
typedef int (*fstatat64_fn)(int, const char*, struct stat64*, int);
static fstatat64_fn real_fstatat64;

static void report_status_query(void) {
    static int reported;
    if (reported) return;
    reported = 1;
    read_settings();
    report_line("status", calls_made, NULL, 0, NULL);
}

int fstatat(int directory, const char* path, struct stat* status, int flags) {
    if (real_fstatat == NULL) RESOLVE(real_fstatat, "fstatat");
    report_status_query();
    return real_fstatat(directory, path, status, flags);
}

/* The same call under its large-file name, for a build that asks for it. */
int fstatat64(int directory, const char* path, struct stat64* status, int flags) {
    if (real_fstatat64 == NULL) RESOLVE(real_fstatat64, "fstatat64");
    report_status_query();
    return real_fstatat64(directory, path, status, flags);
}
