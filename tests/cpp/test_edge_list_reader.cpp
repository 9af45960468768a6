// The edge-list reader on text held in memory: every file reads the same
// whatever the block and slice sizes, the read sizes of the source and the
// thread count, so block and slice boundaries fall inside lines, quotes and
// line breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "reader/edge_list_reader.hpp"
#include "text_source.hpp"

namespace {

using mrvk::Run_Control;
using mrvk::reader::Edge_File_Error;
using mrvk::reader::Edge_List;
using mrvk::reader::Format;
using mrvk::reader::Header;
using mrvk::reader::Read_Options;

using Edges = std::vector<std::pair<std::string, std::string>>;

// Turns a node code back into text. Integer lists print int_nodes[code] through std::to_string,
// and name lists give the stored name. Integers therefore print in canonical form, so an expected
// id such as "01" or "+1" can only match when the list holds names.
std::string id_text(const Edge_List& list, std::int32_t code) {
    const auto k = static_cast<std::size_t>(code);
    return list.integer_ids ? std::to_string(list.int_nodes[k]) : std::string(list.names.name(k));
}

Edges edges_of(const Edge_List& list) {
    Edges edges;
    // codes holds two entries per edge, the source at 2i and the target at 2i + 1.
    for (std::size_t i = 0; i < list.edge_count(); ++i)
        edges.emplace_back(id_text(list, list.codes[2 * i]), id_text(list, list.codes[2 * i + 1]));
    return edges;
}

// Block size, slice size, read size, threads.
using Setting = std::tuple<std::size_t, std::size_t, std::size_t, unsigned>;

class Reader_Test : public ::testing::TestWithParam<Setting> {
protected:
    // The parameter's block and slice sizes replace any the caller set, and Text_Source hands the
    // text over `piece` bytes per read, so the same text meets every boundary layout.
    Edge_List read(const std::string& text, Read_Options options = {}) {
        const auto [block, slice, piece, threads] = GetParam();
        options.block_size = block;
        options.slice_size = slice;
        Text_Source source(text, piece);
        Run_Control control;
        control.threads = threads;
        return mrvk::reader::read_edge_list(source, options, control);
    }
    // The line of the error reading `text` raises; 0 when it raises none.
    std::uint64_t error_line(const std::string& text, Read_Options options = {}) {
        try {
            read(text, std::move(options));
        } catch (const Edge_File_Error& error) {
            return error.line == 0 ? ~std::uint64_t{0} : error.line;
        }
        return 0;
    }
};

// One file's text with its expected edges as id texts, whether the ids stay integers, and the
// format that should be detected.
struct Case {
    const char* name;
    std::string text;
    Edges edges;
    bool integer_ids;
    Format format;
};

// Built once on the first call and shared by every setting.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"empty", "", {}, true, Format::whitespace},
        {"comments_only", "# a\n% b\n\n", {}, true, Format::whitespace},
        {"whitespace_runs", "# c\n1  2\n 3\t\t4 9.5\n\n2 1", {{"1", "2"}, {"3", "4"}, {"2", "1"}}, true,
         Format::whitespace},
        {"crlf", "1 2\r\n3 4\r\n", {{"1", "2"}, {"3", "4"}}, true, Format::whitespace},
        {"negative_and_large", "-5 9223372036854775807\n-9223372036854775808 0\n",
         {{"-5", "9223372036854775807"}, {"-9223372036854775808", "0"}}, true, Format::whitespace},
        {"tab_names_with_spaces", "New York\tBoston\t3\nBoston \t Los Angeles\r\n",
         {{"New York", "Boston"}, {"Boston", "Los Angeles"}}, false, Format::tab},
        {"csv_quotes", "\"Smith, John\",Doe\n\"say \"\"hi\"\"\" , x ,ignored,\"a,b\"\nDoe,\"\"\"\"\n",
         {{"Smith, John", "Doe"}, {"say \"hi\"", "x"}, {"Doe", "\""}}, false, Format::delimited},
        {"csv_header", "source,target\n1,2\n2,3\n", {{"1", "2"}, {"2", "3"}}, true, Format::delimited},
        {"names_not_header", "alice bob\nbob carol\n", {{"alice", "bob"}, {"bob", "carol"}}, false,
         Format::whitespace},
        {"header_only_line", "from to\n", {{"from", "to"}}, false, Format::whitespace},
        {"late_name", "1 2\n2 3\n3 x\n", {{"1", "2"}, {"2", "3"}, {"3", "x"}}, false, Format::whitespace},
        {"header_then_late_name", "a b\n1 2\n2 x\n", {{"a", "b"}, {"1", "2"}, {"2", "x"}}, false,
         Format::whitespace},
        {"non_canonical_integers", "01 1\n+1 -0\n", {{"01", "1"}, {"+1", "-0"}}, false, Format::whitespace},
        {"bom", "\xef\xbb\xbf" "1 2\n", {{"1", "2"}}, true, Format::whitespace},
        // Matrix Market: the upper triangle in row-major order, as a matrix.
        {"matrix_market_both_triangles", "%%MatrixMarket matrix coordinate real general\n% c\n3 3 5\n3 1 0.5\n1 3 1\n2 3 1\n2 2 1\n3 2 1\n",
         {{"1", "3"}, {"2", "2"}, {"2", "3"}}, true, Format::matrix_market},
        {"matrix_market_lower_triangle", "%%MatrixMarket matrix coordinate pattern general\n3 3 2\n3 2\n2 1\n",
         {{"1", "2"}, {"2", "3"}}, true, Format::matrix_market},
        {"matrix_market_symmetric", "%%MatrixMarket matrix coordinate pattern symmetric\n4 4 3\n4 3\n2 1\n2 1\n",
         {{"1", "2"}, {"1", "2"}, {"3", "4"}}, true, Format::matrix_market},
        // Quotes in every dialect, as R's write.table writes them.
        {"whitespace_quoted", "\"New York\" \"Boston\"\n\"Boston\"  LA 3\n\"say \"\"hi\"\"\" x\n",
         {{"New York", "Boston"}, {"Boston", "LA"}, {"say \"hi\"", "x"}}, false, Format::whitespace},
        {"tab_quoted", "\"New York\"\t\"Boston\"\t1\n", {{"New York", "Boston"}}, false, Format::tab},
        {"quoted_integers", "\"1\" \"2\"\n2 3\n", {{"1", "2"}, {"2", "3"}}, true, Format::whitespace},
        // Semicolons: European CSV with decimal commas, or a later field's.
        {"semicolons", "A;B;0,5\nB;C;1,5\n", {{"A", "B"}, {"B", "C"}}, false, Format::delimited},
        {"semicolon_header", "from;to\n1;2\n", {{"1", "2"}}, true, Format::delimited},
        {"comma_then_semicolon", "1,2,x;y\n", {{"1", "2"}}, true, Format::delimited},
        {"final_cr", "1 2\r\n3 4\r", {{"1", "2"}, {"3", "4"}}, true, Format::whitespace},
        {"utf8_names", "é ü\nü ß\n", {{"é", "ü"}, {"ü", "ß"}}, false, Format::whitespace},
        {"trailing_comments", "1 2 # c\n3\t4 %c\n", {{"1", "2"}, {"3", "4"}}, true, Format::whitespace},
        {"csv_trailing_comment", "a, b # c, d\n\"x\" ,y #z\nC#,50%\n", {{"a", "b"}, {"x", "y"}, {"C#", "50%"}},
         false, Format::delimited},
        {"tab_trailing_comment", "New York\tBoston # c\n", {{"New York", "Boston"}}, false, Format::tab},
        {"last_line_unterminated_csv", "a,b\nc,\"d\"", {{"a", "b"}, {"c", "d"}}, false, Format::delimited},
    };
    return all;
}

