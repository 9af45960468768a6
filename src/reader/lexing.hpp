// The lexing of one line in a dialect: where its two ids lie, quotes undone,
// and the checks of what a line may hold. Inline, as the block parser runs it
// on every line.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "edge_list_reader.hpp"

namespace mrvk::reader {

inline bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }

struct Dialect {
    Format format = Format::whitespace;
    char delimiter = ' ';
    std::array<bool, 256> comment{};
    bool is_comment(char c) const noexcept { return comment[static_cast<unsigned char>(c)]; }
};

enum class Line_Kind : std::uint8_t { edge, skip, fault };

/// What is wrong with a line's weight, when it is asked for.
enum class Weight_Fault : std::uint8_t { none, missing, not_number, not_positive };

struct Line_Ids {
    std::string_view id[2];
    bool quoted[2] = {false, false};
    double weight = 0;        ///< the third field, when read_line is asked for it
    std::string_view third;   ///< its text
    Weight_Fault weight_fault = Weight_Fault::none;
};

/// The text of the line at `p` for a message: quoted, without its line
/// break, shortened.
std::string shown(const char* p, const char* end);

/// `text` with its control characters but tabs escaped (\n, \r, \xNN), so that
/// a message cannot move or clear the terminal that shows it.
std::string printable(std::string_view text);

/// `field` appended to `out`, its doubled quotes undone when it was `quoted`.
inline void append_unquoted(std::string& out, std::string_view field, bool quoted) {
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (quoted && field[i] == '"' && i + 1 < field.size()) ++i;  // the first of two
        out += field[i];
    }
}

/// Whether `text` is well-formed UTF-8.
bool is_utf8(std::string_view text) noexcept;

/// The first byte in [p, end) that no line of text holds: a NUL, or a CR
/// that is not the first half of a CRLF (a CR that ends the input ends its
/// last line); nullptr when there is none.
const char* stray_byte(const char* p, const char* end) noexcept;

/// What is wrong with the stray byte at `at`, for a message.
std::string stray_fault(const char* at);

