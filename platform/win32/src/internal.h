// Internal services shared by the substitute's areas: handle table, machine root,
// errno mapping and UTF-16/UTF-8 helpers. Not part of the public headers.
#pragma once

#include "w32types.h"

#include <memory>
#include <string>
#include <string_view>

namespace w32 {

// --- kernel object handles ---------------------------------------------------------------
// Every HANDLE the substitute hands out names one Object through this table. Handles are
// small multiples of 4, never null and never INVALID_HANDLE_VALUE.
class Object {
public:
    virtual ~Object() = default;
};

HANDLE NewHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
    return std::dynamic_pointer_cast<T>(LookupHandle(h));
}
// Removes the handle from the table; false when it named nothing.
bool ReleaseHandle(HANDLE h);

// --- machine root ------------------------------------------------------------------------
// The folder named by W32_ROOT (or a default under the user's data folder), made 0700 when it is
// missing. One that is there already is used only when it holds nothing but a machine root's own
// entries; any other ends the process at its first use, with the judge's line and exit code 2.
const std::string& MachineRoot();
// Why the judge would refuse the machine root that MachineRoot would use, asked before its first
// use by the rule MachineRoot applies, without making, closing or ending anything; "" when it
// passes or is not there yet. *given: its name as the process was given it.
std::string MachineRootRefusal(std::string* given);
// A short prefix derived from the machine root, heading the name of its object folder in the
// shared-memory folder (object_folder.h): "w32-<NameHash of the root path, 16 hex digits>-".
const std::string& ShmPrefix();

// This system's own naming hash: FNV-1a over the bytes, but from the basis below, which is one
// digit short of the published FNV-1a basis (14695981039346656037). It is kept as it is, since
// the object folders of live machine roots are named by it and scripts/run-test computes the same
// value to remove what a crashed test left behind. Not for anything but these names.
inline constexpr uint64_t kNameHashBasis = 1469598103934665603ull;
uint64_t NameHash(std::string_view bytes);

// --- errors --------------------------------------------------------------------------------
DWORD ErrorFromErrno(int err);
void SetLastErrorFromErrno(int err);

// --- text ----------------------------------------------------------------------------------
size_t WLen(const WCHAR* s);
std::string ToUtf8(const WCHAR* s);
std::string ToUtf8(std::u16string_view s);
std::u16string FromUtf8(std::string_view s);
// Case folding of a UTF-16 text for names compared case-insensitively (registry, objects).
std::u16string FoldCase(std::u16string_view s);
// A path as Linux wants it: UTF-8 with '\' turned into '/'.
std::string ToLinuxPath(const WCHAR* path);

// --- narrow paths (file_ansi_path.cpp) ---------------------------------------------------------
// A narrow path in the thread's ANSI code page as Linux wants it: UTF-8 with '\' turned into
// '/' (a double-byte character whose second byte is 0x5C stays whole). False for a null path.
bool AnsiToLinuxPath(const char* path, std::string* out);
// A Linux (UTF-8) text in the thread's ANSI code page; characters it lacks become '?'.
std::string LinuxToAnsi(std::string_view text);

// --- descriptors behind file handles (file.cpp) -----------------------------------------------
// The handle that stands for a C run-time descriptor: one per descriptor number, which borrows
// the descriptor (closing the handle leaves it open; _close ends it). Null with errno EBADF for
// a descriptor that is not open.
HANDLE HandleForDescriptor(int fd);
// The Linux descriptor behind a file handle (CreateFileW's or the one above), or -1 with the last
// error ERROR_INVALID_HANDLE.
int DescriptorOfHandle(HANDLE h);

}  // namespace w32
