// qvantDecompress: UNIX-compress file to file.
#include "internal.h"
#include "lzw.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qvantor {

namespace {

// A fresh file beside target; it replaces target only when complete.
class PartFile {
public:
    explicit PartFile(const std::string& target) : target_(target) {}
    // Removes the part file unless commit() has renamed it. path_ is empty before a successful
    // create() and after a successful commit(), so nothing is unlinked then.
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool create() {
        // Each try draws a new random suffix. A name already taken (EEXIST) leads to the next try,
        // up to 16; other open errors end the search at once.
        for (int attempt = 0; attempt < 16; ++attempt) {
            unsigned char r[8];
            if (RAND_bytes(r, sizeof r) != 1) return false;
            // Two hex digits per byte and one NUL: 17 characters for 8 bytes. The NUL of each
            // snprintf is overwritten by the next.
            char suffix[2 * sizeof r + 1];
            for (std::size_t i = 0; i < sizeof r; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", r[i]);
            std::string path = target_ + ".part-" + suffix;
            // The name extends target_, so the part lies in the same directory and the rename() in
            // commit() need not cross file systems. O_EXCL refuses an existing file instead of
            // opening it.
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                path_ = path;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    bool write(const unsigned char* data, std::size_t length) {
        while (length > 0) {
            // write() may take fewer bytes than asked, so the loop moves on by n.
            ssize_t n = ::write(fd_, data, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool commit() {
        int fd = fd_;
        // Cleared before close() so that the destructor does not close the descriptor again, even
        // when close() fails. On failure path_ stays set and the destructor unlinks the part.
        fd_ = -1;
        if (::close(fd) != 0 || ::rename(path_.c_str(), target_.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace

}  // namespace qvantor

using namespace qvantor;

extern "C" int qvantDecompress(const char* inPath, const char* outPath, char* errorText, int errorTextSize,
                               const qvantLogRecord* log) {
    Call call("qvantDecompress", errorText, errorTextSize, log);
    if (inPath == nullptr || outPath == nullptr) {
        return call.finish(failure(QVANT_E_PARAM, "input and output paths are required"));
    }
    std::vector<unsigned char> in;
    if (!readFile(inPath, in))
        return call.finish(failure(QVANT_E_FILE_READ, std::string("cannot read ") + inPath));
    // Checked ahead of create(), so input without the magic gets its own code and no part file is
    // made.
    if (in.size() < 2 || in[0] != 0x1f || in[1] != 0x9d) {
        return call.finish(failure(QVANT_E_NOT_COMPRESSED, std::string("not compressed: ") + inPath));
    }
    PartFile part(outPath);
    if (!part.create())
        return call.finish(failure(QVANT_E_FILE_WRITE, std::string("cannot create ") + outPath));
    std::size_t written = 0;
    LzwResult r = lzwDecode(in.data(), in.size(), [&](const unsigned char* data, std::size_t length) {
        written += length;
        return part.write(data, length);
    });
    // The failing cases return before commit(), so part's destructor removes the partial output
    // and an existing outPath keeps its content.
    switch (r) {
        case LzwResult::Ok:
            break;
        case LzwResult::NotCompressed:  // checked above
        case LzwResult::BadHeader:
            return call.finish(failure(QVANT_E_LZW_FORMAT, std::string("bad compress header: ") + inPath));
        case LzwResult::TooManyBits:
            return call.finish(
                failure(QVANT_E_LZW_BITS, std::string("compressed with more than 16 bits: ") + inPath));
        case LzwResult::Corrupt:
            return call.finish(
                failure(QVANT_E_LZW_FORMAT, std::string("corrupt compressed data: ") + inPath));
        case LzwResult::SinkFailed:
            return call.finish(failure(QVANT_E_FILE_WRITE, std::string("cannot write ") + outPath));
    }
    if (!part.commit())
        return call.finish(failure(QVANT_E_FILE_WRITE, std::string("cannot write ") + outPath));
    call.log(QVANT_LOG_DEBUG,
             std::to_string(in.size()) + " bytes decompressed to " + std::to_string(written));
    return call.finish(Status());
}
