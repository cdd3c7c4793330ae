// Without a logger for "zelk.crypt.qvantor" every operation gives the same
// codes and writes no line.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <zelkcrypt/qvantoradapter.h>
#include <zelkutil/logger.h>

#include "fakeqvantor.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

TEST(AdapterNoLogger, SameCodesNoLines) {
    fake::reset();
    // Installed before the first adapter call, so the empty check at the end covers the whole run.
    zelk::testing::LogCapture cap;
    const QVantorAdapter* a = QVantorAdapter::getInstance();
    ASSERT_NE(a, nullptr);
    int token = 0, info = 0, status = 0;
    EXPECT_EQ(a->init(&token, &info, "x"), 0);
    // sign[2] is still 0 from reset, so after 1000 and the exception a third qvantSign attempt can
    // succeed, and signXML returns 0 with that output.
    fake::state.sign[0] = 1000;
    fake::state.sign[1] = fake::THROW_STD;
    std::string out;
    EXPECT_EQ(a->signXML("send-sig", token, "1234", "<x/>", out), 0);
    EXPECT_EQ(out, "Klartext");
    EXPECT_EQ(a->getPinStatus(token, 2, &status), 0);
    fake::state.result[fake::GET_ENCR_CERT] = 31;
    EXPECT_EQ(a->getEncryptionCertificate(token, nullptr, out), 610201120);
    // 39 maps to the general failure code rather than to a token code.
    EXPECT_EQ(QVantorAdapter::MapQvantorFehlerAufZelkFehler(39), 610001001);
    QVantorOvkInfo* ovk = nullptr;
    // A null text is refused although the length is 1; ovk is then filled by the valid call below.
    EXPECT_EQ(a->openOvk(&ovk, nullptr, 1), 610001222);
    ASSERT_EQ(a->openOvk(&ovk, "-----BEGIN PRIVACY-ENHANCED MESSAGE-----", 40), 0);
    fake::state.result[fake::DECRYPT_OVK] = 35;
    unsigned char* plain = nullptr;
    int len = 0;
    EXPECT_EQ(a->decryptOvk(token, "1234", ovk, &plain, &len), 610201109);
    // The failed decryption hands nothing out, so there is no plaintext to free here.
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(a->closeOvk(ovk), 0);
    EXPECT_EQ(a->decompress(nullptr, nullptr), 610001222);
    EXPECT_EQ(a->close(token), 0);
    EXPECT_TRUE(cap.records().empty()) << cap.dump();
    EXPECT_EQ(fake::state.outstanding, 0);
}
