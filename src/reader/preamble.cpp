// The lines before the data proper, one at a time: a Matrix Market banner and
// size line, comments, and the first data line, which fixes the dialect and
// may be a header.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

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
            if (banner && keyed_)
                throw Edge_File_Error(line_, "expected a table whose header names its columns, got a Matrix Market "
                                             "file, which holds one graph");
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
                                             printable(content) + "'");
        }
        if (content.empty() || dialect_.is_comment(content.front())) continue;
        if (state_ == State::size_line) {
            read_size_line(content, line_, matrix_);
            // A skew-symmetric matrix's other triangle holds its values
            // negated: as weights, its triangles never mirror.
            if (options_.weights && matrix_.skew && matrix_.entries > 0) throw not_mirrored(true);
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
    first_text_ = std::string(line);
    if (keyed_) {
        plan_columns(line);
        header_ = first_text_;
        return;
    }
    std::string copy;
    Line_Ids ids;
    std::string fault;
    const Line_Kind kind = read_copy<false>(line, dialect_, copy, ids, fault);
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

// The header of a table of many graphs: the columns of the key, the ids and
// the weight, found by the names of the key's columns.
void Reader::plan_columns(std::string_view line) {
    std::string copy(line);
    char* p = copy.data();
    char* end = p + copy.size();
    char* q = p;
    std::vector<std::string> names;
    const auto got = [&] { return ", got " + shown(line.data(), line.data() + line.size()); };
    for (bool first = true;; first = false) {
        std::string_view field;
        bool quoted = false;
        const char* problem = nullptr;
        Field_Status status{};
        switch (dialect_.format) {
            case Format::tab: status = read_field<Format::tab>(p, q, end, dialect_, first, field, quoted, problem); break;
            case Format::delimited:
                status = read_field<Format::delimited>(p, q, end, dialect_, first, field, quoted, problem);
                break;
            default: status = read_field<Format::whitespace>(p, q, end, dialect_, first, field, quoted, problem); break;
        }
        if (status == Field_Status::none) break;
        if (status == Field_Status::fault) throw Edge_File_Error(line_, problem + got());
        if (has_high_byte(field) && !is_utf8(field)) throw Edge_File_Error(line_, "expected UTF-8 text" + got());
        names.emplace_back();
        append_unquoted(names.back(), field, quoted);
    }
    const auto quoted_name = [](const std::string& name) {
        std::string out(1, '\'');
        out.append(printable(name)).append(1, '\'');
        return out;
    };
    std::vector<std::int8_t> role(names.size(), Column_Plan::ignored);
    plan_.key_count = options_.keys.size();
    for (std::size_t k = 0; k < options_.keys.size(); ++k) {
        const std::string& wanted = options_.keys[k];
        const auto count = std::count(names.begin(), names.end(), wanted);
        if (count == 0)
            throw Edge_File_Error(line_, "expected a column named " + quoted_name(wanted) + " in the header" + got());
        if (count > 1)
            throw Edge_File_Error(line_, "expected one column named " + quoted_name(wanted) + " in the header, got " +
                                             std::to_string(count) + " in " +
                                             shown(line.data(), line.data() + line.size()));
        const auto at = static_cast<std::size_t>(std::find(names.begin(), names.end(), wanted) - names.begin());
        role[at] = static_cast<std::int8_t>(Column_Plan::key + static_cast<std::int8_t>(k));
        plan_.key_names[k] = printable(wanted);
    }
    std::vector<std::size_t> others;
    for (std::size_t j = 0; j < names.size(); ++j)
        if (role[j] == Column_Plan::ignored) others.push_back(j);
    const std::size_t needed = options_.weights ? 3 : 2;
    if (others.size() < needed)
        throw Edge_File_Error(line_, std::string("expected two columns besides the graph key, the ends of each edge") +
                                         (options_.weights ? ", and a third for the weights" : "") + got());
    for (std::size_t i = 0; i < needed; ++i) {
        role[others[i]] = static_cast<std::int8_t>(i);
        columns_.push_back(names[others[i]]);
    }
    if (options_.weights) plan_.weight_place = "column " + quoted_name(names[others[2]]);
    // Without weights asked for: a next column named as a weight's.
    if (!options_.weights && others.size() > 2) {
        const std::string& name = names[others[2]];
        for (std::size_t at = 0; at < name.size() && !looks_weighted_; ++at)
            looks_weighted_ = starts_with_folded(std::string_view(name).substr(at), "weight");
    }
    std::size_t last = 0;
    for (std::size_t j = 0; j < role.size(); ++j)
        if (role[j] != Column_Plan::ignored) last = j;
    role.resize(last + 1);
    plan_.expected = "expected " + std::to_string(role.size()) + " fields (columns ";
    for (std::size_t j = 0; j <= last; ++j) plan_.expected += (j > 0 ? ", " : "") + quoted_name(names[j]);
    plan_.expected += ")";
    plan_.role = std::move(role);
    for (const char c : {' ', '\t', '\r', '\n', '"', dialect_.delimiter}) plan_.stop[static_cast<unsigned char>(c)] = true;
}

}  // namespace mrvk::reader
