// zelkhost: a host program that walks the library's main road in a fresh
// temporary folder: a new PSE, its check, a certificate handle, compressed and
// enveloped payloads in a response block of each procedure, the decoding of
// both blocks, a detached signature and its check, and a PIN change.
// One line per step; exit code 1 when a step did not give its expected result.
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/compression.h>
#include <zelkcrypt/pse.h>
#include <zelkcrypt/zelkcertfunctions.h>
#include <zelkcrypt/zelkcertmanager.h>
#include <zelkcrypt/zelkkey.h>
#include <zelkcrypt/zelkxmldekodierer.h>
#include <zelkcrypt/zelkzertifikatparameter.h>
#include <zelkutil/base64.h>
#include <zelkutil/einstellungen.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/files.h>
#include <zelkutil/random.h>

using zelk::zelkcrypt::ZElKCert;
using zelk::zelkcrypt::ZElKCertManager;

namespace {

// The library's texts are Windows-1252; the terminal wants UTF-8.
std::string toUtf8(const std::string& cp1252) {
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) return cp1252;
    std::string out(cp1252.size() * 3 + 1, '\0');
    char* in = const_cast<char*>(cp1252.data());
    size_t inLeft = cp1252.size();
    char* to = &out[0];
    size_t toLeft = out.size();
    const bool ok = iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return cp1252;
    out.resize(out.size() - toLeft);
    return out;
}

// The text translateZelkcryptRC knows for the code (without its "zelkcrypt: "
// prefix), or "" when it knows none.
std::string rcText(long code) {
    static const std::string prefix = "zelkcrypt: ";
    char buffer[300];
    unsigned int length = sizeof buffer;
    if (translateZelkcryptRC(static_cast<int>(code), buffer, &length) != 0) return "";
    std::string text(buffer, length);
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    return toUtf8(text);
}

// Road: numbers and prints the steps and remembers whether one went wrong.
class Road {
public:
    // step: one line; true when rc is the expected result.
    bool step(const char* name, long rc, const std::string& detail = "", long expected = 0) {
        const bool ok = rc == expected;
        if (!ok) failed_ = true;
        char code[32];
        if (rc >= 0 && rc < 0x10000000 && rc > 9)
            std::snprintf(code, sizeof code, "0x%lX", rc);
        else
            std::snprintf(code, sizeof code, "%ld", rc);
        std::string text = rcText(rc);
        if (!detail.empty()) text += text.empty() ? detail : "; " + detail;
        std::printf("%-4s %2d %-32s rc=%-10s %s\n", ok ? "ok" : "FAIL", ++number_, name, code, text.c_str());
        if (!ok) {
            char want[32];
            std::snprintf(want, sizeof want, "%ld", expected);
            std::printf("          expected rc=%s\n", want);
        }
        std::fflush(stdout);
        return ok;
    }
    // check: a step without a result code of its own.
    bool check(const char* name, bool ok, const std::string& detail) {
        if (!ok) failed_ = true;
        std::printf("%-4s %2d %-32s %-13s %s\n", ok ? "ok" : "FAIL", ++number_, name, "", detail.c_str());
        std::fflush(stdout);
        return ok;
    }
    bool failed() const { return failed_; }

private:
    int number_ = 0;
    bool failed_ = false;
};

// Folder: a fresh owner-only folder in the base temporary folder, removed with its content.
class Folder {
public:
    Folder() {
        const std::string base = zelk::Einstellungen().basisTempDir();
        for (int attempt = 0; attempt < 5 && path_.empty(); ++attempt) {
            const std::string candidate = zelk::createTempDirName(base);
            if (zelk::createDir(candidate, 0700)) path_ = candidate;
        }
    }
    ~Folder() {
        if (!path_.empty()) zelk::deleteDirRecursive(path_, true, true);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return zelk::getFullFilename(path_, name); }

private:
    std::string path_;
};

// A PIN for this run only: random, never printed.
std::string freshPin() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::vector<unsigned char> bytes = zelk::RandomGenerator::getGenerator().generate(10);
    std::string pin;
    for (unsigned char b : bytes) pin += alphabet[b % (sizeof alphabet - 1)];
    return pin;
}

std::string base64(const std::string& data) {
    std::string text(zelk::BaseEncode::Base64EncodeGetLength(data.size()), '\0');
    text.resize(zelk::BaseEncode::Base64Encode(&text[0], reinterpret_cast<const unsigned char*>(data.data()),
                                               data.size()));
    return text;
}

bool readFile(const std::string& path, std::string& content) {
    unsigned char* data = nullptr;
    const long length = zelk::readBinaryFromFile(path, &data);
    if (length < 0) return false;
    content.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    std::free(data);
    return true;
}