TEST_P(Reader_Test, ReadsEachFormatAsIntended) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Edge_List list = read(c.text);
        EXPECT_EQ(edges_of(list), c.edges);
        EXPECT_EQ(list.integer_ids, c.integer_ids);
        // Files with no edges have their format left unchecked.
        if (!c.edges.empty()) {
            EXPECT_EQ(list.format, c.format);
        }
    }
}

TEST_P(Reader_Test, SkipsAHeaderOfNamesAboveIntegers) {
    // A line of names above integer lines is taken as the header and kept without its line break.
    // Codes number the ids by first appearance: 10 as 0, 20 as 1, 30 as 2.
    const Edge_List list = read("# c\nsource\ttarget\n10\t20\n20\t30\n");
    EXPECT_EQ(edges_of(list), (Edges{{"10", "20"}, {"20", "30"}}));
    EXPECT_TRUE(list.integer_ids);
    ASSERT_TRUE(list.header);
    EXPECT_EQ(*list.header, "source\ttarget");
    EXPECT_EQ(list.int_nodes, (std::vector<std::int64_t>{10, 20, 30}));
    EXPECT_EQ(list.codes, (std::vector<std::int32_t>{0, 1, 1, 2}));
}

// Given options override detection. Header::absent reads "u v" as an edge, and Header::present
// drops the first line even when it holds integers. A blank delimiter leaves "0,5" as an ignored
// third field, a comma makes "1 2 0" one id, and an empty comment string lets '#' begin an id.
TEST_P(Reader_Test, OverridesDecide) {
    Read_Options no_header;
    no_header.header = Header::absent;
    EXPECT_EQ(edges_of(read("u v\n1 2\n", no_header)), (Edges{{"u", "v"}, {"1", "2"}}));
    Read_Options header;
    header.header = Header::present;
    const Edge_List skipped = read("1 2\n3 4\n", header);
    EXPECT_EQ(edges_of(skipped), (Edges{{"3", "4"}}));
    EXPECT_EQ(skipped.header, "1 2");
    Read_Options blanks;
    blanks.delimiter = ' ';
    EXPECT_EQ(edges_of(read("1 2 0,5\n3 4 1,5\n", blanks)), (Edges{{"1", "2"}, {"3", "4"}}));
    Read_Options commas;
    commas.delimiter = ',';
    EXPECT_EQ(edges_of(read("1 2 0,5\n", commas)), (Edges{{"1 2 0", "5"}}));
    Read_Options semicolons;
    semicolons.delimiter = ';';
    semicolons.comment = "";
    EXPECT_EQ(edges_of(read("#a;b\n", semicolons)), (Edges{{"#a", "b"}}));
}

