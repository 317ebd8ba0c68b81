/* The floor for renaming a whole tree to lower case on one thread: only the
 * system calls that the job cannot avoid, and no more work around them.
 *
 *   lowren_tree_floor [-u] DIRECTORY
 *
 * Depth first from DIRECTORY: each folder opened once (openat), its whole
 * listing read first (getdents64 through readdir), then for each entry one
 * fstatat (is it a folder of its own) and, after a folder's own entries,
 * renameat2 with RENAME_NOREPLACE to the name with A-Z mapped onto a-z,
 * which never replaces another entry. Names already lower case are passed
 * over, and so are renames whose new name is taken. With -u the names go to
 * upper case instead: the benchmark puts a renamed fixture back so.
 *
 * Exit status: 0, or 1 when a folder cannot be read or memory runs out.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int to_upper;

static void new_name(const char* name, char* out) {
    for (; *name != '\0'; ++name, ++out) {
        char c = *name;
        if (to_upper && c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (!to_upper && c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        *out = c;
    }
    *out = '\0';
}

/* The names of the folder `fd` (which it closes), in the order listed. */
static char** read_names(int fd, size_t* count) {
    DIR* listing = fdopendir(fd);
    if (listing == NULL) return NULL;
    size_t room = 64;
    char** names = malloc(room * sizeof *names);
    *count = 0;
    struct dirent* entry;
    while (names != NULL && (entry = readdir(listing)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (*count == room) {
            room *= 2;
            char** grown = realloc(names, room * sizeof *names);
            if (grown == NULL) {
                free(names);
                names = NULL;
                break;
            }
            names = grown;
        }
        names[(*count)++] = strdup(entry->d_name);
    }
    closedir(listing);
    return names;
}

static int walk(int parent, const char* path_name) {
    int fd = openat(parent, path_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 1;
    int inner = dup(fd);
    size_t count = 0;
    char** names = read_names(inner, &count);
    if (names == NULL) {
        close(fd);
        return 1;
    }
    int failed = 0;
    char renamed[256];
    for (size_t i = 0; i < count; ++i) {
        struct stat status;
        if (fstatat(fd, names[i], &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
            failed |= walk(fd, names[i]);
        }
        if (strlen(names[i]) < sizeof renamed) {
            new_name(names[i], renamed);
            if (strcmp(renamed, names[i]) != 0) {
                renameat2(fd, names[i], fd, renamed, RENAME_NOREPLACE);
            }
        }
        free(names[i]);
    }
    free(names);
    close(fd);
    return failed;
}

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "-u") == 0) {
        to_upper = 1;
        first = 2;
    }
    if (argc != first + 1) {
        fputs("usage: lowren_tree_floor [-u] DIRECTORY\n", stderr);
        return 1;
    }
    return walk(AT_FDCWD, argv[first]);
}
