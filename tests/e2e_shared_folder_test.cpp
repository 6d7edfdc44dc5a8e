// End-to-end runs in the folders where these files live: shared with a group, under access
// lists, sticky, append-only, reached through links, renamed while the program runs, or
// deeper than an absolute name can reach. The replacement must leave who may read and write
// the file as it was, and what it cannot do must show before anything is converted.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_name.h"
#include "channels/files/posix/file_rights.h"
#include "e2e_support.h"
#include "platform/fuse_mount.h"
#include "platform/posix_run_support.h"
#include "platform/refused_calls.h"
#include "program_messages.h"
#include "scratch_dir.h"

namespace mod190fix {
namespace {

using testing_support::PrintTo;  // failing rows print their names

using testing_support::mode_of;

using testing_support::bindfs;
using testing_support::FuseMount;
using testing_support::kBothFiles;
using testing_support::kFailed;
using testing_support::kFinished;
using testing_support::kOldOutput;
using testing_support::kOutputOpenError;
using testing_support::kStarted;
using testing_support::kWriteError;
using testing_support::ProgramRun;
using testing_support::read_file;
using testing_support::Refusal;
using testing_support::ScratchDir;
using testing_support::write_file;

constexpr char kInput[] = "a 00 b\r\n";
constexpr char kOutput[] = "a 000b\r\n";

// Users and a group that exist only as numbers.
constexpr uid_t kAlice = 51201;
constexpr uid_t kBob = 51202;
constexpr gid_t kStaff = 51200;
constexpr uid_t kNobody = 65534;

// An access list in the bytes the kernel keeps in system.posix_acl_access and
// system.posix_acl_default, entries in the order of their tags: the program's own encoding,
// which the kernel checks again when a test sets it.
constexpr auto kOwner = ListEntry::kOwner;
constexpr auto kUser = ListEntry::kUser;
constexpr auto kOwningGroup = ListEntry::kOwningGroup;
constexpr auto kMask = ListEntry::kMask;
constexpr auto kOthers = ListEntry::kOthers;

constexpr char kAccess[] = "system.posix_acl_access";
constexpr char kDefault[] = "system.posix_acl_default";

// The list `which` of `path`; empty when it has none.
std::string list_of(const std::string& path, const char* which) {
  char bytes[4096];
  const ssize_t size = ::getxattr(path.c_str(), which, bytes, sizeof bytes);
  return size < 0 ? std::string() : std::string(bytes, static_cast<std::size_t>(size));
}

// The replaced file's list stays exactly as it was: nobody gains access (the group's bits
// are the list's mask, not a right of their own), and the user it names keeps theirs.
TEST(AccessListTest, ReplacedFileKeepsItsList) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", kInput);
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
  const std::string list =
      list_bytes({{kOwner, 6}, {kUser, 6, kNobody}, {kOwningGroup, 4}, {kMask, 6}, {kOthers, 0}});
  if (::setxattr(output.c_str(), kAccess, list.data(), list.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no access lists";
  }
  const std::string before = list_of(output, kAccess);
  const mode_t mode_before = mode_of(output);
  const ProgramRun run = testing_support::run_in(dir, {});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), kOutput);
  EXPECT_EQ(list_of(output, kAccess), before);
  EXPECT_EQ(mode_of(output), mode_before);
}

