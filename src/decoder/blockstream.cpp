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

BlockOutBuf::BlockOutBuf() : data_(nullptr), size_(0), capacity_(0), firstZero_(NO_ZERO) {}

BlockOutBuf::~BlockOutBuf() { std::free(data_); }

char* BlockOutBuf::release() {
    char* d = data_;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    firstZero_ = NO_ZERO;
    return d;
}

bool BlockOutBuf::reserveFor(size_t more) {
    if (more <= capacity_ - size_) return true;
    if (more > std::numeric_limits<size_t>::max() - size_) return false;
    size_t need = size_ + more;
    // Doubling keeps the copying of small buffers linear in the output; large
    // ones grow in place (the allocator remaps their pages), so an eighth
    // more at a time keeps the slack small.
    const size_t large = size_t(64) << 20;
    size_t cap = capacity_ < 65536 ? 65536 : capacity_;
    while (cap < need) {
        size_t step = cap < large ? cap : cap / 8;
        if (step > std::numeric_limits<size_t>::max() - cap) {
            cap = need;
            break;
        }
        cap += step;
    }
    char* grown = static_cast<char*>(std::realloc(data_, cap));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = cap;
    return true;
}

bool BlockOutBuf::append(const char* s, size_t n) {
    if (n == 0) return true;
    if (!reserveFor(n)) return false;
    std::memcpy(data_ + size_, s, n);
    commit(n);
    return true;
}

char* BlockOutBuf::reserve(size_t more) { return reserveFor(more) ? data_ + size_ : nullptr; }

void BlockOutBuf::commit(size_t n) {
    // Searched while the bytes are still in the cache.
    if (firstZero_ == NO_ZERO && n > 0) {
        const void* zero = std::memchr(data_ + size_, '\0', n);
        if (zero != nullptr) firstZero_ = static_cast<size_t>(static_cast<const char*>(zero) - data_);
    }
    size_ += n;
}

void BlockOutBuf::truncate(size_t n) {
    if (n >= size_) return;
    size_ = n;
    if (firstZero_ != NO_ZERO && firstZero_ >= n) firstZero_ = NO_ZERO;
}

BlockOutBuf::int_type BlockOutBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return append(&c, 1) ? ch : traits_type::eof();
}

std::streamsize BlockOutBuf::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    return append(s, static_cast<size_t>(n)) ? n : 0;
}

}  // namespace detail
}  // namespace zelkcrypt
}  // namespace zelk
