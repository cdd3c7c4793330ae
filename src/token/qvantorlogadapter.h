#pragma once
// The token adapter's log bridge and its objects built at load.
#include <string>

#include <qvantor/qvantor.h>
#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

// QVantorLogAdapter: the log record handed to every token-library call. The
// library reads its first two fields (callback, context: the qvantLogRecord
// base); logger serves this side only. Built once at load, never destroyed.
class QVantorLogAdapter : public qvantLogRecord {
public:
    QVantorLogAdapter();

    // handle: the record's address, the last argument of every library call.
    const qvantLogRecord* handle() const { return this; }
    // log: writes a library message at the Logger level of the library level.
    void log(int level, const char* message) const;
    // logCallback: the function the library calls; context is the record.
    static void logCallback(int level, const char* message, void* context);

    Logger* logger;  // "qvantorLogAdapter"; not owned, may be NULL
};

namespace load {
// Defined in loadorder.cpp, in their place in the load order.
extern QVantorLogAdapter qvantorLogAdapter;
// Reference XPaths of XML signing, by operation kind: 0 unknown, 1 send-sig,
// 2 send-auth.
extern const std::string REFERENCE_XPATH[3];
}  // namespace load

}  // namespace zelkcrypt
}  // namespace zelk
