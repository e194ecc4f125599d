// Sockets and the socket service.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_sock.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

int nox_SockOpenTCP(int bind, uint32_t address, uint32_t port) {
  NotAvailable("nox_SockOpenTCP");
  return -1;
}

int nox_SockConnectTCP(int socket, uint32_t address, uint32_t port) {
  NotAvailable("nox_SockConnectTCP");
  return -1;
}

int nox_SockSend(int socket, const void *data, int length) {
  NotAvailable("nox_SockSend");
  return 0;
}

int nox_SockReceive(int socket, void *buffer, int length) {
  NotAvailable("nox_SockReceive");
  return 0;
}

int nox_SockClose(int socket) {
  NotAvailable("nox_SockClose");
  return -1;
}

int nox_SockLock(void) {
  NotAvailable("nox_SockLock");
  return -1;
}

int nox_SockUnlock(void) {
  NotAvailable("nox_SockUnlock");
  return -1;
}

int nox_SockThreadUsingSockets(void *pointer, int flag) {
  NotAvailable("nox_SockThreadUsingSockets");
  return -1;
}

int sock_Init(int start) {
  NotAvailable("sock_Init");
  return -1;
}

int32_t _nox_TCPSockNewsProc(void *context, uint32_t newsType, const void *data) {
  NotAvailable("_nox_TCPSockNewsProc");
  return -1;
}

nox_SockService_t *nox_SockServiceCreate(const nox_SockServiceSetup_t *setup, uint32_t flags) {
  NotAvailable("nox_SockServiceCreate");
  return nullptr;
}

int nox_SockServiceDestroy(nox_SockService_t *service, int wait) {
  NotAvailable("nox_SockServiceDestroy");
  return -1;
}

nox_SockService_t *sock_Service_Create(sock_ServiceProc_t proc, void *arg, uint32_t address, uint32_t port) {
  NotAvailable("sock_Service_Create");
  return nullptr;
}

int sock_OpenFileForSend(const char *path) {
  NotAvailable("sock_OpenFileForSend");
  return -1;
}

int sock_SendFile(int socket, int fd, uint32_t offset, uint32_t count) {
  NotAvailable("sock_SendFile");
  return -1;
}

int sock_SendFd_Close(int fd) {
  NotAvailable("sock_SendFd_Close");
  return -1;
}
