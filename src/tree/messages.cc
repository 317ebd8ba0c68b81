#include "tree/messages.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Progress is drawn no sooner than this after the start and then at most
// this often: a short run shows none.
constexpr std::uint64_t progress_interval = 250;
// The clock is read once per this many entries: a few nanoseconds each time,
// beside the microsecond that the status of an entry takes.
constexpr unsigned progress_stride = 8;

struct Progress {
    bool wanted;  // standard error is a terminal
    bool dry_run;
    bool shown;  // a progress line stands on the terminal now
    std::size_t shown_length;
    unsigned long long seen;
    unsigned long long renamed;
    std::uint64_t next_draw;
};
Progress progress = {};

void erase_progress() {
    if (!progress.shown) return;
    char blank[128];
    std::size_t length =
        progress.shown_length < sizeof blank - 3 ? progress.shown_length : sizeof blank - 3;
    blank[0] = '\r';
    std::memset(blank + 1, ' ', length);
    blank[length + 1] = '\r';
    blank[length + 2] = '\0';
    write_message(Stream::error, blank);
    progress.shown = false;
}

void draw_progress() {
    char line[128];
    int length = std::snprintf(line,
                               sizeof line,
                               "\rlowren-tree: %llu entries seen, %llu %s",
                               progress.seen,
                               progress.renamed,
                               progress.dry_run ? "to rename" : "renamed");
    if (length <= 0) return;
    write_message(Stream::error, line);
    progress.shown = true;
    progress.shown_length = static_cast<std::size_t>(length) - 1;
}

void tick() {
    if (!progress.wanted || progress.seen % progress_stride != 0) return;
    const std::uint64_t now = platform::milliseconds_now();
    if (now < progress.next_draw) return;
    progress.next_draw = now + progress_interval;
    draw_progress();
}

// Bytes of a reason that names a new name: its quoted form and the words.
char reason[4 * (platform::max_name_length + 1) + 64];

const char* passed_over_reason(PassedOver why) {
    switch (why) {
        case PassedOver::protected_name: return "protected: holds small letters; -f renames it";
        case PassedOver::directory_not_asked: return "a directory; -d or -D renames it";
        case PassedOver::mount_point: return "a mount point: not renamed";
        case PassedOver::other_file_system: return "on another file system: not entered (-x)";
        case PassedOver::inside_another_path: return "inside another PATH given: walked with it";
    }
    return "";
}

const char* left_alone_reason(LeftAlone why) {
    switch (why) {
        case LeftAlone::missing: return "no such file or directory";
        case LeftAlone::vanished: return "gone before its turn came";
        case LeftAlone::unreadable: return "the folder cannot be read: its entries were left alone";
        case LeftAlone::not_entered:
            return "the folder cannot be opened: its entries were left alone";
        case LeftAlone::loop: return "a folder that holds itself (a loop of mounts): not entered";
        case LeftAlone::no_exact_form: return "no exact form in the ANSI code page: left alone";
        case LeftAlone::too_long: return "over the length limit of a path: left alone";
    }
    return "";
}

// "left as TEMPORARY: another entry took NEW meanwhile", or where the
// system refused both ways on, "left as TEMPORARY: the system refused both
// NEW and the old name".
const char* left_under_temporary_reason(const char* temporary_name, const char* new_final_name,
                                        bool taken) {
    const platform::QuoteStyle style = platform::name_quoting();
    std::size_t used = 0;
    auto add_text = [&used](const char* text) {
        const std::size_t length = std::strlen(text);
        if (used + length < sizeof reason) {
            std::memcpy(reason + used, text, length + 1);
            used += length;
        }
    };
    auto add_name = [&used, style](const char* name) {
        const std::size_t length = quote_name(name, style, reason + used, sizeof reason - used);
        if (used + length < sizeof reason) used += length;
    };
    // The temporary name is the program's own, of one fixed form: written
    // as it is, the way the manual shows it.
    add_text("left as ");
    add_text(temporary_name);
    add_text(taken ? ": another entry took " : ": the system refused both ");
    add_name(new_final_name);
    add_text(taken ? " meanwhile" : " and the old name");
    return reason;
}

}  // namespace

void start_progress(bool dry_run) {
    progress = Progress{};
    progress.dry_run = dry_run;
    progress.wanted = platform::is_terminal(platform::OutputStream::standard_error);
    if (progress.wanted) progress.next_draw = platform::milliseconds_now() + 2 * progress_interval;
}

void count_seen() {
    ++progress.seen;
    tick();
}

void count_renamed() { ++progress.renamed; }

void end_progress() {
    erase_progress();
    progress.wanted = false;
}

void say_renamed(const char* from, const char* to) {
    erase_progress();
    write_rename_line(Stream::output, from, to);
}

