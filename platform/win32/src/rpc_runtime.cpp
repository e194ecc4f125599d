// Local RPC: endpoints as Unix stream sockets in the user's own folder, one connection per
// binding handle, a frame per call and per answer (rpc_frame.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "platform/bytes/BinaryReader.h"
#include "platform/bytes/BinaryWriter.h"
#include "platform/bytes/ByteOrder.h"
#include "rpc.h"
#include "rpc_frame.h"

namespace w32 {
namespace {

namespace frame = rpc_frame;
using w32bytes::BinaryWriter;
using w32bytes::LoadLE;
using w32bytes::StoreLE;

// A frame that breaks the protocol: its connection ends.
struct Malformed {};

using Clock = std::chrono::steady_clock;

struct ServerConnection;

}  // namespace
}  // namespace w32

// What a call reads (the answer on the client, the arguments on the server) and what it writes.
struct _W32_RPC_MESSAGE {
    std::vector<uint8_t> in;
    w32bytes::BinaryReader reader{{}};  // over in, once it holds a body (Receive)
    std::vector<uint8_t> out;
    w32::ServerConnection* server = nullptr;  // the connection a server-side call came on
    uint64_t lastContext = 0;                 // the context handle it read last
};

namespace w32 {
namespace {

[[noreturn]] void Raise(RPC_STATUS status) {
    throw RpcException{status};
}

// A body that holds only a status: an answer without results, or a refusal.
std::vector<uint8_t> StatusBody(RPC_STATUS status) {
    std::vector<uint8_t> body(frame::answer::kResults);
    StoreLE(body.data() + frame::answer::kStatus.offset, uint32_t(status));
    return body;
}

void StoreUuid(uint8_t* at, const GUID& g) {
    StoreLE(at + frame::uuid::kData1.offset, uint32_t(g.Data1));
    StoreLE(at + frame::uuid::kData2.offset, uint16_t(g.Data2));
    StoreLE(at + frame::uuid::kData3.offset, uint16_t(g.Data3));
    std::memcpy(at + frame::uuid::kData4.offset, g.Data4, frame::uuid::kData4.size);
}
GUID LoadUuid(const uint8_t* at) {
    GUID g;
    g.Data1 = LoadLE<uint32_t>(at + frame::uuid::kData1.offset);
    g.Data2 = LoadLE<uint16_t>(at + frame::uuid::kData2.offset);
    g.Data3 = LoadLE<uint16_t>(at + frame::uuid::kData3.offset);
    std::memcpy(g.Data4, at + frame::uuid::kData4.offset, frame::uuid::kData4.size);
    return g;
}

// A received body becomes what the message reads, from its start.
void Receive(W32_RPC_MESSAGE* m, std::vector<uint8_t>& body) {
    m->in.swap(body);
    m->reader = w32bytes::BinaryReader(m->in);
}

// Reading a message; running past its end is malformed data.
const uint8_t* Take(W32_RPC_MESSAGE* m, size_t n) {
    const uint8_t* p = m->reader.Take(n);
    if (!p) throw Malformed{};
    return p;
}
template <class T>
T TakeLE(W32_RPC_MESSAGE* m) {
    return LoadLE<T>(Take(m, sizeof(T)));
}

// The time a client has to send a call frame whole, once it has begun it, and to take an answer
// whole: W32_RPC_FRAME_TIME_LIMIT_MS, or the positive number of milliseconds its environment
// variable gives.
Clock::duration FrameTimeLimit() {
    static const Clock::duration limit = [] {
        const char* text = std::getenv("W32_RPC_FRAME_TIME_LIMIT_MS");
        char* end = nullptr;
        const long long ms = text ? std::strtoll(text, &end, 10) : 0;
        const bool given = text && *text && end && *end == '\0' && ms > 0 && ms <= 24LL * 3600 * 1000;
        return Clock::duration(std::chrono::milliseconds(given ? ms : W32_RPC_FRAME_TIME_LIMIT_MS));
    }();
    return limit;
}

// Waits until the socket is ready for the events (or has an error or hang-up for the next call to
// tell); false once the deadline has passed. No deadline: waits as long as it takes.
bool WaitReady(int fd, short events, const Clock::time_point* deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            timeout = left > 60000 ? 60000 : int(left);
        }
        pollfd ready{fd, events, 0};
        const int n = ::poll(&ready, 1, timeout);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Whole writes and reads on a stream socket; false when the peer is gone or the deadline (if
// any) passes first.
bool SendAll(int fd, const std::vector<uint8_t>& bytes, const Clock::time_point* deadline = nullptr) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLOUT, deadline)) return false;
            continue;
        }
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}
bool RecvAll(int fd, void* p, size_t size, const Clock::time_point* deadline = nullptr) {
    size_t done = 0;
    while (done < size) {
        if (deadline && !WaitReady(fd, POLLIN, deadline)) return false;
        ssize_t n = ::recv(fd, static_cast<uint8_t*>(p) + done, size - done, deadline ? MSG_DONTWAIT : 0);
        if (n < 0 && (errno == EINTR || (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)))) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}
