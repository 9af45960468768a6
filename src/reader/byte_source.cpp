/*
 * Wraps an open descriptor as a Byte_Source: the constructor records the bytes a regular file
 * still holds, and read counts what it gets and retries a read that a signal woke, once the run
 * control allows.
 */
#include "byte_source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace mrvk::reader {

Fd_Source::Fd_Source(int fd, const Run_Control& control) : fd_(fd), control_(control) {
    struct stat info{};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        // Counts from the current offset: a 1000-byte file at offset 200 gives 800, and a failed
        // lseek (-1) counts the whole file.
        size_ = static_cast<std::uint64_t>(info.st_size - std::max<off_t>(at, 0));
    }
}

std::size_t Fd_Source::read(char* into, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(fd_, into, capacity);
        if (got >= 0) {
            position_ += static_cast<std::uint64_t>(got);
            return static_cast<std::size_t>(got);
        }
        // A signal (Ctrl-C) woke a read that waits on a pipe or a terminal.
        if (errno == EINTR) {
            control_.check({Phase::reading, position_, size_});
            continue;
        }
        throw std::system_error(errno, std::generic_category());
    }
}

}  // namespace mrvk::reader
