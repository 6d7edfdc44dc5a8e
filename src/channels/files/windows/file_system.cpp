#include "channels/files/file_system.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "channels/files/file_device.h"
#include "channels/files/interrupts.h"
#include "channels/files/temporary_file_steps.h"
#include "channels/files/windows/folder_entry.h"
#include "channels/files/windows/open_inputs.h"

// Every name reaches Windows as a wide extended-length name (extended_name): relative names
// are limited to MAX_PATH in all (Microsoft's "Maximum Path Length Limitation"), and a
// folder name made with the ANSI functions passes through the ANSI code page, which spells
// Łódź as Lódz, a name that may be another folder's.

namespace mod190fix {
namespace {

HANDLE native(Device& file) { return static_cast<FileDevice&>(file).native(); }

// `path`, as the program names it (bytes in the ANSI code page, as the A functions read
// them), as the wide extended-length name of the file it names from the current folder:
// \\?\C:\... or \\?\UNC\server\share\.... Empty when it cannot be made. Throws
// std::bad_alloc.
std::wstring extended_name(const std::string& path) {
  const int size = static_cast<int>(path.size());
  const int count =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (count <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), count);
  // The Unicode form takes and gives names of any length.
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return {};
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return {};
  full.resize(written);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The same, never throwing: empty without memory.
std::wstring extended_name_or_none(const std::string& path) noexcept {
  try {
    return extended_name(path);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// Whether the file goes when its last handle closes; needs the DELETE access the temporary
// file is opened with. Where Windows has it (FileDispositionInfoEx with
// FILE_DISPOSITION_FLAG_ON_CLOSE, which "sets or clears the on-close state"), the mark is for
// the close, and the handle stays one that may write, give attributes and a list, and flush.
// Elsewhere (FileDispositionInfo) the removal is pending at once, after which Microsoft
// documents closing as the only legal operation on the handle; the writes that Windows
// still takes there are this program's only way to leave nothing behind. Either way no new
// open of the file by its name succeeds (pending: ERROR_ACCESS_DENIED; else it shares
// nothing but its removal), and nothing here opens a temporary file by its name once it is
// made. A mark is cleared as it was set: the newer class is refused alike at every call on
// a handle that does not take it, and only then is the older one asked.
bool remove_when_closed(HANDLE handle, bool remove) {
  constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  constexpr DWORD kDelete = 0x1;
  constexpr DWORD kOnClose = 0x8;
  DWORD flags = kOnClose | (remove ? kDelete : 0);
  if (::SetFileInformationByHandle(handle, kDispositionEx, &flags, sizeof flags)) return true;
  const DWORD error = ::GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_INVALID_FUNCTION) {
    return false;
  }
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove)};
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// The volume's file-system flags (FILE_PERSISTENT_ACLS, FILE_SUPPORTS_POSIX_UNLINK_RENAME).
// When they cannot be had, those of a volume that keeps access lists, so that a list is
// never left out on a guess, and renames nothing over an open file.
DWORD volume_flags(HANDLE handle) {
  DWORD flags = 0;
  if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
    return FILE_PERSISTENT_ACLS;
  }
  return flags;
}

// Whether the volume renames over a file that other programs hold open, as long as they share
// its removal (FileRenameInfoEx with POSIX semantics: NTFS on Windows 10 1709 and later).
// Elsewhere (FAT and exFAT, older Windows) a rename fails while the file has any handle.
bool renames_over_open_files(HANDLE handle) {
#ifndef FILE_SUPPORTS_POSIX_UNLINK_RENAME
  constexpr DWORD FILE_SUPPORTS_POSIX_UNLINK_RENAME = 0x400;
#endif
  return (volume_flags(handle) & FILE_SUPPORTS_POSIX_UNLINK_RENAME) != 0;
}

// Whether the last call failed on a file whose removal is pending. Windows reports that as
// ERROR_ACCESS_DENIED, as it reports a refusal of rights ("Subsequent calls to CreateFile to
// open the file fail with ERROR_ACCESS_DENIED", DeleteFile's page); the NT status that the
// thread keeps beside it tells the two apart (STATUS_DELETE_PENDING).
bool removal_pending() {
  using LastStatus = LONG(WINAPI*)();
  static const auto last_status = reinterpret_cast<LastStatus>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
  constexpr LONG kDeletePending = static_cast<LONG>(0xC0000056);
  return last_status != nullptr && last_status() == kDeletePending;
}

// Whether an open failed because another program holds the file for a moment: a virus
// scanner, an indexer or a backup tool that opened it without sharing it, or locked a part of
// it (ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION), or a removal of it under way. A refusal
// of rights (ERROR_ACCESS_DENIED) is no hold: waiting changes nothing.
bool held_at_open(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         (error == ERROR_ACCESS_DENIED && removal_pending());
}

// Whether a rename over a file failed because another program holds that file: a rename
// that replaces a file which is open fails with ERROR_ACCESS_DENIED (STATUS_ACCESS_DENIED,
// "the target file was open and ReplaceIfExists is nonzero", Microsoft's [MS-FSCC]
// FileRenameInformation), though the handle renamed has the DELETE access it needs.
bool held_at_rename(DWORD error) { return held_at_open(error) || error == ERROR_ACCESS_DENIED; }

// Runs `step` until it succeeds, fails for another reason than what `held` takes for a hold,
// or about a second has passed: 21 tries, 50 ms apart. GetLastError tells the last failure.
template <typename Step>
bool waiting_out_holds(Step step, bool (*held)(DWORD) = held_at_open) {
  for (int attempt = 0;; ++attempt) {
    if (step()) return true;
    const DWORD error = ::GetLastError();
    if (attempt == 20 || !held(error)) {
      ::SetLastError(error);
      return false;
    }
    ::Sleep(50);
  }
}

// Whether a rename over `name` (the file itself, not what a link names) can succeed now, as
// far as other programs' handles decide: where the volume renames over open files (`posix`),
// every handle shares its removal; elsewhere there is none that reads, writes or removes it.
// Also when there is no such file. GetLastError tells why not.
bool can_be_renamed_over(const std::wstring& name, bool posix) {
  const DWORD sharing = posix ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  const FileDevice probe(::CreateFileW(name.c_str(), DELETE, sharing, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                         Ownership::Owned);
  return probe.native() != INVALID_HANDLE_VALUE || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

// The access list part of a security descriptor, self-relative: of the file `name`, or of
// the file open as `handle`.
std::unique_ptr<char[]> access_list_of(const std::wstring& name) {
  DWORD size = 0;
  ::GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::unique_ptr<char[]> descriptor(size == 0 ? nullptr : new (std::nothrow) char[size]);
  if (descriptor &&
      !::GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, descriptor.get(), size, &size)) {
    return nullptr;
  }
  return descriptor;
}

std::unique_ptr<char[]> access_list_of(HANDLE handle, DWORD& size) {
  size = 0;
  ::GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::unique_ptr<char[]> descriptor(size == 0 ? nullptr : new (std::nothrow) char[size]);
  if (descriptor && !::GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor.get(),
                                               size, &size)) {
    return nullptr;
  }
  return descriptor;
}

// What the token of this process says of `what` (TokenUser, TokenOwner), or nothing.
std::unique_ptr<char[]> token_information(TOKEN_INFORMATION_CLASS what) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  std::unique_ptr<char[]> information(size == 0 ? nullptr : new (std::nothrow) char[size]);
  const bool known =
      information && ::GetTokenInformation(token, what, information.get(), size, &size);
  ::CloseHandle(token);
  return known ? std::move(information) : nullptr;
}

