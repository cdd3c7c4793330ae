#pragma once
#include <string>

#include <zelkcrypt/export.h>
#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

// ZelkOpenSSL: the session over the cryptographic library. Building one loads
// the algorithm tables (OpenSSL's default and legacy providers, once per
// process); destroying one drains the error queue into the log.
class ZELK_EXPORT ZelkOpenSSL {
public:
    ZelkOpenSSL();
    // A copy shares the logger only: it registers nothing and logs no
    // constructor banner, but drains the queue when destroyed.
    ZelkOpenSSL(const ZelkOpenSSL& other);
    ZelkOpenSSL& operator=(const ZelkOpenSSL& other);
    virtual ~ZelkOpenSSL();

    // readOpenSSLErrorStack: writes every queued error (oldest first) as one
    // trace line and empties the queue, whether or not a logger exists.
    void readOpenSSLErrorStack() const;

    // writeBase64encoded2file: writes data as Base64 text (lines of 64
    // characters, each ended by LF) into a file created owner-only. True when
    // the file could be opened; false for an empty path or a failed open.
    static bool writeBase64encoded2file(const unsigned char* data, unsigned length, const std::string& path);

    // registerAlgorithms: loads the providers once per process; true when both are there.
    static bool registerAlgorithms();

    Logger* logger;  // "zelk.security.key"; not owned, may be NULL
};

}  // namespace zelkcrypt
}  // namespace zelk
