// The block driver: reads the input in large blocks, each parsed in slices
// on threads, and numbers the ids; what the first lines decide comes from
// preamble.cpp.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "dialect.hpp"
#include "runtime/parallel.hpp"
#include "reader.hpp"

namespace mrvk::reader {

Edge_File_Error::Edge_File_Error(std::uint64_t at, const std::string& fault, std::string choices)
    : std::runtime_error(at == 0 ? fault : "line " + std::to_string(at) + ": " + fault),
      line(at),
      delimiters(std::move(choices)) {}

namespace {

// Bytes read between two checkpoints: a slow disk still answers Ctrl-C soon.
constexpr std::size_t read_piece = std::size_t{4} << 20;

}  // namespace

Reader::Reader(Byte_Source& source, const Read_Options& options, const Run_Control& control)
    : source_(source), options_(options), control_(control) {
    block_control_.threads = control.threads;
    if (control.checkpoint)
        block_control_.checkpoint = [this](const Progress&) {
            return control_.checkpoint({Phase::reading, source_.position(), source_.size()});
        };
    if (options.delimiter) {
        const char d = *options.delimiter;
        if (d == '"' || d == '\n' || d == '\r' || d == '\0')
            throw std::invalid_argument("the delimiter cannot be a quote, a line break or NUL");
        dialect_.format = d == ' ' ? Format::whitespace : d == '\t' ? Format::tab : Format::delimited;
        dialect_.delimiter = d;
        chosen_ = true;
    }
    for (char c : options.comment) dialect_.comment[static_cast<unsigned char>(c)] = true;
    keyed_ = !options.keys.empty();
    if (options.keys.size() > Column_Plan::most_keys)
        throw std::invalid_argument("at most " + std::to_string(Column_Plan::most_keys) + " key columns");
    for (std::size_t k = 0; k < options.keys.size(); ++k)
        if (std::find(options.keys.begin(), options.keys.begin() + static_cast<std::ptrdiff_t>(k), options.keys[k]) !=
            options.keys.begin() + static_cast<std::ptrdiff_t>(k))
            throw std::invalid_argument("the key column '" + printable(options.keys[k]) + "' is named twice");
}

Edge_List Reader::read() {
    // The first read takes enough bytes to tell text from binary data.
    constexpr std::size_t first_look = 4096;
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
        while (held < (first ? capacity : target) && !at_end) {
            const std::size_t got = source_.read(buffer.get() + held, std::min(capacity - held, read_piece));
            at_end = got == 0;
            held += got;
            progress();
        }
        if (first) {
            std::string_view start(buffer.get(), held);
            if (start.substr(0, 3) == "\xef\xbb\xbf") start.remove_prefix(3);
            refuse_non_text(start);
            first = false;
        }
        // The block: whole lines of the first `target` bytes (more when one
        // line is longer), or all that is left at the end of the input.
        std::size_t size = held;
        if (!at_end || held > target) {
            const auto* last = static_cast<const char*>(memrchr(buffer.get(), '\n', std::min(held, target)));
            if (last == nullptr) last = static_cast<const char*>(memrchr(buffer.get(), '\n', held));
            if (last != nullptr) {
                size = static_cast<std::size_t>(last - buffer.get()) + 1;
            } else if (!at_end) {  // a line longer than the buffer: a larger one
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
        std::size_t done = state_ == State::data ? 0 : begin_data(base, size);
        if (done < size) parse_block(base + done, size - done, numbering);
        if (numbering.running()) {
            // The block's names are being numbered from this buffer: the rest
            // goes on in the other one.
            if (spare_capacity < capacity) {
                spare.reset(new char[capacity]);
                spare_capacity = capacity;
            }
            std::memcpy(spare.get(), base + size, held - size);
            std::swap(buffer, spare);
            std::swap(capacity, spare_capacity);
        } else {
            std::memmove(base, base + size, held - size);
        }
        held -= size;
        if (at_end && held == 0) break;
    }
    numbering.finish();
    return result();
}

Edge_List Reader::result() {
    if (state_ == State::size_line) throw Edge_File_Error(0, "expected the size line of the Matrix Market file");
    if (dialect_.format == Format::matrix_market && edges_ != matrix_.entries)
        throw Edge_File_Error(0, "the Matrix Market size line gives " + std::to_string(matrix_.entries) +
                                     " entries, the file holds " + std::to_string(edges_));
    if (pending_) {
        // The first line's ids are not integers: a header when the rest are.
        if (strings_ || ids_.empty()) {
            to_strings();
        } else {
            header_ = first_text_;
            pending_.reset();
            if (options_.weights) weights_.erase(weights_.begin());
        }
    }
    Edge_List result;
    result.format = dialect_.format;
    result.delimiter = dialect_.delimiter;
    result.header = std::move(header_);
    result.unread_weights = looks_weighted_;
    if (strings_) {
        result.integer_ids = false;
        result.codes = std::move(codes_);
        result.names = std::move(names_);
    } else if (dialect_.format == Format::matrix_market) {
        result.codes = options_.weights ? adjacency_codes(ids_, matrix_, weights_) : adjacency_codes(ids_, matrix_);
        result.int_nodes.resize(matrix_.rows);
        for (std::size_t k = 0; k < matrix_.rows; ++k) result.int_nodes[k] = static_cast<std::int64_t>(k + 1);
    } else {
        std::vector<std::int64_t> ids = std::move(ids_);
        Int_Factorization numbered = factorize_ids(ids.data(), ids.size(), block_control_);
        result.codes = std::move(numbered.codes);
        result.int_nodes = std::move(numbered.nodes);
    }
    result.weights = std::move(weights_);
    result.graph_keys = std::move(graph_keys_);
    result.run_starts = std::move(run_starts_);
    result.run_graphs = std::move(run_graphs_);
    result.columns = std::move(columns_);
    return result;
}

// The runs of one key that the block's slices found, their keys numbered,
// in the order of the lines: edges_ is still the count before the block.
void Reader::number_runs(std::size_t slices) {
    std::uint64_t first = edges_;
    const std::size_t k = plan_.key_count;
    for (std::size_t s = 0; s < slices; ++s) {
        const Slice_Result& result = results_[s];
        for (std::size_t r = 0; r < result.run_edges.size(); ++r) {
            std::string_view text = result.run_keys[r * k];
            if (k > 1 || (result.run_quoted[r] && text.find('"') != std::string_view::npos)) {
                key_text_.clear();
                for (std::size_t j = 0; j < k; ++j) {
                    if (j > 0) key_text_ += '\0';
                    append_unquoted(key_text_, result.run_keys[r * k + j], result.run_quoted[r * k + j] != 0);
                }
                text = key_text_;
            }
            const std::int32_t graph = graph_keys_.number(text);
            if (!run_graphs_.empty() && run_graphs_.back() == graph) continue;
            run_starts_.push_back(static_cast<std::int64_t>(first + result.run_edges[r]));
            run_graphs_.push_back(graph);
        }
        first += (strings_ ? result.names.size() : result.ids.size()) / 2;
    }
}

// The ids read so far, numbered as names: the file holds an id that is not
// an integer. Integer ids were read only in their canonical form, which
// prints back as the text they were read from.
void Reader::to_strings() {
    if (strings_ && !pending_) return;
    if (pending_) {
        codes_.push_back(names_.number((*pending_)[0]));
        codes_.push_back(names_.number((*pending_)[1]));
        pending_.reset();
    }
    if (!strings_) {
        // In batches: the text of a batch of ids, then its numbers.
        constexpr std::size_t batch = std::size_t{1} << 20;
        std::string text(20 * std::min(batch, ids_.size()), '\0');
        std::vector<std::string_view> views;
        std::vector<std::uint64_t> hashes;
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
        ids_ = {};
        strings_ = true;
    }
}

namespace {

// The slice's end moved back to the line of a byte no line holds (NUL, a
// lone CR), so that the lines before it are read: that line is a fault,
// unless one before it is. Returns the byte, or nullptr.
[[gnu::always_inline]] inline const char* stop_before_stray(char* p, char*& stop) {
    const char* stray = stray_byte(p, stop);
    if (stray != nullptr) {
        auto* before = static_cast<char*>(memrchr(p, '\n', static_cast<std::size_t>(stray - p)));
        stop = before != nullptr ? before + 1 : p;
    }
    return stray;
}

// The slice stops at the line at `line`, whose fault is already told.
[[gnu::always_inline]] inline void fail_at(Slice_Result& out, const char* base, const char* line) {
    out.failed = true;
    out.fault_line = static_cast<std::size_t>(line - base);
}

// A line's two names and their hashes; false, with the fault told, when one
// is not UTF-8 (both are still kept, as the slice stops anyway).
[[gnu::always_inline]] inline bool record_names(const std::string_view (&id)[2], const char* line, const char* last,
                                                Slice_Result& out) {
    bool fine = true;
    for (const std::string_view name : id) {
        if (has_high_byte(name) && !is_utf8(name)) {
            out.fault = "expected UTF-8 text, got " + shown(line, last);
            fine = false;
        }
        out.names.push_back(name);
        out.hashes.push_back(name_hash(name));
    }
    return fine;
}

// With keys: notes whether the line at `at`, an edge with `key`, starts a
// new run (its key differs from the line before's); false, with the
// slice's fault set, when the key is not UTF-8.
template <bool strings>
[[gnu::always_inline]] inline bool note_key(const Line_Key& key, std::size_t k, const char* at, const char* last,
                                            Slice_Result& out) {
    bool same = !out.run_edges.empty();
    for (std::size_t j = 0; same && j < k; ++j) {
        const std::size_t slot = out.run_keys.size() - k + j;
        same = out.run_keys[slot] == key.part[j] && (out.run_quoted[slot] != 0) == key.quoted[j];
    }
    if (same) return true;
    for (std::size_t j = 0; j < k; ++j) {
        if (has_high_byte(key.part[j]) && !is_utf8(key.part[j])) {
            out.fault = "expected UTF-8 text, got " + shown(at, last);
            return false;
        }
        out.run_keys.push_back(key.part[j]);
        out.run_quoted.push_back(static_cast<char>(key.quoted[j]));
    }
    if constexpr (strings) {
        out.run_edges.push_back(out.names.size() / 2);
    } else {
        out.run_edges.push_back(out.ids.size() / 2);
    }
    return true;
}

// The common line of a table of many graphs, read on the fast path: the
// next line, or nullptr when the line needs the full reader. A fault sets
// out.failed.
template <Format format, bool strings, bool weighted>
[[gnu::always_inline]] inline char* read_plain_keyed(char* base, char* p, char* last, const Dialect& dialect,
                                                     const Column_Plan& plan, Line_Key& key, Slice_Result& out) {
    std::int64_t numbers[2] = {0, 0};
    std::string_view texts[2];
    double weight = 0;
    char* next = read_keyed_plain_line<format, weighted, strings>(p, last, dialect, plan, numbers, texts, weight, key);
    if (next == nullptr) return nullptr;
    bool fine = note_key<strings>(key, plan.key_count, p, last, out);
    if constexpr (strings) {
        fine = record_names(texts, p, last, out) && fine;
    } else {
        out.ids.push_back(numbers[0]);
        out.ids.push_back(numbers[1]);
    }
    if (!fine) {
        fail_at(out, base, p);
    } else if constexpr (weighted) {
        out.weights.push_back(weight);
    }
    return next;
}

// A line of two integer ids (and a weight) on the fast path: the next line,
// or nullptr when the line needs the full reader.
template <Format format, bool weighted>
[[gnu::always_inline]] inline char* read_plain_ints(char* p, char* last, Slice_Result& out) {
    std::int64_t a = 0;
    std::int64_t b = 0;
    double weight = 0;
    char* next = read_int_line<format, weighted>(p, last, a, b, &weight);
    if (next == nullptr) return nullptr;
    out.ids.push_back(a);
    out.ids.push_back(b);
    if constexpr (weighted) out.weights.push_back(weight);
    return next;
}

// An edge's integer ids; a Matrix Market entry must lie in the matrix.
// False, the line left as it is, when an id is not an integer: the slice is
// read again as names.
template <Format format>
[[gnu::always_inline]] inline bool record_ints(const Line_Ids& ids, const char* line, const char* last,
                                               std::uint64_t rows, Line_Kind& kind, Slice_Result& out) {
    std::int64_t a = 0;
    std::int64_t b = 0;
    if (!parse_int(ids.id[0], a) || !parse_int(ids.id[1], b)) {
        if constexpr (format != Format::matrix_market) {
            out.non_integer = true;
            return false;
        }
        kind = Line_Kind::fault;
        out.fault = "expected integer row and column numbers, got " + shown(line, last);
    } else if constexpr (format == Format::matrix_market) {
        if (a < 1 || b < 1 || static_cast<std::uint64_t>(a) > rows || static_cast<std::uint64_t>(b) > rows) {
            kind = Line_Kind::fault;
            out.fault = "expected a row and a column in 1.." + std::to_string(rows) + " (the size line), got " +
                        shown(line, last);
        }
    }
    out.ids.push_back(a);
    out.ids.push_back(b);
    return true;
}

}  // namespace

// Any line, by the full reader: an edge, a comment or blank line, or a
// fault. The next line, or nullptr when the slice stops here.
template <Format format, bool strings, bool weighted, bool keyed>
char* Reader::read_any_line(char* base, char* p, char* last, Line_Ids& ids, Line_Key& key, Slice_Result& out) const {
    Line_Kind kind{};
    char* next = nullptr;
    if constexpr (keyed) {
        next = read_keyed_line<format, strings, weighted>(p, last, dialect_, plan_, kind, ids, key, out.fault);
    } else {
        next = read_line<format, strings, weighted>(p, last, dialect_, kind, ids, out.fault);
    }
    if constexpr (weighted) {
        if (kind == Line_Kind::edge) out.weights.push_back(ids.weight);
    }
    if constexpr (keyed) {
        if (kind == Line_Kind::edge && !note_key<strings>(key, plan_.key_count, p, last, out)) kind = Line_Kind::fault;
    }
    if (kind == Line_Kind::edge) {
        if constexpr (strings) {
            if (!record_names(ids.id, p, last, out)) kind = Line_Kind::fault;
        } else if (!record_ints<format>(ids, p, last, matrix_.rows, kind, out)) {
            return nullptr;
        }
    }
    if (kind == Line_Kind::fault) {
        fail_at(out, base, p);
        return nullptr;
    }
    return next;
}

// The lines that start in [begin, end) of the block, into `out`; a fault
// stops the slice at its line.
template <Format format, bool strings, bool weighted, bool keyed>
void Reader::parse_slice(char* base, std::size_t begin, std::size_t end, std::size_t size, Slice_Result& out) const {
    char* p = base + begin;
    char* stop = base + end;
    char* last = base + size;
    const char* stray = stop_before_stray(p, stop);
    Line_Ids ids;
    Line_Key key;
    while (p < stop) {
        ++out.lines;
        char* next = nullptr;
        // Most lines take a fast path; the rest, and its refusals, the full reader.
        if constexpr (keyed && format != Format::matrix_market) {
            next = read_plain_keyed<format, strings, weighted>(base, p, last, dialect_, plan_, key, out);
            if (out.failed) return;
        } else if constexpr (!keyed && !strings && (format == Format::tab || format == Format::whitespace)) {
            next = read_plain_ints<format, weighted>(p, last, out);
        }
        if (next == nullptr) {
            next = read_any_line<format, strings, weighted, keyed>(base, p, last, ids, key, out);
            if (next == nullptr) return;
        }
        p = next;
    }
    if (stray != nullptr) {
        ++out.lines;
        fail_at(out, base, stop);
        out.fault = stray_fault(stray);
    }
}

void Reader::parse_block(char* base, std::size_t size, Background_Task& numbering) {
    // Slice s parses the lines that start in its bytes [s * grain, (s + 1) * grain);
    // their starts are found before any slice runs, as a slice may rewrite
    // (unescape) its own lines in place.
    const std::size_t grain = std::max<std::size_t>(options_.slice_size, 1);
    const std::size_t slices = slice_count(size, grain);
    std::vector<std::size_t> starts(slices + 1, size);
    starts[0] = 0;
    for (std::size_t s = 1; s < slices; ++s) {
        const std::size_t from = std::max(s * grain - 1, starts[s - 1]);
        const auto* line_end = static_cast<const char*>(std::memchr(base + from, '\n', size - from));
        starts[s] = line_end != nullptr ? static_cast<std::size_t>(line_end - base) + 1 : size;
    }
    parse_slices(base, size, starts);
    const std::vector<Slice_Result>& results = results_;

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
    if (keyed_) number_runs(slices);

    std::size_t added = 0;
    for (const Slice_Result& result : results) added += strings_ ? result.names.size() : result.ids.size();
    edges_ += added / 2;
    if (options_.weights) {
        // In input order, as the edges: slice after slice.
        for (const Slice_Result& result : results) weights_.insert(weights_.end(), result.weights.begin(), result.weights.end());
    }
    if (strings_) {
        number_block_names(slices, added, numbering);
        return;
    }
    if (!sized_ && source_.size() > 0 && size > 0) {
        // Room for the whole file at the first block's density: no copies as
        // the ids grow.
        const double per_byte = static_cast<double>(added) / static_cast<double>(size);
        const auto expected = static_cast<std::size_t>(per_byte * 1.05 * static_cast<double>(source_.size())) + 16;
        ids_.reserve(ids_.size() + expected);
        if (options_.weights) weights_.reserve(weights_.size() + expected / 2);
        sized_ = true;
    }
    for (const Slice_Result& result : results) ids_.insert(ids_.end(), result.ids.begin(), result.ids.end());
}

void Reader::parse_slices(char* base, std::size_t size, const std::vector<std::size_t>& starts) {
    const std::size_t slices = starts.size() - 1;
    // Kept from block to block, so that their memory is not faulted in anew.
    std::vector<Slice_Result>& results = results_;
    results.resize(std::max(results.size(), slices));
    const auto clear = [&] {
        for (Slice_Result& result : results) {
            result.lines = 0;
            result.ids.clear();
            result.names.clear();
            result.hashes.clear();
            result.weights.clear();
            result.run_edges.clear();
            result.run_keys.clear();
            result.run_quoted.clear();
            result.non_integer = result.failed = false;
        }
    };
    clear();
    const auto run = [&]<Format format, bool strings>() {
        for_each_slice(block_control_, Phase::reading, slices, 1, [&](std::size_t s, std::size_t, std::size_t) {
            if (keyed_) {
                if constexpr (format != Format::matrix_market) {
                    if (options_.weights) {
                        parse_slice<format, strings, true, true>(base, starts[s], starts[s + 1], size, results[s]);
                    } else {
                        parse_slice<format, strings, false, true>(base, starts[s], starts[s + 1], size, results[s]);
                    }
                }
            } else if (options_.weights) {
                parse_slice<format, strings, true, false>(base, starts[s], starts[s + 1], size, results[s]);
            } else {
                parse_slice<format, strings, false, false>(base, starts[s], starts[s + 1], size, results[s]);
            }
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
        if (std::any_of(results.begin(), results.end(), [](const Slice_Result& r) { return r.non_integer; })) {
            to_strings();
            clear();
            run_format.template operator()<true>();
        }
    }
}

void Reader::number_block_names(std::size_t slices, std::size_t added, Background_Task& numbering) {
    const std::vector<Slice_Result>& results = results_;
    // The block's names in one run, numbered at once; block_names_ and
    // codes_ are free once the previous block's numbering is done.
    numbering.finish();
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
}

Edge_List read_edge_list(Byte_Source& source, const Read_Options& options, const Run_Control& control) {
    return Reader(source, options, control).read();
}

}  // namespace mrvk::reader
