#include <zelkcrypt/zelkxmldekodierer.h>

#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include <zelkcrypt/operationtracer.h>
#include <zelkcrypt/qvantoradapter.h>
#include <zelkcrypt/res.h>
#include <zelkcrypt/zelkcert.h>
#include <zelkutil/base64.h>
#include <zelkutil/exceptions.h>
#include <zelkutil/inflater.h>
#include <zelkutil/text.h>

#include "decoder/blockstream.h"

namespace zelk {
namespace zelkcrypt {

int ZelkXMLDekodierer::anzNDBlock = 0;

namespace {

const char* const LOG_CONTEXT = "ZelkXMLDekodierer";

const char* const VERFAHREN_DATENABHOLUNG = "TadrinDatenabholung";
const char* const VERFAHREN_LOHN = "TadrinLohn";
const char* const TAG_DATENPAKET = "<Datenpaket>";
const char* const TAG_METADATEN = "<Metadaten>";
const char* const TAG_NUTZDATEN = "<Nutzdaten>";
const char* const TAG_NUTZDATENBLOCK = "<Nutzdatenblock>";
const char* const ROOT_PREFIX = "<Nutzdatenblock";  // 15 bytes

// The first line is examined for at most this many characters.
const std::streamsize FIRST_LINE_MAX = 99;
// The text form inflates this much a step; the output at least this much.
const size_t INFLATE_CHUNK = 5000;

void logLine(Logger* logger, const std::string& message, long code = LOG_NO_VALUE) {
    if (logger != nullptr) logger->log(LOG_CONTEXT, LOG_NO_VALUE, message, code);
}

// The next `c` in [from, end), or end.
const char* find(const char* from, const char* end, char c) {
    const void* at = from < end ? std::memchr(from, c, static_cast<size_t>(end - from)) : nullptr;
    return at != nullptr ? static_cast<const char*>(at) : end;
}

// Where an element's inflated bytes go; both throw std::bad_alloc when they
// cannot hold them. TextSink collects them in a text, 5000 bytes at a time.
// OutputSink writes straight behind the element's start tag in the decoder's
// output. When the output cannot grow, what the element has produced so far
// moves into a text of its own and the rest follows it there, as if it had
// been collected apart from the start: a payload too large to hold at all
// then fails in its decompression, and one that only the output cannot take
// fails when finish() writes it (the output stream turns bad).
class TextSink {
public:
    explicit TextSink(std::string& text) : text_(text) {}
    unsigned char* room(size_t& available) {
        available = sizeof chunk_;
        return chunk_;
    }
    void commit(size_t n) { text_.append(reinterpret_cast<const char*>(chunk_), n); }
    void drop() { text_.clear(); }
    void append(const unsigned char* data, size_t n) { text_.append(reinterpret_cast<const char*>(data), n); }

private:
    std::string& text_;  // not owned
    unsigned char chunk_[INFLATE_CHUNK];
};

class OutputSink {
public:
    explicit OutputSink(detail::BlockOutBuf& out) : out_(out), start_(out.size()), apart_(false), text_(spilled_) {}
    unsigned char* room(size_t& available) {
        if (!apart_) {
            char* at = out_.reserve(INFLATE_CHUNK);
            if (at != nullptr) {
                available = out_.room();
                return reinterpret_cast<unsigned char*>(at);
            }
            moveApart();
        }
        return text_.room(available);
    }
    void commit(size_t n) {
        if (apart_) text_.commit(n);
        else out_.commit(n);
    }
    // drop: back to the element's start, as if nothing had been inflated.
    void drop() {
        out_.truncate(start_);
        spilled_.clear();
    }
    void append(const unsigned char* data, size_t n) {
        if (!apart_ && out_.append(reinterpret_cast<const char*>(data), n)) return;
        moveApart();
        text_.append(data, n);
    }
    // finish: writes what was collected apart behind the start tag; false
    // when the output cannot take it.
    bool finish() {
        if (!apart_) return true;
        const bool ok = out_.append(spilled_.data(), spilled_.size());
        std::string().swap(spilled_);
        return ok;
    }

private:
    void moveApart() {
        if (apart_) return;
        spilled_.assign(out_.data() + start_, out_.size() - start_);
        out_.truncate(start_);
        apart_ = true;
    }

