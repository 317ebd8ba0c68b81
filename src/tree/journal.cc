#include "tree/journal.h"

#include <cstdio>
#include <cstring>

#include "args/memory.h"
#include "platform/threads.h"
#include "report.h"
#include "tree/messages.h"

namespace {

constexpr char magic[8] = {'l', 'o', 'w', 'r', 'e', 'n', '-', 'j'};
constexpr std::size_t record_head = 8;  // kind, three zero bytes, payload length
constexpr std::size_t checksum_size = 4;
constexpr std::size_t identity_size = 48;
// The journal is synced to its medium at least this often while it grows.
constexpr std::uint64_t sync_interval = 3000;

// The clock is read once per this many records.
constexpr std::uint32_t clock_stride = 64;

// FNV-1a over 8 bytes at a time, then folded: damage to a record changes
// it, for a few instructions per 8 bytes.
std::uint32_t checksum(const unsigned char* bytes, std::size_t size) {
    std::uint64_t sum = 14695981039346656037ULL;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + i, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);  // the words are read little-endian
#endif
        sum = (sum ^ word) * 1099511628211ULL;
    }
    for (; i < size; ++i) sum = (sum ^ bytes[i]) * 1099511628211ULL;
    return static_cast<std::uint32_t>(sum ^ (sum >> 32));
}

// ---- One record being built ----

// A record is built by the worker that makes it, in room of its own (its
// inline bytes, or a block where a path needs more), and only appended
// under the journal's lock.
struct Record {
    Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() {
        if (bytes != inline_bytes) release_block(bytes);
    }

    unsigned char inline_bytes[512];
    unsigned char* bytes = inline_bytes;
    std::size_t used = 0;
    std::size_t room = sizeof inline_bytes;
    bool short_of_memory = false;
};

// Grows the record's room to hold `more` bytes more.
bool grow_record(Record* record, std::size_t more) {
    std::size_t room = record->room;
    while (room - record->used < more) room *= 2;
    const bool inline_now = record->bytes == record->inline_bytes;
    void* grown = inline_now ? allocate_block(room) : resize_block(record->bytes, room);
    if (grown == nullptr) {
        record->short_of_memory = true;
        return false;
    }
    if (inline_now) std::memcpy(grown, record->inline_bytes, record->used);
    record->bytes = static_cast<unsigned char*>(grown);
    record->room = room;
    return true;
}

bool make_room(Record* record, std::size_t more) {
    return record->room - record->used >= more || grow_record(record, more);
}

// Room for `size` more bytes at the end of the record; nullptr when
// memory ran out.
unsigned char* extend(Record* record, std::size_t size) {
    if (!make_room(record, size)) return nullptr;
    unsigned char* at = record->bytes + record->used;
    record->used += size;
    return at;
}

void put_bytes(Record* record, const void* bytes, std::size_t size) {
    unsigned char* at = extend(record, size);
    if (at != nullptr) std::memcpy(at, bytes, size);
}

