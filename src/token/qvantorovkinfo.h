#pragma once
// QVantorOvkInfo: an opened privacy-enhanced message, and the helpers shared by
// the two open operations.
#include <zelkcrypt/qvantoradapter.h>

namespace zelk {
namespace zelkcrypt {

class QVantorOvkInfo {
public:
    static constexpr int INFO_SIZE = 2667;  // the library's info record

    // QVantorOvkInfo: takes the library handle and copies the record; owns
    // buffer (freed with free) only when ownsBuffer is set.
    QVantorOvkInfo(int handle, const char* info, bool ownsBuffer, const char* buffer, int bufferLength);
    // ~QVantorOvkInfo: frees an owned buffer and releases the library handle.
    ~QVantorOvkInfo();
    QVantorOvkInfo(const QVantorOvkInfo&) = delete;
    QVantorOvkInfo& operator=(const QVantorOvkInfo&) = delete;

    // readField: field 1 to 16 into buffer (width + 1 bytes); 610001001 for
    // another number, 610001222 when size does not exceed the width.
    zelk_fehlercode readField(int field, char* buffer, int size) const;
    // decrypt: the plaintext in malloc memory for the caller; outputs are
    // untouched on failure.
    zelk_fehlercode decrypt(Logger* logger, int token, const char* pin, unsigned char** output,
                            int* outputLength) const;

    int handle;
    char info[INFO_SIZE];
    bool ownsBuffer;
    int bufferLength;
    const char* buffer;  // owned only when ownsBuffer
};

// readOvk: opens message (length bytes) through the library into a new
// object; *out is NULL on failure. 610201109 when the text does not begin
// with the message header. Ownership of message passes to the object only on
// success and only when owns is set.
zelk_fehlercode readOvk(QVantorOvkInfo** out, Logger* logger, bool owns, const char* message, int length);

// copyOvkField: the field's text (up to its first NUL) and zero bytes up to
// width, then a NUL: width + 1 bytes into buffer, which must hold them.
void copyOvkField(const char* field, int width, char* buffer, int bufferSize);

}  // namespace zelkcrypt
}  // namespace zelk