    detail::BlockOutBuf& out_;  // not owned
    size_t start_;
    bool apart_;
    std::string spilled_;
    TextSink text_;  // over spilled_
};

// Data that the inflater refuses may be UNIX-compress: the token library's
// decompressor replaces what the inflater had written with its output (or a
// copy of data that is not compressed at all). Output that the sink cannot
// hold fails like any exception of the fallback.
template <class Sink>
zelk_fehlercode decompressByToken(Logger* logger, const unsigned char* data, unsigned int length, Sink& sink) {
    Res<ResTypeMallocPtr<unsigned char>> output;  // the adapter's malloc buffer
    try {
        if (length > static_cast<unsigned int>(std::numeric_limits<int>::max())) return ZELK_GLOBAL_UNKNOWN;
        const QVantorAdapter* adapter = QVantorAdapter::getInstance();
        if (adapter == nullptr) return ZELK_GLOBAL_UNKNOWN;
        int outputLength = 0;
        zelk_fehlercode rc = adapter->decompress(data, static_cast<int>(length), &output.get(), &outputLength);
        if (rc != ZELK_OK || outputLength < 0 || (outputLength > 0 && output.get() == nullptr)) {
            return ZELK_GLOBAL_UNKNOWN;
        }
        sink.drop();
        sink.append(output.get(), static_cast<size_t>(outputLength));
        return ZELK_OK;
    } catch (...) {
        logLine(logger, "Ausnahme aufgetreten in qvantDecompress()");
        return ZELK_GLOBAL_UNKNOWN;
    }
}

// inflateInto: the decompression of one payload into `sink`. On a result
// other than 0 the sink may hold part of it; the caller drops that.
template <class Sink>
zelk_fehlercode inflateInto(Logger* logger, unsigned char* data, unsigned int length, Sink& sink) {
    OperationTracer trace(logger, "ZelkXMLDekodierer::dekomprimiere()");
    std::unique_ptr<Inflater> inflater;
    try {
        inflater.reset(new Inflater());
        inflater->setInput(data, length);
        if (inflater->getState() != Inflater::READY) {
            logLine(logger, "Der Dekomprimierer konnte nicht angelegt werden");
            return ZELK_GLOBAL_UNKNOWN;
        }
        unsigned long long total = 0;
        while (inflater->getState() != Inflater::FINISHED) {
            size_t available = 0;
            unsigned char* at = sink.room(available);
            size_t produced = inflater->inflate(at, available);
            sink.commit(produced);
            total += produced;
            // A step without output that does not finish means the input is
            // used up before the stream ends: nothing more can come.
            if (produced == 0 && inflater->getState() != Inflater::FINISHED) {
                logLine(logger, "Die komprimierten Daten sind unvollst\344ndig");
                return ZELK_GLOBAL_UNKNOWN;
            }
        }
        if (logger != nullptr && logger->isTraceEnabled()) {
            logger->trace("In Summe wurden " + std::to_string(total) + " Bytes geschrieben");
        }
        return ZELK_OK;
    } catch (const ZLibException& e) {
        logLine(logger, std::string("Ausnahme (ZLibException) aufgetreten in dekomprimiere(): ") + e.what());
        return decompressByToken(logger, data, length, sink);
    } catch (const ZelkIllegalStateException& e) {
        logLine(logger,
                std::string("Ausnahme (ZelkIllegalStateException) aufgetreten in dekomprimiere(): ") + e.what());
        return ZELK_GLOBAL_UNKNOWN;
    } catch (...) {
        logLine(logger, "Ausnahme aufgetreten in dekomprimiere()");
        return ZELK_GLOBAL_UNKNOWN;
    }
}

// decodedSize: the Base64 decoder's size for `length` characters rounded up
// to whole groups of four.
size_t decodedSize(size_t length) {
    size_t rounded = length % 4 == 0 ? length : length - length % 4 + 4;
    return BaseDecode::Base64DecodeGetLength(rounded);
}

// decodeBase64Into: decodes `text` into `buffer`, which holds decodedSize()
// bytes; `decoded` receives the count written.
zelk_fehlercode decodeBase64Into(Logger* logger, const std::string& text, unsigned char* buffer, size_t& decoded) {
    try {
        decoded = BaseDecode::Base64Decode(buffer, text.data(), text.size());
    } catch (const std::runtime_error& e) {
        logLine(logger, std::string("Ausnahme aufgetreten in dekodiereBase64(): ") + e.what());
        return ZELK_GLOBAL_UNKNOWN;
    }
    return ZELK_OK;
}

}  // namespace

ZelkXMLDekodierer::ZelkXMLDekodierer()
    : cert(nullptr),
      pin(nullptr),
      base64FailCount(0),
      decodeFailCount(0),
      logger(Logger::getInstance("zelkcrypt.ZelkXMLDekodierer")) {}

ZelkXMLDekodierer::~ZelkXMLDekodierer() {
    cert = nullptr;
    logger = nullptr;
}

zelk_fehlercode ZelkXMLDekodierer::dekodiere(const ZElKCert* certificate, const char* pinText, const char* block,
                                             char** result, const char* verfahren) {
    OperationTracer trace(logger, "ZelkXMLDekodierer::dekodiere()");
    if (certificate == nullptr || block == nullptr || result == nullptr || verfahren == nullptr) {
        logLine(logger, "Eingabeparameter fehlerhaft");
        return ZELK_GLOBAL_UNKNOWN;
    }
    cert = certificate;
    pin = pinText;

    detail::BlockInBuf inBuf(block, std::strlen(block));
    std::iostream input(inBuf.ok() ? &inBuf : nullptr);
    if (!input.good()) {
        logLine(logger, "Eingabe-stringstream konnte nicht angelegt werden");
        return ZELK_GLOBAL_UNKNOWN;
    }
    detail::BlockOutBuf outBuf;
    std::iostream output(&outBuf);
    if (!output.good()) {
        logLine(logger, "Ausgabe-stringstream konnte nicht angelegt werden");
        return ZELK_GLOBAL_UNKNOWN;
    }

    // The first line, leading white space aside, must open the root element.
    char firstLine[FIRST_LINE_MAX + 1] = {0};
    input.get(firstLine, sizeof firstLine, '\n');
    std::string read(firstLine, static_cast<size_t>(input.gcount()));
    std::string trimmed(read);
    inPlaceTrimLeft(trimmed, " \t\r\n");
    if (trimmed.compare(0, std::strlen(ROOT_PREFIX), ROOT_PREFIX) != 0) {
        logLine(logger, "der \374bergebene Nutzdatenblock beginnt nicht mit <Nutzdatenblock>, sondern mit: " +
                            read + " ");
        return ZELK_GLOBAL_UNKNOWN;
    }

    anzNDBlock = 0;
    base64FailCount = 0;
    decodeFailCount = 0;

    zelk_fehlercode rc;
    if (std::strcmp(verfahren, VERFAHREN_DATENABHOLUNG) == 0) {
        rc = dekodierungTadrinDatenabholung(input, output);
    } else if (std::strcmp(verfahren, VERFAHREN_LOHN) == 0) {
        rc = dekodierungTadrinLohn(input, output);
    } else {
        logLine(logger, std::string("Falsches Verfahren: ") + verfahren);
        return ZELK_GLOBAL_UNKNOWN;
    }
    if (rc != ZELK_OK && rc != ZELK_DECODER_PARTIAL) {
        logLine(logger, "dekodiere() liefert ZELK_GLOBAL_UNKNOWN");
        return rc;
    }

    // The output buffer becomes the host's: one byte longer than the output,
    // the text up to its first zero byte, zeros after it.
    size_t length = outBuf.size();
    size_t kept = outBuf.firstZero() != detail::BlockOutBuf::NO_ZERO ? outBuf.firstZero() : length;
    char* text = outBuf.release();
    char* buffer = static_cast<char*>(std::realloc(text, length + 1));
    if (buffer == nullptr) {
        std::free(text);
        logLine(logger, "kein Speicher verf\374gbar");
        return ZELK_GLOBAL_OUT_OF_MEMORY;
    }
    std::memset(buffer + kept, 0, length + 1 - kept);
    *result = buffer;
    return rc;
}

zelk_fehlercode ZelkXMLDekodierer::dekodierungTadrinDatenabholung(std::iostream& input, std::iostream& output) {
    // The first line is scanned and copied like the rest.
    input.clear();
    input.seekg(0);
    const std::set<std::string> targets = {TAG_DATENPAKET, TAG_METADATEN};
    // Kept across elements so that their capacity is reused.
    std::string tag;
    std::string content;
    for (;;) {
        tag.clear();
        content.clear();
        zelk_fehlercode rc = extrahiereDatenAusElement(targets, input, output, content, tag);
        zelk_fehlercode element = ZELK_OK;
        if (tag == TAG_DATENPAKET) {
            element = entschluessleUndDekomprimiereTag(content, output);
        } else if (tag == TAG_METADATEN) {
            element = dekodiereBase64Tag(content, output);
        }
        if (element == ZELK_GLOBAL_OUT_OF_MEMORY) return ZELK_GLOBAL_OUT_OF_MEMORY;
        if (output.bad()) {
            logLine(logger, "kein Speicher verf\374gbar");
            return ZELK_GLOBAL_OUT_OF_MEMORY;
        }
        if (input.eof()) {
            if (rc == ZELK_OK && (decodeFailCount > 0 || base64FailCount > 0)) rc = ZELK_DECODER_PARTIAL;
            return rc;
        }
        if (rc != ZELK_OK) return rc;
    }
}

zelk_fehlercode ZelkXMLDekodierer::dekodierungTadrinLohn(std::iostream& input, std::iostream& output) {
    input.clear();
    input.seekg(0);
    const std::set<std::string> targets = {TAG_NUTZDATEN};
    std::string tag;
    std::string content;
    for (;;) {
        tag.clear();
        content.clear();
        zelk_fehlercode rc = extrahiereDatenAusElement(targets, input, output, content, tag);
        if (tag == TAG_NUTZDATEN &&
            entschluessleUndDekomprimiereTag(content, output) == ZELK_GLOBAL_OUT_OF_MEMORY) {
            return ZELK_GLOBAL_OUT_OF_MEMORY;
        }
        if (output.bad()) {
            logLine(logger, "kein Speicher verf\374gbar");
            return ZELK_GLOBAL_OUT_OF_MEMORY;
        }
        if (input.eof()) {
            if (rc == ZELK_OK && decodeFailCount > 0) rc = ZELK_DECODER_PARTIAL;
            return rc;
        }
        if (rc != ZELK_OK) return rc;
    }
}

zelk_fehlercode ZelkXMLDekodierer::extrahiereDatenAusElement(const std::set<std::string>& targets,
                                                             std::iostream& input, std::iostream& output,
                                                             std::string& content, std::string& tag) const {
    OperationTracer trace(logger, "ZelkXMLDekodierer::extrahiereDatenAusElement()");
    // dekodiere builds the input over a BlockInBuf, whose rest is scanned in place.
    detail::BlockInBuf* in = input.fail() ? nullptr : dynamic_cast<detail::BlockInBuf*>(input.rdbuf());
    if (in == nullptr) {
        logLine(logger, "der Inputstream ist nicht in Ordnung");
        return ZELK_GLOBAL_UNKNOWN;
    }
    std::streambuf* out = output.rdbuf();
    const char* const begin = in->next();
    const char* const end = in->end();
    const char* p = begin;
    // Copies [from, to) to the output at once; a failed write turns it bad.
    auto copy = [&](const char* from, const char* to) {
        const std::streamsize n = to - from;
        if (n > 0 && out->sputn(from, n) != n) output.setstate(std::ios_base::badbit);
    };
    // Every return leaves the input behind what was read.
    auto atEnd = [&] {
        in->skip(static_cast<size_t>(end - begin));
        input.setstate(std::ios_base::eofbit);
        return ZELK_OK;
    };
    try {
        // Character by character: a "<" opens the tag text, every character
        // up to the next ">" joins it, and at the ">" the text is looked up.
        // In between the runs are copied whole; "<" and ">" are searched
        // again only once passed.
        const char* lt = find(p, end, '<');
        const char* gt = find(p, end, '>');
        bool inTag = false;
        for (;;) {
            if (lt < p) lt = find(p, end, '<');
            if (gt < p) gt = find(p, end, '>');
            const char* close;  // the ">" that ends this step
            if (!inTag) {
                const char* q = lt < gt ? lt : gt;
                copy(p, q);
                p = q;
                if (p == end) return atEnd();
                if (*p == '<') {
                    inTag = true;
                    tag.push_back('<');
                    copy(p, p + 1);
                    ++p;
                    continue;
                }
                close = p;  // no tag open: the ">" joins no tag text
            } else {
                if (gt == end) {
                    tag.append(p, end);
                    copy(p, end);
                    p = end;
                    return atEnd();
                }
                tag.append(p, gt + 1);
                close = gt;
            }
            inTag = false;
            if (targets.find(tag) != targets.end()) {
                // The start tag of a target element; its text stays for the caller.
                copy(p, close + 1);
                p = close + 1;
                break;
            }
            if (tag == TAG_NUTZDATENBLOCK && ++anzNDBlock > 1) {
                copy(p, close);
                in->skip(static_cast<size_t>(close + 1 - begin));
                return ZELK_GLOBAL_UNKNOWN;
            }
            tag.clear();
            copy(p, close + 1);
            p = close + 1;
        }
        // The content runs up to the first "</", whatever it holds; the end
        // tag stays in the input for the next scan.
        for (;;) {
            const char* q = find(p, end, '<');
            if (q == end) {
                content.append(p, end);
                return atEnd();
            }
            if (q + 1 < end && q[1] == '/') {
                content.append(p, q);
                in->skip(static_cast<size_t>(q - begin));
                return ZELK_OK;
            }
            content.append(p, q + 1);
            p = q + 1;
        }
    } catch (const std::bad_alloc&) {
        logLine(logger, "kein Speicher verf\374gbar");
        return ZELK_GLOBAL_OUT_OF_MEMORY;
    } catch (...) {
        // A read that failed for another reason than the end of the input.
        input.setstate(std::ios_base::badbit);
        return ZELK_GLOBAL_UNKNOWN;
    }
}

zelk_fehlercode ZelkXMLDekodierer::entschluessleUndDekomprimiereTag(const std::string& content,
                                                                    std::iostream& output) {
    unsigned char* plaintext = nullptr;  // the handle's, back through its freeMem
    unsigned int length = 0;
    zelk_fehlercode rc = entschluessle(content, &plaintext, length);
    if (rc != ZELK_OK) {
        logLine(logger, "Entschl\374sselung des Datenpakets fehlgeschlagen");
        ++decodeFailCount;
    } else {
        detail::BlockOutBuf* out = dynamic_cast<detail::BlockOutBuf*>(output.rdbuf());
        if (out != nullptr) {
            // Inflated straight behind the start tag; a failed element is cut
            // back to it and stays empty.
            OutputSink sink(*out);
            rc = inflateInto(logger, plaintext, length, sink);
            if (rc != ZELK_OK) sink.drop();
            else if (!sink.finish()) output.setstate(std::ios_base::badbit);
        } else {
            std::string text;
            rc = dekomprimiere(plaintext, length, text);
            if (rc == ZELK_OK) output.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        if (rc != ZELK_OK) {
            logLine(logger, "Dekomprimierung des Datenpakets fehlgeschlagen");
            ++decodeFailCount;
        }
    }
    cert->freeMem(&plaintext);
    return rc;
}

zelk_fehlercode ZelkXMLDekodierer::entschluessle(const std::string& content, unsigned char** plaintext,
                                                 unsigned int& plaintextLength) const {
    OperationTracer trace(logger, "ZelkXMLDekodierer::entschluessle()");
    try {
        if (content.size() > std::numeric_limits<unsigned int>::max()) throw std::length_error("content");
        unsigned long rc = cert->decrypt(pin, reinterpret_cast<const unsigned char*>(content.data()),
                                         static_cast<unsigned int>(content.size()), plaintext, &plaintextLength);
        if (rc != 0) {
            logLine(logger, "Entschluesseln durch Zertifikat fehlgeschlagen!", static_cast<long>(rc));
            return static_cast<zelk_fehlercode>(rc);
        }
    } catch (...) {
        logLine(logger, "Ausnahme aufgetreten in entschluessle()");
        return ZELK_GLOBAL_UNKNOWN;
    }
    return ZELK_OK;
}

zelk_fehlercode ZelkXMLDekodierer::dekomprimiere(unsigned char* data, unsigned int length, std::string& text) const {
    TextSink sink(text);
    return inflateInto(logger, data, length, sink);
}

zelk_fehlercode ZelkXMLDekodierer::dekodiereBase64Tag(const std::string& content, std::iostream& output) {
    zelk_fehlercode rc;
    detail::BlockOutBuf* out = dynamic_cast<detail::BlockOutBuf*>(output.rdbuf());
    const size_t size = decodedSize(content.size());
    char* at = out != nullptr && size < std::numeric_limits<size_t>::max() ? out->reserve(size + 1) : nullptr;
    if (at != nullptr) {
        // Decoded straight into the output; the bytes count up to the first
        // zero byte, as in a zero-filled buffer read as text.
        OperationTracer trace(logger, "ZelkXMLDekodierer::dekodiereBase64()");
        size_t decoded = 0;
        rc = decodeBase64Into(logger, content, reinterpret_cast<unsigned char*>(at), decoded);
        if (rc == ZELK_OK) {
            const void* zero = std::memchr(at, '\0', decoded);
            out->commit(zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - at) : decoded);
        }
    } else {
        // Decoded apart when the output has no room for it (or is not ours).
        // A buffer that cannot be had ends the decode as a lack of memory,
        // which is no Base64 failure; a text the output cannot take turns the
        // output bad.
        char* decoded = nullptr;  // new[], ours
        rc = dekodiereBase64(content, &decoded);
        if (rc == ZELK_OK) output.write(decoded, static_cast<std::streamsize>(std::strlen(decoded)));
        delete[] decoded;
        if (rc == ZELK_GLOBAL_OUT_OF_MEMORY) return rc;
    }
    if (rc != ZELK_OK) {
        logLine(logger, "base64-Dekodierung der Metadaten fehlgeschlagen");
        ++base64FailCount;
    }
    return rc;
}

zelk_fehlercode ZelkXMLDekodierer::dekodiereBase64(const std::string& text, char** decoded) const {
    OperationTracer trace(logger, "ZelkXMLDekodierer::dekodiereBase64()");
    size_t size = decodedSize(text.size());
    char* buffer = size < std::numeric_limits<size_t>::max() ? new (std::nothrow) char[size + 1] : nullptr;
    if (buffer == nullptr) {
        logLine(logger, "kein Speicher verf\374gbar");
        return ZELK_GLOBAL_OUT_OF_MEMORY;
    }
    std::memset(buffer, 0, size + 1);
    *decoded = buffer;
    size_t count = 0;
    return decodeBase64Into(logger, text, reinterpret_cast<unsigned char*>(buffer), count);
}

}  // namespace zelkcrypt
}  // namespace zelk
