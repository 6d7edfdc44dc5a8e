#include "channels/files/posix/named_ids.h"

#include <cstdint>
#include <cstdio>

namespace mod190fix {
namespace {

// Whether `map` (/proc/self/uid_map or gid_map, "inside outside count" a line) gives `id` a
// number of its own. Where the map cannot be read, the overflow number names nobody.
bool named_by(const char* map, std::uint32_t id) {
  constexpr std::uint32_t kOverflow = 65534;
  std::FILE* const lines = std::fopen(map, "re");
  if (lines == nullptr) return id != kOverflow;
  bool named = false;
  unsigned long inside = 0;
  unsigned long outside = 0;
  unsigned long count = 0;
  while (!named && std::fscanf(lines, "%lu %lu %lu", &inside, &outside, &count) == 3) {
    named = id >= inside && id - inside < count;
  }
  std::fclose(lines);
  return named;
}

}  // namespace

bool user_named(uid_t user) { return named_by("/proc/self/uid_map", user); }
bool group_named(gid_t group) { return named_by("/proc/self/gid_map", group); }

}  // namespace mod190fix