// One frame's body; false on a closed peer or a length past the limit. With timed: once its first
// byte has come, the frame must be whole within the frame time limit (the server's reading of a
// client, which may begin a call and never end it).
bool RecvFrame(int fd, std::vector<uint8_t>* body, bool timed = false) {
    uint8_t len[frame::kLength.size];
    if (!RecvAll(fd, len, 1)) return false;
    const Clock::time_point deadline = timed ? Clock::now() + FrameTimeLimit() : Clock::time_point();
    const Clock::time_point* bound = timed ? &deadline : nullptr;
    if (!RecvAll(fd, len + 1, sizeof len - 1, bound)) return false;
    const uint32_t n = LoadLE<uint32_t>(len);
    if (n > W32_RPC_MAX_FRAME) return false;
    body->resize(n);
    return RecvAll(fd, body->data(), n, bound);
}
// With a deadline, the frame must be taken whole by then (the server's answer to a client, which
// may never read it).
bool SendFrame(int fd, const std::vector<uint8_t>& body, const Clock::time_point* deadline = nullptr) {
    if (body.size() > W32_RPC_MAX_FRAME) return false;
    std::vector<uint8_t> out;
    out.reserve(frame::kBody + body.size());
    BinaryWriter(out).Write(uint32_t(body.size())).WriteBytes(body.data(), body.size());
    return SendAll(fd, out, deadline);
}
// The server's frames to a client: taken whole within the frame time limit.
bool SendTimedFrame(int fd, const std::vector<uint8_t>& body) {
    const Clock::time_point deadline = Clock::now() + FrameTimeLimit();
    return SendFrame(fd, body, &deadline);
}

uid_t PeerUid(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return uid_t(-1);
    return cred.uid;
}

bool ValidEndpoint(const std::string& name) {
    if (name.empty() || name.size() > W32_RPC_MAX_ENDPOINT) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '{' ||
                  c == '}' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string RpcFolder() {
    return MachineRoot() + "/users/" + std::to_string(::geteuid()) + "/rpc";
}

// The user's endpoint folder, opened (O_PATH) after checking that it is this user's own
// folder and closed to everyone else. Server: made when missing. -1 and *status otherwise.
int OpenFolder(bool create, RPC_STATUS* status) {
    const std::string users = MachineRoot() + "/users";
    const std::string mine = users + "/" + std::to_string(::geteuid());
    const std::string rpc = mine + "/rpc";
    if (create) {
        ::mkdir(users.c_str(), 0755);
        ::mkdir(mine.c_str(), 0700);
        ::mkdir(rpc.c_str(), 0700);
    }
    int fd = ::open(rpc.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *status = errno == ENOENT ? RPC_S_SERVER_UNAVAILABLE : RPC_S_ACCESS_DENIED;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        *status = RPC_S_ACCESS_DENIED;
        return -1;
    }
    return fd;
}

// The socket address of an endpoint in the folder: its full path when it fits, else the
// folder's descriptor path, which is always short.
bool EndpointAddress(int folder, const std::string& name, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::string path = RpcFolder() + "/" + name;
    if (path.size() >= sizeof addr->sun_path) path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size());
    return true;
}

// --- server ---------------------------------------------------------------------------------

struct ServerContext {
    void* state;
    W32_RPC_RUNDOWN rundown;
};

struct ServerConnection {
    int fd = -1;
    uint64_t nextContext = 1;
    std::map<uint64_t, ServerContext> contexts;
};

class Server {
public:
    static Server& Get() {
        static Server* server = new Server;  // lives to the end; threads may still use it
        return *server;
    }

