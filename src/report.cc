#include "report.h"

#include <cstdint>
#include <cstring>

#include "characters.h"

namespace {

// Bytes that a POSIX shell gives a meaning of its own.
bool is_shell_special(unsigned char byte) {
    // strchr also finds the terminating NUL, so without the first test a zero byte would count as
    // special.
    return byte != '\0' && std::strchr("'\"\\`$*?[]{}()<>|&;#~!", byte) != nullptr;
}

bool is_plain_posix(const char* name) {
    if (*name == '\0') return false;
    for (const char* p = name; *p != '\0'; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x21 || byte > 0x7e || is_shell_special(byte)) return false;
    }
    return true;
}

bool needs_quotes_for_cmd(const char* name) {
    // An empty name needs the quotes to show as an argument at all. The double quote is in the
    // set, so a name that holds one is always enclosed as well as doubled: a"b becomes "a""b".
    return *name == '\0' || std::strpbrk(name, " &|<>^%\"") != nullptr;
}

template <typename Put>
void put_octal(unsigned char byte, Put put) {
    put('\\');
    put(static_cast<char>('0' + (byte >> 6)));
    put(static_cast<char>('0' + ((byte >> 3) & 7)));
    put(static_cast<char>('0' + (byte & 7)));
}

// How many bytes at `p` (at least 1) a name in $'...' takes as one
// character, and whether they stand as they are. In a UTF-8 locale a
// character that shows as itself does; a combining mark only after a
// character that stands as it is and is no "/", since it would otherwise
// be drawn on the quote, a slash or an escape's digit, or show nothing.
struct Piece {
    std::size_t length;
    bool as_it_is;
};

Piece next_piece(const char* p, bool utf8, bool mark_may_follow) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) return {1, byte >= 0x20 && byte <= 0x7e && byte != '\'' && byte != '\\'};
    std::uint32_t code_point = 0;
    const std::size_t length = utf8 ? decode_utf8(p, &code_point) : 0;
    if (length == 0) return {1, false};
    switch (look_of(code_point)) {
        case Look::plain: return {length, true};
        case Look::combining: return {length, mark_may_follow};
        case Look::hidden: break;
    }
    return {length, false};
}

template <typename Put>
void quote_for_shell(const char* name, bool utf8, Put put) {
    put('$');
    put('\'');
    bool mark_may_follow = false;
    for (const char* p = name; *p != '\0';) {
        const Piece piece = next_piece(p, utf8, mark_may_follow);
        for (std::size_t i = 0; i < piece.length; ++i) {
            if (piece.as_it_is) {
                put(p[i]);
            } else {
                put_octal(static_cast<unsigned char>(p[i]), put);
            }
        }
        mark_may_follow = piece.as_it_is && *p != '/';
        p += piece.length;
    }
    put('\'');
}

template <typename Put>
void quote_for_cmd(const char* name, Put put) {
    const bool quoted = needs_quotes_for_cmd(name);
    if (quoted) put('"');
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '"') put('"');
        put(*p);
    }
    if (quoted) put('"');
}

// Hands the quoted form of `name` to `put`, one byte at a time.
template <typename Put>
void quote_into(const char* name, platform::QuoteStyle style, Put put) {
    if (style == platform::QuoteStyle::windows_cmd) {
        quote_for_cmd(name, put);
    } else if (is_plain_posix(name)) {
        for (const char* p = name; *p != '\0'; ++p) put(*p);
    } else {
        quote_for_shell(name, style == platform::QuoteStyle::posix_shell_utf8, put);
    }
}

// A block of lines held back for one stream, written out when it is full,
// and for standard error at each line's end.
struct LineBuffer {
    platform::OutputStream stream;
    char bytes[64 * 1024];
    std::size_t used;
};
LineBuffer output_buffer = {platform::OutputStream::standard_output, {}, 0};
LineBuffer error_buffer = {platform::OutputStream::standard_error, {}, 0};

// A thread whose lines are held: its taker, and the line it is writing.
struct HeldLine {
    const LineTaker* taker;
    platform::OutputStream stream;
    char bytes[16 * 1024];
    std::size_t used;
};
thread_local HeldLine held = {nullptr, platform::OutputStream::standard_output, {}, 0};

LineBuffer& buffer_of(platform::OutputStream stream) {
    return stream == platform::OutputStream::standard_output ? output_buffer : error_buffer;
}

void flush(LineBuffer& buffer) {
    if (buffer.used == 0) return;
    platform::write_lines(buffer.stream, buffer.bytes, buffer.used);
    buffer.used = 0;
}

