// QVantorAdapter: token operations, XML signing, error mapping.
#include <zelkcrypt/qvantoradapter.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <qvantor/qvantor.h>
#include <zelkutil/text.h>

#include "crypt/security/diagnosticdump.h"
#include "token/qvantoradapterimpl.h"
#include "token/qvantorlogadapter.h"

namespace zelk {
namespace zelkcrypt {

// Stays null until the first getInstance and is null again after teardown, so a null value means
// only that no adapter exists at the moment.
QVantorAdapter* QVantorAdapter::instance = nullptr;

namespace token {

// The record belongs to the load-time objects, not to the adapter, so the token closes that run
// during teardown can still log through it.
const qvantLogRecord* bridge() { return load::qvantorLogAdapter.handle(); }

int pinLength(const char* pin) { return pin != nullptr ? static_cast<int>(std::strlen(pin)) : -1; }


// The token is widened to pointer width before the cast, because an int may be narrower than a
// pointer. Widening keeps the sign, so token -1 becomes an address with all bits set.
std::string tokenText(int token) {
    return pointerText(reinterpret_cast<const void*>(static_cast<std::intptr_t>(token)));
}

}  // namespace token

using token::bridge;
using token::pinLength;
using token::pointerText;
using token::tokenText;

namespace {

constexpr int kErrorTextSize = 1024;

// The library's message after a call: its buffer, NUL-terminated whatever it left.
struct ErrorText {
    char text[kErrorTextSize];
    // Zeroing first means that get() returns an empty string when a library call fails without
    // writing a message.
    ErrorText() { std::memset(text, 0, sizeof text); }
    const char* get() {
        // A message that fills all 1024 bytes loses its last one here, which is the price of a
        // certain terminator.
        text[kErrorTextSize - 1] = '\0';
        return text;
    }
};

// Spares callers the null test on the logger. The message argument is still built before the call,
// so methods that format a longer text mostly test the logger themselves and skip the formatting
// when there is none.
void logLine(Logger* logger, const char* context, long value, const std::string& message, long code) {
    if (logger != nullptr) logger->log(context, value, message, code);
}

}  // namespace

QVantorAdapter::QVantorAdapter() : logger(Logger::getInstance("zelk.crypt.qvantor")) {
    if (logger != nullptr) logger->log("qvantor: version", LOG_NO_VALUE, qvantGetVersion(), LOG_NO_VALUE);
}

QVantorAdapter::~QVantorAdapter() {}

// Copies the borrowed logger pointer, the one member set in the constructor. Both adapters then
// log to the same logger and neither has to release it.
QVantorAdapter& QVantorAdapter::operator=(const QVantorAdapter& other) {
    logger = other.logger;
    return *this;
}

// The teardown at unload or exit; the only place the adapter is deleted.
void QVantorAdapter::teardown() {
    // Deleting null does nothing, so this also works when no adapter was ever created. Pointers
    // handed out by getInstance are invalid afterwards. Resetting the static keeps a second
    // teardown from deleting twice.
    delete instance;
    instance = nullptr;
}

// Builds the adapter on the first call and returns that same object until teardown. The allocation
// does not throw: when memory runs out the result is null and the next call tries again, so
// callers have to test it.
const QVantorAdapter* QVantorAdapter::getInstance() {
    // Deleted by the library's load-time teardown (loadorder.cpp), after the
    // handle table.
    if (instance == nullptr) instance = new (std::nothrow) QVantorAdapter();
    return instance;
}

// Turns a library result into a fehlercode; every operation of the adapter ends here unless it
// returns early. Callers cast a signed rc to unsigned long, so a negative one becomes a huge
// number, passes all ranges and ends in the default branch.
zelk_fehlercode QVantorAdapter::MapQvantorFehlerAufZelkFehler(unsigned long code) {
    if (code == 0) return ZELK_OK;
    // Codes 1 to 27 keep their number as an offset: 5 becomes ZELK_CRYPT_TOKEN_BASE + 5. The codes
    // above that have no such regular counterpart and are chosen one by one.
    if (code <= 27) return static_cast<zelk_fehlercode>(ZELK_CRYPT_TOKEN_BASE + static_cast<int>(code));
    switch (code) {
        case 28:
        case 29:
        case 30:
            return ZELK_GLOBAL_UNKNOWN;
        case 31:
            return ZELK_CRYPT_TOKEN_31;
        case 32:
            return ZELK_CRYPT_NO_PKCS7;
        case 33:
        case 34:
        case 35:
            return ZELK_CRYPT_DECRYPT_FAILED;
        case 36:
        case 37:
        case 38:
            return ZELK_GLOBAL_UNKNOWN;
        default:
            break;
    }
    // Reached for codes above 38, including the 1000 that signXML is left with when its attempts
    // are used up. The cast back to long lets a negative rc appear in the log as it was, -1 again
    // as -1.
    logLine(Logger::getInstance("zelk.crypt.qvantor"), "QVantorAdapter::MapQvantorFehlerAufZelkFehler", LOG_NO_VALUE,
            "Unerwarteter qVantor Fehlercode", static_cast<long>(code));
    return ZELK_GLOBAL_UNKNOWN;
}

// Opens the token at path and fills token and info through the library. Both are read back only
// for the success message, after rc == 0, since their content after a failure is not relied on.
// The token value is what the other operations take, until close.
zelk_fehlercode QVantorAdapter::init(int* token, int* info, const std::string& path) const {
    static const char ctx[] = "qvantor: init";
    ErrorText err;
    logLine(logger, ctx, LOG_NO_VALUE, path, LOG_NO_VALUE);
    int rc = qvantGetToken(token, info, path.c_str(), err.text, kErrorTextSize, bridge());
    if (logger != nullptr) {
        if (rc == 0) {
            logger->log(ctx, LOG_NO_VALUE,
                        getFormattedString(256, "Token 0x%s erfolgreich initialisiert (Info %d).",
                                           tokenText(*token).c_str(), *info),
                        0);
        } else {
            logger->log(ctx, LOG_NO_VALUE, err.get(), rc);
        }
    }
    return MapQvantorFehlerAufZelkFehler(static_cast<unsigned long>(rc));
}

// The release call takes no error buffer, so the log carries fixed texts, and the library's code
// tells failures apart.
zelk_fehlercode QVantorAdapter::close(int token) const {
    static const char ctx[] = "qvantor: close";
    if (logger != nullptr) {
        logger->log(ctx, LOG_NO_VALUE, getFormattedString(128, "Token 0x%s wird geschlossen.", tokenText(token).c_str()),
                    LOG_NO_VALUE);
    }
    int rc = qvantReleaseToken(token, bridge());
    if (rc == 0) {
        logLine(logger, ctx, LOG_NO_VALUE, "Token erfolgreich geschlossen", 0);
    } else {
        logLine(logger, ctx, LOG_NO_VALUE, "Fehler beim Schliessen des Tokens", rc);
    }
    return MapQvantorFehlerAufZelkFehler(static_cast<unsigned long>(rc));
}

// Signs xml and replaces signedXml only on success; after a failure the caller's string is
// unchanged. The PIN goes to the library, while the log gets only its length.
zelk_fehlercode QVantorAdapter::signXML(const std::string& operation, int token, const char* pin,
                                        const std::string& xml, std::string& signedXml) const {
    static const char ctx[] = "qvantor: sign";
    const std::string op = tolower(operation);
    // The index selects both the log word and the reference XPath, so kindText and REFERENCE_XPATH
    // must keep the same order. "Send-Auth" is lowered to "send-auth" and gives 2, hence "AUTH"
    // and REFERENCE_XPATH[2]. Any other operation gives 0 and still goes to the library, with the
    // XPath text "unknown".
    const int kind = op == "send-sig" ? 1 : op == "send-auth" ? 2 : 0;
    static const char* const kindText[] = {"UNBEKANNTER VORGANG", "SIG", "AUTH"};
    if (logger != nullptr) {
        logger->log(ctx, LOG_NO_VALUE,
                    getFormattedString(256, "XML-%s fuer Token 0x%s (%d); Eingabe 0x%s (%d);", kindText[kind],
                                       tokenText(token).c_str(), pinLength(pin),
                                       pointerText(xml.c_str()).c_str(), static_cast<int>(xml.size())),
                    LOG_NO_VALUE);
    }
    ErrorText err;
    // Starting at 1000 lets the loop begin, and the same value asks for another attempt. An
    // exception skips the assignment, so rc is still 1000 and the call is repeated. Example: first
    // attempt 1000, second throws, third returns 0; the loop ends with attempts 3 and rc 0. Any
    // other code ends it at once, so a rejected call is not repeated.
    int rc = 1000;
    int attempts = 0;
    char* out = nullptr;
    int outLength = 0;
    while (attempts < 3 && rc == 1000) {
        // The next attempt writes a new pointer into out, so a buffer from the previous one has to
        // go back first or its address would be lost. Resetting to null also prevents a second
        // free if that attempt throws before setting out.
        if (out != nullptr) {  // left by a busy attempt
            qvantFree(out, bridge());
            out = nullptr;
        }
        try {
            rc = qvantSign(token, pin, xml.c_str(), static_cast<int>(xml.size()), "//tadrinDefaultNs:Sig",
                           load::REFERENCE_XPATH[kind].c_str(), &out, &outLength, err.text, kErrorTextSize,
                           bridge());
        } catch (const std::exception& e) {
            // The exception is logged with the attempt number counted from 0, and goes no further
            // than this loop.
            logLine(logger, ctx, attempts, std::string("Ausnahme bei XML-Signatur aufgetreten. ") + e.what(),
                    LOG_NO_VALUE);
        } catch (...) {
            logLine(logger, ctx, attempts, "Unbekannte Ausnahme bei XML-Signatur aufgetreten.", LOG_NO_VALUE);
        }
        ++attempts;
    }
    if (rc == 0) {
        logLine(logger, ctx, LOG_NO_VALUE, "XML erfolgreich signiert", 0);
        // The length comes from the library rather than from a terminator, and the bytes are
        // copied because out is freed below.
        signedXml.assign(out, static_cast<std::size_t>(outLength));
    } else {
        logLine(logger, ctx, LOG_NO_VALUE, err.get(), rc);
    }
    // Runs after success and failure alike, since the library may have allocated the result before
    // it failed.
    if (out != nullptr) qvantFree(out, bridge());
    return MapQvantorFehlerAufZelkFehler(static_cast<unsigned long>(rc));
}

// Follows the same pattern as signXML without the repetition: the library allocates the result,
// success copies it into certificate, and the buffer goes back in either case. After a failure
// certificate keeps its old content.
zelk_fehlercode QVantorAdapter::getEncryptionCertificate(int token, const char* pin, std::string& certificate) const {
    static const char ctx[] = "qvantor: cert";
    ErrorText err;
    if (logger != nullptr) {
        logger->log(ctx, LOG_NO_VALUE,
                    getFormattedString(256, "Extrahiere Verschluesselungszertifikat aus Token 0x%s (%d)",
                                       tokenText(token).c_str(), pinLength(pin)),
                    LOG_NO_VALUE);
    }
    char* out = nullptr;
    int outLength = 0;
    int rc = qvantGetEncrCert(token, pin, &out, &outLength, 1, err.text, kErrorTextSize, bridge());
    if (rc == 0) {
        logLine(logger, ctx, LOG_NO_VALUE, "Zertifikat erfolgreich extrahiert", 0);
        certificate.assign(out, static_cast<std::size_t>(outLength));
    } else {
        logLine(logger, ctx, LOG_NO_VALUE, err.get(), rc);
    }
    if (out != nullptr) qvantFree(out, bridge());
    return MapQvantorFehlerAufZelkFehler(static_cast<unsigned long>(rc));
}

// Unlike signXML and getEncryptionCertificate, this passes the library's own buffer on to the
// caller without copying it. It has to be returned to the library, which freeMem does, and not
// with free.
zelk_fehlercode QVantorAdapter::decrypt(int token, const char* pin, unsigned char* input, int inputLength,
                                        unsigned char** output, int* outputLength) const {
    static const char ctx[] = "qvantor: decrypt";
    ErrorText err;
    if (logger != nullptr) {
        logger->log(ctx, LOG_NO_VALUE,
                    getFormattedString(256, "Entschluesselung fuer Token 0x%s (%d); Eingabe 0x%s (%d);",
                                       tokenText(token).c_str(), pinLength(pin), pointerText(input).c_str(),
                                       inputLength),
                    LOG_NO_VALUE);
    }
    int rc = qvantDecrypt(token, pin, input, inputLength, output, outputLength, err.text, kErrorTextSize, bridge());
    // Returning here keeps the code below from reading *output and *outputLength, which are relied
    // on only after a successful call.
    if (rc != 0) {
        logLine(logger, ctx, LOG_NO_VALUE, err.get(), rc);
        return MapQvantorFehlerAufZelkFehler(static_cast<unsigned long>(rc));
    }
    if (logger != nullptr) {
        logger->log(ctx, LOG_NO_VALUE,
                    getFormattedString(256, "Daten erfolgreich entschluesselt nach 0x%s (%d)",
                                       pointerText(*output).c_str(), *outputLength),
                    0);
    }
    // Diagnostic dump of the plaintext, when configured.
    if (*outputLength >= 0) writeDiagnosticDump(logger, ctx, *output, static_cast<unsigned>(*outputLength));
    return ZELK_OK;
}

zelk_fehlercode QVantorAdapter::getPinStatus(int token, int keyType, int* status) const {
    static const char ctx[] = "qvantor: status";
    ErrorText err;
    if (logger != nullptr) {
        // The names serve the log only. keyType goes to the library unchanged, so a value other
        // than 0 or 1 is judged there and not here.
        const char* type = keyType == 0 ? "SignatureKey" : keyType == 1 ? "EncryptionKey" : "UNBEKANNTER ZERTIFIKATSTYP";
        logger->log(ctx, LOG_NO_VALUE,
                    getFormattedString(256, "Pin-Status fuer Token 0x%s (%s) pruefen", tokenText(token).c_str(), type),
                    LOG_NO_VALUE);
    }
    int rc = qvantGetPinStatus(token, status, keyType, err.text, kErrorTextSize, bridge());
    if (rc == 0) {
        logLine(logger, ctx, LOG_NO_VALUE, getFormattedString(256, "Pin-Status geprueft (%d).", *status), 0);
    } else {
        logLine(logger, ctx, LOG_NO_VALUE, err.get(), rc);
    }
    return MapQvantorFehlerAufZelkFehler(static_cast<unsigned long>(rc));
}

// Gives memory allocated by the token library back to it, such as the output of decrypt. Buffers
// from decryptOvk and from the in-memory decompress come from malloc and must not be passed here.
zelk_fehlercode QVantorAdapter::freeMem(void* memory) const {
    static const char ctx[] = "qvantor: free";
    if (logger != nullptr) {
        logger->log(ctx, LOG_NO_VALUE, getFormattedString(256, "Speicher 0x%s freigeben", pointerText(memory).c_str()),
                    LOG_NO_VALUE);
    }
    int rc = qvantFree(memory, bridge());
    if (rc == 0) {
        logLine(logger, ctx, LOG_NO_VALUE, "Speicher freigegeben", 0);
    } else {
        logLine(logger, ctx, LOG_NO_VALUE, "Fehler bei der Speicherfreigabe", rc);
    }
    return MapQvantorFehlerAufZelkFehler(static_cast<unsigned long>(rc));
}

zelk_fehlercode QVantorAdapter::convertPseToP12(const std::string& rsapemPath, const std::string& p12Path,
                                                const char* pin) const {
    static const char ctx[] = "qvantor: convert";
    ErrorText err;
    if (logger != nullptr) {
        // The size grows with both paths, because a fixed 256 as used elsewhere could be too small
        // for two long ones. The fixed words take 45 characters of the extra 100. The PIN's length
        // is logged as the value, -1 for a null PIN.
        logger->log(ctx, pinLength(pin),
                    getFormattedString(rsapemPath.size() + p12Path.size() + 100,
                                       "PSE von rsapem (%s) zu pkcs#12 (%s) konvertieren.", rsapemPath.c_str(),
                                       p12Path.c_str()),
                    LOG_NO_VALUE);
    }
    int rc = pem2pkcs12(rsapemPath.c_str(), p12Path.c_str(), pin, err.text, kErrorTextSize, bridge());
    if (rc == 0) {
        logLine(logger, ctx, LOG_NO_VALUE, "PSE erfolgreich konvertiert.", 0);
    } else {
        logLine(logger, ctx, LOG_NO_VALUE, err.get(), rc);
    }
    return MapQvantorFehlerAufZelkFehler(static_cast<unsigned long>(rc));
}

}  // namespace zelkcrypt
}  // namespace zelk
