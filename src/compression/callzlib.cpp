#include "compression/callzlib.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include <zelkutil/files.h>
#include <zelkutil/text.h>

#include "compression/cbuffer.h"
#include "compression/zstream.h"
#include "crypt/security/logtext.h"

namespace zelk {
namespace zelkcrypt {

namespace {

const char kClass[] = "CallZlib()";
const char kCompressOp[] = "CallZlib.compressGZIP()";
const char kDecompressOp[] = "CallZlib.decompress()";
const char kDecompressGzipOp[] = "CallZlib.decompressGZIP()";
const char kCompressCtx[] = "CallZlib.compressGZIP";
const char kDecompressCtx[] = "CallZlib.decompress";
const char kDecompressGzipCtx[] = "CallZlib.decompressGZIP";
const char kDataError[] = "Daten-Fehler";
const char kWriteFailed[] = "Ausgabedatei schreiben fehlgeschlagen";
const char kNoMemory[] = "Speicheranforderung fehlgeschlagen";

constexpr int RC_UNKNOWN_MODE = -2000;
constexpr int RC_OPEN_INPUT = -2001;
constexpr int RC_OPEN_OUTPUT = -2002;
constexpr int RC_STREAM_INIT = -2003;
constexpr int RC_READ = -2005;
constexpr int RC_WRITE = -2006;
constexpr int RC_DEFLATE = -2007;
constexpr int RC_INFLATE = -2008;
constexpr int RC_INPUT_LEFT = -2009;
constexpr int RC_DATA = -2010;

bool tracing(const Logger* l) { return l != nullptr && l->isTraceEnabled(); }

void log(Logger* l, const std::string& context, long value, const std::string& message, long code) {
    if (l != nullptr) l->log(context, value, message, code);
}
// The C-string form writes a NULL path as "(null)".
void log(Logger* l, const char* context, long value, const char* message, long code) {
    if (l != nullptr) l->log(context, value, message, code);
}

size_t textLength(const char* s) { return s != nullptr ? std::strlen(s) : 0; }


// CFile: a C runtime file, closed with this object unless closed before.
class CFile {
public:
    explicit CFile(FILE* f = nullptr) : f_(f) {}
    ~CFile() { close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    FILE* get() const { return f_; }
    void reset(FILE* f) {
        close();
        f_ = f;
    }
    // close: fclose's result; 0 when nothing is open.
    int close() {
        FILE* f = f_;
        f_ = nullptr;
        return f != nullptr ? std::fclose(f) : 0;
    }

private:
    FILE* f_;
};

// ChainTail: appends at the end of a chain without walking it from the root
// for every chunk, and keeps the chain's total within an int. For inflating
// it also lends out the chunk of the next step, which then becomes the data
// of the chain's empty last node as it is: the output is not copied again.
class ChainTail {
public:
    ChainTail() : last_(nullptr), total_(0), block_(nullptr) {}
    ~ChainTail() { std::free(block_); }
    ChainTail(const ChainTail&) = delete;
    ChainTail& operator=(const ChainTail&) = delete;
    // start: the chain behind `root` (not owned) receives the following chunks.
    void start(CBuffer* root) {
        last_ = root;
        total_ = 0;
        for (;;) {
            total_ += last_->length;
            if (last_->next == nullptr) break;
            last_ = last_->next;
        }
    }
    // add: false, with the chain unchanged, when memory runs out or the total
    // would pass INT_MAX.
    bool add(const unsigned char* chunk, size_t size) {
        if (total_ + static_cast<long long>(size) > INT_MAX) return false;
        if (last_->append(chunk, static_cast<int>(size)) != 0) return false;
        total_ += static_cast<long long>(size);
        last_ = last_->next;
        return true;
    }
    // block: a malloc chunk of ZLIB_CHUNK bytes for the next step, owned by
    // this object until commit hands it to the chain; NULL when memory runs out.
    // Not zero-filled: a step writes what it produces, commit takes only that.
    unsigned char* block() {
        if (block_ == nullptr) block_ = static_cast<unsigned char*>(std::malloc(ZLIB_CHUNK));
        return block_;
    }
    // commit: the first `size` bytes of block() become the data of the empty
    // last node, which gets an empty successor, as append would leave it (no
    // data for a size of 0, and the block stays for the next step). False,
    // with the chain unchanged, when memory runs out or the total would pass
    // INT_MAX.
    bool commit(size_t size) {
        if (total_ + static_cast<long long>(size) > INT_MAX) return false;
        if (size == 0) return add(nullptr, 0);
        CBuffer* fresh = new (std::nothrow) CBuffer();
        if (fresh == nullptr) return false;
        last_->data = block_;
        last_->length = static_cast<int>(size);
        last_->next = fresh;
        block_ = nullptr;
        total_ += static_cast<long long>(size);
        last_ = fresh;
        return true;
    }

private:
    CBuffer* last_;  // the empty last node, owned by the chain
    long long total_;
    unsigned char* block_;  // the next step's chunk, owned; NULL until needed
};

}  // namespace

CallZlib::CallZlib() : logger(Logger::getInstance("zelkcrypt.gzip")) {
    if (tracing(logger)) {
        logger->constructorBegin(kClass);
        logger->constructorEnd(kClass);
    }
}

CallZlib::~CallZlib() {
    if (tracing(logger)) {
        logger->destructorBegin(kClass);
        logger->destructorEnd(kClass);
    }
}

int CallZlib::compressGZIP(const char* inPath, const char* outPath) {
    if (tracing(logger)) logger->enter(kCompressOp);
    log(logger, kCompressCtx, LOG_NO_VALUE,
        getFormattedString(textLength(inPath) + textLength(outPath) + 100, "Komprimierung von '%s' nach '%s'", inPath,
                           outPath),
        LOG_NO_VALUE);

    CFile in(std::fopen(inPath, "rb"));
    if (in.get() == nullptr) {
        int err = errno;
        log(logger, "CallZlib.compressGZIP: Eingabedatei \366ffnen fehlgeschlagen", LOG_NO_VALUE, inPath, err);
        return RC_OPEN_INPUT;
    }
    CFile out(std::fopen(outPath, "wb"));
    if (out.get() == nullptr) {
        int err = errno;
        in.close();
        log(logger, "CallZlib.compressGZIP: Ausgabedatei \366ffnen fehlgeschlagen", LOG_NO_VALUE, outPath, err);
        return RC_OPEN_OUTPUT;
    }
    ZStream zs;
    int rc = zs.initDeflate();
    if (rc != Z_OK) {
        in.close();
        out.close();
        log(logger, kCompressCtx, LOG_NO_VALUE, "Initialisierung", rc);
        return RC_STREAM_INIT;
    }
    z_stream& s = zs.get();

    unsigned char inChunk[ZLIB_CHUNK];
    unsigned char outChunk[ZLIB_CHUNK];
    int failure = 0;  // the specific code of a failed pass, logged as "Daten-Fehler"
    int last = Z_OK;
    int flush = Z_NO_FLUSH;
    do {
        size_t got = std::fread(inChunk, 1, ZLIB_CHUNK, in.get());
        if (std::ferror(in.get())) {
            log(logger, kCompressCtx, LOG_NO_VALUE, "Eingabedatei lesen", errno);
            failure = RC_READ;
            break;
        }
        flush = std::feof(in.get()) ? Z_FINISH : Z_NO_FLUSH;
        s.next_in = inChunk;
        s.avail_in = static_cast<uInt>(got);
        do {
            s.next_out = outChunk;
            s.avail_out = ZLIB_CHUNK;
            last = deflate(&s, flush);
            if (last < 0) {
                log(logger, kCompressCtx, LOG_NO_VALUE, "Komprimierung", RC_DEFLATE);
                failure = RC_DEFLATE;
                break;
            }
            size_t have = ZLIB_CHUNK - s.avail_out;
            if (std::fwrite(outChunk, 1, have, out.get()) != have || std::ferror(out.get())) {
                log(logger, kCompressCtx, LOG_NO_VALUE, kWriteFailed, errno);
                failure = RC_WRITE;
                break;
            }
        } while (s.avail_out == 0);
        if (failure != 0) break;
        if (s.avail_in != 0) {
            log(logger, kCompressCtx, LOG_NO_VALUE, kDataError, static_cast<long>(s.avail_in));
            failure = RC_INPUT_LEFT;
            break;
        }
    } while (flush == Z_NO_FLUSH);

    int result = 0;
    if (failure != 0) {
        log(logger, kCompressCtx, LOG_NO_VALUE, kDataError, failure);
        result = RC_DATA;
    } else if (last != Z_STREAM_END) {
        log(logger, kCompressCtx, LOG_NO_VALUE, kDataError, last);
        result = RC_DATA;
    }

    in.close();
    // The last bytes sit in the stdio buffer until the flush: a file that
    // cannot take them is a truncated member, not a success.
    bool written = std::fflush(out.get()) == 0;
    int writeErr = written ? 0 : errno;
    if (out.close() != 0 && written) {
        written = false;
        writeErr = errno;
    }
    if (!written && result == 0) {
        log(logger, kCompressCtx, LOG_NO_VALUE, kWriteFailed, writeErr);
        log(logger, kCompressCtx, LOG_NO_VALUE, kDataError, RC_WRITE);
        result = RC_DATA;
    }
    const char* msg = zs.message();
    zs.end();
    log(logger, kCompressCtx, LOG_NO_VALUE, msg != nullptr ? msg : "Komprimierung abgeschlossen", result);
    if (tracing(logger)) logger->leave(kCompressOp);
    return result;
}

int CallZlib::compressGZIP(unsigned char* data, unsigned int length, unsigned char** result,
                           unsigned int* resultLength) {
    if (tracing(logger)) logger->enter(kCompressOp);
    if (result == nullptr || resultLength == nullptr) {
        // Nowhere to hand the result: refuse instead of writing through NULL.
        if (logger != nullptr && logger->isErrorEnabled())
            logger->error("CallZlib::compressGZIP     Ergebnis von GZIP: " + std::to_string(Z_STREAM_ERROR) +
                          "(" + zError(Z_STREAM_ERROR) + ")");
        if (tracing(logger)) logger->leave(kCompressOp);
        return Z_STREAM_ERROR;
    }
    *result = nullptr;
    *resultLength = 0;
    auto logError = [this](int code, const char* msg) {
        if (logger != nullptr && logger->isErrorEnabled())
            logger->error("CallZlib::compressGZIP     Ergebnis von GZIP: " + std::to_string(code) + "(" +
                          (msg != nullptr ? msg : "(NULL)") + ")");
    };

    CBuffer chain;
    ChainTail tail;
    tail.start(&chain);
    ZStream zs;
    int rc = zs.initDeflate();
    if (rc != Z_OK) {
        if (zs.message() != nullptr) logError(rc, zs.message());
        if (tracing(logger)) logger->leave(kCompressOp);
        return rc;
    }
    z_stream& s = zs.get();
    s.next_in = data;
    s.avail_in = length;

    unsigned char outChunk[ZLIB_CHUNK];
    for (;;) {
        s.next_out = outChunk;
        s.avail_out = ZLIB_CHUNK;
        rc = deflate(&s, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            const char* msg = zs.message();
            zs.end();
            logError(rc, msg);
            return rc;
        }
        if (!tail.add(outChunk, ZLIB_CHUNK - s.avail_out)) {
            zs.end();
            logError(Z_MEM_ERROR, zError(Z_MEM_ERROR));
            if (tracing(logger)) logger->leave(kCompressOp);
            return Z_MEM_ERROR;
        }
        if (rc == Z_STREAM_END) break;
    }
    const char* msg = zs.message();
    rc = zs.end();
    if (rc != Z_OK) {
        if (msg != nullptr) logError(rc, msg);
        if (tracing(logger)) logger->leave(kCompressOp);
        return rc;
    }
    int total = chain.totalLength();
    unsigned char* buffer = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(total), 1));
    if (buffer == nullptr && total > 0) {
        logError(Z_MEM_ERROR, zError(Z_MEM_ERROR));
        if (tracing(logger)) logger->leave(kCompressOp);
        return Z_MEM_ERROR;
    }
    chain.copyTo(buffer, total);
    *result = buffer;
    *resultLength = static_cast<unsigned int>(total);
    if (tracing(logger)) logger->leave(kCompressOp);
    return 0;
}

int CallZlib::decompressGZIP(unsigned char* data, unsigned int length, unsigned char** result,
                             unsigned int* resultLength) {
    if (tracing(logger)) logger->enter(kDecompressGzipOp);
    log(logger, kDecompressGzipCtx, LOG_NO_VALUE,
        getFormattedString(100, "Dekomprimierung von 0x%s (%d)", pointerText(data).c_str(), static_cast<int>(length)),
        LOG_NO_VALUE);
    if (result == nullptr || resultLength == nullptr) {
        // Nowhere to hand the result: refuse instead of writing through NULL.
        log(logger, kDecompressGzipCtx, LOG_NO_VALUE, kDataError, RC_DATA);
        if (tracing(logger)) logger->leave(kDecompressGzipOp);
        return RC_DATA;
    }
    *result = nullptr;
    *resultLength = 0;

    CBuffer chain;
    int rc = decompress(ZLIB_MODE_MEM, &chain, data, static_cast<int>(length));
    if (rc == 0) {
        int total = chain.totalLength();
        // copyTo overwrites the block whole: zero-filling it first (calloc
        // does, for memory the heap hands back) would only cost time.
        unsigned char* buffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(total)));
        if (buffer == nullptr && total > 0) {
            log(logger, kDecompressGzipCtx, total, kNoMemory, RC_DATA);
            rc = RC_DATA;
        } else {
            chain.copyTo(buffer, total);
            chain.clear();
            *result = buffer;
            *resultLength = static_cast<unsigned int>(total);
        }
    }
    log(logger, kDecompressGzipCtx, LOG_NO_VALUE,
        getFormattedString(100, "Dekomprimierung nach 0x%s (%d)", pointerText(*result).c_str(),
                           static_cast<int>(*resultLength)),
        rc);
    if (tracing(logger)) logger->leave(kDecompressGzipOp);
    return rc;
}