// The user this process runs as (a TOKEN_USER), or nothing.
std::unique_ptr<char[]> this_user() { return token_information(TokenUser); }

// Whether this process's user owns the file open as `handle` (which has READ_CONTROL): the
// user, or the owner that the user's files get from this process (TokenOwner: an elevated
// administrator's are the Administrators group's).
bool owned_by_this_user(HANDLE handle) {
  DWORD size = 0;
  ::GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
  const std::unique_ptr<char[]> descriptor(size == 0 ? nullptr : new (std::nothrow) char[size]);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!descriptor ||
      !::GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION, descriptor.get(), size,
                                 &size) ||
      !::GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted) || owner == nullptr) {
    return false;
  }
  const std::unique_ptr<char[]> user = this_user();
  const std::unique_ptr<char[]> files_owner = token_information(TokenOwner);
  return (user && ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid)) ||
         (files_owner &&
          ::EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(files_owner.get())->Owner));
}

// Whether the file open as `handle`, which the name `name` led to, may be used through that
// name: it is the folder entry itself (folder_entry.h), or the entry is a link that this
// process's user owns. Anybody who may write the folder may have made such a link, to a file
// that only this user may write, read or remove. The link is opened as itself to read its
// owner: under Wine, which opens a Unix link's target whatever it is asked, that open is not
// the folder entry either, whose link it is stays unknown, and it is refused.
bool leads_where_allowed(HANDLE handle, const std::wstring& name) {
  if (is_folder_entry(handle, name)) return true;
  const FileDevice link(
      ::CreateFileW(name.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr),
      Ownership::Owned);
  return link.native() != INVALID_HANDLE_VALUE && is_folder_entry(link.native(), name) &&
         owned_by_this_user(link.native());
}

