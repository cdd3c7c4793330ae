/*
 * Formats the current time, reads one log setting and describes paths in the "zelkcrypt" log.
 * logPathInfo is the centre: it asks pathExists for the kind of entry, formats one German sentence
 * for it and calls itself for the contents of a folder. Its lines go through the local helper
 * line, which copes with a missing logger. No state is kept between calls.
 */
#include "capi/diagnose.h"

#include <zelkutil/clock.h>
#include <zelkutil/einstellungen.h>
#include <zelkutil/files.h>
#include <zelkutil/text.h>

namespace zelk {
namespace zelkcrypt {

Logger* getZelkcryptLogger() { return Logger::getInstance("zelkcrypt"); }

std::string getTimestamp() {
    ZelkDate now;
    const SimpleDate& d = now.getDate();
    const SimpleTime& t = now.getTime();
    // 14 digits and the terminator fit into the bound of 20; so do the 17 digits of
    // getTimestampMs.
    return getFormattedString(20, "%04d%02d%02d%02d%02d%02d", d.getYear(), d.getMonth(), d.getDay(), t.getHours(),
                              t.getMinutes(), t.getSeconds());
}

std::string getTimestampMs() {
    ZelkDate now;
    const SimpleDate& d = now.getDate();
    const SimpleTime& t = now.getTime();
    return getFormattedString(20, "%04d%02d%02d%02d%02d%02d%03d", d.getYear(), d.getMonth(), d.getDay(),
                              t.getHours(), t.getMinutes(), t.getSeconds(), t.getMilliSeconds());
}

bool isLogQxcryptEnabled() { return Einstellungen().logQxcrypt(); }

namespace {

void line(Logger* logger, const std::string& text) {
    if (logger != nullptr) logger->log(text, LOG_NO_VALUE, std::string(), LOG_NO_VALUE);
}

}  // namespace

void logPathInfo(const std::string& path, bool recursive) {
    Logger* logger = getZelkcryptLogger();
    // The bound grows with the path, so a long path is not cut; the 100 covers the fixed words and
    // the numbers.
    const size_t size = path.size() + 100;
    const char kind = pathExists(path);
    if (kind == 0) {
        line(logger, getFormattedString(size, "Datei '%s' existiert nicht", path.c_str()));
    } else if (kind == 'f') {
        line(logger, getFormattedString(size, "Datei '%s' existiert mit %ld Bytes", path.c_str(), getFileLength(path)));
    } else if (kind == 'd') {
        DirReader reader(path, "*");
        const auto& dirs = reader.getDirectories();
        const auto& files = reader.getFiles();
        line(logger, getFormattedString(size, "Verzeichnis '%s' existiert mit %d Unterverzeichnissen und %d Dateien",
                                        path.c_str(), static_cast<int>(dirs.size()), static_cast<int>(files.size())));
        for (const auto& f : files) logPathInfo(getFullFilename(path, f), false);
        for (const auto& d : dirs) {
            const std::string sub = getFullFilename(path, d);
            if (recursive) {
                // Passing false ends the descent: for a/b/c, a recursive call on a lists the files
                // of b but only names c.
                logPathInfo(sub, false);
            } else {
                line(logger, getFormattedString(sub.size() + 100, "Unterverzeichnis '%s'", sub.c_str()));
            }
        }
    } else {
        line(logger, getFormattedString(size, "Datei '%s' ist von unbekanntem Typ '%c'", path.c_str(), kind));
    }
}

}  // namespace zelkcrypt
}  // namespace zelk