    RPC_STATUS UseEndpoint(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (endpoints_.count(name)) return RPC_S_DUPLICATE_ENDPOINT;
        RPC_STATUS status = RPC_S_OK;
        int folder = OpenFolder(true, &status);
        if (folder < 0) return status;
        sockaddr_un addr;
        if (!EndpointAddress(folder, name, &addr)) {
            ::close(folder);
            return RPC_S_INVALID_ENDPOINT_FORMAT;
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ::close(folder);
            return RPC_S_OUT_OF_MEMORY;
        }
        // A socket file left by a server that is gone is replaced; a live one is not.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE) {
            int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            if (probe >= 0) ::close(probe);
            if (live) {
                ::close(fd);
                ::close(folder);
                return RPC_S_DUPLICATE_ENDPOINT;
            }
            ::unlinkat(folder, name.c_str(), 0);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(fd);
                ::close(folder);
                return RPC_S_ACCESS_DENIED;
            }
        }
        ::close(folder);
        if (::listen(fd, 64) != 0) {
            ::close(fd);
            return RPC_S_OUT_OF_MEMORY;
        }
        endpoints_[name] = fd;
        if (listening_) StartAccepting(name, fd);
        return RPC_S_OK;
    }

    RPC_STATUS Register(RPC_IF_HANDLE iface) {
        if (!iface || (!iface->Routines && iface->ProcedureCount)) return RPC_S_INVALID_ARG;
        std::lock_guard<std::mutex> lock(mutex_);
        for (RPC_IF_HANDLE known : interfaces_)
            if (std::memcmp(&known->InterfaceId, &iface->InterfaceId, sizeof(GUID)) == 0 &&
                known->MajorVersion == iface->MajorVersion)
                return known == iface ? RPC_S_OK : RPC_S_ALREADY_REGISTERED;
        interfaces_.push_back(iface);
        return RPC_S_OK;
    }

    RPC_STATUS Unregister(RPC_IF_HANDLE iface) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!iface) {
            interfaces_.clear();
            return RPC_S_OK;
        }
        for (auto it = interfaces_.begin(); it != interfaces_.end(); ++it)
            if (*it == iface) {
                interfaces_.erase(it);
                return RPC_S_OK;
            }
        return RPC_S_UNKNOWN_IF;
    }

    RPC_STATUS Listen(UINT maxCalls, bool dontWait) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (listening_) return RPC_S_ALREADY_LISTENING;
        if (endpoints_.empty()) return RPC_S_NO_PROTSEQS_REGISTERED;
        listening_ = true;
        maxCalls_ = maxCalls == 0 ? 1 : maxCalls;
        for (auto& [name, fd] : endpoints_) StartAccepting(name, fd);
        if (dontWait) return RPC_S_OK;
        // Returns once listening has stopped and every call in progress then has been answered.
        changed_.wait(lock, [this] { return !listening_ && acceptors_ == 0 && connections_.empty(); });
        return RPC_S_OK;
    }

    RPC_STATUS Stop() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!listening_) return RPC_S_NOT_LISTENING;
        listening_ = false;
        RPC_STATUS status = RPC_S_OK;
        int folder = OpenFolder(false, &status);
        for (auto& [name, fd] : endpoints_) {
            ::shutdown(fd, SHUT_RDWR);
            if (folder >= 0) ::unlinkat(folder, name.c_str(), 0);
        }
        if (folder >= 0) ::close(folder);
        // Connections waiting for a call end now; a call in progress is answered first, and its
        // connection ends after the answer.
        for (int fd : connections_)
            if (!busy_.count(fd)) ::shutdown(fd, SHUT_RDWR);
        changed_.notify_all();
        // Waits for the accepting threads (they close the endpoints) and, unless called from a
        // procedure, for the connections to run down.
        changed_.wait(lock, [this] { return acceptors_ == 0 && (inCall_ || connections_.empty()); });
        endpoints_.clear();
        return RPC_S_OK;
    }

    bool Listening() {
        std::lock_guard<std::mutex> lock(mutex_);
        return listening_;
    }

