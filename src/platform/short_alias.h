// Short aliases: the 8.3 names that FAT and NTFS keep, besides its own name,
// for an entry whose own name is no 8.3 name ("NAMEWI~1.TXT" for "NAME WITH
// SPACES.TXT"). Some file systems find the entry by its alias too, and a
// rename by way of the alias replaces the entry's own name with the alias.
// A listing shows only the entries' own names, so a name that a lookup
// finds but the listing lacks is an alias. Everything here is pure but for
// the room of a listing; the POSIX rename reads the listing.
#pragma once

#include <cstddef>

namespace platform {

// True when the final name `name` (`length` bytes, no separators) has the
// form of a short alias: at most eight characters, optionally a dot and one
// to three more, a tilde among them, and none of the characters that no FAT
// name holds. Trailing dots are left out first, as the kernel's FAT driver
// leaves them out of a lookup.
//
// Every alias that Windows, Linux's vfat, Wine and mtools make holds a
// tilde ("NAMEWI~1.TXT", "NA3F2B~1.TXT", "LONGF~AB.TXT"), and that is what
// is relied on. Not caught: aliases without one, which vfat makes only when
// mounted with the option nonumtail ("LONGFILE.TXT" for "longfilename.txt"),
// and aliases that somebody set by hand.
//
// A character is a byte that is not a UTF-8 continuation byte, so that an
// alias in UTF-8 counts as many characters as it holds; in a one-byte
// character set that count can only come out smaller, which lets more names
// through, never fewer.
bool could_be_short_alias(const char* name, std::size_t length);

// The names in one listing of a directory that could be short aliases,
// sorted, for finding out which of them are an entry's own name. The room
// grows as names are added, up to as many names as a FAT directory can
// hold, each of at most name_size bytes (every such name in a one-byte
// character set). Where the room cannot grow, the names that did not fit
// are left out, as are longer ones: the answer for a name not kept is then
// open, and whoever asks reads the listing again.
struct ListedShortNames {
    static constexpr std::size_t capacity = 65536;
    static constexpr std::size_t name_size = 12;
    struct Name {
        char bytes[name_size];  // padded with NULs
    };
    Name* names = nullptr;  // a block of the memory module, `room` names
    std::size_t room = 0;
    std::size_t count = 0;
    // False once a name was left out: longer than name_size, or no room.
    bool complete = true;
};

// Empties `listed` for a new listing; its room is kept.
void start_listing(ListedShortNames* listed);

// Gives the room back; `listed` is empty afterwards.
void release_listing(ListedShortNames* listed);

// Adds a name of the listing (`length` bytes) when it could be an alias.
void add_listed_name(ListedShortNames* listed, const char* name, std::size_t length);

// Sorts the names once the listing has been read to its end.
void end_listing(ListedShortNames* listed);

enum class Listed {
    yes,      // the listing holds the name, byte for byte
    no,       // it does not
    unknown,  // not among the names kept, but a name was left out
};

// Whether the listing that `listed` was made from holds `name` (`length`
// bytes) as it stands, or without its trailing dots.
Listed find_listed_name(const ListedShortNames& listed, const char* name, std::size_t length);

// The same for one name of a listing, where nothing was kept.
bool listed_name_matches(const char* listed, std::size_t listed_length, const char* name,
                         std::size_t length);

}  // namespace platform
