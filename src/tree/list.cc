/*
 * Reads a list of NUL-terminated entries one at a time from an input, in blocks of 64 KiB.
 * open_list makes the EntryList that the other calls share, next_entry copies bytes from its block
 * into a growing buffer until a NUL or the input's end, and close_list releases it all.
 */
#include "tree/list.h"

#include <cstring>

#include "args/memory.h"

struct EntryList {
    platform::Input* input;
    bool ended;
    char block[64 * 1024];
    std::size_t at;    // the first byte of `block` not yet taken
    std::size_t used;  // the bytes read into `block`
    char* entry;
    std::size_t length;
    std::size_t room;
    unsigned long long number;
};

namespace {

bool append(EntryList* list, const char* bytes, std::size_t count) {
    // The 1 is for the closing NUL, which `length` does not count.
    if (!grow_block(&list->entry, &list->room, list->length + count + 1, 256)) return false;
    std::memcpy(list->entry + list->length, bytes, count);
    list->length += count;
    list->entry[list->length] = '\0';
    return true;
}

// Reads the next block; false at the list's end.
bool read_block(EntryList* list, NextEntry* failure) {
    std::size_t count = 0;
    switch (platform::read_input(list->input, list->block, sizeof list->block, &count)) {
        case platform::InputRead::read:
            list->at = 0;
            list->used = count;
            return true;
        // Remembered so that later calls do not read past the end; `failure` keeps the caller's
        // value.
        case platform::InputRead::ended: list->ended = true; break;
        case platform::InputRead::failed: *failure = NextEntry::unreadable; break;
    }
    return false;
}

}  // namespace

platform::InputOpening open_list(const char* file, EntryList** list) {
    auto* made = static_cast<EntryList*>(allocate_block(sizeof(EntryList)));
    if (made == nullptr) return platform::InputOpening::out_of_memory;
    made->input = nullptr;
    made->ended = false;
    made->at = made->used = 0;
    made->entry = nullptr;
    made->length = made->room = 0;
    made->number = 0;
    const platform::InputOpening opening =
        platform::open_input(std::strcmp(file, "-") == 0 ? nullptr : file, &made->input);
    if (opening != platform::InputOpening::opened) {
        release_block(made);
        return opening;
    }
    *list = made;
    return opening;
}

// The text handed out lies in the list's own buffer, which the next call overwrites and close_list
// releases.
NextEntry next_entry(EntryList* list, const char** entry) {
    list->length = 0;
    // Counted before the outcome is known, so that an empty or unreadable entry has a number too.
    ++list->number;
    for (;;) {
        if (list->at == list->used) {
            NextEntry failure = NextEntry::end;
            if (list->ended || !read_block(list, &failure)) {
                // The last entry may lack its NUL: of "a", NUL, "bc" the second call gathers "bc",
                // meets the end with length 2 and returns it; the third returns end. After a
                // failed read the part gathered is not handed out.
                if (failure != NextEntry::end || list->length == 0) return failure;
                *entry = list->entry;
                return NextEntry::entry;
            }
        }
        const char* start = list->block + list->at;
        const std::size_t left = list->used - list->at;
        const auto* nul = static_cast<const char*>(std::memchr(start, '\0', left));
        const std::size_t count = nul != nullptr ? static_cast<std::size_t>(nul - start) : left;
        if (!append(list, start, count)) return NextEntry::out_of_memory;
        list->at += nul != nullptr ? count + 1 : count;
        // No NUL in the rest of the block: the entry goes on in the next one.
        if (nul == nullptr) continue;
        if (list->length == 0) return NextEntry::empty;
        *entry = list->entry;
        return NextEntry::entry;
    }
}

unsigned long long entry_number(const EntryList* list) { return list->number; }

void close_list(EntryList* list) {
    platform::close_input(list->input);
    release_block(list->entry);
    release_block(list);
}
