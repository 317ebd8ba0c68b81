/*
 * Turns the outcome of each entry into a line or a NUL-ended record, keeps a progress line on a
 * terminal, and writes the help and the usage errors. Workers add to two shared counters;
 * count_seen also redraws the progress line when it is due, under the lock given to
 * start_progress. The functions that report on entries erase that line before they write, unless
 * their thread's lines are held, when end_progress_line does it later. The `records` flag and the
 * progress settings are plain variables, so they must be set before workers start. The usage
 * errors use none of this state.
 */
#include "tree/messages.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sentences.h"
#include "tree/options.h"

namespace {

// Progress is drawn no sooner than this after the start and then at most
// this often: a short run shows none.
constexpr std::uint64_t progress_interval = 250;
// The clock is read once per this many entries: a few nanoseconds each time,
// beside the microsecond that the status of an entry takes.
constexpr unsigned progress_stride = 8;

// The counts are every worker's; the line is drawn and erased under the
// lock of the lines written in order, where the walk has several workers.
struct Progress {
    bool wanted;  // standard error is a terminal
    // Chooses the last words of the line: "to rename" in place of "renamed".
    bool dry_run;
    bool shown;  // a progress line stands on the terminal now
    // Columns the line fills, without its leading '\r': what an erase must blank.
    std::size_t shown_length;
    // The milliseconds_now time before which nothing is drawn.
    std::uint64_t next_draw;
    // Borrowed from the caller of start_progress: it must live until end_progress drops it.
    platform::Mutex* lock;
};
Progress progress = {};
// Relaxed order is enough for both counts: they are only shown, and no other data is published
// through them.
std::atomic<unsigned long long> seen_count{0};
std::atomic<unsigned long long> renamed_count{0};

// Overwrites the line with blanks between two carriage returns, so that the next output starts at
// column one. Takes no lock: with several workers the caller must hold it. Does nothing when no
// line stands.
void erase_progress_now() {
    if (!progress.shown) return;
    char blank[128];
    // Three bytes of `blank` are kept back, two of them for the '\r' at each end: at most 125
    // blanks, 127 bytes written of 128.
    std::size_t length =
        progress.shown_length < sizeof blank - 3 ? progress.shown_length : sizeof blank - 3;
    blank[0] = '\r';
    std::memset(blank + 1, ' ', length);
    blank[length + 1] = '\r';
    // Straight to the stream, past any lines this thread holds.
    write_held(platform::OutputStream::standard_error, blank, length + 2);
    progress.shown = false;
}

// Draws over the old line without erasing it: the counts only grow between two calls of
// start_progress, so the new text is never shorter than the one it covers. With 8 seen and 3
// renamed, snprintf returns 39 and shown_length becomes 38. The longest text, with two counts of
// 20 digits, is 79 bytes and fits `line`.
void draw_progress() {
    char line[128];
    int length = std::snprintf(line,
                               sizeof line,
                               "\rlowren-tree: %llu entries seen, %llu %s",
                               seen_count.load(std::memory_order_relaxed),
                               renamed_count.load(std::memory_order_relaxed),
                               progress.dry_run ? "to rename" : "renamed");
    // A failed format draws nothing and leaves the state as it was.
    if (length <= 0) return;
    write_held(platform::OutputStream::standard_error, line, static_cast<std::size_t>(length));
    progress.shown = true;
    progress.shown_length = static_cast<std::size_t>(length) - 1;
}

void draw_when_due() {
    const std::uint64_t now = platform::milliseconds_now();
    if (now < progress.next_draw) return;
    // Counted from now, not from the time missed: a draw due at 1000 but reached at 1900 puts the
    // next at 2150, so a slow stretch is not followed by a burst of draws.
    progress.next_draw = now + progress_interval;
    draw_progress();
}

// `seen` is the caller's own number from the shared counter, so just one worker gets each multiple
// of 8 and goes on to the clock and the lock; the others return at once. The line therefore stands
// still while no entry is counted.
void tick(unsigned long long seen) {
    if (!progress.wanted || seen % progress_stride != 0) return;
    if (progress.lock == nullptr) {
        draw_when_due();
        return;
    }
    // Held to the end of the function, as the draw changes next_draw, shown and shown_length,
    // which an erase by another worker reads too.
    platform::Locked held(*progress.lock);
    draw_when_due();
}

// Before a line written now: a line of a worker whose lines are held is
// written later, where the progress line is erased for it.
void erase_progress() {
    if (!lines_held()) erase_progress_now();
}

// Bytes of a reason that names a new name: its quoted form and the words.
thread_local char reason[4 * (platform::max_name_length + 1) + 64];

// Whether the lines about entries are records (-0).
bool records = false;

// "NAME: REASON" on `stream`, or as a record on standard error.
void say_reason(platform::OutputStream stream, const char* name, const char* text) {
    // `stream` is ignored for records: a reader takes standard output as pairs of old and new
    // names, and a reason among them would put the pairs out of step.
    if (records) {
        write_record(platform::OutputStream::standard_error, name, text);
    } else {
        write_reason_line(stream, name, text);
    }
}

// "NAME: cannot be known beforehand (WHY)" on standard error, or the same
// as a record.
void say_unknowable(const char* name, const char* why) {
    if (!records) {
        write_unknowable_line(platform::OutputStream::standard_error, name, why);
        return;
    }
    std::snprintf(reason, sizeof reason, "cannot be known beforehand (%s)", why);
    write_record(platform::OutputStream::standard_error, name, reason);
}

// The switch has no default, so a new enumerator needs its own case here: without one its reason
// is the empty string.
const char* passed_over_reason(PassedOver why) {
    switch (why) {
        case PassedOver::protected_name: return "protected: holds small letters; -f renames it";
        case PassedOver::directory_not_asked: return "a directory; -d or -D renames it";
        case PassedOver::mount_point: return "a mount point: not renamed";
        case PassedOver::other_file_system: return "on another file system: not entered (-x)";
        case PassedOver::inside_another_path: return "inside another PATH given: walked with it";
        case PassedOver::hidden: return "hidden: left alone without -a";
        case PassedOver::version_control: return "a version-control folder: left alone without -a";
        case PassedOver::excluded: return "matches an --exclude pattern: left alone";
    }
    return "";
}

// As in passed_over_reason, an enumerator without a case gives an empty reason.
const char* left_alone_reason(LeftAlone why) {
    switch (why) {
        case LeftAlone::missing: return "no such file or directory";
        case LeftAlone::vanished: return "gone before its turn came";
        case LeftAlone::unreadable: return unreadable_folder;
        case LeftAlone::not_entered:
            return "the folder cannot be opened: its entries were left alone";
        case LeftAlone::loop: return "a folder that holds itself (a loop of mounts): not entered";
        case LeftAlone::no_exact_form: return "no exact form in the ANSI code page: left alone";
        case LeftAlone::too_long: return "over the length limit of a path: left alone";
    }
    return "";
}

}  // namespace