inline bool has_high_byte(std::string_view text) noexcept {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

inline bool starts_with_folded(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

inline constexpr std::string_view matrix_market_banner = "%%MatrixMarket";

inline char* next_line(char* p, char* end) noexcept {
    auto* line_end = static_cast<char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    return line_end != nullptr ? line_end + 1 : end;
}

inline std::string_view trimmed(const char* begin, const char* end) noexcept {
    while (begin < end && is_blank(*begin)) ++begin;
    while (end > begin && is_blank(end[-1])) --end;
    return {begin, static_cast<std::size_t>(end - begin)};
}

// A comment mark opens a comment at the start of a line or after a blank, so
// that "C#" and "50%" stay ids.
inline bool opens_comment(const Dialect& dialect, const char* line, const char* at) noexcept {
    return dialect.is_comment(*at) && (at == line || is_blank(at[-1]));
}

// The id quoted at `q` (its opening quote), a doubled quote standing for one,
// as it is written (see undo_doubled_quotes). Returns past the closing quote, or
// nullptr when the line ends first.
inline char* read_quoted(char* q, char* end, std::string_view& id) noexcept {
    char* read = q + 1;
    for (;;) {
        if (read == end || *read == '\n') return nullptr;
        if (*read == '"') {
            if (read + 1 < end && read[1] == '"') {
                read += 2;
                continue;
            }
            break;
        }
        ++read;
    }
    id = {q + 1, static_cast<std::size_t>(read - (q + 1))};
    return read + 1;
}

// A quoted id's doubled quotes undone in place, at `at` in the caller's
// buffer; the id then ends before its text does. Only once the whole line
// has read without a fault, so that a message shows the line as written.
inline void undo_doubled_quotes(char* at, std::string_view& id) noexcept {
    const char* read = at;
    const char* end = at + id.size();
    char* write = at;
    while (read < end) {
        if (*read == '"') ++read;  // the first of two
        *write++ = *read++;
    }
    id = {at, static_cast<std::size_t>(write - at)};
}

// The quoted ids of the line at `p`, their doubled quotes undone in place.
inline void undo_quotes_of_ids(char* p, Line_Ids& ids) noexcept {
    for (int k = 0; k < 2; ++k) {
        if (ids.quoted[k] && ids.id[k].find('"') != std::string_view::npos)
            undo_doubled_quotes(p + (ids.id[k].data() - p), ids.id[k]);
    }
}

// The weight written as `text`: a decimal number, as strtod reads it but
// without blanks, hex or a sign other than one leading '+' or '-', rounded
// to the nearest double (std::from_chars), finite and greater than 0. In a
// ';'-separated file a decimal comma stands for the point ("0,5"), as
// European CSV writes numbers.
inline Weight_Fault parse_weight(std::string_view text, char delimiter, double& weight) noexcept {
    if (!text.empty() && text[0] == '+' && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    char copy[128];
    if (delimiter == ';' && text.find(',') != std::string_view::npos && text.find('.') == std::string_view::npos &&
        text.size() <= sizeof copy) {
        std::memcpy(copy, text.data(), text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
            if (copy[i] == ',') copy[i] = '.';
        text = {copy, text.size()};
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end != text.data() + text.size()) return Weight_Fault::not_number;
    // Out of range: past the largest double, or below the least one above 0.
    if (error != std::errc{} || !(value > 0) || !std::isfinite(value)) return Weight_Fault::not_positive;
    weight = value;
    return Weight_Fault::none;
}

/// The message of a weight's fault on the line at `p`, its weight `field`
/// found where `where` says.
inline std::string weight_fault_text(Weight_Fault fault, std::string_view field, const char* p, const char* end,
                                     std::string_view where = "the third field") {
    const std::string place(where);
    switch (fault) {
        case Weight_Fault::missing: return "expected a weight as " + place + ", got " + shown(p, end);
        case Weight_Fault::not_number:
            return "expected a number as the weight (" + place + "), got " +
                   shown(field.data(), field.data() + field.size()) + " in " + shown(p, end);
        default:
            return "expected a weight finite and greater than 0 (" + place + "), got " +
                   shown(field.data(), field.data() + field.size()) + " in " + shown(p, end);
    }
}

// The two ids of a line in `format`, read from q on (p is the line's start):
// advances q past them; returns what was expected on a fault, or nullptr.
// Inlined, as the part of read_line it is: a call a line costs 5 % of
// reading a CSV.
template <Format format>
[[gnu::always_inline]] inline const char* read_ids(char* p, char*& q, char* end, const Dialect& dialect, Line_Ids& ids) {
    if constexpr (format == Format::whitespace || format == Format::matrix_market) {
        for (int k = 0; k < 2; ++k) {
            while (q < end && is_blank(*q)) ++q;
            if (q == end || *q == '\n' || dialect.is_comment(*q)) return "expected two node ids";
            if (*q == '"') {
                char* after = read_quoted(q, end, ids.id[k]);
                if (after == nullptr) return "expected a closing quote on the same line";
                q = after;
                if (q < end && !is_blank(*q) && *q != '\n') return "expected a blank after a closing quote";
                if (ids.id[k].empty()) return "expected two node ids";
                ids.quoted[k] = true;
                continue;
            }
            char* begin = q;
            while (q < end && !is_blank(*q) && *q != '\n') ++q;
            ids.id[k] = {begin, static_cast<std::size_t>(q - begin)};
            ids.quoted[k] = false;
        }
    } else {
        // Tab-separated: an id is all between two tabs, blanks around it
        // dropped. Delimited (CSV): the same with its delimiter.
        const char delimiter = format == Format::tab ? '\t' : dialect.delimiter;
        q = p;
        for (int k = 0; k < 2; ++k) {
            while (q < end && *q != delimiter && (*q == ' ' || *q == '\t' || *q == '\r')) ++q;
            if (q < end && *q == '"') {
                char* after = read_quoted(q, end, ids.id[k]);
                if (after == nullptr) return "expected a closing quote on the same line";
                q = after;
                while (q < end && *q != delimiter && is_blank(*q)) ++q;
                if (q < end && *q != delimiter && *q != '\n' && !opens_comment(dialect, p, q))
                    return "expected a delimiter after a closing quote";
                ids.quoted[k] = true;
            } else {
                char* begin = q;
                while (q < end && *q != delimiter && *q != '\n' && !opens_comment(dialect, p, q)) ++q;
                ids.id[k] = trimmed(begin, q);
                ids.quoted[k] = false;
            }
            if (k == 0) {
                if (q == end || *q != delimiter)
                    return format == Format::tab ? "expected two tab-separated node ids" : "expected two node ids";
                ++q;
            }
            if (ids.id[k].empty())
                return format == Format::tab ? "expected two tab-separated node ids" : "expected two node ids";
        }
    }
    return nullptr;
}

// The third field of a line in `format`, read from q on as the ids are:
// advances q past it and sets `present` when the line holds one; returns
// what was expected on a fault, or nullptr. Inlined, as read_ids.
template <Format format>
[[gnu::always_inline]] inline const char* read_third_field(char* p, char*& q, char* end, const Dialect& dialect, std::string_view& field,
                             bool& present) {
    if constexpr (format == Format::whitespace || format == Format::matrix_market) {
        while (q < end && is_blank(*q)) ++q;
        if (q < end && *q != '\n' && !dialect.is_comment(*q)) {
            present = true;
            if (*q == '"') {
                char* after = read_quoted(q, end, field);
                if (after == nullptr) return "expected a closing quote on the same line";
                q = after;
                if (q < end && !is_blank(*q) && *q != '\n') return "expected a blank after a closing quote";
            } else {
                char* begin = q;
                while (q < end && !is_blank(*q) && *q != '\n') ++q;
                field = {begin, static_cast<std::size_t>(q - begin)};
            }
        }
    } else {
        const char delimiter = format == Format::tab ? '\t' : dialect.delimiter;
        if (q < end && *q == delimiter) {
            present = true;
            ++q;
            while (q < end && *q != delimiter && (*q == ' ' || *q == '\t' || *q == '\r')) ++q;
            if (q < end && *q == '"') {
                char* after = read_quoted(q, end, field);
                if (after == nullptr) return "expected a closing quote on the same line";
                q = after;
                while (q < end && *q != delimiter && is_blank(*q)) ++q;
                if (q < end && *q != delimiter && *q != '\n' && !opens_comment(dialect, p, q))
                    return "expected a delimiter after a closing quote";
            } else {
                char* begin = q;
                while (q < end && *q != delimiter && *q != '\n' && !opens_comment(dialect, p, q)) ++q;
                field = trimmed(begin, q);
            }
        }
    }
    return nullptr;
}

// Reads the line starting at `p` (it ends at '\n' or at `end`); returns where
// the next line starts. On a fault, `fault` says what was expected. In every
// dialect an id may be quoted as in CSV ("New York" "Boston", as R writes
// it); with `unescape`, a quoted id's doubled quotes are undone in place once
// the line has read without a fault. With `weighted`, the third field is the
// edge's weight (parse_weight; quoted or not), which the line must hold;
// further fields are ignored either way.
template <Format format, bool unescape, bool weighted = false>
char* read_line(char* p, char* end, const Dialect& dialect, Line_Kind& kind, Line_Ids& ids, std::string& fault) {
    char* q = p;
    while (q < end && is_blank(*q)) ++q;
    if (q == end || *q == '\n' || dialect.is_comment(*q)) {
        kind = Line_Kind::skip;
        // A Matrix Market banner that is not the first line would hide its
        // size line among the edges.
        if (q < end && *q == '%' && end - q > 1 && q[1] == '%' &&
            starts_with_folded({q, static_cast<std::size_t>(end - q)}, matrix_market_banner)) {
            kind = Line_Kind::fault;
            fault = "expected a Matrix Market banner on the first line only, got " + shown(p, end);
        }
        return next_line(q, end);
    }
    const auto fail = [&](const char* what) {
        kind = Line_Kind::fault;
        fault = std::string(what) + ", got " + shown(p, end);
        return next_line(q, end);
    };
    kind = Line_Kind::edge;
    if (const char* what = read_ids<format>(p, q, end, dialect, ids)) return fail(what);
    if constexpr (weighted) {
        std::string_view field;
        bool present = false;
        if (const char* what = read_third_field<format>(p, q, end, dialect, field, present)) return fail(what);
        ids.third = field;
        ids.weight_fault = present ? parse_weight(field, dialect.delimiter, ids.weight) : Weight_Fault::missing;
        if (ids.weight_fault != Weight_Fault::none) {
            kind = Line_Kind::fault;
            fault = weight_fault_text(ids.weight_fault, field, p, end);
            return next_line(q, end);
        }
    }
    if constexpr (unescape) undo_quotes_of_ids(p, ids);
    return next_line(q, end);
}

enum class Field_Status : std::uint8_t { field, none, fault };

// The next field of the line `line` at `q` (the first one when `first`), as
// read_line reads its ids: quoted or not, blanks around it dropped; `q` moves
// past it. `none` when the line has no more fields; `fault` says what is
// wrong with a malformed one.
template <Format format>
Field_Status read_field(char* line, char*& q, char* end, const Dialect& dialect, bool first, std::string_view& field,
                        bool& quoted, const char*& fault) noexcept {
    quoted = false;
    if constexpr (format == Format::whitespace || format == Format::matrix_market) {
        while (q < end && is_blank(*q)) ++q;
        if (q == end || *q == '\n' || dialect.is_comment(*q)) return Field_Status::none;
        if (*q == '"') {
            char* after = read_quoted(q, end, field);
            if (after == nullptr) {
                fault = "expected a closing quote on the same line";
                return Field_Status::fault;
            }
            q = after;
            if (q < end && !is_blank(*q) && *q != '\n') {
                fault = "expected a blank after a closing quote";
                return Field_Status::fault;
            }
            quoted = true;
            return Field_Status::field;
        }
        char* begin = q;
        while (q < end && !is_blank(*q) && *q != '\n') ++q;
        field = {begin, static_cast<std::size_t>(q - begin)};
        return Field_Status::field;
    } else {
        const char delimiter = format == Format::tab ? '\t' : dialect.delimiter;
        if (!first) {
            if (q == end || *q != delimiter) return Field_Status::none;
            ++q;
        }
        while (q < end && *q != delimiter && (*q == ' ' || *q == '\t' || *q == '\r')) ++q;
        if (q < end && *q == '"') {
            char* after = read_quoted(q, end, field);
            if (after == nullptr) {
                fault = "expected a closing quote on the same line";
                return Field_Status::fault;
            }
            q = after;
            while (q < end && *q != delimiter && is_blank(*q)) ++q;
            if (q < end && *q != delimiter && *q != '\n' && !opens_comment(dialect, line, q)) {
                fault = "expected a delimiter after a closing quote";
                return Field_Status::fault;
            }
            quoted = true;
            return Field_Status::field;
        }
        char* begin = q;
        while (q < end && *q != delimiter && *q != '\n' && !opens_comment(dialect, line, q)) ++q;
        field = trimmed(begin, q);
        return Field_Status::field;
    }
}

/// The columns a line of a table of many graphs is read from: what each
/// field up to the last one read is (a graph key's part, an id, the weight,
/// or nothing), and the words of the messages about them.
struct Column_Plan {
    static constexpr std::int8_t ignored = -1, first_id = 0, second_id = 1, weight = 2, key = 3;
    static constexpr std::size_t most_keys = 16;
    std::vector<std::int8_t> role;     ///< by field; key + k: the k-th key column
    std::size_t key_count = 0;
    std::string expected;              ///< what a line holds, for a line that holds less
    std::array<std::string, most_keys> key_names;
    std::string weight_place;          ///< where the weight is, for its messages
    /// The bytes that end a plain field (a delimiter, a blank, a line
    /// break) or that read_keyed_int_line leaves to read_keyed_line (a quote).
    std::array<bool, 256> stop{};
};

/// A line's graph key: its columns' texts as written (quotes removed,
/// doubled quotes not yet undone where `quoted`).
struct Line_Key {
    std::array<std::string_view, Column_Plan::most_keys> part;
    std::array<bool, Column_Plan::most_keys> quoted{};
};

// Reads a line of a table of many graphs at `p`, as read_line reads a line
// of one graph, but its ids, weight (with `weighted`) and key from the
// columns of `plan`. Further fields are ignored; a line with fewer, or an
// empty id or key, is a fault. A key's doubled quotes are left as they are
// (the caller undoes them in a copy); with `unescape`, an id's are undone in
// place.
template <Format format, bool unescape, bool weighted>
char* read_keyed_line(char* p, char* end, const Dialect& dialect, const Column_Plan& plan, Line_Kind& kind,
                      Line_Ids& ids, Line_Key& key, std::string& fault) {
    char* q = p;
    while (q < end && is_blank(*q)) ++q;
    if (q == end || *q == '\n' || dialect.is_comment(*q)) {
        kind = Line_Kind::skip;
        return next_line(q, end);
    }
    const auto fail = [&](const std::string& what) {
        kind = Line_Kind::fault;
        fault = what + ", got " + shown(p, end);
        return next_line(q, end);
    };
    kind = Line_Kind::edge;
    if constexpr (format != Format::whitespace && format != Format::matrix_market) q = p;
    for (std::size_t j = 0; j < plan.role.size(); ++j) {
        std::string_view field;
        bool quoted = false;
        const char* problem = nullptr;
        const Field_Status status = read_field<format>(p, q, end, dialect, j == 0, field, quoted, problem);
        if (status == Field_Status::fault) return fail(problem);
        if (status == Field_Status::none) return fail(plan.expected);
        const std::int8_t role = plan.role[j];
        if (role == Column_Plan::ignored) continue;
        if (role == Column_Plan::weight) {
            ids.third = field;
            continue;
        }
        if (field.empty()) return fail(role >= Column_Plan::key ? "expected a graph key in column '" +
                                                                     plan.key_names[static_cast<std::size_t>(role - Column_Plan::key)] + "'"
                                                               : std::string("expected two node ids"));
        if (role >= Column_Plan::key) {
            key.part[static_cast<std::size_t>(role - Column_Plan::key)] = field;
            key.quoted[static_cast<std::size_t>(role - Column_Plan::key)] = quoted;
        } else {
            ids.id[role] = field;
            ids.quoted[role] = quoted;
        }
    }
    if constexpr (weighted) {
        ids.weight_fault = parse_weight(ids.third, dialect.delimiter, ids.weight);
        if (ids.weight_fault != Weight_Fault::none) {
            kind = Line_Kind::fault;
            fault = weight_fault_text(ids.weight_fault, ids.third, p, end, plan.weight_place);
            return next_line(q, end);
        }
    }
    // Before any quotes are undone, so that the message shows the line as written.
    for (std::size_t k = 0; k < plan.key_count; ++k)
        if (has_high_byte(key.part[k]) && !is_utf8(key.part[k])) return fail("expected UTF-8 text");
    if constexpr (unescape) undo_quotes_of_ids(p, ids);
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
    for (unsigned digit = 0; p < end && (digit = static_cast<unsigned>(static_cast<unsigned char>(*p) - '0')) <= 9; ++p)
        magnitude = magnitude * 10 + digit;
    const auto count = static_cast<std::size_t>(p - digits);
    if (count == 0 || count > 19 || (*digits == '0' && (count > 1 || negative))) return nullptr;
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > most + (negative ? 1 : 0)) return nullptr;
    value = negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
    return p;
}

inline bool parse_int(std::string_view text, std::int64_t& value) noexcept {
    return !text.empty() && read_int(text.data(), text.data() + text.size(), value) == text.data() + text.size();
}

// The common line of a table of many graphs, "A,12,345\n": its fields read
// in one pass, each unquoted and without blanks, and each id an int64 in its
// plain form (or, with `names`, any such field, into `names`). Returns the
// next line's start, or nullptr for any other line, which read_keyed_line
// then takes.
template <Format format, bool weighted, bool names>
inline char* read_keyed_plain_line(char* p, char* end, const Dialect& dialect, const Column_Plan& plan,
                                   std::int64_t (&ids)[2], std::string_view (&texts)[2], double& weight,
                                   Line_Key& key) noexcept {
    const char* q = p;
    const std::size_t last = plan.role.size() - 1;
    for (std::size_t j = 0;; ++j) {
        if (q == end || dialect.is_comment(*q)) return nullptr;
        const std::int8_t role = plan.role[j];
        if (!names && (role == Column_Plan::first_id || role == Column_Plan::second_id)) {
            q = read_int(q, end, ids[role]);
            if (q == nullptr) return nullptr;
        } else if (role == Column_Plan::weight) {
            const auto [past, error] = std::from_chars(q, end, weight);
            if (past == q || error != std::errc{} || !(weight > 0) || !std::isfinite(weight)) return nullptr;
            q = past;
        } else {
            const char* begin = q;
            while (q < end && !plan.stop[static_cast<unsigned char>(*q)]) ++q;
            if (q == begin) return nullptr;
            if (role == Column_Plan::first_id || role == Column_Plan::second_id) {
                texts[role] = {begin, static_cast<std::size_t>(q - begin)};
            } else if (role >= Column_Plan::key) {
                const auto k = static_cast<std::size_t>(role - Column_Plan::key);
                key.part[k] = {begin, static_cast<std::size_t>(q - begin)};
                key.quoted[k] = false;
            }
        }
        if (j == last) break;
        // One separator: a delimiter, or a run of blanks between fields.
        if constexpr (format == Format::whitespace) {
            if (q == end || (*q != ' ' && *q != '\t')) return nullptr;
            while (q < end && (*q == ' ' || *q == '\t')) ++q;
        } else {
            const char delimiter = format == Format::tab ? '\t' : dialect.delimiter;
            if (q == end || *q != delimiter) return nullptr;
            ++q;
        }
    }
    char* after = p + (q - p);  // q, in the caller's writable buffer
    if (after == end) return end;
    if (*after == '\n') return after + 1;
    const char delimiter = format == Format::tab ? '\t' : format == Format::whitespace ? ' ' : dialect.delimiter;
    if (*after == delimiter || (format == Format::whitespace && *after == '\t')) return next_line(after, end);
    return nullptr;
}

// The common line of an integer file, "12\t345\n" or "12 345 ...": both ids
// read in one pass over the line. Returns the next line's start, or nullptr
// for any other line, which read_line then takes.
// With `weighted`, the common line of a weighted file, "12\t345\t0.5\n", the
// same way, its weight read into `weight` when it is a plain decimal
// number greater than 0 (else read_line takes the line, and says what is
// wrong with it).
template <Format format, bool weighted = false>
inline char* read_int_line(char* p, char* end, std::int64_t& a, std::int64_t& b,
                           [[maybe_unused]] double* weight = nullptr) noexcept {
    const auto separator = [&](const char*& q) {
        if constexpr (format == Format::tab) {
            return *q++ == '\t';
        } else {
            if (*q != ' ' && *q != '\t') return false;
            while (q < end && (*q == ' ' || *q == '\t')) ++q;
            return true;
        }
    };
    const char* q = read_int(p, end, a);
    if (q == nullptr || q == end || !separator(q)) return nullptr;
    q = read_int(q, end, b);
    if (q == nullptr) return nullptr;
    if constexpr (weighted) {
        if (q == end || !separator(q) || q == end) return nullptr;
        double value = 0;
        const auto [past, error] = std::from_chars(q, end, value);
        if (past == q || error != std::errc{} || !(value > 0) || !std::isfinite(value)) return nullptr;
        *weight = value;
        q = past;
    }
    char* after = p + (q - p);  // q, in the caller's writable buffer
    if (after == end) return end;
    if (*after == '\n') return after + 1;
    if (*after == '\t' || (format != Format::tab && *after == ' ')) return next_line(after, end);
    return nullptr;
}

}  // namespace mrvk::reader
