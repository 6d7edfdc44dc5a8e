#pragma once

// Which user and group numbers this process's user namespace names. The kernel shows every
// owner that it cannot name as one overflow number (65534), which may then stand for
// several people at once: such a number is nobody's, not even equal to itself, in every
// decision about people.

#include <sys/types.h>

namespace mod190fix {

bool user_named(uid_t user);
bool group_named(gid_t group);

}  // namespace mod190fix
