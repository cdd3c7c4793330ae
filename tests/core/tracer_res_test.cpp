/*
 * Checks two scope-bound helpers: a tracer that logs entering and leaving an operation, and a
 * guard that frees what it holds through a trait type. The first two tracer tests read the capture
 * after the tracer's block has closed, since the Leave record comes from its destructor. The guard
 * tests watch the effect of freeing: a counter for plain ints, a BIO that must stay usable, and
 * folders that must be gone or still there.
 */
#include <string>

#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <zelkcrypt/operationtracer.h>
#include <zelkcrypt/res.h>
#include <zelkutil/files.h>

#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

TEST(OperationTracer, EnterLeaveAndLogLines) {
    Logger* l = Logger::getInstance("zelk.test.tracer");
    ASSERT_NE(l, nullptr);
    zelk::testing::LogCapture cap;
    {
        OperationTracer t(l, "op");
        t.log("msg");
        EXPECT_EQ(t.log(5, "five"), 5);
        EXPECT_EQ(t.log(0x121001UL, "big"), 0x121001UL);
    }
    const auto& r = cap.records();
    ASSERT_EQ(r.size(), 5u) << cap.dump();
    EXPECT_EQ(r[0].kind, LogKind::Enter);
    EXPECT_EQ(r[0].message, "op");
    EXPECT_EQ(r[1].kind, LogKind::Log);
    EXPECT_EQ(r[1].context, "op");
    EXPECT_EQ(r[1].value, LOG_NO_VALUE);
    EXPECT_EQ(r[1].message, "msg");
    EXPECT_EQ(r[1].code, LOG_NO_VALUE);
    EXPECT_EQ(r[2].code, 5);
    EXPECT_EQ(r[3].code, 0x121001);
    EXPECT_EQ(r[4].kind, LogKind::Leave);
}

TEST(OperationTracer, TracingOffKeepsLogLinesOnly) {
    Logger* l = Logger::getInstance("zelk.test.tracer.off");
    zelk::testing::setLevel("zelk.test.tracer.off", LogLevel::Info);
    zelk::testing::LogCapture cap;
    {
        OperationTracer t(l, "op");
        t.log("still written");
    }
    ASSERT_EQ(cap.records().size(), 1u);
    EXPECT_EQ(cap.records()[0].message, "still written");
}

TEST(OperationTracer, NullLoggerReturnsCodes) {
    zelk::testing::LogCapture cap;
    OperationTracer t(nullptr, "op");
    t.log("nothing");
    EXPECT_EQ(t.log(-7, "x"), -7);
    // 0xFFFFFFFF does not fit a 32-bit int, so the code has to come back as unsigned long; passed
    // through int it would turn into -1 and, widened again to a 64-bit long, no longer match.
    EXPECT_EQ(t.log(0xFFFFFFFFUL, "x"), 0xFFFFFFFFUL);
    EXPECT_TRUE(cap.records().empty());
}

namespace {
int g_freed = 0;
struct CountTrait {
    using value_type = int*;
    static value_type nullValue() { return nullptr; }
    // The null check keeps g_freed a count of real frees, so a guard that calls this on an empty
    // value does not change the numbers the test expects.
    static void freeValue(value_type p) {
        if (p != nullptr) {
            ++g_freed;
            delete p;
        }
    }
};
}  // namespace

TEST(Res, FreesOnceReleaseAndReset) {
    g_freed = 0;
    { Res<CountTrait> r(new int(1)); }
    EXPECT_EQ(g_freed, 1);
    int* kept;
    {
        Res<CountTrait> r(new int(2));
        // Ownership moves to kept and the guard falls back to the null value, so the count stays
        // at 1 after the block and the test has to delete the int itself.
        kept = r.release();
        EXPECT_EQ(r.get(), nullptr);
    }
    EXPECT_EQ(g_freed, 1);
    delete kept;
    {
        Res<CountTrait> r(new int(3));
        r.reset();
        EXPECT_EQ(g_freed, 2);
        EXPECT_EQ(r.get(), nullptr);
        r.reset();
    }
    EXPECT_EQ(g_freed, 2);
    { Res<CountTrait> r(nullptr); }
    EXPECT_EQ(g_freed, 2);
}

TEST(Res, OpenSslTraitsFreeTheirObjects) {
    // Leaks here would fail the sanitizer run.
    Res<ResTypeX509> x(X509_new());
    Res<ResTypeOpensslX509Ptr> x2(X509_new());
    Res<ResTypeEvpPKey> k(EVP_PKEY_new());
    Res<ResTypeOpensslEVP_PKEYPtr> k2(EVP_PKEY_new());
    Res<ResTypePkcs12> p(PKCS12_new());
    Res<ResTypeOpensslPKCS12Ptr> p2(PKCS12_new());
    Res<ResTypePkcs8> p8(PKCS8_PRIV_KEY_INFO_new());
    Res<ResTypeMallocPtr<unsigned char>> m(static_cast<unsigned char*>(std::malloc(10)));
    Res<ResTypeRsa> none(nullptr);
    EXPECT_NE(x.get(), nullptr);
}

TEST(Res, BioGuardFreesOnlyTheHead) {
    BIO* tail = BIO_new(BIO_s_mem());
    ASSERT_NE(tail, nullptr);
    BIO* head = BIO_new(BIO_f_base64());
    // After the push, BIO_free_all on head would take the tail too, while BIO_free takes one BIO.
    // Freeing the whole chain would make the write below a use of freed memory.
    BIO_push(head, tail);
    { Res<ResTypeOpensslBIOPtr> g(head); }
    // The tail is still alive and usable.
    EXPECT_EQ(BIO_write(tail, "abc", 3), 3);
    BIO_free(tail);
}

TEST(Res, DirGuardDeletesFoldersOnly) {
    zelk::test::TempDir dir;
    std::string tree = dir.file("tree");
    ASSERT_TRUE(createDir(tree, 0700));
    ASSERT_TRUE(createDir(tree + "/a", 0700));
    zelk::test::writeFile(tree + "/a/f", "x");
    zelk::test::writeFile(dir.file("file"), "y");
    { Res<ResDirType> g(dir.file("file")); }
    EXPECT_EQ(pathExists(dir.file("file")), 'f');
    { Res<ResDirType> g(dir.file("missing")); }
    {
        Res<ResDirType> g(tree);
        // release gives the path back without deleting, so the tree is still there after this
        // block; the next guard, left to its destructor, removes it with the nested folder and
        // file.
        std::string copy = g.release();
        EXPECT_EQ(copy, tree);
        EXPECT_EQ(g.get(), "");
    }
    EXPECT_EQ(pathExists(tree), 'd');
    { Res<ResDirType> g(tree); }
    EXPECT_EQ(pathExists(tree), 0);
    {
        Res<ResDirType> g(ResDirType::nullValue());
        g.reset();
    }
    EXPECT_EQ(pathExists(dir.path()), 'd');
}
