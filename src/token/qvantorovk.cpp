// QVantorAdapter: privacy-enhanced messages of the token format and
// UNIX-compress decompression through the token library.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <qvantor/qvantor.h>
#include <zelkcrypt/operationtracer.h>
#include <zelkcrypt/res.h>
#include <zelkutil/einstellungen.h>
#include <zelkutil/files.h>

#include "token/qvantoradapterimpl.h"
#include "token/qvantorovkinfo.h"

namespace zelk {
namespace zelkcrypt {

// qvantReadOvk gets the record buffer without a size, so a smaller INFO_SIZE than the library's
// would let it write past the end of the array in readOvk.
static_assert(QVantorOvkInfo::INFO_SIZE == QVANT_OVK_INFO_SIZE, "info record size");

namespace {

const char kOvkHeader[] = "-----BEGIN PRIVACY-ENHANCED MESSAGE-----";
constexpr int kOvkHeaderLength = 40;
// sizeof counts the terminating NUL, so the array has 41 bytes and the text 40.
static_assert(sizeof kOvkHeader - 1 == kOvkHeaderLength, "header length");
constexpr int kErrorTextSize = 1024;

// Offsets and widths of the 16 fields of the info record.
struct Field {
    int offset;
    int width;
};
// The fields lie back to back: each offset is the previous offset plus its width, as in 1280 + 3 =
// 1283. Changing one width moves all the fields after it.
constexpr Field kFields[16] = {{0, 1024},    {1024, 256}, {1280, 3},   {1283, 64},  {1347, 64},  {1411, 64},
                               {1475, 128},  {1603, 128}, {1731, 20},  {1751, 256}, {2007, 64},  {2071, 64},
                               {2135, 256},  {2391, 128}, {2519, 128}, {2647, 20}};
// Checks only that the last field ends at the record's end, 2647 + 20 = 2667; gaps or overlaps
// further up would go unnoticed.
static_assert(kFields[15].offset + kFields[15].width == QVantorOvkInfo::INFO_SIZE, "fields fill the record");

const char kInfoNull[] = "Eingabeparameter ungueltig: info darf nicht NULL sein";

// fail: the failure text is logged without a code; the code is only returned.
zelk_fehlercode fail(OperationTracer& tracer, zelk_fehlercode rc, const char* message) {
    tracer.log(message);
    return rc;
}

}  // namespace

QVantorOvkInfo::QVantorOvkInfo(int h, const char* record, bool owns, const char* message, int length)
    : handle(h), ownsBuffer(owns), bufferLength(length), buffer(message) {
    // The whole record is copied, because the one passed in is a local array of readOvk.
    std::memcpy(info, record, INFO_SIZE);
}

QVantorOvkInfo::~QVantorOvkInfo() {
    // Owned bytes come from readBinaryFromFile and are released with free; the cast only removes
    // the const of the member. A borrowed message stays with the caller.
    if (ownsBuffer && buffer != nullptr) std::free(const_cast<char*>(buffer));
    qvantFreeOvk(handle);
}

// A field that uses its full width has no NUL in the record, so the scan stops at width. With
// width 3, "AB" gives n = 2 and 2 zero bytes, while "ABC" gives n = 3 and 1; both write 4 bytes.
void copyOvkField(const char* field, int width, char* buffer, int bufferSize) {
    (void)bufferSize;  // checked by the caller: above width
    int n = 0;
    while (n < width && field[n] != '\0') ++n;
    std::memcpy(buffer, field, static_cast<size_t>(n));
    std::memset(buffer + n, 0, static_cast<size_t>(width - n + 1));
}

// Field numbers start at 1 and the table at 0. Field 3 is kFields[2], offset 1280 and width 3, so
// size must be at least 4 to leave room for the NUL.
zelk_fehlercode QVantorOvkInfo::readField(int field, char* out, int size) const {
    if (field < 1 || field > 16) return ZELK_GLOBAL_UNKNOWN;
    const Field& f = kFields[field - 1];
    if (out == nullptr || size <= f.width) return ZELK_GLOBAL_PARAMETER_INVALID;
    copyOvkField(info + f.offset, f.width, out, size);
    return ZELK_OK;
}

// Decrypts through the library handle and moves the plaintext from library memory into malloc
// memory, so the caller can release it with free. The two outputs are written only at the very
// end.
zelk_fehlercode QVantorOvkInfo::decrypt(Logger* logger, int token, const char* pin, unsigned char** output,
                                        int* outputLength) const {
    static const char ctx[] = "qvantor: decryptOvk";
    char errorText[kErrorTextSize];
    errorText[0] = '\0';
    unsigned char* plain = nullptr;
    int plainLength = 0;
    int rc = qvantDecryptOvk(token, pin, handle, &plain, &plainLength, errorText, kErrorTextSize, token::bridge());
    errorText[kErrorTextSize - 1] = '\0';
    // Whatever the result, library memory goes back on every path.
    Res<ResQvantOvkDataType> guard(plain);
    if (rc != 0) {
        if (logger != nullptr) logger->log(ctx, LOG_NO_VALUE, errorText, rc);
        if (rc == QVANT_E_OVK_VERIFY && logger != nullptr) {
            // The originator's signature does not verify: anyone who knows the
            // recipient's certificate could have written it. Refused.
            logger->log(ctx, LOG_NO_VALUE, "OVK-Signatur ungueltig (E_OVK_VERIFY): Klartext wird verworfen", rc);
        }
        return QVantorAdapter::MapQvantorFehlerAufZelkFehler(static_cast<unsigned long>(rc));
    }
    // A zero or negative length counts as an empty plaintext, which is a success with length 0.
    const size_t n = plainLength > 0 ? static_cast<size_t>(plainLength) : 0;
    // malloc(0) may return null, which would look like a lack of memory; asking for at least 1
    // byte keeps the two cases apart and gives the caller a pointer to free.
    auto* copy = static_cast<unsigned char*>(std::malloc(n > 0 ? n : 1));
    if (copy == nullptr) {
        if (logger != nullptr) logger->log(ctx, LOG_NO_VALUE, "Puffer konnte nicht allokiert werden", LOG_NO_VALUE);
        return ZELK_CRYPT_NO_MEMORY;
    }
    // An empty plaintext may come with a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (n > 0) std::memcpy(copy, plain, n);
    *output = copy;
    *outputLength = static_cast<int>(n);
    return ZELK_OK;
}

// Shared core of openOvk and openOvkFile. It checks the header, lets the library parse the text,
// and binds the resulting handle, record and message into one object that closeOvk deletes later.
zelk_fehlercode readOvk(QVantorOvkInfo** out, Logger* logger, bool owns, const char* message, int length) {
    *out = nullptr;
    // The length is tested first, so the comparison of 40 bytes never reads beyond a shorter
    // message. The header has to stand at the very start; leading blanks or lines are refused.
    if (length < kOvkHeaderLength || std::memcmp(message, kOvkHeader, kOvkHeaderLength) != 0) {
        return ZELK_CRYPT_DECRYPT_FAILED;
    }
    // The library takes the text without its length: hand it a terminated
    // copy, so it never reads past the caller's bytes.
    std::string text(message, static_cast<size_t>(length));
    char record[QVantorOvkInfo::INFO_SIZE];
    char errorText[kErrorTextSize];
    errorText[0] = '\0';
    int handle = 0;
    int rc = qvantReadOvk(text.c_str(), &handle, record, errorText, kErrorTextSize, token::bridge());
    if (rc != 0) {
        if (logger != nullptr) logger->log("qvantor: readOvk", LOG_NO_VALUE, "Fehler beim Einlesen der OVK-Datei", rc);
        return QVantorAdapter::MapQvantorFehlerAufZelkFehler(static_cast<unsigned long>(rc));
    }
    QVantorOvkInfo* info = new (std::nothrow) QVantorOvkInfo(handle, record, owns, message, length);
    if (info == nullptr) {
        // No object exists that could release the handle in its destructor, so it is released
        // here. The message stays with the caller even when owns is set.
        qvantFreeOvk(handle);
        return ZELK_CRYPT_NO_MEMORY;
    }
    *out = info;
    return ZELK_OK;
}

// The object borrows message and never frees it; releasing it remains the caller's task.
zelk_fehlercode QVantorAdapter::openOvk(QVantorOvkInfo** info, const char* message, int length) const {
    OperationTracer tracer(logger, "QVantorAdapter::openOvk");
    if (info == nullptr) return fail(tracer, ZELK_GLOBAL_PARAMETER_INVALID, kInfoNull);
    if (message == nullptr || length <= 0) {
        return fail(tracer, ZELK_GLOBAL_PARAMETER_INVALID, "Eingabeparameter ungueltig: input darf nicht NULL sein");
    }
    return readOvk(info, logger, false, message, length);
}

// Reads the whole file and hands the bytes over to the new object. *info is first written inside
// readOvk, so a failure before that leaves the caller's pointer as it was.
zelk_fehlercode QVantorAdapter::openOvkFile(QVantorOvkInfo** info, const char* path) const {
    OperationTracer tracer(logger, "QVantorAdapter::openOvkFile");
    if (info == nullptr) return fail(tracer, ZELK_GLOBAL_PARAMETER_INVALID, kInfoNull);
    if (path == nullptr) {
        return fail(tracer, ZELK_GLOBAL_PARAMETER_INVALID,
                    "Eingabeparameter ungueltig: ovk_file muss angegeben werden");
    }
    unsigned char* data = nullptr;
    long n = readBinaryFromFile(path, &data);
    Res<ResTypeMallocPtr<unsigned char>> guard(data);
    // An empty file is treated like one that cannot be read.
    if (n <= 0) return ZELK_CRYPT_NO_PKCS7;
    if (n > INT_MAX) return ZELK_CRYPT_NO_PKCS7;
    zelk_fehlercode rc = readOvk(info, logger, true, reinterpret_cast<const char*>(data), static_cast<int>(n));
    // Without the release, the guard would free the bytes here and the object's destructor would
    // free them again.
    if (rc == ZELK_OK) guard.release();  // the new object owns the bytes now
    return rc;
}

zelk_fehlercode QVantorAdapter::readOvkInfo(const QVantorOvkInfo* info, int field, char* buffer, int size) const {
    OperationTracer tracer(logger, "QVantorAdapter::readOvkInfo");
    if (info == nullptr) return fail(tracer, ZELK_GLOBAL_PARAMETER_INVALID, kInfoNull);
    return info->readField(field, buffer, size);
}

zelk_fehlercode QVantorAdapter::decryptOvk(int token, const char* pin, const QVantorOvkInfo* info,
                                           unsigned char** output, int* outputLength) const {
    OperationTracer tracer(logger, "QVantorAdapter::decryptOvk");
    if (info == nullptr) {
        return fail(tracer, ZELK_GLOBAL_PARAMETER_INVALID,
                    "Eingabeparameter ungueltig: Das OVK-Info Objekt muss uebergeben werden");
    }
    return info->decrypt(logger, token, pin, output, outputLength);
}

// Deletes the object, which releases the library handle and, for a message opened from a file, its
// bytes. The pointer is invalid afterwards.
zelk_fehlercode QVantorAdapter::closeOvk(QVantorOvkInfo* info) const {
    OperationTracer tracer(logger, "QVantorAdapter::closeOvk");
    if (info == nullptr) return fail(tracer, ZELK_GLOBAL_PARAMETER_INVALID, kInfoNull);
    delete info;
    return ZELK_OK;
}

// Decompresses one file into another. Input that the library reports as not compressed is copied
// unchanged, and that counts as success, so callers need not know beforehand which kind they have.
zelk_fehlercode QVantorAdapter::decompress(const char* inputFile, const char* outputFile) const {
    OperationTracer tracer(logger, "QVantorAdapter::decompress");
    if (inputFile == nullptr || outputFile == nullptr) {
        return fail(tracer, ZELK_GLOBAL_PARAMETER_INVALID,
                    "Eingabeparameter ungueltig: inFile und outFile muessen uebergeben werden");
    }
    char errorText[kErrorTextSize];
    errorText[0] = '\0';
    struct stat st;
    // Has to be determined before the library call, which may create the file itself. lstat looks
    // at a link and not its target, so even a dangling link counts as present, and the output is
    // then not deleted after a failed copy.
    const bool fresh = ::lstat(outputFile, &st) != 0 && errno == ENOENT;
    int rc = qvantDecompress(inputFile, outputFile, errorText, kErrorTextSize, token::bridge());
    errorText[kErrorTextSize - 1] = '\0';
    tracer.log(rc, errorText);
    if (rc == QVANT_E_NOT_COMPRESSED) {
        tracer.log(rc, "qvantor: Datei wahrscheinlich nicht komprimiert");
        // If the copy fails, rc keeps QVANT_E_NOT_COMPRESSED, and that code is what gets mapped
        // for the caller.
        if (copyFile(inputFile, outputFile, true)) {
            rc = 0;
        } else if (fresh) {
            deleteFile(outputFile);  // no cut copy where there was no file before
        }
    }
    return MapQvantorFehlerAufZelkFehler(static_cast<unsigned long>(rc));
}

// Works through two files in a temporary directory, because the library call takes paths. On
// success *output is malloc memory that the caller frees.
zelk_fehlercode QVantorAdapter::decompress(const unsigned char* data, int length, unsigned char** output,
                                           int* outputLength) const {
    OperationTracer tracer(logger, "QVantorAdapter::decompress_mem");
    if (data == nullptr || length < 0) {
        return fail(tracer, ZELK_GLOBAL_PARAMETER_INVALID,
                    "Eingabeparameter ung\374ltig: Eingabedaten nicht vorhanden oder ungueltige Laenge der Daten");
    }
    if (output == nullptr || outputLength == nullptr) {
        return fail(tracer, ZELK_GLOBAL_PARAMETER_INVALID,
                    "Eingabeparameter ung\374ltig: Speicherbereich fuer Uebergabe der Laenge und/oder des Puffers "
                    "der dekomprimierten Daten fehlt");
    }
    Einstellungen settings;
    // Owner-only: it holds decrypted and decompressed data. A name that is
    // taken (or none, when the random source fails) ends here.
    const std::string path = createTempDirName(settings.basisTempDir());
    if (!createDir(path, 0700)) {
        return fail(tracer, ZELK_GLOBAL_UNKNOWN, "Erzeugen des temporaeren Verzeichnisses fehlgeschlagen");
    }
    // Created by this call: removed with whatever is left in it on every path out.
    Res<ResDirType> folder(path);
    const std::string inFile = createTempFileName(folder.get());
    if (!writeBinary2File(inFile, data, static_cast<size_t>(length))) {
        return fail(tracer, ZELK_GLOBAL_UNKNOWN, "Schreiben der Eingabedatei fehlgeschlagen");
    }
    const std::string outFile = createTempFileName(folder.get());
    // The const char* arguments select the file variant, so data that is not compressed comes back
    // unchanged here too.
    zelk_fehlercode rc = decompress(inFile.c_str(), outFile.c_str());
    if (rc == ZELK_OK) {
        long n = readBinaryFromFile(outFile, output);
        if (n > INT_MAX) {  // does not fit the int length
            std::free(*output);
            *output = nullptr;
            n = -1;
        }
        *outputLength = static_cast<int>(n);
        // A read failure leaves -1 in *outputLength together with the error. An empty result has n
        // = 0 and remains a success.
        if (n < 0) rc = fail(tracer, ZELK_GLOBAL_UNKNOWN, "Auslesen der Zieldatei fehlgeschlagen");
        deleteFileSecure(outFile);
    }
    return rc;
}

}  // namespace zelkcrypt
}  // namespace zelk