void say_passed_over(const char* name, PassedOver why) {
    erase_progress();
    write_reason_line(Stream::output, name, passed_over_reason(why));
}

void say_left_alone(const char* name, LeftAlone why) {
    erase_progress();
    write_reason_line(Stream::error, name, left_alone_reason(why));
}

Verdict say_not_renamed(const char* name, const char* new_final_name, const char* temporary_name,
                        platform::EntryRename result) {
    erase_progress();
    const char* text = "";
    switch (result) {
        case platform::EntryRename::done: return Verdict::as_the_rules_say;
        case platform::EntryRename::target_exists: {
            const std::size_t length =
                quote_name(new_final_name, platform::name_quoting(), reason, sizeof reason);
            if (length >= sizeof reason) {
                text = "its new name belongs to another entry";
                break;
            }
            std::strncat(reason, " belongs to another entry", sizeof reason - length - 1);
            text = reason;
            break;
        }
        case platform::EntryRename::driver_damages_medium:
            text = driver_damages_medium_reason;
            break;
        case platform::EntryRename::left_under_temporary_taken:
        case platform::EntryRename::left_under_temporary_refused:
            text = left_under_temporary_reason(
                temporary_name,
                new_final_name,
                result == platform::EntryRename::left_under_temporary_taken);
            break;
        case platform::EntryRename::short_alias:
            text = "may name an entry by its short 8.3 alias: left alone";
            break;
        case platform::EntryRename::no_permission:
            text = "refused: no permission to write the folder";
            break;
        case platform::EntryRename::read_only: text = "refused: a read-only file system"; break;
        case platform::EntryRename::busy: text = "refused: busy (a mount point, or in use)"; break;
        case platform::EntryRename::refused: text = "refused by the system"; break;
        case platform::EntryRename::unknowable_owner:
            write_unknowable_line(
                Stream::error, name, "a sticky folder, where only owners rename entries");
            return Verdict::unknowable;
        case platform::EntryRename::unknowable_attributes:
            write_unknowable_line(
                Stream::error, name, "an immutable or append-only entry or folder");
            return Verdict::unknowable;
        case platform::EntryRename::unknowable_access_list:
            write_unknowable_line(Stream::error, name, "a folder with an access-control list");
            return Verdict::unknowable;
        case platform::EntryRename::unknowable_server:
            write_unknowable_line(
                Stream::error, name, "on a network share the server decides how names compare");
            return Verdict::unknowable;
    }
    write_reason_line(Stream::error, name, text);
    return Verdict::left_alone;
}

void say_stopped(const char* name, Stop why) {
    erase_progress();
    write_message(Stream::error, "lowren-tree: ");
    write_reason_line(Stream::error,
                      name,
                      why == Stop::out_of_memory
                          ? "out of memory: stopped here; this entry, what follows it in the "
                            "walk and the PATHs after it were left as they are"
                          : "too many open folders (the descriptor limit): stopped here; this "
                            "entry, what follows it in the walk and the PATHs after it were "
                            "left as they are");
}

void write_help() {
    write_message(Stream::output,
                  "Usage: lowren-tree [OPTION]... PATH...\n"
                  "  or:  lowren-tree [-n] [-v] --undo[=JOURNAL]\n"
                  "  -f                     rename files whose names hold small letters too\n"
                  "  -d                     rename directories too, to lower case\n"
                  "  -D                     rename directories too, first letter capital\n"
                  "  -n, --dry-run          rename nothing; list what would be renamed\n"
                  "  -v, --verbose          list each rename, and names the rules leave alone\n"
                  "  -x, --one-file-system  stay on the file system of each PATH\n"
                  "      --undo[=JOURNAL]   put back the names of the newest run not undone\n"
                  "                         yet, or of the run JOURNAL records\n"
                  "      --no-journal       keep no journal of the renames (no --undo then)\n"
                  "  -h, --help             show this help and exit\n"
                  "      --version          show the version and exit\n");
}

void write_version() {
    write_message(Stream::output,
                  "lowren-tree " LOWREN_VERSION
                  "\n"
                  "Licence: MIT. This is free software; there is no warranty.\n");
}

namespace {

void write_try_help() {
    write_message(Stream::error, "Try 'lowren-tree --help' for more information.\n");
}

}  // namespace

void write_unknown_option(const char* option) {
    write_message(Stream::error, "lowren-tree: unknown option '");
    write_message(Stream::error, option);
    write_message(Stream::error, "'\n");
    write_try_help();
}

void write_no_exact_form() {
    write_message(Stream::error,
                  "lowren-tree: a PATH holds a character that the code page lacks; left alone\n");
}

void write_missing_path() {
    write_message(Stream::error, "lowren-tree: no PATH given\n");
    write_try_help();
}
