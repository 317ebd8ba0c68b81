/*
 * Turns what became of a name into a verdict and the words for it, which planning.cc counts and
 * writes. pass_over_said covers names the rename pass skipped, forecast_said those whose rename
 * was forecast, and both take some of their wording from outcome_sentence. The length-limit text
 * and a clash's final name sit in static buffers that later calls overwrite, so a result has to be
 * used before the next one is asked for.
 */
#include "preview/reasons.h"

#include <cstdio>
#include <cstring>

#include "args/argument_list.h"
#include "names.h"
#include "sentences.h"

namespace {

// Room for any quoted name the pass handles (four bytes for each of its
// bytes at most) and the words around it.
char said_text[4 * platform::max_name_length + 64];

const char* over_the_length_limit() {
    std::snprintf(said_text,
                  sizeof said_text,
                  "over the length limit of %zu bytes",
                  platform::max_name_length);
    return said_text;
}

// The final name of a rename's new name, without its trailing separators.
char final_name[platform::max_name_length + 1];

// The empty name is excluded, so it is reported as a missing file instead.
bool has_no_final_name(const char* name) {
    return *name != '\0' && name[final_name_start(name)] == '\0';
}

constexpr const char* short_alias = "given as an entry's short 8.3 alias, not its own name";

}  // namespace

Said pass_over_said(const char* name, PassOver reason, platform::StatusNote note) {
    switch (reason) {
        case PassOver::too_long: return {Verdict::left_alone, over_the_length_limit()};
        case PassOver::holds_wildcard:
            // The order goes from the narrowest reason to the widest: a name without an exact
            // form, then a pattern that matched nothing, split by whether its folder could be
            // read, then any other name with a wildcard.
            if (has_no_exact_form(name)) {
                return {Verdict::left_alone,
                        "holds a character the code page lacks; lowren names nothing by it"};
            }
            if (is_unmatched_pattern(name)) {
                if (platform::pattern_folder_unreadable(name)) {
                    return {Verdict::left_alone, pattern_in_unreadable_folder};
                }
                return {Verdict::left_alone, "a pattern that matched nothing"};
            }
            return {Verdict::left_alone, "holds * or ?; lowren never looks such a name up"};
        case PassOver::missing:
            // The note comes from the latest status query, so it must belong to this same name. It
            // is tested first because an alias does lead to an entry, and "no such file" would
            // mislead.
            if (note == platform::StatusNote::short_alias)
                return {Verdict::left_alone, short_alias};
            if (has_no_final_name(name)) {
                const Sentence sentence = outcome_sentence(
                    platform::EntryRename::no_final_name, "", "", NameForm::quoted);
                return {sentence.verdict, sentence.text};
            }
            return {Verdict::left_alone, "no such file or directory"};
        case PassOver::directory_not_asked:
            // This verdict, unlike `left_alone`, keeps the exit status at 0, because the options
            // themselves ask for the outcome.
            return {Verdict::as_the_rules_say, "a directory; -d or -D renames it"};
        case PassOver::protected_name:
            return {Verdict::as_the_rules_say, "protected: holds small letters; -f renames it"};
    }
    // Reached only by a reason that no case above names.
    return {Verdict::left_alone, "left alone"};
}

Said forecast_said(platform::EntryRename forecast, const char* to) {
    // The other entry of a clash is named by its final name, as lowren-tree
    // names it.
    const std::size_t start = final_name_start(to);
    std::size_t length = length_without_trailing_separators(to + start);
    // A name too long for the buffer is replaced by the empty one, which keeps the copy and its
    // NUL within `final_name`.
    if (length >= sizeof final_name) length = 0;
    std::memcpy(final_name, to + start, length);
    final_name[length] = '\0';
    const Sentence sentence = outcome_sentence(forecast, final_name, "", NameForm::quoted);
    return {sentence.verdict, sentence.text};
}
