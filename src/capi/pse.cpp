/*
 * Recognises and creates PSE folders and runs the PIN, check, export and decryption functions on
 * the files inside them. isZElK_PSE and the P12 functions take the parent and derive the folder
 * through pse::folder; getPseType and P7_envelopedDecrypt_PSE take the folder itself. After
 * testing the file system, the functions hand the work to the path-based exports such as
 * P12_check, or copy the certificate. Those exports log as well, so their START and END lines
 * appear nested between the lines written here.
 */
#include <zelkcrypt/pse.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/resultcodes.h>
#include <zelkutil/files.h>
#include <zelkutil/text.h>

#include "capi/capiframe.h"
#include "capi/psefiles.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

namespace {
// nothingAt: no entry at all at path (a link counts as one).
bool nothingAt(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as an entry. Errors other than
    // ENOENT, such as a denied search, also give false, which keeps P12_getX509_PSE from deleting
    // on a guess.
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}
}  // namespace

int getPseType(const char* path) {
    const std::string context = "zelkcrypt::getPseType";
    capiStart(context, startLine({path}, ""));

    // Stays the answer for whatever pathExists does not report as a folder, a missing path
    // included.
    int type = PSE_TYPE_QVANTOR;
    const std::string folder = path != nullptr ? path : "";
    if (pathExists(folder) == 'd') {
        // Both sides are lowered, so the two file names match in any ASCII case.
        const std::string privateName = zelk::tolower(pse::PRIVATE_FILE);
        const std::string publicName = zelk::tolower(pse::PUBLIC_FILE);
        bool privateSeen = false, publicSeen = false, otherSeen = false;
        DirReader reader(folder, "*.*");
        for (const auto& file : reader.getFiles()) {
            const std::string name = zelk::tolower(file);
            if (name == privateName) {
                privateSeen = true;
            } else if (name == publicName) {
                publicSeen = true;
            } else {
                otherSeen = true;
            }
            if (privateSeen && publicSeen && otherSeen) break;
        }
        // The pair of key files outweighs extra files: both plus a notes.txt is still
        // PSE_TYPE_ZELK, while notes.txt alone is PSE_TYPE_UNKNOWN.
        type = privateSeen && publicSeen ? PSE_TYPE_ZELK : otherSeen ? PSE_TYPE_UNKNOWN : PSE_TYPE_EMPTY_FOLDER;
    }

    if (load::capiLogger != nullptr) {
        load::capiLogger->log("Detektierter PSE Typ", LOG_NO_VALUE, translatePseTypeID(type), LOG_NO_VALUE);
    }
    // The END line carries no code because the type was logged as text just above.
    capiEnd(context, LOG_NO_VALUE);
    return type;
}

const char* translatePseTypeID(int type) {
    switch (type) {
        case PSE_TYPE_QVANTOR: return "qVantor PSE";
        case PSE_TYPE_ZELK: return "ZElK PSE";
        case PSE_TYPE_EMPTY_FOLDER: return "Leeres Verzeichnis";
        default: return "Unbekannte PSE";
    }
}

bool isZElK_PSE(const char* parent) {
    const std::string context = "zelkcrypt::isZElK_PSE";
    capiStart(context, startLine({parent}, ""));
    bool result = false;
    // The temporary string from pse::folder lives until the whole expression is done, so its
    // c_str() stays valid during the call.
    if (parent != nullptr) result = getPseType(pse::folder(parent).c_str()) == PSE_TYPE_ZELK;
    capiEnd(context, result ? 1 : 0);
    return result;
}

int P12_create_PSE(const char* parent, const char* pin, const ZelkZertifikatParameter* parameter) {
    OperationTracer tracer(load::capiLogger, "P12_create_PSE");
    if (parent == nullptr) {
        tracer.log("Eingabeparameter ungueltig: pfad darf nicht NULL sein");
        return ZELK_GLOBAL_PARAMETER_INVALID;
    }
    traceStart(tracer, startLine({parent}, ""));
    // Refused before the folder exists, which would block the next attempt.
    if (parameter == nullptr) return traceEnd(tracer, ZELK_GLOBAL_PARAMETER_INVALID);

    const std::string psePath = pse::folder(parent);
    switch (pathExists(psePath)) {
        case 'd':
            tracer.log("PSE-Erzeugung: PSE existiert bereits als Ordner");
            return ZELK_CRYPT_KEYSTORE_EXISTS;
        case 'f':
            tracer.log("PSE-Erzeugung: PSE existiert bereits als Datei");
            return ZELK_CRYPT_KEYSTORE_EXISTS;
        // Other kinds, "nothing there" among them, go on to createDir, whose result decides.
        default:
            break;
    }
    if (!createDir(psePath, pse::FOLDER_MODE)) {
        tracer.log("PSE-Erzeugung: PSE-Ordner kann nicht erzeugt werden");
        return ZELK_CRYPT_KEYSTORE_FAILED;
    }
    // P12_create expects the certificate path before the key store path, and treats a NULL pin by
    // its own rules.
    const int result = P12_create(pse::publicFile(psePath).c_str(), pse::privateFile(psePath).c_str(), pin, parameter);
    return traceEnd(tracer, result);
}