// A first output gets what the folder gives any new file: its default list, which the
// umask has no say in.
TEST(AccessListTest, NewFileGetsWhatItsFolderGives) {
  ScratchDir dir;
  const std::string list =
      list_bytes({{kOwner, 7}, {kUser, 6, kNobody}, {kOwningGroup, 0}, {kMask, 7}, {kOthers, 0}});
  if (::setxattr(dir.path().c_str(), kDefault, list.data(), list.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no access lists";
  }
  write_file(dir / "Mod190.txt", kInput);
  const std::string reference = dir / "reference";
  ::close(::open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  const ProgramRun run = testing_support::run_in(dir, {.before_exec = [] { ::umask(022); }});
  EXPECT_EQ(run.exit_code, 0u);
  const std::string output = dir / "Mod190_ok.txt";
  EXPECT_EQ(read_file(output), kOutput);
  EXPECT_EQ(mode_of(output), mode_of(reference));
  EXPECT_NE(list_of(reference, kAccess), "");
  EXPECT_EQ(list_of(output, kAccess), list_of(reference, kAccess));
}

// Checks the owner, group and permission bits of the file at `path`.
void expect_attributes(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, owner);
  EXPECT_EQ(status.st_gid, group);
  EXPECT_EQ(status.st_mode & 07777, mode);
}

// Whether the scratch folder's file system keeps access lists.
bool keeps_access_lists(const ScratchDir& dir) {
  const std::string probe = dir / "probe";
  write_file(probe, "");
  const std::string list =
      list_bytes({{kOwner, 6}, {kUser, 4, kNobody}, {kOwningGroup, 0}, {kMask, 4}, {kOthers, 0}});
  const bool kept = ::setxattr(probe.c_str(), kAccess, list.data(), list.size(), 0) == 0;
  std::filesystem::remove(probe);
  return kept;
}

enum class NewIn { Folder, FolderWithList, FolderOfAnotherGroup };

struct NewOutputCase {
  const char* name;
  mode_t input_mode;
  mode_t umask;
  NewIn folder;
  mode_t mode;  // of the new Mod190_ok.txt
};

// A first output holds the input's records: like a copy, it gets no more than the input's
// mode bits, under the umask; and where its folder would give it more (a default list that
// names somebody the input does not let in, a group that the folder passes on), it is its
// owner's alone. Nobody reads the records who could not read the input.
class NewOutputTest : public testing::TestWithParam<NewOutputCase> {};

TEST_P(NewOutputTest, IsNoWiderThanTheInput) {
  const NewOutputCase& c = GetParam();
  if (c.folder == NewIn::FolderOfAnotherGroup && !testing_support::running_as_root()) {
    GTEST_SKIP() << "needs root: gives the folder to a group";
  }
  ScratchDir dir;
  if (c.folder == NewIn::FolderWithList) {
    if (!keeps_access_lists(dir)) GTEST_SKIP() << "this file system keeps no access lists";
    const std::string list =
        list_bytes({{kOwner, 7}, {kUser, 6, kAlice}, {kOwningGroup, 5}, {kMask, 7}, {kOthers, 0}});
    ASSERT_EQ(::setxattr(dir.path().c_str(), kDefault, list.data(), list.size(), 0), 0);
  }
  if (c.folder == NewIn::FolderOfAnotherGroup) {
    ASSERT_EQ(::chown(dir.path().c_str(), 0, kStaff), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 02775), 0);
  }
  const std::string input = dir / "Mod190.txt";
  write_file(input, kInput);
  ASSERT_EQ(::removexattr(input.c_str(), kAccess) == 0 || errno == ENODATA || errno == ENOTSUP,
            true);
  ASSERT_EQ(::chown(input.c_str(), ::geteuid(), ::getegid()), 0);
  ASSERT_EQ(::chmod(input.c_str(), c.input_mode), 0);
  const mode_t umask = c.umask;
  const ProgramRun run = testing_support::run_in(dir, {.before_exec = [umask] { ::umask(umask); }});
  EXPECT_EQ(run.exit_code, 0u);
  const std::string output = dir / "Mod190_ok.txt";
  EXPECT_EQ(read_file(output), kOutput);
  EXPECT_EQ(mode_of(output), c.mode);
  EXPECT_EQ(dir.entries(), kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, NewOutputTest,
    testing::Values(
        NewOutputCase{"PrivateInput", 0600, 022, NewIn::Folder, 0600},
        NewOutputCase{"GroupInput", 0640, 022, NewIn::Folder, 0640},
        NewOutputCase{"GroupInputUnderAStricterUmask", 0660, 077, NewIn::Folder, 0600},
        NewOutputCase{"OpenInput", 0644, 022, NewIn::Folder, 0644},
        NewOutputCase{"ReadOnlyInput", 0444, 022, NewIn::Folder, 0444},
        // The list's mask is the input's group bits: nothing for the user it names.
        NewOutputCase{"PrivateInputFolderWithList", 0600, 022, NewIn::FolderWithList, 0600},
        // The list would let Alice read what only the input's group could.
        NewOutputCase{"GroupInputFolderWithList", 0640, 022, NewIn::FolderWithList, 0600},
        NewOutputCase{"GroupInputFolderOfAnotherGroup", 0640, 022, NewIn::FolderOfAnotherGroup,
                      0600},
        NewOutputCase{"OpenInputFolderOfAnotherGroup", 0644, 022, NewIn::FolderOfAnotherGroup,
                      0604}),
    testing_support::CaseName());

struct DefaultListCase {
  const char* name;
  std::vector<Refusal> refusals;
  mode_t mode;  // with a list, its group bits are the list's mask
};

// A private file in a folder whose default list names a colleague, never the runner (the
// file made before the folder got its list, moved in, or made private with setfacl -b): the
// new file is as private as the old one. Where the folder's list cannot be taken off the new
// file, the list's mask, the group bits, gives nothing.
class DefaultListTest : public testing::TestWithParam<DefaultListCase> {};

TEST_P(DefaultListTest, DoesNotWidenAPrivateFile) {
  const DefaultListCase& c = GetParam();
  ScratchDir dir;
  if (!keeps_access_lists(dir)) GTEST_SKIP() << "this file system keeps no access lists";
  write_file(dir / "Mod190.txt", kInput);
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
  const std::string list =
      list_bytes({{kOwner, 7}, {kUser, 6, kAlice}, {kOwningGroup, 5}, {kMask, 7}, {kOthers, 0}});
  ASSERT_EQ(::setxattr(dir.path().c_str(), kDefault, list.data(), list.size(), 0), 0);
  const auto refusals = c.refusals;
  const ProgramRun run = testing_support::run_in(
      dir, {.before_exec = [refusals] { testing_support::refuse_calls(refusals); }});
  if (run.exit_code == testing_support::kNoFilter) GTEST_SKIP() << "no call filter here";
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), kOutput);
  EXPECT_EQ(mode_of(output), c.mode);
  if (c.mode & 070) {
    EXPECT_EQ(list_of(output, kAccess), "");
  }
  EXPECT_EQ(dir.entries(), kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(Folders, DefaultListTest,
                         testing::Values(DefaultListCase{"NoListGivesNoList", {}, 0640},
                                         DefaultListCase{
                                             "ListThatCannotBeRemoved",
                                             {{SYS_fremovexattr, EPERM}, {SYS_fsetxattr, EPERM}},
                                             0600}),
                         testing_support::CaseName());

enum class Who { Self, Alice, Bob };

// What a file system refuses, and what the new file then is: never more open than the old
// one, and otherwise replaced.
struct OldFile {
  Who owner;  // Alice: Alice and the staff group
  mode_t mode;
  bool list = false;  // its list names a colleague, and its group may read
};
struct NewFile {
  bool owner_kept;  // else it is the runner's
  bool group_kept;  // else its group is the runner's
  mode_t mode;
};
struct RefusedAttributeCase {
  const char* name;
  std::vector<Refusal> refusals;
  OldFile old_file;
  Who runs_as;  // Bob: Bob, and a member of staff
  NewFile new_file;
  bool needs_lists = false;  // the case means something only where the file system keeps lists
};

uid_t uid_of(Who who) { return who == Who::Alice ? kAlice : who == Who::Bob ? kBob : ::geteuid(); }
gid_t gid_of(Who who) { return who == Who::Alice ? kStaff : who == Who::Bob ? kBob : ::getegid(); }

class RefusedAttributeTest : public testing::TestWithParam<RefusedAttributeCase> {};

TEST_P(RefusedAttributeTest, NewFileIsNeverWider) {
  const RefusedAttributeCase& c = GetParam();
  if ((c.old_file.owner != Who::Self || c.runs_as != Who::Self) &&
      !testing_support::running_as_root()) {
    GTEST_SKIP() << "needs root: gives the old file to another user, or runs as one";
  }
  ScratchDir dir;
  if (c.needs_lists && !keeps_access_lists(dir)) {
    GTEST_SKIP() << "this file system keeps no access lists";
  }
  write_file(dir / "Mod190.txt", kInput);
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chown(output.c_str(), uid_of(c.old_file.owner), gid_of(c.old_file.owner)), 0);
  ASSERT_EQ(::chmod(output.c_str(), c.old_file.mode), 0);
  if (c.old_file.list) {
    const std::string list =
        list_bytes({{kOwner, 6}, {kUser, 6, kNobody}, {kOwningGroup, 4}, {kMask, 6}, {kOthers, 0}});
    ASSERT_EQ(::setxattr(output.c_str(), kAccess, list.data(), list.size(), 0), 0);
  }
  const Who runs_as = c.runs_as;
  if (runs_as == Who::Bob) {
    ASSERT_EQ(::chown(dir.path().c_str(), 0, kStaff), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0775), 0);
  }
  const auto refusals = c.refusals;
  const ProgramRun run = testing_support::run_copy_in(dir, {.before_exec = [runs_as, refusals] {
                                                        if (runs_as == Who::Bob)
                                                          testing_support::become(kBob, kStaff);
                                                        testing_support::refuse_calls(refusals);
                                                      }});
  if (run.exit_code == testing_support::kNoFilter) GTEST_SKIP() << "no call filter here";
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), kOutput);
  expect_attributes(output, uid_of(c.new_file.owner_kept ? c.old_file.owner : c.runs_as),
                    gid_of(c.new_file.group_kept ? c.old_file.owner : c.runs_as), c.new_file.mode);
  EXPECT_EQ(list_of(output, kAccess), "") << "no list, or the old one's";
  std::filesystem::remove(dir / "mod190fix");
  EXPECT_EQ(dir.entries(), kBothFiles);
}

