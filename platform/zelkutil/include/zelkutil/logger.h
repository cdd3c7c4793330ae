#pragma once
#include <string>
#include <vector>

#include <zelkutil/export.h>

namespace zelk {

// No count, length or code to report.
constexpr long LOG_NO_VALUE = 99;

enum class LogLevel { Off = 0, Fatal, Error, Warn, Info, Debug, Trace };

// What a record is: a gated level line, a trace banner, or a never-gated log line.
enum class LogKind { Trace, Debug, Info, Warn, Error, Fatal, Enter, Leave,
                     CtorBegin, CtorEnd, DtorBegin, DtorEnd, Log };

ZELKUTIL_EXPORT const char* logKindName(LogKind kind);

// One log record. Level lines and banners carry their text in `message`.
struct LogRecord {
    LogKind kind;
    std::string category;
    std::string context;
    long value;
    std::string message;
    long code;
};

// Logger: one process-wide object per category. It lives until the library
// is unloaded or the process ends, after the teardowns of the libraries and
// hosts built later, which may keep and use it to the end of their own.
// Messages are data, never format strings.
class ZELKUTIL_EXPORT Logger {
public:
    // getInstance: the category's logger, or NULL when logging is off for it
    // (ZELK_LOG_LEVEL unset or "off", or the category not in ZELK_LOG_CATEGORIES).
    static Logger* getInstance(const std::string& category);

    virtual bool isTraceEnabled() const;
    virtual bool isDebugEnabled() const;
    virtual bool isInfoEnabled() const;
    virtual bool isWarnEnabled() const;
    virtual bool isErrorEnabled() const;
    virtual bool isFatalEnabled() const;

    // Level lines; callers test the matching gate first.
    virtual void trace(const std::string& message);
    virtual void debug(const std::string& message);
    virtual void info(const std::string& message);
    virtual void warn(const std::string& message);
    virtual void error(const std::string& message);
    virtual void fatal(const std::string& message);

    // Trace banners; callers test isTraceEnabled first.
    virtual void enter(const std::string& operation);
    virtual void leave(const std::string& operation);
    virtual void constructorBegin(const std::string& className);
    virtual void constructorEnd(const std::string& className);
    virtual void destructorBegin(const std::string& className);
    virtual void destructorEnd(const std::string& className);

    // log: one line, never gated. A NULL C string is written as "(null)".
    virtual void log(const std::string& context, long value, const std::string& message, long code);
    virtual void log(const char* context, long value, const char* message, long code);

    const std::string& getCategory() const { return category_; }
    LogLevel getLevel() const { return level_; }

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

protected:
    Logger(const std::string& category, LogLevel level);
    virtual ~Logger();

private:
    friend struct LoggerAccess;
    void write(LogKind kind, const std::string& context, long value, const std::string& message, long code);

    std::string category_;
    LogLevel level_;
};

namespace testing {

// Changes the level gate of every live logger (and of those made later).
ZELKUTIL_EXPORT void setLevel(LogLevel level);
// Changes the level gate of the live logger of one category, if it exists.
ZELKUTIL_EXPORT void setLevel(const std::string& category, LogLevel level);
// Turns the configured output (file or standard error) on or off.
ZELKUTIL_EXPORT void setOutputEnabled(bool enabled);

// LogCapture: collects every record written while it lives; unregisters itself
// when destroyed. Only one capture is active at a time (the newest).
class ZELKUTIL_EXPORT LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogRecord>& records() const { return records_; }
    void clear() { records_.clear(); }
    // Records of one kind, or whose context equals `context`.
    std::vector<LogRecord> ofKind(LogKind kind) const;
    std::vector<LogRecord> withContext(const std::string& context) const;
    // True when any record's context or message contains `text`.
    bool contains(const std::string& text) const;
    // Every record as one text line each, for failure messages.
    std::string dump() const;

    void add(const LogRecord& record) { records_.push_back(record); }

private:
    std::vector<LogRecord> records_;
    LogCapture* previous_;
};

}  // namespace testing
}  // namespace zelk
