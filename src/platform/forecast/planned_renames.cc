#include "platform/forecast/planned_renames.h"

#include <cstdint>
#include <cstring>

#include "args/memory.h"
#include "names.h"

namespace platform {

// One planned rename, kept small: a folder of a hundred thousand names
// plans as many. The two names stand one after the other in the name
// blocks, each with its NUL; the planned one changes with a later rename.
struct PlannedRenames::Record {
    EntryId directory;
    EntryId entry;
    char* name_now;
    std::uint32_t name_hash;
    std::uint32_t next_by_name;
    std::uint32_t next_by_entry;
    std::uint16_t length;
    bool names_ignore_case;
    bool changes_paths;
};

namespace {

constexpr std::uint64_t hash_start = 14695981039346656037ULL;
constexpr std::uint64_t hash_factor = 1099511628211ULL;

std::uint64_t hash_byte(std::uint64_t hash, unsigned char byte) {
    return (hash ^ byte) * hash_factor;
}

std::uint64_t hash_number(std::uint64_t hash, std::uint64_t number) {
    for (int shift = 0; shift < 64; shift += 8) {
        hash = hash_byte(hash, static_cast<unsigned char>(number >> shift));
    }
    return hash;
}

std::uint64_t hash_entry(const EntryId& entry) {
    return hash_number(hash_number(hash_start, entry.device), entry.number);
}

// The directory and the name folded to lower case a character at a time,
// so that every spelling of one name hashes alike.
std::uint64_t hash_name(const EntryId& directory, const char* name, std::size_t length) {
    std::uint64_t hash = hash_entry(directory);
    for (std::size_t i = 0; i < length; i += character_length(name + i)) {
        hash = hash_byte(hash, static_cast<unsigned char>(lower_byte(name[i])));
        if (character_length(name + i) == 2) {
            hash = hash_byte(hash, static_cast<unsigned char>(name[i + 1]));
        }
    }
    return hash;
}

bool same_bytes(const char* a, const char* b, std::size_t length) {
    return std::strlen(a) == length && std::memcmp(a, b, length) == 0;
}

// The two names are one without regard to the case of single-byte letters.
bool same_folded(const char* a, const char* b, std::size_t length) {
    if (std::strlen(a) != length) return false;
    for (std::size_t i = 0; i < length; i += character_length(b + i)) {
        if (character_length(b + i) == 2) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
        } else if (lower_byte(a[i]) != lower_byte(b[i])) {
            return false;
        }
    }
    return true;
}

std::size_t bucket_of(const PlannedRenames& plan, std::uint64_t hash) {
    return static_cast<std::size_t>(hash) & (plan.buckets - 1);
}

char* planned_name_of(const PlannedRenames::Record& record) {
    return record.name_now + record.length + 1;
}

// The record as the queries hand it out, in the plan's one answer: valid
// until the next query. The names stay where they are until end_plan.
const PlannedRename* answer(const PlannedRenames& plan, const PlannedRenames::Record& record) {
    PlannedRename& rename = plan.answer;
    rename.directory = record.directory;
    rename.entry = record.entry;
    rename.name_now = record.name_now;
    rename.planned_name = planned_name_of(record);
    rename.names_ignore_case = record.names_ignore_case;
    rename.changes_paths = record.changes_paths;
    return &rename;
}

// Puts record `index` at the head of both its chains.
void link_record(PlannedRenames* plan, std::size_t index) {
    PlannedRenames::Record& record = plan->records[index];
    std::uint32_t& name_head = plan->by_name[bucket_of(*plan, record.name_hash)];
    std::uint32_t& entry_head = plan->by_entry[bucket_of(*plan, hash_entry(record.entry))];
    record.next_by_name = name_head;
    record.next_by_entry = entry_head;
    name_head = static_cast<std::uint32_t>(index + 1);
    entry_head = static_cast<std::uint32_t>(index + 1);
}

// Links every record into both chains of `plan`'s buckets afresh.
void link_records(PlannedRenames* plan) {
    for (std::size_t i = 0; i < plan->buckets; ++i) {
        plan->by_name[i] = 0;
        plan->by_entry[i] = 0;
    }
    for (std::size_t i = 0; i < plan->count; ++i) link_record(plan, i);
}

// The records' room after `capacity`: twice as much while the plan is
// small, then a quarter more at a time, so that a plan of many renames
// holds little room it does not use.
std::size_t grown_capacity(std::size_t capacity) {
    constexpr std::size_t doubling_until = std::size_t{64} * 1024;
    if (capacity == 0) return 64;
    return capacity < doubling_until ? 2 * capacity : capacity + capacity / 4;
}

// The largest power of two not above `capacity`: at most a quarter more
// records than buckets.
std::size_t buckets_for(std::size_t capacity) {
    std::size_t buckets = 1;
    while (2 * buckets <= capacity) buckets *= 2;
    return buckets;
}

// Room for one more record, with about as many buckets as records.
bool make_room(PlannedRenames* plan) {
    if (plan->count < plan->capacity) return true;
    const std::size_t capacity = grown_capacity(plan->capacity);
    if (capacity > UINT32_MAX) return false;
    void* records = resize_block(plan->records, capacity * sizeof(PlannedRenames::Record));
    if (records == nullptr) return false;
    plan->records = static_cast<PlannedRenames::Record*>(records);
    plan->capacity = capacity;
    const std::size_t buckets = buckets_for(capacity);
    void* by_name = allocate_block(buckets * sizeof(std::uint32_t));
    void* by_entry = allocate_block(buckets * sizeof(std::uint32_t));
    if (by_name == nullptr || by_entry == nullptr) {
        release_block(by_name);
        release_block(by_entry);
        return false;
    }
    release_block(plan->by_name);
    release_block(plan->by_entry);
    plan->by_name = static_cast<std::uint32_t*>(by_name);
    plan->by_entry = static_cast<std::uint32_t*>(by_entry);
    plan->buckets = buckets;
    link_records(plan);
    return true;
}

std::size_t directory_slot(const PlannedRenames& plan, const EntryId& directory) {
    std::size_t slot = static_cast<std::size_t>(hash_entry(directory)) & (plan.directory_slots - 1);
    while (plan.directory_used[slot] && !(plan.directories[slot] == directory)) {
        slot = (slot + 1) & (plan.directory_slots - 1);
    }
    return slot;
}

// Notes that `directory` holds a planned rename; the table stays at most
// half full.
bool add_directory(PlannedRenames* plan, const EntryId& directory) {
    if (plan->directory_slots != 0 && plan->directory_used[directory_slot(*plan, directory)]) {
        return true;
    }
    if (2 * (plan->directory_count + 1) > plan->directory_slots) {
        const std::size_t slots = plan->directory_slots == 0 ? 16 : plan->directory_slots * 2;
        auto* directories = static_cast<EntryId*>(allocate_block(slots * sizeof(EntryId)));
        auto* used = static_cast<bool*>(allocate_block(slots * sizeof(bool)));
        if (directories == nullptr || used == nullptr) {
            release_block(directories);
            release_block(used);
            return false;
        }
        for (std::size_t i = 0; i < slots; ++i) used[i] = false;
        PlannedRenames grown = *plan;
        grown.directories = directories;
        grown.directory_used = used;
        grown.directory_slots = slots;
        for (std::size_t i = 0; i < plan->directory_slots; ++i) {
            if (!plan->directory_used[i]) continue;
            const std::size_t slot = directory_slot(grown, plan->directories[i]);
            directories[slot] = plan->directories[i];
            used[slot] = true;
        }
        release_block(plan->directories);
        release_block(plan->directory_used);
        plan->directories = directories;
        plan->directory_used = used;
        plan->directory_slots = slots;
    }
    const std::size_t slot = directory_slot(*plan, directory);
    plan->directories[slot] = directory;
    plan->directory_used[slot] = true;
    ++plan->directory_count;
    return true;
}

// Copies of `name_now` and `planned_name` (`length` bytes each), each with
// its NUL, one after the other in the plan's name blocks; the first, or
// nullptr when memory ran out.
char* copy_names(PlannedRenames* plan, const char* name_now, const char* planned_name,
                 std::size_t length) {
    char* copy = take_from_pool(&plan->names, 2 * (length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, name_now, length);
    copy[length] = '\0';
    std::memcpy(copy + length + 1, planned_name, length);
    copy[2 * length + 1] = '\0';
    return copy;
}

PlannedRenames::Record* record_of(const PlannedRenames& plan, std::uint32_t number) {
    return number == 0 ? nullptr : &plan.records[number - 1];
}

// The first record of `directory` whose names fold like `name` (`length`
// bytes) for which `matches(record)` holds, or nullptr: the chain of the
// name's bucket, walked.
template <typename Matches>
PlannedRenames::Record* find_by_name(const PlannedRenames& plan, const EntryId& directory,
                                     const char* name, std::size_t length, Matches matches) {
    if (plan.buckets == 0) return nullptr;
    const auto hash = static_cast<std::uint32_t>(hash_name(directory, name, length));
    for (PlannedRenames::Record* record = record_of(plan, plan.by_name[bucket_of(plan, hash)]);
         record != nullptr;
         record = record_of(plan, record->next_by_name)) {
        if (record->name_hash == hash && record->directory == directory && matches(*record)) {
            return record;
        }
    }
    return nullptr;
}

// The record of the entry `rename` names, planned before, or nullptr: in a
// directory that ignores case, any spelling of its name finds it.
PlannedRenames::Record* planned_before(const PlannedRenames& plan, const PlannedRename& rename) {
    const char* name = rename.name_now;
    const std::size_t length = std::strlen(name);
    return find_by_name(
        plan, rename.directory, name, length, [&](const PlannedRenames::Record& record) {
            return record.names_ignore_case
                       ? same_folded(record.name_now, name, length)
                       : record.entry == rename.entry && same_bytes(record.name_now, name, length);
        });
}

const PlannedRename* answer_or_none(const PlannedRenames& plan,
                                    const PlannedRenames::Record* record) {
    return record != nullptr ? answer(plan, *record) : nullptr;
}

}  // namespace

void start_plan(PlannedRenames* plan) { *plan = PlannedRenames{}; }

void end_plan(PlannedRenames* plan) {
    release_block(plan->records);
    release_block(plan->by_name);
    release_block(plan->by_entry);
    release_block(plan->directories);
    release_block(plan->directory_used);
    release_pool(&plan->names);
    *plan = PlannedRenames{};
}

bool plan_rename(PlannedRenames* plan, const PlannedRename& rename) {
    const std::size_t length = std::strlen(rename.name_now);
    if (PlannedRenames::Record* record = planned_before(*plan, rename)) {
        // Every name that folds alike has the length of the one planned.
        std::memcpy(planned_name_of(*record), rename.planned_name, length);
        if (rename.changes_paths) ++plan->path_changes;
        return true;
    }
    if (length > UINT16_MAX || !make_room(plan) || !add_directory(plan, rename.directory)) {
        return false;
    }
    char* name_now = copy_names(plan, rename.name_now, rename.planned_name, length);
    if (name_now == nullptr) return false;
    PlannedRenames::Record& record = plan->records[plan->count];
    record.directory = rename.directory;
    record.entry = rename.entry;
    record.name_now = name_now;
    record.length = static_cast<std::uint16_t>(length);
    record.names_ignore_case = rename.names_ignore_case;
    record.changes_paths = rename.changes_paths;
    record.name_hash = static_cast<std::uint32_t>(hash_name(rename.directory, name_now, length));
    link_record(plan, plan->count++);
    if (rename.changes_paths) ++plan->path_changes;
    return true;
}

bool holds_renames_in(const PlannedRenames& plan, const EntryId& directory) {
    return plan.directory_slots != 0 && plan.directory_used[directory_slot(plan, directory)];
}

const PlannedRename* planned_bearer(const PlannedRenames& plan, const EntryId& directory,
                                    const char* name, std::size_t length) {
    return answer_or_none(
        plan,
        find_by_name(plan, directory, name, length, [&](const PlannedRenames::Record& record) {
            const char* planned_name = planned_name_of(record);
            return record.names_ignore_case ? same_folded(planned_name, name, length)
                                            : same_bytes(planned_name, name, length);
        }));
}

const PlannedRename* planned_away(const PlannedRenames& plan, const EntryId& directory,
                                  const char* name, std::size_t length) {
    return answer_or_none(
        plan,
        find_by_name(plan, directory, name, length, [&](const PlannedRenames::Record& record) {
            return !record.names_ignore_case && same_bytes(record.name_now, name, length);
        }));
}

const PlannedRename* planned_entry(const PlannedRenames& plan, const EntryId& entry) {
    if (plan.buckets == 0) return nullptr;
    const std::uint64_t hash = hash_entry(entry);
    for (PlannedRenames::Record* record = record_of(plan, plan.by_entry[bucket_of(plan, hash)]);
         record != nullptr;
         record = record_of(plan, record->next_by_entry)) {
        if (record->entry == entry) return answer(plan, *record);
    }
    return nullptr;
}

}  // namespace platform
