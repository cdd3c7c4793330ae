/*
 * Builds an OpenSSL BIO chain over a file or over memory and frees it as a whole. For memory, the
 * detected encoding decides whether a Base64 filter sits on top of the data. Constructors report
 * failure by a NULL chain, not by an exception.
 */
#include "crypt/security/bio.h"

#include <climits>

#include <openssl/evp.h>

#include <zelkcrypt/kodiertedaten.h>
#include <zelkcrypt/operationtracer.h>

#include "loadorder.h"

namespace zelk {
namespace zelkcrypt {

Bio::Bio(const std::string& path, const std::string& mode) : chain(BIO_new_file(path.c_str(), mode.c_str())) {}

Bio::Bio(const char* data, unsigned int length) : chain(nullptr) {
    OperationTracer tracer(load::capiLogger, "Bio::Bio");
    const KodierteDaten kd = KodierteDaten::detektiereKodierung(data, length);
    if (kd.getKodierung() == KodierteDaten::KODIERUNG_KEINE) return;

    // BIO_new_mem_buf takes an int, and a negative one would mean "up to a NUL".
    BIO* mem = kd.getDatenLaenge() <= static_cast<unsigned int>(INT_MAX)
                   ? BIO_new_mem_buf(kd.getDaten(), static_cast<int>(kd.getDatenLaenge()))
                   : nullptr;
    if (mem == nullptr) {
        tracer.log("Ein neues BIO-Objekt konnte nicht angelegt werden");
        return;
    }
    // Stored before the filter is created, so close() also frees the memory stream when that step
    // fails.
    chain = mem;
    if (kd.getKodierung() == KodierteDaten::KODIERUNG_BINAER) return;

    BIO* b64 = BIO_new(BIO_f_base64());
    if (b64 == nullptr) {
        tracer.log("Ein neues BIO-Objekt konnte nicht angelegt werden");
        return;
    }
    // Without this flag the OpenSSL filter expects line breaks in the Base64 text.
    if (kd.getKodierung() == KodierteDaten::KODIERUNG_BASE64_EINZEILIG) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    chain = BIO_push(b64, mem);
}

Bio::~Bio() { close(); }

void Bio::reset() {
    if (chain != nullptr) (void)BIO_reset(chain);
}

void Bio::close() {
    if (chain != nullptr) {
        BIO_free_all(chain);
        // Makes a later close(), including the destructor's, do nothing.
        chain = nullptr;
    }
}

}  // namespace zelkcrypt
}  // namespace zelk
