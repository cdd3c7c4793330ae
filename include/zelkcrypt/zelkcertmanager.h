#pragma once
// ZElKCertManager: the process-wide table of certificate handles. It creates
// the handle objects, owns them until they are released, and reuses the
// numbers of released handles (smallest first). Not locked: one call at a time.
#include <set>
#include <string>
#include <vector>

#include <zelkcrypt/export.h>
#include <zelkcrypt/zelkcert.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

class ZELK_EXPORT ZElKCertManager {
public:
    // getInstance: the table, created on first use and torn down at unload or
    // exit (before the token adapter, and after the static objects of a host
    // linked to the library); NULL when it cannot be allocated.
    static const ZElKCertManager* getInstance();

    // createCertificate: a handle for a PSE folder (self-generated) or a key
    // store of the token library (portal), by the type getPseType reports.
    // 0 with the new object in `certificate` (owned by the table); otherwise
    // 610201203 (unknown type) or 610201105 with `certificate` NULL. A portal
    // token that does not open throws ZelkException with the adapter's code.
    zelk_fehlercode createCertificate(const std::string& psePath, ZElKCert*& certificate) const;
    // getCertificate: the object of the handle number (owned by the table), or NULL.
    ZElKCert* getCertificate(unsigned long handle) const;
    // releaseCertificate: deletes the handle's object; false when there is none.
    bool releaseCertificate(unsigned long handle) const;

    // Member-wise copy of the table's fields.
    ZElKCertManager& operator=(const ZElKCertManager& other);

private:
    ZElKCertManager();
    ~ZElKCertManager();
    ZElKCertManager(const ZElKCertManager&) = delete;

    static void deleteCert(ZElKCert* certificate);

    friend struct LibraryTeardown;

    mutable std::vector<ZElKCert*> certs;          // index = handle number; entry 0 always NULL
    mutable std::set<unsigned long> freeHandles;   // released numbers = the empty entries above 0
    mutable Logger* logger;                        // "zelk.crypt.certificate.manager"; may be NULL

    static ZElKCertManager* instance;
};

}  // namespace zelkcrypt
}  // namespace zelk
