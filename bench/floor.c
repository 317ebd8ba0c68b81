/* The floor for renaming every name in one directory to lower case: only
 * the system calls that the job cannot avoid, and no more work around them.
 *
 *   lowren_floor DIRECTORY
 *
 * Reads the whole listing first (readdir), since renaming while the listing
 * is read could show an entry twice; then, for each name, lstat (is it
 * there, is it a directory) and renameat2 with RENAME_NOREPLACE to the name
 * with A-Z mapped onto a-z, which never replaces another entry. Directories
 * and names that are already lower case are passed over. Failed renames
 * (the lower-case name taken) are passed over too, as lowren does. The names
 * are not sorted: the order is the directory's own.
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

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: lowren_floor DIRECTORY\n", stderr);
        return 1;
    }
    int directory = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = directory >= 0 ? fdopendir(directory) : NULL;
    if (listing == NULL) {
        perror(argv[1]);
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

    char lower[256];
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        const char* name = names + offset;
        size_t size = strlen(name) + 1;
        offset += size;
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
    free(names);
    closedir(listing);
    return 0;
}
