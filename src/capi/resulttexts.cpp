#include <zelkcrypt/capi.h>

#include <cstring>
#include <string>

#include <zelkutil/text.h>

namespace {

// Shortest key-store PIN, the figure the PIN-change text names.
constexpr int MIN_PIN_LENGTH = 4;
// A caller that gives no length is taken to have a buffer of this size.
constexpr size_t DEFAULT_BUFFER = 300;

// rowText: the text of a code (Windows-1252), or NULL when the table has none.
const char* rowText(int code) {
    switch (code) {
        case 0: return "Kein Fehler";
        case -1: return "Unbekannter Fehler (init)";
        case 0x1000: return "Lesen des X509-Zertifikates";
        case 0x2000: return "Lesen der p12-Datei";
        case 0x10000: return "PSE-Erzeugung";
        case 0x10001: return "PSE-Erzeugung: PSE existiert bereits als Ordner";
        case 0x10002: return "PSE-Erzeugung: PSE existiert bereits als Datei";
        case 0x10003: return "PSE-Erzeugung: PSE-Ordner kann nicht erzeugt werden";
        case 0x11000: return "Schl\374sselerzeugung";
        case 0x11001: return "Schl\374sselerzeugung: Ung\374ltiger Pfad-Parameter (existiert)";
        case 0x11002: return "Schl\374sselerzeugung: Ung\374ltige PIN (weniger als 4 Zeichen)";
        case 0x11003: return "Schl\374sselerzeugung: RSA-Schl\374sselpaar kann nicht erzeugt werden";
        case 0x11004: return "Schl\374sselerzeugung: Fehler beim Erzeugen des Schl\374sselobjektes";
        case 0x11005: return "Schl\374sselerzeugung: Fehler beim Signieren des Zertifikates";
        case 0x11006: return "Schl\374sselerzeugung: Fehler beim Erstellen des PKCS#12-Objektes";
        case 0x11007: return "Schl\374sselerzeugung: Datei kann nicht erzeugt werden";
        case 0x11008: return "Schl\374sselerzeugung: PKCS#12-Datei kann nicht geschrieben werden";
        case 0x21000: return "Schl\374sseltest";
        case 0x21001: return "Schl\374sseltest: PKCS#12-Datei kann nicht ge\366ffnet werden";
        case 0x21002: return "Schl\374sseltest: PKCS#12-Datei kann nicht gelesen werden";
        case 0x22000: return "Schl\374sseltest: PKCS#12-Objekt kann nicht eingelesen werden";
        case 0x22001: return "Schl\374sseltest: Token-Verschl\374sselung fehlgeschlagen";
        case 0x22002: return "Schl\374sseltest: Token-Entschl\374sselung fehlgeschlagen";
        case 0x22003: return "Schl\374sseltest: Token-Vergleich fehlgeschlagen";
        case 0x41000: return "PIN-\304nderung";
        case 0x41002: return "PIN-\304nderung: PKCS#12-Datei kann nicht ge\366ffnet werden";
        case 0x41003: return "PIN-\304nderung: PKCS#12-Datei kann nicht gelesen werden";
        case 0x41004: return "PIN-\304nderung: neue PIN kann nicht gesetzt werden";
        case 0x41005: return "PIN-\304nderung: PKCS#12-Datei kann nicht zum Schreiben ge\366ffnet werden";
        case 0x41006: return "PIN-\304nderung: PKCS#12-Datei kann nicht geschrieben werden";
        case 0x81000: return "Hole Zertifikat";
        case 0x81001: return "Hole Zertifikat: PKCS#12-Datei kann nicht ge\366ffnet werden";
        case 0x81002: return "Hole Zertifikat: PKCS#12-Datei kann nicht gelesen werden";
        case 0x81003: return "Hole Zertifikat: PKCS#12-Objekt kann nicht eingelesen werden";
        case 0x81004: return "Hole Zertifikat: X509-Datei kann nicht erzeugt werden";
        case 0x81005: return "Hole Zertifikat: X509-Datei kann nicht geschrieben werden";
        case 0x100000: return "Fingerprint-Ermittlung";
        case 0x100001: return "Fingerprint-Ermittlung: X509-Zertifikat kann nicht aus Datei eingelesen werden";
        default: return nullptr;
    }
}

}  // namespace

int translateZelkcryptRC(int code, char* buffer, unsigned int* length) {
    int result = 0;
    std::string text = "zelkcrypt: ";
    if (code == 0x41007) {
        text += zelk::getFormattedString(100, "PIN-\304nderung: Die PIN muss mindestens %d Zeichen lang sein!",
                                         MIN_PIN_LENGTH);
    } else if (const char* row = rowText(code)) {
        text += row;
    } else {
        text += "Errorcode nicht bekannt";
        result = -1;
    }
    const size_t n = text.size();

    if (length == nullptr) {
        if (buffer == nullptr) return -2;
        const size_t k = n < DEFAULT_BUFFER - 1 ? n : DEFAULT_BUFFER - 1;
        std::memcpy(buffer, text.data(), k);
        buffer[k] = '\0';
        return result;
    }
    // A NULL buffer has no room, whatever capacity comes with it.
    const size_t capacity = buffer != nullptr ? *length : 0;
    if (n < capacity) {
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        *length = static_cast<unsigned int>(n);
        return result;
    }
    if (capacity > 0) {
        std::memcpy(buffer, text.data(), capacity - 1);
        buffer[capacity - 1] = '\0';
    }
    *length = static_cast<unsigned int>(n + 1);
    return -2;
}
