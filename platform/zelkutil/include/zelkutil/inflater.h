#pragma once
#include <cstddef>

#include <zelkutil/export.h>

struct z_stream_s;

namespace zelk {

// Inflater: inflates zlib or gzip data (detected from the header).
// States: READY after setInput, INFLATING while output is produced,
// NEEDS_INPUT when all input is used up before the end of the stream (inflate
// then produces nothing until more input is set), FINISHED when all output has
// been produced. Bad data throws ZLibException; misuse (inflate before
// setInput, a NULL buffer) throws ZelkIllegalStateException.
class ZELKUTIL_EXPORT Inflater {
public:
    enum State { READY = 0, INFLATING = 1, NEEDS_INPUT = 2, FINISHED = 3 };

    Inflater();
    virtual ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // setInput: the data to inflate, not copied (it must outlive the inflation).
    // Setting input after FINISHED starts a new stream.
    void setInput(const unsigned char* data, size_t offset, size_t length);
    void setInput(const unsigned char* data, size_t length) { setInput(data, 0, length); }

    // inflate: writes at most `length` bytes at buffer + offset; returns the
    // number written.
    size_t inflate(unsigned char* buffer, size_t offset, size_t length);
    size_t inflate(unsigned char* buffer, size_t length) { return inflate(buffer, 0, length); }

    int getState() const { return state_; }

private:
    z_stream_s* stream_;
    bool hasInput_;
    int state_;
};

}  // namespace zelk
