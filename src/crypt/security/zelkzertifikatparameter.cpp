#include <zelkcrypt/zelkzertifikatparameter.h>

#include <zelkutil/clock.h>
#include <zelkutil/text.h>

namespace zelk {
namespace zelkcrypt {

namespace {
std::string orEmpty(const char* s) { return s ? std::string(s) : std::string(); }
}  // namespace

ZelkZertifikatParameter::ZelkZertifikatParameter(unsigned int v) : version(v), seriennummer(0) {}
ZelkZertifikatParameter::~ZelkZertifikatParameter() = default;
ZelkZertifikatParameter::ZelkZertifikatParameter(const ZelkZertifikatParameter&) = default;
ZelkZertifikatParameter& ZelkZertifikatParameter::operator=(const ZelkZertifikatParameter&) = default;

zelk_fehlercode ZelkZertifikatParameter::validiereParameter() const {
    return version == 1 ? ZELK_OK : ZELK_CERT_PARAMETER_INVALID;
}

void ZelkZertifikatParameter::setzeSeriennummer(unsigned int nr, const char* subjektNr) {
    seriennummer = static_cast<long>(nr);
    subjektSeriennummer = orEmpty(subjektNr);
}

void ZelkZertifikatParameter::setzeGueltigkeit(const char* seit, const char* bis) {
    gueltigSeit = orEmpty(seit);
    gueltigBis = orEmpty(bis);
}

void ZelkZertifikatParameter::setzeSubjektName(const char* name) { subjektName = orEmpty(name); }

void ZelkZertifikatParameter::setzeSubjektAdresse(const char* land, const char* ort, const char* adresse) {
    subjektLand = orEmpty(land);
    subjektOrt = orEmpty(ort);
    subjektAdresse = orEmpty(adresse);
}

void ZelkZertifikatParameter::setzeSubjektEmail(const char* email) { subjektEmail = orEmpty(email); }

void ZelkZertifikatParameter::setzeSubjektOrganisation(const char* organisation, const char* abteilung) {
    if (organisation == nullptr && abteilung == nullptr) {
        subjektOrganisation = "TADRIN";
        subjektAbteilung = "ZElK";
        return;
    }
    subjektOrganisation = orEmpty(organisation);
    subjektAbteilung = orEmpty(abteilung);
}

void ZelkZertifikatParameter::setzeSubjektBeschreibung(const char* b) { subjektBeschreibung = orEmpty(b); }

void ZelkZertifikatParameter::generiereSeriennummerUndGueltigkeit() {
    // Two separate clock reads: the date for serial and validity, then the
    // instant to the millisecond for the subject serial number.
    std::tm local = Clock::toLocal(Clock::now().seconds);
    const int year = local.tm_year + 1900;
    gueltigSeit = getFormattedString(20, "%04d0101000000Z", year);
    gueltigBis = "99991231235959Z";

    ZelkDate now;
    const SimpleDate& d = now.getDate();
    const SimpleTime& t = now.getTime();
    subjektSeriennummer = getFormattedString(100, "%04d%02d%02d%02d%02d%02d%03d", d.getYear(), d.getMonth(),
                                             d.getDay(), t.getHours(), t.getMinutes(), t.getSeconds(),
                                             t.getMilliSeconds());
    seriennummer = static_cast<long>(year) * 10000 + static_cast<long>(local.tm_mon + 1) * 100 + local.tm_mday;
}

}  // namespace zelkcrypt
}  // namespace zelk