private:
    void StartAccepting(const std::string& name, int fd) {
        ++acceptors_;
        std::thread([this, name, fd] { Accept(fd); }).detach();
    }

    void Accept(int listenFd) {
        for (;;) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            std::unique_lock<std::mutex> lock(mutex_);
            if (!listening_) {
                if (fd >= 0) ::close(fd);
                break;
            }
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                break;
            }
            // Past the bound the connection is told so and closed. A new connection's buffer
            // takes the few bytes at once, so nothing here waits on the client.
            if (connections_.size() >= W32_RPC_MAX_CONNECTIONS) {
                const Clock::time_point now = Clock::now();
                SendFrame(fd, StatusBody(RPC_S_SERVER_TOO_BUSY), &now);
                ::close(fd);
                continue;
            }
            connections_.insert(fd);
            std::thread([this, fd] { Serve(fd); }).detach();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ::close(listenFd);
        --acceptors_;
        changed_.notify_all();
    }

    // One client's connection: its calls in order, then the rundown of its contexts.
    void Serve(int fd) {
        ServerConnection conn;
        conn.fd = fd;
        if (PeerUid(fd) != ::geteuid()) {
            SendTimedFrame(fd, StatusBody(RPC_S_ACCESS_DENIED));
        } else {
            std::vector<uint8_t> body;
            while (RecvFrame(fd, &body, true)) {
                {
                    // A call that comes once listening has stopped is not run.
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (!listening_) break;
                    busy_.insert(fd);
                }
                const bool more = Answer(&conn, body);
                std::lock_guard<std::mutex> lock(mutex_);
                busy_.erase(fd);
                if (!more || !listening_) break;
            }
        }
        for (auto& [id, ctx] : conn.contexts)
            if (ctx.rundown) ctx.rundown(ctx.state);
        std::lock_guard<std::mutex> lock(mutex_);
        ::close(fd);
        connections_.erase(fd);
        changed_.notify_all();
    }

    // Runs one call and sends its answer; false ends the connection.
    bool Answer(ServerConnection* conn, std::vector<uint8_t>& body) {
        W32_RPC_MESSAGE msg;
        Receive(&msg, body);
        msg.server = conn;
        try {
            const uint32_t kind = TakeLE<uint32_t>(&msg);
            if (kind == frame::kKindPing)
                return SendTimedFrame(conn->fd, StatusBody(Listening() ? RPC_S_OK : RPC_S_NOT_LISTENING));
            if (kind != frame::kKindCall) return false;
            // The rest of the head, then its fields read in place by their offsets.
            static_assert(frame::call::kKind.offset == 0, "the kind comes first");
            Take(&msg, frame::call::kArguments - frame::call::kKind.End());
            const uint8_t* head = msg.in.data();
            const GUID id = LoadUuid(head + frame::call::kInterface.offset);
            const uint16_t major = LoadLE<uint16_t>(head + frame::call::kMajor.offset);
            const uint16_t minor = LoadLE<uint16_t>(head + frame::call::kMinor.offset);
            const uint32_t proc = LoadLE<uint32_t>(head + frame::call::kProcedure.offset);
            W32_RPC_SERVER_ROUTINE routine = nullptr;
            RPC_STATUS status = Find(id, major, minor, proc, &routine);
            if (status == RPC_S_OK) status = Run(routine, &msg);
            if (status == RPC_X_BAD_STUB_DATA) return false;
            std::vector<uint8_t> reply = StatusBody(status);
            if (status == RPC_S_OK) BinaryWriter(reply).WriteBytes(msg.out.data(), msg.out.size());
            // A forged context handle gets its fault, then the connection ends.
            return SendTimedFrame(conn->fd, reply) && status != RPC_X_SS_CONTEXT_MISMATCH;
        } catch (const Malformed&) {
            return false;
        }
    }

    RPC_STATUS Find(const GUID& id, uint16_t major, uint16_t minor, uint32_t proc, W32_RPC_SERVER_ROUTINE* routine) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (RPC_IF_HANDLE iface : interfaces_) {
            if (std::memcmp(&iface->InterfaceId, &id, sizeof id) != 0 || iface->MajorVersion != major ||
                iface->MinorVersion < minor)
                continue;
            if (proc >= iface->ProcedureCount) return RPC_S_PROCNUM_OUT_OF_RANGE;
            *routine = iface->Routines[proc];
            return RPC_S_OK;
        }
        return RPC_S_UNKNOWN_IF;
    }

    // The procedure, within the bound of concurrent calls.
    RPC_STATUS Run(W32_RPC_SERVER_ROUTINE routine, W32_RPC_MESSAGE* msg) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return running_ < maxCalls_; });
            ++running_;
        }
        RPC_STATUS status = RPC_S_OK;
        inCall_ = true;
        try {
            routine(msg);
            if (msg->out.size() + 4 > W32_RPC_MAX_FRAME) status = RPC_S_CALL_FAILED;
        } catch (const RpcException& e) {
            status = e.status;
        } catch (const Malformed&) {
            status = RPC_X_BAD_STUB_DATA;
        } catch (...) {
            status = RPC_S_CALL_FAILED;
        }
        inCall_ = false;
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        changed_.notify_all();
        return status;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> endpoints_;
    std::vector<RPC_IF_HANDLE> interfaces_;
    std::set<int> connections_;
    std::set<int> busy_;  // connections whose call is running or being answered
    bool listening_ = false;
    UINT maxCalls_ = 1;
    UINT running_ = 0;
    int acceptors_ = 0;
    static thread_local bool inCall_;
};

