/*
 * Checks the logger's contract through its public calls: one object per category, captured
 * records, level gates and verbatim messages. The tests that inspect output hold a LogCapture
 * while they log and then read its records in call order. The level set through the testing
 * control is state shared between loggers, so the test that lowers it also raises it again.
 */
#include <gtest/gtest.h>

#include <zelkutil/logger.h>

using namespace zelk;

TEST(Logger, OneObjectPerCategory) {
    Logger* a = Logger::getInstance("zelk.test.one");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, Logger::getInstance("zelk.test.one"));
    EXPECT_NE(a, Logger::getInstance("zelk.test.two"));
    EXPECT_EQ(a->getCategory(), "zelk.test.one");
}

TEST(Logger, CaptureRecordsFieldsAndKinds) {
    Logger* l = Logger::getInstance("zelk.test.capture");
    ASSERT_NE(l, nullptr);
    zelk::testing::LogCapture cap;
    l->log("ctx", 7, "message", -3);
    // Null text must be survivable: the record of this call shows the context as "(null)".
    l->log(static_cast<const char*>(nullptr), LOG_NO_VALUE, static_cast<const char*>(nullptr), LOG_NO_VALUE);
    l->enter("op");
    l->constructorBegin("Cls");
    l->trace("t");
    ASSERT_EQ(cap.records().size(), 5u);
    const LogRecord& r = cap.records()[0];
    EXPECT_EQ(r.kind, LogKind::Log);
    EXPECT_EQ(r.category, "zelk.test.capture");
    EXPECT_EQ(r.context, "ctx");
    EXPECT_EQ(r.value, 7);
    EXPECT_EQ(r.message, "message");
    EXPECT_EQ(r.code, -3);
    EXPECT_EQ(cap.records()[1].context, "(null)");
    EXPECT_EQ(cap.records()[2].kind, LogKind::Enter);
    EXPECT_EQ(cap.records()[3].kind, LogKind::CtorBegin);
    EXPECT_EQ(cap.records()[4].kind, LogKind::Trace);
    EXPECT_EQ(cap.records()[4].message, "t");
}

TEST(Logger, LevelGatesFollowTheTestingControl) {
    Logger* l = Logger::getInstance("zelk.test.gates");
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->isTraceEnabled());
    zelk::testing::setLevel(LogLevel::Info);
    EXPECT_FALSE(l->isTraceEnabled());
    EXPECT_FALSE(l->isDebugEnabled());
    EXPECT_TRUE(l->isInfoEnabled());
    EXPECT_TRUE(l->isFatalEnabled());
    // Setting one category by name overrides the general level, so even fatal messages are off for
    // it.
    zelk::testing::setLevel("zelk.test.gates", LogLevel::Off);
    EXPECT_FALSE(l->isFatalEnabled());
    // A logger made later gets the overridden level too.
    EXPECT_FALSE(Logger::getInstance("zelk.test.later")->isTraceEnabled());
    // The call without a category also lifts the Off set by name above, and leaves Trace as the
    // level for later tests.
    zelk::testing::setLevel(LogLevel::Trace);
    EXPECT_TRUE(l->isTraceEnabled());
}

TEST(Logger, MessagesAreDataNotFormats) {
    Logger* l = Logger::getInstance("zelk.test.format");
    zelk::testing::LogCapture cap;
    // Were the message used as a format, %s and %n would read arguments that nobody passed.
    l->log("c", 1, "%s%n%x", 2);
    ASSERT_EQ(cap.records().size(), 1u);
    EXPECT_EQ(cap.records()[0].message, "%s%n%x");
}

TEST(Logger, NestedCaptureRestoresThePrevious) {
    Logger* l = Logger::getInstance("zelk.test.nested");
    zelk::testing::LogCapture outer;
    {
        // While the inner capture lives it takes the records; its end at the brace reinstates the
        // outer one, which therefore holds a single record.
        zelk::testing::LogCapture inner;
        l->log("a", 1, "inner", 1);
        EXPECT_EQ(inner.records().size(), 1u);
    }
    l->log("a", 1, "outer", 1);
    ASSERT_EQ(outer.records().size(), 1u);
    EXPECT_EQ(outer.records()[0].message, "outer");
}
