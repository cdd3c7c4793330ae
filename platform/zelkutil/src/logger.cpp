/*
 * Keeps one Logger per category in a process-wide Registry, created on demand by getInstance under
 * limits read from the environment. Level lines, banners and log calls all end in Logger::write,
 * which passes the record to the active LogCapture and then, if output is on, to a file or
 * standard error. The level gates are queries for callers; write itself never tests them.
 * RegistryTeardown closes the file and destroys the loggers at the end, after which getInstance
 * hands out none.
 */
#include <zelkutil/logger.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <utility>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <zelkutil/clock.h>
#include <zelkutil/einstellungen.h>
#include <zelkutil/files.h>

#include "nodestructor.h"

namespace zelk {

namespace {

struct Config {
    LogLevel level = LogLevel::Off;
    std::vector<std::string> prefixes;  // empty: all categories
    std::string file;                   // "-": standard error
    bool output = true;
};

Config configFromEnvironment();

// What the loggers share. Its contents are freed by the teardown below; the
// object itself is never destroyed (see registry()).
struct Registry {
    // Read once, when the registry is built; later changes to the environment have no effect.
    Config config = configFromEnvironment();
    std::map<std::string, Logger*> loggers;  // owned
    FILE* out = nullptr;
    // Set at the first attempt, so a failed open is not repeated for later lines.
    bool opened = false;
    bool tornDown = false;
    testing::LogCapture* capture = nullptr;
    // Set by the one-argument testing::setLevel, so that loggers made later start at overrideLevel
    // instead of the configured level.
    bool levelOverridden = false;
    LogLevel overrideLevel = LogLevel::Off;
};

// Ignores case; null, empty or unknown text switches logging off.
LogLevel parseLevel(const char* text) {
    if (text == nullptr) return LogLevel::Off;
    std::string t(text);
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "fatal") return LogLevel::Fatal;
    if (t == "error") return LogLevel::Error;
    if (t == "warn" || t == "warning") return LogLevel::Warn;
    if (t == "info") return LogLevel::Info;
    if (t == "debug") return LogLevel::Debug;
    if (t == "trace" || t == "all") return LogLevel::Trace;
    return LogLevel::Off;
}

Config configFromEnvironment() {
    Config config;
    config.level = parseLevel(std::getenv("ZELK_LOG_LEVEL"));
    if (const char* cats = std::getenv("ZELK_LOG_CATEGORIES")) {
        std::string s(cats);
        size_t start = 0;
        // <= because a trailing comma puts start at s.size(), where substr still gives an empty
        // item. Empty items are dropped: "a,,b" gives two prefixes, and "," alone gives none,
        // which admits every category.
        while (start <= s.size()) {
            size_t comma = s.find(',', start);
            std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!item.empty()) config.prefixes.push_back(item);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    if (const char* f = std::getenv("ZELK_LOG_FILE")) config.file = f;
    return config;
}

// Built on the first getInstance. In static storage and never destroyed, so
// a capture that ends after the teardown still finds it.
Registry& registry() {
    static NoDestructor<Registry> r;
    return *r;
}

// Matches whole dot-separated parts: the prefix "net" admits "net" and "net.http" but not
// "network".
bool categoryListed(const Config& c, const std::string& category) {
    if (c.prefixes.empty()) return true;
    for (const auto& p : c.prefixes) {
        if (category.compare(0, p.size(), p) == 0 &&
            (category.size() == p.size() || category[p.size()] == '.')) {
            return true;
        }
    }
    return false;
}

// openLogFile: the file to append to, created owner-only when missing; NULL
// (no file output) unless it is a regular file of the effective user alone.
FILE* openLogFile(const std::string& path) {
    const int fd = openOwnFile(path, O_APPEND, nullptr);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "ab");
    if (f == nullptr) ::close(fd);
    return f;
}

FILE* output(Registry& r) {
    if (!r.opened) {
        r.opened = true;
        if (r.config.file == "-") {
            r.out = stderr;
        } else {
            std::string path = r.config.file;
            // Without a configured file the lines go to zelk.log in the basis log folder, which
            // itself falls back to the system's temporary folder.
            if (path.empty()) path = getFullFilename(Einstellungen().basisLogDir(), "zelk.log");
            r.out = openLogFile(path);
        }
    }
    return r.out;
}

}  // namespace

// Logger's friend: it reaches the protected constructor and destructor and the private level_ on
// behalf of the registry code.
struct LoggerAccess {
    static Logger* make(const std::string& category, LogLevel level) { return new Logger(category, level); }
    static void destroy(Logger* l) { delete l; }
    static void setLevel(Logger* l, LogLevel level) { l->level_ = level; }
};

