// Privacy-enhanced messages: reader, decryption with a token, writer.
// The format is described in qvantor.h.
#include "internal.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qvantor {

namespace {

const char kBegin[] = "-----BEGIN PRIVACY-ENHANCED MESSAGE-----";
const char kEnd[] = "-----END PRIVACY-ENHANCED MESSAGE-----";
// The three algorithm names are compared exactly by parseMessage, written by qvantWriteOvk and
// shown by fillInfo. des3, oaepContext, sign and verifySignature have the matching algorithms
// fixed, so a name cannot change alone.
const char kCipher[] = "DES-EDE3-CBC";
const char kKeyTransport[] = "RSA-OAEP-SHA256";
const char kSignature[] = "RSA-SHA256";
constexpr std::size_t kKeyLength = 24;  // DES-EDE3
constexpr std::size_t kIvLength = 8;
constexpr std::size_t kMaxLine = 1 << 20;

// The signed headers, in the order the signed block lists them.
const char* const kSignedHeaders[] = {
    "Proc-Type", "Content-Domain",         "Content-Description",     "Date",
    "DEK-Info",  "Originator-Certificate", "Recipient-ID-Asymmetric", "Key-Info"};
// The position in kSignedHeaders is also the index in values used by parseMessage, fillInfo and
// qvantWriteOvk, and the order in which signedBlock feeds the signature. A reordering must touch
// them all, and signatures made with the old order no longer verify.
constexpr int kHeaderCount = 9;  // the eight above and MIC-Info
const char kMicHeader[] = "MIC-Info";

// One parsed message. parseMessage fills it before qvantReadOvk puts it into the table; after that
// just busy and freeWhenIdle change, so the holder of a lease reads the rest without the mutex.
struct Message {
    std::string values[kHeaderCount];  // unfolded, in kSignedHeaders order, MIC-Info last
    unsigned char iv[kIvLength] = {};
    unsigned char micIv[kIvLength] = {};
    X509Ptr originator;
    X509NamePtr recipientIssuer;
    std::string recipientSerial;  // upper-case hex without leading zeros
    // The content key under the recipient's RSA key. encryptedMic is the originator's signature,
    // encrypted under that content key with micIv.
    std::vector<unsigned char> encryptedKey;
    std::vector<unsigned char> encryptedMic;
    std::vector<unsigned char> body;
    // Both flags are guarded by MessageTable::mutex. busy is set while a MessageLease holds the
    // message; freeWhenIdle records a qvantFreeOvk that came meanwhile, and the lease then frees
    // the message.
    bool busy = false;
    bool freeWhenIdle = false;
};

constexpr int kMaxMessages = 256;

// Handle h stands for slots[h - 1], so handles run from 1 to 256 and 0 is never one. A freed slot
// is used again, and with it the handle number.
struct MessageTable {
    std::mutex mutex;
    std::unique_ptr<Message> slots[kMaxMessages];
};
MessageTable& messages() {
    static NoDestructor<MessageTable> t;
    return *t;
}

// Frees the messages still read when the library is unloaded or the process
// ends, like the token table's teardown; a later qvantFreeOvk finds none.
struct MessageTableTeardown {
    MessageTableTeardown() { startOpenssl(); }
    ~MessageTableTeardown() {
        MessageTable& t = messages();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (auto& slot : t.slots) slot.reset();
    }
} messageTableTeardown;

// Gives 0 to 7 for the signed headers, 8 for MIC-Info and -1 for a name it does not know. The
// comparison is case-sensitive.
int headerIndex(const std::string& name) {
    for (int i = 0; i < kHeaderCount - 1; ++i) {
        if (name == kSignedHeaders[i]) return i;
    }
    return name == kMicHeader ? kHeaderCount - 1 : -1;
}

// Wants exactly two digits per byte, in either case, so an 8-byte IV takes 16. For "1F" v is 1 and
// w is 15, and 1 << 4 | 15 gives 31.
bool parseHex(const std::string& text, unsigned char* out, std::size_t length) {
    if (text.size() != 2 * length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        int v = OPENSSL_hexchar2int(static_cast<unsigned char>(text[2 * i]));
        int w = OPENSSL_hexchar2int(static_cast<unsigned char>(text[2 * i + 1]));
        if (v < 0 || w < 0) return false;
        out[i] = static_cast<unsigned char>(v << 4 | w);
    }
    return true;
}

std::string hex(const unsigned char* data, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// Splits "a,b[,c]" into exactly n parts.
bool splitComma(const std::string& text, std::size_t n, std::vector<std::string>& parts) {
    parts.clear();
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        // Empty parts are kept: "X," gives two parts, the second empty. The count then fits, and
        // it is the later parseHex, base64Decode or normaliseSerial that refuses the empty text.
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts.size() == n;
}

// Brings a serial into the form serialHex produces, so that qvantDecryptOvk can compare the two as
// strings. BN_bn2hex writes whole bytes in upper case: "a1b" and "000a1b" both become "0A1B".
bool normaliseSerial(const std::string& text, std::string& out) {
    if (text.empty() || text.size() > 128) return false;
    for (char c : text) {
        if (OPENSSL_hexchar2int(static_cast<unsigned char>(c)) < 0) return false;
    }
    BIGNUM* bn = nullptr;
    if (BN_hex2bn(&bn, text.c_str()) != static_cast<int>(text.size())) {
        BN_free(bn);
        return false;
    }
    char* h = BN_bn2hex(bn);
    BN_free(bn);
    if (h == nullptr) return false;
    out = h;
    OPENSSL_free(h);
    return true;
}

bool isTimeText(const std::string& t) {
    if (t.size() != 15 || t[14] != 'Z') return false;
    for (std::size_t i = 0; i < 14; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
}

// Reads the next line (without CR LF) starting at *pos; stops at NUL. false at
// the end of the text.
bool nextLine(const char* text, std::size_t& pos, std::string& line) {
    if (text[pos] == '\0') return false;
    line.clear();
    while (text[pos] != '\0' && text[pos] != '\n') {
        // An overlong line answers false just like the end of the text, so parseMessage reports
        // the part it was still waiting for as missing.
        if (line.size() >= kMaxLine) return false;
        line += text[pos++];
    }
    if (text[pos] == '\n') ++pos;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

Status parseMessage(const char* text, Message& m) {
    auto bad = [](const std::string& why) {
        return failure(QVANT_E_OVK_FORMAT, "not a privacy-enhanced message: " + why);
    };
    std::size_t pos = 0;
    std::string line;
    if (!nextLine(text, pos, line) || line != kBegin) return bad("begin line missing");

    bool seen[kHeaderCount] = {};
    int current = -2;  // -2: none yet, -1: an ignored header
    for (;;) {
        if (!nextLine(text, pos, line)) return bad("headers not ended by a blank line");
        if (line.empty()) break;
        // Undoes the folding of putHeader: leading blanks go and the rest is appended with nothing
        // between. A line of blanks alone adds nothing and does not end the headers; that takes an
        // empty line.
        if (line[0] == ' ' || line[0] == '\t') {
            if (current == -2) return bad("continuation line without header");
            std::size_t first = line.find_first_not_of(" \t");
            if (current >= 0 && first != std::string::npos) m.values[current] += line.substr(first);
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return bad("malformed header line");
        current = headerIndex(line.substr(0, colon));
        if (current < 0) continue;  // unknown headers are not signed and carry nothing
        if (seen[current]) return bad("header given twice: " + line.substr(0, colon));
        seen[current] = true;
        std::size_t first = line.find_first_not_of(" \t", colon + 1);
        m.values[current] = first == std::string::npos ? std::string() : line.substr(first);
    }
    for (int i = 0; i < kHeaderCount; ++i) {
        if (!seen[i])
            return bad(std::string("header missing: ") +
                       (i < kHeaderCount - 1 ? kSignedHeaders[i] : kMicHeader));
    }

    std::string body;
    bool ended = false;
    while (nextLine(text, pos, line)) {
        if (line == kEnd) {
            ended = true;
            break;
        }
        // Keeps the text within an int, to which base64Decode casts the size for EVP_DecodeBlock.
        if (body.size() + line.size() > static_cast<std::size_t>(INT_MAX / 2)) return bad("body too large");
        body += line;
    }
    if (!ended) return bad("end line missing");

    const std::string* v = m.values;
    std::vector<std::string> parts;
    if (v[0] != "4,ENCRYPTED") return bad("Proc-Type must be 4,ENCRYPTED");
    if (v[1] != "RFC822") return bad("Content-Domain must be RFC822");
    if (!isTimeText(v[3])) return bad("Date is not YYYYMMDDHHMMSSZ");
    if (!splitComma(v[4], 2, parts) || parts[0] != kCipher || !parseHex(parts[1], m.iv, kIvLength)) {
        return bad("DEK-Info must be DES-EDE3-CBC and an 8-byte IV");
    }
    std::vector<unsigned char> der;
    if (!base64Decode(v[5], der)) return bad("Originator-Certificate is not Base64");
    const unsigned char* p = der.data();
    // d2i_X509 moves p behind what it parsed, so p short of the end means extra bytes, which are
    // refused too. The queued OpenSSL errors are dropped so that they do not turn up in a later
    // call's text.
    m.originator.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!m.originator || p != der.data() + der.size()) {
        takeOpensslErrors();
        return bad("Originator-Certificate is not a certificate");
    }
    if (!splitComma(v[6], 2, parts) || !base64Decode(parts[0], der))
        return bad("Recipient-ID-Asymmetric malformed");
    p = der.data();
    m.recipientIssuer.reset(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
    if (!m.recipientIssuer || p != der.data() + der.size() || !normaliseSerial(parts[1], m.recipientSerial)) {
        takeOpensslErrors();
        return bad("Recipient-ID-Asymmetric malformed");
    }
    if (!splitComma(v[7], 2, parts) || parts[0] != kKeyTransport || !base64Decode(parts[1], m.encryptedKey)) {
        return bad("Key-Info must be RSA-OAEP-SHA256 and Base64");
    }
    if (!splitComma(v[8], 3, parts) || parts[0] != kSignature || !parseHex(parts[1], m.micIv, kIvLength) ||
        !base64Decode(parts[2], m.encryptedMic)) {
        return bad("MIC-Info must be RSA-SHA256, an 8-byte IV and Base64");
    }
    // Padding makes even an empty plaintext one 8-byte block, so a valid body is never empty, and
    // base64Decode refuses an empty text. A size that is no multiple of 8 cannot be CBC output.
    if (!base64Decode(body, m.body) || m.body.size() % 8 != 0)
        return bad("body is not Base64 of DES-EDE3-CBC blocks");
    return Status();
}

// Copies at most width bytes. A shorter text is followed by the zeros of fillInfo's memset, as the
// 15 characters of Date in a 20-byte field; a text of width bytes or more is cut there and gets no
// NUL.
void putField(char* info, std::size_t offset, std::size_t width, const std::string& text) {
    std::memcpy(info + offset, text.data(), text.size() < width ? text.size() : width);
}

// Lays the fields end to end: 1024 + 256 = 1280, where the third begins. The last ends at 2647 +
// 20 = 2667, which QVANT_OVK_INFO_SIZE must cover. A changed width moves the fields behind it for
// the caller.
void fillInfo(const Message& m, char* info) {
    std::memset(info, 0, QVANT_OVK_INFO_SIZE);
    const X509* o = m.originator.get();
    putField(info, 0, 1024, m.values[2]);
    putField(info, 1024, 256, nameOneLine(X509_get_subject_name(o)));
    putField(info, 1280, 3, "4");
    putField(info, 1283, 64, "ENCRYPTED");
    putField(info, 1347, 64, m.values[1]);
    putField(info, 1411, 64, kCipher);
    putField(info, 1475, 128, serialHex(o));
    putField(info, 1603, 128, commonName(X509_get_subject_name(o)));
    putField(info, 1731, 20, notAfterText(o));
    putField(info, 1751, 256, nameOneLine(X509_get_issuer_name(o)));
    putField(info, 2007, 64, kSignature);
    putField(info, 2071, 64, kKeyTransport);
    putField(info, 2135, 256, nameOneLine(m.recipientIssuer.get()));
    putField(info, 2391, 128, m.recipientSerial);
    putField(info, 2519, 128, sha1Hex(o));
    putField(info, 2647, 20, m.values[3]);
}

// Builds the header text that is signed from the unfolded values, each line ended by a plain LF.
// Different folding or CR LF line ends thus leave the signature valid. MIC-Info stays out because
// it carries the signature itself.
std::string signedBlock(const std::string* values) {
    std::string block;
    for (int i = 0; i < kHeaderCount - 1; ++i) {
        block += kSignedHeaders[i];
        block += ": ";
        block += values[i];
        block += '\n';
    }
    return block;
}

// DES-EDE3-CBC with PKCS#7 padding; false when the key or padding is wrong.
bool des3(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
          std::size_t length, std::vector<unsigned char>& out) {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || length > static_cast<std::size_t>(INT_MAX - 16)) return false;
    // Encryption adds 1 to 8 padding bytes, so 16 spare bytes are enough. Encrypting ten bytes,
    // Update writes 8, Final writes 8, and the resize below cuts 26 to 16.
    out.assign(length + 16, 0);
    int n = 0, m = 0;
    bool ok = EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx.get(), out.data(), &n, in, static_cast<int>(length)) == 1 &&
              EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) == 1;
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        ERR_clear_error();
        return false;
    }
    out.resize(static_cast<std::size_t>(n + m));
    return true;
}

// SHA-256 is set for both the OAEP hash and MGF1 because OpenSSL's default is SHA-1 and writer and
// reader must agree. The init call comes first, since the parameters depend on the operation.
// Returns an empty pointer on failure.
PKeyCtxPtr oaepContext(EVP_PKEY* key, bool encrypt) {
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1) {
        return PKeyCtxPtr();
    }
    return ctx;
}

