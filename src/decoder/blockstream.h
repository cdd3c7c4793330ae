#pragma once
// Stream buffers of the decoder. The scanner reads and writes one character at
// a time, so both sides keep that cheap: the input is one owned copy of the
// block read in place, the output one malloc buffer that grows geometrically
// and is handed to the host without a further copy.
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

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    char* text_;  // owned
    size_t length_;
    bool ok_;
};

// BlockOutBuf: collects written bytes in a malloc buffer. A failed growth makes
// the write fail (the stream turns bad); nothing is thrown.
class BlockOutBuf : public std::streambuf {
public:
    BlockOutBuf();
    ~BlockOutBuf() override;
    BlockOutBuf(const BlockOutBuf&) = delete;
    BlockOutBuf& operator=(const BlockOutBuf&) = delete;

    const char* data() const { return data_; }
    size_t size() const { return size_; }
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
};

}  // namespace detail
}  // namespace zelkcrypt
}  // namespace zelk
