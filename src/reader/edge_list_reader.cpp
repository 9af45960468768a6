/*
 * Reads an edge list from a Byte_Source in blocks of whole lines and numbers its node ids. read
 * fills a buffer, checks the first bytes, and cuts blocks at line breaks; begin_data takes the
 * Matrix Market banner and size line, comments and the first data line, which fixes the dialect
 * and may be a header, and parse_block splits the rest into slices that parse_slice reads in
 * parallel. Ids stay integers until a non-integer appears; to_strings then turns all ids read into
 * numbered names, and each later block's names are numbered in the background while the next block
 * is read.
 */
#include "edge_list_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "background_task.hpp"
#include "parallel.hpp"

namespace mrvk::reader {

Edge_File_Error::Edge_File_Error(std::uint64_t at, const std::string& fault)
    : std::runtime_error(at == 0 ? fault : "line " + std::to_string(at) + ": " + fault), line(at) {}

// Only a regular file gets a size: st_size less the current offset, or all of it when lseek fails;
// pipes, FIFOs and terminals keep 0.
Fd_Source::Fd_Source(int fd, const Run_Control& control) : fd_(fd), control_(control) {
    struct stat info{};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        size_ = static_cast<std::uint64_t>(info.st_size - std::max<off_t>(at, 0));
    }
}

// Each successful read, including the 0 at the end, adds to the position; EINTR checks the run
// control, which may throw, then retries; any other error throws std::system_error with errno.
std::size_t Fd_Source::read(char* into, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(fd_, into, capacity);
        if (got >= 0) {
            position_ += static_cast<std::uint64_t>(got);
            return static_cast<std::size_t>(got);
        }
        // A signal (Ctrl-C) woke a read that waits on a pipe or a terminal.
        if (errno == EINTR) {
            control_.check({Phase::reading, position_, size_});
            continue;
        }
        throw std::system_error(errno, std::generic_category());
    }
}

namespace {

// Bytes read between two checkpoints: a slow disk still answers Ctrl-C soon.
constexpr std::size_t read_piece = std::size_t{4} << 20;

// '\r' counts as blank, so a CRLF line end is trimmed along with trailing blanks.
inline bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }

// The comment table is indexed by the byte taken as unsigned, so any of the 256 byte values can be
// a mark.
struct Dialect {
    Format format = Format::whitespace;
    char delimiter = ' ';
    std::array<bool, 256> comment{};
    bool is_comment(char c) const noexcept { return comment[static_cast<unsigned char>(c)]; }
};

// skip: a blank or comment-only line; fault: the line gave no two ids, and the fault text says
// why.
enum class Line_Kind : std::uint8_t { edge, skip, fault };

// Views into the line's own buffer, valid only while it lives; quoted is written only by the
// delimited format.
struct Line_Ids {
    std::string_view id[2];
    bool quoted[2] = {false, false};
};

// The text of a line for a message: without its line break, shortened.
std::string shown(const char* p, const char* end) {
    // A 100-byte line shows its first 77 bytes and "...", 80 in all, inside single quotes;
    // trailing CRs are dropped first.
    const char* line_end = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    std::string_view text(p, static_cast<std::size_t>((line_end != nullptr ? line_end : end) - p));
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    const bool cut = text.size() > 80;
    if (cut) text = text.substr(0, 77);
    std::string quoted;
    quoted.reserve(text.size() + 5);
    quoted.append(1, '\'').append(text).append(cut ? "...'" : "'");
    return quoted;
}

// With no further '\n', the line runs to end and end is returned.
char* next_line(char* p, char* end) noexcept {
    auto* line_end = static_cast<char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    return line_end != nullptr ? line_end + 1 : end;
}

std::string_view trimmed(const char* begin, const char* end) noexcept {
    while (begin < end && is_blank(*begin)) ++begin;
    while (end > begin && is_blank(end[-1])) --end;
    return {begin, static_cast<std::size_t>(end - begin)};
}

// A comment mark opens a comment at the start of a line or after a blank, so
// that "C#" and "50%" stay ids.
inline bool opens_comment(const Dialect& dialect, const char* line, const char* at) noexcept {
    // With '#' a mark, "a #x" opens a comment at the '#', while "C#" keeps it; at the line's start
    // a mark always opens one.
    return dialect.is_comment(*at) && (at == line || is_blank(at[-1]));
}