// Makes the file open as `handle` its owner's alone: one entry, this user's, that allows
// everything, protected from what its folder passes on (SE_DACL_PROTECTED: "prevents the DACL
// of the security descriptor from being modified by inheritable ACEs", Microsoft's
// SECURITY_DESCRIPTOR_CONTROL), so that a later change of the folder's list reaches it no
// more than it reached the file it replaces. The handle has WRITE_DAC, asked for when the
// file was made.
bool owner_only(HANDLE handle) {
  const std::unique_ptr<char[]> user = this_user();
  if (!user) return false;
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
  const DWORD list_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
  const std::unique_ptr<char[]> list(new (std::nothrow) char[list_size]);
  SECURITY_DESCRIPTOR descriptor;
  auto* const acl = reinterpret_cast<ACL*>(list.get());
  return list && ::InitializeAcl(acl, list_size, ACL_REVISION) &&
         ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
         ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         ::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
         ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
         ::SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, &descriptor);
}

// Gives the new file open as `handle` the access list of the file `replaced`, through the
// handle: nothing opens the new file by name, since it shares nothing but its removal, and
// Windows refuses every open of a file whose removal is pending. The list goes over as it
// is, its entries inherited from the folder marked as such, and only where it differs from
// what the folder gave the new file (the usual case is a list made wholly of the folder's
// entries, which the new file has already). Owner and group are this user's, as with any
// editor: setting another owner needs a right that a handle opened by its creator does not
// have. Where the old list cannot be read (its own open asks READ_CONTROL, which a list may
// deny to somebody who may write and remove the file), or cannot be given (a network
// share's server may refuse it), the new file is its owner's alone (owner_only): narrower
// than the old one, never wider, which what the folder gave it might be. The new file's
// creator holds WRITE_DAC. Wine can be made to do neither.
//
// Microsoft steers file objects to SetSecurityInfo, which recomputes the entries inherited
// from the folder; set raw, the list is the replaced file's to the byte, and its entries
// inherited from this same folder keep their inherited mark (the descriptor asks for no
// recomputation: SE_DACL_AUTO_INHERIT_REQ is not set), so both give the same access.
// SetSecurityInfo by handle is also ignored by Wine, which would leave the folder's list.
bool take_access_list(const std::wstring& replaced, HANDLE handle) {
  const std::unique_ptr<char[]> wanted = access_list_of(replaced);
  DWORD given_size = 0;
  const std::unique_ptr<char[]> given = access_list_of(handle, given_size);
  if (wanted && given && ::GetSecurityDescriptorLength(wanted.get()) == given_size &&
      std::memcmp(wanted.get(), given.get(), given_size) == 0) {
    return true;
  }
  return (wanted && ::SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, wanted.get())) ||
         owner_only(handle);
}

// Whether two self-relative descriptors are the same to the byte.
bool same_descriptor(const char* a, DWORD a_size, const char* b, DWORD b_size) {
  return a_size == b_size && std::memcmp(a, b, a_size) == 0;
}

// Gives the new file open as `handle`, which replaces no file, no more than the inputs open
// now allow (open_inputs.h): its records come from them, and nobody who may not read them may
// read it. An input's list goes over raw, through the handle, as an old output's does
// (take_access_list); both names are in the one folder, so the entries that the input
// inherited from it are the ones that the new file was given, and where the input has no
// others the new file stays as the folder made it. Inputs whose lists differ, or one whose
// list cannot be read, leave the new file its owner's alone. An input on a volume that keeps
// no access lists bounds nothing. Before the first record: the file is shared with nobody
// meanwhile.
bool bound_by_inputs(HANDLE handle) {
  if ((volume_flags(handle) & FILE_PERSISTENT_ACLS) == 0) return true;
  std::unique_ptr<char[]> wanted;
  DWORD wanted_size = 0;
  for (std::size_t index = 0; index < open_inputs::count(); ++index) {
    const HANDLE input = open_inputs::handle(index);
    if ((volume_flags(input) & FILE_PERSISTENT_ACLS) == 0) continue;
    DWORD size = 0;
    std::unique_ptr<char[]> list = access_list_of(input, size);
    if (!list) return owner_only(handle);
    if (!wanted) {
      wanted = std::move(list);
      wanted_size = size;
    } else if (!same_descriptor(wanted.get(), wanted_size, list.get(), size)) {
      return owner_only(handle);
    }
  }
  if (!wanted) return true;
  DWORD given_size = 0;
  const std::unique_ptr<char[]> given = access_list_of(handle, given_size);
  if (given && same_descriptor(wanted.get(), wanted_size, given.get(), given_size)) return true;
  return ::SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, wanted.get()) ||
         owner_only(handle);
}

