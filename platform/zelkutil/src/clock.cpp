/*
 * Supplies the current time as seconds, milliseconds and local calendar fields, and lets a
 * FixedClock swap the system time for a set reading. Both sources go through Clock::now, so
 * ZelkDate sees the fixed time without knowing of it.
 */
#include <zelkutil/clock.h>

#include <sys/time.h>

namespace zelk {

namespace {
bool g_fixed = false;
ClockReading g_fixedReading;

ClockReading readSystem() {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    ClockReading r;
    r.seconds = tv.tv_sec;
    r.millis = static_cast<int>(tv.tv_usec / 1000);
    r.local = Clock::toLocal(r.seconds);
    return r;
}

ClockReading fromNow() { return Clock::now(); }
}  // namespace

ClockReading Clock::now() { return g_fixed ? g_fixedReading : readSystem(); }

std::tm Clock::toLocal(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

ZelkDate::ZelkDate() : date_(0, 0, 0), time_(0, 0, 0, 0) {
    // One reading feeds both parts, so date and time cannot straddle midnight.
    ClockReading r = fromNow();
    date_ = SimpleDate(r.local.tm_year + 1900, r.local.tm_mon + 1, r.local.tm_mday);
    time_ = SimpleTime(r.local.tm_hour, r.local.tm_min, r.local.tm_sec, r.millis);
}

ZelkDate::~ZelkDate() = default;

namespace testing {

FixedClock::FixedClock(int year, int month, int day, int hour, int minute, int second, int millis) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime decide whether daylight saving time applies.
    t.tm_isdst = -1;
    std::time_t secs = ::mktime(&t);
    g_fixedReading.seconds = secs;
    g_fixedReading.millis = millis;
    // Recomputed from the seconds, so out-of-range fields come out normalised: 31 April reads as 1
    // May.
    g_fixedReading.local = Clock::toLocal(secs);
    g_fixed = true;
}

FixedClock::~FixedClock() { g_fixed = false; }

}  // namespace testing
}  // namespace zelk