// The file systems each row stands for: gvfs and fusefat answer ENOSYS to every change of
// owner and report one owner for all files; sshfs refuses a new owner with EACCES but takes
// a new group; a user namespace cannot name an unmapped owner (EINVAL); bindfs
// --chmod-deny refuses modes; rclone cannot read lists at all (EIO).
INSTANTIATE_TEST_SUITE_P(
    FileSystems, RefusedAttributeTest,
    testing::Values(
        RefusedAttributeCase{"NothingToChangeWhereOwnersAreRefused",
                             {{SYS_fchown, ENOSYS}},
                             {Who::Self, 0640},
                             Who::Self,
                             {true, true, 0640}},
        RefusedAttributeCase{"OwnerChangeNotImplemented",
                             {{SYS_fchown, ENOSYS}},
                             {Who::Alice, 0640},
                             Who::Self,
                             {false, false, 0600}},
        RefusedAttributeCase{"OwnerChangeNotSupported",
                             {{SYS_fchown, EOPNOTSUPP}},
                             {Who::Alice, 0664},
                             Who::Self,
                             {false, false, 0604}},
        RefusedAttributeCase{"OwnerCannotBeNamed",
                             {{SYS_fchown, EINVAL}},
                             {Who::Alice, 0640},
                             Who::Self,
                             {false, false, 0600}},
        RefusedAttributeCase{"OwnerRefusedGroupKept",
                             {{SYS_fchown, EACCES, true}},
                             {Who::Alice, 0660},
                             Who::Bob,
                             {false, true, 0660}},
        // As sed -i does, the mode goes as a list of its three entries.
        RefusedAttributeCase{"ModeRefused",
                             {{SYS_fchmod, EPERM}},
                             {Who::Self, 0640},
                             Who::Self,
                             {true, true, 0640},
                             true},
        RefusedAttributeCase{"ModeAndListRefused",
                             {{SYS_fchmod, EPERM}, {SYS_fsetxattr, EPERM}},
                             {Who::Self, 0640},
                             Who::Self,
                             {true, true, 0600}},
        // The group bits may be the mask of a list that cannot be seen: the group gets
        // nothing, nor do the others.
        RefusedAttributeCase{"NoListCanBeRead",
                             {{SYS_getxattr, EIO}, {SYS_fgetxattr, EIO}},
                             {Who::Self, 0640},
                             Who::Self,
                             {true, true, 0600}},
        RefusedAttributeCase{"OldListCannotBeRead",
                             {{SYS_getxattr, EIO}},
                             {Who::Self, 0640},
                             Who::Self,
                             {true, true, 0600},
                             true},
        // Under an empty mask a hidden list would let the users it denies in as others: the
        // others get nothing either.
        RefusedAttributeCase{"OldListCannotBeReadOthersNeither",
                             {{SYS_getxattr, EIO}},
                             {Who::Self, 0646},
                             Who::Self,
                             {true, true, 0600},
                             true},
        // Group bits that were empty leave no list that counted: the others keep theirs.
        RefusedAttributeCase{"OldListCannotBeReadNoMask",
                             {{SYS_getxattr, EIO}},
                             {Who::Self, 0604},
                             Who::Self,
                             {true, true, 0604},
                             true},
        RefusedAttributeCase{"ListCannotBeGiven",
                             {{SYS_fsetxattr, EOPNOTSUPP}},
                             {Who::Self, 0660, true},
                             Who::Self,
                             {true, true, 0640},
                             true}),
    testing_support::CaseName());

// People who change class when the new file is another's or of another group: the runner's
// file must give each of them at most what the old one gave. Alice owns the old files and
// is in staff; Bob is in staff; nobody is in no group but their own.
struct PersonsFile {
  uid_t owner;
  gid_t group;
  mode_t mode;
  std::string list = {};  // empty: none
};
struct PersonsCase {
  const char* name;
  PersonsFile old_file;
  uid_t runs_as;  // Bob or nobody, each in their own group and Bob also in staff
  PersonsFile new_file;
};

class PersonsTest : public testing::TestWithParam<PersonsCase> {};

TEST_P(PersonsTest, NobodyGainsAndNamedUsersKeepTheirs) {
  const PersonsCase& c = GetParam();
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: runs as other users";
  ScratchDir dir;
  if (!c.old_file.list.empty() && !keeps_access_lists(dir)) {
    GTEST_SKIP() << "this file system keeps no access lists";
  }
  write_file(dir / "Mod190.txt", kInput);
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chown(output.c_str(), c.old_file.owner, c.old_file.group), 0);
  ASSERT_EQ(::chmod(output.c_str(), c.old_file.mode), 0);
  if (!c.old_file.list.empty()) {
    ASSERT_EQ(
        ::setxattr(output.c_str(), kAccess, c.old_file.list.data(), c.old_file.list.size(), 0), 0);
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const uid_t runs_as = c.runs_as;
  const ProgramRun run = testing_support::run_copy_in(
      dir, {.before_exec = [runs_as] {
        testing_support::become(runs_as, runs_as == kBob ? kStaff : runs_as);
      }});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), kOutput);
  expect_attributes(output, c.new_file.owner, c.new_file.group, c.new_file.mode);
  EXPECT_EQ(list_of(output, kAccess), c.new_file.list);
}

// The rows: Alice's files replaced by a colleague in her group, by somebody outside it, and
// Bob's own file of a group he is not in, whose list names a colleague.
INSTANTIATE_TEST_SUITE_P(
    Files, PersonsTest,
    testing::Values(
        // Bob is no longer the owner: the old owner, in staff, may only read.
        PersonsCase{
            "OldOwnerFallsIntoTheGroup", {kAlice, kStaff, 0460}, kBob, {kBob, kStaff, 0440}},
        // Alice and staff are others now.
        PersonsCase{
            "GroupFallsIntoTheOthers", {kAlice, kStaff, 0406}, kNobody, {kNobody, kNobody, 0400}},
        PersonsCase{
            "GroupFallsIntoTheOthersBehindAList",
            {kAlice, kStaff, 0664,
             list_bytes(
                 {{kOwner, 6}, {kUser, 6, kNobody}, {kOwningGroup, 0}, {kMask, 6}, {kOthers, 4}})},
            kNobody,
            {kNobody, kNobody, 0640,
             list_bytes(
                 {{kOwner, 6}, {kUser, 6, kNobody}, {kOwningGroup, 0}, {kMask, 4}, {kOthers, 0}})}},
        // The group is Bob's now: its entry gets nothing, and the mask, the named user's
        // limit, is no more than the others had, since a mount that checks the mode bits
        // alone (bindfs) gives it to Bob's group.
        PersonsCase{
            "NamedColleagueKeepsRightsWhenTheGroupIsNotKept",
            {kBob, 0, 0664,
             list_bytes(
                 {{kOwner, 6}, {kUser, 6, kNobody}, {kOwningGroup, 6}, {kMask, 6}, {kOthers, 4}})},
            kBob,
            {kBob, kBob, 0644,
             list_bytes({{kOwner, 6},
                         {kUser, 6, kNobody},
                         {kOwningGroup, 0},
                         {kMask, 4},
                         {kOthers, 4}})}}),
    testing_support::CaseName());

struct BindfsCase {
  const char* name;
  std::vector<std::string> options;
  mode_t new_mode;
};

// On a FUSE file system that refuses changes of owner and mode, a re-run succeeds, and the
// new file is narrower than the old one, never wider.
class BindfsTest : public testing::TestWithParam<BindfsCase> {};

TEST_P(BindfsTest, ReRunSucceeds) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts a file system";
  ScratchDir source;
  write_file(source / "Mod190.txt", kInput);
  const std::string output = source / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chown(output.c_str(), kAlice, kStaff), 0);
  ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
  const FuseMount mount = bindfs(source, GetParam().options);
  if (!mount.mounted()) GTEST_SKIP() << "no bindfs, or no FUSE, here";
  const ProgramRun run = testing_support::run_in(mount.folder(), {});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.stdout_bytes, kStarted + kFinished);
  EXPECT_EQ(read_file(output), kOutput);
  expect_attributes(output, 0u, 0u, GetParam().new_mode);
  EXPECT_EQ(source.entries(), kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Options, BindfsTest,
    testing::Values(
        BindfsCase{"OwnersDenied", {"--chown-deny", "--chgrp-deny"}, 0600},
        BindfsCase{"OwnersAndModesDenied", {"--chown-deny", "--chgrp-deny", "--chmod-deny"}, 0600},
        BindfsCase{"OwnersIgnored", {"--chown-ignore", "--chgrp-ignore"}, 0600},
        BindfsCase{"NoAccessLists", {"--chown-deny", "--chgrp-deny", "--xattr-none"}, 0600}),
    testing_support::CaseName());