// The first field of FILE_RENAME_INFO: ReplaceIfExists for FileRenameInfo, flags for
// FileRenameInfoEx (replace, and replace with POSIX semantics).
constexpr DWORD kReplace = 0x1;
constexpr DWORD kPosixReplace = 0x1 | 0x2;

bool rename_with(HANDLE handle, FILE_RENAME_INFO& rename, std::size_t size, DWORD how) {
  // FileRenameInfoEx (22) is missing from older headers.
  const auto info_class =
      how == kReplace ? FileRenameInfo : static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  std::memcpy(&rename, &how, sizeof how);
  return ::SetFileInformationByHandle(handle, info_class, &rename, static_cast<DWORD>(size)) != 0;
}

}  // namespace

// A refused write reports itself; the console's interrupts are caught from the start, so
// that an early Ctrl+C never ends the run as a success.
void prepare_process() { catch_interrupts(); }

OpenedDevice open_input(const std::string& path) {
  const std::wstring name = extended_name(path);
  // Another program that holds it for a moment without sharing it (a scanner, a backup
  // tool) is waited out, as at the output. A directory cannot be opened this way: it fails
  // here at once, as a missing file does (ERROR_ACCESS_DENIED, and no removal pending).
  HANDLE handle = INVALID_HANDLE_VALUE;
  const auto open = [&] {
    handle = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  };
  if (name.empty() || !waiting_out_holds(open)) return {nullptr, kCannotOpen};
  // Counted among the inputs open (open_inputs.h) before anything else can fail.
  std::unique_ptr<Device> input = open_inputs::own(handle);
  if (!input) return {nullptr, kCannotOpen};
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {nullptr, kUnusableChannel};
  // A link that somebody else made must not hand out what only this user may read.
  if (!leads_where_allowed(handle, name)) return {nullptr, kCannotOpen};
  return {std::move(input), kOk};
}

OutputTarget find_output(const std::string& path) {
  OutputTarget target{path, {}, true, kOk};
  const OutputTarget refused{path, {}, false, kCannotOpen};
  const std::wstring name = extended_name(path);
  if (name.empty()) return refused;
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) target.error = kCannotOpen;
    return target;  // a new file
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return refused;
  // A first look that no hold refuses (an open that asks only for attributes takes no part in
  // sharing): where the name leads, and whether that is a file this process reads. The
  // process's own input shares no removal, so a hold of its own would be waited for in vain.
  {
    const FileDevice look(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                          Ownership::Owned);
    if (look.native() == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return target;
      return refused;
    }
    if (!leads_where_allowed(look.native(), name)) return refused;
    const std::optional<FileStatus> status = look.status();
    if (!status) return refused;
    if (open_inputs::includes(status->identity))
      return {path, status->identity, false, kCannotOpen};
  }
  // What the replacement will ask of it: a read-only file, or one that another program holds
  // open without sharing it, fails here rather than after the whole conversion, once a brief
  // hold (a virus scanner, a backup tool) has been waited out, as the rename waits. Only the
  // rights that replacing it takes, and the attributes for its identity: GENERIC_WRITE would
  // ask READ_CONTROL too, which a list may deny to somebody who may write and remove it.
  HANDLE handle = INVALID_HANDLE_VALUE;
  const auto open = [&] {
    handle = ::CreateFileW(name.c_str(), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Refused for being read-only: no hold to wait for.
    if (handle == INVALID_HANDLE_VALUE && (attributes & FILE_ATTRIBUTE_READONLY)) {
      ::SetLastError(ERROR_FILE_READ_ONLY);
    }
    return handle != INVALID_HANDLE_VALUE;
  };
  if (!waiting_out_holds(open)) {
    // The holder removed or moved the file as it let go: nothing stands in the way of a new
    // file any more.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return target;
    return refused;
  }
  FileDevice existing(handle, Ownership::Owned);
  // The name may lead elsewhere now than at the first look.
  if (!leads_where_allowed(handle, name)) return refused;
  if (const std::optional<FileStatus> status = existing.status()) {
    target.existing = status->identity;
  }
  target.replaceable = ::GetFileType(handle) == FILE_TYPE_DISK;
  if (!target.replaceable || renames_over_open_files(handle)) return target;
  // Where no rename replaces a file that is open (FAT, exFAT, older Windows), a program that
  // shares it with everyone (a viewer) still keeps it from being replaced: found now.
  existing.close();
  if (!waiting_out_holds([&] { return can_be_renamed_over(name, false); })) {
    target.error = kCannotOpen;
  }
  return target;
}

