// The lines before the data proper, one at a time: a Matrix Market banner and
// size line, comments, and the first data line, which fixes the dialect and
// may be a header.
#include <array>

#include "dialect.hpp"
#include "reader.hpp"

namespace mrvk::reader {

namespace {

// Reads a copy of `line` (kept in `copy`, which ids point into) in the
// dialect's format.
template <bool weighted>
Line_Kind read_copy(std::string_view line, const Dialect& dialect, std::string& copy, Line_Ids& ids, std::string& fault) {
    copy.assign(line);
    Line_Kind kind{};
    char* p = copy.data();
    char* end = p + copy.size();
    switch (dialect.format) {
        case Format::tab: read_line<Format::tab, true, weighted>(p, end, dialect, kind, ids, fault); break;
        case Format::delimited: read_line<Format::delimited, true, weighted>(p, end, dialect, kind, ids, fault); break;
        default: read_line<Format::whitespace, true, weighted>(p, end, dialect, kind, ids, fault); break;
    }
    return kind;
}

}  // namespace

// Returns the offset where the data proper starts in the block.
std::size_t Reader::begin_data(char* base, std::size_t size) {
    char* p = base;
    char* end = base + size;
    while (p < end && state_ != State::data) {
        ++line_;
        char* const start = p;
        char* next = next_line(p, end);
        if (const char* stray = stray_byte(p, next)) throw Edge_File_Error(line_, stray_fault(stray));
        std::string_view text(p, static_cast<std::size_t>(next - p));
        if (line_ == 1 && text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        p = next;
        const std::string_view content = trimmed(text.data(), text.data() + text.size());
        const bool banner = starts_with_folded(content, matrix_market_banner);
        if (state_ == State::start) {
            state_ = State::first_line;
            if (banner &&
                (!options_.delimiter || dialect_.format == Format::whitespace)) {
                matrix_ = read_banner(text);
                if (options_.weights && (matrix_.pattern || matrix_.complex))
                    throw Edge_File_Error(line_, matrix_.pattern
                                                     ? "the Matrix Market file is a pattern matrix: its entries hold "
                                                       "no values to read as weights"
                                                     : "the Matrix Market file holds complex values, which cannot be "
                                                       "weights");
                dialect_.format = Format::matrix_market;
                dialect_.delimiter = ' ';
                dialect_.comment = {};
                dialect_.comment['%'] = true;
                chosen_ = true;
                state_ = State::size_line;
                continue;
            }
        } else if (banner && dialect_.is_comment('%')) {
            // Below the first line it would pass for a comment, and the size
            // line for an edge.
            throw Edge_File_Error(line_, "expected a Matrix Market banner on the first line only, got '" +
                                             std::string(content) + "'");
        }
        if (content.empty() || dialect_.is_comment(content.front())) continue;
        if (state_ == State::size_line) {
            read_size_line(content, line_, matrix_);
            const bool look = !options_.weights && !matrix_.pattern && !matrix_.complex;
            state_ = look ? State::first_entry : State::data;
            continue;
        }
        if (state_ == State::first_entry) {
            // The first entry tells whether the values look like weights; it
            // is then read again as data. It may come blocks after the size
            // line, so this waits for it whole.
            look_for_weights(content);
            state_ = State::data;
            --line_;
            p = start;
            break;
        }
        take_first_line(text);
        state_ = State::data;
    }
    return static_cast<std::size_t>(p - base);
}

// Without weights asked for: whether `line`, the first data line, looks
// weighted: a third field that is a number other than 0 and 1, or a word
// that names a weight (a header's).
void Reader::look_for_weights(std::string_view line) {
    if (options_.weights) return;
    std::string copy;
    Line_Ids ids;
    std::string fault;
    const Line_Kind kind = read_copy<true>(line, dialect_, copy, ids, fault);
    looks_weighted_ = kind == Line_Kind::edge && ids.weight != 1;
    if (ids.weight_fault == Weight_Fault::not_number) {
        for (std::size_t at = 0; at < ids.third.size() && !looks_weighted_; ++at)
            looks_weighted_ = starts_with_folded(ids.third.substr(at), "weight");
    }
}

void Reader::take_first_line(std::string_view line) {
    if (!chosen_) {
        refuse_markup(trimmed(line.data(), line.data() + line.size()), line_);
        choose_dialect(line, line_, dialect_);
    }
    chosen_ = true;
    std::string copy;
    Line_Ids ids;
    std::string fault;
    const Line_Kind kind = read_copy<false>(line, dialect_, copy, ids, fault);
    first_text_ = std::string(line);
    look_for_weights(line);
    if (options_.header == Header::present) {
        header_ = first_text_;
        return;
    }
    if (kind == Line_Kind::fault) throw Edge_File_Error(line_, fault);
    std::array<std::int64_t, 2> numbers{};
    const bool integers = parse_int(ids.id[0], numbers[0]) && parse_int(ids.id[1], numbers[1]);
    if (options_.weights) {
        std::string weighted_copy;
        Line_Ids weighted;
        if (read_copy<true>(line, dialect_, weighted_copy, weighted, fault) == Line_Kind::fault) {
            // A word where the weight goes, over ids that are not numbers
            // either: the names of the columns.
            if (!integers && weighted.weight_fault == Weight_Fault::not_number && options_.header == Header::automatic) {
                header_ = first_text_;
                return;
            }
            throw Edge_File_Error(line_, fault);
        }
        weights_.push_back(weighted.weight);
    }
    if (integers) {
        ids_.insert(ids_.end(), numbers.begin(), numbers.end());
        ++edges_;
        return;
    }
    for (const std::string_view id : ids.id)
        if (has_high_byte(id) && !is_utf8(id)) throw Edge_File_Error(line_, "expected UTF-8 text");
    pending_ = std::array<std::string, 2>{std::string(ids.id[0]), std::string(ids.id[1])};
    ++edges_;
    if (options_.header == Header::absent) to_strings();
}

}  // namespace mrvk::reader
