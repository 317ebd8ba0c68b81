/*
 * Turns the outcome of a rename into a verdict and the words that explain it. outcome_sentence
 * picks the case; most outcomes answer with a fixed string, while those that mention a name have
 * with_name assemble the text in a buffer that each thread has for itself. A later call on the
 * same thread can overwrite that buffer, so a caller must use or copy the text first. The verdict
 * travels beside the text so that the exit status can be counted without reading the words.
 */
#include "sentences.h"

#include <cstring>

namespace {

// Room for a quoted name (four bytes for each of its bytes at most) and
// the words around it.
thread_local char text[4 * (platform::max_name_length + 1) + 96];

// Words that do not fit are dropped whole, never cut. The strict comparison keeps a byte for the
// NUL, which is copied along, so the text stays terminated after each call.
void append(std::size_t* used, const char* words) {
    const std::size_t length = std::strlen(words);
    if (*used + length < sizeof text) {
        std::memcpy(text + *used, words, length + 1);
        *used += length;
    }
}

// `before`, `more` and `most` as they are, `name` quoted, `after` as it is.
const char* with_name(const char* before, const char* more, const char* most, const char* name,
                      const char* after, NameForm form) {
    std::size_t used = 0;
    // The buffer is cleared before the arguments are read, so none of them may point into an
    // earlier result.
    text[0] = '\0';
    append(&used, before);
    append(&used, more);
    append(&used, most);
    if (form == NameForm::as_is) {
        append(&used, name);
    } else {
        const std::size_t length =
            quote_name(name, platform::name_quoting(), text + used, sizeof text - used);
        // quote_name returns the full length even when the form did not fit, and then writes no
        // NUL. Leaving `used` where it was lets `after` overwrite the partial name and end the
        // text. For example, a b becomes $'a b' in the POSIX style, so `used` goes from 0 to 6 and
        // `after` starts there.
        if (used + length < sizeof text) used += length;
    }
    append(&used, after);
    return text;
}

Sentence left_alone(const char* reason) { return {Verdict::left_alone, reason}; }

}  // namespace

Sentence outcome_sentence(platform::EntryRename outcome, const char* new_final_name,
                          const char* temporary_name, NameForm form) {
    using platform::EntryRename;
    switch (outcome) {
        case EntryRename::done: return {Verdict::as_the_rules_say, ""};
        // This counts like a rename done: the exit status stays 0.
        case EntryRename::already_so_named: return {Verdict::as_the_rules_say, "already so named"};
        case EntryRename::target_exists:
            return left_alone(
                with_name("", "", "", new_final_name, " belongs to another entry", form));
        case EntryRename::short_alias:
            return left_alone("may name an entry by its short 8.3 alias: left alone");
        case EntryRename::no_final_name: return left_alone("no final name (a root or a drive)");
        case EntryRename::no_permission:
            return left_alone("refused: no write permission on the folder");
        case EntryRename::sticky_folder:
            return left_alone("refused: a sticky folder, and neither it nor the entry is yours");
        case EntryRename::attributes:
            return left_alone("refused: the entry or its folder is immutable or append-only");
        case EntryRename::read_only: return left_alone("refused: a read-only file system");
        case EntryRename::mount_point:
            return left_alone("refused: another file system is mounted on it");
        case EntryRename::busy: return left_alone("refused: busy (a mount point, or in use)");
        case EntryRename::link_as_folder:
            return left_alone(
                "refused: a link named with a trailing separator, as the folder it leads to");
        case EntryRename::no_temporary_name:
            return left_alone(
                "refused: the temporary names lowren~.000 to lowren~.999 are all taken");
        case EntryRename::too_many_open:
            return left_alone("refused: too many open files (the descriptor limit)");
        case EntryRename::refused: return left_alone("refused by the system");
        case EntryRename::driver_damages_medium: return left_alone(driver_damages_medium_reason);
        // The temporary name is the program's own, of one fixed form:
        // written as it is, the way the manual shows it.
        case EntryRename::left_under_temporary_taken:
            return left_alone(with_name("left as ",
                                        temporary_name,
                                        ": another entry took ",
                                        new_final_name,
                                        " meanwhile",
                                        form));
        case EntryRename::left_under_temporary_refused:
            return left_alone(with_name("left as ",
                                        temporary_name,
                                        ": the system refused both ",
                                        new_final_name,
                                        " and the old name",
                                        form));
        // The only outcome here with this verdict: it gives exit status 3, unless some other name
        // was left alone, which gives 2.
        case EntryRename::unknowable_server:
            return {Verdict::unknowable, "on an SMB share the server decides how names compare"};
        case EntryRename::out_of_memory: return left_alone("out of memory");
    }
    // Reached only by a value that no case lists; it counts as a refusal.
    return left_alone("refused by the system");
}
