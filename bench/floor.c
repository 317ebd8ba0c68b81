/* The floor for renaming every name in one directory to lower case: only
 * the system calls that the job cannot avoid, and no more work around them.
 *
 *   lowren_floor [-s] DIRECTORY
 *
 * Reads the whole listing first (readdir), since renaming while the listing
 * is read could show an entry twice; then, for each name, lstat (is it
 * there, is it a directory) and renameat2 with RENAME_NOREPLACE to the name
 * with A-Z mapped onto a-z, which never replaces another entry. Directories
 * and names that are already lower case are passed over. Failed renames
 * (the lower-case name taken) are passed over too, as lowren does. The names
 * are renamed in the directory's own order, or with -s in sorted order (by
 * strcmp), the order in which lowren renames the matches of a pattern: on
 * ext4 renaming in name order rather than hash order costs the kernel more
 * (doc/benchmark.md gives the figures, with the kernel they were taken on).
 *
 * Exit status: 0, or 1 when the directory cannot be read or memory runs out.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int by_name(const void* a, const void* b) {
    return strcmp(*(char* const*)a, *(char* const*)b);
}

int main(int argc, char** argv) {
    int sorted = argc == 3 && strcmp(argv[1], "-s") == 0;
    if (argc != 2 + sorted) {
        fputs("usage: lowren_floor [-s] DIRECTORY\n", stderr);
        return 1;
    }
    const char* path = argv[1 + sorted];
    int directory = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = directory >= 0 ? fdopendir(directory) : NULL;
    if (listing == NULL) {
        perror(path);
        return 1;
    }

    /* All names, NUL-terminated, one after another in one growing block. */
    char* names = NULL;
    size_t used = 0;
    size_t capacity = 0;
    size_t count = 0;
    const struct dirent* entry;
    while ((entry = readdir(listing)) != NULL) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        size_t size = strlen(name) + 1;
        if (used + size > capacity) {
            size_t grown = capacity == 0 ? 1 << 20 : capacity * 2;
            while (grown < used + size) grown *= 2;
            char* bigger = realloc(names, grown);
            if (bigger == NULL) return 1;
            names = bigger;
            capacity = grown;
        }
        memcpy(names + used, name, size);
        used += size;
        ++count;
    }

    char** order = malloc((count + 1) * sizeof *order);
    if (order == NULL) return 1;
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        order[i] = names + offset;
        offset += strlen(names + offset) + 1;
    }
    if (sorted) qsort(order, count, sizeof *order, by_name);

    char lower[256];
    for (size_t i = 0; i < count; ++i) {
        const char* name = order[i];
        size_t size = strlen(name) + 1;
        struct stat status;
        if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(status.st_mode) || size > sizeof lower) continue;
        int changed = 0;
        for (size_t j = 0; j < size; ++j) {
            char c = name[j];
            lower[j] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
            changed |= lower[j] != c;
        }
        if (changed) renameat2(directory, name, directory, lower, RENAME_NOREPLACE);
    }
    free(order);
    free(names);
    closedir(listing);
    return 0;
}
