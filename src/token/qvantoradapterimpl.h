#pragma once
// Helpers shared by the translation units of the token adapter.
#include <string>

#include <qvantor/qvantor.h>
#include <zelkutil/fehlercode.h>
#include "crypt/security/logtext.h"

namespace zelk {
namespace zelkcrypt {
namespace token {

// bridge: the log record passed as the last argument of every library call.
const qvantLogRecord* bridge();
// pinLength: the PIN's length in bytes, -1 for NULL. Logged instead of the PIN.
int pinLength(const char* pin);
// pointerText: an address as the log texts show it after their "0x".
using zelkcrypt::pointerText;

// ResQvantOvkDataType: Res trait for memory returned by the token library,
// given back with qvantFree and no log bridge.
struct ResQvantOvkDataType {
    using value_type = unsigned char*;
    static value_type nullValue() { return nullptr; }
    static void freeValue(value_type p) {
        if (p != nullptr) qvantFree(p, nullptr);
    }
};

}  // namespace token
using token::ResQvantOvkDataType;
}  // namespace zelkcrypt
}  // namespace zelk
