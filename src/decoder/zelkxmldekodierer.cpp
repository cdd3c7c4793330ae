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
const size_t INFLATE_CHUNK = 5000;

void logLine(Logger* logger, const std::string& message, long code = LOG_NO_VALUE) {
    if (logger != nullptr) logger->log(LOG_CONTEXT, LOG_NO_VALUE, message, code);
}

// Data that the inflater refuses may be UNIX-compress: the token library's
// decompressor replaces the text with its output (or a copy of data that is
// not compressed at all).
zelk_fehlercode decompressByToken(Logger* logger, const unsigned char* data, unsigned int length, std::string& text) {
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
        // What the inflater had appended is dropped.
        text.clear();
        if (outputLength > 0) text.assign(reinterpret_cast<const char*>(output.get()), static_cast<size_t>(outputLength));
        return ZELK_OK;
    } catch (...) {
        logLine(logger, "Ausnahme aufgetreten in qvantDecompress()");
        return ZELK_GLOBAL_UNKNOWN;
    }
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
    char* text = outBuf.release();
    char* buffer = static_cast<char*>(std::realloc(text, length + 1));
    if (buffer == nullptr) {
        std::free(text);
        logLine(logger, "kein Speicher verf\374gbar");
        return ZELK_GLOBAL_OUT_OF_MEMORY;
    }
    const void* zero = length > 0 ? std::memchr(buffer, '\0', length) : nullptr;
    size_t kept = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - buffer) : length;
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
    if (input.fail()) {
        logLine(logger, "der Inputstream ist nicht in Ordnung");
        return ZELK_GLOBAL_UNKNOWN;
    }
    using traits = std::char_traits<char>;
    // Straight on the buffers: one character at a time without a stream
    // sentry per character.
    std::streambuf* in = input.rdbuf();
    std::streambuf* out = output.rdbuf();
    try {
        bool inTag = false;
        for (;;) {
            traits::int_type next = in->sbumpc();
            if (traits::eq_int_type(next, traits::eof())) {
                input.setstate(std::ios_base::eofbit);
                return ZELK_OK;
            }
            char c = traits::to_char_type(next);
            if (c == '<') {
                inTag = true;
                tag.push_back(c);
            } else if (inTag) {
                tag.push_back(c);
            }
            bool target = false;
            if (c == '>') {
                inTag = false;
                if (targets.find(tag) != targets.end()) {
                    target = true;
                } else {
                    if (tag == TAG_NUTZDATENBLOCK && ++anzNDBlock > 1) return ZELK_GLOBAL_UNKNOWN;
                    tag.clear();
                }
            }
            if (traits::eq_int_type(out->sputc(c), traits::eof())) output.setstate(std::ios_base::badbit);
            if (target) break;
        }
        // The content runs up to the first "</", whatever it holds; the end
        // tag stays in the input for the next scan.
        for (;;) {
            traits::int_type next = in->sbumpc();
            if (traits::eq_int_type(next, traits::eof())) {
                input.setstate(std::ios_base::eofbit);
                return ZELK_OK;
            }
            char c = traits::to_char_type(next);
            if (c == '<' && traits::eq_int_type(in->sgetc(), traits::to_int_type('/'))) {
                if (traits::eq_int_type(in->sputbackc(c), traits::eof())) {
                    input.setstate(std::ios_base::badbit);
                    return ZELK_GLOBAL_UNKNOWN;
                }
                return ZELK_OK;
            }
            content.push_back(c);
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
        std::string text;
        rc = dekomprimiere(plaintext, length, text);
        if (rc == ZELK_OK) {
            output.write(text.data(), static_cast<std::streamsize>(text.size()));
        } else {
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
    OperationTracer trace(logger, "ZelkXMLDekodierer::dekomprimiere()");
    std::unique_ptr<Inflater> inflater;
    try {
        inflater.reset(new Inflater());
        inflater->setInput(data, length);
        if (inflater->getState() != Inflater::READY) {
            logLine(logger, "Der Dekomprimierer konnte nicht angelegt werden");
            return ZELK_GLOBAL_UNKNOWN;
        }
        unsigned char chunk[INFLATE_CHUNK];
        unsigned long long total = 0;
        while (inflater->getState() != Inflater::FINISHED) {
            size_t produced = inflater->inflate(chunk, sizeof chunk);
            text.append(reinterpret_cast<const char*>(chunk), produced);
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
        return decompressByToken(logger, data, length, text);
    } catch (const ZelkIllegalStateException& e) {
        logLine(logger,
                std::string("Ausnahme (ZelkIllegalStateException) aufgetreten in dekomprimiere(): ") + e.what());
        return ZELK_GLOBAL_UNKNOWN;
    } catch (...) {
        logLine(logger, "Ausnahme aufgetreten in dekomprimiere()");
        return ZELK_GLOBAL_UNKNOWN;
    }
}

zelk_fehlercode ZelkXMLDekodierer::dekodiereBase64Tag(const std::string& content, std::iostream& output) {
    char* decoded = nullptr;  // new[], ours
    zelk_fehlercode rc = dekodiereBase64(content, &decoded);
    if (rc == ZELK_OK) {
        output.write(decoded, static_cast<std::streamsize>(std::strlen(decoded)));
    } else {
        logLine(logger, "base64-Dekodierung der Metadaten fehlgeschlagen");
        ++base64FailCount;
    }
    delete[] decoded;
    return rc;
}

zelk_fehlercode ZelkXMLDekodierer::dekodiereBase64(const std::string& text, char** decoded) const {
    OperationTracer trace(logger, "ZelkXMLDekodierer::dekodiereBase64()");
    size_t length = text.size();
    size_t rounded = length % 4 == 0 ? length : length - length % 4 + 4;
    size_t size = BaseDecode::Base64DecodeGetLength(rounded);
    char* buffer = size < std::numeric_limits<size_t>::max() ? new (std::nothrow) char[size + 1] : nullptr;
    if (buffer == nullptr) {
        logLine(logger, "kein Speicher verf\374gbar");
        return ZELK_GLOBAL_OUT_OF_MEMORY;
    }
    std::memset(buffer, 0, size + 1);
    *decoded = buffer;
    try {
        BaseDecode::Base64Decode(reinterpret_cast<unsigned char*>(buffer), text.data(), length);
    } catch (const std::runtime_error& e) {
        logLine(logger, std::string("Ausnahme aufgetreten in dekodiereBase64(): ") + e.what());
        return ZELK_GLOBAL_UNKNOWN;
    }
    return ZELK_OK;
}

}  // namespace zelkcrypt
}  // namespace zelk
