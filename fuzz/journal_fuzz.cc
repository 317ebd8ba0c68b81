// Reads arbitrary bytes as a journal of lowren-tree, as --undo reads a file
// named to it: the reader must refuse what is damaged and never read past
// the bytes, and what it does read must hold together: every name and path
// NUL-ended inside the bytes, every rename in a folder that was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tree/journal.h"

namespace {

bool inside(const std::vector<char>& bytes, const char* text) {
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    if (text < begin || text >= end) return false;
    return std::memchr(text, 0, static_cast<std::size_t>(end - text)) != nullptr;
}

void check(const std::vector<char>& bytes, const JournalContents& contents) {
    for (std::size_t i = 0; i < contents.folder_count; ++i) {
        if (!inside(bytes, contents.folders[i].path)) std::abort();
    }
    for (std::size_t i = 0; i < contents.rename_count; ++i) {
        const JournalRename& rename = contents.renames[i];
        if (rename.folder >= contents.folder_count) std::abort();
        if (!inside(bytes, rename.old_name) || !inside(bytes, rename.new_name)) std::abort();
        if (rename.temporary != nullptr && !inside(bytes, rename.temporary)) std::abort();
        if (static_cast<unsigned>(rename.outcome) > static_cast<unsigned>(Outcome::temporary)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly the bytes, so that the sanitizer sees any read past them.
    std::vector<char> bytes(data, data + size);
    JournalContents contents;
    const JournalParse whole = parse_journal(bytes.data(), bytes.size(), false, &contents);
    if (whole == JournalParse::read) check(bytes, contents);
    release_journal_contents(&contents);
    // The first record alone reads as the whole does, as far as it goes.
    const JournalParse header = parse_journal(bytes.data(), bytes.size(), true, &contents);
    if (whole == JournalParse::read && header != JournalParse::read) std::abort();
    release_journal_contents(&contents);
    return 0;
}