// seal: gzip-compresses the payload and envelopes it for the certificate file,
// as the tax service does; `sealed` gets the enveloped data (PEM).
bool seal(Road& road, const Folder& folder, const std::string& name, const std::string& payload,
          const std::string& certificate, std::string& sealed) {
    unsigned char* packed = nullptr;
    unsigned int packedLength = 0;
    std::string data(payload);
    int rc = compressGZIP(reinterpret_cast<unsigned char*>(&data[0]), static_cast<unsigned int>(data.size()),
                          &packed, &packedLength);
    const std::string gz = folder.file(name + ".gz"), p7 = folder.file(name + ".p7");
    bool written = rc == 0 && zelk::writeBinary2File(gz, packed, packedLength);
    std::free(packed);
    if (!road.step("compressGZIP", rc,
                   std::to_string(payload.size()) + " -> " + std::to_string(packedLength) + " bytes") ||
        !written)
        return false;
    rc = P7_envelopedEncrypt(gz.c_str(), p7.c_str(), certificate.c_str(), CERT_ENCODING_DER);
    if (!road.step("P7_envelopedEncrypt", rc)) return false;
    return readFile(p7, sealed);
}

// decode: runs the decoder on the block and compares the result with the plain document.
bool decode(Road& road, const ZElKCert* cert, const std::string& pin, const std::string& block,
            const char* procedure, const std::string& expected) {
    zelk::zelkcrypt::ZelkXMLDekodierer decoder;
    char* result = nullptr;
    const long rc = decoder.dekodiere(cert, pin.c_str(), block.c_str(), &result, procedure);
    const std::string xml = result != nullptr ? result : "";
    std::free(result);
    const std::string name = std::string("dekodiere ") + procedure;
    if (!road.step(name.c_str(), rc, std::to_string(block.size()) + " -> " + std::to_string(xml.size()) + " bytes"))
        return false;
    std::printf("%s", xml.c_str());
    if (!xml.empty() && xml.back() != '\n') std::printf("\n");
    return road.check("decoded = original", xml == expected, xml == expected ? "byte for byte" : "differs");
}