// The code names the first thing missing on the way down: with a parent but no PSE folder in it
// the result is RC_PSE_CHECK + 2. Once all is found, the result of P12_check is passed on
// unchanged.
int P12_check_PSE(const char* parent, const char* pin) {
    const std::string context = "zelkcrypt::P12_check_PSE";
    capiStart(context, startLine({parent}, ""));
    int result;
    // Built before parent is tested, hence the substitute for NULL; the first branch then ends the
    // case without using psePath.
    const std::string psePath = pse::folder(parent != nullptr ? parent : "");
    if (parent == nullptr || pathExists(parent) != 'd') {
        result = RC_PSE_CHECK + 1;
    } else if (pathExists(psePath) != 'd') {
        result = RC_PSE_CHECK + 2;
    } else if (pathExists(pse::privateFile(psePath)) != 'f') {
        result = RC_PSE_CHECK + 3;
    } else if (pathExists(pse::publicFile(psePath)) != 'f') {
        result = RC_PSE_CHECK + 4;
    } else {
        result = P12_check(pse::publicFile(psePath).c_str(), pse::privateFile(psePath).c_str(), pin);
    }
    capiEnd(context, result);
    return result;
}

// Needs only the private file, so a missing public file is no error here, unlike in P12_check_PSE.
int P12_changePin_PSE(const char* parent, const char* oldPin, const char* newPin) {
    const std::string context = "zelkcrypt::P12_changePin_PSE";
    capiStart(context, startLine({parent}, ""));
    int result;
    const std::string psePath = pse::folder(parent != nullptr ? parent : "");
    if (parent == nullptr || pathExists(parent) != 'd') {
        result = RC_PSE_CHANGEPIN + 1;
    } else if (pathExists(psePath) != 'd') {
        result = RC_PSE_CHANGEPIN + 2;
    } else if (pathExists(pse::privateFile(psePath)) != 'f') {
        result = RC_PSE_CHANGEPIN + 3;
    } else {
        result = P12_changePin(pse::privateFile(psePath).c_str(), oldPin, newPin);
    }
    capiEnd(context, result);
    return result;
}

int P12_getX509_PSE(const char* outPath, const char* parent) {
    const std::string context = "zelkcrypt::P12_getX509_PSE";
    capiStart(context, startLine({outPath, parent}, "/"));
    int result;
    const std::string psePath = pse::folder(parent != nullptr ? parent : "");
    // Tested first, so a NULL outPath gives the general parameter code even when the parent is
    // wrong too.
    if (outPath == nullptr) {
        result = ZELK_GLOBAL_PARAMETER_INVALID;
    } else if (parent == nullptr || pathExists(parent) != 'd') {
        result = RC_PSE_GETX509 + 1;
    } else if (pathExists(psePath) != 'd') {
        result = RC_PSE_GETX509 + 2;
    } else if (pathExists(pse::publicFile(psePath)) != 'f') {
        result = RC_PSE_GETX509 + 3;
    } else {
        // A copy that fails part-way must not leave a cut certificate behind
        // where there was no file before.
        const bool fresh = nothingAt(outPath);
        result = copyFile(pse::publicFile(psePath), outPath, true) ? 0 : RC_PSE_GETX509 + 4;
        // fresh was taken before the copy, since afterwards a partial file would look like an old
        // one. A target that existed before is not deleted.
        if (result != 0 && fresh) deleteFile(outPath);
    }
    capiEnd(context, result);
    return result;
}

// pseFolder is the PSE folder itself, so pse::folder is not applied and only two steps can be
// missing. NULL for inPath or outPath is left to P7_envelopedDecrypt, which answers
// ZELK_GLOBAL_PARAMETER_INVALID.
int P7_envelopedDecrypt_PSE(const char* inPath, const char* outPath, const char* pseFolder, const char* pin) {
    const std::string context = "zelkcrypt::P7_envelopedDecrypt_PSE";
    capiStart(context);
    int result;
    if (pseFolder == nullptr || pathExists(pseFolder) != 'd') {
        result = RC_PSE_P7DECRYPT + 1;
    } else if (pathExists(pse::privateFile(pseFolder)) != 'f') {
        result = RC_PSE_P7DECRYPT + 2;
    } else {
        result = P7_envelopedDecrypt(inPath, outPath, pse::privateFile(pseFolder).c_str(), pin);
    }
    capiEnd(context, result);
    return result;
}
