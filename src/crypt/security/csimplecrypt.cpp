/*
 * Combines data with a repeating key by XOR and keeps three forms of it: plain, combined, and
 * combined as Base64. The constructor does all the work: action 0 goes from plain to Base64,
 * action 1 from Base64 back to plain. An unknown action throws, while a failed allocation or
 * undecodable text leaves all pointers NULL and all lengths 0. The getters then show an empty
 * buffer, just as for empty input.
 */
#include <zelkcrypt/csimplecrypt.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include <zelkutil/base64.h>

namespace {
const unsigned char kEmpty[1] = {0};

// malloc that never asks for 0 bytes, so NULL always means failure; the one
// byte of an empty buffer is a zero.
unsigned char* allocate(std::size_t size) {
    auto* p = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
    if (p != nullptr && size == 0) p[0] = 0;
    return p;
}

// A copy of `length` bytes with a zero byte behind them; NULL stays NULL.
unsigned char* duplicate(const unsigned char* p, std::size_t length) {
    if (p == nullptr) return nullptr;
    unsigned char* q = allocate(length + 1);
    if (q == nullptr) return nullptr;
    if (length > 0) std::memcpy(q, p, length);
    q[length] = 0;
    return q;
}

// A NULL key counts as length 0, which makes Crypt_XOR copy the bytes unchanged.
int keyLengthOf(const char* key) {
    if (key == nullptr) return 0;
    std::size_t n = std::strlen(key);
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}
}  // namespace

CSimpleCrypt::CSimpleCrypt(const unsigned char* data, int length, const char* key, int action)
    : plain(nullptr), plainLen(0), cry(nullptr), cryLen(0), cryBase64(nullptr), cryBase64Len(0) {
    // Checked before anything is allocated, so the throw leaks nothing. Length 0 passes with any
    // action.
    if (length != 0 && action != 0 && action != 1) throw std::string("unknown action");

    if (length <= 0 || data == nullptr) {
        // Three empty C strings.
        plain = allocate(0);
        cry = allocate(0);
        cryBase64 = allocate(0);
        if (plain == nullptr || cry == nullptr || cryBase64 == nullptr) clear();
        return;
    }

    const std::size_t n = static_cast<std::size_t>(length);
    const int keyLength = keyLengthOf(key);
    if (action == 0) {
        // plain and cry get exactly n bytes with no zero behind them, so readers must go by the
        // lengths.
        plain = allocate(n);
        cry = allocate(n);
        // 4n/3 + 4 holds the padded text and its terminator; computed in size_t
        // so that large inputs cannot wrap.
        cryBase64 = allocate(4 * n / 3 + 4);
        if (plain == nullptr || cry == nullptr || cryBase64 == nullptr) {
            clear();
            return;
        }
        std::memcpy(plain, data, n);
        plainLen = static_cast<std::uint32_t>(n);
        Crypt_XOR(plain, cry, length, key, keyLength);
        cryLen = plainLen;
        // Encodes cry, so it has to follow Crypt_XOR. For n = 5 the buffer has 4 * 5 / 3 + 4 = 10
        // bytes, enough for 8 characters and the terminator.
        std::size_t textLength = zelk::BaseEncode::Base64Encode(reinterpret_cast<char*>(cryBase64), cry, n);
        cryBase64[textLength] = 0;
        cryBase64Len = static_cast<std::uint32_t>(textLength);
        return;
    }

    cryBase64 = allocate(n);
    // At least 3n/4; the decoder's own bound is what it may write.
    cry = allocate(zelk::BaseDecode::Base64DecodeGetLength(n));
    if (cryBase64 == nullptr || cry == nullptr) {
        clear();
        return;
    }
    std::memcpy(cryBase64, data, n);
    cryBase64Len = static_cast<std::uint32_t>(n);
    std::size_t decoded;
    try {
        decoded = zelk::BaseDecode::Base64Decode(cry, reinterpret_cast<const char*>(cryBase64), n);
    } catch (const std::exception&) {
        // Not Base64: nothing to unscramble.
        clear();
        return;
    }
    cryLen = static_cast<std::uint32_t>(decoded);
    // If decoding gave 0 bytes, this is a single zero byte and Crypt_XOR returns at once, leaving
    // an empty string.
    plain = allocate(decoded);
    if (plain == nullptr) {
        clear();
        return;
    }
    Crypt_XOR(cry, plain, static_cast<int>(decoded), key, keyLength);
    plainLen = cryLen;
}