// `value` in `size` bytes, little-endian; a size the compiler knows makes
// it one store.
template <std::size_t size>
void put_number(Record* record, std::uint64_t value) {
    unsigned char* at = extend(record, size);
    if (at == nullptr) return;
    for (std::size_t i = 0; i < size; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A name, or with `length_size` 4 a path: its length, its bytes, a NUL.
template <std::size_t length_size>
void put_text(Record* record, const char* text, std::size_t length) {
    put_number<length_size>(record, length);
    put_bytes(record, text, length);
    put_number<1>(record, 0);
}

void begin_record(Record* record, char kind) {
    record->used = 0;
    const unsigned char head[record_head] = {static_cast<unsigned char>(kind)};
    put_bytes(record, head, sizeof head);
}

// Fills in the payload's length and appends the checksum; false when
// memory ran out on the way.
bool finish_record(Record* record) {
    if (record->short_of_memory || !make_room(record, checksum_size)) return false;
    const std::size_t payload = record->used - record_head;
    for (std::size_t i = 0; i < 4; ++i) {
        record->bytes[4 + i] = static_cast<unsigned char>(payload >> (8 * i));
    }
    put_number<checksum_size>(record, checksum(record->bytes, record->used));
    return !record->short_of_memory;
}

void put_identity(Record* record, const platform::EntryIdentity& entry) {
    put_number<4>(record, entry.parts);
    put_number<4>(record, entry.kind);
    put_number<8>(record, entry.number);
    put_number<8>(record, entry.generation);
    put_number<8>(record, static_cast<std::uint64_t>(entry.birth));
    put_number<8>(record, entry.size);
    put_number<8>(record, static_cast<std::uint64_t>(entry.modified));
}

// ---- The journal being written ----

enum class Failure {
    none,
    opening,        // it could not be made: `opening` says why
    writing,        // a record could not be appended: the medium is full or failed
    out_of_memory,  // no memory for a record
};

// The journal of the run. `wanted` and `undoes` are set before any worker
// starts; the rest is read and changed under `writer_lock`.
struct Writer {
    bool wanted;
    const char* undoes;
    platform::JournalFile* file;
    Failure failure;
    platform::JournalOpening opening;
    char name[96];
    std::uint32_t folders;  // the 'F' records appended so far
    std::uint32_t renames;  // the 'R' records appended so far
    std::uint64_t next_sync;
    bool failure_told;  // say_journal_failed has named the journal's failure
};

Writer writer = {};
platform::Mutex writer_lock;

JournalStep fail(Failure failure) {
    writer.failure = failure;
    return JournalStep::failed;
}

// Appends the finished record, the lock held.
bool append_held(Record* record) {
    if (record->short_of_memory) {
        fail(Failure::out_of_memory);
        return false;
    }
    if (!platform::append_to_journal(writer.file, record->bytes, record->used)) {
        fail(Failure::writing);
        return false;
    }
    return true;
}

JournalStep open_journal();

// Finishes the record and appends it, making the journal first where it
// is not made yet; with `counter`, the record's number is its count before
// it, in `*number`.
bool append(Record* record, std::uint32_t* counter, std::uint32_t* number) {
    const bool finished = finish_record(record);
    platform::Locked held(writer_lock);
    if (writer.failure != Failure::none) return false;
    if (writer.file == nullptr && open_journal() != JournalStep::recorded) return false;
    if (!finished) {
        fail(Failure::out_of_memory);
        return false;
    }
    if (!append_held(record)) return false;
    if (counter != nullptr) *number = (*counter)++;
    return true;
}

// After the name of an undo's journal until the undo is complete.
constexpr char partial_suffix[] = ".partial";

// The civil date of `days` since 1970-01-01 (H. Hinnant's days_from_civil
// reversed): the journal's name needs no time zone, nor the C library's.
void civil_date(std::int64_t days, int* year, unsigned* month, unsigned* day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const unsigned day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted = (5 * day_of_year + 2) / 153;
    *day = day_of_year - (153 * shifted + 2) / 5 + 1;
    *month = shifted < 10 ? shifted + 3 : shifted - 9;
    *year = static_cast<int>(year_of_era + era * 400 + (*month <= 2 ? 1 : 0));
}

// "20270102T042107.123456789Z-4242.journal" (UTC): names sort as their runs
// began.
void name_journal(const platform::RunStamp& stamp) {
    constexpr std::int64_t billion = 1000000000;
    constexpr std::int64_t day_seconds = 86400;
    std::int64_t seconds = stamp.start / billion;
    std::int64_t days = seconds / day_seconds;
    seconds -= days * day_seconds;
    if (seconds < 0) {
        seconds += day_seconds;
        --days;
    }
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_date(days, &year, &month, &day);
    std::snprintf(writer.name,
                  sizeof writer.name,
                  "%04d%02u%02uT%02u%02u%02u.%09lldZ-%lu.journal%s",
                  year,
                  month,
                  day,
                  static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60),
                  static_cast<unsigned>(seconds % 60),
                  static_cast<long long>(stamp.start % billion),
                  static_cast<unsigned long>(stamp.process),
                  writer.undoes != nullptr ? partial_suffix : "");
}

// Makes the journal and writes its first record, the lock held.
JournalStep open_journal() {
    const platform::RunStamp stamp = platform::run_stamp();
    name_journal(stamp);
    writer.opening = platform::create_journal(writer.name, &writer.file);
    if (writer.opening != platform::JournalOpening::opened) {
        writer.file = nullptr;
        return fail(Failure::opening);
    }
    if (!platform::append_to_journal(writer.file, magic, sizeof magic)) {
        return fail(Failure::writing);
    }
    Record record;
    begin_record(&record, 'H');
    put_number<4>(&record, journal_version);
    put_number<8>(&record, static_cast<std::uint64_t>(stamp.start));
    put_number<4>(&record, stamp.process);
    put_text<2>(&record, stamp.host, std::strlen(stamp.host));
    const char* undoes = writer.undoes != nullptr ? writer.undoes : "";
    put_text<2>(&record, undoes, std::strlen(undoes));
    finish_record(&record);
    if (!append_held(&record)) return JournalStep::failed;
    writer.next_sync = platform::milliseconds_now() + sync_interval;
    return JournalStep::recorded;
}

JournalStep open_if_needed() {
    platform::Locked held(writer_lock);
    if (writer.failure != Failure::none) return JournalStep::failed;
    if (writer.file == nullptr) return open_journal();
    return JournalStep::recorded;
}

// An 'F' record for the folder, unless `mark` says it has one.
JournalStep journal_folder(platform::Folder* folder, const char* path, std::size_t length,
                           JournalFolderMark* mark) {
    if (mark->record != 0) return JournalStep::recorded;
    Record spelled;  // the path as the walk spells it, NUL-ended
    put_bytes(&spelled, path, length);
    put_number<1>(&spelled, 0);
    if (spelled.short_of_memory) {
        platform::Locked held(writer_lock);
        return fail(Failure::out_of_memory);
    }
    const char* relative = reinterpret_cast<const char*>(spelled.bytes);
    const std::size_t absolute_length = platform::absolute_path(relative, nullptr, 0);
    const platform::EntryId id = platform::folder_id(folder);
    Record record;
    begin_record(&record, 'F');
    put_number<8>(&record, id.device);
    put_number<8>(&record, id.number);
    put_number<4>(&record, absolute_length);
    // The absolute path is written into the record in place, with its NUL.
    if (make_room(&record, absolute_length + 1)) {
        auto* absolute = reinterpret_cast<char*>(record.bytes + record.used);
        platform::absolute_path(relative, absolute, absolute_length + 1);
        absolute[absolute_length] = '\0';
        record.used += absolute_length + 1;
    }
    std::uint32_t number = 0;
    if (!append(&record, &writer.folders, &number)) return JournalStep::failed;
    mark->record = number + 1;
    return JournalStep::recorded;
}

bool record_temporary(void* context, const platform::TemporaryName& name) {
    const auto* ticket = static_cast<const JournalTicket*>(context);
    Record record;
    begin_record(&record, 'T');
    put_number<4>(&record, ticket->number);
    put_text<2>(&record, name.text, std::strlen(name.text));
    return append(&record, nullptr, nullptr);
}

// Syncs the journal where the interval has passed since it was synced last.
JournalStep sync_when_due() {
    const std::uint64_t now = platform::milliseconds_now();
    platform::Locked held(writer_lock);
    if (writer.failure != Failure::none) return JournalStep::failed;
    if (now < writer.next_sync) return JournalStep::recorded;
    writer.next_sync = now + sync_interval;
    return platform::sync_journal(writer.file) ? JournalStep::recorded : fail(Failure::writing);
}

}  // namespace

