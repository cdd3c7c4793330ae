/*
 * Decompresses zlib or gzip data piecewise through one z_stream that the object owns. A caller
 * gives data by setInput and then calls inflate until state_ shows that more input is needed or
 * the stream has finished; errors leave by exception.
 */
#include <zelkutil/inflater.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <zlib.h>

#include <zelkutil/exceptions.h>

namespace zelk {

Inflater::Inflater() : stream_(new z_stream), hasInput_(false), state_(READY) {
    std::memset(stream_, 0, sizeof(z_stream));
    // 15 + 32: window of 32 KiB, zlib or gzip header detected automatically.
    if (inflateInit2(stream_, 15 + 32) != Z_OK) {
        delete stream_;
        throw std::bad_alloc();
    }
}

Inflater::~Inflater() {
    inflateEnd(stream_);
    delete stream_;
}

// Keeps a pointer, not a copy: the data has to stay valid until inflate has consumed it. Input
// still unread is replaced.
void Inflater::setInput(const unsigned char* data, size_t offset, size_t length) {
    if (data == nullptr && length > 0) throw ZelkIllegalStateException("Inflater: no input data");
    if (length > UINT_MAX) throw ZelkIllegalStateException("Inflater: input too large");
    // After a finished stream the next input starts a new one; otherwise it continues the current
    // one.
    if (state_ == FINISHED) inflateReset(stream_);
    stream_->next_in = const_cast<unsigned char*>(data ? data + offset : data);
    stream_->avail_in = static_cast<uInt>(length);
    hasInput_ = true;
    state_ = READY;
}

size_t Inflater::inflate(unsigned char* buffer, size_t offset, size_t length) {
    if (!hasInput_) throw ZelkIllegalStateException("Inflater: inflate before setInput");
    if (buffer == nullptr) throw ZelkIllegalStateException("Inflater: no output buffer");
    if (state_ == FINISHED || length == 0) return 0;
    if (length > UINT_MAX) length = UINT_MAX;
    stream_->next_out = buffer + offset;
    stream_->avail_out = static_cast<uInt>(length);
    int rc = ::inflate(stream_, Z_NO_FLUSH);
    size_t produced = length - stream_->avail_out;
    switch (rc) {
        case Z_STREAM_END:
            state_ = FINISHED;
            break;
        case Z_OK:
            // A full output buffer may mean that zlib still holds pending data even with no input
            // left, so only spare room counts as a need for input.
            state_ = (stream_->avail_in == 0 && stream_->avail_out != 0) ? NEEDS_INPUT : INFLATING;
            break;
        case Z_BUF_ERROR:
            // No progress possible: the input is used up before the stream ends.
            state_ = NEEDS_INPUT;
            break;
        case Z_MEM_ERROR:
            throw std::bad_alloc();
        // Covers corrupt data and also a demand for a preset dictionary, where zlib may set no
        // message.
        default: {
            std::string msg = "Inflater: ";
            msg += stream_->msg ? stream_->msg : "invalid compressed data";
            throw ZLibException(msg);
        }
    }
    return produced;
}

}  // namespace zelk
