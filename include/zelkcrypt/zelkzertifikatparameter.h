#pragma once
#include <string>

#include <zelkcrypt/export.h>
#include <zelkutil/fehlercode.h>

namespace zelk {
namespace zelkcrypt {

// ZelkZertifikatParameter: the host's description of a new key store's
// self-signed certificate (serial number, validity, subject texts). An empty
// text means the attribute is left out of the certificate.
class ZELK_EXPORT ZelkZertifikatParameter {
public:
    explicit ZelkZertifikatParameter(unsigned int version);
    ~ZelkZertifikatParameter();
    ZelkZertifikatParameter(const ZelkZertifikatParameter&);
    ZelkZertifikatParameter& operator=(const ZelkZertifikatParameter&);

    // validiereParameter: 0 for version 1, else 610001226.
    zelk_fehlercode validiereParameter() const;

    // Setters: NULL stores the empty text.
    void setzeSeriennummer(unsigned int seriennummer, const char* subjektSeriennummer);
    void setzeGueltigkeit(const char* seit, const char* bis);
    void setzeSubjektName(const char* name);
    void setzeSubjektAdresse(const char* land, const char* ort, const char* adresse);
    void setzeSubjektEmail(const char* email);
    // Both NULL: organisation "TADRIN" and department "ZElK".
    void setzeSubjektOrganisation(const char* organisation, const char* abteilung);
    void setzeSubjektBeschreibung(const char* beschreibung);

    long getSeriennummer() const { return seriennummer; }
    const std::string& getGueltigSeit() const { return gueltigSeit; }
    const std::string& getGueltigBis() const { return gueltigBis; }
    const std::string& getSubjektSeriennummer() const { return subjektSeriennummer; }
    const std::string& getSubjektName() const { return subjektName; }
    const std::string& getSubjektLand() const { return subjektLand; }
    const std::string& getSubjektOrt() const { return subjektOrt; }
    const std::string& getSubjektAdresse() const { return subjektAdresse; }
    const std::string& getSubjektEmail() const { return subjektEmail; }
    const std::string& getSubjektOrganisation() const { return subjektOrganisation; }
    const std::string& getSubjektAbteilung() const { return subjektAbteilung; }
    const std::string& getSubjektBeschreibung() const { return subjektBeschreibung; }

    // generiereSeriennummerUndGueltigkeit: serial YYYYMMDD, validity from
    // 1 January of this year to 9999-12-31 23:59:59, subject serial number the
    // local instant to the millisecond (17 digits).
    void generiereSeriennummerUndGueltigkeit();

    unsigned int version;
    long seriennummer;
    std::string gueltigSeit;
    std::string gueltigBis;
    std::string subjektSeriennummer;
    std::string subjektName;
    std::string subjektLand;
    std::string subjektOrt;
    std::string subjektAdresse;
    std::string subjektEmail;
    std::string subjektOrganisation;
    std::string subjektAbteilung;
    std::string subjektBeschreibung;
};

}  // namespace zelkcrypt
}  // namespace zelk