OpenedDevice open_in_place(const std::string& path) {
  const std::wstring name = extended_name(path);
  const HANDLE handle = name.empty()
                            ? INVALID_HANDLE_VALUE
                            : ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, kCannotOpen};
  OpenedDevice output = opened(handle);
  // Written where it is: a link that somebody else made must not lead the records elsewhere.
  if (output.error == kOk && !leads_where_allowed(handle, name)) return {nullptr, kCannotOpen};
  return output;
}

namespace temporary_steps {

// The rename goes to the disk with the file (put_in_place): no folder to sync.
std::string folder_to_sync(const std::string&) { return {}; }

std::uint64_t name_bits(int attempt) {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return (static_cast<std::uint64_t>(now.QuadPart) ^ std::uint64_t{::GetCurrentProcessId()} << 40) *
             0x9E3779B97F4A7C15u +
         static_cast<std::uint64_t>(attempt);
}

// Always beside the file it replaces: nobody else can open it as it is made (create_exclusive).
TemporaryNames temporary_names(const std::string& path, std::uint64_t bits) {
  return {temporary_name(path, bits), {}};
}

// No other program may read or write it (shared for its removal only), and it is marked for
// removal at once, so that a process ended in any way leaves nothing behind. Its own handle
// holds it against other runs' removal. A first output is bounded by its inputs
// (bound_by_inputs: the inputs open now, which are its sources) before anything is written;
// one that replaces a file takes that file's list at the commit (take_attributes).
Created create_exclusive(const TemporaryNames& names, bool replaces_a_file,
                         const std::vector<const Device*>&) {
  const std::wstring temporary = extended_name_or_none(names.file);
  if (temporary.empty()) return not_made(false);
  // Its creator may change its access list (WRITE_DAC); DELETE is for the removal mark and
  // the rename.
  const HANDLE handle =
      ::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                    FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return not_made(::GetLastError() == ERROR_FILE_EXISTS);
  if (!remove_when_closed(handle, true)) {
    FileDevice(handle, Ownership::Owned).close();
    ::DeleteFileW(temporary.c_str());
    return not_made(false);
  }
  if (!replaces_a_file && !bound_by_inputs(handle)) {
    FileDevice(handle, Ownership::Owned).close();  // removes it
    return not_made(false);
  }
  // Without memory for its device the handle is closed, which removes the file.
  Created created;
  created.device = FileDevice::own(handle);
  return created;
}

// Shared for nothing but its removal (create_exclusive): while it is open nobody else can
// open it to read or write, whatever its access list allows.
bool keep_private(const std::string&, Device&, bool) { return true; }

// A first output is bounded by its inputs as it is made (create_exclusive).
bool new_file_within(const std::vector<const Device*>&, Device&) { return true; }

// The replaced file's attributes (hidden, system, not indexed) and the archive bit, as any
// file with new contents has, then its access list (take_access_list), all by handle. No
// other program could open the file meanwhile: it is shared for nothing but its removal. A
// volume that keeps no access lists (FAT and exFAT: USB sticks, memory cards) has none to
// read or give, and may refuse the security calls that ask.
bool take_attributes(const std::string& path, Device& file) {
  const std::wstring name = extended_name_or_none(path);
  if (name.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  FILE_BASIC_INFO basic{};  // times of 0: left as they are
  basic.FileAttributes =
      FILE_ATTRIBUTE_ARCHIVE | (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
  const HANDLE handle = native(file);
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) &&
         ((volume_flags(handle) & FILE_PERSISTENT_ACLS) == 0 || take_access_list(name, handle));
}

// Renamed through its own handle, then closed: between its creation and the rename no other
// program can open it, and none can after, but under its final name. The rename takes an
// absolute name, here in its extended form, and needs the DELETE access the file was opened
// with. Where the volume allows it, it replaces the file in spite of programs that hold it
// open and share its removal (FileRenameInfoEx with POSIX semantics, Windows 10 1709 and
// later on NTFS); where that is refused, as plain FileRenameInfo does everywhere.
//
// A file marked for removal cannot be renamed, or would go at its close: the mark comes off
// for the rename alone, so that a process ended at any other moment leaves nothing behind. A
// program that holds Mod190_ok.txt for a moment (a virus scanner, an indexer) is waited out, about
// a second at most, with the mark on: the rename is tried when nothing holds the file in its way,
// and the mark is put back when it fails all the same.
bool put_in_place(Device& file, const TemporaryNames&, const std::string& path) {
  const std::wstring target = extended_name_or_none(path);
  if (target.empty()) return false;
  const std::size_t size =
      offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(wchar_t);
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]());
  if (!buffer) return false;
  auto* const rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  target.copy(rename->FileName, target.size());
  const HANDLE handle = native(file);
  bool posix = renames_over_open_files(handle);
  const auto renamed = [&] {
    if (!can_be_renamed_over(target, posix) || !remove_when_closed(handle, false)) return false;
    bool done = posix && rename_with(handle, *rename, size, kPosixReplace);
    if (!done && posix && !held_at_rename(::GetLastError())) posix = false;
    done = done || (!posix && rename_with(handle, *rename, size, kReplace));
    const DWORD error = ::GetLastError();
    if (!done) remove_when_closed(handle, true);
    ::SetLastError(error);
    return done;
  };
  if (!waiting_out_holds(renamed, held_at_rename)) return false;
  // The rename goes to the disk with the file's own metadata.
  ::FlushFileBuffers(handle);
  file.close();
  return true;
}