void start_journal(bool wanted, const char* undoes) {
    if (wanted) platform::read_current_folder();
    writer = Writer{};
    writer.wanted = wanted;
    writer.undoes = undoes;
}

JournalStep journal_rename(platform::Folder* folder, const char* folder_path,
                           std::size_t folder_path_length, JournalFolderMark* mark,
                           const platform::EntryIdentity& entry, const char* old_name,
                           const char* new_name, JournalTicket* ticket) {
    ticket->recorded = false;
    if (!writer.wanted) return JournalStep::off;
    if (journal_folder(folder, folder_path, folder_path_length, mark) != JournalStep::recorded) {
        return JournalStep::failed;
    }
    Record record;
    begin_record(&record, 'R');
    put_number<4>(&record, mark->record - 1);
    put_identity(&record, entry);
    put_text<2>(&record, old_name, std::strlen(old_name));
    put_text<2>(&record, new_name, std::strlen(new_name));
    if (!append(&record, &writer.renames, &ticket->number)) return JournalStep::failed;
    ticket->recorded = true;
    ticket->watch = platform::TemporaryWatch{record_temporary, ticket};
    return JournalStep::recorded;
}

JournalStep journal_begun() {
    if (!writer.wanted) return JournalStep::off;
    return open_if_needed();
}