// Hashes the same input as sign(): the header block directly followed by the plaintext. The error
// queue is emptied either way, as a mismatch is an ordinary result here.
bool verifySignature(EVP_PKEY* key, const std::string& block, const std::vector<unsigned char>& plain,
                     const std::vector<unsigned char>& signature) {
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md
    bool ok = md && key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
              EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_DigestVerifyUpdate(md.get(), block.data(), block.size()) == 1 &&
              EVP_DigestVerifyUpdate(md.get(), plain.data(), plain.size()) == 1 &&
              EVP_DigestVerifyFinal(md.get(), signature.data(), signature.size()) == 1;
    ERR_clear_error();
    return ok;
}

// Leaves OpenSSL's errors queued for the caller to report. The first EVP_DigestSignFinal just asks
// for the largest size; the second signs and sets n to the real one.
bool sign(EVP_PKEY* key, const std::string& block, const unsigned char* data, std::size_t length,
          std::vector<unsigned char>& signature) {
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md
    std::size_t n = 0;
    if (!md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, key) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSignUpdate(md.get(), block.data(), block.size()) != 1 ||
        (length > 0 && EVP_DigestSignUpdate(md.get(), data, length) != 1) ||
        EVP_DigestSignFinal(md.get(), nullptr, &n) != 1) {
        return false;
    }
    signature.assign(n, 0);
    if (EVP_DigestSignFinal(md.get(), signature.data(), &n) != 1) return false;
    signature.resize(n);
    return true;
}