// sshfs and bindfs without extended attributes cannot show a file's list, but the file
// system below keeps lists and gives a new file its folder's default list: the group bits
// the program sets are that hidden list's mask. The group gets nothing, so that the
// colleague the default list names gains nothing either.
TEST(BindfsTest, HiddenDefaultListGivesNobodyAccess) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts a file system";
  ScratchDir source;
  if (!keeps_access_lists(source)) GTEST_SKIP() << "this file system keeps no access lists";
  const std::string list =
      list_bytes({{kOwner, 7}, {kUser, 6, kNobody}, {kOwningGroup, 7}, {kMask, 7}, {kOthers, 0}});
  ASSERT_EQ(::setxattr(source.path().c_str(), kDefault, list.data(), list.size(), 0), 0);
  write_file(source / "Mod190.txt", kInput);
  const std::string output = source / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::removexattr(output.c_str(), kAccess), 0);  // made before the folder's list
  ASSERT_EQ(::chown(output.c_str(), kAlice, kStaff), 0);
  ASSERT_EQ(::chmod(output.c_str(), 0660), 0);
  const FuseMount mount = bindfs(source, {"--xattr-none"});
  if (!mount.mounted()) GTEST_SKIP() << "no bindfs, or no FUSE, here";
  const ProgramRun run = testing_support::run_in(mount.folder(), {});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), kOutput);
  // With a list, these bits are its mask: nothing for the user it names.
  expect_attributes(output, kAlice, kStaff, 0600u);
  EXPECT_EQ(source.entries(), kBothFiles);
}

// Whether the kernel lets `user`, a member of `group`, open `path` with `flags`: asked by a
// process that has become them.
bool may_open(const std::string& path, uid_t user, gid_t group, int flags) {
  const pid_t child = ::fork();
  if (child == 0) {
    testing_support::become(user, group);
    ::_exit(::open(path.c_str(), flags | O_CLOEXEC) >= 0 ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The old file's list, out of the mount's sight, denies Bob and the staff group what the
// others may do; the folder's default list gives the new file the same denials. Under an
// empty mask the kernel would consult no list and let both in as others: the new file is
// its owner's alone.
TEST(BindfsTest, HiddenDenialsStayDenials) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts a file system";
  ScratchDir source;
  if (!keeps_access_lists(source)) GTEST_SKIP() << "this file system keeps no access lists";
  const std::string denials = list_bytes({{kOwner, 6},
                                          {kUser, 0, kBob},
                                          {kOwningGroup, 4},
                                          {ListEntry::kGroup, 0, kStaff},
                                          {kMask, 4},
                                          {kOthers, 6}});
  ASSERT_EQ(::setxattr(source.path().c_str(), kDefault, denials.data(), denials.size(), 0), 0);
  write_file(source / "Mod190.txt", kInput);
  const std::string output = source / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::setxattr(output.c_str(), kAccess, denials.data(), denials.size(), 0), 0);
  ASSERT_EQ(mode_of(output), 0646u);
  ASSERT_FALSE(may_open(output, kBob, kBob, O_RDONLY));
  const FuseMount mount = bindfs(source, {"--xattr-none"});
  if (!mount.mounted()) GTEST_SKIP() << "no bindfs, or no FUSE, here";
  const ProgramRun run = testing_support::run_in(mount.folder(), {});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), kOutput);
  EXPECT_FALSE(may_open(output, kBob, kBob, O_RDONLY)) << "Bob reads";
  EXPECT_FALSE(may_open(output, kAlice, kStaff, O_WRONLY)) << "staff writes";
  EXPECT_EQ(mode_of(output), 0600u);
  EXPECT_EQ(source.entries(), kBothFiles);
}

// The old file's list lets Alice, its owner, and Bob read it, and the outsiders' group, its
// own, read and write; Bob is no outsider. Alice replaces it in a folder that gives new files
// the staff group. The new file's list gives staff nothing; but through bindfs the kernel
// checks the mode bits alone, and its group bits, the list's mask, would be staff's: Bob,
// in staff, may write it neither there nor below.
TEST(BindfsTest, NobodyGainsWhereOnlyTheModeBitsCount) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts a file system";
  constexpr gid_t kOutsiders = 51203;
  ScratchDir source;
  if (!keeps_access_lists(source)) GTEST_SKIP() << "this file system keeps no access lists";
  ASSERT_EQ(::chown(source.path().c_str(), 0, kStaff), 0);
  ASSERT_EQ(::chmod(source.path().c_str(), 02777), 0);
  write_file(source / "Mod190.txt", kInput);
  const std::string output = source / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chown(output.c_str(), kAlice, kOutsiders), 0);
  const std::string list = list_bytes({{kOwner, 6},
                                       {kUser, 4, kAlice},
                                       {kUser, 4, kBob},
                                       {kOwningGroup, 6},
                                       {kMask, 6},
                                       {kOthers, 0}});
  ASSERT_EQ(::setxattr(output.c_str(), kAccess, list.data(), list.size(), 0), 0);
  const FuseMount mount = bindfs(source, {});
  if (!mount.mounted()) GTEST_SKIP() << "no bindfs, or no FUSE, here";
  const std::string seen = mount.folder() / "Mod190_ok.txt";
  ASSERT_FALSE(may_open(seen, kBob, kStaff, O_WRONLY));
  const ProgramRun run = testing_support::run_copy_in(
      mount.folder(), {.before_exec = [] { testing_support::become(kAlice, kStaff); }});
  std::filesystem::remove(source / "mod190fix");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), kOutput);
  EXPECT_FALSE(may_open(seen, kBob, kStaff, O_WRONLY)) << "Bob writes at the mount";
  EXPECT_FALSE(may_open(output, kBob, kStaff, O_WRONLY)) << "Bob writes below it";
  EXPECT_EQ(source.entries(), kBothFiles);
}

enum class Mount { Ramfs, ChmodDenied, ChmodIgnored };

struct KeptModeCase {
  const char* name;
  Mount mount;
};

// File systems that take no chmod or hold no lists: the new file keeps the old one's mode.
// ramfs has no lists to hide; a bindfs mount that denies or ignores chmod takes the mode as
// a list of its three entries, as sed -i gives it.
class KeptModeTest : public testing::TestWithParam<KeptModeCase> {};

TEST_P(KeptModeTest, OldModeStays) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts a file system";
  const Mount kind = GetParam().mount;
  ScratchDir source;
  std::optional<FuseMount> fuse;
  std::filesystem::path folder = source.path();
  // Unmounted however the test ends, before the folder goes.
  struct Ramfs {
    const ScratchDir& on;
    bool mounted = false;
    ~Ramfs() {
      if (mounted) ::umount2(on.path().c_str(), MNT_DETACH);
    }
  } ramfs{source};
  if (kind == Mount::Ramfs) {
    ramfs.mounted = ::mount("ramfs", source.path().c_str(), "ramfs", 0, nullptr) == 0;
    if (!ramfs.mounted) GTEST_SKIP() << "no ramfs here";
  } else {
    if (!keeps_access_lists(source)) GTEST_SKIP() << "this file system keeps no access lists";
    fuse.emplace(
        "/usr/bin/bindfs",
        std::vector<std::string>{kind == Mount::ChmodDenied ? "--chmod-deny" : "--chmod-ignore",
                                 source.path()});
    if (!fuse->mounted()) GTEST_SKIP() << "no bindfs, or no FUSE, here";
    folder = fuse->folder().path();
  }
  (void)(source / "Mod190.txt");  // written through the mount
  write_file(folder / "Mod190.txt", kInput);
  const std::string output = folder / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chmod((source / "Mod190_ok.txt").c_str(), 0644), 0);
  const ProgramRun run = testing_support::run_program_posix(MOD190FIX_PROGRAM, folder, {}, {});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), kOutput);
  EXPECT_EQ(mode_of(output), 0644u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kBothFiles);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, KeptModeTest,
                         testing::Values(KeptModeCase{"Ramfs", Mount::Ramfs},
                                         KeptModeCase{"ChmodDenied", Mount::ChmodDenied},
                                         KeptModeCase{"ChmodIgnored", Mount::ChmodIgnored}),
                         testing_support::CaseName());