thread_local bool Server::inCall_ = false;

// --- client ---------------------------------------------------------------------------------

// A binding handle: the endpoint and its one connection, made at first use and dropped when
// a call fails on it.
struct Binding {
    std::string endpoint;
    std::mutex mutex;
    int fd = -1;

    ~Binding() {
        if (fd >= 0) ::close(fd);
    }
};

struct ClientContext {
    Binding* binding;
    uint64_t id;
};

// A checked connection: the folder is this user's own and closed to others, the socket is
// this user's, and the process at the other end runs as this user. Nothing is sent before.
int Connect(const std::string& endpoint, RPC_STATUS* status) {
    int folder = OpenFolder(false, status);
    if (folder < 0) return -1;
    struct stat st;
    if (::fstatat(folder, endpoint.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *status = errno == ENOENT ? RPC_S_SERVER_UNAVAILABLE : RPC_S_ACCESS_DENIED;
        ::close(folder);
        return -1;
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        *status = RPC_S_ACCESS_DENIED;
        ::close(folder);
        return -1;
    }
    sockaddr_un addr;
    bool fits = EndpointAddress(folder, endpoint, &addr);
    int fd = fits ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *status = RPC_S_SERVER_UNAVAILABLE;
        if (fd >= 0) ::close(fd);
        ::close(folder);
        return -1;
    }
    ::close(folder);
    if (PeerUid(fd) != ::geteuid()) {
        *status = RPC_S_ACCESS_DENIED;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends a frame and reads its answer; the answer's status (or the failure's) is returned and
// the results are left in *results.
RPC_STATUS Exchange(int fd, const std::vector<uint8_t>& request, W32_RPC_MESSAGE* results) {
    // A server that refused the connection (too busy, another user's) said why and closed it,
    // perhaps before the call went: the refusal is still there to read.
    const bool sent = SendFrame(fd, request);
    if (!sent && errno != EPIPE && errno != ECONNRESET) return RPC_S_CALL_FAILED;
    std::vector<uint8_t> body;
    if (!RecvFrame(fd, &body) || body.size() < frame::answer::kResults) return RPC_S_CALL_FAILED;
    Receive(results, body);
    static_assert(frame::answer::kStatus.offset == 0, "the status comes first");
    const RPC_STATUS status = RPC_STATUS(TakeLE<uint32_t>(results));
    return !sent && status == RPC_S_OK ? RPC_S_CALL_FAILED : status;
}

}  // namespace
}  // namespace w32

using namespace w32;