// Reads the line starting at `p` (it ends at '\n' or at `end`); returns where
// the next line starts. On a fault, `fault` says what was expected. With
// `unescape`, a quoted id's doubled quotes are undone in place (the id then
// ends earlier than its text); without, they are left as they are.
template <Format format, bool unescape>
char* read_line(char* p, char* end, const Dialect& dialect, Line_Kind& kind, Line_Ids& ids, std::string& fault) {
    // q skips leading blanks; the input end, an empty line or a line whose first non-blank is a
    // comment mark is skipped.
    char* q = p;
    while (q < end && is_blank(*q)) ++q;
    if (q == end || *q == '\n' || dialect.is_comment(*q)) {
        kind = Line_Kind::skip;
        return next_line(q, end);
    }
    // The fault quotes the whole line from p, and the next line's start is still returned.
    const auto fail = [&](const char* what) {
        kind = Line_Kind::fault;
        fault = std::string(what) + ", got " + shown(p, end);
        return next_line(q, end);
    };
    kind = Line_Kind::edge;
    // Each id is the next run of non-blank bytes; anything after the second id, such as a weight
    // or a value, is ignored.
    if constexpr (format == Format::whitespace || format == Format::matrix_market) {
        for (int k = 0; k < 2; ++k) {
            while (q < end && is_blank(*q)) ++q;
            if (q == end || *q == '\n' || dialect.is_comment(*q)) return fail("expected two node ids");
            char* begin = q;
            while (q < end && !is_blank(*q) && *q != '\n') ++q;
            ids.id[k] = {begin, static_cast<std::size_t>(q - begin)};
        }
    } else if constexpr (format == Format::tab) {
        // Restarts at p, as leading blanks belong to the first field and trimmed removes them.
        // Fields end at a tab, a line break or an opening comment; "a\t\tb" gives an empty second
        // id and fails.
        q = p;
        for (int k = 0; k < 2; ++k) {
            char* begin = q;
            while (q < end && *q != '\t' && *q != '\n' && !opens_comment(dialect, p, q)) ++q;
            ids.id[k] = trimmed(begin, q);
            if (k == 0) {
                if (q == end || *q != '\t') return fail("expected two tab-separated node ids");
                ++q;
            }
            if (ids.id[k].empty()) return fail("expected two tab-separated node ids");
        }
    } else {
        // Each delimited field may be quoted, with a doubled quote inside standing for one quote.
        const char delimiter = dialect.delimiter;
        for (int k = 0; k < 2; ++k) {
            while (q < end && (*q == ' ' || *q == '\t')) ++q;
            if (q < end && *q == '"') {
                // read scans the quoted text and write trails it; with unescape, the text a""b
                // inside the quotes becomes a"b, three bytes in place of four.
                char* read = q + 1;
                char* write = read;
                for (;;) {
                    if (read == end || *read == '\n') return fail("expected a closing quote on the same line");
                    if (*read == '"') {
                        if (read + 1 < end && read[1] == '"') {
                            if constexpr (unescape) *write++ = '"';
                            read += 2;
                            continue;
                        }
                        break;
                    }
                    if constexpr (unescape) *write++ = *read;
                    ++read;
                }
                // Without unescape the view covers the raw text, doubled quotes included.
                if constexpr (!unescape) write = read;
                ids.id[k] = {q + 1, static_cast<std::size_t>(write - (q + 1))};
                ids.quoted[k] = true;
                q = read + 1;
                while (q < end && is_blank(*q)) ++q;
                // After the closing quote only blanks may come before the delimiter, the line end,
                // the input end or a comment.
                if (q < end && *q != delimiter && *q != '\n' && !opens_comment(dialect, p, q))
                    return fail("expected a delimiter after a closing quote");
            } else {
                char* begin = q;
                while (q < end && *q != delimiter && *q != '\n' && !opens_comment(dialect, p, q)) ++q;
                ids.id[k] = trimmed(begin, q);
                ids.quoted[k] = false;
            }
            if (k == 0) {
                // Only the first id needs a delimiter after it; whatever follows the second id is
                // skipped by next_line.
                if (q == end || *q != delimiter) return fail("expected two node ids");
                ++q;
            }
            // An empty or all-blank field, such as the first one of ",b", is a fault.
            if (ids.id[k].empty()) return fail("expected two node ids");
        }
    }
    return next_line(q, end);
}

// Reads an int64 written in the one way that prints it back the same (no
// '+', no leading zeros, no "-0") at `p`; returns past it, or nullptr when
// there is no such number there.
inline const char* read_int(const char* p, const char* end, std::int64_t& value) noexcept {
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* digits = p;
    std::uint64_t magnitude = 0;
    // The subtraction wraps bytes below '0' to large unsigned values, so one comparison with 9
    // stops at any non-digit.
    for (unsigned digit = 0; p < end && (digit = static_cast<unsigned>(static_cast<unsigned char>(*p) - '0')) <= 9; ++p)
        magnitude = magnitude * 10 + digit;
    const auto count = static_cast<std::size_t>(p - digits);
    // "0" passes; "007", "-0" and an empty run fail. At most 19 digits pass, and 19 nines still
    // fit in uint64, so the magnitude cannot wrap.
    if (count == 0 || count > 19 || (*digits == '0' && (count > 1 || negative))) return nullptr;
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side allows one more: -9223372036854775808 passes, 9223372036854775808 fails.
    if (magnitude > most + (negative ? 1 : 0)) return nullptr;
    // Negates in unsigned arithmetic, so the largest negative magnitude is never negated as a
    // signed value.
    value = negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
    return p;
}

inline bool parse_int(std::string_view text, std::int64_t& value) noexcept {
    // The whole text must be the number: "12a" fails, as read_int stops before the 'a'.
    return !text.empty() && read_int(text.data(), text.data() + text.size(), value) == text.data() + text.size();
}

