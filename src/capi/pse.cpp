#include <zelkcrypt/pse.h>

#include <string>

#include <zelkutil/files.h>
#include <zelkutil/text.h>

#include "capi/capiframe.h"
#include "capi/psefiles.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

int getPseType(const char* path) {
    const std::string context = "zelkcrypt::getPseType";
    capiStart(context, startLine({path}, ""));

    int type = PSE_TYPE_QVANTOR;
    const std::string folder = path != nullptr ? path : "";
    if (pathExists(folder) == 'd') {
        const std::string privateName = zelk::tolower(pse::PRIVATE_FILE);
        const std::string publicName = zelk::tolower(pse::PUBLIC_FILE);
        bool privateSeen = false, publicSeen = false, otherSeen = false;
        DirReader reader(folder, "*.*");
        for (const auto& file : reader.getFiles()) {
            const std::string name = zelk::tolower(file);
            if (name == privateName) {
                privateSeen = true;
            } else if (name == publicName) {
                publicSeen = true;
            } else {
                otherSeen = true;
            }
            if (privateSeen && publicSeen && otherSeen) break;
        }
        type = privateSeen && publicSeen ? PSE_TYPE_ZELK : otherSeen ? PSE_TYPE_UNKNOWN : PSE_TYPE_EMPTY_FOLDER;
    }

    if (load::capiLogger != nullptr) {
        load::capiLogger->log("Detektierter PSE Typ", LOG_NO_VALUE, translatePseTypeID(type), LOG_NO_VALUE);
    }
    capiEnd(context, LOG_NO_VALUE);
    return type;
}

const char* translatePseTypeID(int type) {
    switch (type) {
        case PSE_TYPE_QVANTOR: return "qVantor PSE";
        case PSE_TYPE_ZELK: return "ZElK PSE";
        case PSE_TYPE_EMPTY_FOLDER: return "Leeres Verzeichnis";
        default: return "Unbekannte PSE";
    }
}

bool isZElK_PSE(const char* parent) {
    const std::string context = "zelkcrypt::isZElK_PSE";
    capiStart(context, startLine({parent}, ""));
    bool result = false;
    if (parent != nullptr) result = getPseType(pse::folder(parent).c_str()) == PSE_TYPE_ZELK;
    capiEnd(context, result ? 1 : 0);
    return result;
}
