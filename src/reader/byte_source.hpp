// Where the reader's bytes come from: read once, in order, from a file, a
// pipe, a FIFO, a terminal, or anything else that hands out bytes (a
// decompressor).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/run_control.hpp"

namespace mrvk::reader {

/// Bytes in order, read once.
class Byte_Source {
public:
    virtual ~Byte_Source() = default;
    /// Up to `capacity` bytes into `into`; 0 only at the end of the input.
    virtual std::size_t read(char* into, std::size_t capacity) = 0;
    /// Bytes of the input consumed so far, and its size (0 when unknown):
    /// the progress of reading.
    virtual std::uint64_t position() const = 0;
    virtual std::uint64_t size() const = 0;
};

/// An open file descriptor: a file, a pipe, a FIFO or a terminal; not closed.
/// Never seeks. A read interrupted by a signal asks `control` whether to stop
/// (throwing Interrupted) before it tries again.
class Fd_Source final : public Byte_Source {
public:
    Fd_Source(int fd, const Run_Control& control);
    std::size_t read(char* into, std::size_t capacity) override;
    std::uint64_t position() const override { return position_; }
    std::uint64_t size() const override { return size_; }

private:
    int fd_;
    const Run_Control& control_;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace mrvk::reader