// Call it before the workers start, as they read `wanted` and `lock` without holding the lock. The
// reset forgets a line still standing and does not erase it, so end_progress must have closed the
// walk before.
void start_progress(bool dry_run, platform::Mutex* lock) {
    progress = Progress{};
    progress.lock = lock;
    seen_count = 0;
    renamed_count = 0;
    progress.dry_run = dry_run;
    progress.wanted = platform::is_terminal(platform::OutputStream::standard_error);
    // The first draw waits two intervals, 500 ms; later ones are 250 ms apart or more.
    if (progress.wanted) progress.next_draw = platform::milliseconds_now() + 2 * progress_interval;
}

// fetch_add returns the count before the addition; the 1 added makes it this entry's own number,
// from 1.
void count_seen() { tick(seen_count.fetch_add(1, std::memory_order_relaxed) + 1); }

// Draws nothing itself: the new count shows at the next draw that count_seen brings about.
void count_renamed() { renamed_count.fetch_add(1, std::memory_order_relaxed); }

// Erases without asking lines_held, unlike erase_progress: the caller is about to write the held
// lines, so the progress line must go now.
void end_progress_line() { erase_progress_now(); }

// Takes no lock, so the workers must be done. Later calls of count_seen still count but draw
// nothing, and the caller's mutex is no longer referred to.
void end_progress() {
    erase_progress_now();
    progress.wanted = false;
    progress.lock = nullptr;
}

// There is no way back to lines. main calls it before the walk, so no worker sees the flag change.
void say_records() { records = true; }

void say_renamed(const char* from, const char* to) {
    // Needed although the rename goes to standard output: a terminal may show both streams, and
    // the text would land on the progress line.
    erase_progress();
    if (records) {
        write_record(platform::OutputStream::standard_output, from, to);
    } else {
        write_rename_line(platform::OutputStream::standard_output, from, to);
    }
}

