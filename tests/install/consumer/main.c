/* A host written in C: calls every exported function whose parameters are C
 * types, against the installed library, and checks what they deliver.
 * Arguments: the fixture folder (tests/data), an empty scratch folder, and the
 * expected product version text. Built as C99 and as C11. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <zelkcrypt/capi.h>
#include <zelkcrypt/compression.h>
#include <zelkcrypt/hex.h>
#include <zelkcrypt/pse.h>
#include <zelkcrypt/zelkcertfunctions.h>

/* The fixture key stores open with this PIN. The new PIN is set on copies in the scratch folder,
   so the fixtures keep their PIN for the next run. */
#define PIN "123456"
#define NEW_PIN "654321"

/* Raised by expect and expectCode and turned into exit code 1 at the end of main, so one failed
   check does not stop those after it. Trouble in the set-up ends the program with code 2 instead. */
static int failures = 0;

/* Prints a line for a passed check too and returns either way. A caller whose next step depends on
   the condition has to test it again, as envelopes does with enc. */
static void expect(bool ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

/* Like expect, for return codes. A mismatch prints both codes in hex, the form in which most are
   written here; a negative one appears as its two's complement, so -2008 reads 0xfffff828. */
static void expectCode(int got, int want, const char* what) {
    if (got == want) {
        printf("ok: %s\n", what);
    } else {
        printf("FAILED: %s: 0x%x, expected 0x%x\n", what, (unsigned)got, (unsigned)want);
        ++failures;
    }
}

/* The struct around the array lets join return a path by value, which leaves the callers nothing
   to free. */
typedef struct {
    char text[1024];
} Path;

static Path join(const char* folder, const char* name) {
    Path p;
    /* snprintf returns the length the whole text needs without its terminator, so 1023 characters
       still fit and 1024 do not. A cut path could name some other file, hence the exit. */
    if (snprintf(p.text, sizeof p.text, "%s/%s", folder, name) >= (int)sizeof p.text) {
        fprintf(stderr, "path too long: %s/%s\n", folder, name);
        exit(2);
    }
    return p;
}

/* readAll: the file's bytes in a malloc buffer (zero-terminated, the caller
 * frees it), or NULL when it does not open. */
static char* readAll(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    char* data = NULL;
    size_t n = 0;
    if (f == NULL) return NULL;
    /* Each round makes room for 4096 more bytes and the terminator, and a short read ends the
       loop. A file of 5000 bytes takes two rounds (4096 and 904), one of exactly 4096 also takes
       two, the second reading 0. An empty file gives an empty string of length 0, not NULL. */
    for (;;) {
        char* grown = realloc(data, n + 4096 + 1);
        size_t got;
        /* realloc leaves the old block alone when it fails, so the result goes into its own
           variable and data can still be freed. */
        if (grown == NULL) {
            free(data);
            fclose(f);
            return NULL;
        }
        data = grown;
        got = fread(data + n, 1, 4096, f);
        n += got;
        if (got < 4096) break;
    }
    fclose(f);
    /* The last realloc reserved one byte beyond the largest possible read, so this index is inside
       the buffer even after a full block. */
    data[n] = '\0';
    *length = n;
    return data;
}

/* Compares the lengths first, so memcmp stays inside both buffers. A file that cannot be read
   makes the result false, even when both are missing; a check therefore cannot pass because
   nothing was written. */
static bool sameContent(const char* a, const char* b) {
    size_t na = 0, nb = 0;
    char* da = readAll(a, &na);
    char* db = readAll(b, &nb);
    const bool same = da != NULL && db != NULL && na == nb && memcmp(da, db, na) == 0;
    free(da);
    free(db);
    return same;
}

/* The length test comes before memcmp, which would otherwise read past the end of a file shorter
   than the prefix. */
static bool startsWith(const char* path, const char* prefix) {
    size_t n = 0;
    char* data = readAll(path, &n);
    const bool ok = data != NULL && n >= strlen(prefix) && memcmp(data, prefix, strlen(prefix)) == 0;
    free(data);
    return ok;
}

static bool copyFile(const char* from, const char* to) {
    size_t n = 0;
    char* data = readAll(from, &n);
    /* Without data the target is not opened, so a missing source leaves no empty file behind and
       fwrite is not reached with NULL. */
    FILE* f = data != NULL ? fopen(to, "wb") : NULL;
    bool ok = f != NULL && fwrite(data, 1, n, f) == n;
    /* Buffered bytes may reach the disk only in fclose, so its failure counts as a failed copy. */
    if (f != NULL && fclose(f) != 0) ok = false;
    free(data);
    return ok;
}

/* mkdir also fails on a folder that already exists, which is one reason why the scratch folder
   must be empty at the start. The checks that follow would mean nothing without the folder, so the
   program ends. */
static void makeFolder(const char* path) {
    if (mkdir(path, 0700) != 0) {
        perror(path);
        exit(2);
    }
}

static void versions(const char* expectedProduct) {
    const struct ZelkSharedLibVersion product = getZelkSharedLibProductversion();
    const struct ZelkSharedLibVersion file = getZelkSharedLibFileversion();
    int year = 0, month = 0, day = 0, build = -1, end = 0;
    printf("version: %s (file version %s)\n", product.version, file.version);
    expect(strcmp(product.version, expectedProduct) == 0, "getZelkSharedLibProductversion");
    /* %n stores how many characters were read and does not count as a conversion, hence 4 and not
       5. "2024, 01, 31, 0" has 4+2+2+2+2+2+1 = 15 characters; a month without its leading zero
       ends at 14, and a longer last number makes strlen exceed 15. */
    expect(sscanf(file.version, "%4d, %2d, %2d, %1d%n", &year, &month, &day, &build, &end) == 4 &&
               end == 15 && strlen(file.version) == 15 && year >= 2000 && month >= 1 && month <= 12 && day >= 1 && day <= 31,
           "getZelkSharedLibFileversion is \"YYYY, MM, DD, N\"");
}

static void resultTexts(void) {
    /* Windows-1252: the u with diaeresis is the single byte 0xFC. */
    static const char known[] = "zelkcrypt: Schl\xfc" "sseltest: PKCS#12-Objekt kann nicht eingelesen werden";
    static const char unknown[] = "zelkcrypt: Errorcode nicht bekannt";
    char text[300];
    /* In and out: the room in the buffer before the call, the length of the text without its
       terminator after a successful one. It has to be set again before the next call. */
    unsigned int length = sizeof text;
    expect(translateZelkcryptRC(0x22000, text, &length) == 0 && length == strlen(known) &&
               strcmp(text, known) == 0,
           "translateZelkcryptRC(0x22000)");
    length = sizeof text;
    expect(translateZelkcryptRC(610001001, text, &length) == -1 && strcmp(text, unknown) == 0,
           "translateZelkcryptRC of a code it does not know");
    length = 0;
    /* The size query counts the terminator, the successful call above does not: hence
       strlen(known) + 1 here and strlen(known) there. */
    expect(translateZelkcryptRC(0x22000, NULL, &length) == -2 && length == strlen(known) + 1,
           "translateZelkcryptRC with no room gives the size needed");
}

static void hexDigits(void) {
    static const char text[] = "007fFC";
    static const unsigned char bytes[] = {0x00, 0x7f, 0xfc};
    unsigned char decoded[3];
    size_t i;
    for (i = 0; i < sizeof decoded; ++i) {
        /* The high digit comes first: "7f" gives 7 * 16 + 15 = 127, which is 0x7f. The text mixes
           "f" and "F" so that both cases go through the sum. */
        decoded[i] = (unsigned char)(hexToByte(text[2 * i]) * 16 + hexToByte(text[2 * i + 1]));
    }
    expect(memcmp(decoded, bytes, sizeof bytes) == 0, "hexToByte over \"007fFC\"");
    /* 99 lies outside 0 to 15, so a caller can tell it from a digit, but has to look before using
       the value in a sum like the one above. */
    expect(hexToByte('f') == 15 && hexToByte('F') == 15 && hexToByte('g') == 99 && hexToByte(' ') == 99,
           "hexToByte of a non-digit is 99");
}

static void keyStores(const char* data, const char* work) {
    const Path cer = join(data, "keys/a.cert.der");
    const Path p12 = join(data, "keys/a.p12");
    const Path rsapem = join(data, "capi/a.cert.rsapem");
    const Path missing = join(work, "missing");
    const Path exported = join(work, "exported.der");
    const Path converted = join(work, "converted.der");
    const Path copy = join(work, "copy.p12");

    expectCode(P12_check(cer.text, p12.text, PIN), 0, "P12_check");
    /* A wrong PIN has a different code in each function: 0x22000 here, 0x81003 from P12_getX509
       and 0x121009 from P7_envelopedDecrypt. The codes cannot be compared across functions. */
    expectCode(P12_check(cer.text, p12.text, "falsch"), 0x22000, "P12_check with a wrong PIN");
    expectCode(P12_check(cer.text, missing.text, PIN), 0x21001, "P12_check of a missing key store");

    expect(isX509bin(cer.text), "isX509bin of a DER certificate");
    expect(!isX509bin(rsapem.text), "isX509bin of the rsapem form");
    expect(!isX509bin(missing.text), "isX509bin of a missing file");

    expectCode(X509_convertFromRsapem(converted.text, rsapem.text), 0, "X509_convertFromRsapem");
    expect(sameContent(converted.text, cer.text), "X509_convertFromRsapem writes the DER certificate");
    expectCode(X509_convertFromRsapem(converted.text, missing.text), 0x120001,
               "X509_convertFromRsapem of a missing file");

    expectCode(P12_getX509(exported.text, p12.text, PIN), 0, "P12_getX509");
    expect(sameContent(exported.text, cer.text), "P12_getX509 writes the key store's certificate");
    expectCode(P12_getX509(exported.text, p12.text, "falsch"), 0x81003, "P12_getX509 with a wrong PIN");

    /* P12_changePin takes a single path and rewrites that file, so it gets a copy and not the
       fixture. */
    expect(copyFile(p12.text, copy.text), "copy of the key store");
    expectCode(P12_changePin(copy.text, PIN, NEW_PIN), 0, "P12_changePin");
    expectCode(P12_check(cer.text, copy.text, NEW_PIN), 0, "P12_check with the new PIN");
    /* Shows that the new PIN replaced the old one and was not merely accepted beside it. */
    expectCode(P12_check(cer.text, copy.text, PIN), 0x22000, "P12_check with the old PIN");
    expectCode(P12_changePin(missing.text, PIN, NEW_PIN), 0x41002, "P12_changePin of a missing key store");
}

static void envelopes(const char* data, const char* work) {
    const Path plain = join(data, "token/plain.txt");
    const Path cerBase64 = join(data, "keys/a.cert.b64");
    const Path p12 = join(data, "keys/a.p12");
    const Path missing = join(work, "missing");
    const Path envelope = join(work, "envelope.p7");
    const Path opened = join(work, "opened.txt");
    const Path encPlain = join(data, "crypt/plain.txt");
    const Path encOut = join(work, "enc.txt");
    size_t n = 0;
    /* DES3_decrypt takes the Base64 text itself and not a path, so the file is read here; the zero
       readAll appends makes it a C string. */
    char* enc = readAll(join(data, "crypt/enc.b64").text, &n);

    expectCode(P7_envelopedEncrypt(plain.text, envelope.text, cerBase64.text, CERT_ENCODING_BASE64), 0,
               "P7_envelopedEncrypt");
    expect(startsWith(envelope.text, "-----BEGIN PKCS7-----"), "P7_envelopedEncrypt writes PEM");
    /* The encoding passed has no bearing on this result: the certificate file does not exist. */
    expectCode(P7_envelopedEncrypt(plain.text, envelope.text, missing.text, CERT_ENCODING_DER), 0x110001,
               "P7_envelopedEncrypt for a missing certificate");
    /* Opens the envelope written by the first call of this function, so the order of the two
       matters. */
    expectCode(P7_envelopedDecrypt(envelope.text, opened.text, p12.text, PIN), 0, "P7_envelopedDecrypt");
    expect(sameContent(opened.text, plain.text), "P7_envelopedDecrypt gives the plaintext back");
    expectCode(P7_envelopedDecrypt(envelope.text, opened.text, p12.text, "falsch"), 0x121009,
               "P7_envelopedDecrypt with a wrong PIN");

    expect(enc != NULL, "read crypt/enc.b64");
    if (enc != NULL) {
        /* Cuts the line end off. strcspn gives the index of the first CR or LF, or the full length
           when there is none; then the zero merely overwrites the terminator. */
        enc[strcspn(enc, "\r\n")] = '\0';
        expectCode(DES3_decrypt(enc, encOut.text, "geheim"), 0, "DES3_decrypt");
        expect(sameContent(encOut.text, encPlain.text), "DES3_decrypt gives the plaintext");
        /* A wrong password gives a plain 1 here, not a code in the style of the P12 and P7
           functions. */
        expectCode(DES3_decrypt(enc, encOut.text, "falsch-geheim"), 1, "DES3_decrypt with a wrong password");
    }
    free(enc);
}

/* The functions differ in the folder they expect. getPseType and P7_envelopedDecrypt_PSE take the
   PSE folder itself; isZElK_PSE, P12_check_PSE, P12_getX509_PSE and P12_changePin_PSE take its
   parent and find the subfolder "PSE" in it. */
static void pseFolders(const char* data, const char* work) {
    const Path parent = join(work, "parent");
    const Path pse = join(parent.text, "PSE");
    const Path privateFile = join(pse.text, "zelk_private.p12");
    const Path publicFile = join(pse.text, "zelk_public.cer");
    const Path empty = join(work, "empty");
    const Path missing = join(work, "missing");
    const Path exported = join(work, "pse.der");
    const Path envelope = join(work, "pse.p7");
    const Path opened = join(work, "pse.txt");
    const Path plain = join(data, "token/plain.txt");

    /* The parent has to come first, since mkdir creates one level at a time. */
    makeFolder(parent.text);
    makeFolder(pse.text);
    makeFolder(empty.text);
    expect(copyFile(join(data, "keys/pse_a/zelk_private.p12").text, privateFile.text) &&
               copyFile(join(data, "keys/pse_a/zelk_public.cer").text, publicFile.text),
           "copy of the PSE");

    expectCode(getPseType(pse.text), PSE_TYPE_ZELK, "getPseType of a PSE");
    expectCode(getPseType(empty.text), PSE_TYPE_EMPTY_FOLDER, "getPseType of an empty folder");
    /* A path that does not exist is not reported as an error: it counts as this type. */
    expectCode(getPseType(missing.text), PSE_TYPE_QVANTOR, "getPseType of a missing path");
    expect(strcmp(translatePseTypeID(PSE_TYPE_ZELK), "ZElK PSE") == 0, "translatePseTypeID(2)");
    expect(strcmp(translatePseTypeID(3), "Unbekannte PSE") == 0, "translatePseTypeID(3)");
    expect(isZElK_PSE(parent.text), "isZElK_PSE of the parent");
    expect(!isZElK_PSE(pse.text), "isZElK_PSE of the PSE folder itself");

    expectCode(P12_check_PSE(parent.text, PIN), 0, "P12_check_PSE");
    expectCode(P12_check_PSE(missing.text, PIN), 0x20001, "P12_check_PSE of a missing parent");
    /* The parent exists but holds no PSE, which has a code of its own next to 0x20001 for a
       missing parent. */
    expectCode(P12_check_PSE(empty.text, PIN), 0x20002, "P12_check_PSE without a PSE");

    /* Takes no PIN, as it delivers the public certificate file and need not open the key store. */
    expectCode(P12_getX509_PSE(exported.text, parent.text), 0, "P12_getX509_PSE");
    expect(sameContent(exported.text, publicFile.text), "P12_getX509_PSE copies the certificate");
    expectCode(P12_getX509_PSE(exported.text, missing.text), 0x80001, "P12_getX509_PSE of a missing parent");

    expectCode(P7_envelopedEncrypt(plain.text, envelope.text, publicFile.text, CERT_ENCODING_DER), 0,
               "P7_envelopedEncrypt for the PSE");
    expectCode(P7_envelopedDecrypt_PSE(envelope.text, opened.text, pse.text, PIN), 0, "P7_envelopedDecrypt_PSE");
    expect(sameContent(opened.text, plain.text), "P7_envelopedDecrypt_PSE gives the plaintext back");
    /* The parent exists but the key store is one level further down, so the code differs from that
       of a missing folder below. */
    expectCode(P7_envelopedDecrypt_PSE(envelope.text, opened.text, parent.text, PIN), 0x120002,
               "P7_envelopedDecrypt_PSE given the parent");
    expectCode(P7_envelopedDecrypt_PSE(envelope.text, opened.text, missing.text, PIN), 0x120001,
               "P7_envelopedDecrypt_PSE of a missing folder");

    /* Comes after the decryption because it changes the PIN of the copied PSE, and the steps above
       still use the old one. */
    expectCode(P12_changePin_PSE(parent.text, PIN, NEW_PIN), 0, "P12_changePin_PSE");
    expectCode(P12_check_PSE(parent.text, NEW_PIN), 0, "P12_check_PSE with the new PIN");
    expectCode(P12_changePin_PSE(missing.text, PIN, NEW_PIN), 0x40001, "P12_changePin_PSE of a missing parent");
}

static void tokenLibrary(const char* data, const char* work) {
    const Path source = join(data, "token/a.rsapem.pem");
    /* Not created here: PSE_to_P12 has to make the folder itself, and the next checks find both
       files in it. */
    const Path target = join(work, "converted");
    const Path missing = join(work, "missing");
    const Path compressed = join(data, "compress/hello.txt.Z");
    const Path expanded = join(work, "hello.txt");

    expectCode(PSE_to_P12(PIN, source.text, target.text), 0, "PSE_to_P12");
    expectCode(getPseType(target.text), PSE_TYPE_ZELK, "PSE_to_P12 writes both files");
    expectCode(P12_check(join(target.text, "zelk_public.cer").text, join(target.text, "zelk_private.p12").text, PIN),
               0, "P12_check of the converted key store");
    /* The files of the first call are still there, and the function refuses to write over them.
       The missing source below is reported as such although the target is occupied too. */
    expectCode(PSE_to_P12(PIN, source.text, target.text), 0x200003, "PSE_to_P12 onto existing files");
    expectCode(PSE_to_P12(PIN, missing.text, target.text), 0x200001, "PSE_to_P12 of a missing source");
    expectCode(PSE_to_P12(NULL, source.text, target.text), -1, "PSE_to_P12 without a PIN");

    expectCode(doDecompressUNIXfile(compressed.text, expanded.text), 0, "doDecompressUNIXfile");
    expect(sameContent(expanded.text, join(data, "compress/hello.txt").text),
           "doDecompressUNIXfile gives the original");
    expect(doDecompressUNIXfile(missing.text, expanded.text) != 0, "doDecompressUNIXfile of a missing file fails");
}

static void gzip(const char* data, const char* work) {
    const Path original = join(data, "compress/lines.txt");
    const Path packedFile = join(work, "lines.gz");
    const Path unpackedFile = join(work, "lines.txt");
    size_t n = 0;
    char* text = readAll(original.text, &n);
    /* The library allocates both results and the caller releases them with free. They start as
       NULL so that the calls to free at the end hold on every path. */
    unsigned char* packed = NULL;
    unsigned int packedLength = 0;
    unsigned char* unpacked = NULL;
    unsigned int unpackedLength = 0;

    expect(text != NULL, "read compress/lines.txt");
    if (text != NULL) {
        expectCode(compressGZIP((unsigned char*)text, (unsigned int)n, &packed, &packedLength), 0, "compressGZIP");
        /* A gzip header is 10 bytes long and starts with 0x1f 0x8b, so a real member is longer
           than 10. */
        expect(packed != NULL && packedLength > 10 && packed[0] == 0x1f && packed[1] == 0x8b,
               "compressGZIP writes a gzip member");
        if (packed != NULL) {
            expectCode(decompressGZIP(packed, packedLength, &unpacked, &unpackedLength), 0, "decompressGZIP");
            expect(unpacked != NULL && unpackedLength == n && memcmp(unpacked, text, n) == 0,
                   "decompressGZIP gives the original");
            free(unpacked);
            /* Cleared because the pointer goes into the next call, which fails: if that call
               leaves it alone, the last free gets NULL and not a block already freed. */
            unpacked = NULL;
            expectCode(decompressGZIP((unsigned char*)text, (unsigned int)n, &unpacked, &unpackedLength), -2008,
                       "decompressGZIP of data that is not compressed");
        }
    }
    free(text);
    free(packed);
    free(unpacked);

    expectCode(compressGZIPfile(original.text, packedFile.text), 0, "compressGZIPfile");
    expectCode(decompressGZIPfile(packedFile.text, unpackedFile.text), 0, "decompressGZIPfile");
    expect(sameContent(unpackedFile.text, original.text), "decompressGZIPfile gives the original");
    expectCode(decompressGZIPfile(join(work, "missing").text, unpackedFile.text), -2001,
               "decompressGZIPfile of a missing file");
}

int main(int argc, char** argv) {
    Dl_info info;
    void* symbol;
    if (argc != 4) {
        fprintf(stderr, "usage: %s FIXTURE_DIR SCRATCH_DIR PRODUCT_VERSION\n", argv[0]);
        return 2;
    }
    /* Asks the dynamic loader for the symbol and then for the file it came from, so the output
       shows which copy of the library was tested. A "?" is printed when this fails and does not
       count as a failed check. */
    symbol = dlsym(RTLD_DEFAULT, "translateZelkcryptRC");
    printf("library: %s\n", symbol != NULL && dladdr(symbol, &info) != 0 && info.dli_fname ? info.dli_fname : "?");

    versions(argv[3]);
    resultTexts();
    hexDigits();
    /* The groups from here on share the scratch folder but write under names of their own. Nothing
       may create "missing" in it, as they rely on its absence. */
    keyStores(argv[1], argv[2]);
    envelopes(argv[1], argv[2]);
    pseFolders(argv[1], argv[2]);
    tokenLibrary(argv[1], argv[2]);
    gzip(argv[1], argv[2]);
    return failures == 0 ? 0 : 1;
}
