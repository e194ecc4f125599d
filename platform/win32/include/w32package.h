// Substitute extension for an installer: the files of a driver package that root copies into its
// machine root, judged as the code that root loads is judged. What root copies there becomes root's
// (a copy in root's folder passes every later check), so a package's library, PPD or INF is taken
// only from where a library that root loads could be: a regular file of root's (or of the caller's
// own user) that no other user can write, every folder on its way likewise (a sticky folder such as
// /tmp aside), or a file inside a folder that the caller's environment names in W32_TRUSTED_CODE.
// Its name is walked from "/": a link on the way is followed only when it is root's (or the
// caller's user's) and stands in a folder that passes, so that no one else chooses the file.
#pragma once

#include "w32types.h"

W32_BEGIN_DECLS

// Opens the package file at the absolute lpFileName for reading, as judged: a link at the name
// itself is refused whatever it leads to, and the descriptor (O_RDONLY, close-on-exec; the caller
// closes it) is of the very file that was judged, so that what is copied is what was judged.
// lpWhat names the file in the refusal line ("the library", "the PPD", "the INF").
// Refused: -1 with ERROR_ACCESS_DENIED, after one line on standard error of the judge's form:
//   w32: <lpWhat> <name> is refused: <reason>. <what to do>.
// Nothing there: -1 with ERROR_PATH_NOT_FOUND when a folder on the way is missing,
// ERROR_FILE_NOT_FOUND when the file is. No name or what: ERROR_INVALID_PARAMETER.
int WINAPI W32OpenPackageFileW(LPCWSTR lpFileName, LPCWSTR lpWhat);

W32_END_DECLS
