// libFuzzer entry of the message receiver: whatever a peer sends, nox_SockTalkReceive answers 0,
// -2 or -3, never writes past the caller's buffer and never allocates more than the cap (nor
// keeps an allocation it failed to fill).
//
// Input: byte 0 chooses the request record (0: allocate, 1: a buffer of byte 1's size, 2: none),
// the rest is what the peer sends before it closes.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "nox_sock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int form = data[0] % 3;
  const size_t room = data[1];
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) abort();
  // Inputs stay far below the socket's buffer, so one write takes them all.
  if (size > 2 && send(fds[1], data + 2, size - 2, MSG_NOSIGNAL) != static_cast<ssize_t>(size - 2)) abort();
  shutdown(fds[1], SHUT_WR);

  std::vector<char> buffer(room + 1, '\x5A');
  nox_SockTalkMsg_t record = {};
  if (form == 0) record.recvAlloc = 1;
  if (form == 1) {
    record.data = buffer.data();
    record.dataLen = static_cast<uint32_t>(room);
  }
  const int result = nox_SockTalkReceive(fds[0], &record);
  if (result != 0 && result != -2 && result != -3) abort();
  if (buffer[room] != '\x5A') abort();
  if (form == 0) {
    if (record.dataLen > NOX_SOCK_TALK_ALLOC_MAX) abort();
    if ((record.data != nullptr) != (result == 0 && record.dataLen > 0)) abort();
    free(record.data);
  } else if (record.dataLen > (form == 1 ? room : 0)) {
    abort();
  }
  close(fds[0]);
  close(fds[1]);
  return 0;
}
