#pragma once
// ZelkXMLDekodierer: turns a response data block of the tax service into plain
// XML. Payload elements are decrypted through the caller's certificate handle
// and inflated; metadata elements are Base64-decoded; every other byte is
// copied unchanged.
#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>

#include <zelkcrypt/export.h>
#include <zelkutil/fehlercode.h>
#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

class ZElKCert;

class ZELK_EXPORT ZelkXMLDekodierer {
public:
    ZelkXMLDekodierer();
    ~ZelkXMLDekodierer();

    // dekodiere: decodes `block` (zero-terminated) of the procedure `verfahren`
    // ("TadrinDatenabholung" or "TadrinLohn") with `cert` and its `pin`
    // (handed to the handle unchanged, may be NULL). Returns 0, or 610001862
    // when some elements failed (they stay empty); in both cases *result
    // receives a new malloc buffer that the caller frees with free. 610001001
    // (bad arguments or block) and 610001013 (out of memory) leave *result
    // untouched. `cert` is not owned and is used only during the call.
    zelk_fehlercode dekodiere(const ZElKCert* cert, const char* pin, const char* block, char** result,
                              const char* verfahren);

    // anzNDBlock: literal "<Nutzdatenblock>" start tags met in the current
    // decode; one value for every decoder of the process.
    static int anzNDBlock;

private:
    zelk_fehlercode dekodierungTadrinDatenabholung(std::iostream& input, std::iostream& output);
    zelk_fehlercode dekodierungTadrinLohn(std::iostream& input, std::iostream& output);
    // extrahiereDatenAusElement: copies input to output up to the start tag of
    // the next target element (left in `tag`) and collects its content (not
    // written); 0 also at the end of the input.
    zelk_fehlercode extrahiereDatenAusElement(const std::set<std::string>& targets, std::iostream& input,
                                              std::iostream& output, std::string& content,
                                              std::string& tag) const;
    zelk_fehlercode entschluessleUndDekomprimiereTag(const std::string& content, std::iostream& output);
    // entschluessle: *plaintext receives the handle's buffer, to be given back
    // through the handle's freeMem whatever the result.
    zelk_fehlercode entschluessle(const std::string& content, unsigned char** plaintext,
                                  unsigned int& plaintextLength) const;
    zelk_fehlercode dekomprimiere(unsigned char* data, unsigned int length, std::string& text) const;
    zelk_fehlercode dekodiereBase64Tag(const std::string& content, std::iostream& output);
    // dekodiereBase64: *decoded receives a new[] buffer (zero-terminated) once
    // allocated, also when decoding then fails; the caller deletes it.
    zelk_fehlercode dekodiereBase64(const std::string& text, char** decoded) const;

    const ZElKCert* cert;      // handle of the current decode; not owned
    const char* pin;           // not copied, not owned, may be NULL
    uint32_t base64FailCount;  // metadata elements that failed in this decode
    uint32_t decodeFailCount;  // payload elements that failed in this decode
    Logger* logger;            // "zelkcrypt.ZelkXMLDekodierer"; may be NULL
};

}  // namespace zelkcrypt
}  // namespace zelk
