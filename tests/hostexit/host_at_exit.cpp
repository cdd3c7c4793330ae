// A host linked to libzelkcrypt whose global object, built before main, is
// handed in main what the library gave out, and gives it back or uses it once
// more in its destructor, at exit. The library's objects must still be there
// then: a failed check ends the process with code 3 and a line on standard
// error; a read of freed memory fails it under the sanitizers or valgrind.
//
//   host_at_exit table DATA      two portal handles and a self-generated one;
//                                the global releases one portal handle and the
//                                self-generated one, the library the other
//   host_at_exit adapter DATA    a token and a message opened through the
//                                adapter; the global signs with the token,
//                                closes the message and then the token
//   host_at_exit functions DATA  the global compresses and checks a key store
//                                again, as main did
//
// What the libraries' teardowns free goes before OpenSSL's clean-up at exit:
// the host defines two functions they call to free (a token's release and a
// provider's), which the dynamic linker binds them to, and forwards each call
// to the library's own definition after a line on standard error, or ends
// the process with code 4 once OpenSSL has been cleaned up.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <qvantor/qvantor.h>
#include <zelkcrypt/capi.h>
#include <zelkcrypt/compression.h>
#include <zelkcrypt/qvantoradapter.h>
#include <zelkcrypt/zelkcertmanager.h>

using namespace zelk::zelkcrypt;

namespace {

const char PIN[] = "123456";  // of the committed key stores
const char XML[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Transfer xmlns=\"http://www.example.org/tadrin/1\"><DatenTeil><Nutzdatenblock>"
    "<Nutzdaten><Betrag>42</Betrag></Nutzdaten><Sig/></Nutzdatenblock></DatenTeil></Transfer>\n";

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "host_at_exit: %s\n", what);
    std::fflush(stderr);
    std::_Exit(3);
}

// Called first by the functions below: OpenSSL's start-up fails once its
// clean-up at exit has run.
void beforeCleanUp(const char* function) {
    if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        std::fprintf(stderr, "host_at_exit: %s after OpenSSL's clean-up\n", function);
        std::fflush(stderr);
        std::_Exit(4);
    }
    std::fprintf(stderr, "host_at_exit: %s before OpenSSL's clean-up\n", function);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool signs(const QVantorAdapter* adapter, int token) {
    std::string signedXml;
    return adapter->signXML("send-sig", token, PIN, XML, signedXml) == 0 &&
           signedXml.find("<Signature") != std::string::npos;
}

// compressGZIP and decompressGZIP give the bytes back.
bool roundTrip() {
    std::string text = "Nutzdaten, die am Ende noch gepackt werden";
    unsigned char* packed = nullptr;
    unsigned int packedLength = 0;
    if (compressGZIP(reinterpret_cast<unsigned char*>(&text[0]), static_cast<unsigned int>(text.size()), &packed,
                     &packedLength) != 0) {
        return false;
    }
    unsigned char* unpacked = nullptr;
    unsigned int unpackedLength = 0;
    bool same = decompressGZIP(packed, packedLength, &unpacked, &unpackedLength) == 0 &&
                std::string(reinterpret_cast<char*>(unpacked), unpackedLength) == text;
    std::free(packed);
    std::free(unpacked);
    return same;
}

struct HostGlobal {
    std::string mode;
    std::string data;  // the fixture folder

    const ZElKCertManager* table = nullptr;
    unsigned long portal = 0;         // released here
    unsigned long selfGenerated = 0;  // released here

    const QVantorAdapter* adapter = nullptr;
    int token = -1;
    std::string message;  // the bytes the opened message reads
    QVantorOvkInfo* info = nullptr;