namespace {

// Frees what the loggers hold when the library is unloaded or the process
// ends: the log file (without it a host that loads and unloads the library
// keeps one descriptor per load), the loggers and the configuration. Built at
// load, so it runs after the teardowns of the libraries and hosts built
// later, which still log through the loggers they keep; from then on
// getInstance gives NULL.
struct RegistryTeardown {
    ~RegistryTeardown() {
        Registry& r = registry();
        // stderr is borrowed, not owned, so it stays open.
        if (r.out != nullptr && r.out != stderr) std::fclose(r.out);
        r.out = nullptr;
        // Keeps output() from opening a file again after the close.
        r.opened = true;
        r.tornDown = true;
        for (auto& kv : r.loggers) LoggerAccess::destroy(kv.second);
        r.loggers.clear();
        Config released;
        std::swap(r.config, released);  // the strings' storage goes with `released`
        // Has to follow the swap, which brought in a default Config with output = true.
        r.config.output = false;
    }
} registryTeardown;

}  // namespace

const char* logKindName(LogKind kind) {
    switch (kind) {
        case LogKind::Trace: return "TRACE";
        case LogKind::Debug: return "DEBUG";
        case LogKind::Info: return "INFO";
        case LogKind::Warn: return "WARN";
        case LogKind::Error: return "ERROR";
        case LogKind::Fatal: return "FATAL";
        case LogKind::Enter: return "ENTER";
        case LogKind::Leave: return "LEAVE";
        case LogKind::CtorBegin: return "CTOR-BEGIN";
        case LogKind::CtorEnd: return "CTOR-END";
        case LogKind::DtorBegin: return "DTOR-BEGIN";
        case LogKind::DtorEnd: return "DTOR-END";
        case LogKind::Log: return "LOG";
    }
    return "?";
}

// An existing logger is returned whatever the configuration says. NULL is not remembered, so a
// refused category is checked again on the next call. With the configured level Off,
// testing::setLevel does not bring loggers into being.
Logger* Logger::getInstance(const std::string& category) {
    Registry& r = registry();
    auto it = r.loggers.find(category);
    if (it != r.loggers.end()) return it->second;
    if (r.tornDown || r.config.level == LogLevel::Off || !categoryListed(r.config, category)) return nullptr;
    Logger* l = LoggerAccess::make(category, r.levelOverridden ? r.overrideLevel : r.config.level);
    r.loggers.emplace(category, l);
    return l;
}

Logger::Logger(const std::string& category, LogLevel level) : category_(category), level_(level) {}
Logger::~Logger() = default;

// Relies on LogLevel rising from Off = 0 to Trace = 6: at Warn (3), isErrorEnabled tests 3 >= 2
// and is true, isInfoEnabled tests 3 >= 4 and is false.
bool Logger::isTraceEnabled() const { return level_ >= LogLevel::Trace; }
bool Logger::isDebugEnabled() const { return level_ >= LogLevel::Debug; }
bool Logger::isInfoEnabled() const { return level_ >= LogLevel::Info; }
bool Logger::isWarnEnabled() const { return level_ >= LogLevel::Warn; }
bool Logger::isErrorEnabled() const { return level_ >= LogLevel::Error; }
bool Logger::isFatalEnabled() const { return level_ >= LogLevel::Fatal; }

// No gate here: a caller that skips isTraceEnabled gets its line written at any level.
void Logger::trace(const std::string& m) { write(LogKind::Trace, "", LOG_NO_VALUE, m, LOG_NO_VALUE); }
void Logger::debug(const std::string& m) { write(LogKind::Debug, "", LOG_NO_VALUE, m, LOG_NO_VALUE); }
void Logger::info(const std::string& m) { write(LogKind::Info, "", LOG_NO_VALUE, m, LOG_NO_VALUE); }
void Logger::warn(const std::string& m) { write(LogKind::Warn, "", LOG_NO_VALUE, m, LOG_NO_VALUE); }
void Logger::error(const std::string& m) { write(LogKind::Error, "", LOG_NO_VALUE, m, LOG_NO_VALUE); }
void Logger::fatal(const std::string& m) { write(LogKind::Fatal, "", LOG_NO_VALUE, m, LOG_NO_VALUE); }

