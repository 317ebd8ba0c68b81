// The one table of what both companions say of a rename that is not made,
// or would not be: lowren-preview's lines, lowren-tree's lines of its run
// and of its dry run, and the manuals quote these words.
#pragma once

#include "platform/platform.h"
#include "report.h"

struct Sentence {
    Verdict verdict;
    // The reason, or for Verdict::unknowable why only trying would show.
    const char* text;
};

// How a sentence writes the names it holds.
enum class NameForm {
    quoted,  // as the lines write names (report.h's quote_name)
    as_is,   // as they are, for the records of scripts
};

// What `outcome` says of the rename of an entry to `new_final_name` (the
// final name alone, as the clash names the other entry); `temporary_name`
// names where an entry was left under one. The text lasts until the next
// call. For EntryRename::done, Verdict::as_the_rules_say and no text.
Sentence outcome_sentence(platform::EntryRename outcome, const char* new_final_name,
                          const char* temporary_name, NameForm form);

// A folder that cannot be read, in both companions' words: lowren-preview's
// pattern there matches nothing, and lowren-tree leaves its entries alone.
inline constexpr const char* pattern_in_unreadable_folder =
    "matches nothing: the folder cannot be read";
inline constexpr const char* unreadable_folder =
    "the folder cannot be read: its entries were left alone";