// Where the bytes of one write call go: a stream's buffer, or where this
// thread's lines are held, the held line.
struct Sink {
    LineBuffer* buffer;  // nullptr while lines are held
};

Sink sink_of(platform::OutputStream stream) {
    if (held.taker == nullptr) return Sink{&buffer_of(stream)};
    held.stream = stream;
    return Sink{nullptr};
}

void hand_held() {
    if (held.used == 0) return;
    held.taker->take(held.taker->context, held.stream, held.bytes, held.used);
    held.used = 0;
}

void put(Sink sink, char byte) {
    if (sink.buffer == nullptr) {
        if (held.used == sizeof held.bytes) hand_held();
        held.bytes[held.used++] = byte;
        return;
    }
    LineBuffer& buffer = *sink.buffer;
    if (buffer.used == sizeof buffer.bytes) flush(buffer);
    buffer.bytes[buffer.used++] = byte;
}

void put_text(Sink sink, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) put(sink, *p);
}

void put_name(Sink sink, const char* name) {
    quote_into(name, platform::name_quoting(), [sink](char byte) { put(sink, byte); });
}

// Writes out standard error at once, after what was said on standard
// output, which comes first on a shared terminal; a held line goes to its
// taker whole.
void hand_on(Sink sink) {
    if (sink.buffer == nullptr) {
        hand_held();
        return;
    }
    if (sink.buffer->stream == platform::OutputStream::standard_error) {
        flush(output_buffer);
        flush(*sink.buffer);
    }
}

void end_line(Sink sink) {
    put(sink, '\n');
    hand_on(sink);
}

}  // namespace

// Bytes beyond `size` are counted but not stored. With a size of 4, abc returns 3 and is
// terminated, while abcd returns 4 and has no NUL. A caller must compare the result with `size`
// before using `quoted` as a string.
std::size_t quote_name(const char* name, platform::QuoteStyle style, char* quoted,
                       std::size_t size) {
    std::size_t length = 0;
    quote_into(name, style, [&](char byte) {
        if (length < size) quoted[length] = byte;
        ++length;
    });
    if (length < size) quoted[length] = '\0';
    return length;
}

void write_rename_line(platform::OutputStream stream, const char* from, const char* to) {
    const Sink buffer = sink_of(stream);
    put_name(buffer, from);
    put_text(buffer, " -> ");
    put_name(buffer, to);
    end_line(buffer);
}

void write_reason_line(platform::OutputStream stream, const char* name, const char* reason) {
    const Sink buffer = sink_of(stream);
    put_name(buffer, name);
    put_text(buffer, ": ");
    put_text(buffer, reason);
    end_line(buffer);
}

void write_unknowable_line(platform::OutputStream stream, const char* name, const char* why) {
    const Sink buffer = sink_of(stream);
    put_name(buffer, name);
    put_text(buffer, ": cannot be known beforehand (");
    put_text(buffer, why);
    put(buffer, ')');
    end_line(buffer);
}

void write_message(platform::OutputStream stream, const char* text) {
    const Sink buffer = sink_of(stream);
    put_text(buffer, text);
    hand_on(buffer);
}

void write_record(platform::OutputStream stream, const char* first, const char* second) {
    const Sink buffer = sink_of(stream);
    put_text(buffer, first);
    put(buffer, '\0');
    put_text(buffer, second);
    put(buffer, '\0');
    hand_on(buffer);
}

void write_program_version(const char* program) {
    write_message(platform::OutputStream::standard_output, program);
    write_message(platform::OutputStream::standard_output,
                  " " LOWREN_VERSION
                  "\nLicence: MIT. This is free software; there is no warranty.\n");
}

void hold_lines(const LineTaker* taker) {
    hand_held();
    held.taker = taker;
}

bool lines_held() { return held.taker != nullptr; }

void write_held(platform::OutputStream stream, const char* bytes, std::size_t size) {
    const Sink sink{&buffer_of(stream)};
    for (std::size_t i = 0; i < size; ++i) put(sink, bytes[i]);
    hand_on(sink);
}

void flush_lines() {
    flush(output_buffer);
    flush(error_buffer);
}

// Flags are set and never cleared here, so the order and number of the names do not matter.
void count_verdict(Tally* tally, Verdict verdict) {
    switch (verdict) {
        case Verdict::as_the_rules_say: break;
        case Verdict::left_alone: tally->left_alone = true; break;
        case Verdict::unknowable: tally->unknowable = true; break;
    }
}

int companion_exit_status(const Tally& tally) {
    // left_alone is tested first: one name left alone and one unknowable give 2, not 3.
    if (tally.left_alone) return 2;
    if (tally.unknowable) return 3;
    return 0;
}