    ~HostGlobal() {
        if (mode == "table") {
            check(ZElKCertManager::getInstance() == table, "another table at exit");
            check(table->getCertificate(portal) != nullptr, "portal handle gone at exit");
            check(table->releaseCertificate(portal), "portal handle not released at exit");
            check(table->releaseCertificate(selfGenerated), "self-generated handle not released at exit");
            check(!table->releaseCertificate(portal), "portal handle released twice");
        } else if (mode == "adapter") {
            check(QVantorAdapter::getInstance() == adapter, "another adapter at exit");
            check(signs(adapter, token), "no signature at exit");
            check(adapter->closeOvk(info) == 0, "message not closed at exit");
            check(adapter->close(token) == 0, "token not closed at exit");
        } else if (mode == "functions") {
            check(roundTrip(), "gzip round trip failed at exit");
            check(P12_check((data + "/keys/a.cert.der").c_str(), (data + "/keys/a.p12").c_str(), PIN) == 0,
                  "key-store check failed at exit");
        }
    }
} host;

// A message from the holder of a.p12 to the holder of b's certificate.
std::string writeMessage(const std::string& data) {
    int token = 0, info = 0;
    check(qvantGetToken(&token, &info, (data + "/keys/a.p12").c_str(), nullptr, 0, nullptr) == 0, "no writer token");
    const std::string cert = readFile(data + "/keys/b.cert.der");
    const char plain[] = "Bescheid";
    char* out = nullptr;
    int length = 0;
    check(qvantWriteOvk(token, PIN, reinterpret_cast<const unsigned char*>(cert.data()), static_cast<int>(cert.size()),
                        reinterpret_cast<const unsigned char*>(plain), static_cast<int>(sizeof plain - 1), "Bescheid",
                        &out, &length, nullptr, 0, nullptr) == 0,
          "message not written");
    std::string text(out, static_cast<size_t>(length));
    qvantFree(out, nullptr);
    qvantReleaseToken(token, nullptr);
    return text;
}

}  // namespace

extern "C" int qvantReleaseToken(int token, const qvantLogRecord* log) {
    static const auto next = reinterpret_cast<int (*)(int, const qvantLogRecord*)>(::dlsym(RTLD_NEXT, __func__));
    beforeCleanUp(__func__);
    return next(token, log);
}

// Marked for export, as the build hides what is not (qvantReleaseToken is
// marked by its header).
extern "C" __attribute__((visibility("default"))) int OSSL_PROVIDER_unload(OSSL_PROVIDER* provider) {
    static const auto next = reinterpret_cast<int (*)(OSSL_PROVIDER*)>(::dlsym(RTLD_NEXT, __func__));
    beforeCleanUp(__func__);
    return next(provider);
}

int main(int argc, char** argv) {
    check(argc == 3, "usage: host_at_exit table|adapter|functions DATA");
    host.mode = argv[1];
    host.data = argv[2];
    if (host.mode == "table") {
        // The first use of the table: in main, after the global was built.
        host.table = ZElKCertManager::getInstance();
        check(host.table != nullptr, "no table");
        ZElKCert* portal = nullptr;
        ZElKCert* kept = nullptr;
        ZElKCert* selfGenerated = nullptr;
        check(host.table->createCertificate(host.data + "/keys/a.p12", portal) == 0, "no portal handle");
        check(host.table->createCertificate(host.data + "/keys/b.p12", kept) == 0, "no second portal handle");
        check(host.table->createCertificate(host.data + "/keys/pse_a", selfGenerated) == 0,
              "no self-generated handle");
        host.portal = portal->getHandle();
        host.selfGenerated = selfGenerated->getHandle();
    } else if (host.mode == "adapter") {
        host.adapter = QVantorAdapter::getInstance();
        check(host.adapter != nullptr, "no adapter");
        int info = 0;
        check(host.adapter->init(&host.token, &info, host.data + "/keys/a.p12") == 0, "no token");
        check(signs(host.adapter, host.token), "no signature");
        host.message = writeMessage(host.data);
        check(host.adapter->openOvk(&host.info, host.message.data(), static_cast<int>(host.message.size())) == 0,
              "message not opened");
    } else if (host.mode == "functions") {
        check(roundTrip(), "gzip round trip failed");
        check(P12_check((host.data + "/keys/a.cert.der").c_str(), (host.data + "/keys/a.p12").c_str(), PIN) == 0,
              "key-store check failed");
    } else {
        check(false, "unknown mode");
    }
    return 0;
}