// Where the mount gives every new file its own mode (here readable by all), the new file is
// narrowed before its first record: a user who opens it while it is written reads nothing
// that the old file kept from them. Seen while the program waits to show its first message,
// after both files are open and before any line is converted.
TEST(BindfsTest, CreatedModeNarrowedBeforeTheFirstRecord) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts a file system";
  if (testing_support::runs_through_emulator()) GTEST_SKIP() << "reads the program's state";
  ScratchDir source;
  write_file(source / "Mod190.txt", kInput);
  const std::string output = source / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chmod(output.c_str(), 0600), 0);
  const FuseMount mount = bindfs(source, {"--create-with-perms=a+r"});
  if (!mount.mounted()) GTEST_SKIP() << "no bindfs, or no FUSE, here";
  const testing_support::NarrowPipe console(0);
  mode_t while_written = 0;
  const ProgramRun run = testing_support::run_in(
      mount.folder(), {.stdout_fd = console.write_end(),
                       .stdout_reader = console.read_end(),
                       .once_shown = [&](pid_t program) {
                         const std::string call = "/proc/" + std::to_string(program) + "/syscall";
                         // Held in its first write to standard output.
                         EXPECT_TRUE(testing_support::eventually([&] {
                           const std::string now = read_file(call);
                           return now.starts_with(std::to_string(SYS_write) + " 0x1 ") ||
                                  now.starts_with(std::to_string(SYS_writev) + " 0x1 ");
                         }));
                         while_written =
                             mode_of(testing_support::temporary_of(program, mount.folder().path()));
                         console.drain();
                       }});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(while_written, 0600u);
  EXPECT_EQ(read_file(output), kOutput);
  EXPECT_EQ(mode_of(output), 0600u);
  EXPECT_EQ(source.entries(), kBothFiles);
}

// And where the mount will not narrow it either, by mode or by list, the run is refused before it
// converts anything, and the old file stays.
TEST(BindfsTest, CreatedModeThatCannotBeNarrowedIsAnOpeningError) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts a file system";
  ScratchDir source;
  write_file(source / "Mod190.txt", kInput);
  const std::string output = source / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chmod(output.c_str(), 0600), 0);
  const FuseMount mount =
      bindfs(source, {"--create-with-perms=a+r", "--chmod-deny", "--xattr-none"});
  if (!mount.mounted()) GTEST_SKIP() << "no bindfs, or no FUSE, here";
  const ProgramRun run = testing_support::run_in(mount.folder(), {});
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, kOutputOpenError);
  EXPECT_EQ(read_file(output), kOldOutput);
  EXPECT_EQ(source.entries(), kBothFiles);
}

// Where the file system makes no file without a name (FUSE here), a run killed while it
// writes leaves its temporary file under its name, in a folder of its own. A run that cannot
// see whether another holds it leaves it until it has stayed unchanged for a day; then it
// goes, folder and all.
TEST(BindfsTest, FileLeftByAKilledRunGoesOnceUnchangedForADay) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts a file system";
  ScratchDir source;
  std::string input;
  for (int line = 0; line < 200000; ++line) input += kInput;
  write_file(source / "Mod190.txt", input);
  const std::string output = source / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  // The age is read through the mount: with no attributes cached by the kernel, the times set
  // underneath are seen at once.
  const FuseMount mount = bindfs(source, {"-o", "attr_timeout=0"});
  if (!mount.mounted()) GTEST_SKIP() << "no bindfs, or no FUSE, here";
  std::string left;
  const ProgramRun killed = testing_support::run_in(
      mount.folder(), {.shown = kStarted, .once_shown = [&](pid_t program) {
                         left = testing_support::temporary_of(program, mount.folder().path());
                         ::kill(program, SIGKILL);
                       }});
  ASSERT_EQ(killed.signal, SIGKILL);
  std::vector<std::string> entries = source.entries();
  if (entries == kBothFiles) GTEST_SKIP() << "this FUSE file system makes files without a name";
  ASSERT_EQ(entries.size(), 3u) << left;
  const std::string temporary = source / entries[2];
  EXPECT_TRUE(testing_support::is_temporary(entries[2])) << entries[2];
  const ProgramRun next = testing_support::run_in(mount.folder(), {});
  EXPECT_EQ(next.exit_code, 0u);
  EXPECT_EQ(read_file(output).size(), input.size());
  EXPECT_EQ(source.entries(), entries) << "gone while it may still be written";
  testing_support::age_tree(temporary, 25 * 60 * 60);
  const ProgramRun later = testing_support::run_in(mount.folder(), {});
  EXPECT_EQ(later.exit_code, 0u);
  EXPECT_EQ(source.entries(), kBothFiles);
}

struct LeftByAnotherCase {
  const char* name;
  uid_t owner;    // of the file left behind
  uid_t runs_as;  // 0 runs as root
  bool removed;
};

// A run removes what it could have made: its user's own files, and for root anybody's (root's
// runs give a replacing file the replaced file's owner). Another user's file stays.
class LeftByAnotherTest : public testing::TestWithParam<LeftByAnotherCase> {};

TEST_P(LeftByAnotherTest, GoesOnlyWhereTheRunnerCouldHaveMadeIt) {
  const LeftByAnotherCase& c = GetParam();
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: runs as other users";
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  write_file(dir / "Mod190.txt", kInput);
  const std::string left = dir / "Mod190_ok.txt.00000000deadbeef.tmp";
  write_file(left, kOldOutput);
  ASSERT_EQ(::chown(left.c_str(), c.owner, c.owner), 0);
  const uid_t runs_as = c.runs_as;
  const ProgramRun run = testing_support::run_copy_in(dir, {.before_exec = [runs_as] {
                                                        if (runs_as != 0)
                                                          testing_support::become(runs_as, kStaff);
                                                      }});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(dir / "Mod190_ok.txt"), kOutput);
  EXPECT_EQ(std::filesystem::exists(left), !c.removed);
  std::filesystem::remove(dir / "mod190fix");
}

INSTANTIATE_TEST_SUITE_P(Owners, LeftByAnotherTest,
                         testing::Values(LeftByAnotherCase{"Own", kBob, kBob, true},
                                         LeftByAnotherCase{"AnotherUsers", kAlice, kBob, false},
                                         LeftByAnotherCase{"AnybodysForRoot", kAlice, 0, true}),
                         testing_support::CaseName());

