// The system's message texts. Every code the substitute sets has one here, so that a caller
// turning its last error into words never gets "no text"; a few more codes that callers commonly
// test for are covered too.
#include "error_text.h"

#include <algorithm>
#include <iterator>

namespace w32 {

namespace {

// One row of the table. Lookup searches on the code alone and hands out the text pointer itself,
// so a sentence has to be a string literal or other storage that lasts as long as the program;
// ErrorText's callers get that same pointer and must not free it.
struct Entry {
    // Plain Win32 codes and full HRESULTs share this field. It must stay unsigned: 0x80004001 has
    // its top bit set and as a signed 32-bit number would be negative, ranking before 0 instead of
    // after 14001.
    DWORD code;
    // Must not be null, since Lookup answers null for a code that has no row.
    const char* text;
};

// Sorted by code.
constexpr Entry kTexts[] = {
    {0, "The operation completed."},
    {1, "The function is not valid for this object."},
    {2, "The file cannot be found."},
    {3, "The path cannot be found."},
    {4, "Too many files are open."},
    {5, "Access is denied."},
    {6, "The handle is not valid."},
    {8, "There is not enough memory to carry out this command."},
    {11, "The data is not in the expected format."},
    {12, "The access code is not valid."},
    {13, "The data is not valid."},
    {14, "There is not enough memory to finish this operation."},
    {15, "The drive cannot be found."},
    {17, "The file cannot be moved to another disk drive."},
    {18, "There are no more files."},
    {19, "The medium is write-protected."},
    {21, "The device is not ready."},
    {23, "A data error occurred (cyclic redundancy check)."},
    {29, "The device cannot be written to."},
    {30, "The device cannot be read from."},
    {31, "A device attached to the system is not working."},
    {32, "The file is in use by another process."},
    {33, "Part of the file is locked by another process."},
    {38, "The end of the file has been reached."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path cannot be found."},
    {64, "The network name is no longer available."},
    {67, "The network name cannot be found."},
    {80, "The file already exists."},
    {82, "The folder or file cannot be created."},
    {87, "The parameter is not valid."},
    {109, "The pipe has been ended."},
    {110, "The device or file cannot be opened."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not available on this system."},
    {121, "The semaphore wait has timed out."},
    {122, "The data area passed to a system call is too small."},
    {123, "The file name, folder name or volume label syntax is not valid."},
    {124, "The level of the system call is not valid."},
    {126, "The module cannot be found."},
    {127, "The procedure cannot be found."},
    {131, "The file pointer cannot be moved before the start of the file."},
    {145, "The folder is not empty."},
    {156, "The thread refused the request: its suspend count is at its limit."},
    {158, "The segment is already unlocked."},
    {161, "The path is not valid."},
    {170, "The resource is in use."},
    {183, "The file or object already exists."},
    {187, "The semaphore name cannot be found."},
    {193, "The program is not a valid executable."},
    {203, "The environment variable cannot be found."},
    {206, "The file name or extension is too long."},
    {232, "The pipe is being closed."},
    {233, "No process is at the other end of the pipe."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The folder name is not valid."},
    {288, "The mutex is not owned by the calling thread."},
    {298, "The semaphore has been released too many times."},
    {317, "No text exists for this message number."},
    {487, "The address is not valid."},
    {534, "The result is too large for its type."},
    {995, "The operation was cancelled because a thread ended or the application asked for it."},
    {996, "The overlapped operation has not finished yet."},
    {997, "The overlapped operation is in progress."},
    {998, "The memory location cannot be accessed."},
    {1004, "The flags are not valid."},
    {1008, "The thread has no token of its own."},
    {1009, "The registry database is corrupt."},
    {1010, "The registry key is not valid."},
    {1011, "The registry key cannot be opened."},
    {1012, "The registry key cannot be read."},
    {1013, "The registry key cannot be written."},
    {1015, "The registry is corrupt."},
    {1016, "A registry input or output operation failed."},
    {1018, "The registry key has been marked for deletion."},
    {1113, "The text has no mapping to the target character set."},
    {1132, "The base address or file offset is not properly aligned."},
    {1159, "The message can be used only with synchronous operations."},
    {1168, "The element cannot be found."},
    {1223, "The operation was cancelled by the user."},
    {1300, "Not all privileges or groups referenced are assigned to the caller."},
    {1305, "The revision level is unknown."},
    {1313, "A privilege that does not exist was named."},
    {1314, "The caller does not hold a privilege that is required."},
    {1332, "No mapping between account names and security identifiers exists."},
    {1336, "The access control list is not valid."},
    {1337, "The security identifier is not valid."},
    {1349, "The token is not of the type this operation needs."},
    {1400, "The window handle is not valid."},
    {1404, "The hook handle is not valid."},
    {1406, "A top-level window cannot be made with WS_CHILD."},
    {1407, "The window class cannot be found."},
    {1408, "The window belongs to another thread."},
    {1410, "The class already exists."},
    {1411, "The class does not exist."},
    {1412, "The class still has open windows."},
    {1413, "The index is not valid."},
    {1421, "The control ID cannot be found."},
    {1426, "The hook procedure type is not valid."},
    {1444, "The thread identifier is not valid."},
    {1460, "The operation has timed out."},
    // The RPC run-time's statuses.
    {1700, "The string binding is not valid."},
    {1702, "The binding handle is not valid."},
    {1703, "The RPC protocol sequence is not supported."},
    {1705, "The string universal unique identifier (UUID) is not valid."},
    {1706, "The endpoint format is not valid."},
    {1711, "The interface is already registered."},
    {1713, "The RPC server is already listening."},
    {1714, "No protocol sequences have been registered."},
    {1715, "The RPC server is not listening."},
    {1717, "The interface is unknown."},
    {1722, "The RPC server is unavailable."},
    {1726, "The remote procedure call failed."},
    {1728, "An RPC protocol error occurred."},
    {1740, "The endpoint is a duplicate."},
    {1745, "The procedure number is out of range."},
    {1755, "The context handle is null."},
    {1780, "A null reference pointer was passed to the stub."},
    {1783, "The stub received bad data."},
    {1795, "The printer driver is already installed."},
    {1796, "The specified port is unknown."},
    {1797, "The printer driver is unknown."},
    {1801, "The printer name is not valid."},
    {1802, "The printer already exists."},
    {1812, "The image file holds no resource section."},
    {1813, "The resource type cannot be found in the image file."},
    {1814, "The resource name cannot be found in the image file."},
    {1815, "The resource language cannot be found in the image file."},
    {1816, "Not enough quota is available to process this command."},
    {1906, "The printer is not in a state that allows this request."},
    {3000, "The specified print monitor is unknown."},
    {3001, "The printer driver is in use by a printer."},
    {3003, "No document was started on the printer (StartDocPrinter)."},
    {3006, "The print monitor is already installed."},
    {3008, "The print monitor is in use by a printer's port."},
    {14001, "The activation context cannot be made from the manifest."},
    {0x80004001u, "The operation is not implemented."},
    {0x80004002u, "The object does not offer the interface asked for."},
    {0x80004003u, "A pointer that must be given is null."},
    {0x80004005u, "The operation failed for a reason not given."},
    {0x8000FFFFu, "The operation failed unexpectedly."},
    {0x80090001u, "The handle of the cryptographic object is not valid."},
    {0x80090002u, "The hash is not valid."},
    {0x80090003u, "The key is not valid."},
    {0x80090008u, "The algorithm is not valid."},
    {0x80090009u, "The flags of the cryptographic call are not valid."},
    {0x8009000Cu, "The hash cannot be used in this state."},
    {0x80090017u, "The provider type is not defined."},
};

// Checked while compiling, because a row in the wrong place would not fail loudly: the binary
// search could step past it, and some codes would seem to have no text. A new row therefore goes
// in at its numeric place. The test refuses only a code smaller than the one before it, so a code
// entered twice gets through; Lookup would then answer with the first of the two rows.
static_assert(std::is_sorted(std::begin(kTexts), std::end(kTexts),
                             [](const Entry& a, const Entry& b) { return a.code < b.code; }));

// Finds the row with exactly this code, or gives null. The binary search stops at the first row
// whose code is not below the one asked for, which need not be a match: for 5 it is the row of 5,
// while for 7, which has no row, it is the row of 8.
const char* Lookup(DWORD code) {
    // The comparison takes a row and a bare number, in that order, as std::lower_bound calls it,
    // so no Entry has to be made up for the search.
    auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), code,
                               [](const Entry& e, DWORD c) { return e.code < c; });
    // The end test has to come first: for a code above the last row, such as 0x80090018, the
    // search returns the end of the table, and reading a code there would go past the array. The
    // second test turns a near miss into null instead of a neighbour's sentence.
    return it != std::end(kTexts) && it->code == code ? it->text : nullptr;
}

}  // namespace

// Tries the code as it stands and then, for an HRESULT that wraps a Win32 code, the code inside.
// 0x80070005 has no row, but its upper half is 0x8007, so the low half 5 is looked up and gives
// the access-denied sentence. 0x80070007 takes the same path and still ends in null, because 7 has
// no row.
const char* ErrorText(DWORD code) {
    // The whole code goes first so that HRESULTs with a row of their own keep it: 0x80090008 finds
    // the algorithm sentence and is not cut down to 8, the out-of-memory one. Were a row added for
    // a 0x8007xxxx value, it would win over the row of the Win32 code inside.
    if (const char* text = Lookup(code)) return text;
    // HRESULT_FROM_WIN32 of a Win32 code.
    if ((code & 0xFFFF0000u) == 0x80070000u) return Lookup(code & 0xFFFFu);
    // HRESULTs of other facilities are not reduced, since their low half counts in a numbering of
    // its own: 0x80040005 gives null and not the sentence of 5.
    return nullptr;
}

}  // namespace w32
