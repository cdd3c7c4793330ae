#pragma once
// Stream buffers of the decoder. The scanner works on both in place: it
// searches the unread rest of the input with memchr and copies each run of
// characters at once, and the element steps decode straight into the output.
// The input is one owned copy of the block; the output one malloc buffer that
// is handed to the host without a further copy.
#include <cstddef>
#include <streambuf>

namespace zelk {
namespace zelkcrypt {
namespace detail {

// BlockInBuf: reads a copy of `length` bytes of `text`, owned by the buffer.
// Supports putting back the character just read and seeking to a position.
// ok() is false when the copy could not be allocated (the buffer then reads
// as empty).
class BlockInBuf : public std::streambuf {
public:
    BlockInBuf(const char* text, size_t length);
    ~BlockInBuf() override;
    BlockInBuf(const BlockInBuf&) = delete;
    BlockInBuf& operator=(const BlockInBuf&) = delete;

    bool ok() const { return ok_; }

    // The unread rest of the input, [next(), end()); skip() consumes n of it.
    const char* next() const { return gptr(); }
    const char* end() const { return egptr(); }
    void skip(size_t n) { setg(eback(), gptr() + n, egptr()); }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    char* text_;  // owned
    size_t length_;
    bool ok_;
};

// BlockOutBuf: collects written bytes in a malloc buffer. A failed growth makes
// the write fail (the stream turns bad); nothing is thrown. It notes the first
// zero byte written, so that the host's copy need not search for it.
class BlockOutBuf : public std::streambuf {
public:
    static const size_t NO_ZERO = static_cast<size_t>(-1);

    BlockOutBuf();
    ~BlockOutBuf() override;
    BlockOutBuf(const BlockOutBuf&) = delete;
    BlockOutBuf& operator=(const BlockOutBuf&) = delete;

    const char* data() const { return data_; }
    size_t size() const { return size_; }
    // firstZero: the offset of the first zero byte written, or NO_ZERO.
    size_t firstZero() const { return firstZero_; }

    // append: false when the buffer cannot grow (nothing is written then).
    bool append(const char* s, size_t n);
    // reserve: room for at least `more` bytes behind the written ones, NULL
    // when the buffer cannot grow. `room()` tells how much there is; commit()
    // makes n bytes of it written.
    char* reserve(size_t more);
    size_t room() const { return capacity_ - size_; }
    void commit(size_t n);
    // truncate: drops what was written after the first `n` bytes.
    void truncate(size_t n);

    // release: the buffer (malloc, may be NULL when nothing was written) with
    // `size()` bytes; the caller owns it and the buffer is empty afterwards.
    char* release();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    bool reserveFor(size_t more);

    char* data_;  // owned, malloc
    size_t size_;
    size_t capacity_;
    size_t firstZero_;
};

}  // namespace detail
}  // namespace zelkcrypt
}  // namespace zelk