// FAT through FUSE (a USB stick) shows one fixed mode for every file, and takes neither a
// mode nor an access list: the new file, showing what the old one did, replaces it.
TEST(FixedModeTest, ReRunOnFatSucceeds) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: mounts a file system";
  const std::string make = "/usr/sbin/mkfs.vfat";
  if (!std::filesystem::exists(make)) GTEST_SKIP() << "no mkfs.vfat here";
  ScratchDir images;
  const std::string image = images / "stick.img";
  write_file(image, "");
  std::filesystem::resize_file(image, 32 << 20);
  const pid_t child = ::fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(quiet, STDOUT_FILENO);
    ::execl(make.c_str(), make.c_str(), image.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const FuseMount stick("/usr/bin/fusefat", {"-o", "rw+", image});
  if (!stick.mounted()) GTEST_SKIP() << "no fusefat, or no FUSE, here";
  write_file(stick.folder() / "Mod190.txt", kInput);
  const std::string output = stick.folder() / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  const mode_t shown = mode_of(output);
  const ProgramRun run = testing_support::run_in(stick.folder(), {});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.stdout_bytes, kStarted + kFinished);
  EXPECT_EQ(read_file(output), kOutput);
  EXPECT_EQ(mode_of(output), shown);
  EXPECT_EQ(stick.folder().entries(), kBothFiles);
}

// In the program's process before it starts: root in a user namespace of its own, as
// `unshare -r` makes it, in which only the process's own user and group have numbers (0), as
// in a rootless container; every other owner shows as 65534. Ends the process with
// kNoFilter where there are no user namespaces.
void enter_namespace_of_root_alone() {
  const std::string user = "0 " + std::to_string(::geteuid()) + " 1";
  const std::string group = "0 " + std::to_string(::getegid()) + " 1";
  // A process that has changed its user cannot write its own maps until it is dumpable
  // again.
  if (::prctl(PR_SET_DUMPABLE, 1) != 0 || ::unshare(CLONE_NEWUSER) != 0) {
    ::_exit(testing_support::kNoFilter);
  }
  // A namespace's own process may map its groups once it has given up setgroups.
  const std::pair<const char*, std::string_view> writes[] = {{"/proc/self/setgroups", "deny"},
                                                             {"/proc/self/uid_map", user},
                                                             {"/proc/self/gid_map", group}};
  for (const auto& [file, text] : writes) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ::_exit(testing_support::kNoFilter);
    }
    ::close(fd);
  }
}

// A rootless container: the old file's group has no number in the user namespace, so the
// new file cannot be given it. It stays the user's, and its group gets nothing.
TEST(UserNamespaceTest, UnmappedGroupIsNotKept) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: gives a file away";
  ScratchDir dir;
  write_file(dir / "Mod190.txt", kInput);
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chown(output.c_str(), 0, kStaff), 0);
  ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
  const ProgramRun run =
      testing_support::run_in(dir, {.before_exec = enter_namespace_of_root_alone});
  if (run.exit_code == testing_support::kNoFilter) GTEST_SKIP() << "no user namespaces here";
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), kOutput);
  expect_attributes(output, 0u, 0u, 0600u);
}

// Two groups that the namespace cannot name show as one number: the old file's group is
// not taken for the new one's, which its folder gave it. Bob, in a rootless container, runs
// in his own folder of the outsiders' group, over his file of the staff group: the
// outsiders may not read what only staff could.
TEST(UserNamespaceTest, GroupsItCannotNameAreNotOne) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: runs as other users";
  ScratchDir dir;
  constexpr gid_t kOutsiders = 51203;
  ASSERT_EQ(::chown(dir.path().c_str(), kBob, kOutsiders), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 02770), 0);
  write_file(dir / "Mod190.txt", kInput);
  ASSERT_EQ(::chown((dir / "Mod190.txt").c_str(), kBob, kStaff), 0);
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chown(output.c_str(), kBob, kStaff), 0);
  ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
  const ProgramRun run = testing_support::run_copy_in(dir, {.before_exec = [] {
                                                        testing_support::become(kBob, kStaff);
                                                        enter_namespace_of_root_alone();
                                                      }});
  if (run.exit_code == testing_support::kNoFilter) GTEST_SKIP() << "no user namespaces here";
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), kOutput);
  expect_attributes(output, kBob, kOutsiders, 0600u);
}

struct StickyCase {
  const char* name;
  bool fifo;           // else a regular file, which Alice owns
  uid_t folder_owner;  // of the sticky folder
  uid_t runs_as;       // 0 runs as root
  mode_t folder_mode = 01777;
  bool in_namespace = false;  // root in a user namespace where only root has a number
  gid_t file_group = kStaff;  // of the file
};

// In a sticky folder that everybody, or its group, may write (/tmp, a shared drop folder),
// a file that neither the runner nor the folder's owner owns is not the runner's to write to
// or replace, root included: the kernel's rule for such folders (protected_fifos,
// protected_regular) at its strictest level, whatever this machine's level is. A FIFO
// planted there, and read by the one who planted it, receives nothing. In a user namespace
// the file's owner and the folder's may show as one number: neither is anybody's.
class StickyFolderTest : public testing::TestWithParam<StickyCase> {};

TEST_P(StickyFolderTest, AnotherUsersFileIsAnOpeningError) {
  const StickyCase& c = GetParam();
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: runs as other users";
  ScratchDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), c.folder_owner, c.folder_owner), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), c.folder_mode), 0);
  write_file(dir / "Mod190.txt", kInput);
  const std::string output = dir / "Mod190_ok.txt";
  int reader = -1;
  if (c.fifo) {
    ASSERT_EQ(::mkfifo(output.c_str(), 0666), 0);
    reader = ::open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
  } else {
    write_file(output, kOldOutput);
  }
  ASSERT_EQ(::chown(output.c_str(), kAlice, c.file_group), 0);
  ASSERT_EQ(::chmod(output.c_str(), 0666), 0);
  const uid_t runs_as = c.runs_as;
  const bool in_namespace = c.in_namespace;
  const ProgramRun run = testing_support::run_copy_in(dir, {.before_exec = [runs_as, in_namespace] {
                                                        if (runs_as != 0)
                                                          testing_support::become(runs_as, kStaff);
                                                        if (in_namespace)
                                                          enter_namespace_of_root_alone();
                                                      }});
  if (run.exit_code == testing_support::kNoFilter) GTEST_SKIP() << "no user namespaces here";
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, kOutputOpenError);
  if (c.fifo) {
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the reader got the records";
    ::close(reader);
  } else {
    EXPECT_EQ(read_file(output), kOldOutput);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StickyFolderTest,
    testing::Values(StickyCase{"FifoRootsFolderOtherUser", true, 0, kBob},
                    StickyCase{"FifoRootsFolderRoot", true, 0, 0},
                    StickyCase{"FifoRunnersOwnFolder", true, kBob, kBob},
                    StickyCase{"FileRootsFolderRoot", false, 0, 0},
                    // Writable by its group only (level 2).
                    StickyCase{"FifoGroupFolderRoot", true, kBob, 0, 01770},
                    StickyCase{"FifoGroupFolderItsOwner", true, kBob, kBob, 01770},
                    StickyCase{"FileGroupFolderRoot", false, kBob, 0, 01770},
                    // Alice's file and Bob's folder both show as 65534.
                    StickyCase{"FifoOwnersNotNamed", true, kBob, 0, 01777, true},
                    StickyCase{"FileOwnersNotNamed", false, kBob, 0, 01777, true},
                    // Root in the namespace names the file's group, not its owner: the
                    // kernel lets it take the name away only where it names both.
                    StickyCase{"FileOwnerNotNamedGroupNamed", false, kBob, 0, 01777, true, 0}),
    testing_support::CaseName());

