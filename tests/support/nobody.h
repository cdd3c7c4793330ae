#pragma once
// The user "nobody", whom tests run as root become to act as another user.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace zelk {
namespace test {

struct NobodyIds {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

// nobodyIds: from the user database, 65534 where it has no "nobody". Look
// them up before a fork: the child should make system calls only.
inline NobodyIds nobodyIds() {
    NobodyIds ids;
    if (const struct passwd* pw = ::getpwnam("nobody")) {
        ids.uid = pw->pw_uid;
        ids.gid = pw->pw_gid;
    }
    return ids;
}

// becomeNobody: in a forked child only; system calls only.
inline bool becomeNobody(const NobodyIds& ids) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(ids.gid) == 0 && ::setuid(ids.uid) == 0;
}

}  // namespace test
}  // namespace zelk