int CallZlib::decompressGZIP(const char* inPath, const char* outPath) {
    if (tracing(logger)) logger->enter(kDecompressGzipOp);
    long inLength = getFileLength(inPath != nullptr ? inPath : "");
    log(logger, kDecompressGzipCtx, LOG_NO_VALUE,
        getFormattedString(textLength(inPath) + 100, "Dekomprimierung von '%s' (%d)", inPath,
                           static_cast<int>(inLength)),
        LOG_NO_VALUE);
    int rc = decompress(ZLIB_MODE_FILE, const_cast<char*>(outPath), inPath, static_cast<int>(inLength));
    long outLength = rc == 0 ? getFileLength(outPath) : 0;
    log(logger, kDecompressGzipCtx, LOG_NO_VALUE,
        getFormattedString(textLength(outPath) + 100, "Dekomprimierung nach '%s' (%d)", outPath,
                           static_cast<int>(outLength)),
        rc);
    if (tracing(logger)) logger->leave(kDecompressGzipOp);
    return rc;
}

int CallZlib::decompress(int mode, void* target, const void* source, int length) {
    if (tracing(logger)) logger->enter(kDecompressOp);
    const char* inPath = mode == ZLIB_MODE_FILE ? static_cast<const char*>(source) : nullptr;
    log(logger, getFormattedString(50, "CallZlib.decompress     %d", length).c_str(), LOG_NO_VALUE,
        mode == ZLIB_MODE_FILE ? inPath : "ZLIB_MODE_MEM", LOG_NO_VALUE);

    unsigned char inChunk[ZLIB_CHUNK];
    CFile in;
    const char* outPath = nullptr;  // file mode, not owned
    CBuffer* chain = nullptr;       // memory mode, not owned
    ChainTail tail;
    const Bytef* input = nullptr;
    uInt inputLength = 0;
    if (mode == ZLIB_MODE_FILE) {
        outPath = static_cast<const char*>(target);
        log(logger, kDecompressCtx, LOG_NO_VALUE,
            getFormattedString(textLength(inPath) + textLength(outPath) + 100, "Dekomprimierung von '%s' nach '%s'",
                               inPath, outPath),
            LOG_NO_VALUE);
        in.reset(std::fopen(inPath, "rb"));
        if (in.get() == nullptr) {
            int err = errno;
            log(logger, "CallZlib.decompress: Eingabedatei \366ffnen fehlgeschlagen", LOG_NO_VALUE, inPath, err);
            return RC_OPEN_INPUT;
        }
        size_t got = std::fread(inChunk, 1, ZLIB_CHUNK, in.get());
        if (std::ferror(in.get()) || got == 0) {
            int err = errno;
            in.close();
            log(logger, kDecompressCtx, static_cast<long>(got), "Eingabedatei lesen fehlgeschlagen", err);
            return RC_READ;
        }
        input = inChunk;
        inputLength = static_cast<uInt>(got);
    } else if (mode == ZLIB_MODE_MEM) {
        chain = static_cast<CBuffer*>(target);
        input = static_cast<const Bytef*>(source);
        inputLength = static_cast<uInt>(length);
    } else {
        log(logger, "CallZlib.decompress: Unbekannter Modus (weder MEM noch FILE)", mode, "", RC_UNKNOWN_MODE);
        return RC_UNKNOWN_MODE;
    }

    ZStream zs;
    int rc = zs.initInflate();
    if (rc != Z_OK) {
        in.close();
        log(logger, kDecompressCtx, LOG_NO_VALUE, "Initialisierung fehlgeschlagen", rc);
        return RC_STREAM_INIT;
    }
    z_stream& s = zs.get();
    s.next_in = const_cast<Bytef*>(input);  // zlib only reads through next_in
    s.avail_in = inputLength;

    // File mode inflates into this chunk; memory mode into the chain's next
    // node (ChainTail::block).
    unsigned char fileChunk[ZLIB_CHUNK];
    bool firstWrite = true;
    bool more = true;  // the continue flag: more input may help
    int result = Z_OK;
    for (;;) {
        unsigned char* outChunk = mode == ZLIB_MODE_FILE ? fileChunk : tail.block();
        if (outChunk == nullptr) {
            log(logger, kDecompressCtx, static_cast<long>(ZLIB_CHUNK), kNoMemory, RC_DATA);
            result = RC_DATA;
            break;
        }
        s.next_out = outChunk;
        s.avail_out = ZLIB_CHUNK;
        result = inflate(&s, Z_NO_FLUSH);
        if (result == Z_NEED_DICT) result = Z_DATA_ERROR;
        if (result == Z_DATA_ERROR || result == Z_MEM_ERROR) more = false;
        if (result < 0) {
            log(logger, kDecompressCtx, RC_INFLATE, s.msg != nullptr ? s.msg : "Fehler bei der Dekomprimierung",
                result);
            result = RC_INFLATE;
            // Input that zlib refused stays refused: offering it again would
            // loop for ever (a NULL input with a non-zero length, for one).
            if (s.avail_in != 0) more = false;
        } else {
            size_t have = ZLIB_CHUNK - s.avail_out;
            if (mode == ZLIB_MODE_FILE) {
                bool ok = firstWrite ? writeBinary2File(outPath, outChunk, have)
                                     : appendBinary2File(outPath, outChunk, have);
                if (!ok) {
                    // A truncated output file must not pass as success.
                    log(logger, kDecompressCtx, LOG_NO_VALUE, kWriteFailed, errno);
                    log(logger, kDecompressCtx, LOG_NO_VALUE, kDataError, RC_WRITE);
                    result = RC_DATA;
                    break;
                }
            } else {
                if (firstWrite) {
                    chain->clear();
                    tail.start(chain);
                }
                if (!tail.commit(have)) {
                    log(logger, kDecompressCtx, static_cast<long>(have), kNoMemory, RC_DATA);
                    result = RC_DATA;
                    break;
                }
            }
            firstWrite = false;
            if (result == Z_STREAM_END) break;
            if (s.avail_out == 0 && more) continue;
        }
        if (mode == ZLIB_MODE_FILE && more) {
            size_t got = std::fread(inChunk, 1, ZLIB_CHUNK, in.get());
            if (std::ferror(in.get()) || got == 0) {
                log(logger, kDecompressCtx, static_cast<long>(got), "Eingabedatei lesen fehlgeschlagen", errno);
                result = RC_READ;
                break;
            }
            s.next_in = inChunk;
            s.avail_in = static_cast<uInt>(got);
        }
        if (s.avail_in == 0 || !more) break;
    }

    in.close();
    const char* msg = zs.message();
    zs.end();
    if (result == Z_STREAM_END) {
        result = 0;
    } else if (result < -2011 || result > -2000) {
        log(logger, kDecompressCtx, LOG_NO_VALUE, kDataError, result);
        result = RC_DATA;
    }
    log(logger, kDecompressCtx, LOG_NO_VALUE, msg != nullptr ? msg : "Dekomprimierung abgeschlossen", result);
    if (tracing(logger)) logger->leave(kDecompressOp);
    return result;
}

}  // namespace zelkcrypt
}  // namespace zelk
