// The lines before the data proper, one at a time: a Matrix Market banner and
// size line, comments, and the first data line, which fixes the dialect and
// may be a header.
#include <array>

#include "dialect.hpp"
#include "reader.hpp"

namespace mrvk::reader {

// Returns the offset where the data proper starts in the block.
std::size_t Reader::begin_data(char* base, std::size_t size) {
    char* p = base;
    char* end = base + size;
    while (p < end && state_ != State::data) {
        ++line_;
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
            state_ = State::data;
            continue;
        }
        take_first_line(text);
        state_ = State::data;
    }
    return static_cast<std::size_t>(p - base);
}

void Reader::take_first_line(std::string_view line) {
    if (!chosen_) {
        refuse_markup(trimmed(line.data(), line.data() + line.size()), line_);
        choose_dialect(line, line_, dialect_);
    }
    chosen_ = true;
    std::string copy(line);
    Line_Kind kind{};
    Line_Ids ids;
    std::string fault;
    char* p = copy.data();
    char* end = p + copy.size();
    switch (dialect_.format) {
        case Format::tab: read_line<Format::tab, true>(p, end, dialect_, kind, ids, fault); break;
        case Format::delimited: read_line<Format::delimited, true>(p, end, dialect_, kind, ids, fault); break;
        default: read_line<Format::whitespace, true>(p, end, dialect_, kind, ids, fault); break;
    }
    first_text_ = std::string(line);
    if (options_.header == Header::present) {
        header_ = first_text_;
        return;
    }
    if (kind == Line_Kind::fault) throw Edge_File_Error(line_, fault);
    std::array<std::int64_t, 2> numbers{};
    if (parse_int(ids.id[0], numbers[0]) && parse_int(ids.id[1], numbers[1])) {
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