// Walks one encoded character at a time: the lead byte gives the length and its payload bits, and
// each continuation byte must be 10xxxxxx.
bool is_utf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        // Leads 0xc0, 0xc1 and 0xf5 up, and stray continuation bytes, fail here; starting two-byte
        // leads at 0xc2 rules out overlong two-byte forms.
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
            code = c & 0x1fU;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            code = c & 0x0fU;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            code = c & 0x07U;
        } else {
            return false;
        }
        // A character cut off by the end of the text fails.
        if (static_cast<std::size_t>(end - p) < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xc0U) != 0x80U) return false;
            code = (code << 6) | (p[i] & 0x3fU);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
            (code >= 0xd800 && code <= 0xdfff))
            return false;
        p += length;
    }
    return true;
}

bool has_high_byte(std::string_view text) noexcept {
    // Lets pure ASCII ids skip the UTF-8 walk.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// ASCII-only case folding: "%%matrixmarket" matches the prefix "%%MatrixMarket".
bool starts_with_folded(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// Compressed or binary data, which would otherwise be read as a few odd ids.
void refuse_binary(std::string_view start) {
    // Each entry pairs a leading byte signature with the kind and suffix named in the message;
    // only a match at the first byte counts.
    struct Magic {
        std::string_view bytes, kind, suffix;
    };
    static constexpr Magic magics[] = {
        {"\x1f\x8b", "gzip", ".gz"},
        {"BZh", "bzip2", ".bz2"},
        {"\xfd" "7zXZ", "xz", ".xz"},
        {"\x28\xb5\x2f\xfd", "zstd", ".zst"},
        {"PK\x03\x04", "zip", ".zip"},
    };
    for (const Magic& magic : magics) {
        if (start.substr(0, magic.bytes.size()) == magic.bytes)
            throw Edge_File_Error(0, "holds " + std::string(magic.kind) + "-compressed data, not text: name it " +
                                         std::string(magic.suffix) + " or decompress it first");
    }
    // NUL is looked for only in the first 4096 bytes.
    if (start.substr(0, 4096).find('\0') != std::string_view::npos)
        throw Edge_File_Error(0, "holds binary data (a NUL byte), not text");
}

// One slice's output: ids holds two integers per edge; names holds two views per edge into the
// block buffer, with hashes in step; non_integer marks that the slice stopped at an id that is not
// an integer.
struct Slice_Result {
    std::uint64_t lines = 0;
    std::vector<std::int64_t> ids;
    std::vector<std::string_view> names;
    std::vector<std::uint64_t> hashes;
    bool non_integer = false;
    bool failed = false;
    std::size_t fault_line = 0;  // offset of the faulty line's start
    std::string fault;
};

class Reader {
public:
    // block_control_ takes the thread count, and its checkpoint reports the source's position and
    // size, so block-level work shows reading progress.
    Reader(Byte_Source& source, const Read_Options& options, const Run_Control& control)
        : source_(source), options_(options), control_(control) {
        block_control_.threads = control.threads;
        if (control.checkpoint)
            block_control_.checkpoint = [this](const Progress&) {
                return control_.checkpoint({Phase::reading, source_.position(), source_.size()});
            };
        // A given delimiter fixes the dialect: ' ' means whitespace, '\t' tab, any other
        // delimited, and the first line then chooses nothing.
        if (options.delimiter) {
            const char d = *options.delimiter;
            if (d == '"' || d == '\n' || d == '\r' || d == '\0')
                throw std::invalid_argument("the delimiter cannot be a quote, a line break or NUL");
            dialect_.format = d == ' ' ? Format::whitespace : d == '\t' ? Format::tab : Format::delimited;
            dialect_.delimiter = d;
            chosen_ = true;
        }
        // Each comment mark is set in the table; a Matrix Market banner later replaces them all
        // with '%' alone.
        for (char c : options.comment) dialect_.comment[static_cast<unsigned char>(c)] = true;
    }

    // No copies: the checkpoint lambda captures this.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Edge_List read();

private:
    // start lasts only until the first line is seen; first_line waits for the first data line,
    // size_line for the Matrix Market size line, and data sends every later line to parse_block.
    enum class State : std::uint8_t { start, size_line, first_line, data };

    std::size_t begin_data(char* base, std::size_t size);
    void choose_dialect(std::string_view line);
    void take_first_line(std::string_view line);
    void parse_block(char* base, std::size_t size, Background_Task& numbering);
    template <Format format, bool strings>
    void parse_slice(char* base, std::size_t begin, std::size_t end, std::size_t size, Slice_Result& out) const;
    void to_strings();
    // May throw to stop the read.
    void progress() const { control_.check({Phase::reading, source_.position(), source_.size()}); }

    Byte_Source& source_;
    const Read_Options& options_;
    const Run_Control& control_;
    Run_Control block_control_;
    Dialect dialect_;
    State state_ = State::start;
    bool chosen_ = false;  // the dialect is fixed
    // Lines consumed so far, so the next line read is line_ + 1.
    std::uint64_t line_ = 0;
    // Set once any id is not an integer; from then on codes_ and names_ hold every id read and
    // ids_ is empty.
    bool strings_ = false;
    std::vector<std::int64_t> ids_;
    // Name codes, two per edge, in file order; a block's slots may still be being filled by the
    // background task.
    std::vector<std::int32_t> codes_;
    String_Numbering names_;
    // The first data line's ids while it may yet prove a header.
    std::optional<std::array<std::string, 2>> pending_;
    // The first data line's text, which becomes the header if the data proves to be integers.
    std::string first_text_;
    std::optional<std::string> header_;
    // From the Matrix Market size line; at the end edges_ must equal entries_.
    std::uint64_t rows_ = 0, columns_ = 0, entries_ = 0;
    std::size_t edges_ = 0;
    bool sized_ = false;  // ids_ reserved from the first block's density
    std::vector<Slice_Result> results_;
    std::vector<std::string_view> block_names_;
    std::vector<std::uint64_t> block_hashes_;
};

Edge_List Reader::read() {
    // The first read takes enough bytes to tell text from binary data.
    constexpr std::size_t first_look = 4096;
    // target is the block size, at least 1; capacity is at least 4096, so the first look sees that
    // many bytes even with tiny blocks.
    std::size_t target = std::max<std::size_t>(options_.block_size, 1);
    std::size_t capacity = std::max(target, first_look);
    std::unique_ptr<char[]> buffer(new char[capacity]);
    std::unique_ptr<char[]> spare;
    std::size_t spare_capacity = 0;
    std::size_t held = 0;
    bool at_end = false;
    bool first = true;
    // Numbers a block's names, which point into a buffer, while the next block
    // is parsed: declared after the buffers, so that it is joined before they
    // are freed, whatever ends the read.
    Background_Task numbering;
    for (;;) {
        // The first pass fills the whole buffer, later ones up to target; each read asks for at
        // most read_piece bytes and is followed by a checkpoint, which may stop the read.
        while (held < (first ? capacity : target) && !at_end) {
            const std::size_t got = source_.read(buffer.get() + held, std::min(capacity - held, read_piece));
            at_end = got == 0;
            held += got;
            progress();
        }
        if (first) {
            std::string_view start(buffer.get(), held);
            if (start.substr(0, 3) == "\xef\xbb\xbf") start.remove_prefix(3);
            refuse_binary(start);
            first = false;
        }
        // The block: whole lines of the first `target` bytes (more when one
        // line is longer), or all that is left at the end of the input.
        std::size_t size = held;
        // Cuts unless the input ended and what is held fits in one block. With target 10 and "1
        // 2\n3 4\n5 6\n" held, the last '\n' in the first 10 bytes is byte 7, so the block is 8
        // bytes and "5 6\n" waits.
        if (!at_end || held > target) {
            const auto* last = static_cast<const char*>(memrchr(buffer.get(), '\n', std::min(held, target)));
            // No line ends within target: the first line is longer than target, so the block runs
            // to the last line break held.
            if (last == nullptr) last = static_cast<const char*>(memrchr(buffer.get(), '\n', held));
            if (last != nullptr) {
                size = static_cast<std::size_t>(last - buffer.get()) + 1;
            } else if (!at_end) {  // a line longer than the buffer: a larger one
                // The buffer doubles only when full; target then rises to capacity, so the fill
                // loop reads on until a line break or the end shows. At the end with no line
                // break, the whole remainder is the block.
                if (held == capacity) {
                    std::unique_ptr<char[]> larger(new char[2 * capacity]);
                    std::memcpy(larger.get(), buffer.get(), held);
                    buffer = std::move(larger);
                    capacity *= 2;
                }
                target = capacity;
                continue;
            }
        }
        char* base = buffer.get();
        // begin_data runs only until the first data line is taken, and may consume the whole
        // block, leaving parse_block nothing.
        std::size_t done = state_ == State::data ? 0 : begin_data(base, size);
        if (done < size) parse_block(base + done, size - done, numbering);
        if (numbering.running()) {
            // The block's names are being numbered from this buffer: the rest
            // goes on in the other one.
            if (spare_capacity < capacity) {
                // The spare buffer grows to capacity when smaller, so the leftover bytes always
                // fit.
                spare.reset(new char[capacity]);
                spare_capacity = capacity;
            }
            std::memcpy(spare.get(), base + size, held - size);
            std::swap(buffer, spare);
            std::swap(capacity, spare_capacity);
        } else {
            // With no task holding views, the leftover bytes move to the front of the same buffer.
            std::memmove(base, base + size, held - size);
        }
        held -= size;
        if (at_end && held == 0) break;
    }
    // Waits for the last block's numbering before codes_ and names_ are moved out.
    numbering.finish();

    // The input ended after the banner with no size line.
    if (state_ == State::size_line) throw Edge_File_Error(0, "expected the size line of the Matrix Market file");
    // With "5 5 12" as the size line, a file of 11 entries fails here.
    if (dialect_.format == Format::matrix_market && edges_ != entries_)
        throw Edge_File_Error(0, "the Matrix Market size line gives " + std::to_string(entries_) +
                                     " entries, the file holds " + std::to_string(edges_));
    if (pending_) {
        // The first line's ids are not integers: a header when the rest are.
        if (strings_ || ids_.empty()) {
            to_strings();
        } else {
            header_ = first_text_;
            pending_.reset();
        }
    }
    Edge_List result;
    result.format = dialect_.format;
    result.delimiter = dialect_.delimiter;
    result.header = std::move(header_);
    if (strings_) {
        result.integer_ids = false;
        result.codes = std::move(codes_);
        result.names = std::move(names_);
    } else {
        std::vector<std::int64_t> ids = std::move(ids_);
        // Integer ids become codes and node values only here, once every block is in.
        Int_Factorization numbered = factorize_ids(ids.data(), ids.size(), block_control_);
        result.codes = std::move(numbered.codes);
        result.int_nodes = std::move(numbered.nodes);
    }
    return result;
}

// The lines before the data proper, one at a time: a Matrix Market banner and
// size line, comments, and the first data line, which fixes the dialect and
// may be a header. Returns the offset where the data proper starts.
std::size_t Reader::begin_data(char* base, std::size_t size) {
    char* p = base;
    char* end = base + size;
    while (p < end && state_ != State::data) {
        ++line_;
        char* next = next_line(p, end);
        std::string_view text(p, static_cast<std::size_t>(next - p));
        if (line_ == 1 && text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        p = next;
        if (state_ == State::start) {
            state_ = State::first_line;
            // The banner is looked for only on the first line, in any case, and only with no
            // delimiter given or with ' ' given.
            if (starts_with_folded(text, "%%MatrixMarket") &&
                (!options_.delimiter || dialect_.format == Format::whitespace)) {
                // %%MatrixMarket matrix coordinate <field> <symmetry>
                std::vector<std::string_view> words;
                for (std::size_t at = 0; at < text.size();) {
                    const std::size_t begin = text.find_first_not_of(" \t", at);
                    if (begin == std::string_view::npos) break;
                    at = std::min(text.find_first_of(" \t", begin), text.size());
                    words.push_back(text.substr(begin, at - begin));
                }
                // The second and third words must be exactly matrix and coordinate in any case;
                // the size checks stop longer words such as matrixes.
                if (words.size() < 3 || !starts_with_folded(words[1], "matrix") || words[1].size() != 6 ||
                    !starts_with_folded(words[2], "coordinate") || words[2].size() != 10)
                    throw Edge_File_Error(line_, "expected a Matrix Market coordinate file ('%%MatrixMarket "
                                                 "matrix coordinate ...'), got '" + std::string(text) + "'");
                dialect_.format = Format::matrix_market;
                dialect_.delimiter = ' ';
                // Matrix Market comments start with '%': the given comment marks are dropped.
                dialect_.comment = {};
                dialect_.comment['%'] = true;
                chosen_ = true;
                state_ = State::size_line;
                continue;
            }
        }
        const std::string_view content = trimmed(text.data(), text.data() + text.size());
        // Blank and comment lines before the data are counted in line_ and passed over.
        if (content.empty() || dialect_.is_comment(content.front())) continue;
        if (state_ == State::size_line) {
            // Three non-negative integers, such as "5 5 12" for 5 rows, 5 columns and 12 entries;
            // words after the third are ignored, and a line with fewer fails on an empty word.
            std::array<std::int64_t, 3> size_line{};
            std::string words(content);
            char* q = words.data();
            char* words_end = q + words.size();
            for (std::int64_t& number : size_line) {
                while (q < words_end && is_blank(*q)) ++q;
                char* begin = q;
                while (q < words_end && !is_blank(*q)) ++q;
                if (!parse_int({begin, static_cast<std::size_t>(q - begin)}, number) || number < 0)
                    throw Edge_File_Error(line_, "expected the Matrix Market size line (rows, columns, entries), got '" +
                                                     std::string(content) + "'");
            }
            rows_ = static_cast<std::uint64_t>(size_line[0]);
            columns_ = static_cast<std::uint64_t>(size_line[1]);
            entries_ = static_cast<std::uint64_t>(size_line[2]);
            state_ = State::data;
            continue;
        }
        // Any other line is the first data line, passed with its blanks but without its line end.
        take_first_line(text);
        state_ = State::data;
    }
    // The offset just past the last line taken, where parse_block starts.
    return static_cast<std::size_t>(p - base);
}

// Without a delimiter given: CSV when the line has a comma outside quotes,
// tab-separated when it has a tab, else whitespace-separated.
void Reader::choose_dialect(std::string_view line) {
    // Stops at the first comma outside quotes, or at a mark that opens a comment; commas inside a
    // quoted id do not count.
    bool quoted = false;
    bool comma = false;
    for (const char& c : line) {
        if (c == '"') quoted = !quoted;
        if (!quoted && opens_comment(dialect_, line.data(), &c)) break;
        if (c == ',' && !quoted) {
            comma = true;
            break;
        }
    }
    if (comma) {
        dialect_.format = Format::delimited;
        dialect_.delimiter = ',';
        // "1 2 0,5" is also whitespace-separated with a decimal comma: an
        // unquoted id holding blanks makes the two readings differ.
        std::string copy(line);
        Line_Kind kind{};
        Line_Ids ids;
        std::string fault;
        read_line<Format::delimited, true>(copy.data(), copy.data() + copy.size(), dialect_, kind, ids, fault);
        // Only a line that reads as an edge is checked here; a faulty line is reported by
        // take_first_line.
        for (int k = 0; k < 2 && kind == Line_Kind::edge; ++k) {
            if (!ids.quoted[k] && ids.id[k].find_first_of(" \t") != std::string_view::npos)
                throw Edge_File_Error(line_, "reads two ways, as comma-separated ids holding blanks and as "
                                             "blank-separated ids holding commas: give the delimiter");
        }
    } else {
        const bool tab = line.find('\t') != std::string_view::npos;
        dialect_.format = tab ? Format::tab : Format::whitespace;
        dialect_.delimiter = tab ? '\t' : ' ';
    }
}

void Reader::take_first_line(std::string_view line) {
    // chosen_ is set either way, so only the first data line chooses the dialect.
    if (!chosen_) choose_dialect(line);
    chosen_ = true;
    std::string copy(line);
    Line_Kind kind{};
    Line_Ids ids;
    std::string fault;
    char* p = copy.data();
    char* end = p + copy.size();
    // A Matrix Market file never reaches here, so the default reads whitespace.
    switch (dialect_.format) {
        case Format::tab: read_line<Format::tab, true>(p, end, dialect_, kind, ids, fault); break;
        case Format::delimited: read_line<Format::delimited, true>(p, end, dialect_, kind, ids, fault); break;
        default: read_line<Format::whitespace, true>(p, end, dialect_, kind, ids, fault); break;
    }
    first_text_ = std::string(line);
    // With a header declared present, the first line is the header whatever it holds, even a line
    // that would be a fault.
    if (options_.header == Header::present) {
        header_ = first_text_;
        return;
    }
    if (kind == Line_Kind::fault) throw Edge_File_Error(line_, fault);
    std::array<std::int64_t, 2> numbers{};
    // Two canonical integers make the line data, counted as an edge.
    if (parse_int(ids.id[0], numbers[0]) && parse_int(ids.id[1], numbers[1])) {
        ids_.insert(ids_.end(), numbers.begin(), numbers.end());
        ++edges_;
        return;
    }
    for (const std::string_view id : ids.id)
        if (has_high_byte(id) && !is_utf8(id)) throw Edge_File_Error(line_, "expected UTF-8 text");
    // Otherwise its ids wait in pending_, counted as an edge; with headers declared absent they
    // become names at once, else a later non-integer line or the end of read settles it.
    pending_ = std::array<std::string, 2>{std::string(ids.id[0]), std::string(ids.id[1])};
    ++edges_;
    if (options_.header == Header::absent) to_strings();
}

// The ids read so far, numbered as names: the file holds an id that is not
// an integer. Integer ids were read only in their canonical form, which
// prints back as the text they were read from.
void Reader::to_strings() {
    // Already names with nothing pending: a repeated call does nothing.
    if (strings_ && !pending_) return;
    // The pending first line is numbered first, as it precedes every id held in ids_.
    if (pending_) {
        codes_.push_back(names_.number((*pending_)[0]));
        codes_.push_back(names_.number((*pending_)[1]));
        pending_.reset();
    }
    if (!strings_) {
        // In batches: the text of a batch of ids, then its numbers.
        constexpr std::size_t batch = std::size_t{1} << 20;
        // The longest int64 text, "-9223372036854775808", is 20 bytes, so 20 bytes per id hold a
        // whole batch.
        std::string text(20 * std::min(batch, ids_.size()), '\0');
        std::vector<std::string_view> views;
        std::vector<std::uint64_t> hashes;
        // Batches of 2^20 ids reuse one text buffer; each batch's views are numbered before the
        // next batch overwrites it.
        for (std::size_t first = 0; first < ids_.size(); first += batch) {
            const std::size_t last = std::min(ids_.size(), first + batch);
            views.clear();
            hashes.clear();
            char* at = text.data();
            for (std::size_t i = first; i < last; ++i) {
                char* end = std::to_chars(at, at + 20, ids_[i]).ptr;
                views.emplace_back(at, static_cast<std::size_t>(end - at));
                hashes.push_back(name_hash(views.back()));
                at = end;
            }
            const std::size_t done = codes_.size();
            codes_.resize(done + views.size());
            names_.number(views.data(), hashes.data(), views.size(), codes_.data() + done, block_control_);
        }
        // Releases the integer ids' memory.
        ids_ = {};
        strings_ = true;
    }
}

// The common line of an integer file, "12\t345\n" or "12 345 ...": both ids
// read in one pass over the line. Returns the next line's start, or nullptr
// for any other line, which the general reading then takes.
template <Format format>
inline char* read_int_line(char* p, char* end, std::int64_t& a, std::int64_t& b) noexcept {
    // Tab format wants exactly one tab between ids, whitespace any run of spaces and tabs. After
    // the second id, a line end or the input end finishes; a tab, or a space outside tab format,
    // means more fields, skipped; anything else, such as the '\r' in "1 2\r\n", returns nullptr.
    const char* q = read_int(p, end, a);
    if (q == nullptr || q == end) return nullptr;
    if constexpr (format == Format::tab) {
        if (*q++ != '\t') return nullptr;
    } else {
        if (*q != ' ' && *q != '\t') return nullptr;
        while (q < end && (*q == ' ' || *q == '\t')) ++q;
    }
    q = read_int(q, end, b);
    if (q == nullptr) return nullptr;
    char* after = p + (q - p);  // q, in the caller's writable buffer
    if (after == end) return end;
    if (*after == '\n') return after + 1;
    if (*after == '\t' || (format != Format::tab && *after == ' ')) return next_line(after, end);
    return nullptr;
}

template <Format format, bool strings>
void Reader::parse_slice(char* base, std::size_t begin, std::size_t end, std::size_t size, Slice_Result& out) const {
    // Lines that start before stop are read to their ends, bounded by last, the end of the block.
    char* p = base + begin;
    char* stop = base + end;
    char* last = base + size;
    Line_Kind kind{};
    Line_Ids ids;
    while (p < stop) {
        // Every line is counted, skipped or not, so faults get their line numbers.
        ++out.lines;
        // The fast path serves only tab and whitespace files not yet read as names; a miss falls
        // through to read_line.
        if constexpr (!strings && (format == Format::tab || format == Format::whitespace)) {
            std::int64_t a = 0;
            std::int64_t b = 0;
            if (char* next = read_int_line<format>(p, last, a, b)) {
                out.ids.push_back(a);
                out.ids.push_back(b);
                p = next;
                continue;
            }
        }
        // Unescapes in place only when reading names, so an integer pass leaves the buffer as it
        // was for a rerun as names.
        char* next = read_line<format, strings>(p, last, dialect_, kind, ids, out.fault);
        if (kind == Line_Kind::edge) {
            if constexpr (strings) {
                for (const std::string_view id : ids.id) {
                    // Both ids are still pushed; the fault check below ends the slice.
                    if (has_high_byte(id) && !is_utf8(id)) {
                        kind = Line_Kind::fault;
                        out.fault = "expected UTF-8 text, got " + shown(p, last);
                    }
                    out.names.push_back(id);
                    out.hashes.push_back(name_hash(id));
                }
            } else {
                std::int64_t a = 0;
                std::int64_t b = 0;
                // Outside Matrix Market a non-integer id ends the slice at once, and parse_block
                // rereads the whole block as names.
                if (!parse_int(ids.id[0], a) || !parse_int(ids.id[1], b)) {
                    if constexpr (format != Format::matrix_market) {
                        out.non_integer = true;
                        return;
                    }
                    kind = Line_Kind::fault;
                    out.fault = "expected integer row and column numbers, got " + shown(p, last);
                } else if constexpr (format == Format::matrix_market) {
                    // Matrix Market ids are 1-based and bounded by the size line: with 5 rows, row
                    // 0 or row 6 is a fault.
                    if (a < 1 || b < 1 || static_cast<std::uint64_t>(a) > rows_ ||
                        static_cast<std::uint64_t>(b) > columns_) {
                        kind = Line_Kind::fault;
                        out.fault = "expected a row in 1.." + std::to_string(rows_) + " and a column in 1.." +
                                    std::to_string(columns_) + " (the size line), got " + shown(p, last);
                    }
                }
                out.ids.push_back(a);
                out.ids.push_back(b);
            }
        }
        if (kind == Line_Kind::fault) {
            out.failed = true;
            // The fault's byte offset; parse_block counts line breaks up to it for the line
            // number.
            out.fault_line = static_cast<std::size_t>(p - base);
            return;
        }
        p = next;
    }
}

void Reader::parse_block(char* base, std::size_t size, Background_Task& numbering) {
    // Slice s parses the lines that start in its bytes [s * grain, (s + 1) * grain);
    // their starts are found before any slice runs, as a slice may rewrite
    // (unescape) its own lines in place.
    const std::size_t grain = std::max<std::size_t>(options_.slice_size, 1);
    const std::size_t slices = slice_count(size, grain);
    // starts ends with a sentinel at size, so slice s covers starts[s] to starts[s + 1].
    std::vector<std::size_t> starts(slices + 1, size);
    starts[0] = 0;
    for (std::size_t s = 1; s < slices; ++s) {
        // Searching from the byte before the boundary gives a line that starts exactly there to
        // slice s; taking at least the previous start keeps starts in order. With grain 100 and a
        // 250-byte first line, slice 0 holds that line and slice 1 starts at byte 250.
        const std::size_t from = std::max(s * grain - 1, starts[s - 1]);
        const auto* line_end = static_cast<const char*>(std::memchr(base + from, '\n', size - from));
        starts[s] = line_end != nullptr ? static_cast<std::size_t>(line_end - base) + 1 : size;
    }
    // Kept from block to block, so that their memory is not faulted in anew.
    std::vector<Slice_Result>& results = results_;
    // Grows only; entries left from a larger block are cleared and add nothing to the loops over
    // all results.
    results.resize(std::max(results.size(), slices));
    // fault and fault_line are not reset, as they are read only when failed is set.
    const auto clear = [&] {
        for (Slice_Result& result : results) {
            result.lines = 0;
            result.ids.clear();
            result.names.clear();
            result.hashes.clear();
            result.non_integer = result.failed = false;
        }
    };
    clear();
    // run parses every slice in parallel with one instantiation of parse_slice; run_format picks
    // it from the dialect's format.
    const auto run = [&]<Format format, bool strings>() {
        for_each_slice(block_control_, Phase::reading, slices, 1, [&](std::size_t s, std::size_t, std::size_t) {
            parse_slice<format, strings>(base, starts[s], starts[s + 1], size, results[s]);
        });
    };
    const auto run_format = [&]<bool strings>() {
        switch (dialect_.format) {
            case Format::whitespace: run.template operator()<Format::whitespace, strings>(); break;
            case Format::tab: run.template operator()<Format::tab, strings>(); break;
            case Format::delimited: run.template operator()<Format::delimited, strings>(); break;
            case Format::matrix_market: run.template operator()<Format::matrix_market, strings>(); break;
        }
    };
    if (strings_) {
        run_format.template operator()<true>();
    } else {
        run_format.template operator()<false>();
        // Any non-integer id turns the ids so far into names, and the whole block is parsed again
        // as names, the integer results discarded.
        if (std::any_of(results.begin(), results.end(), [](const Slice_Result& r) { return r.non_integer; })) {
            to_strings();
            clear();
            run_format.template operator()<true>();
        }
    }

    std::uint64_t lines = line_;
    for (std::size_t s = 0; s < slices; ++s) {
        const Slice_Result& result = results[s];
        if (result.failed) {
            const std::uint64_t before = static_cast<std::uint64_t>(
                std::count(base + starts[s], base + result.fault_line, '\n'));
            throw Edge_File_Error(lines + before + 1, result.fault);
        }
        lines += result.lines;
    }
    line_ = lines;

    std::size_t added = 0;
    // Two values per edge in either mode, so half of added is the block's edges.
    for (const Slice_Result& result : results) added += strings_ ? result.names.size() : result.ids.size();
    edges_ += added / 2;
    if (strings_) {
        // The block's names in one run, numbered at once; block_names_ and
        // codes_ are free once the previous block's numbering is done.
        numbering.finish();
        // Prefix sums: slice s copies its names to offsets[s] in block_names_, keeping file order.
        std::vector<std::size_t> offsets(slices + 1, 0);
        for (std::size_t s = 0; s < slices; ++s) offsets[s + 1] = offsets[s] + results[s].names.size();
        block_names_.resize(added);
        block_hashes_.resize(added);
        for_each_slice(block_control_, Phase::reading, slices, 1, [&](std::size_t s, std::size_t, std::size_t) {
            const auto at = static_cast<std::ptrdiff_t>(offsets[s]);
            std::copy(results[s].names.begin(), results[s].names.end(), block_names_.begin() + at);
            std::copy(results[s].hashes.begin(), results[s].hashes.end(), block_hashes_.begin() + at);
        });
        const std::size_t at = codes_.size();
        codes_.resize(at + added);
        // On a thread of its own while the next block is read and parsed:
        // numbering is the one serial step of reading names.
        if (block_control_.threads > 1 && numbering.start([this, at, added](const Run_Control& control) {
                names_.number(block_names_.data(), block_hashes_.data(), added, codes_.data() + at, control);
            }))
            return;
        names_.number(block_names_.data(), block_hashes_.data(), added, codes_.data() + at, block_control_);
        return;
    }
    // Once per read, for integer files of known size. With 100,000 ids from a 1,000,000-byte first
    // block and a 50,000,000-byte source, room for 5,250,000 more ids plus 16 is reserved.
    if (!sized_ && source_.size() > 0 && size > 0) {
        // Room for the whole file at the first block's density: no copies as
        // the ids grow.
        const double per_byte = static_cast<double>(added) / static_cast<double>(size);
        ids_.reserve(ids_.size() + static_cast<std::size_t>(per_byte * 1.05 * static_cast<double>(source_.size())) + 16);
        sized_ = true;
    }
    // Slices are appended in order, so ids_ keeps file order.
    for (const Slice_Result& result : results) ids_.insert(ids_.end(), result.ids.begin(), result.ids.end());
}

}  // namespace

Edge_List read_edge_list(Byte_Source& source, const Read_Options& options, const Run_Control& control) {
    // One Reader per call; the input is read to its end unless a fault or a stop throws first.
    return Reader(source, options, control).read();
}

}  // namespace mrvk::reader