CSimpleCrypt::CSimpleCrypt(const CSimpleCrypt& other)
    : plain(duplicate(other.plain, other.plainLen)),
      plainLen(other.plainLen),
      cry(duplicate(other.cry, other.cryLen)),
      cryLen(other.cryLen),
      cryBase64(duplicate(other.cryBase64, other.cryBase64Len)),
      cryBase64Len(other.cryBase64Len) {
    // One failed duplicate drops all three, so a copy is either complete or empty.
    if ((other.plain != nullptr && plain == nullptr) || (other.cry != nullptr && cry == nullptr) ||
        (other.cryBase64 != nullptr && cryBase64 == nullptr)) {
        clear();
    }
}

CSimpleCrypt& CSimpleCrypt::operator=(const CSimpleCrypt& other) {
    if (this == &other) return *this;
    // Copy and swap: the old buffers move into copy and are freed by its destructor on return.
    CSimpleCrypt copy(other);
    std::swap(plain, copy.plain);
    std::swap(plainLen, copy.plainLen);
    std::swap(cry, copy.cry);
    std::swap(cryLen, copy.cryLen);
    std::swap(cryBase64, copy.cryBase64);
    std::swap(cryBase64Len, copy.cryBase64Len);
    return *this;
}

CSimpleCrypt::~CSimpleCrypt() { clear(); }

void CSimpleCrypt::clear() {
    std::free(plain);
    std::free(cry);
    std::free(cryBase64);
    // Resetting the pointers lets the destructor run clear() again after a failed construction,
    // since free(NULL) does nothing.
    plain = cry = cryBase64 = nullptr;
    plainLen = cryLen = cryBase64Len = 0;
}

unsigned char* CSimpleCrypt::GetPlain() const { return plain != nullptr ? plain : const_cast<unsigned char*>(kEmpty); }
unsigned char* CSimpleCrypt::GetCry() const { return cry != nullptr ? cry : const_cast<unsigned char*>(kEmpty); }
unsigned char* CSimpleCrypt::GetCryBase64() const {
    return cryBase64 != nullptr ? cryBase64 : const_cast<unsigned char*>(kEmpty);
}
unsigned int CSimpleCrypt::GetPlainLen() const { return plainLen; }
unsigned int CSimpleCrypt::GetCryLen() const { return cryLen; }
unsigned int CSimpleCrypt::GetCryBase64Len() const { return cryBase64Len; }

// XOR is its own inverse, so this one method serves both directions with the same key.
unsigned char* CSimpleCrypt::Crypt_XOR(const unsigned char* source, unsigned char* target, int length,
                                       const char* key, int keyLength) {
    if (length <= 0 || source == nullptr || target == nullptr) return target;
    if (key == nullptr || keyLength <= 0) {
        // No key bytes: nothing to combine with, the bytes pass unchanged.
        std::memmove(target, source, static_cast<std::size_t>(length));
        return target;
    }
    for (int j = 0; j < length; ++j) {
        // The key is used from its last byte to its first, then over again. With key "abc", j = 0,
        // 1, 2, 3 picks c, b, a, c; 'A' (0x41) with 'c' (0x63) gives 0x22.
        unsigned char k = static_cast<unsigned char>(key[keyLength - 1 - j % keyLength]);
        target[j] = static_cast<unsigned char>(source[j] ^ k);
    }
    return target;
}