// A colleague who may write a shared file but not own it replaces it: it becomes theirs,
// and stays their group's, so that its owner can still open it.
TEST(SharedFolderTest, ColleaguesFileKeepsItsGroup) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: runs as other users";
  ScratchDir dir;
  write_file(dir / "Mod190.txt", kInput);
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  ASSERT_EQ(::chown(output.c_str(), kAlice, kStaff), 0);
  ASSERT_EQ(::chmod(output.c_str(), 0660), 0);
  ASSERT_EQ(::chown(dir.path().c_str(), 0, kStaff), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0775), 0);
  const ProgramRun run = testing_support::run_copy_in(
      dir, {.before_exec = [] { testing_support::become(kBob, kStaff); }});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), kOutput);
  expect_attributes(output, kBob, kStaff, 0660u);
}

// In a shared sticky folder, a link that another user planted where Mod190_ok.txt belongs is
// not followed: the kernel's rule for such links holds for this program too.
TEST(SharedFolderTest, LinkPlantedByAnotherUserIsNotFollowed) {
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: gives a link away";
  if (read_file("/proc/sys/fs/protected_symlinks") != "1\n") {
    GTEST_SKIP() << "the kernel follows every link here (fs.protected_symlinks is off)";
  }
  ScratchDir shared;
  ScratchDir elsewhere;
  const std::string target = elsewhere / "important.txt";
  write_file(target, kOldOutput);
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  write_file(shared / "Mod190.txt", kInput);
  const std::string link = shared / "Mod190_ok.txt";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
  const ProgramRun run = testing_support::run_in(shared, {});
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, kOutputOpenError);
  EXPECT_EQ(read_file(target), kOldOutput);
  EXPECT_EQ(elsewhere.entries(), std::vector<std::string>{"important.txt"});
  EXPECT_EQ(shared.entries(), kBothFiles);
}

enum class Named { Input, Output };

struct LinkCase {
  const char* name;
  Named link;          // the name that is a link
  mode_t folder_mode;  // of the folder, root's and staff's
  uid_t link_owner;    // 0 for root
  uid_t runs_as;       // 0 for root; Bob is in staff
  bool followed;
  bool in_namespace = false;  // the runner is root in a user namespace of their own
};

// A link that somebody else planted where Mod190.txt or Mod190_ok.txt belongs, in a folder
// that they may write (shared with a group, sticky or not, or with everybody), leads the
// runner nowhere: the opening error, nothing written and nothing read, whatever the
// kernel's own rule for links (which covers only sticky folders that everybody may write).
// The runner's own links, and root's, are followed. The link leads to a private file of the
// runner's (the runner's own 0600 file in a 0700 folder).
class LinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkTest, IsFollowedOnlyWhereItIsTheRunnersOrRoots) {
  const LinkCase& c = GetParam();
  if (!testing_support::running_as_root()) GTEST_SKIP() << "needs root: runs as other users";
  constexpr char kSecret[] = "secret 00 x\r\n";
  ScratchDir vault;
  const std::string target = vault / "private.txt";
  write_file(target, kSecret);
  for (const std::string& path : {vault.path().string(), target}) {
    ASSERT_EQ(::chown(path.c_str(), c.runs_as, c.runs_as), 0);
  }
  ASSERT_EQ(::chmod(vault.path().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ScratchDir shared;
  ASSERT_EQ(::chown(shared.path().c_str(), 0, kStaff), 0);
  ASSERT_EQ(::chmod(shared.path().c_str(), c.folder_mode), 0);
  const std::string input = shared / "Mod190.txt";
  const std::string output = shared / "Mod190_ok.txt";
  const std::string link = c.link == Named::Input ? input : output;
  if (c.link == Named::Output) {
    write_file(input, kInput);
    ASSERT_EQ(::chown(input.c_str(), kAlice, kStaff), 0);
  }
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner == 0 ? 0 : kStaff), 0);
  const uid_t runs_as = c.runs_as;
  const bool in_namespace = c.in_namespace;
  const ProgramRun run =
      testing_support::run_copy_in(shared, {.before_exec = [runs_as, in_namespace] {
                                     if (runs_as != 0) testing_support::become(runs_as, kStaff);
                                     if (in_namespace) enter_namespace_of_root_alone();
                                   }});
  std::filesystem::remove(shared / "mod190fix");
  if (run.exit_code == testing_support::kNoFilter) GTEST_SKIP() << "no user namespaces here";
  if (c.followed) {
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(read_file(c.link == Named::Input ? output : target),
              c.link == Named::Input ? "secret 000x\r\n" : kOutput);
    return;
  }
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes,
            c.link == Named::Input ? testing_support::kInputOpenError : kOutputOpenError);
  EXPECT_EQ(read_file(target), kSecret);
  EXPECT_EQ(vault.entries(), std::vector<std::string>{"private.txt"});
  EXPECT_EQ(shared.entries(), c.link == Named::Input ? testing_support::kInputOnly : kBothFiles)
      << "nothing written beside the link";
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

INSTANTIATE_TEST_SUITE_P(
    Planted, LinkTest,
    testing::Values(
        LinkCase{"OutputGroupFolderRoot", Named::Output, 0770, kAlice, 0, false},
        LinkCase{"OutputStickyGroupFolderRoot", Named::Output, 01770, kAlice, 0, false},
        LinkCase{"OutputOpenFolderRoot", Named::Output, 0777, kAlice, 0, false},
        LinkCase{"OutputGroupFolderColleague", Named::Output, 0770, kAlice, kBob, false},
        LinkCase{"OutputStickyGroupFolderColleague", Named::Output, 01770, kAlice, kBob, false},
        LinkCase{"InputGroupFolderRoot", Named::Input, 0770, kAlice, 0, false},
        LinkCase{"InputStickyGroupFolderRoot", Named::Input, 01770, kAlice, 0, false},
        LinkCase{"InputOpenFolderRoot", Named::Input, 0777, kAlice, 0, false},
        LinkCase{"InputGroupFolderColleague", Named::Input, 0770, kAlice, kBob, false},
        LinkCase{"OwnOutputLinkRoot", Named::Output, 0770, 0, 0, true},
        LinkCase{"OwnOutputLinkColleague", Named::Output, 0770, kBob, kBob, true},
        LinkCase{"RootsOutputLinkColleague", Named::Output, 0770, 0, kBob, true},
        LinkCase{"OwnInputLinkColleague", Named::Input, 0777, kBob, kBob, true},
        LinkCase{"RootsInputLinkColleague", Named::Input, 01770, 0, kBob, true},
        // Root outside the namespace has no number in it: its link is nobody's there.
        LinkCase{"OwnLinkInANamespace", Named::Output, 0770, kBob, kBob, true, true},
        LinkCase{"OutsideRootsLinkInANamespace", Named::Output, 0770, 0, kBob, false, true}),
    testing_support::CaseName());

// A program that watches Mod190_ok.txt sees no write to it unless it is replaced: the check
// that it may be written does not open it for writing.
TEST(SharedFolderTest, ReplacedFileSeesNoWrite) {
  ScratchDir dir;
  write_file(dir / "Mod190.txt", kInput);
  const std::string output = dir / "Mod190_ok.txt";
  write_file(output, kOldOutput);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, output.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
  const ProgramRun run = testing_support::run_in(dir, {});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(read_file(output), kOutput);
  alignas(inotify_event) char events[4096];
  const ssize_t size = ::read(watch, events, sizeof events);
  for (ssize_t at = 0; at < size;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    EXPECT_EQ(event->mask & (IN_CLOSE_WRITE | IN_MODIFY), 0u) << "event " << event->mask;
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  ::close(watch);
}

// Sets a file's or folder's flags (chattr) while it lives, and clears them again.
class Flags {
 public:
  Flags(const std::string& path, int flags) : path_(path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    set_ = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
  }
  Flags(const Flags&) = delete;
  Flags& operator=(const Flags&) = delete;
  ~Flags() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int none = 0;
    ::ioctl(fd, FS_IOC_SETFLAGS, &none);
    ::close(fd);
  }
  bool set() const { return set_; }

 private:
  std::string path_;
  bool set_ = false;
};

