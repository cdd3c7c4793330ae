// The "enc" command's main routine, reading its input from memory: decrypts
// the salted format ("Salted__", 8-byte salt, ciphertext).
#include "crypt/util/enc.h"

#include <cstdio>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

namespace zelk {
namespace zelkcrypt {

namespace {

const char kMagic[] = "Salted__";
const int kMagicLength = sizeof kMagic - 1;  // 8
const int kSaltLength = 8;
const int kReadSize = 8192;

// Everything enc_main holds; released on every path.
struct EncState {
    BIO* err = nullptr;
    BIO* in = nullptr;    // memory stream, under the Base64 filter when there is one
    BIO* rbio = nullptr;  // the stream to read from (top of the input chain)
    BIO* out = nullptr;   // file stream, under the cipher filter once there is one
    BIO* wbio = nullptr;  // the stream to write to (top of the output chain)
    unsigned char* buffer = nullptr;
    char* pass = nullptr;
    unsigned char key[EVP_MAX_KEY_LENGTH] = {};
    unsigned char iv[EVP_MAX_IV_LENGTH] = {};

    ~EncState() {
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(iv, sizeof iv);
        if (pass != nullptr) {
            OPENSSL_cleanse(pass, std::strlen(pass));
            OPENSSL_free(pass);
        }
        OPENSSL_free(buffer);
        BIO_free_all(rbio != nullptr ? rbio : in);
        BIO_free_all(wbio != nullptr ? wbio : out);
        BIO_free(err);
    }
};

}  // namespace

int enc_main(int argc, char** argv) {
    EncState st;
    int ret = 1;
    // Standard error, not closed when freed.
    st.err = BIO_new_fp(stderr, BIO_NOCLOSE);

    const EVP_CIPHER* cipher = nullptr;
    bool decrypt = false;
    bool base64 = false;
    bool oneLine = false;
    const char* inData = nullptr;
    const char* passArg = nullptr;
    const char* outFile = nullptr;

    // Entry 0 is the command name; "enc" selects no cipher.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "-d") == 0) {
            decrypt = true;
        } else if (std::strcmp(arg, "-a") == 0) {
            base64 = true;
        } else if (std::strcmp(arg, "-A") == 0) {
            oneLine = true;
        } else if (std::strcmp(arg, "-in") == 0 && hasValue) {
            inData = argv[++i];
        } else if (std::strcmp(arg, "-pass") == 0 && hasValue) {
            passArg = argv[++i];
        } else if (std::strcmp(arg, "-out") == 0 && hasValue) {
            outFile = argv[++i];
        } else if (arg[0] == '-' && EVP_get_cipherbyname(arg + 1) != nullptr) {
            cipher = EVP_get_cipherbyname(arg + 1);
        } else {
            if (st.err != nullptr) BIO_printf(st.err, "bad option %s\n", arg);
            return 1;
        }
    }
    // Only decryption of the salted format is served here.
    if (!decrypt || cipher == nullptr || inData == nullptr || outFile == nullptr) {
        if (st.err != nullptr) BIO_printf(st.err, "usage: enc -<cipher> -d [-a [-A]] -in <data> -pass pass:<p> -out <file>\n");
        return 1;
    }

    const EVP_MD* md = EVP_md5();
    const long bufferSize = EVP_ENCODE_LENGTH(kReadSize);  // 11346
    st.buffer = static_cast<unsigned char*>(OPENSSL_malloc(bufferSize));
    if (st.buffer == nullptr) {
        if (st.err != nullptr) BIO_printf(st.err, "OPENSSL_malloc failure %ld\n", bufferSize);
        goto end;
    }

    st.in = BIO_new_mem_buf(inData, static_cast<int>(std::strlen(inData)));
    st.out = BIO_new(BIO_s_file());
    if (st.in == nullptr || st.out == nullptr) goto end;

    if (passArg != nullptr && std::strncmp(passArg, "pass:", 5) == 0) st.pass = OPENSSL_strdup(passArg + 5);
    if (st.pass == nullptr) {
        if (st.err != nullptr) BIO_printf(st.err, "Error getting password\n");
        goto end;
    }

    {
        FILE* fp = std::fopen(outFile, "wb");
        if (fp == nullptr) {
            std::perror(outFile);
            goto end;
        }
        BIO_set_fp(st.out, fp, BIO_CLOSE);
    }

    st.rbio = st.in;
    if (base64) {
        BIO* b64 = BIO_new(BIO_f_base64());
        if (b64 == nullptr) goto end;
        if (oneLine) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
        st.rbio = BIO_push(b64, st.in);
    }

    {
        char magic[kMagicLength];
        unsigned char salt[kSaltLength];
        if (BIO_read(st.rbio, magic, kMagicLength) != kMagicLength ||
            BIO_read(st.rbio, salt, kSaltLength) != kSaltLength) {
            if (st.err != nullptr) BIO_printf(st.err, "error reading input file\n");
            goto end;
        }
        if (std::memcmp(magic, kMagic, kMagicLength) != 0) {
            if (st.err != nullptr) BIO_printf(st.err, "bad magic number\n");
            goto end;
        }
        size_t passLength = std::strlen(st.pass);
        if (EVP_BytesToKey(cipher, md, salt, reinterpret_cast<const unsigned char*>(st.pass),
                           static_cast<int>(passLength), 1, st.key, st.iv) == 0) {
            if (st.err != nullptr) BIO_printf(st.err, "EVP_BytesToKey failed\n");
            goto end;
        }
        OPENSSL_cleanse(st.pass, passLength);
    }

    {
        BIO* benc = BIO_new(BIO_f_cipher());
        if (benc == nullptr) goto end;
        st.wbio = BIO_push(benc, st.out);
        EVP_CIPHER_CTX* ctx = nullptr;  // owned by the filter
        BIO_get_cipher_ctx(benc, &ctx);
        if (ctx == nullptr || !EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, 0) ||
            !EVP_CipherInit_ex(ctx, nullptr, nullptr, st.key, st.iv, 0)) {
            if (st.err != nullptr) {
                BIO_printf(st.err, "Error setting cipher %s\n", OBJ_nid2sn(EVP_CIPHER_get_nid(cipher)));
                ERR_print_errors(st.err);
            }
            goto end;
        }
    }

    for (;;) {
        int n = BIO_read(st.rbio, st.buffer, kReadSize);
        if (n <= 0) break;
        if (BIO_write(st.wbio, st.buffer, n) != n) {
            if (st.err != nullptr) BIO_printf(st.err, "error writing output file\n");
            goto end;
        }
    }
    // The final block: padding checked, the rest written out.
    if (BIO_flush(st.wbio) <= 0) {
        if (st.err != nullptr) BIO_printf(st.err, "bad decrypt\n");
        goto end;
    }
    ret = 0;

end:
    if (st.err != nullptr)
        ERR_print_errors(st.err);  // empties the queue
    else
        ERR_clear_error();
    return ret;
}

}  // namespace zelkcrypt
}  // namespace zelk