// Lease of an open message for one call, like TokenLease.
class MessageLease {
public:
    MessageLease() = default;
    ~MessageLease() {
        if (slot_ < 0) return;
        MessageTable& t = messages();
        // Declared before the lock, so it is destroyed after it: the message is freed with the
        // mutex already released.
        std::unique_ptr<Message> doomed;
        std::lock_guard<std::mutex> lock(t.mutex);
        t.slots[slot_]->busy = false;
        if (t.slots[slot_]->freeWhenIdle) doomed = std::move(t.slots[slot_]);
    }
    MessageLease(const MessageLease&) = delete;
    MessageLease& operator=(const MessageLease&) = delete;

    Status acquire(int handle) {
        MessageTable& t = messages();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (handle < 1 || handle > kMaxMessages || !t.slots[handle - 1] ||
            t.slots[handle - 1]->freeWhenIdle) {
            return failure(QVANT_E_OVK_HANDLE, "no open message " + std::to_string(handle));
        }
        if (t.slots[handle - 1]->busy)
            return failure(QVANT_E_BUSY, "message " + std::to_string(handle) + " is busy");
        // While busy is set qvantFreeOvk leaves the slot alone, so message_ stays valid until the
        // destructor clears the flag.
        t.slots[handle - 1]->busy = true;
        slot_ = handle - 1;
        message_ = t.slots[handle - 1].get();
        return Status();
    }
    const Message& message() const { return *message_; }

private:
    int slot_ = -1;
    Message* message_ = nullptr;
};