// The name goes into context as well as message, so LogCapture::withContext finds banners by
// operation or class.
void Logger::enter(const std::string& op) { write(LogKind::Enter, op, LOG_NO_VALUE, op, LOG_NO_VALUE); }
void Logger::leave(const std::string& op) { write(LogKind::Leave, op, LOG_NO_VALUE, op, LOG_NO_VALUE); }
void Logger::constructorBegin(const std::string& c) { write(LogKind::CtorBegin, c, LOG_NO_VALUE, c, LOG_NO_VALUE); }
void Logger::constructorEnd(const std::string& c) { write(LogKind::CtorEnd, c, LOG_NO_VALUE, c, LOG_NO_VALUE); }
void Logger::destructorBegin(const std::string& c) { write(LogKind::DtorBegin, c, LOG_NO_VALUE, c, LOG_NO_VALUE); }
void Logger::destructorEnd(const std::string& c) { write(LogKind::DtorEnd, c, LOG_NO_VALUE, c, LOG_NO_VALUE); }

void Logger::log(const std::string& context, long value, const std::string& message, long code) {
    write(LogKind::Log, context, value, message, code);
}

void Logger::log(const char* context, long value, const char* message, long code) {
    // Null is replaced first, as constructing a std::string from a null pointer is undefined.
    write(LogKind::Log, context ? context : "(null)", value, message ? message : "(null)", code);
}

void Logger::write(LogKind kind, const std::string& context, long value, const std::string& message, long code) {
    Registry& r = registry();
    // Comes before the output test, so a capture works with output turned off or no file
    // available.
    if (r.capture != nullptr) r.capture->add(LogRecord{kind, category_, context, value, message, code});
    if (!r.config.output) return;
    FILE* f = output(r);
    if (f == nullptr) return;
    // Read through Clock, so a FixedClock also fixes the stamps.
    ClockReading now = Clock::now();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", now.local.tm_year + 1900,
                  now.local.tm_mon + 1, now.local.tm_mday, now.local.tm_hour, now.local.tm_min,
                  now.local.tm_sec, now.millis);
    std::fprintf(f, "%s %-10s %s | %s | %ld | ", stamp, logKindName(kind), category_.c_str(), context.c_str(), value);
    // fwrite with the length keeps percent signs and embedded NUL bytes; category and context go
    // through %s and end at a NUL.
    std::fwrite(message.data(), 1, message.size(), f);
    std::fprintf(f, " | %ld\n", code);
    // Flushed per line, so that a crash of the process does not lose lines already logged.
    std::fflush(f);
}

namespace testing {

// Changes the existing loggers and records the override for later ones; the configured level stays
// as it was.
void setLevel(LogLevel level) {
    Registry& r = registry();
    r.levelOverridden = true;
    r.overrideLevel = level;
    for (auto& kv : r.loggers) LoggerAccess::setLevel(kv.second, level);
}

// Has no effect while the category has no logger, and nothing is recorded for one made later.
void setLevel(const std::string& category, LogLevel level) {
    Registry& r = registry();
    auto it = r.loggers.find(category);
    if (it != r.loggers.end()) LoggerAccess::setLevel(it->second, level);
}

void setOutputEnabled(bool enabled) { registry().config.output = enabled; }

// previous_ links the captures into a stack, so they need to end in reverse order of construction;
// the end of the newest makes the one before it active again.
LogCapture::LogCapture() : previous_(registry().capture) { registry().capture = this; }
LogCapture::~LogCapture() {
    if (registry().capture == this) registry().capture = previous_;
}

// Returns copies, which outlive clear() and the capture itself.
std::vector<LogRecord> LogCapture::ofKind(LogKind kind) const {
    std::vector<LogRecord> out;
    for (const auto& r : records_)
        if (r.kind == kind) out.push_back(r);
    return out;
}

std::vector<LogRecord> LogCapture::withContext(const std::string& context) const {
    std::vector<LogRecord> out;
    for (const auto& r : records_)
        if (r.context == context) out.push_back(r);
    return out;
}

bool LogCapture::contains(const std::string& text) const {
    for (const auto& r : records_)
        if (r.context.find(text) != std::string::npos || r.message.find(text) != std::string::npos) return true;
    return false;
}

// Follows the field order of the lines from Logger::write, without time stamp or padding.
std::string LogCapture::dump() const {
    std::string out;
    for (const auto& r : records_) {
        out += std::string(logKindName(r.kind)) + " " + r.category + " | " + r.context + " | " +
               std::to_string(r.value) + " | " + r.message + " | " + std::to_string(r.code) + "\n";
    }
    return out;
}

}  // namespace testing
}  // namespace zelk
