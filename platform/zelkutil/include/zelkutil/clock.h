#pragma once
#include <cstdint>
#include <ctime>

#include <zelkutil/export.h>

namespace zelk {

// One reading of the clock: wall time and the local calendar time of it.
struct ClockReading {
    std::int64_t seconds;  // since the epoch
    int millis;            // 0 to 999
    std::tm local;         // local calendar time of `seconds`
};

// Clock: the one clock of the product. Every local-time read goes through it,
// so tests can fix an instant.
class ZELKUTIL_EXPORT Clock {
public:
    static ClockReading now();
    // Local calendar time of a count of seconds (C runtime local time).
    static std::tm toLocal(std::int64_t seconds);
};

class ZELKUTIL_EXPORT SimpleDate {
public:
    SimpleDate(int year, int month, int day) : year_(year), month_(month), day_(day) {}
    int getYear() const { return year_; }
    int getMonth() const { return month_; }  // 1 to 12
    int getDay() const { return day_; }

private:
    int year_, month_, day_;
};

class ZELKUTIL_EXPORT SimpleTime {
public:
    SimpleTime(int h, int m, int s, int ms) : h_(h), m_(m), s_(s), ms_(ms) {}
    int getHours() const { return h_; }
    int getMinutes() const { return m_; }
    int getSeconds() const { return s_; }
    int getMilliSeconds() const { return ms_; }

private:
    int h_, m_, s_, ms_;
};

// ZelkDate: the local date and time at construction.
class ZELKUTIL_EXPORT ZelkDate {
public:
    ZelkDate();
    virtual ~ZelkDate();
    const SimpleDate& getDate() const { return date_; }
    const SimpleTime& getTime() const { return time_; }

private:
    SimpleDate date_;
    SimpleTime time_;
};

namespace testing {

// FixedClock: while it lives, the clock reads the given local instant.
class ZELKUTIL_EXPORT FixedClock {
public:
    FixedClock(int year, int month, int day, int hour, int minute, int second, int millis);
    ~FixedClock();
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

}  // namespace testing
}  // namespace zelk
