/*
 * Checks the start of the input before any edge is read. refuse_non_text judges the first bytes,
 * refuse_markup the first data line's first character, and choose_dialect sets format and
 * delimiter from that line. When a line could be split two ways, read_as parses a copy under each
 * candidate delimiter, and a line that still reads two ways throws Edge_File_Error with the
 * delimiters that would read it.
 */
#include "dialect.hpp"

#include <string>

namespace mrvk::reader {

void refuse_non_text(std::string_view start) {
    struct Magic {
        std::string_view bytes, kind, suffix;
    };
    // Each entry pairs a leading byte signature with the kind and suffix the message names; only a
    // match at the very first byte counts.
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
    // NUL is looked for only in the first 4096 bytes, so binary bytes further on pass this check.
    const std::string_view look = start.substr(0, 4096);
    if (look.find('\0') != std::string_view::npos) throw Edge_File_Error(0, "holds binary data (a NUL byte), not text");
    // A CR alone before any LF: lines ended the classic Mac OS way, which
    // would otherwise be read as one long line.
    const std::size_t lf = look.find('\n');
    // The CR is looked for only before the first LF; with no LF in the look, the whole look is
    // searched.
    const std::size_t cr = look.substr(0, lf).find('\r');
    // Refuses only when the look holds no LF at all and the CR has a byte after it: "a\rb\r"
    // throws, while "a\r\nb" and an input whose one CR is its last byte pass.
    if (cr != std::string_view::npos && cr + 1 < start.size() && start[cr + 1] != '\n' && lf == std::string_view::npos)
        throw Edge_File_Error(0, "ends its lines with CRs alone (classic Mac OS): convert them to LF, e.g. tr '\\r' "
                                 "'\\n'");
}

void refuse_markup(std::string_view content, std::uint64_t line) {
    // Only the first byte of content decides: '<' reads as XML, '{' or '[' as JSON; an empty line
    // returns.
    if (content.empty() || (content[0] != '<' && content[0] != '{' && content[0] != '[')) return;
    const bool xml = content[0] == '<';
    throw Edge_File_Error(line, std::string("expected an edge, got a line that starts with '") + content[0] +
                                    (xml ? "', as XML (GraphML, GEXF) does" : "', as JSON does") +
                                    ": mrvk reads edge lists (two node ids a line, separated by blanks, tabs, commas "
                                    "or semicolons) and Matrix Market files");
}

namespace {

// The first two ids of `line` as `dialect` with `delimiter` reads them:
// whether an unquoted one holds `other`, or a blank.
struct Reading {
    // The two flags are set only when the line reads as an edge, and stay false otherwise.
    bool edge = false;
    bool holds_other = false;
    bool holds_blank = false;
};

// Parses a private copy, since read_line with unescape rewrites quoted ids in place; quoted ids
// are skipped, as quotes make a delimiter or blank part of the id on either reading.
Reading read_as(std::string_view line, Dialect dialect, char delimiter, char other) {
    dialect.format = Format::delimited;
    dialect.delimiter = delimiter;
    std::string copy(line);
    Line_Kind kind{};
    Line_Ids ids;
    std::string fault;
    read_line<Format::delimited, true>(copy.data(), copy.data() + copy.size(), dialect, kind, ids, fault);
    Reading reading;
    reading.edge = kind == Line_Kind::edge;
    for (int k = 0; k < 2 && reading.edge; ++k) {
        if (ids.quoted[k]) continue;
        reading.holds_other |= ids.id[k].find(other) != std::string_view::npos;
        reading.holds_blank |= ids.id[k].find_first_of(" \t") != std::string_view::npos;
    }
    return reading;
}

}  // namespace

void choose_dialect(std::string_view line, std::uint64_t number, Dialect& dialect) {
    bool quoted = false;
    bool comma = false;
    bool semicolon = false;
    // Looks only outside double quotes, up to the first mark that opens a comment; a doubled quote
    // toggles the state twice and so leaves it as it was.
    for (const char& c : line) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (opens_comment(dialect, line.data(), &c)) break;
        comma |= c == ',';
        semicolon |= c == ';';
    }
    // With neither mark, a tab anywhere in the line, even inside quotes or a comment, picks
    // tab-separated.
    if (!comma && !semicolon) {
        const bool tab = line.find('\t') != std::string_view::npos;
        dialect.format = tab ? Format::tab : Format::whitespace;
        dialect.delimiter = tab ? '\t' : ' ';
        return;
    }
    char delimiter = semicolon ? ';' : ',';
    if (comma && semicolon) {
        // "A;B;0,5" (a decimal comma in a later field) or "A,B,x;y": the
        // delimiter whose two ids hold none of the other.
        const Reading by_semicolon = read_as(line, dialect, ';', ',');
        const Reading by_comma = read_as(line, dialect, ',', ';');
        // A reading counts only if the line parses as an edge and its unquoted ids hold none of
        // the other mark. For "A;B;0,5" the semicolon reading gives A and B, while the comma
        // reading gives "A;B;0", which holds a semicolon, so ';' wins.
        const bool semicolons = by_semicolon.edge && !by_semicolon.holds_other;
        // Both readings good or both bad is the ambiguous case: "a;b,c;d" gives "b,c" by
        // semicolons and "a;b" by commas, so it throws.
        if (semicolons == (by_comma.edge && !by_comma.holds_other))
            throw Edge_File_Error(number, "reads two ways, as semicolon-separated ids holding commas and as "
                                          "comma-separated ids holding semicolons",
                                  ";,");
        delimiter = semicolons ? ';' : ',';
    }
    dialect.format = Format::delimited;
    dialect.delimiter = delimiter;
    // "1 2 0,5" is also blank-separated with a decimal comma: an unquoted id
    // holding blanks makes the two readings differ.
    if (read_as(line, dialect, delimiter, '\0').holds_blank) {
        // The message names the delimiter, and the third argument lists a blank and the delimiter
        // as the two that would read the line.
        const std::string name = delimiter == ',' ? "comma" : "semicolon";
        throw Edge_File_Error(number,
                              "reads two ways, as " + name + "-separated ids holding blanks and as blank-separated ids "
                              "holding " + name + "s",
                              std::string(" ") + delimiter);
    }
}

}  // namespace mrvk::reader