enum class Shared { StickyFolder, AppendOnlyFolder, AppendOnlyFolderNewFile, AppendOnlyFile };

struct RefusedCase {
  const char* name;
  Shared what;
};

// What the folder will refuse is found before any line is converted: the opening error,
// Mod190_ok.txt as it was, and nothing left behind.
class RefusedEarlyTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedEarlyTest, IsAnOpeningError) {
  if (!testing_support::running_as_root()) {
    GTEST_SKIP() << "needs root: runs as other users and sets file flags";
  }
  const Shared what = GetParam().what;
  ScratchDir dir;
  write_file(dir / "Mod190.txt", kInput);
  const std::string output = dir / "Mod190_ok.txt";
  if (what != Shared::AppendOnlyFolderNewFile) write_file(output, kOldOutput);
  testing_support::PosixRunOptions options;
  if (what == Shared::StickyFolder) {
    // Bob may write Alice's file, but not take its name away in a sticky folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    ASSERT_EQ(::chown(output.c_str(), kAlice, kStaff), 0);
    ASSERT_EQ(::chmod(output.c_str(), 0666), 0);
    options.before_exec = [] { testing_support::become(kBob, kStaff); };
  }
  const bool on_folder =
      what == Shared::AppendOnlyFolder || what == Shared::AppendOnlyFolderNewFile;
  const int flags = what == Shared::StickyFolder ? 0 : FS_APPEND_FL;
  // Set once the program is in place: an append-only folder takes no new file.
  std::filesystem::copy_file(MOD190FIX_PROGRAM, dir / "mod190fix");
  const Flags flagged(on_folder ? dir.path().string() : output, flags);
  if (flags != 0 && !flagged.set()) GTEST_SKIP() << "this file system has no append-only flag";
  const ProgramRun run =
      testing_support::run_program_posix(dir / "mod190fix", dir.path(), {}, options);
  EXPECT_EQ(run.exit_code, kFailed);
  EXPECT_EQ(run.stdout_bytes, kOutputOpenError);
  if (what != Shared::AppendOnlyFolderNewFile) {
    EXPECT_EQ(read_file(output), kOldOutput);
  }
  const std::vector<std::string> expected =
      what == Shared::AppendOnlyFolderNewFile
          ? std::vector<std::string>{"Mod190.txt", "mod190fix"}
          : std::vector<std::string>{"Mod190.txt", "Mod190_ok.txt", "mod190fix"};
  EXPECT_EQ(dir.entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RefusedEarlyTest,
    testing::Values(RefusedCase{"StickyFolderAnotherUsersFile", Shared::StickyFolder},
                    RefusedCase{"AppendOnlyFolder", Shared::AppendOnlyFolder},
                    RefusedCase{"AppendOnlyFolderNewFile", Shared::AppendOnlyFolderNewFile},
                    RefusedCase{"AppendOnlyFile", Shared::AppendOnlyFile}),
    testing_support::CaseName());

struct RenamedCase {
  const char* name;
  int signal;  // sent once the folder has its new name; 0 for none
};

// The program names its files relative to its folder: renamed while the program runs, the
// folder still receives the output whole, or, interrupted, keeps the old one and nothing
// else. The program is held at its first message, its temporary file made, while the folder
// is renamed.
class RenamedFolderTest : public testing::TestWithParam<RenamedCase> {};

TEST_P(RenamedFolderTest, KeepsItsFiles) {
  const int signal = GetParam().signal;
  ScratchDir parent;
  const std::string before = parent / "before";
  const std::string after = parent / "after";
  std::filesystem::create_directory(before);
  write_file(before + "/Mod190.txt", kInput);
  write_file(before + "/Mod190_ok.txt", kOldOutput);
  const testing_support::NarrowPipe output(0);
  const ProgramRun run = testing_support::run_program_posix(
      MOD190FIX_PROGRAM, before, {},
      {.stdout_fd = output.write_end(),
       .stdout_reader = output.read_end(),
       .once_shown = [&](pid_t program) {
         EXPECT_TRUE(testing_support::eventually([&] {
           return !testing_support::temporary_of(program, before).empty();
         })) << "no temporary file";
         std::filesystem::rename(before, after);
         if (signal != 0) ::kill(program, signal);
         output.drain();
       }});
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(after)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kBothFiles);
  if (signal == 0) {
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(read_file(after + "/Mod190_ok.txt"), kOutput);
  } else {
    EXPECT_EQ(run.signal, signal);
    EXPECT_EQ(read_file(after + "/Mod190_ok.txt"), kOldOutput);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, RenamedFolderTest,
                         testing::Values(RenamedCase{"Finished", 0},
                                         RenamedCase{"Interrupted", SIGTERM}),
                         testing_support::CaseName());

// Removes `name` in the folder `parent` and all it holds, by names relative to each folder.
void remove_tree_at(int parent, const char* name) {
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    DIR* const entries = ::fdopendir(::dup(folder));
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
      if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") {
        names.emplace_back(entry->d_name);
      }
    }
    ::closedir(entries);
    for (const std::string& inner : names) remove_tree_at(folder, inner.c_str());
    ::close(folder);
  }
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) ::unlinkat(parent, name, 0);
}

// A folder whose absolute name is longer than any path the system takes (PATH_MAX): the
// program, run in it, works there as anywhere else.
TEST(DeepFolderTest, ConvertsThere) {
  ScratchDir dir;
  const std::string level(200, 'd');
  int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int top = ::dup(folder);
  (void)(dir / level);
  std::size_t depth = dir.path().string().size();
  while (depth <= 5000) {
    ASSERT_EQ(::mkdirat(folder, level.c_str(), 0700), 0);
    const int inner = ::openat(folder, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = inner;
    depth += level.size() + 1;
  }
  const int input = ::openat(folder, "Mod190.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(input, kInput, sizeof kInput - 1), static_cast<ssize_t>(sizeof kInput - 1));
  ::close(input);
  const ProgramRun run = testing_support::run_program_posix(
      MOD190FIX_PROGRAM, ".", {}, {.before_exec = [folder] { (void)::fchdir(folder); }});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.stdout_bytes, kStarted + kFinished);
  const int written = ::openat(folder, "Mod190_ok.txt", O_RDONLY | O_CLOEXEC);
  char bytes[64] = {};
  EXPECT_EQ(::read(written, bytes, sizeof bytes), static_cast<ssize_t>(sizeof kOutput - 1));
  EXPECT_STREQ(bytes, kOutput);
  ::close(written);
  DIR* const entries = ::fdopendir(::dup(folder));
  int count = 0;
  while (::readdir(entries) != nullptr) ++count;
  ::closedir(entries);
  EXPECT_EQ(count, 4) << "., .., Mod190.txt and Mod190_ok.txt, and nothing else";
  ::close(folder);
  remove_tree_at(top, level.c_str());
  ::close(top);
}

}  // namespace
}  // namespace mod190fix
