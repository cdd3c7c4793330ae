#include <zelkcrypt/zelkcertmanager.h>

#include <new>

#include <zelkcrypt/qvantoradapter.h>
#include <zelkcrypt/zelkcertpoz.h>
#include <zelkcrypt/zelkcertsez.h>
#include <zelkcrypt/pse.h>

namespace zelk {
namespace zelkcrypt {

ZElKCertManager* ZElKCertManager::instance = nullptr;

namespace {
const char* const CONTEXT = "ZElKCertManager";
}

const ZElKCertManager* ZElKCertManager::getInstance() {
    // Both are torn down by the library's load-time teardown (loadorder.cpp).
    // The adapter comes up with the table, as it always has, so its version
    // line stays where hosts have seen it.
    if (instance == nullptr) {
        QVantorAdapter::getInstance();
        instance = new (std::nothrow) ZElKCertManager();
    }
    return instance;
}

ZElKCertManager::ZElKCertManager() : logger(Logger::getInstance("zelk.crypt.certificate.manager")) {
    certs.push_back(nullptr);  // entry 0: never a valid handle
    if (logger != nullptr) logger->log(CONTEXT, LOG_NO_VALUE, "Instanz erzeugt", LOG_NO_VALUE);
}

ZElKCertManager::~ZElKCertManager() {
    for (ZElKCert* c : certs) deleteCert(c);
    certs.clear();
    freeHandles.clear();
}

ZElKCertManager& ZElKCertManager::operator=(const ZElKCertManager& other) = default;

void ZElKCertManager::deleteCert(ZElKCert* certificate) {
    if (certificate != nullptr) delete certificate;
}

zelk_fehlercode ZElKCertManager::createCertificate(const std::string& psePath, ZElKCert*& certificate) const {
    if (logger != nullptr) logger->log(CONTEXT, LOG_NO_VALUE, "Zertifikat erzeugen zu " + psePath, LOG_NO_VALUE);
    certificate = nullptr;

    // The smallest released number whose entry is empty; stale numbers go.
    unsigned long number = certs.size();
    for (auto it = freeHandles.begin(); it != freeHandles.end();) {
        if (*it < certs.size() && certs[*it] == nullptr) {
            number = *it;
            break;
        }
        it = freeHandles.erase(it);
    }

    ZElKCert* created = nullptr;
    switch (getPseType(psePath.c_str())) {
    case PSE_TYPE_QVANTOR:
        if (logger != nullptr) logger->log(CONTEXT, LOG_NO_VALUE, "Typ: Portalzertifikat", LOG_NO_VALUE);
        created = new (std::nothrow) ZElKCertPOZ(psePath, number);  // may throw ZelkException
        break;
    case PSE_TYPE_ZELK:
        if (logger != nullptr)
            logger->log(CONTEXT, LOG_NO_VALUE, "Typ: selbsterzeugtes Zertifikat (zelk)", LOG_NO_VALUE);
        created = new (std::nothrow) ZElKCertSEZOpenssl(psePath, number);
        break;
    case PSE_TYPE_UNKNOWN:
        if (logger != nullptr) logger->log(CONTEXT, LOG_NO_VALUE, "Typ: unbekannt", LOG_NO_VALUE);
        return ZELK_CRYPT_KEYSTORE_TYPE_UNKNOWN;
    default:
        break;
    }
    if (created == nullptr) {
        if (logger != nullptr) logger->log(CONTEXT, LOG_NO_VALUE, "Zertifikat erzeugen fehlgeschlagen", LOG_NO_VALUE);
        return ZELK_CRYPT_CERT_NOT_CREATED;
    }

    if (logger != nullptr) logger->log(CONTEXT, static_cast<long>(certs.size()), "Zertifikat erzeugt", LOG_NO_VALUE);
    if (number == certs.size()) {
        try {
            certs.push_back(created);
        } catch (const std::bad_alloc&) {
            deleteCert(created);
            if (logger != nullptr)
                logger->log(CONTEXT, LOG_NO_VALUE, "Zertifikat erzeugen fehlgeschlagen", LOG_NO_VALUE);
            return ZELK_CRYPT_CERT_NOT_CREATED;
        }
    } else {
        certs[number] = created;
        freeHandles.erase(number);
    }
    certificate = created;
    return ZELK_OK;
}

ZElKCert* ZElKCertManager::getCertificate(unsigned long handle) const {
    if (logger != nullptr) logger->log(CONTEXT, static_cast<long>(handle), "Zertifikat holen", LOG_NO_VALUE);
    return handle < certs.size() ? certs[handle] : nullptr;
}

bool ZElKCertManager::releaseCertificate(unsigned long handle) const {
    if (logger != nullptr) logger->log(CONTEXT, static_cast<long>(handle), "Zertifikat freigeben", LOG_NO_VALUE);
    if (handle >= certs.size() || certs[handle] == nullptr) return false;
    deleteCert(certs[handle]);
    certs[handle] = nullptr;
    freeHandles.insert(handle);
    return true;
}

}  // namespace zelkcrypt
}  // namespace zelk
