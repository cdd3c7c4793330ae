#pragma once
// CSimpleCrypt: scrambles bytes by XOR with a caller's key and wraps them in
// Base64, or undoes both steps. This is obfuscation, not encryption.
#include <cstdint>

#include <zelkcrypt/export.h>

class ZELK_EXPORT CSimpleCrypt {
public:
    // CSimpleCrypt: action 0 scrambles `data` (plain -> cry -> cryBase64),
    // action 1 unscrambles Base64 text (cryBase64 -> cry -> plain). `key` is a
    // C string; its bytes are used from the last one backwards. Any other action
    // with a non-zero length throws the std::string "unknown action" before
    // anything is allocated. A length of 0 gives three empty C strings.
    // Text that is not Base64, a negative length, a NULL input and a failed
    // allocation give empty buffers and lengths 0. An empty or NULL key leaves
    // the bytes unchanged.
    CSimpleCrypt(const unsigned char* data, int length, const char* key, int action);
    // Copies own buffers of their own (each with a zero byte behind its data).
    CSimpleCrypt(const CSimpleCrypt& other);
    CSimpleCrypt& operator=(const CSimpleCrypt& other);
    virtual ~CSimpleCrypt();

    // GetPlain, GetCry, GetCryBase64: the buffer, owned by this object, or a
    // constant empty string when there is none. Only the Base64 text of a
    // scrambling is zero-terminated; the others hold exactly their length.
    unsigned char* GetPlain() const;
    unsigned char* GetCry() const;
    unsigned char* GetCryBase64() const;
    unsigned int GetPlainLen() const;
    unsigned int GetCryLen() const;
    unsigned int GetCryBase64Len() const;

    // Crypt_XOR: target[j] = source[j] ^ key[n - 1 - j % n] with n = keyLength;
    // source and target may be the same buffer. Returns target. A length of 0
    // or less leaves target untouched; with no key bytes the source is copied
    // unchanged.
    static unsigned char* Crypt_XOR(const unsigned char* source, unsigned char* target, int length,
                                    const char* key, int keyLength);

private:
    // clear: frees the buffers; the object is then empty. Not exported.
    __attribute__((visibility("hidden"))) void clear();

    unsigned char* plain;       // malloc, owned
    std::uint32_t plainLen;
    unsigned char* cry;         // malloc, owned; plain after the XOR step
    std::uint32_t cryLen;
    unsigned char* cryBase64;   // malloc, owned
    std::uint32_t cryBase64Len; // without a terminator
};
