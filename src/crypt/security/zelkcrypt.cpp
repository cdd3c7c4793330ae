// ZelkCrypt: class frame and the PKCS#7 envelopes.
#include <zelkcrypt/zelkcrypt.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <zelkcrypt/res.h>
#include <zelkutil/einstellungen.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/files.h>
#include <zelkutil/text.h>

#include "crypt/security/zelkcrypt_res.h"
#include "crypt/security/diagnosticdump.h"
#include "crypt/security/logtext.h"

namespace zelk {
namespace zelkcrypt {

namespace {

const char kClass[] = "ZelkCrypt";
const char kCategory[] = "zelk.security.crypt";
const char kCtxStream[] = "P7decrypt";
const char kCtxFile[] = "P7decrypt(file)";
const char kCtxMem[] = "P7decrypt(mem)";
const char kEnd[] = "beendet";
const int kCopyChunk = 4096;

bool tracing(const Logger* l) { return l != nullptr && l->isTraceEnabled(); }

// The one place that tests for a missing logger, so the methods below can log without asking.
// Unlike the tracing() lines, these do not depend on the trace level.
void logLine(Logger* logger, const char* context, long value, const std::string& message, long code = LOG_NO_VALUE) {
    if (logger != nullptr) logger->log(context, value, message.c_str(), code);
}

// Only the PIN's length is ever logged.
long pinLength(const char* pin) { return pin == nullptr ? 0 : static_cast<long>(std::strlen(pin)); }

// The stream to read or write the PKCS#7 object through: base itself for DER
// and PEM, a Base64 filter pushed on base for every other value. NULL when the
// filter cannot be made.
BIO* attachPkcs7EncodingFilter(BIO* base, PKCS7_ENCODING encoding, Logger* logger) {
    // The PEM routines do their own Base64, so a filter here would encode the data twice.
    if (encoding == PKCS7_ENCODING_DER || encoding == PKCS7_ENCODING_PEM) return base;
    BIO* b64 = BIO_new(BIO_f_base64());
    if (b64 == nullptr) {
        if (logger != nullptr)
            logger->log("attachPkcs7EncodingFilter()", LOG_NO_VALUE,
                        "Nicht genuegend Speicher um ein neues BIO-Objekt anzulegen", LOG_NO_VALUE);
        return nullptr;
    }
    // Without this flag the filter writes line breaks and expects them when reading; with it the
    // whole text is one line.
    if (encoding == PKCS7_ENCODING_BASE64_ONELINE) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    // BIO_push returns the filter, now the top of the chain; reads and writes must go through it,
    // not through base.
    return BIO_push(b64, base);
}

// Pops and frees a filter that attachPkcs7EncodingFilter put on base; base stays open.
void detachPkcs7EncodingFilter(BIO* base, BIO* top) {
    // Covers both cases without a filter: none could be made, or base itself served as the stream.
    if (top == nullptr || top == base) return;
    // Unlinking comes before freeing, so that base no longer refers to a freed filter and remains
    // usable by its owner.
    BIO_pop(top);
    BIO_free(top);
}

// The caller owns the returned object. A null stream gives NULL, so a failed filter needs no test
// of its own and shows up as an unreadable PKCS#7 object.
PKCS7* readPkcs7(BIO* stream, PKCS7_ENCODING encoding) {
    if (stream == nullptr) return nullptr;
    if (encoding == PKCS7_ENCODING_PEM) return PEM_read_bio_PKCS7(stream, nullptr, nullptr, nullptr);
    return d2i_PKCS7_bio(stream, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame

ZelkCrypt::ZelkCrypt(const ZelkOpenSSL* s) : session(s), ownsSession(false), logger(Logger::getInstance(kCategory)) {
    if (tracing(logger)) logger->constructorBegin(kClass);
    // Without a session from the caller the object makes its own and deletes it later. A session
    // passed in is only borrowed and must outlive this object and its copies.
    if (session == nullptr) {
        session = new ZelkOpenSSL();
        ownsSession = true;
    }
    if (tracing(logger)) logger->constructorEnd(kClass);
}

// An owned session is duplicated, so that each object deletes its own; a borrowed one is shared by
// pointer and stays borrowed in the copy.
ZelkCrypt::ZelkCrypt(const ZelkCrypt& other)
    : session(other.ownsSession && other.session != nullptr ? new ZelkOpenSSL(*other.session) : other.session),
      ownsSession(other.ownsSession && other.session != nullptr),
      logger(other.logger) {}

ZelkCrypt& ZelkCrypt::operator=(const ZelkCrypt& other) {
    // On self-assignment the code below would delete the session that other still refers to.
    if (this == &other) return *this;
    // Build the new session first: nothing is lost when that throws.
    const ZelkOpenSSL* s =
        other.ownsSession && other.session != nullptr ? new ZelkOpenSSL(*other.session) : other.session;
    // Must follow the creation of s, and must test the old ownsSession before it is overwritten; a
    // borrowed session is left to its owner.
    if (ownsSession) delete session;
    session = s;
    ownsSession = other.ownsSession && other.session != nullptr;
    logger = other.logger;
    return *this;
}

ZelkCrypt::~ZelkCrypt() {
    if (tracing(logger)) logger->destructorBegin(kClass);
    if (ownsSession && session != nullptr) delete session;
    if (tracing(logger)) logger->destructorEnd(kClass);
}

// ---------------------------------------------------------------------------
// Encryption

int ZelkCrypt::P7_envelopedEncrypt(const std::string& inPath, const std::string& outPath,
                                   const std::string& certPath, CERT_ENCODING certEncoding,
                                   PKCS7_ENCODING encoding, unsigned char**, unsigned int*) {
    ZelkKey key(session);
    // The Res holders free what they hold on every return below, which is why the error paths can
    // simply return their code.
    Res<ResTypeOpensslX509Ptr> cert(key.readX509(certPath, certEncoding));
    if (cert.get() == nullptr) return P7ENC_CERT;

    Res<ResTypeOpensslBIOPtr> input(BIO_new_file(inPath.c_str(), "rb"));
    if (input.get() == nullptr) return P7ENC_INPUT;

    // The order of the next steps is fixed by OpenSSL: the type creates the enveloped structure
    // that cipher and recipient are stored in, and PKCS7_dataInit needs both to make the content
    // key and encrypt it for the recipient.
    Res<ResTypeOpensslPKCS7Ptr> p7(PKCS7_new());
    if (p7.get() == nullptr || !PKCS7_set_type(p7.get(), NID_pkcs7_enveloped)) return P7ENC_PKCS7;

    const EVP_CIPHER* cipher = EVP_des_ede3_cbc();
    if (cipher == nullptr || !PKCS7_set_cipher(p7.get(), cipher)) return P7ENC_CIPHER;

    // Recipient info owned by p7: issuer and serial, key encrypted with the
    // certificate's RSA key (PKCS#1 v1.5).
    if (PKCS7_add_recipient(p7.get(), cert.get()) == nullptr) return P7ENC_RECIPIENT;

    // Random content key and IV; a cipher stream over a memory stream.
    Res<ResTypeOpensslBIOChainPtr> content(PKCS7_dataInit(p7.get(), nullptr));
    if (content.get() == nullptr) return P7ENC_DATAINIT;

    // An input read error or a short write must not yield an envelope of
    // truncated content.
    unsigned char buffer[kCopyChunk];
    for (;;) {
        // Zero is the end of the file and a negative value a read error. An empty input therefore
        // leaves the loop at once and still gives a valid envelope of empty content.
        int n = BIO_read(input.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 || BIO_write(content.get(), buffer, n) != n) {
            // The buffer holds plaintext, so it is wiped on this way out as well as after the
            // loop.
            OPENSSL_cleanse(buffer, sizeof buffer);
            return P7ENC_COPY;
        }
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    // The flush makes the cipher stream write its last, padded block. With 8-byte blocks, 10 bytes
    // of input become 16 bytes of ciphertext; without the flush the final block would be absent
    // from the envelope.
    if (BIO_flush(content.get()) <= 0) return P7ENC_COPY;

    // Moves the ciphertext from the memory stream into p7; until then the object has no encrypted
    // content to write.
    if (!PKCS7_dataFinal(p7.get(), content.get())) return P7ENC_DATAFINAL;

    // Opening with "wb" empties an existing file, so it waits until the envelope is complete: a
    // failure in an earlier step leaves the old file as it was.
    Res<ResTypeOpensslBIOPtr> output(BIO_new_file(outPath.c_str(), "wb"));
    if (output.get() == nullptr) return P7ENC_OUTPUT;

    // Stands for a filter that could not be made, a failed write and a failed flush alike; only
    // full success replaces it.
    int result = P7ENC_WRITE;
    BIO* top = attachPkcs7EncodingFilter(output.get(), encoding, logger);
    if (top != nullptr) {
        int written = encoding == PKCS7_ENCODING_PEM ? PEM_write_bio_PKCS7(top, p7.get()) : i2d_PKCS7_bio(top, p7.get());
        // A failed flush loses the tail of the file.
        if (written == 1 && BIO_flush(top) > 0) result = 0;
    }
    // Has to run before output is released, since the filter is not owned by a Res holder and is
    // still linked to the file stream.
    detachPkcs7EncodingFilter(output.get(), top);
    return result;
}

// ---------------------------------------------------------------------------
// Decryption

int ZelkCrypt::P7_envelopedDecrypt(BIO* in, BIO* out, const std::string& p12Path, const char* pin,
                                   PKCS7_ENCODING encoding, unsigned char**, unsigned int*) {
    logLine(logger, kCtxStream, pinLength(pin), p12Path);

    // The PIN test below reads the oldest queued error: it must be one of this
    // call, not one the host or an earlier call left behind.
    session->readOpenSSLErrorStack();

    ZelkKey key(session);
    Res<ResTypeOpensslPKCS12Ptr> p12(key.readP12(p12Path));
    logLine(logger, kCtxStream, LOG_NO_VALUE, getFormattedString(100, "PKCS#12 0x%s", pointerText(p12.get()).c_str()));

    // Both start as null, so that the holders below receive null when the parse is skipped. After
    // a successful parse the key and certificate belong to this method, and the holders free them.
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    bool parsed = p12.get() != nullptr && PKCS12_parse(p12.get(), pin, &rawKey, &rawCert, nullptr) == 1;
    Res<ResTypeOpensslEVP_PKEYPtr> pkey(rawKey);
    Res<ResTypeOpensslX509Ptr> cert(rawCert);
    logLine(logger, kCtxStream, LOG_NO_VALUE,
            getFormattedString(100, "Zertifikat 0x%s, Schluessel 0x%s", pointerText(cert.get()).c_str(),
                               pointerText(pkey.get()).c_str()));

    int result;
    if (!parsed) {
        // Covers a key store that could not be read as well as one that could not be parsed; only
        // a MAC failure is singled out below as a wrong PIN.
        result = P7DEC_P12;
        // Without a PKCS#12 object no PIN was tried, so the queue can say nothing about it.
        if (p12.get() != nullptr) {
            // Only the oldest entry is taken; the rest stays for the session.
            unsigned long e = ERR_get_error();
            if (ERR_GET_LIB(e) == ERR_LIB_PKCS12 && ERR_GET_REASON(e) == PKCS12_R_MAC_VERIFY_FAILURE)
                result = P7DEC_WRONG_PIN;
        }
    } else {
        // A null input stream gives a null top, which readPkcs7 turns into a null object, so the
        // result is P7DEC_PKCS7.
        BIO* top = in == nullptr ? nullptr : attachPkcs7EncodingFilter(in, encoding, logger);
        Res<ResTypeOpensslPKCS7Ptr> p7(readPkcs7(top, encoding));
        // The object is fully in memory by now; the caller's stream gets its filter removed before
        // any outcome is examined.
        detachPkcs7EncodingFilter(in, top);
        logLine(logger, kCtxStream, encoding, getFormattedString(100, "PKCS#7 0x%s", pointerText(p7.get()).c_str()));

        if (p7.get() == nullptr) {
            session->readOpenSSLErrorStack();
            result = P7DEC_PKCS7;
        } else if (pkey.get() != nullptr && out != nullptr && PKCS7_decrypt(p7.get(), pkey.get(), cert.get(), out, 0) == 1 &&
                   BIO_flush(out) > 0) {
            result = 0;
        } else {
            // Also a key store without a private key, or plaintext not flushed out.
            session->readOpenSSLErrorStack();
            result = P7DEC_DECRYPT;
        }
    }
    logLine(logger, kCtxStream, LOG_NO_VALUE, kEnd, result);
    return result;
}

int ZelkCrypt::P7_envelopedDecrypt(const std::string& inPath, const std::string& outPath,
                                   const std::string& p12Path, const char* pin, PKCS7_ENCODING encoding,
                                   unsigned char**, unsigned int*) {
    logLine(logger, kCtxFile, pinLength(pin), p12Path);

    // The input is opened first, so a missing input file does not cause the output file to be
    // created or emptied.
    Res<ResTypeOpensslBIOPtr> input(BIO_new_file(inPath.c_str(), "rb"));
    if (input.get() == nullptr) {
        logLine(logger, kCtxFile, LOG_NO_VALUE, inPath + " oeffnen: FEHLER");
        return P7DEC_INPUT;
    }
    logLine(logger, kCtxFile, LOG_NO_VALUE, inPath + " oeffnen: OK");

    Res<ResTypeOpensslBIOPtr> output(BIO_new_file(outPath.c_str(), "wb"));
    if (output.get() == nullptr) {
        logLine(logger, kCtxFile, LOG_NO_VALUE, outPath + " oeffnen: FEHLER");
        return P7DEC_OUTPUT;
    }
    logLine(logger, kCtxFile, LOG_NO_VALUE, outPath + " oeffnen: OK");

    // The stream overload does the actual work and flushes the output itself, so its code already
    // covers plaintext that could not be written.
    int result = P7_envelopedDecrypt(input.get(), output.get(), p12Path, pin, encoding, nullptr, nullptr);
    // Closes both files before the final log line; the holders would otherwise do so only on
    // return.
    output.reset();
    input.reset();
    logLine(logger, kCtxFile, LOG_NO_VALUE, kEnd, result);
    return result;
}

int ZelkCrypt::P7_envelopedDecrypt(const unsigned char* data, unsigned int dataLength, unsigned char** result,
                                   unsigned int* resultLength, const std::string& p12Path, const char* pin,
                                   PKCS7_ENCODING encoding, unsigned char**, unsigned int*) {
    logLine(logger, kCtxMem, pinLength(pin), p12Path);

    // A length beyond int would make the memory stream measure the data itself.
    Res<ResTypeOpensslBIOPtr> input(dataLength <= static_cast<unsigned int>(INT_MAX) && data != nullptr
                                        ? BIO_new_mem_buf(data, static_cast<int>(dataLength))
                                        : nullptr);
    // Reached for null data, for a length above INT_MAX and when the stream cannot be made. Data
    // of length 0 passes this test and fails later, as it contains no PKCS#7 object.
    if (input.get() == nullptr) {
        logLine(logger, kCtxMem, LOG_NO_VALUE,
                getFormattedString(100, "Eingabe 0x%s (%d): kein Eingabestrom", pointerText(data).c_str(),
                                   static_cast<int>(dataLength)));
        return P7DEC_INPUT;
    }
    logLine(logger, kCtxMem, LOG_NO_VALUE,
            getFormattedString(100, "Eingabe 0x%s (%d)", pointerText(data).c_str(), static_cast<int>(dataLength)));

    // Without somewhere to put the result there is no output.
    Res<ResTypeOpensslBIOPtr> output(result != nullptr && resultLength != nullptr ? BIO_new(BIO_s_mem()) : nullptr);
    // Tested before any decryption. From here on both result pointers are known to be non-null, so
    // the code below writes through them without asking again.
    if (output.get() == nullptr) {
        logLine(logger, kCtxMem, LOG_NO_VALUE,
                getFormattedString(100, "Ausgabe 0x%s: kein Ausgabestrom", pointerText(nullptr).c_str()));
        input.reset();
        return P7DEC_OUTPUT;
    }
    logLine(logger, kCtxMem, LOG_NO_VALUE,
            getFormattedString(100, "Ausgabe 0x%s", pointerText(output.get()).c_str()));

    int rc = P7_envelopedDecrypt(input.get(), output.get(), p12Path, pin, encoding, nullptr, nullptr);

    // Receives a pointer into the memory stream, not a copy. It is valid only until output is
    // reset, so copying and wiping both have to come before that.
    char* bytes = nullptr;
    long length = BIO_get_mem_data(output.get(), &bytes);
    if (length < 0) length = 0;
    // At least one byte, so that an empty result is still a buffer to free.
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
    // The buffer comes from malloc and passes to the caller, who releases it with free. It is
    // handed over whatever rc says, so a caller must free it after a failed decryption too.
    if (buffer == nullptr) {
        *result = nullptr;
        *resultLength = 0;
        // An earlier error code is kept, as it names the first cause.
        if (rc == 0) rc = P7DEC_OUTPUT;  // the plaintext cannot be handed out
    } else {
        // Skipped for an empty result, where bytes may be null; the caller then gets a one-byte
        // buffer and the length 0.
        if (length > 0) std::memcpy(buffer, bytes, static_cast<size_t>(length));
        *result = buffer;
        *resultLength = static_cast<unsigned int>(length);
    }

    // Diagnostic dump of this call's result, when configured.
    if (buffer != nullptr) writeDiagnosticDump(logger, kCtxMem, buffer, static_cast<unsigned>(length));

    // The plaintext copy in the memory stream is wiped before it is freed.
    if (length > 0) OPENSSL_cleanse(bytes, static_cast<size_t>(length));
    output.reset();
    input.reset();
    logLine(logger, kCtxMem, LOG_NO_VALUE, kEnd, rc);
    return rc;
}

// ---------------------------------------------------------------------------
// Recipient list and code mapping

int ZelkCrypt::P7_parseReceivers(const std::string& path, std::list<std::string>& receivers,
                                 PKCS7_ENCODING encoding) {
    // Cleared before anything can fail, so entries from an earlier call never survive an error
    // return.
    receivers.clear();
    Res<ResTypeOpensslBIOPtr> file(BIO_new_file(path.c_str(), "rb"));
    if (file.get() == nullptr) return P7RCV_OPEN;

    BIO* top = attachPkcs7EncodingFilter(file.get(), encoding, logger);
    Res<ResTypeOpensslPKCS7Ptr> p7(readPkcs7(top, encoding));
    detachPkcs7EncodingFilter(file.get(), top);
    // The type has to be tested before d is read: d is a union, and d.enveloped has meaning only
    // for the enveloped type.
    if (p7.get() == nullptr || OBJ_obj2nid(p7.get()->type) != NID_pkcs7_enveloped ||
        p7.get()->d.enveloped == nullptr)
        return P7RCV_PKCS7;

    // The list belongs to p7 and is not freed here. A null list counts as -1 entries, so the loop
    // does not run.
    STACK_OF(PKCS7_RECIP_INFO)* infos = p7.get()->d.enveloped->recipientinfo;
    for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(infos); ++i) {
        PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(infos, i);
        if (ri == nullptr || ri->issuer_and_serial == nullptr) continue;
        // What is read is the serialNumber attribute in the issuer's name, not the certificate's
        // serial number next to it. An issuer without that attribute gives -1 and is left out;
        // text beyond 1023 bytes is cut. Entries keep the order of the envelope, and two
        // recipients with the same issuer give two equal entries.
        char text[1024];
        if (X509_NAME_get_text_by_NID(ri->issuer_and_serial->issuer, NID_serialNumber, text, sizeof text) >= 0)
            receivers.push_back(std::string(text));  // up to its first zero byte
    }
    // Success means the envelope could be read; the list may still be empty.
    return 0;
}

// Each code the P7_envelopedDecrypt overloads return has its own case here; a new one needs a case
// too, or callers see only ZELK_GLOBAL_UNKNOWN.
unsigned long ZelkCrypt::MapP7FehlerAufZelkFehler(unsigned long code) {
    switch (code) {
    case 0:
        return 0;
    case P7DEC_P12:
        return ZELK_CRYPT_KEYSTORE_ACCESS;
    // Both stream failures share one library code, so the difference between input and output is
    // lost from here on.
    case P7DEC_INPUT:
    case P7DEC_OUTPUT:
        return ZELK_CRYPT_NO_MEMORY;
    case P7DEC_PKCS7:
        return ZELK_CRYPT_NO_PKCS7;
    case P7DEC_DECRYPT:
        return ZELK_CRYPT_DECRYPT_FAILED;
    case P7DEC_WRONG_PIN:
        return ZELK_CRYPT_WRONG_PIN;
    default:
        break;
    }
    // Only unmapped codes get this far. The log line keeps the number in hex, for example 0x1f for
    // 31, because the returned value no longer tells it.
    Logger* l = Logger::getInstance(kCategory);
    if (l != nullptr)
        l->log("ZelkCrypt::MapP7FehlerAufZelkFehler()", LOG_NO_VALUE,
               getFormattedString(128, "Mapping fuer Fehlercode 0x%lx nicht definiert", code).c_str(), LOG_NO_VALUE);
    return ZELK_GLOBAL_UNKNOWN;
}

}  // namespace zelkcrypt
}  // namespace zelk
