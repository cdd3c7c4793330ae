#pragma once
#include <string>

#include <zelkcrypt/export.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

// QVantorOvkInfo: an opened privacy-enhanced message of the token format;
// opaque to the host. Made by QVantorAdapter::openOvk/openOvkFile, destroyed
// only by QVantorAdapter::closeOvk.
class QVantorOvkInfo;

// QVantorAdapter: the only door to the signature-token library. A process-wide
// singleton without token state: init opens a token and hands its handle to
// the caller, the other operations take that handle, close ends it. Every
// operation returns a zelk_fehlercode, 0 on success; library codes are mapped
// by MapQvantorFehlerAufZelkFehler. No log line holds a PIN, only its length.
class ZELK_EXPORT QVantorAdapter {
public:
    // getInstance: the adapter, created on first use (NULL when it cannot be
    // allocated); it lives until unload or exit, after the handle table and
    // the static objects of a host linked to the library.
    static const QVantorAdapter* getInstance();

    // init: opens the key store at path as a token; *token is its handle and
    // *info the library's info number.
    zelk_fehlercode init(int* token, int* info, const std::string& path) const;
    // close: closes a token.
    zelk_fehlercode close(int token) const;
    // signXML: signs xml for the operation "send-sig" or "send-auth" (any case);
    // signedXml changes only on success. Up to three attempts while the
    // library answers 1000 (busy) or throws.
    zelk_fehlercode signXML(const std::string& operation, int token, const char* pin, const std::string& xml,
                            std::string& signedXml) const;
    // getEncryptionCertificate: the token's certificate as Base64 text;
    // certificate changes only on success.
    zelk_fehlercode getEncryptionCertificate(int token, const char* pin, std::string& certificate) const;
    // decrypt: opens PKCS#7 enveloped DER. *output is library memory, given
    // back through freeMem. Writes the diagnostic dump when one is configured.
    zelk_fehlercode decrypt(int token, const char* pin, unsigned char* input, int inputLength,
                            unsigned char** output, int* outputLength) const;
    // getPinStatus: the library's PIN status number for key type 0 (signature
    // key) or 1 (encryption key).
    zelk_fehlercode getPinStatus(int token, int keyType, int* status) const;
    // freeMem: gives library memory back.
    zelk_fehlercode freeMem(void* memory) const;
    // convertPseToP12: the library writes the PEM key store at rsapemPath as
    // a PKCS#12 file at p12Path under the PIN.
    zelk_fehlercode convertPseToP12(const std::string& rsapemPath, const std::string& p12Path,
                                    const char* pin) const;

    // openOvk: opens a message held by the caller (length bytes, not owned;
    // it must outlive the object). *info: a new object for closeOvk.
    zelk_fehlercode openOvk(QVantorOvkInfo** info, const char* message, int length) const;
    // openOvkFile: opens the message in a file; the object owns its bytes.
    zelk_fehlercode openOvkFile(QVantorOvkInfo** info, const char* path) const;
    // readOvkInfo: writes field (1 to 16) of the info record into buffer:
    // its width plus one bytes, text NUL-padded; size must exceed the width.
    zelk_fehlercode readOvkInfo(const QVantorOvkInfo* info, int field, char* buffer, int size) const;
    // decryptOvk: decrypts an opened message with a token. *output is malloc
    // memory for the caller to free. A message whose originator signature
    // does not verify is refused (610201109) and nothing is handed out.
    zelk_fehlercode decryptOvk(int token, const char* pin, const QVantorOvkInfo* info, unsigned char** output,
                               int* outputLength) const;
    // closeOvk: destroys the object (the owned message and the library handle).
    zelk_fehlercode closeOvk(QVantorOvkInfo* info) const;
    // decompress: UNIX-compress file to file; input that is not compressed is
    // copied.
    zelk_fehlercode decompress(const char* inputFile, const char* outputFile) const;
    // decompress: memory to memory through an owner-only temporary folder that
    // is removed on every path. *output is malloc memory for the caller (NULL
    // for empty output).
    zelk_fehlercode decompress(const unsigned char* data, int length, unsigned char** output,
                               int* outputLength) const;

    // MapQvantorFehlerAufZelkFehler: the zelk_fehlercode of a library code.
    static zelk_fehlercode MapQvantorFehlerAufZelkFehler(unsigned long code);

    QVantorAdapter& operator=(const QVantorAdapter& other);

private:
    QVantorAdapter();
    ~QVantorAdapter();
    QVantorAdapter(const QVantorAdapter&) = delete;
    static void teardown();
    friend struct LibraryTeardown;

    static QVantorAdapter* instance;
    Logger* logger;  // "zelk.crypt.qvantor"; not owned, may be NULL
};

}  // namespace zelkcrypt
}  // namespace zelk
