// Text in memory as the reader's tests hand it out: at most `piece` bytes a
// read, as a pipe gives them, and, when asked, a failure on the read
// numbered `fail_at` (from 1).
#pragma once

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "reader/edge_list_reader.hpp"

class Text_Source final : public mrvk::reader::Byte_Source {
public:
    Text_Source(std::string text, std::size_t piece, std::size_t fail_at = 0, std::exception_ptr failure = nullptr)
        : text_(std::move(text)), piece_(piece), fail_at_(fail_at), failure_(std::move(failure)) {}
    std::size_t read(char* into, std::size_t capacity) override {
        if (++reads_ == fail_at_) std::rethrow_exception(failure_);
        const std::size_t count = std::min({capacity, piece_, text_.size() - at_});
        std::memcpy(into, text_.data() + at_, count);
        at_ += count;
        return count;
    }
    std::uint64_t position() const override { return at_; }
    std::uint64_t size() const override { return text_.size(); }
    std::size_t reads() const { return reads_; }

private:
    std::string text_;
    std::size_t piece_;
    std::size_t fail_at_;
    std::exception_ptr failure_;
    std::size_t at_ = 0;
    std::size_t reads_ = 0;
};
