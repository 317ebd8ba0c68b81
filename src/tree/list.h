// The entries of --files0-from: names each ended by a NUL byte, read from a
// file or standard input a block at a time, so that memory holds one block
// and the longest entry, however many entries there are.
#pragma once

#include "platform/platform.h"

struct EntryList;

// Opens the list `file`, standard input where it is "-".
platform::InputOpening open_list(const char* file, EntryList** list);

enum class NextEntry {
    entry,          // the next entry, NUL-terminated
    end,            // no entry left
    empty,          // an empty name
    unreadable,     // the system could not read the list
    out_of_memory,  // no room for the entry
};

// Reads the next entry into *entry, valid until the next call. A last
// entry that the list ends without its NUL is taken as it stands.
NextEntry next_entry(EntryList* list, const char** entry);

// The place in the list, counted from 1, of the entry next_entry answered
// for last.
unsigned long long entry_number(const EntryList* list);

void close_list(EntryList* list);