TEST_P(Reader_Test, NamesTheLineOfEachFault) {
    std::string long_file;
    for (int i = 0; i < 200; ++i) long_file += std::to_string(i) + " " + std::to_string(i + 1) + "\n";
    EXPECT_EQ(error_line(long_file + "7\n"), 201u);
    EXPECT_EQ(error_line("# c\n\n1 2\n3\n"), 4u);
    EXPECT_EQ(error_line("a b\nc\n"), 2u);
    EXPECT_EQ(error_line("a\tb\nc d\n"), 2u);  // tab-separated: no tab, one id
    EXPECT_EQ(error_line("a,b\n\"c,d\n"), 2u);  // quote left open
    EXPECT_EQ(error_line("a,b\n\"c\"x,d\n"), 2u);
    EXPECT_EQ(error_line("a,b\n,d\n"), 2u);
    // Blanks read this line as 1 and 2 with a third field, and commas read it as "1 2 0" and 5, so
    // it is refused.
    EXPECT_EQ(error_line("1 2 0,5\n"), 1u);  // reads two ways
    EXPECT_EQ(error_line("a b\n\xff b\n"), 2u);
    EXPECT_EQ(error_line(long_file + "1 \xc3\n"), 201u);
    EXPECT_EQ(error_line("%%MatrixMarket matrix array real general\n"), 1u);
    EXPECT_EQ(error_line("%%MatrixMarket matrix coordinate pattern general\n2 2\n"), 2u);
    EXPECT_EQ(error_line("%%MatrixMarket matrix coordinate pattern general\n2 2 1\n1 3\n"), 3u);
    EXPECT_EQ(error_line("%%MatrixMarket matrix coordinate pattern general\n2 2 1\n1 a\n"), 3u);
    // Bytes no line holds, wherever they are.
    EXPECT_EQ(error_line("1 2\n3\r4\n"), 2u);
    EXPECT_EQ(error_line(long_file + "5 6 \r7\n"), 201u);
    // Past the first look (4 KiB), which refuses a NUL as binary data.
    EXPECT_EQ(error_line(long_file + long_file + long_file + std::string("5\0 6\n", 5)), 601u);
    EXPECT_EQ(error_line("a b\nc\rd e\n"), 2u);
    // Markup, not an edge list.
    EXPECT_EQ(error_line("<graphml><graph/></graphml>\n"), 1u);
    EXPECT_EQ(error_line("# c\n[[1, 2], [2, 3]]\n"), 2u);
    EXPECT_EQ(error_line("{\"edges\": []}\n"), 1u);
    // Quotes in blank-separated ids.
    EXPECT_EQ(error_line("a b\n\"c d\n"), 2u);
    EXPECT_EQ(error_line("\"a\"b c\n"), 1u);
    // Matrix Market: a banner below the first line, a matrix that is not square.
    EXPECT_EQ(error_line("% c\n%%MatrixMarket matrix coordinate pattern general\n2 2 1\n1 2\n"), 2u);
    EXPECT_EQ(error_line("1 2\n%%matrixmarket matrix coordinate pattern general\n"), 2u);
    EXPECT_EQ(error_line("%%MatrixMarket matrix coordinate pattern general\n2 5 1\n1 2\n"), 2u);
    // Not on a line: entries missing, triangles that do not mirror,
    // compressed or binary data, lines ended by CRs alone.
    EXPECT_EQ(error_line("%%MatrixMarket matrix coordinate pattern general\n3 3 2\n1 2\n3 2\n"), ~std::uint64_t{0});
    EXPECT_EQ(error_line("1 2\r2 3\r3 1\r"), ~std::uint64_t{0});
    EXPECT_EQ(error_line("%%MatrixMarket matrix coordinate pattern general\n2 2 2\n1 2\n"), ~std::uint64_t{0});
    EXPECT_EQ(error_line("%%MatrixMarket matrix coordinate pattern general\n"), ~std::uint64_t{0});
    EXPECT_EQ(error_line("\x1f\x8b\x08rest"), ~std::uint64_t{0});
    EXPECT_EQ(error_line(std::string("a\0b c\n", 6)), ~std::uint64_t{0});
}

