// The rights a replacing file is given, judged person by person: the old owner, the group's
// members, users and groups named by a list, and everybody else, in the class the kernel
// puts each of them in before and after.

#include "channels/files/posix/file_rights.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "scratch_dir.h"

namespace mod190fix {

void PrintTo(const FileRights& rights, std::ostream* out) {
  *out << rights.owner << ":" << rights.group << " " << std::oct << rights.mode << std::dec;
  for (const ListEntry& entry : rights.list) {
    *out << " " << entry.tag << "/" << entry.rights;
    if (entry.id != 0xFFFFFFFF) *out << "/" << entry.id;
  }
}

namespace {

using testing_support::PrintTo;
using Entries = std::vector<ListEntry>;
using Groups = std::vector<gid_t>;

// The people of the shared folder: owner, member and member2 in team; outsider in no
// group but their own; daemon named by lists.
constexpr uid_t kOwner = 1001;
constexpr uid_t kMember = 1002;
constexpr uid_t kMember2 = 1003;
constexpr uid_t kOutsider = 1004;
constexpr uid_t kDaemon = 1;
constexpr uid_t kBoth = 1005;  // in team and in outsiders
constexpr gid_t kTeam = 2000;
constexpr gid_t kOutsiders = 1004;
constexpr gid_t kRoot = 0;

struct Person {
  const char* name;
  uid_t uid;
  Groups groups;
};
const Person kPeople[] = {{"owner", kOwner, {kTeam}},
                          {"member", kMember, {kTeam}},
                          {"member2", kMember2, {kTeam}},
                          {"outsider", kOutsider, {kOutsiders}},
                          {"daemon", kDaemon, {}}};

Entries list(unsigned owner, Entries named, unsigned group, unsigned mask, unsigned others) {
  Entries entries = {{ListEntry::kOwner, static_cast<std::uint16_t>(owner)}};
  for (const ListEntry& entry : named) {
    if (entry.tag == ListEntry::kUser) entries.push_back(entry);
  }
  entries.push_back({ListEntry::kOwningGroup, static_cast<std::uint16_t>(group)});
  for (const ListEntry& entry : named) {
    if (entry.tag == ListEntry::kGroup) entries.push_back(entry);
  }
  entries.push_back({ListEntry::kMask, static_cast<std::uint16_t>(mask)});
  entries.push_back({ListEntry::kOthers, static_cast<std::uint16_t>(others)});
  return entries;
}
FileRights file(uid_t owner, gid_t group, mode_t mode, Entries entries = {}) {
  return {owner, group, mode, std::move(entries)};
}
ListEntry user(uid_t id, unsigned rights) {
  return {ListEntry::kUser, static_cast<std::uint16_t>(rights), id};
}
ListEntry group(gid_t id, unsigned rights) {
  return {ListEntry::kGroup, static_cast<std::uint16_t>(rights), id};
}

struct ReplacementCase {
  const char* name;
  FileRights old_file;
  uid_t owner;  // what the new file got
  gid_t group;
  FileRights wanted;
};

// Each row: the old file, who the new file belongs to, and what it must be asked to allow.
class ReplacementTest : public testing::TestWithParam<ReplacementCase> {};

TEST_P(ReplacementTest, EveryPersonKeepsAtMostTheirRights) {
  const ReplacementCase& c = GetParam();
  const FileRights wanted = rights_for_replacement(c.old_file, c.owner, c.group);
  EXPECT_EQ(wanted, c.wanted);
  EXPECT_FALSE(anybody_gains(c.old_file, wanted));
  for (const Person& person : kPeople) {
    if (person.uid == wanted.owner) continue;
    for (unsigned want = 1; want <= 7; ++want) {
      EXPECT_TRUE(!permits(wanted, person.uid, person.groups, want) ||
                  permits(c.old_file, person.uid, person.groups, want))
          << person.name << " gains " << want;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReplacementTest,
    testing::Values(
        ReplacementCase{"AllKept", file(kOwner, kTeam, 0640), kOwner, kTeam,
                        file(kOwner, kTeam, 0640)},
        ReplacementCase{
            "ListKeptWhole",
            file(kOwner, kTeam, 0664, list(6, {user(kDaemon, 6), group(kOutsiders, 4)}, 4, 6, 4)),
            kOwner, kTeam,
            file(kOwner, kTeam, 0664, list(6, {user(kDaemon, 6), group(kOutsiders, 4)}, 4, 6, 4))},
        // A colleague in the group replaces an ordinary file: nothing changes but the owner.
        ReplacementCase{"OwnerNotKeptOrdinaryMode", file(kOwner, kTeam, 0664), kMember, kTeam,
                        file(kMember, kTeam, 0664)},
        // The old owner, now in the group class, could only read.
        ReplacementCase{"OwnerNotKeptInvertedGroup", file(kOwner, kTeam, 0460), kMember, kTeam,
                        file(kMember, kTeam, 0440)},
        // The old owner and the team are others now.
        ReplacementCase{"NeitherKeptInvertedOthers", file(kOwner, kTeam, 0406), kOutsider,
                        kOutsiders, file(kOutsider, kOutsiders, 0400)},
        // Where a mount checks the mode bits alone, the mask is the outsiders' group's
        // rights, and they had only the others' read.
        ReplacementCase{"NeitherKeptListedRunner",
                        file(kOwner, kTeam, 0664, list(6, {user(kOutsider, 6)}, 0, 6, 4)),
                        kOutsider, kOutsiders,
                        file(kOutsider, kOutsiders, 0640, list(6, {user(kOutsider, 6)}, 0, 4, 0))},
        // The user's own file of a group they are not in: the owning group, another now,
        // gets nothing; and since a mount that checks the mode bits alone gives the new
        // group the mask, the mask is no more than the others had, which the named user
        // keeps.
        ReplacementCase{"GroupNotKeptListNamesAColleague",
                        file(kOwner, kRoot, 0664, list(6, {user(kDaemon, 6)}, 6, 6, 4)), kOwner,
                        kTeam, file(kOwner, kTeam, 0644, list(6, {user(kDaemon, 6)}, 0, 4, 4))},
        ReplacementCase{"GroupNotKeptNoList", file(kOwner, kRoot, 0664), kOwner, kTeam,
                        file(kOwner, kTeam, 0604)},
        ReplacementCase{"GroupNotKeptOthersAboveGroup", file(kOwner, kRoot, 0646), kOwner, kTeam,
                        file(kOwner, kTeam, 0604)},
        // The old owner, in the group the list names, could only read: the named group may
        // not give them write once somebody else owns the file, nor may the mask, which a
        // mount that checks the mode bits alone gives the owning group.
        ReplacementCase{"OwnerNotKeptNamedGroupHoldsTheOldOwner",
                        file(kOwner, kRoot, 0460, list(4, {group(kTeam, 6)}, 0, 6, 0)), kMember,
                        kRoot, file(kMember, kRoot, 0440, list(4, {group(kTeam, 4)}, 0, 4, 0))},
        ReplacementCase{"SetIdBitsGoWithTheirOwners", file(kOwner, kTeam, 06640), kMember,
                        kOutsiders, file(kMember, kOutsiders, 0600)}),
    testing_support::CaseName());

// Every mode, with and without a list, for every way the owner and group may or may not be
// kept: nobody gains, and a mode whose classes are ordered (owner at least group at least
// others, bit by bit) keeps every bit of a class that is kept.
TEST(ReplacementTest, NobodyGainsForAnyMode) {
  const std::pair<uid_t, gid_t> news[] = {
      {kOwner, kTeam}, {kMember, kTeam}, {kOwner, kOutsiders}, {kOutsider, kOutsiders}};
  for (mode_t mode = 0; mode < 01000; ++mode) {
    const unsigned owner = (mode >> 6) & 7, grp = (mode >> 3) & 7, others = mode & 7;
    const FileRights plain = file(kOwner, kTeam, mode);
    // The mode's group bits are the list's mask.
    const FileRights listed{
        kOwner, kTeam, (mode & ~mode_t{070}) | ((grp | 4) << 3),
        list(owner, {user(kDaemon, others), group(kOutsiders, owner)}, grp, grp | 4, others)};
    for (const FileRights& old : {plain, listed}) {
      for (const auto& [new_owner, new_group] : news) {
        const FileRights wanted = rights_for_replacement(old, new_owner, new_group);
        SCOPED_TRACE(testing::PrintToString(old) + " to " + testing::PrintToString(wanted));
        EXPECT_FALSE(anybody_gains(old, wanted));
        EXPECT_FALSE(anybody_gains(old, without_list(wanted)));
        const bool ordered = (grp & ~owner) == 0 && (others & ~grp) == 0;
        if (ordered && old.list.empty()) {
          const mode_t kept = (new_group == kTeam ? 0777 : 0707);
          EXPECT_EQ(wanted.mode, mode & kept);
        }
      }
    }
  }
}

struct GainCase {
  const char* name;
  FileRights old_file;
  FileRights made;
  bool gains;
};

// The check after the file system has done its part: each row is a new file that some
// file system made of the old one.
class GainTest : public testing::TestWithParam<GainCase> {};

TEST_P(GainTest, IsFoundPersonByPerson) {
  const GainCase& c = GetParam();
  EXPECT_EQ(anybody_gains(c.old_file, c.made), c.gains);
}

INSTANTIATE_TEST_SUITE_P(
    Files, GainTest,
    testing::Values(
        GainCase{"Same", file(kOwner, kTeam, 0640), file(kOwner, kTeam, 0640), false},
        GainCase{"Narrower", file(kOwner, kTeam, 0664), file(kOwner, kTeam, 0600), false},
        GainCase{"OthersWider", file(kOwner, kTeam, 0640), file(kOwner, kTeam, 0644), true},
        // The runner may change its own file's mode at will: its bits are no gain.
        GainCase{"NewOwnersOwnBits", file(kOwner, kTeam, 0640), file(kMember, kTeam, 0640), false},
        GainCase{"OldOwnerIntoGroupClass", file(kOwner, kTeam, 0460), file(kMember, kTeam, 0460),
                 true},
        GainCase{"TeamIntoOthers", file(kOwner, kTeam, 0406), file(kOutsider, kOutsiders, 0406),
                 true},
        GainCase{"TeamIntoOthersBehindList",
                 file(kOwner, kTeam, 0664, list(6, {user(kOutsider, 6)}, 0, 6, 4)),
                 file(kOutsider, kOutsiders, 0604), true},
        // A hidden list's mask set to the group bits widens a named user.
        GainCase{"NamedUserBehindMask",
                 file(kOwner, kTeam, 0600, list(6, {user(kOutsider, 6)}, 0, 0, 0)),
                 file(kOwner, kTeam, 0660, list(6, {user(kOutsider, 6)}, 0, 6, 0)), true},
        GainCase{"ListDroppedNamedGroupIntoOthers",
                 file(kOwner, kTeam, 0644, list(6, {group(kOutsiders, 0)}, 4, 4, 4)),
                 file(kOwner, kTeam, 0644), true},
        // Under an empty mask the kernel consults no list: the user it denies reads and
        // writes as one of the others, and the named group's members write.
        GainCase{
            "EmptyMaskLetsDeniedUsersIn",
            file(kOwner, kTeam, 0646, list(6, {user(kOutsider, 0), group(kOutsiders, 0)}, 4, 4, 6)),
            file(kOwner, kTeam, 0606, list(6, {user(kOutsider, 0), group(kOutsiders, 0)}, 4, 0, 6)),
            true},
        // And a list that counted for nobody takes nothing away when it goes.
        GainCase{"ListUnderEmptyMaskDropped",
                 file(kOwner, kTeam, 0604, list(6, {user(kOutsider, 6)}, 4, 0, 4)),
                 file(kOwner, kTeam, 0604), false},
        GainCase{"DefaultListAdded", file(kOwner, kTeam, 0660),
                 file(kOwner, kTeam, 0660, list(6, {user(kOutsider, 6)}, 6, 6, 0)), true},
        GainCase{"FixedModeShownAlike", file(0, 0, 0755), file(0, 0, 0755), false}),
    testing_support::CaseName());

struct KernelCase {
  const char* name;
  mode_t mode;
  Entries list = {};  // empty: none; else the mode's group bits are its mask
};

// What `access` answers a process that has become `person`, for every set of rights 1 to 7
// (bit want - 1), or -1 where it could not become them. Asked of the kernel, not the model.
int kernel_grants(int folder, const char* name, const Person& person) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Their own group number besides, which no file here names.
    if (::setgroups(person.groups.size(), person.groups.data()) != 0 || ::setgid(person.uid) != 0 ||
        ::setuid(person.uid) != 0) {
      ::_exit(255);
    }
    int granted = 0;
    for (int want = 1; want <= 7; ++want) {
      if (::faccessat(folder, name, want, 0) == 0) granted |= 1 << (want - 1);
    }
    ::_exit(granted);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// The model against the kernel, person by person and for every set of rights asked at once:
// the files of the shared folder, owned by owner and team, with modes and lists whose rules
// differ (classes, masks, an empty mask, groups whose rights do not add up).
class KernelCheckTest : public testing::TestWithParam<KernelCase> {};

TEST_P(KernelCheckTest, ModelAnswersAsTheKernel) {
  const KernelCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: asks the kernel as other users";
  const testing_support::ScratchDir dir;
  struct statvfs volume {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &volume), 0);
  if ((volume.f_flag & ST_NOEXEC) != 0) GTEST_SKIP() << "the scratch folder runs nothing";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::string path = dir / "f";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchown(fd, kOwner, kTeam), 0);
  ASSERT_EQ(::fchmod(fd, c.mode), 0);
  if (!c.list.empty()) {
    const std::string bytes = list_bytes(c.list);
    if (::fsetxattr(fd, "system.posix_acl_access", bytes.data(), bytes.size(), 0) != 0) {
      ::close(fd);
      ::close(folder);
      GTEST_SKIP() << "this file system keeps no access lists";
    }
  }
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  ::close(fd);
  ASSERT_EQ(status.st_mode & 07777, c.mode) << "a list's mask is the mode's group bits";
  const FileRights rights = file(kOwner, kTeam, c.mode, c.list);
  std::vector<Person> people(std::begin(kPeople), std::end(kPeople));
  people.push_back({"both", kBoth, {kTeam, kOutsiders}});
  for (const Person& person : people) {
    const int granted = kernel_grants(folder, "f", person);
    ASSERT_GE(granted, 0) << person.name;
    for (unsigned want = 1; want <= 7; ++want) {
      EXPECT_EQ(permits(rights, person.uid, person.groups, want),
                (granted & (1 << (want - 1))) != 0)
          << person.name << " asks " << want;
    }
  }
  ::close(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Files, KernelCheckTest,
    testing::Values(KernelCase{"Ordinary", 0750},
                    // The owning group's members get less than the others: the class decides.
                    KernelCase{"InvertedClasses", 0467},
                    KernelCase{"ListDeniesAUserAndAGroup", 0646,
                               list(6, {user(kOutsider, 0), group(kOutsiders, 0)}, 4, 4, 6)},
                    KernelCase{"EmptyMaskSwitchesTheListOff", 0606,
                               list(6, {user(kOutsider, 0), group(kOutsiders, 0)}, 4, 0, 6)},
                    KernelCase{"MaskCutsNamedRights", 0751,
                               list(7, {user(kDaemon, 7), group(kOutsiders, 6)}, 1, 5, 1)},
                    KernelCase{"NamedGroupAboveOwningGroup", 0660,
                               list(6, {user(kMember2, 2), group(kOutsiders, 6)}, 4, 6, 0)},
                    // Both groups named: read from one, write from the other, never both at once.
                    KernelCase{"GroupsDoNotAddUp", 0670, list(6, {group(kOutsiders, 2)}, 5, 7, 0)},
                    // A member of a named group that grants nothing gets nothing, though the others
                    // may read.
                    KernelCase{"GroupEntryBeforeOthers", 0664,
                               list(6, {group(kOutsiders, 0)}, 4, 6, 4)}),
    testing_support::CaseName());

TEST(ListBytesTest, RoundTripsAndRefusesWhatIsNoList) {
  const Entries entries = list(6, {user(kDaemon, 6), group(kTeam, 4)}, 4, 6, 0);
  const std::string bytes = list_bytes(entries);
  ASSERT_EQ(bytes.size(), 4u + 8u * entries.size());
  Entries parsed;
  ASSERT_TRUE(parse_list(bytes.data(), bytes.size(), parsed));
  EXPECT_EQ(parsed, entries);
  EXPECT_FALSE(parse_list(bytes.data(), bytes.size() - 1, parsed));
  EXPECT_FALSE(parse_list(bytes.data(), 3, parsed));
  std::string version_one = bytes;
  version_one[0] = 1;
  EXPECT_FALSE(parse_list(version_one.data(), version_one.size(), parsed));
}

}  // namespace
}  // namespace mod190fix
