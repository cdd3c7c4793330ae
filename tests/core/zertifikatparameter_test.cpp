/*
 * Checks the parameter object for certificates: version validation, setters that turn null into an
 * empty string, defaults for the organisation, values generated from the clock, and copying. The
 * setters and getters work without validation, as the version 3 object below shows; the version
 * matters once validiereParameter is called, which accepts 1 and rejects 0, 2 and 99.
 */
#include <gtest/gtest.h>

#include <zelkcrypt/zelkzertifikatparameter.h>
#include <zelkutil/clock.h>

using namespace zelk;
using namespace zelk::zelkcrypt;

TEST(ZertifikatParameter, VersionValidation) {
    for (unsigned v : {0u, 2u, 99u}) {
        ZelkZertifikatParameter p(v);
        p.setzeSubjektName("x");
        EXPECT_EQ(p.validiereParameter(), 610001226) << v;
    }
    ZelkZertifikatParameter ok(1);
    EXPECT_EQ(ok.validiereParameter(), 0);
    EXPECT_EQ(ok.getSeriennummer(), 0);
    EXPECT_EQ(ok.getSubjektName(), "");
}

TEST(ZertifikatParameter, SettersStoreEmptyForNull) {
    ZelkZertifikatParameter p(1);
    p.setzeSeriennummer(7, nullptr);
    p.setzeGueltigkeit("20200101000000Z", nullptr);
    p.setzeSubjektName(nullptr);
    p.setzeSubjektAdresse("DE", nullptr, "Weg 1");
    p.setzeSubjektEmail(nullptr);
    p.setzeSubjektBeschreibung("b");
    EXPECT_EQ(p.getSeriennummer(), 7);
    EXPECT_EQ(p.getSubjektSeriennummer(), "");
    EXPECT_EQ(p.getGueltigSeit(), "20200101000000Z");
    EXPECT_EQ(p.getGueltigBis(), "");
    EXPECT_EQ(p.getSubjektLand(), "DE");
    EXPECT_EQ(p.getSubjektOrt(), "");
    EXPECT_EQ(p.getSubjektAdresse(), "Weg 1");
    EXPECT_EQ(p.getSubjektEmail(), "");
    EXPECT_EQ(p.getSubjektBeschreibung(), "b");
}

TEST(ZertifikatParameter, OrganisationDefaults) {
    struct Row {
        const char* org;
        const char* dept;
        const char* wantOrg;
        const char* wantDept;
    };
    const Row rows[] = {
        {"A", "B", "A", "B"},
        {"A", nullptr, "A", ""},
        {nullptr, "X", "", "X"},
        {nullptr, nullptr, "TADRIN", "ZElK"},
    };
    for (const auto& r : rows) {
        ZelkZertifikatParameter p(1);
        // The defaults apply when both arguments are null. With one of them given, the other
        // becomes empty, so a given organisation is not paired with the default department.
        p.setzeSubjektOrganisation(r.org, r.dept);
        EXPECT_EQ(p.getSubjektOrganisation(), r.wantOrg);
        EXPECT_EQ(p.getSubjektAbteilung(), r.wantDept);
    }
}

TEST(ZertifikatParameter, GeneratedAtAFixedInstant) {
    // The fixed clock must exist before the values are generated. 5 June 2020, 14:05:06.789 gives
    // serial number 20200605 and subject serial 20200605140506789, while the validity starts at 1
    // January 2020, 00:00:00, not at the instant itself.
    zelk::testing::FixedClock clock(2020, 6, 5, 14, 5, 6, 789);
    ZelkZertifikatParameter p(3);
    p.setzeSubjektName("Name");
    p.generiereSeriennummerUndGueltigkeit();
    EXPECT_EQ(p.getSeriennummer(), 20200605);
    EXPECT_EQ(p.getGueltigSeit(), "20200101000000Z");
    EXPECT_EQ(p.getGueltigBis(), "99991231235959Z");
    EXPECT_EQ(p.getSubjektSeriennummer(), "20200605140506789");
    EXPECT_EQ(p.version, 3u);
    EXPECT_EQ(p.getSubjektName(), "Name");
}

TEST(ZertifikatParameter, CopiesAreDeep) {
    ZelkZertifikatParameter* src = new ZelkZertifikatParameter(1);
    src->setzeSeriennummer(42, "S");
    src->setzeSubjektName("N");
    src->setzeSubjektOrganisation(nullptr, nullptr);
    ZelkZertifikatParameter copy(*src);
    ZelkZertifikatParameter assigned(9);
    assigned = *src;
    src->setzeSubjektName("changed");
    // Changing and then deleting the source before the checks exposes a shared buffer: a copy
    // would show the changed name or read freed memory. assigned starts at version 9, so the 1
    // below must come from the assignment.
    delete src;
    for (const auto* p : {&copy, &assigned}) {
        EXPECT_EQ(p->version, 1u);
        EXPECT_EQ(p->getSeriennummer(), 42);
        EXPECT_EQ(p->getSubjektSeriennummer(), "S");
        EXPECT_EQ(p->getSubjektName(), "N");
        EXPECT_EQ(p->getSubjektOrganisation(), "TADRIN");
    }
}