const platform::TemporaryWatch* journal_watch(JournalTicket* ticket) {
    return ticket->recorded ? &ticket->watch : nullptr;
}

Outcome outcome_of(platform::EntryRename result) {
    switch (result) {
        case platform::EntryRename::done: return Outcome::renamed;
        case platform::EntryRename::left_under_temporary_taken:
        case platform::EntryRename::left_under_temporary_refused: return Outcome::temporary;
        default: return Outcome::not_renamed;
    }
}

JournalStep journal_outcome(const JournalTicket& ticket, Outcome outcome) {
    if (!ticket.recorded) return JournalStep::off;
    Record record;
    begin_record(&record, 'O');
    put_number<4>(&record, ticket.number);
    put_number<1>(&record, static_cast<std::uint8_t>(outcome));
    if (!append(&record, nullptr, nullptr)) return JournalStep::failed;
    return ticket.number % clock_stride == 0 ? sync_when_due() : JournalStep::recorded;
}

bool end_journal(bool complete) {
    platform::Locked held(writer_lock);
    bool closed = true;
    if (writer.file != nullptr) {
        closed = platform::close_journal(writer.file);
        writer.file = nullptr;
        if (closed && complete && writer.undoes != nullptr) {
            char listed[sizeof writer.name];
            std::memcpy(listed, writer.name, sizeof listed);
            listed[std::strlen(listed) - (sizeof partial_suffix - 1)] = '\0';
            closed = platform::rename_journal(writer.name, listed);
        }
        if (!closed) {
            write_message(platform::OutputStream::standard_error, "lowren-tree: the journal ");
            write_message(platform::OutputStream::standard_error, platform::state_folder());
            write_message(platform::OutputStream::standard_error, "/");
            write_message(platform::OutputStream::standard_error, writer.name);
            write_message(platform::OutputStream::standard_error,
                          " could not be written to its medium in full: a crash of the system "
                          "could still lose its end\n");
        }
    }
    const bool wanted = writer.wanted;
    writer = Writer{};
    writer.wanted = wanted;
    return closed;
}