std::string utcNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
    return buf;
}

// "Name: value", a long value continued on lines of 64 characters.
void putHeader(std::string& out, const char* name, const std::string& value, bool fold) {
    out += name;
    out += ": ";
    const std::size_t width = fold ? 64 : std::string::npos;
    out += value.substr(0, width);
    out += '\n';
    // A value of 150 characters becomes lines of 64, 64 and 22, the later ones led by one space.
    // Without fold the whole value is on the first line and the loop does not run.
    for (std::size_t i = width; fold && i < value.size(); i += width) {
        out += ' ';
        out += value.substr(i, width);
        out += '\n';
    }
}

}  // namespace

}  // namespace qvantor

using namespace qvantor;

extern "C" {

// The order keeps the caller's info and handle untouched on failure: parse, fill a local record
// while m still owns the message, take a slot, and copy out once the handle is certain.
int qvantReadOvk(const char* message, int* handle, char* info, char* errorText, int errorTextSize,
                 const qvantLogRecord* log) {
    Call call("qvantReadOvk", errorText, errorTextSize, log);
    if (message == nullptr || handle == nullptr || info == nullptr) {
        return call.finish(failure(QVANT_E_PARAM, "message, handle and info are required"));
    }
    initCrypto();
    auto m = std::unique_ptr<Message>(new (std::nothrow) Message);
    if (!m) return call.finish(failure(QVANT_E_NO_MEMORY, "out of memory"));
    Status st = parseMessage(message, *m);
    if (!st.ok()) return call.finish(st);
    char record[QVANT_OVK_INFO_SIZE];
    fillInfo(*m, record);
    MessageTable& t = messages();
    int h = 0;
    {
        // The block ends the lock before anything is logged, since the log callback may call back
        // into the library and the mutex is not recursive.
        std::lock_guard<std::mutex> lock(t.mutex);
        for (int i = 0; i < kMaxMessages && h == 0; ++i) {
            if (t.slots[i]) continue;
            t.slots[i] = std::move(m);
            h = i + 1;
        }
    }
    if (h == 0) return call.finish(failure(QVANT_E_LIMIT, "too many open messages"));
    std::memcpy(info, record, sizeof record);
    *handle = h;
    call.log(QVANT_LOG_DEBUG, "message " + std::to_string(h) + " read");
    return call.finish(Status());
}

void qvantFreeOvk(int handle) {
    MessageTable& t = messages();
    std::unique_ptr<Message> doomed;
    std::lock_guard<std::mutex> lock(t.mutex);
    if (handle < 1 || handle > kMaxMessages || !t.slots[handle - 1]) return;
    if (t.slots[handle - 1]->busy) {
        // Happens when another thread, or a log callback inside qvantDecryptOvk, frees the message
        // in use; ~MessageLease completes it.
        t.slots[handle - 1]->freeWhenIdle = true;
    } else {
        doomed = std::move(t.slots[handle - 1]);
    }
}

int qvantDecryptOvk(int token, const char* pin, int handle, unsigned char** out, int* outLength,
                    char* errorText, int errorTextSize, const qvantLogRecord* log) {
    Call call("qvantDecryptOvk", errorText, errorTextSize, log);
    if (out == nullptr || outLength == nullptr)
        return call.finish(failure(QVANT_E_PARAM, "output is required"));
    // Both leases are taken before the PIN is tried, so a wrong handle or a busy token does not
    // add to the count of wrong PINs. The message is still busy when finish() calls the log
    // callback.
    MessageLease msgLease;
    Status st = msgLease.acquire(handle);
    if (!st.ok()) return call.finish(st);
    const Message& m = msgLease.message();
    TokenLease lease;
    st = lease.acquire(token);
    if (!st.ok()) return call.finish(st);
    KeyPair pair;
    st = lease.openKey(pin, pair);
    if (!st.ok()) return call.finish(st);

    const X509* own = pair.cert.get();
    if (X509_NAME_cmp(X509_get_issuer_name(own), m.recipientIssuer.get()) != 0 ||
        serialHex(own) != m.recipientSerial) {
        return call.finish(failure(QVANT_E_OVK_RECIPIENT, "message is not addressed to this token"));
    }
    PKeyCtxPtr ctx = oaepContext(pair.key.get(), false);
    // OpenSSL wants room for a whole RSA block although the key is just 24 bytes; 512 bytes fit a
    // 4096-bit key.
    unsigned char dek[512];
    std::size_t dekLength = sizeof dek;
    // The length check is needed because des3 takes no key length and reads 24 bytes from dek.
    if (!ctx ||
        EVP_PKEY_decrypt(ctx.get(), dek, &dekLength, m.encryptedKey.data(), m.encryptedKey.size()) != 1 ||
        dekLength != kKeyLength) {
        OPENSSL_cleanse(dek, sizeof dek);
        takeOpensslErrors();
        return call.finish(failure(QVANT_E_OVK_DECRYPT, "content key cannot be recovered"));
    }
    std::vector<unsigned char> plain, signature;
    bool opened = des3(false, dek, m.iv, m.body.data(), m.body.size(), plain);
    // An unreadable MIC does not end the call here; it makes verified false and is reported as a
    // signature failure.
    bool micOpened =
        opened && des3(false, dek, m.micIv, m.encryptedMic.data(), m.encryptedMic.size(), signature);
    OPENSSL_cleanse(dek, sizeof dek);
    if (!opened) return call.finish(failure(QVANT_E_OVK_DECRYPT, "content cannot be decrypted"));
    // Leaves room for the NUL that copyOut adds and keeps the length within an int.
    if (plain.size() > static_cast<std::size_t>(INT_MAX - 1)) {
        return call.finish(failure(QVANT_E_TOO_LARGE, "plaintext too large"));
    }
    bool verified = micOpened && verifySignature(X509_get0_pubkey(m.originator.get()), signedBlock(m.values),
                                                 plain, signature);
    // The caller gives this copy back through qvantFree. An empty plaintext still gives a one-byte
    // buffer holding the NUL. Cleansing plain keeps its size, which is read once more for
    // outLength.
    unsigned char* mem = copyOut(plain.data(), plain.size());
    OPENSSL_cleanse(plain.data(), plain.size());
    if (mem == nullptr) return call.finish(failure(QVANT_E_NO_MEMORY, "out of memory"));
    *out = mem;
    *outLength = static_cast<int>(plain.size());
    // The outputs are already set at this point, so with QVANT_E_OVK_VERIFY the caller also holds
    // a buffer to give back.
    if (!verified) {
        return call.finish(failure(QVANT_E_OVK_VERIFY, "originator's signature does not verify"));
    }
    call.log(QVANT_LOG_DEBUG, "message " + std::to_string(handle) + " decrypted and verified");
    return call.finish(Status());
}

// Seals data for one recipient: a fresh content key encrypts data and signature, RSA-OAEP wraps
// that key, and the token's key signs headers and plaintext. qvantReadOvk and qvantDecryptOvk
// reverse it.
int qvantWriteOvk(int token, const char* pin, const unsigned char* recipientCert, int recipientCertLength,
                  const unsigned char* data, int dataLength, const char* description, char** out,
                  int* outLength, char* errorText, int errorTextSize, const qvantLogRecord* log) {
    Call call("qvantWriteOvk", errorText, errorTextSize, log);
    if (recipientCert == nullptr || recipientCertLength <= 0 || dataLength < 0 ||
        (data == nullptr && dataLength > 0) || out == nullptr || outLength == nullptr) {
        return call.finish(failure(QVANT_E_PARAM, "recipient, data and output are required"));
    }
    std::string desc = description != nullptr ? description : "";
    // The description goes into its header unfolded; a line break in it would be read back as
    // another header line or as the end of the headers.
    if (desc.find_first_of("\r\n") != std::string::npos) {
        return call.finish(failure(QVANT_E_PARAM, "description must be one line"));
    }
    TokenLease lease;
    Status st = lease.acquire(token);
    if (!st.ok()) return call.finish(st);
    KeyPair pair;
    st = lease.openKey(pin, pair);
    if (!st.ok()) return call.finish(st);
    const unsigned char* p = recipientCert;
    X509Ptr recipient(d2i_X509(nullptr, &p, recipientCertLength));
    EVP_PKEY* recipientKey = recipient ? X509_get0_pubkey(recipient.get()) : nullptr;  // owned by recipient
    if (recipientKey == nullptr || EVP_PKEY_get_base_id(recipientKey) != EVP_PKEY_RSA) {
        takeOpensslErrors();
        return call.finish(failure(QVANT_E_INPUT, "recipient certificate unreadable or not RSA"));
    }

    // One key encrypts two texts, the data and the signature, so each gets its own random IV.
    unsigned char dek[kKeyLength], iv[kIvLength], micIv[kIvLength];
    if (RAND_bytes(dek, sizeof dek) != 1 || RAND_bytes(iv, sizeof iv) != 1 ||
        RAND_bytes(micIv, sizeof micIv) != 1) {
        return call.finish(failure(QVANT_E_OVK_WRITE, "no random bytes: " + takeOpensslErrors()));
    }
    // Wipes dek on each return after this point.
    struct Cleanse {
        unsigned char* p;
        std::size_t n;
        ~Cleanse() { OPENSSL_cleanse(p, n); }
    } cleanseDek{dek, sizeof dek};

    PKeyCtxPtr ctx = oaepContext(recipientKey, true);
    std::size_t wrappedLength = 0;
    if (!ctx || EVP_PKEY_encrypt(ctx.get(), nullptr, &wrappedLength, dek, sizeof dek) != 1) {
        return call.finish(failure(QVANT_E_OVK_WRITE, "content key not encryptable: " + takeOpensslErrors()));
    }
    std::vector<unsigned char> wrapped(wrappedLength);
    if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &wrappedLength, dek, sizeof dek) != 1) {
        return call.finish(failure(QVANT_E_OVK_WRITE, "content key not encryptable: " + takeOpensslErrors()));
    }
    wrapped.resize(wrappedLength);

    unsigned char* der = nullptr;
    // With a NULL pointer i2d allocates the buffer itself, to be released with OPENSSL_free. That
    // accepts NULL, so the failure path frees both.
    int derLength = i2d_X509(pair.cert.get(), &der);
    unsigned char* issuerDer = nullptr;
    int issuerLength = i2d_X509_NAME(X509_get_issuer_name(recipient.get()), &issuerDer);
    if (derLength <= 0 || issuerLength <= 0) {
        OPENSSL_free(der);
        OPENSSL_free(issuerDer);
        return call.finish(failure(QVANT_E_OVK_WRITE, "certificate not encodable: " + takeOpensslErrors()));
    }
    // Indexes follow kSignedHeaders. The first eight must be final before signedBlock runs;
    // values[8] is set after signing, since it holds the signature.
    std::string values[kHeaderCount];
    values[0] = "4,ENCRYPTED";
    values[1] = "RFC822";
    values[2] = desc;
    values[3] = utcNow();
    values[4] = std::string(kCipher) + "," + hex(iv, sizeof iv);
    values[5] = base64Encode(der, static_cast<std::size_t>(derLength));
    values[6] =
        base64Encode(issuerDer, static_cast<std::size_t>(issuerLength)) + "," + serialHex(recipient.get());
    values[7] = std::string(kKeyTransport) + "," + base64Encode(wrapped.data(), wrapped.size());
    OPENSSL_free(der);
    OPENSSL_free(issuerDer);

    std::vector<unsigned char> signature, encryptedMic, body;
    std::string block = signedBlock(values);
    // The signature covers the plaintext, not the encrypted body, and is itself encrypted, so
    // checking it needs the content key first.
    if (!sign(pair.key.get(), block, data, static_cast<std::size_t>(dataLength), signature) ||
        !des3(true, dek, micIv, signature.data(), signature.size(), encryptedMic) ||
        !des3(true, dek, iv, data, static_cast<std::size_t>(dataLength), body)) {
        return call.finish(failure(QVANT_E_OVK_WRITE, "message not sealed: " + takeOpensslErrors()));
    }
    values[8] = std::string(kSignature) + "," + hex(micIv, sizeof micIv) + "," +
                base64Encode(encryptedMic.data(), encryptedMic.size());

    std::string text = std::string(kBegin) + "\n";
    for (int i = 0; i < kHeaderCount; ++i) {
        const char* name = i < kHeaderCount - 1 ? kSignedHeaders[i] : kMicHeader;
        // Folding starts at index 5, with the long Base64 values. They contain no blanks, so
        // parseMessage restores them exactly; a description cut before a blank would lose it and
        // no longer match the signature.
        putHeader(text, name, values[i], i >= 5);
    }
    text += '\n';
    std::string b64 = base64Encode(body.data(), body.size());
    // For 100 bytes of data the body has 104 bytes and b64 has 4 * 35 = 140 characters: lines of
    // 64, 64 and 12.
    for (std::size_t i = 0; i < b64.size(); i += 64) text += b64.substr(i, 64) + "\n";
    text += std::string(kEnd) + "\n";
    if (text.size() > static_cast<std::size_t>(INT_MAX - 1))
        return call.finish(failure(QVANT_E_TOO_LARGE, "message too large"));
    unsigned char* mem = copyOut(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (mem == nullptr) return call.finish(failure(QVANT_E_NO_MEMORY, "out of memory"));
    *out = reinterpret_cast<char*>(mem);
    *outLength = static_cast<int>(text.size());
    return call.finish(Status());
}

}  // extern "C"
