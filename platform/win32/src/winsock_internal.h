// What the Windows Sockets area shares between its files.
#pragma once

namespace w32 {

// The Windows Sockets code of an errno value.
int WsaErrorFromErrno(int err);
// Sets errno and the last error (its Windows Sockets code); SOCKET_ERROR.
int SocketFailure(int err);
// Whether the descriptor is an open socket.
bool IsSocket(int fd);

}  // namespace w32