void say_journal_failed(const char* name, bool renamed, Unfinished rest) {
    Failure failure = Failure::none;
    platform::JournalOpening opening = platform::JournalOpening::opened;
    char journal_name[sizeof writer.name];
    bool first = false;  // the first worker to say it: the others name their entry alone
    {
        platform::Locked held(writer_lock);
        failure = writer.failure;
        opening = writer.opening;
        std::memcpy(journal_name, writer.name, sizeof journal_name);
        first = !writer.failure_told;
        writer.failure_told = true;
    }
    // A journal that could not be made stopped the run before any rename.
    if (failure == Failure::opening && !first) return;
    const bool short_of_memory =
        failure == Failure::out_of_memory ||
        (failure == Failure::opening && opening == platform::JournalOpening::out_of_memory);
    if (short_of_memory && !renamed) {
        say_stopped(name, Stop::out_of_memory, rest);
        return;
    }
    const char* folder = platform::state_folder();
    switch (failure) {
        case Failure::none: return;
        case Failure::opening:
            write_message(platform::OutputStream::standard_error, "lowren-tree: ");
            switch (opening) {
                case platform::JournalOpening::no_home:
                    write_message(platform::OutputStream::standard_error,
                                  "no journal can be kept: neither XDG_STATE_HOME nor HOME names "
                                  "a folder");
                    break;
                case platform::JournalOpening::no_space:
                    write_message(platform::OutputStream::standard_error,
                                  "no journal can be kept in ");
                    write_message(platform::OutputStream::standard_error, folder);
                    write_message(platform::OutputStream::standard_error, ": its medium is full");
                    break;
                case platform::JournalOpening::out_of_memory:
                    write_message(platform::OutputStream::standard_error,
                                  "no journal can be kept: out of memory");
                    break;
                case platform::JournalOpening::opened:
                case platform::JournalOpening::refused:
                    write_message(platform::OutputStream::standard_error,
                                  "no journal can be kept in ");
                    write_message(platform::OutputStream::standard_error,
                                  folder[0] != '\0' ? folder : "the state folder");
                    write_message(platform::OutputStream::standard_error,
                                  ": it cannot be made or written");
                    break;
            }
            write_message(platform::OutputStream::standard_error,
                          "; nothing was renamed (--no-journal renames without one)\n");
            return;
        case Failure::writing:
        case Failure::out_of_memory:
            if (first) {
                write_message(platform::OutputStream::standard_error, "lowren-tree: the journal ");
                write_message(platform::OutputStream::standard_error, folder);
                write_message(platform::OutputStream::standard_error, "/");
                write_message(platform::OutputStream::standard_error, journal_name);
                write_message(platform::OutputStream::standard_error,
                              failure == Failure::writing
                                  ? " cannot be written further (its medium is full or failed)\n"
                                  : " cannot be written further (out of memory)\n");
            }
            if (renamed) {
                write_message(platform::OutputStream::standard_error, "lowren-tree: ");
                write_reason_line(platform::OutputStream::standard_error,
                                  name,
                                  "renamed, and stopped there: what follows it was left as it is");
            } else {
                say_stopped(name, Stop::journal_unwritable, rest);
            }
            return;
    }
}

// ---- Reading ----

