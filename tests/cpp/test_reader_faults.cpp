// The reader stopped at every point of a file: a malformed line, text that is
// not UTF-8, a stop from the checkpoint and a failing source, put at every
// line of a file read in tiny blocks on several threads, with integer ids and
// with names. Each gives its error and nothing else: no thread left running,
// nothing read after it is freed (the sanitizer builds check that).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "reader/edge_list_reader.hpp"
#include "text_source.hpp"

namespace {

using mrvk::Interrupted;
using mrvk::Progress;
using mrvk::Run_Control;
using mrvk::reader::Edge_File_Error;
using mrvk::reader::Read_Options;

constexpr int line_count = 48;

// Line i of a file of integer ids or of names.
std::string line_of(int i, bool names) {
    const std::string a = std::to_string(i * 7 % 31);
    const std::string b = std::to_string(i * 11 % 37 + 40);
    return names ? "n" + a + " name" + b + "\n" : a + " " + b + "\n";
}

std::string file_of(bool names, int faulty = -1, const std::string& fault = {}) {
    std::string text;
    for (int i = 0; i < line_count; ++i) text += i == faulty ? fault : line_of(i, names);
    return text;
}

// Block size, threads, names.
using Setting = std::tuple<std::size_t, unsigned, bool>;

class Reader_Faults : public ::testing::TestWithParam<Setting> {
protected:
    Read_Options options() const {
        Read_Options options;
        options.block_size = std::get<0>(GetParam());
        options.slice_size = 7;
        return options;
    }
    unsigned threads() const { return std::get<1>(GetParam()); }
    bool names() const { return std::get<2>(GetParam()); }
};

struct Fault {
    const char* name;
    std::string line;
};

TEST_P(Reader_Faults, AFaultOnAnyLineNamesThatLine) {
    const std::vector<Fault> faults = {
        {"one_id", "justone\n"},
        {"not_utf8", "\xff b\n"},
        {"truncated_utf8", "a \xc3\n"},
        {"lone_cr", "5 6\r7\n"},
    };
    const Read_Options read_options = options();
    for (const Fault& fault : faults) {
        for (int at = 0; at < line_count; ++at) {
            SCOPED_TRACE(std::string(fault.name) + " on line " + std::to_string(at + 1));
            Text_Source source(file_of(names(), at, fault.line), 5);
            Run_Control control;
            control.threads = threads();
            try {
                mrvk::reader::read_edge_list(source, read_options, control);
                ADD_FAILURE() << "read without an error";
            } catch (const Edge_File_Error& error) {
                EXPECT_EQ(error.line, static_cast<std::uint64_t>(at + 1)) << error.what();
            }
        }
    }
}

TEST_P(Reader_Faults, AStopAtAnyCheckpointEndsTheReadWithInterrupted) {
    const std::string text = file_of(names());
    const Read_Options read_options = options();
    // Every checkpoint of a whole read, then a stop at each of them in turn.
    std::size_t checkpoints = 0;
    {
        Text_Source source(text, 5);
        Run_Control control;
        control.threads = threads();
        control.checkpoint = [&](const Progress&) {
            ++checkpoints;
            return true;
        };
        EXPECT_EQ(mrvk::reader::read_edge_list(source, read_options, control).edge_count(),
                  static_cast<std::size_t>(line_count));
    }
    ASSERT_GT(checkpoints, 3u);
    // Threads take slices as they come, so a read may pass fewer checkpoints
    // than the first did: one that ends without a stop never reached it.
    for (std::size_t stop_at = 1; stop_at <= checkpoints; ++stop_at) {
        SCOPED_TRACE("stop at checkpoint " + std::to_string(stop_at));
        Text_Source source(text, 5);
        Run_Control control;
        control.threads = threads();
        std::size_t calls = 0;
        control.checkpoint = [&](const Progress&) { return ++calls < stop_at; };
        try {
            mrvk::reader::read_edge_list(source, read_options, control);
            EXPECT_LT(calls, stop_at);
        } catch (const Interrupted&) {
            EXPECT_EQ(calls, stop_at);
        }
    }
}

TEST_P(Reader_Faults, AFailingReadAtAnyPointSurfacesItsError) {
    const std::string text = file_of(names());
    const Read_Options read_options = options();
    const std::vector<std::exception_ptr> failures = {
        std::make_exception_ptr(std::system_error(EIO, std::generic_category())),
        std::make_exception_ptr(std::bad_alloc()),
    };
    for (const std::exception_ptr& failure : failures) {
        for (std::size_t fail_at = 1;; ++fail_at) {
            SCOPED_TRACE("read " + std::to_string(fail_at) + " fails");
            Text_Source source(text, 5, fail_at, failure);
            Run_Control control;
            control.threads = threads();
            bool failed = false;
            try {
                mrvk::reader::read_edge_list(source, read_options, control);
            } catch (const std::system_error& error) {
                failed = error.code().value() == EIO;
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            if (fail_at > source.reads()) {  // the read ended before it
                EXPECT_FALSE(failed);
                break;
            }
            EXPECT_TRUE(failed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, Reader_Faults,
                         ::testing::Combine(::testing::Values(std::size_t{16}, std::size_t{64}),
                                            ::testing::Values(1U, 2U, 4U), ::testing::Bool()));

}  // namespace