void say_passed_over(const char* name, PassedOver why) {
    erase_progress();
    say_reason(platform::OutputStream::standard_output, name, passed_over_reason(why));
}

void say_left_alone(const char* name, LeftAlone why) {
    erase_progress();
    say_reason(platform::OutputStream::standard_error, name, left_alone_reason(why));
}

Verdict say_not_renamed(const char* name, const char* new_final_name, const char* temporary_name,
                        platform::EntryRename result) {
    // Within a record the other names in the reason are unquoted too, like the name the record is
    // about.
    const Sentence sentence = outcome_sentence(
        result, new_final_name, temporary_name, records ? NameForm::as_is : NameForm::quoted);
    // An outcome the rules intend is not reported, so the progress line can stay.
    if (sentence.verdict == Verdict::as_the_rules_say) return sentence.verdict;
    erase_progress();
    if (sentence.verdict == Verdict::unknowable) {
        say_unknowable(name, sentence.text);
    } else {
        say_reason(platform::OutputStream::standard_error, name, sentence.text);
    }
    return sentence.verdict;
}

// Both texts start as those for out_of_memory and walk, and the tests replace them; a new
// enumerator without a test would be reported as one of these. For journal_unwritable and undo the
// reason reads "the journal cannot be written further: stopped here; this entry, and the renames
// the journal holds before it were left as they are".
void say_stopped(const char* name, Stop why, Unfinished rest) {
    erase_progress();
    const char* cause = "out of memory";
    if (why == Stop::too_many_open) cause = "too many open folders (the descriptor limit)";
    if (why == Stop::journal_unwritable) cause = "the journal cannot be written further";
    const char* left = "what follows it in the walk and the PATHs after it";
    // The comma at the end closes the aside that the format opens after "this entry".
    if (rest == Unfinished::list) left = "and the entries after it in the list,";
    if (rest == Unfinished::undo) left = "and the renames the journal holds before it";
    std::snprintf(reason,
                  sizeof reason,
                  "%s: stopped here; this entry, %s were left as they are",
                  cause,
                  left);
    // Written as a line even when `records` is set.
    write_message(platform::OutputStream::standard_error, "lowren-tree: ");
    write_reason_line(platform::OutputStream::standard_error, name, reason);
}

void say_list_stopped(const char* list, unsigned long long entry, ListStop why) {
    erase_progress();
    const char* what = "";
    switch (why) {
        case ListStop::missing: what = "no such file"; break;
        case ListStop::not_opened: what = "cannot be opened"; break;
        case ListStop::empty_name: what = "an empty name"; break;
        case ListStop::unreadable: what = "cannot be read"; break;
        case ListStop::out_of_memory: what = "out of memory"; break;
    }
    // Entry 0 means that no entry was reached, as when main cannot start the thread that takes
    // signals. Entry 3 with empty_name gives "entry 3: an empty name; entries from there on were
    // not done".
    if (entry == 0) {
        std::snprintf(reason, sizeof reason, "%s; nothing was done", what);
    } else {
        std::snprintf(reason,
                      sizeof reason,
                      "entry %llu: %s; entries from there on were not done",
                      entry,
                      what);
    }
    write_message(platform::OutputStream::standard_error, "lowren-tree: ");
    write_reason_line(platform::OutputStream::standard_error, list, reason);
}

// The text stands apart from the option table and from default_jobs: a new option, or another
// limit than 16, must be entered here as well.
void write_help() {
    write_message(platform::OutputStream::standard_output,
                  "Usage: lowren-tree [OPTION]... PATH...\n"
                  "  or:  lowren-tree [OPTION]... --files0-from=FILE\n"
                  "  or:  lowren-tree [-n] [-v] --undo[=JOURNAL]\n"
                  "  -f                      rename files whose names hold small letters too\n"
                  "  -d                      rename directories too, to lower case\n"
                  "  -D                      rename directories too, first letter capital\n"
                  "  -a, --all               hidden entries and version-control folders too\n"
                  "      --exclude=PATTERN   leave alone entries whose own names match PATTERN\n"
                  "      --files0-from=FILE  each entry FILE lists, NUL-ended, alone (- stdin)\n"
                  "  -n, --dry-run           rename nothing; list what would be renamed\n"
                  "  -v, --verbose           list each rename, and names the rules leave alone\n"
                  "  -0, --null              write names as they are, each field NUL-ended\n"
                  "  -x, --one-file-system   stay on the file system of each PATH\n"
                  "  -j, --jobs=N            N folders at once (default: the processors, up to\n"
                  "                          16)\n"
                  "      --undo[=JOURNAL]    put back the names of the newest run not undone\n"
                  "                          yet, or of the run JOURNAL records\n"
                  "      --no-journal        keep no journal of the renames (no --undo then)\n"
                  "  -h, --help              show this help and exit\n"
                  "      --version           show the version and exit\n");
}