namespace {

struct Reader {
    const unsigned char* at;
    const unsigned char* end;
    bool bad;
};

std::uint64_t take_number(Reader* reader, std::size_t size) {
    if (static_cast<std::size_t>(reader->end - reader->at) < size) {
        reader->bad = true;
        return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{reader->at[i]} << (8 * i);
    reader->at += size;
    return value;
}

// A name or a path: its bytes hold no NUL and a NUL ends them.
const char* take_text(Reader* reader, std::size_t length_size) {
    const std::uint64_t told = take_number(reader, length_size);
    const auto left = static_cast<std::size_t>(reader->end - reader->at);
    if (reader->bad || told >= left) {
        reader->bad = true;
        return "";
    }
    const auto length = static_cast<std::size_t>(told);
    if (std::memchr(reader->at, 0, length) != nullptr || reader->at[length] != 0) {
        reader->bad = true;
        return "";
    }
    const char* text = reinterpret_cast<const char*>(reader->at);
    reader->at += length + 1;
    return text;
}

platform::EntryIdentity take_identity(Reader* reader) {
    platform::EntryIdentity entry;
    entry.parts = static_cast<std::uint32_t>(take_number(reader, 4));
    entry.kind = static_cast<std::uint32_t>(take_number(reader, 4));
    entry.number = take_number(reader, 8);
    entry.generation = take_number(reader, 8);
    entry.birth = static_cast<std::int64_t>(take_number(reader, 8));
    entry.size = take_number(reader, 8);
    entry.modified = static_cast<std::int64_t>(take_number(reader, 8));
    return entry;
}

bool all_zero(const unsigned char* at, const unsigned char* end) {
    for (; at < end; ++at) {
        if (*at != 0) return false;
    }
    return true;
}

enum class Next { record, end, cut_short, damaged };

// Finds the record at `*at`: its kind and payload.
Next next_record(const unsigned char** at, const unsigned char* end, char* kind, Reader* payload) {
    const unsigned char* start = *at;
    const std::size_t left = static_cast<std::size_t>(end - start);
    if (left == 0) return Next::end;
    // No record begins with a zero byte: the room the file was given, or
    // a record that was never written in full.
    if (start[0] == 0) return all_zero(start, end) ? Next::end : Next::damaged;
    if (left < record_head) return Next::cut_short;
    Reader head = {start + 4, start + 8, false};
    const std::uint64_t told = take_number(&head, 4);
    if (told > left - record_head || left - record_head - told < checksum_size) {
        return Next::cut_short;
    }
    const auto length = static_cast<std::size_t>(told);
    const unsigned char* sum_at = start + record_head + length;
    Reader sum = {sum_at, sum_at + checksum_size, false};
    const bool sound = start[1] == 0 && start[2] == 0 && start[3] == 0 &&
                       take_number(&sum, 4) == checksum(start, record_head + length);
    // A record cut short by the end of a run lies last, before nothing but
    // the room the file was given.
    if (!sound) return all_zero(sum_at + checksum_size, end) ? Next::cut_short : Next::damaged;
    *kind = static_cast<char>(start[0]);
    *payload = Reader{start + record_head, sum_at, false};
    *at = sum_at + checksum_size;
    return Next::record;
}

struct Growing {
    void* block;
    std::size_t count;
    std::size_t room;
};

// Room for one more item of `size` bytes; false when memory ran out.
bool one_more(Growing* growing, std::size_t size) {
    if (growing->count < growing->room) return true;
    const std::size_t room = growing->room == 0 ? 64 : 2 * growing->room;
    void* grown = resize_block(growing->block, room * size);
    if (grown == nullptr) return false;
    growing->block = grown;
    growing->room = room;
    return true;
}

JournalParse read_header(Reader* payload, JournalContents* contents) {
    contents->version = static_cast<std::uint32_t>(take_number(payload, 4));
    if (!payload->bad && contents->version > journal_version) return JournalParse::newer_version;
    if (contents->version == 0) return JournalParse::damaged;
    contents->start = static_cast<std::int64_t>(take_number(payload, 8));
    contents->process = static_cast<std::uint32_t>(take_number(payload, 4));
    contents->host = take_text(payload, 2);
    contents->undoes = take_text(payload, 2);
    return payload->bad || payload->at != payload->end ? JournalParse::damaged : JournalParse::read;
}

}  // namespace

JournalParse parse_journal(char* bytes, std::size_t size, bool header_only,
                           JournalContents* contents) {
    *contents = JournalContents{};
    const auto* at = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* end = at + size;
    // A run ended between making its journal and writing its first record
    // renamed nothing: its journal is the room it was given alone, maybe
    // after the magic bytes.
    const bool magic_alone = size >= sizeof magic && std::memcmp(at, magic, sizeof magic) == 0 &&
                             all_zero(at + sizeof magic, end);
    if ((size > 0 && all_zero(at, end)) || magic_alone) {
        contents->host = contents->undoes = "";
        return JournalParse::read;
    }
    if (size < sizeof magic || std::memcmp(at, magic, sizeof magic) != 0) {
        return JournalParse::not_a_journal;
    }
    at += sizeof magic;
    char kind = 0;
    Reader payload = {};
    switch (next_record(&at, end, &kind, &payload)) {
        case Next::record: break;
        case Next::end:
        case Next::cut_short:
        case Next::damaged: return JournalParse::not_a_journal;
    }
    if (kind != 'H') return JournalParse::not_a_journal;
    const JournalParse header = read_header(&payload, contents);
    if (header != JournalParse::read || header_only) return header;

    Growing folders = {};
    Growing renames = {};
    JournalParse result = JournalParse::read;
    bool going = true;
    while (going && result == JournalParse::read) {
        switch (next_record(&at, end, &kind, &payload)) {
            case Next::record: break;
            case Next::end: going = false; continue;
            case Next::cut_short:
                contents->cut_short = true;
                going = false;
                continue;
            case Next::damaged: result = JournalParse::damaged; continue;
        }
        auto* rename_list = static_cast<JournalRename*>(renames.block);
        switch (kind) {
            case 'F': {
                if (!one_more(&folders, sizeof(JournalFolder))) {
                    result = JournalParse::out_of_memory;
                    break;
                }
                auto* folder_list = static_cast<JournalFolder*>(folders.block);
                folder_list[folders.count].device = take_number(&payload, 8);
                folder_list[folders.count].number = take_number(&payload, 8);
                folder_list[folders.count].path = take_text(&payload, 4);
                folder_list[folders.count].path_length =
                    std::strlen(folder_list[folders.count].path);
                ++folders.count;
                break;
            }
            case 'R': {
                // Version 1 made each rename in the folder of the latest 'F'.
                const std::uint64_t folder =
                    contents->version == 1 ? folders.count - 1 : take_number(&payload, 4);
                if (folders.count == 0 || payload.bad || folder >= folders.count) {
                    result = JournalParse::damaged;
                    break;
                }
                if (!one_more(&renames, sizeof(JournalRename))) {
                    result = JournalParse::out_of_memory;
                    break;
                }
                rename_list = static_cast<JournalRename*>(renames.block);
                JournalRename& rename = rename_list[renames.count++];
                rename = JournalRename{};
                rename.folder = static_cast<std::size_t>(folder);
                rename.entry = take_identity(&payload);
                rename.old_name = take_text(&payload, 2);
                rename.new_name = take_text(&payload, 2);
                break;
            }
            case 'T':
            case 'O': {
                const std::uint64_t number = take_number(&payload, 4);
                if (payload.bad || number >= renames.count) {
                    result = JournalParse::damaged;
                    break;
                }
                if (kind == 'T') {
                    rename_list[number].temporary = take_text(&payload, 2);
                } else {
                    const std::uint64_t outcome = take_number(&payload, 1);
                    if (outcome > static_cast<std::uint8_t>(Outcome::temporary)) payload.bad = true;
                    rename_list[number].outcome = static_cast<Outcome>(outcome);
                }
                break;
            }
            default: result = JournalParse::damaged; break;
        }
        if (result == JournalParse::read && (payload.bad || payload.at != payload.end)) {
            result = JournalParse::damaged;
        }
    }
    // Version 1 recorded no outcome for a rename done: its run went on past
    // a rename only once it was done or its outcome recorded, so only the
    // last one can be untold.
    auto* rename_list = static_cast<JournalRename*>(renames.block);
    for (std::size_t i = 0; contents->version == 1 && i + 1 < renames.count; ++i) {
        if (rename_list[i].outcome == Outcome::unknown) rename_list[i].outcome = Outcome::renamed;
    }
    contents->folders = static_cast<JournalFolder*>(folders.block);
    contents->folder_count = folders.count;
    contents->renames = static_cast<JournalRename*>(renames.block);
    contents->rename_count = renames.count;
    return result;
}

void release_journal_contents(JournalContents* contents) {
    release_block(contents->folders);
    release_block(contents->renames);
    contents->folders = nullptr;
    contents->renames = nullptr;
}