int walk(Road& road) {
    const ZelkSharedLibVersion product = getZelkSharedLibProductversion();
    const ZelkSharedLibVersion file = getZelkSharedLibFileversion();
    std::printf("zelkhost: libzelkcrypt %s (file version %s)\n", product.version, file.version);

    Folder folder;
    if (folder.path().empty()) {
        std::printf("zelkhost: no temporary folder in %s\n", zelk::Einstellungen().basisTempDir().c_str());
        return 1;
    }
    std::printf("zelkhost: working in %s (removed at the end)\n", folder.path().c_str());
    const std::string parent = folder.path();
    const std::string pse = folder.file("PSE");
    const std::string pin = freshPin(), newPin = freshPin();

    // 1. A new PSE from generated certificate parameters (default organisation).
    zelk::zelkcrypt::ZelkZertifikatParameter parameter(1);
    parameter.generiereSeriennummerUndGueltigkeit();
    parameter.setzeSubjektName("Beispiel Host");
    parameter.setzeSubjektOrganisation(nullptr, nullptr);
    if (!road.step("P12_create_PSE", P12_create_PSE(parent.c_str(), pin.c_str(), &parameter),
                   "PIN of " + std::to_string(pin.size()) + " characters"))
        return 1;
    const int type = getPseType(pse.c_str());
    if (!road.check("getPseType", type == PSE_TYPE_ZELK,
                    "type " + std::to_string(type) + " (" + toUtf8(translatePseTypeID(type)) + ")"))
        return 1;
    if (!road.step("P12_check_PSE", P12_check_PSE(parent.c_str(), pin.c_str()))) return 1;

    // 2. A handle on the PSE through the handle table.
    const ZElKCertManager* table = ZElKCertManager::getInstance();
    ZElKCert* cert = nullptr;
    long rc = table != nullptr ? static_cast<long>(table->createCertificate(pse, cert))
                               : static_cast<long>(zelk::ZELK_GLOBAL_UNKNOWN);
    if (!road.step("createCertificate", rc,
                   cert != nullptr ? "handle " + std::to_string(cert->getHandle()) + ", " + cert->getCertType()
                                   : std::string()) ||
        cert == nullptr)
        return 1;
    // The handle goes back to the table on every way out.
    struct Release {
        const ZElKCertManager* table;
        unsigned long handle;
        ~Release() { table->releaseCertificate(handle); }
    } release{table, cert->getHandle()};

    // 3. The certificate the service encrypts for, payloads sealed for it.
    const std::string recipient = folder.file("empfaenger.cer");
    if (!road.step("P12_getX509_PSE", P12_getX509_PSE(recipient.c_str(), parent.c_str()))) return 1;

    const std::string abholung =
        "<Bescheinigung><Art>Lohnsteuerbescheinigung</Art><Jahr>2026</Jahr>"
        "<Zeile nr=\"3\"><Betrag waehrung=\"EUR\">41250.00</Betrag></Zeile>"
        "<Zeile nr=\"4\"><Betrag waehrung=\"EUR\">6120.00</Betrag></Zeile>"
        "<Zeile nr=\"5\"><Betrag waehrung=\"EUR\">336.60</Betrag></Zeile></Bescheinigung>";
    const std::string meta = "<Absender>Finanzverwaltung</Absender><Ticket>4711-0815</Ticket>";
    const std::string lohn = "<Lohnsteuer-Anmeldung><Zeitraum>2026-05</Zeitraum>"
                             "<Summe>3125.40</Summe></Lohnsteuer-Anmeldung>";
    std::string sealedAbholung, sealedLohn;
    if (!seal(road, folder, "abholung", abholung, recipient, sealedAbholung) ||
        !seal(road, folder, "lohn", lohn, recipient, sealedLohn))
        return 1;

    // 4. A response block of each procedure, decoded with the handle.
    const std::string blockAbholung = "<Nutzdatenblock>\n  <Datenpaket>" + sealedAbholung +
                                      "</Datenpaket>\n  <Metadaten>" + base64(meta) +
                                      "</Metadaten>\n</Nutzdatenblock>\n";
    const std::string plainAbholung = "<Nutzdatenblock>\n  <Datenpaket>" + abholung + "</Datenpaket>\n  <Metadaten>" +
                                      meta + "</Metadaten>\n</Nutzdatenblock>\n";
    const std::string blockLohn = "<Nutzdatenblock>\n  <Nutzdaten>" + sealedLohn + "</Nutzdaten>\n</Nutzdatenblock>\n";
    const std::string plainLohn = "<Nutzdatenblock>\n  <Nutzdaten>" + lohn + "</Nutzdaten>\n</Nutzdatenblock>\n";
    if (!decode(road, cert, pin, blockAbholung, "TadrinDatenabholung", plainAbholung) ||
        !decode(road, cert, pin, blockLohn, "TadrinLohn", plainLohn))
        return 1;

    // 5. A detached signature over data, checked against the handle's certificate.
    const std::string data = plainLohn;
    std::string signature;
    rc = static_cast<long>(cert->signData(signature, pin.c_str(), reinterpret_cast<const unsigned char*>(data.data()),
                                          static_cast<unsigned int>(data.size())));
    if (!road.step("signData", rc, std::to_string(signature.size()) + " characters of Base64")) return 1;
    rc = validiereSignatur(cert, reinterpret_cast<const unsigned char*>(data.data()),
                           static_cast<unsigned int>(data.size()), signature.c_str(),
                           static_cast<int>(signature.size()));
    if (!road.step("validiereSignatur", rc, "signature valid")) return 1;
    std::string altered = data;
    altered[altered.find("3125")] = '9';
    rc = validiereSignatur(cert, reinterpret_cast<const unsigned char*>(altered.data()),
                           static_cast<unsigned int>(altered.size()), signature.c_str(),
                           static_cast<int>(signature.size()));
    if (!road.step("validiereSignatur (altered)", rc, "altered data rejected", zelk::ZELK_CRYPT_SIGN_FAILED))
        return 1;

    // 6. A new PIN: the old one no longer opens the key store.
    if (!road.step("P12_changePin_PSE", P12_changePin_PSE(parent.c_str(), pin.c_str(), newPin.c_str()),
                   "new PIN of " + std::to_string(newPin.size()) + " characters"))
        return 1;
    if (!road.step("P12_check_PSE (old PIN)", P12_check_PSE(parent.c_str(), pin.c_str()), "old PIN refused",
                   0x22000) ||
        !road.step("P12_check_PSE (new PIN)", P12_check_PSE(parent.c_str(), newPin.c_str())))
        return 1;
    return 0;
}

}  // namespace

int main() {
    Road road;
    int rc = 1;
    try {
        rc = walk(road);
    } catch (const std::exception& e) {
        std::printf("zelkhost: exception: %s\n", e.what());
        rc = 1;
    }
    if (rc != 0 || road.failed()) {
        std::printf("zelkhost: FAILED\n");
        return 1;
    }
    std::printf("zelkhost: every step passed\n");
    return 0;
}
