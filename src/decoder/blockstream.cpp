#include "decoder/blockstream.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace zelk {
namespace zelkcrypt {
namespace detail {

BlockInBuf::BlockInBuf(const char* text, size_t length) : text_(nullptr), length_(0), ok_(false) {
    // One byte more so that an empty block still gets a valid pointer.
    text_ = static_cast<char*>(std::malloc(length + 1));
    if (text_ == nullptr) {
        setg(nullptr, nullptr, nullptr);
        return;
    }
    if (length > 0) std::memcpy(text_, text, length);
    text_[length] = '\0';
    length_ = length;
    ok_ = true;
    setg(text_, text_, text_ + length_);
}

BlockInBuf::~BlockInBuf() { std::free(text_); }

BlockInBuf::pos_type BlockInBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                         std::ios_base::openmode which) {
    if (!(which & std::ios_base::in) || text_ == nullptr) return pos_type(off_type(-1));
    off_type base = 0;
    if (dir == std::ios_base::cur) base = gptr() - eback();
    else if (dir == std::ios_base::end) base = static_cast<off_type>(length_);
    return seekpos(pos_type(base + off), which);
}

BlockInBuf::pos_type BlockInBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    off_type p = off_type(pos);
    if (!(which & std::ios_base::in) || text_ == nullptr || p < 0 || static_cast<size_t>(p) > length_) {
        return pos_type(off_type(-1));
    }
    setg(text_, text_ + p, text_ + length_);
    return pos;
}

BlockOutBuf::BlockOutBuf() : data_(nullptr), size_(0), capacity_(0) {}

BlockOutBuf::~BlockOutBuf() { std::free(data_); }

char* BlockOutBuf::release() {
    char* d = data_;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    return d;
}

bool BlockOutBuf::reserveFor(size_t more) {
    if (more <= capacity_ - size_) return true;
    if (more > std::numeric_limits<size_t>::max() - size_) return false;
    size_t need = size_ + more;
    // Doubling keeps the total copying linear in the output.
    size_t cap = capacity_ < 65536 ? 65536 : capacity_;
    while (cap < need) {
        if (cap > std::numeric_limits<size_t>::max() / 2) {
            cap = need;
            break;
        }
        cap *= 2;
    }
    char* grown = static_cast<char*>(std::realloc(data_, cap));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = cap;
    return true;
}

BlockOutBuf::int_type BlockOutBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    if (size_ == capacity_ && !reserveFor(1)) return traits_type::eof();
    data_[size_++] = traits_type::to_char_type(ch);
    return ch;
}

std::streamsize BlockOutBuf::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    size_t count = static_cast<size_t>(n);
    if (!reserveFor(count)) return 0;
    std::memcpy(data_ + size_, s, count);
    size_ += count;
    return n;
}

}  // namespace detail
}  // namespace zelkcrypt
}  // namespace zelk