void sync_folder(const std::string&) {}

namespace {

// Removes the file `name` where nobody holds it and this user owns it. Opened without
// sharing, it opens only when no other handle has it: a running conversion's file is open
// for writing, and may be pending removal, which refuses every new open. A link under that
// name, made by anybody who may write the folder, is left, and so is what it leads to:
// Windows opens a link itself here and shows its reparse attribute; Wine opens a Unix link's
// target, which is then no entry of this folder (folder_entry.h). Its attributes are read
// (FILE_READ_ATTRIBUTES, which querying them needs, and which takes no part in sharing), its
// owner (READ_CONTROL), and its removal marked (DELETE).
void remove_if_abandoned(const std::wstring& name) {
  const FileDevice file(
      ::CreateFileW(name.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
      Ownership::Owned);
  const HANDLE handle = file.native();
  BY_HANDLE_FILE_INFORMATION information;
  if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      !is_folder_entry(handle, name) || !owned_by_this_user(handle)) {
    return;
  }
  remove_when_closed(handle, true);
}

}  // namespace

void remove_left_behind(const std::string& path) try {
  const std::wstring name = extended_name(path);
  const std::size_t slash = name.rfind(L'\\');
  if (name.empty() || slash == std::wstring::npos) return;
  const std::wstring folder = name.substr(0, slash + 1);
  const std::wstring base = name.substr(slash + 1);
  // Collected first: removing entries while the folder is read may skip others.
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW entry;
  const HANDLE search = ::FindFirstFileExW((folder + base + L".*.tmp").c_str(), FindExInfoBasic,
                                           &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  try {
    do {
      if (is_temporary_name<wchar_t>(entry.cFileName, base))
        found.push_back(folder + entry.cFileName);
    } while (::FindNextFileW(search, &entry));
  } catch (const std::bad_alloc&) {
  }
  ::FindClose(search);
  for (const std::wstring& file : found) remove_if_abandoned(file);
} catch (const std::bad_alloc&) {
  // The files stay for a later run.
}

// Closed, a file marked for removal is gone already; one whose mark could not be put back
// after a failed rename goes by name.
void remove(const TemporaryNames& names) {
  const std::wstring temporary = extended_name_or_none(names.file);
  if (!temporary.empty()) ::DeleteFileW(temporary.c_str());
}

}  // namespace temporary_steps

}  // namespace mod190fix