void write_version() { write_program_version("lowren-tree"); }

namespace {

// Ends each usage error; the message before it must have ended its own line.
void write_try_help() {
    write_message(platform::OutputStream::standard_error,
                  "Try 'lowren-tree --help' for more information.\n");
}

}  // namespace

// A long option comes as the whole argument, with any "=VALUE"; of a short group only the letter
// at fault comes, so "-nq" is reported as "-q".
void write_unknown_option(const char* option) {
    write_message(platform::OutputStream::standard_error, "lowren-tree: unknown option '");
    write_message(platform::OutputStream::standard_error, option);
    write_message(platform::OutputStream::standard_error, "'\n");
    write_try_help();
}

// For "--ver" bits 10 and 11 are set, 3072 in all, and the line ends in "'--verbose' '--version'",
// in the order of the option table. Each option needs a bit of its own in `long_options`, which
// bounds the size of that table.
void write_ambiguous_option(const char* option, unsigned long_options) {
    write_message(platform::OutputStream::standard_error, "lowren-tree: option '");
    write_message(platform::OutputStream::standard_error, option);
    write_message(platform::OutputStream::standard_error, "' is ambiguous; possibilities:");
    for (int i = 0; i < long_option_count; ++i) {
        if ((long_options & (1U << i)) == 0) continue;
        write_message(platform::OutputStream::standard_error, " '--");
        write_message(platform::OutputStream::standard_error, long_option_name(i));
        write_message(platform::OutputStream::standard_error, "'");
    }
    write_message(platform::OutputStream::standard_error, "\n");
    write_try_help();
}

namespace {

// `what` must begin with the quote that closes the option's name and end with a newline. The name
// comes from the table, not from the argument: "--he=1" is reported as '--help'.
void write_option_error(int long_option, const char* what) {
    write_message(platform::OutputStream::standard_error, "lowren-tree: option '--");
    write_message(platform::OutputStream::standard_error, long_option_name(long_option));
    write_message(platform::OutputStream::standard_error, what);
    write_try_help();
}

}  // namespace

void write_needless_argument(int long_option) {
    write_option_error(long_option, "' doesn't allow an argument\n");
}

void write_missing_argument(int long_option) {
    write_option_error(long_option, "' requires an argument\n");
}

void write_missing_short_argument(const char* option) {
    write_message(platform::OutputStream::standard_error,
                  "lowren-tree: option requires an argument -- '");
    // Skips the '-' that scan_short put before the letter: "-j" is shown as 'j'.
    write_message(platform::OutputStream::standard_error, option + 1);
    write_message(platform::OutputStream::standard_error, "'\n");
    write_try_help();
}

// `value` is shown as typed and may be empty: "--jobs=" reads as 0 jobs and is reported as ''. The
// range in the message is fixed text, to be kept in step with max_jobs, which read_jobs checks.
void write_bad_jobs(const char* value) {
    write_message(platform::OutputStream::standard_error, "lowren-tree: invalid number of jobs '");
    write_message(platform::OutputStream::standard_error, value);
    write_message(platform::OutputStream::standard_error, "' (1 to 1024)\n");
    write_try_help();
}

void write_path_and_list() {
    write_message(platform::OutputStream::standard_error,
                  "lowren-tree: a PATH cannot be given with --files0-from\n");
    write_try_help();
}

// No pointer to the help follows, because this is no usage error: main drops the argument, counts
// it as left alone and goes on with the rest. The argument is not named, as only a null pointer is
// left of it.
void write_no_exact_form() {
    write_message(platform::OutputStream::standard_error,
                  "lowren-tree: a PATH holds a character that the code page lacks; left alone\n");
}

// Not reached with --undo, for which main takes the lack of a PATH as the normal case. It can
// follow write_no_exact_form, when the arguments dropped there were the only PATHs.
void write_missing_path() {
    write_message(platform::OutputStream::standard_error, "lowren-tree: no PATH given\n");
    write_try_help();
}