// Finds of the fuzzing harness (tests/fuzz), each a file and the message it
// must give in any block setting.
TEST_P(Reader_Test, FuzzFindsGiveTheirMessage) {
    // Each message quotes the line as the file holds it, quotes still doubled, whatever the block
    // setting.
    const std::vector<std::pair<std::string, std::string>> finds = {
        // Quotes undone in place before a fault later on the line showed the
        // line rewritten, and only where the block was read as names.
        {"x,y\nu,v\n\"a\"\"b\" x,c\n", "line 3: expected a delimiter after a closing quote, got '\"a\"\"b\" x,c'"},
        {"x,y\nu,v\n\"a\"\"b\",\"c\n", "line 3: expected a closing quote on the same line, got '\"a\"\"b\",\"c'"},
    };
    for (const auto& [text, message] : finds) {
        SCOPED_TRACE(text);
        try {
            read(text);
            // Reaching this point means no Edge_File_Error was thrown, which fails the case.
            ADD_FAILURE() << "read without an error";
        } catch (const Edge_File_Error& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// Each line reads as an edge under two delimiters, in different ways. The error names both
// delimiters, and once either one is given, the line reads as exactly one edge.
TEST_P(Reader_Test, AnAmbiguousLineNamesTheDelimitersThatReadIt) {
    for (const auto& [text, delimiters] : std::vector<std::pair<std::string, std::string>>{
             {"1 2 0,5\n", " ,"}, {"New York;Boston\n", " ;"}, {"a,b;c,d\n", ";,"}}) {
        SCOPED_TRACE(text);
        try {
            read(text);
            ADD_FAILURE() << "read without an error";
        } catch (const Edge_File_Error& error) {
            EXPECT_EQ(error.line, 1u);
            EXPECT_EQ(error.delimiters, delimiters);
        }
        for (const char delimiter : delimiters) {
            Read_Options given;
            given.delimiter = delimiter;
            EXPECT_EQ(read(text, given).edge_count(), 1u);
        }
    }
}

TEST_P(Reader_Test, NumbersNamesLikeTheIntegersTheyAre) {
    // Ids that turn out to be names part way: numbered as if read as names
    // from the start.
    std::string text;
    Edges expected;
    for (int i = 0; i < 300; ++i) {
        text += std::to_string(i * 7 % 101) + "\t" + std::to_string(i) + "\n";
        expected.emplace_back(std::to_string(i * 7 % 101), std::to_string(i));
    }
    // The last line's x turns every id into a name after 300 integer lines, which the small
    // settings spread over many blocks.
    text += "x\t5\n";
    expected.emplace_back("x", "5");
    const Edge_List list = read(text);
    EXPECT_FALSE(list.integer_ids);
    EXPECT_EQ(edges_of(list), expected);
    // From k = 1, each name's first place in codes must follow the previous name's, which holds
    // only when codes follow first appearance.
    for (std::size_t k = 1; k < list.names.size(); ++k) {
        // First appearance: each node's first end precedes the next node's.
        const auto first = [&](std::size_t code) {
            return std::find(list.codes.begin(), list.codes.end(), static_cast<std::int32_t>(code)) - list.codes.begin();
        };
        EXPECT_LT(first(k - 1), first(k));
    }
}

// Weights: the third field, read when asked for, one an edge in the order of
// the edges, whatever the block, slice and thread settings.
struct Weighted_Case {
    const char* name;
    std::string text;
    Edges edges;
    std::vector<double> weights;
};

TEST_P(Reader_Test, ReadsWeightsInTheOrderOfTheEdges) {
    // extremes checks that the smallest subnormal, a long decimal that rounds to 0.1 and the
    // largest finite double are all read exactly. matrix_market_repeats keeps the three entries of
    // (1, 2) in file order, 5, 7, 9, before (3, 3).
    const std::vector<Weighted_Case> cases = {
        {"whitespace", "1 2 0.5\n2  3\t1e-3 extra\n3 1 7\n", {{"1", "2"}, {"2", "3"}, {"3", "1"}}, {0.5, 1e-3, 7}},
        {"tab_crlf_sign", "1\t2\t0.1\r\n2\t3\t+2.5\r\n", {{"1", "2"}, {"2", "3"}}, {0.1, 2.5}},
        {"csv_quoted_and_blanks", "a,b,\"0.25\"\nb,c, 3 ,x\n", {{"a", "b"}, {"b", "c"}}, {0.25, 3}},
        {"decimal_comma", "A;B;0,5\nB;C;1,5\n", {{"A", "B"}, {"B", "C"}}, {0.5, 1.5}},
        {"header_over_integers", "source,target,weight\n1,2,2\n", {{"1", "2"}}, {2}},
        {"header_over_names", "from to w\nx y 3\n", {{"x", "y"}}, {3}},
        {"names_from_the_first_line", "a b 4\nc d 5\n", {{"a", "b"}, {"c", "d"}}, {4, 5}},
        {"numeric_header_line", "a b 4\n1 2 5\n2 3 6\n", {{"1", "2"}, {"2", "3"}}, {5, 6}},
        {"late_name", "1 2 0.5\n2 3 1.5\n3 x 2.5\n", {{"1", "2"}, {"2", "3"}, {"3", "x"}}, {0.5, 1.5, 2.5}},
        {"extremes", "1 2 4.9406564584124654e-324\n2 3 0.1000000000000000055511151231257827021181583404541015625\n"
                     "3 4 1.7976931348623157e308\n",
         {{"1", "2"}, {"2", "3"}, {"3", "4"}}, {4.9406564584124654e-324, 0.1, 1.7976931348623157e308}},
        // Matrix Market: the values follow their entries into row-major
        // order; repeated entries keep the file's order.
        {"matrix_market_mirrored", "%%MatrixMarket matrix coordinate real general\n3 3 5\n3 1 0.5\n1 3 0.5\n2 3 2\n2 2 1\n3 2 2\n",
         {{"1", "3"}, {"2", "2"}, {"2", "3"}}, {0.5, 1, 2}},
        {"matrix_market_repeats", "%%MatrixMarket matrix coordinate integer symmetric\n3 3 4\n2 1 5\n3 3 2\n1 2 7\n2 1 9\n",
         {{"1", "2"}, {"1", "2"}, {"1", "2"}, {"3", "3"}}, {5, 7, 9, 2}},
    };
    Read_Options weighted;
    weighted.weights = true;
    for (const Weighted_Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Edge_List list = read(c.text, weighted);
        EXPECT_EQ(edges_of(list), c.edges);
        EXPECT_EQ(list.weights, c.weights);
    }
    // Without weights asked for, none are read.
    EXPECT_TRUE(read(cases[0].text).weights.empty());
}

TEST_P(Reader_Test, WeightsOfManyBlocksLineUpWithTheirEdges) {
    // Weights of every written form over many blocks and slices, ids that
    // turn to names part way, against the weights as strtod reads them.
    const char* forms[] = {"0.1", "1e-3", "7", "3.", ".5", "2.5E+2", "123456789.123456789", "+0.3", "6e-310"};
    std::string text;
    Edges edges;
    std::vector<double> weights;
    for (int i = 0; i < 400; ++i) {
        const std::string u = i == 300 ? "x" : std::to_string(i % 37);
        const char* form = forms[static_cast<std::size_t>(i) % std::size(forms)];
        text += u + (i % 2 ? "\t" : " ") + std::to_string(i) + " " + form + "\n";
        edges.emplace_back(u, std::to_string(i));
        // The expected weight is what strtod gives for the same text, so the comparison is exact.
        weights.push_back(std::strtod(form, nullptr));
    }
    Read_Options weighted;
    weighted.weights = true;
    const Edge_List list = read(text, weighted);
    EXPECT_EQ(edges_of(list), edges);
    EXPECT_EQ(list.weights, weights);
}

TEST_P(Reader_Test, RefusesAMissingOrBadWeightNamingItsLine) {
    std::string long_file;
    for (int i = 0; i < 200; ++i) long_file += std::to_string(i) + " " + std::to_string(i + 1) + " 1.5\n";
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"1 2 0.5\n2 3\n", "line 2: expected a weight as the third field, got '2 3'"},
        {"1 2 5\n3 4 # c\n", "line 2: expected a weight as the third field, got '3 4 # c'"},
        {"a b\n", "line 1: expected a weight as the third field, got 'a b'"},
        {"1 2 abc\n", "line 1: expected a number as the weight (the third field), got 'abc' in '1 2 abc'"},
        {"1 2 0.5x\n", "line 1: expected a number as the weight (the third field), got '0.5x' in '1 2 0.5x'"},
        {"1,2,\n", "line 1: expected a number as the weight (the third field), got '' in '1,2,'"},
        {"1 2 0x1p3\n", "line 1: expected a number as the weight (the third field), got '0x1p3' in '1 2 0x1p3'"},
        {"1 2 0\n", "line 1: expected a weight finite and greater than 0 (the third field), got '0' in '1 2 0'"},
        {"1 2 -1\n", "line 1: expected a weight finite and greater than 0 (the third field), got '-1' in '1 2 -1'"},
        {"1 2 -0\n", "line 1: expected a weight finite and greater than 0 (the third field), got '-0' in '1 2 -0'"},
        {"1 2 nan\n", "line 1: expected a weight finite and greater than 0 (the third field), got 'nan' in '1 2 nan'"},
        {"1 2 1\n2 3 inf\n", "line 2: expected a weight finite and greater than 0 (the third field), got 'inf' in '2 3 inf'"},
        {"1 2 1e400\n", "line 1: expected a weight finite and greater than 0 (the third field), got '1e400' in '1 2 1e400'"},
        {"1 2 1e-400\n", "line 1: expected a weight finite and greater than 0 (the third field), got '1e-400' in '1 2 1e-400'"},
        {"a b c\nx y -2\n", "line 2: expected a weight finite and greater than 0 (the third field), got '-2' in 'x y -2'"},
        {long_file + "7 8 x\n", "line 201: expected a number as the weight (the third field), got 'x' in '7 8 x'"},
        {"%%MatrixMarket matrix coordinate pattern general\n2 2 1\n1 2\n",
         "line 1: the Matrix Market file is a pattern matrix: its entries hold no values to read as weights"},
        {"%%MatrixMarket matrix coordinate complex hermitian\n2 2 1\n1 2 1 0\n",
         "line 1: the Matrix Market file holds complex values, which cannot be weights"},
        {"%%MatrixMarket matrix coordinate real general\n2 2 1\n1 2 -1\n",
         "line 3: expected a weight finite and greater than 0 (the third field), got '-1' in '1 2 -1'"},
    };
    Read_Options weighted;
    weighted.weights = true;
    for (const auto& [text, message] : faults) {
        SCOPED_TRACE(text);
        try {
            read(text, weighted);
            ADD_FAILURE() << "read without an error";
        } catch (const Edge_File_Error& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    // A header line is only one when the file may have one.
    Read_Options no_header = weighted;
    no_header.header = Header::absent;
    EXPECT_EQ(error_line("from to w\nx y 3\n", no_header), 1u);
    // Triangles that hold the same entries with other values.
    try {
        read("%%MatrixMarket matrix coordinate real general\n2 2 2\n1 2 1\n2 1 2\n", weighted);
        ADD_FAILURE() << "read without an error";
    } catch (const Edge_File_Error& error) {
        EXPECT_EQ(error.line, 0u);
        EXPECT_NE(std::string(error.what()).find("neither symmetric with the same values nor triangular"), std::string::npos);
    }
}

TEST_P(Reader_Test, SaysWhenTheFirstLineLooksWeighted) {
    // unread_weights flags a file whose first data line looks weighted even though weights were
    // not asked for. Going by these cases, a third field of 1 or a non-number does not count, nor
    // does a header column other than Weight, a Matrix Market integer entry of 1, or a pattern
    // file.
    const std::vector<std::pair<std::string, bool>> files = {
        {"1 2 0.5\n2 3\n", true},
        {"1 2 1\n2 3 5\n", false},  // 1 is every edge's weight unasked
        {"1 2\n2 3 5\n", false},    // only the first line is looked at
        {"1 2 x\n", false},
        {"source,target,Weight\n1,2,3\n", true},
        {"source,target,time\n1,2,3\n", false},
        {"%%MatrixMarket matrix coordinate real general\n% c\n2 2 1\n1 2 0.5\n", true},
        // The first entry, without a line break, in a block after the size line's.
        {"%%MatrixMarket matrix coordinate real general\n2 2 1\n1 2 0.5", true},
        {"%%MatrixMarket matrix coordinate integer general\n2 2 1\n1 2 1\n", false},
        {"%%MatrixMarket matrix coordinate pattern general\n2 2 1\n1 2\n", false},
    };
    for (const auto& [text, looks] : files) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read(text).unread_weights, looks);
    }
    Read_Options weighted;
    weighted.weights = true;
    // With weights asked for, the flag stays false.
    EXPECT_FALSE(read("1 2 0.5\n", weighted).unread_weights);
}

// A table of many graphs read graph by graph: each key (its columns' texts
// joined by NUL) with its edges and weights, keys in order of first
// appearance.
struct Graphs {
    std::vector<std::string> keys;
    std::vector<Edges> edges;
    std::vector<std::vector<double>> weights;
    bool operator==(const Graphs&) const = default;
};

// Regroups the edges by graph. run_starts gives the first edge of each run of consecutive edges
// from one graph, and run_graphs gives that run's index into graph_keys. A run ends where the next
// begins or at the last edge. For interleaved, runs start at 0, 1 and 2 with graphs 0, 1 and 0, so
// A collects edges 0 and 2.
Graphs graphs_of(const Edge_List& list) {
    Graphs graphs;
    for (std::size_t g = 0; g < list.graph_keys.size(); ++g) graphs.keys.emplace_back(list.graph_keys.name(g));
    graphs.edges.resize(graphs.keys.size());
    graphs.weights.resize(graphs.keys.size());
    const Edges all = edges_of(list);
    for (std::size_t r = 0; r < list.run_starts.size(); ++r) {
        // Two neighbouring runs of the same graph should have been a single run.
        EXPECT_TRUE(r == 0 || list.run_graphs[r] != list.run_graphs[r - 1]) << "runs of one graph side by side";
        const auto begin = static_cast<std::size_t>(list.run_starts[r]);
        const std::size_t end = r + 1 < list.run_starts.size() ? static_cast<std::size_t>(list.run_starts[r + 1]) : all.size();
        const auto g = static_cast<std::size_t>(list.run_graphs[r]);
        for (std::size_t i = begin; i < end; ++i) {
            graphs.edges[g].push_back(all[i]);
            // Weights are gathered only when they were read.
            if (!list.weights.empty()) graphs.weights[g].push_back(list.weights[i]);
        }
    }
    return graphs;
}

struct Table_Case {
    const char* name;
    std::string text;
    std::vector<std::string> keys;
    Graphs graphs;
};

TEST_P(Reader_Test, ReadsATableOfManyGraphsLineByLineAsOneGraphIsRead) {
    // Built with a count because a "\0" literal converts to an empty string. Several key columns
    // are joined by this NUL.
    const std::string nul(1, '\0');
    // keys_as_written keeps 1, 01 and 1.0 as three graphs, because keys are compared as text.
    // header_only gives no graphs at all.
    const std::vector<Table_Case> tables = {
        {"interleaved", "g,a,b\nA,1,2\nB,x,y\nA,2,3\n", {"g"},
         {{"A", "B"}, {{{"1", "2"}, {"2", "3"}}, {{"x", "y"}}}, {{}, {}}}},
        {"keys_as_written", "g,a,b\n1,1,2\n01,1,2\n1.0,1,2\nNA,3,4\n", {"g"},
         {{"1", "01", "1.0", "NA"}, {{{"1", "2"}}, {{"1", "2"}}, {{"1", "2"}}, {{"3", "4"}}}, {{}, {}, {}, {}}}},
        {"quotes_and_blanks", "g,a,b\n\"A\",1,2\n A ,2,3\n\"A,B\",3,4\n\"say \"\"hi\"\"\",5,6\n", {"g"},
         {{"A", "A,B", "say \"hi\""}, {{{"1", "2"}, {"2", "3"}}, {{"3", "4"}}, {{"5", "6"}}}, {{}, {}, {}}}},
        {"key_between_the_ends", "a,g,b\n1,A,2\n", {"g"}, {{"A"}, {{{"1", "2"}}}, {{}}}},
        {"quoted_header", "\"the graph\",\"from\",to\nA,1,2\n", {"the graph"}, {{"A"}, {{{"1", "2"}}}, {{}}}},
        {"comments", "g,a,b\n# c\nC#,1,2 # tail\n", {"g"}, {{"C#"}, {{{"1", "2"}}}, {{}}}},
        {"whitespace", "g a b\nA 1 2\n  B\t2 3 extra\n", {"g"}, {{"A", "B"}, {{{"1", "2"}}, {{"2", "3"}}}, {{}, {}}}},
        {"tabs", "g\ta\tb\nNew York\t1\t2\n", {"g"}, {{"New York"}, {{{"1", "2"}}}, {{}}}},
        {"several_key_columns", "a,b,u,v\nx,y,1,2\nx,z,3,4\nx,y,5,6\n", {"a", "b"},
         {{"x" + nul + "y", "x" + nul + "z"}, {{{"1", "2"}, {"5", "6"}}, {{"3", "4"}}}, {{}, {}}}},
        {"further_fields_ignored", "g,a,b\nA,1,2,3,4\n", {"g"}, {{"A"}, {{{"1", "2"}}}, {{}}}},
        // One name makes every id a name, the integers printed as written.
        {"one_name", "g,a,b\nA,1,2\nA,2,3\nA,3,x\nB,1,2\n", {"g"},
         {{"A", "B"}, {{{"1", "2"}, {"2", "3"}, {"3", "x"}}, {{"1", "2"}}}, {{}, {}}}},
        {"crlf", "g,a,b\r\nA,1,2\r\n", {"g"}, {{"A"}, {{{"1", "2"}}}, {{}}}},
        {"header_only", "g,a,b\n", {"g"}, {}},
    };
    for (const Table_Case& c : tables) {
        SCOPED_TRACE(c.name);
        Read_Options options;
        options.keys = c.keys;
        EXPECT_EQ(graphs_of(read(c.text, options)), c.graphs);
    }
    Read_Options weighted;
    weighted.keys = {"g"};
    weighted.weights = true;
    // With a key column and weights, the quoted "4" reads as 4, and columns lists the columns
    // other than the key: a, b and w.
    const Edge_List list = read("g,a,b,w\nA,1,2,0.5\nB,1,2,2\nA,2,3,1e-3\nA,x,y,\"4\"\n", weighted);
    EXPECT_EQ(graphs_of(list), (Graphs{{"A", "B"}, {{{"1", "2"}, {"2", "3"}, {"x", "y"}}, {{"1", "2"}}},
                                       {{0.5, 1e-3, 4}, {2}}}));
    EXPECT_EQ(list.columns, (std::vector<std::string>{"a", "b", "w"}));
}

TEST_P(Reader_Test, ATableNamesTheLineOfEachFault) {
    const std::vector<std::pair<std::string, std::uint64_t>> faults = {
        {"u,a,b\nA,1,2\n", 1},            // no such column
        {"g,a,g\nA,1,2\n", 1},            // the key named twice
        {"g,a\nA,1\n", 1},                // one end only
        {"g,a,b\nA,1,2\nA,1\n", 3},       // a short line
        {"g,a,b\n,1,2\n", 2},             // no key
        {"g,a,b\n\"\",1,2\n", 2},
        {"g,a,b\nA,,2\n", 2},             // no id
        {"g,a,b\nA,1,2\n\"A,1,2\n", 3},   // a quote left open
        {"g,\xff,b\nA,1,2\n", 1},         // a column name that is not UTF-8
        {"g,a,b\n\xff,1,2\n", 2},         // a key that is not UTF-8
        {"g,a,b\nA,x,y\n\xff,1,2\n", 3},
        {"g,a,b\nA,1,2\nA\r,1,2\n", 3},   // a lone CR
        {std::string("g,a,b\nA,1,2\nA,1\0,2\n", 20), ~std::uint64_t{0}},  // binary, in the first look
        {"%%MatrixMarket matrix coordinate pattern general\n2 2 1\n1 2\n", 1},
    };
    Read_Options options;
    options.keys = {"g"};
    for (const auto& [text, line] : faults) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_line(text, options), line);
    }
    // A fuzz find: a key that is not UTF-8 showed its line with the ids'
    // quotes undone, where the block was read as names.
    try {
        read("g,a,b\nA,x,y\nA\xd1,\"x\"\"y\",z\n", options);
        ADD_FAILURE() << "no error";
    } catch (const Edge_File_Error& error) {
        EXPECT_STREQ(error.what(), "line 3: expected UTF-8 text, got 'A\xd1,\"x\"\"y\",z'");
    }
    options.weights = true;
    EXPECT_EQ(error_line("g,a,b\nA,1,2\n", options), 1u);  // no weight column
    EXPECT_EQ(error_line("g,a,b,w\nA,1,2,1\nA,1,2\n", options), 3u);
    EXPECT_EQ(error_line("g,a,b,w\nA,1,2,0\n", options), 2u);
    try {
        read("g,a,b,w\nA,1,2,x\n", options);
        ADD_FAILURE() << "no error";
    } catch (const Edge_File_Error& error) {
        EXPECT_STREQ(error.what(), "line 2: expected a number as the weight (column 'w'), got 'x' in 'A,1,2,x'");
    }
}

TEST_P(Reader_Test, MessagesEscapeTheControlCharactersTheyQuote) {
    try {
        read("a b\nc\x1b[2J\n");
        ADD_FAILURE() << "no error";
    } catch (const Edge_File_Error& error) {
        // The escape byte appears in the message as the four characters \x1b, not as the raw byte.
        EXPECT_STREQ(error.what(), "line 2: expected two node ids, got 'c\\x1b[2J'");
    }
}

// The first setting holds every file in one block and one read on one thread. The others shrink
// blocks, slices and reads down to a single byte and use 2 to 8 threads, so boundaries land inside
// lines, quotes and line breaks.
INSTANTIATE_TEST_SUITE_P(Boundaries, Reader_Test,
                         ::testing::Values(Setting{std::size_t{32} << 20, std::size_t{1} << 20, std::size_t{1} << 20, 1},
                                           Setting{8, 3, 5, 4}, Setting{64, 7, 1, 3}, Setting{1, 1, 1, 2},
                                           Setting{256, 16, 1000, 8}));

}  // namespace