extern "C" {

void* WINAPI midl_user_allocate(size_t Size) {
    return std::malloc(Size);
}

void WINAPI midl_user_free(void* Pointer) {
    std::free(Pointer);
}

void WINAPI RpcRaiseException(RPC_STATUS Status) {
    Raise(Status);
}

RPC_STATUS WINAPI RpcServerUseProtseqEpW(RPC_WSTR Protseq, UINT, RPC_WSTR Endpoint, void*) {
    if (!Protseq || !Endpoint) return RPC_S_INVALID_ARG;
    if (ToUtf8(Protseq) != "ncalrpc") return RPC_S_PROTSEQ_NOT_SUPPORTED;
    std::string name = ToUtf8(Endpoint);
    if (!ValidEndpoint(name)) return RPC_S_INVALID_ENDPOINT_FORMAT;
    return Server::Get().UseEndpoint(name);
}

RPC_STATUS WINAPI RpcServerRegisterIf(RPC_IF_HANDLE IfSpec, UUID*, RPC_MGR_EPV*) {
    return Server::Get().Register(IfSpec);
}

RPC_STATUS WINAPI RpcServerUnregisterIf(RPC_IF_HANDLE IfSpec, UUID*, UINT) {
    return Server::Get().Unregister(IfSpec);
}

RPC_STATUS WINAPI RpcServerListen(UINT, UINT MaxCalls, UINT DontWait) {
    return Server::Get().Listen(MaxCalls, DontWait != 0);
}

RPC_STATUS WINAPI RpcMgmtStopServerListening(RPC_BINDING_HANDLE Binding) {
    if (Binding) return RPC_S_INVALID_BINDING;
    return Server::Get().Stop();
}

RPC_STATUS WINAPI RpcStringBindingComposeW(RPC_WSTR ObjUuid, RPC_WSTR ProtSeq, RPC_WSTR NetworkAddr,
                                           RPC_WSTR Endpoint, RPC_WSTR Options, RPC_WSTR* StringBinding) {
    if (!StringBinding) return RPC_S_INVALID_ARG;
    std::u16string text;
    auto add = [&text](RPC_WSTR s) {
        if (s) text += std::u16string(reinterpret_cast<const char16_t*>(s), WLen(s));
    };
    if (ObjUuid && *ObjUuid) {
        add(ObjUuid);
        text += u'@';
    }
    add(ProtSeq);
    text += u':';
    add(NetworkAddr);
    if (Endpoint && *Endpoint) {
        text += u'[';
        add(Endpoint);
        if (Options && *Options) {
            text += u',';
            add(Options);
        }
        text += u']';
    }
    auto* out = static_cast<WCHAR*>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
    if (!out) return RPC_S_OUT_OF_MEMORY;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    *StringBinding = out;
    return RPC_S_OK;
}

RPC_STATUS WINAPI RpcBindingFromStringBindingW(RPC_WSTR StringBinding, RPC_BINDING_HANDLE* Binding) {
    if (!StringBinding || !Binding) return RPC_S_INVALID_ARG;
    *Binding = nullptr;
    std::string text = ToUtf8(StringBinding);
    size_t at = text.find('@');
    if (at != std::string::npos) text.erase(0, at + 1);
    size_t colon = text.find(':');
    if (colon == std::string::npos) return RPC_S_INVALID_STRING_BINDING;
    if (text.substr(0, colon) != "ncalrpc") return RPC_S_PROTSEQ_NOT_SUPPORTED;
    size_t open = text.find('[', colon);
    if (open == std::string::npos || text.back() != ']') return RPC_S_INVALID_STRING_BINDING;
    std::string endpoint = text.substr(open + 1, text.size() - open - 2);
    endpoint = endpoint.substr(0, endpoint.find(','));
    if (!ValidEndpoint(endpoint)) return RPC_S_INVALID_ENDPOINT_FORMAT;
    auto* binding = new (std::nothrow) w32::Binding;
    if (!binding) return RPC_S_OUT_OF_MEMORY;
    binding->endpoint = endpoint;
    *Binding = binding;
    return RPC_S_OK;
}

RPC_STATUS WINAPI RpcBindingFree(RPC_BINDING_HANDLE* Binding) {
    if (!Binding || !*Binding) return RPC_S_INVALID_BINDING;
    delete static_cast<w32::Binding*>(*Binding);
    *Binding = nullptr;
    return RPC_S_OK;
}

RPC_STATUS WINAPI RpcMgmtIsServerListening(RPC_BINDING_HANDLE Binding) {
    if (!Binding) return Server::Get().Listening() ? RPC_S_OK : RPC_S_NOT_LISTENING;
    // A connection of its own, so that a call in progress on the binding does not hold it up.
    RPC_STATUS status = RPC_S_OK;
    int fd = Connect(static_cast<w32::Binding*>(Binding)->endpoint, &status);
    if (fd < 0) return status == RPC_S_ACCESS_DENIED ? status : RPC_S_NOT_LISTENING;
    std::vector<uint8_t> ping;
    BinaryWriter(ping).Write(frame::kKindPing);
    W32_RPC_MESSAGE answer;
    status = Exchange(fd, ping, &answer);
    ::close(fd);
    return status == RPC_S_CALL_FAILED ? RPC_S_NOT_LISTENING : status;
}

W32_RPC_MESSAGE* WINAPI W32RpcNewCall(RPC_IF_HANDLE IfSpec, UINT Procedure) {
    if (!IfSpec) Raise(RPC_S_INVALID_ARG);
    auto* m = new W32_RPC_MESSAGE;
    m->out.resize(frame::call::kArguments);
    uint8_t* head = m->out.data();
    StoreLE(head + frame::call::kKind.offset, frame::kKindCall);
    StoreUuid(head + frame::call::kInterface.offset, IfSpec->InterfaceId);
    StoreLE(head + frame::call::kMajor.offset, uint16_t(IfSpec->MajorVersion));
    StoreLE(head + frame::call::kMinor.offset, uint16_t(IfSpec->MinorVersion));
    StoreLE(head + frame::call::kProcedure.offset, uint32_t(Procedure));
    return m;
}

void WINAPI W32RpcFreeMessage(W32_RPC_MESSAGE* Message) {
    delete Message;
}

void WINAPI W32RpcInvoke(RPC_BINDING_HANDLE Binding, W32_RPC_MESSAGE* Message) {
    if (!Binding) Raise(RPC_S_INVALID_BINDING);
    if (!Message || Message->out.size() < frame::call::kArguments) Raise(RPC_S_INVALID_ARG);
    if (Message->out.size() > W32_RPC_MAX_FRAME) Raise(RPC_X_BAD_STUB_DATA);
    auto* b = static_cast<w32::Binding*>(Binding);
    std::lock_guard<std::mutex> lock(b->mutex);
    if (b->fd < 0) {
        RPC_STATUS status = RPC_S_OK;
        b->fd = Connect(b->endpoint, &status);
        if (b->fd < 0) Raise(status);
    }
    RPC_STATUS status;
    try {
        status = Exchange(b->fd, Message->out, Message);
    } catch (const Malformed&) {
        status = RPC_S_PROTOCOL_ERROR;
    }
    // A failed or refused connection is not used again; a fault of a procedure leaves it.
    if (status == RPC_S_CALL_FAILED || status == RPC_S_PROTOCOL_ERROR || status == RPC_S_ACCESS_DENIED ||
        status == RPC_S_SERVER_TOO_BUSY || status == RPC_X_SS_CONTEXT_MISMATCH) {
        ::close(b->fd);
        b->fd = -1;
    }
    Message->out.clear();
    if (status != RPC_S_OK) Raise(status);
}

void WINAPI W32RpcPutLong(W32_RPC_MESSAGE* Message, LONG Value) { BinaryWriter(Message->out).Write(uint32_t(Value)); }

void WINAPI W32RpcPutHyper(W32_RPC_MESSAGE* Message, ULONGLONG Value) {
    BinaryWriter(Message->out).Write(uint64_t(Value));
}

void WINAPI W32RpcPutString(W32_RPC_MESSAGE* Message, const WCHAR* Value) {
    BinaryWriter out(Message->out);
    if (!Value) {
        out.Write(uint32_t(0));
        return;
    }
    size_t units = WLen(Value) + 1;
    if (units > W32_RPC_MAX_STRING) Raise(RPC_X_BAD_STUB_DATA);
    out.Write(uint32_t(units));
    for (size_t i = 0; i < units; ++i) out.Write(uint16_t(Value[i]));
}

void WINAPI W32RpcPutStringA(W32_RPC_MESSAGE* Message, const char* Value) {
    BinaryWriter out(Message->out);
    if (!Value) {
        out.Write(uint32_t(0));
        return;
    }
    size_t units = std::strlen(Value) + 1;
    if (units > W32_RPC_MAX_STRING) Raise(RPC_X_BAD_STUB_DATA);
    out.Write(uint32_t(units)).WriteBytes(Value, units);
}

// Reading raises RPC_X_BAD_STUB_DATA for data that breaks the format: on the server that
// ends the connection; on the client it fails the call.
LONG WINAPI W32RpcGetLong(W32_RPC_MESSAGE* Message) {
    try {
        return LONG(TakeLE<uint32_t>(Message));
    } catch (const Malformed&) {
        Raise(RPC_X_BAD_STUB_DATA);
    }
    return 0;
}

ULONGLONG WINAPI W32RpcGetHyper(W32_RPC_MESSAGE* Message) {
    try {
        return TakeLE<uint64_t>(Message);
    } catch (const Malformed&) {
        Raise(RPC_X_BAD_STUB_DATA);
    }
    return 0;
}

WCHAR* WINAPI W32RpcGetString(W32_RPC_MESSAGE* Message) {
    try {
        uint32_t units = TakeLE<uint32_t>(Message);
        if (units == 0) return nullptr;
        if (units > W32_RPC_MAX_STRING) throw Malformed{};
        const uint8_t* p = Take(Message, size_t(units) * 2);
        if (LoadLE<uint16_t>(p + 2 * (units - 1)) != 0) throw Malformed{};
        auto* s = static_cast<WCHAR*>(midl_user_allocate(size_t(units) * sizeof(WCHAR)));
        if (!s) Raise(RPC_S_OUT_OF_MEMORY);
        for (uint32_t i = 0; i < units; ++i) s[i] = WCHAR(LoadLE<uint16_t>(p + 2 * i));
        return s;
    } catch (const Malformed&) {
        Raise(RPC_X_BAD_STUB_DATA);
    }
    return nullptr;
}

char* WINAPI W32RpcGetStringA(W32_RPC_MESSAGE* Message) {
    try {
        uint32_t units = TakeLE<uint32_t>(Message);
        if (units == 0) return nullptr;
        if (units > W32_RPC_MAX_STRING) throw Malformed{};
        const uint8_t* p = Take(Message, units);
        if (p[units - 1] != 0) throw Malformed{};
        auto* s = static_cast<char*>(midl_user_allocate(units));
        if (!s) Raise(RPC_S_OUT_OF_MEMORY);
        std::memcpy(s, p, units);
        return s;
    } catch (const Malformed&) {
        Raise(RPC_X_BAD_STUB_DATA);
    }
    return nullptr;
}

void WINAPI W32RpcPutClientContext(W32_RPC_MESSAGE* Message, void* Context) {
    BinaryWriter(Message->out).Write(uint64_t(Context ? static_cast<ClientContext*>(Context)->id : 0));
}

void WINAPI W32RpcGetClientContext(W32_RPC_MESSAGE* Message, RPC_BINDING_HANDLE Binding, void** Context) {
    uint64_t id = W32RpcGetHyper(Message);
    auto* old = static_cast<ClientContext*>(*Context);
    if (id == 0) {
        delete old;
        *Context = nullptr;
    } else if (old) {
        old->id = id;
    } else {
        *Context = new ClientContext{static_cast<w32::Binding*>(Binding), id};
    }
}

RPC_STATUS WINAPI RpcSsDestroyClientContext(void** Context) {
    if (!Context) return RPC_S_INVALID_ARG;
    delete static_cast<ClientContext*>(*Context);
    *Context = nullptr;
    return RPC_S_OK;
}

RPC_BINDING_HANDLE WINAPI W32RpcContextBinding(void* Context) {
    if (!Context) Raise(RPC_X_SS_CONTEXT_MISMATCH);
    return static_cast<ClientContext*>(Context)->binding;
}

void* WINAPI W32RpcGetServerContext(W32_RPC_MESSAGE* Message) {
    uint64_t id = W32RpcGetHyper(Message);
    if (id == 0) return nullptr;
    ServerConnection* conn = Message->server;
    if (!conn) Raise(RPC_S_INVALID_ARG);
    auto it = conn->contexts.find(id);
    if (it == conn->contexts.end()) Raise(RPC_X_SS_CONTEXT_MISMATCH);
    Message->lastContext = id;
    return it->second.state;
}

void WINAPI W32RpcPutServerContext(W32_RPC_MESSAGE* Message, void* Context, W32_RPC_RUNDOWN Rundown) {
    ServerConnection* conn = Message->server;
    if (!conn) Raise(RPC_S_INVALID_ARG);
    uint64_t id = Message->lastContext;
    auto it = conn->contexts.find(id);
    // A state that is not the one the call came in with is a new handle.
    if (it == conn->contexts.end() || it->second.state != Context) id = 0;
    if (!Context) {
        if (Message->lastContext) conn->contexts.erase(Message->lastContext);
        BinaryWriter(Message->out).Write(uint64_t(0));
        return;
    }
    if (id == 0) {
        id = conn->nextContext++;
        conn->contexts[id] = ServerContext{Context, Rundown};
    }
    BinaryWriter(Message->out).Write(uint64_t(id));
}

}  // extern "C"
