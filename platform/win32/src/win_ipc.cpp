// Window messages between processes: a Unix-domain socket per process in the user's own folder
// of the machine root (0700), serving posted and sent messages for the process's windows.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "shm.h"
#include "win_local.h"
#include "win_wire.h"

namespace w32::win {

namespace {

using wire::FrameHeader;

// A stream socket may hand over fewer bytes than asked, so this loops until all have come. An end
// of stream in the middle counts as failure.
bool ReadFull(int fd, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteFull(int fd, const void* buf, size_t n) {
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would by
        // default end the process.
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Fills in magic, version and payload size itself, so callers set only the other fields. The size
// is in bytes: three UTF-16 units make 6. Callers keep the text within kMaxPayload, since
// ReadFrame refuses more.
bool WriteFrame(int fd, const FrameHeader& h, std::u16string_view text) {
    std::string bytes(sizeof h + text.size() * 2, '\0');
    FrameHeader copy = h;
    copy.magic = wire::kMagic;
    copy.version = wire::kVersion;
    copy.payloadBytes = static_cast<uint32_t>(text.size() * 2);
    std::memcpy(bytes.data(), &copy, sizeof copy);
    if (!text.empty()) std::memcpy(bytes.data() + sizeof copy, text.data(), text.size() * 2);
    return WriteFull(fd, bytes.data(), bytes.size());
}

// Reads one frame; false when the connection ended or the frame breaks the rules.
bool ReadFrame(int fd, FrameHeader* h, std::u16string* text) {
    if (!ReadFull(fd, h, sizeof *h)) return false;
    if (h->magic != wire::kMagic || h->version != wire::kVersion) return false;
    if (h->kind < wire::kPost || h->kind > wire::kReply) return false;
    // Checked before the string is allocated, so a bad size can't ask for a huge buffer. An odd
    // count can't be whole UTF-16 units.
    if (h->payloadBytes > wire::kMaxPayload || (h->payloadBytes & 1)) return false;
    text->assign(h->payloadBytes / 2, u'\0');
    return h->payloadBytes == 0 || ReadFull(fd, text->data(), h->payloadBytes);
}

// Returns the folder for the sockets, or an empty string, which SocketPath passes on and which
// leaves the process without messages from others. The results of the first two mkdir calls are
// ignored because the last one fails if the path above it is unusable.
std::string UserFolder() {
    const std::string users = MachineRoot() + "/users";
    ::mkdir(users.c_str(), 0755);
    const std::string mine = users + "/" + std::to_string(::geteuid());
    ::mkdir(mine.c_str(), 0700);
    const std::string folder = mine + "/windows";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    struct stat sb {};
    // lstat doesn't follow a symbolic link, so a link in the folder's place is refused, as is a
    // folder of another user.
    if (::lstat(folder.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != ::geteuid()) return std::string();
    if ((sb.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
    return folder;
}

// Returns a connected descriptor that the caller must close, or -1.
int Connect(pid_t pid) {
    const std::string path = SocketPath(pid);
    sockaddr_un addr{};
    // The path and its terminating null must both fit: with the 108 bytes that Linux gives
    // sun_path, 107 characters are the most.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One connection of another process to ours.
struct Connection {
    int fd;
    // Answers may be written from different threads, and frames must not mix on the stream.
    std::mutex writeLock;
    // Serve and each unanswered message share ownership, so the descriptor closes only with the
    // last of them. Closing earlier could let a late reply go to an unrelated file that got the
    // same number.
    ~Connection() { ::close(fd); }
};

// The result travels in lParam. A nonzero status makes the waiting SendRemote fail with that value
// as its last error.
void Reply(const std::shared_ptr<Connection>& c, const FrameHeader& request, LRESULT result, DWORD status,
           std::u16string_view text) {
    FrameHeader h{};
    h.kind = wire::kReply;
    h.hwnd = request.hwnd;
    h.message = request.message;
    h.lParam = static_cast<uint64_t>(result);
    h.status = status;
    std::lock_guard<std::mutex> guard(c->writeLock);
    WriteFrame(c->fd, h, text);
}

void HandlePost(const FrameHeader& h, std::u16string text) {
    auto w = Local(ToHwnd(h.hwnd));
    // A post has no reply, so one for a vanished window is dropped silently.
    if (!w) return;
    Posted p;
    p.hwnd = w->hwnd;
    p.message = h.message;
    p.wParam = static_cast<WPARAM>(h.wParam);
    p.lParam = static_cast<LPARAM>(h.lParam);
    // Checked before the cast; an Apply value above EndDialog would be dropped here.
    if (h.extra > static_cast<uint32_t>(Apply::EndDialog)) return;
    p.apply = static_cast<Apply>(h.extra);
    if (p.apply == Apply::Text) p.text = std::move(text);
    std::copy(h.pos, h.pos + 5, p.pos);
    PostLocal(w->tid, std::move(p));
}

// Queues the message for the window's thread and returns without waiting; the answer goes out
// later through the callback. Each path has to reply, or the sender waits until its timeout.
void HandleSend(const std::shared_ptr<Connection>& c, const FrameHeader& h, std::u16string text) {
    auto w = Local(ToHwnd(h.hwnd));
    auto q = w ? QueueOf(w->tid) : nullptr;
    if (!w || !q || h.extra > wire::kTextOutUnsized) {
        Reply(c, h, 0, ERROR_INVALID_WINDOW_HANDLE, {});
        return;
    }
    auto m = std::make_shared<SentMessage>();
    m->hwnd = w->hwnd;
    m->message = h.message;
    m->wParam = static_cast<WPARAM>(h.wParam);
    m->lParam = static_cast<LPARAM>(h.lParam);
    const uint32_t kind = h.extra;
    switch (kind) {
        case wire::kTextIn:
            m->textIn = std::move(text);
            // A pointer of the sender means nothing in this process, so lParam is aimed at a copy
            // that lives as long as the message.
            m->lParam = reinterpret_cast<LPARAM>(m->textIn.c_str());
            break;
        case wire::kTextOutSized:
            // One unit more than the window is told of: a size of 10 allocates 11 and passes on
            // 10. The cap keeps the sender's number from deciding the allocation and lets the
            // reply fit into a frame.
            m->outBuffer.assign(std::min<uint64_t>(h.wParam, wire::kMaxPayload / 2) + 1, u'\0');
            m->wParam = m->outBuffer.size() - 1;
            m->lParam = reinterpret_cast<LPARAM>(m->outBuffer.data());
            break;
        case wire::kTextOutUnsized:
            m->outBuffer.assign(wire::kMaxPayload / 2, u'\0');
            m->lParam = reinterpret_cast<LPARAM>(m->outBuffer.data());
            break;
        default:
            break;
    }
    const FrameHeader request = h;
    // Captures copies, because `h` refers to a variable in Serve's loop that is gone by the time
    // the window answers.
    m->answer = [c, request, kind](SentMessage& sent) {
        if (sent.failed) {
            Reply(c, request, 0, ERROR_INVALID_WINDOW_HANDLE, {});
            return;
        }
        std::u16string_view out;
        if (kind == wire::kTextOutSized || kind == wire::kTextOutUnsized) {
            // Forces an end, since the view below is measured up to the first null.
            sent.outBuffer.back() = 0;
            out = std::u16string_view(sent.outBuffer.data());
        }
        Reply(c, request, sent.result, 0, out);
    };
    {
        std::lock_guard<std::mutex> guard(q->lock);
        // Tested under the queue's lock, so that a message isn't added to a queue already marked
        // as ended. Resetting `m` marks it as handed over; if it is still set, the sender gets an
        // error instead.
        if (q->alive) {
            q->incoming.push_back(m);
            m.reset();
        }
    }
    if (m) Reply(c, h, 0, ERROR_INVALID_WINDOW_HANDLE, {});
    else q->Wake();
}

// Reads the frames of one connection until it ends or breaks the rules.
void Serve(int fd) {
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    for (;;) {
        FrameHeader h{};
        std::u16string text;
        if (!ReadFrame(fd, &h, &text)) break;
        // An exception that left the thread's function would terminate the process; here it ends
        // just this connection.
        try {
            if (h.kind == wire::kPost) HandlePost(h, std::move(text));
            else if (h.kind == wire::kSend) HandleSend(c, h, std::move(text));
            else break;  // no replies are expected here
        } catch (...) {
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
}

void Listen(int server) {
    for (;;) {
        int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                // With no descriptors left, accept fails at once while the connection stays
                // pending, so a pause of 10 ms avoids a busy loop.
                if (errno == EMFILE || errno == ENFILE) ::usleep(10000);
                continue;
            }
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        // The kernel reports the peer's user; connections from other users are closed unread.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        try {
            // A thread for each connection keeps a slow one from holding up the rest. Serve takes
            // over the descriptor; if the thread can't start, it is closed here.
            std::thread(Serve, fd).detach();
        } catch (...) {
            ::close(fd);
        }
    }
}

std::mutex g_postLock;
// Open connections for posts, guarded by g_postLock. The key joins the pid with the process start,
// so a new process with a reused pid doesn't match an old entry. The map is never destroyed, so
// threads still posting during exit can use it.
std::map<std::pair<pid_t, uint64_t>, int>& PostConnections() {
    static auto* connections = new std::map<std::pair<pid_t, uint64_t>, int>;
    return *connections;
}

// The pid the listener was started for rather than a flag, so state copied into a process with
// another pid doesn't pass for a running listener.
pid_t g_listenerPid = 0;
std::mutex g_listenerLock;

}  // namespace

std::string SocketPath(pid_t pid) {
    // Worked out once; an empty result from a failure is kept as well.
    static const std::string folder = UserFolder();
    if (folder.empty()) return std::string();
    return folder + "/" + std::to_string(pid) + ".sock";
}

// Can be called repeatedly: it returns at once when the listener runs, and a failed start leaves
// g_listenerPid alone so that the next call tries again.
void StartListener() {
    std::lock_guard<std::mutex> guard(g_listenerLock);
    const pid_t pid = kern::CurrentPid();
    if (g_listenerPid == pid) return;
    const std::string path = SocketPath(pid);
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(path.c_str());  // left behind by an ended process of the same number
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return;
    }
    try {
        std::thread(Listen, fd).detach();
    } catch (...) {
        ::close(fd);
        return;
    }
    g_listenerPid = pid;
}

// True means that the frame was written to the socket, not that the window got it. One connection
// per target process is reused, and a single thread reads it there, which keeps posts in order.
bool PostRemote(const SharedWindow& target, const Posted& message) {
    if (target.uid != ::geteuid()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    FrameHeader h{};
    h.kind = wire::kPost;
    h.hwnd = target.handle;
    h.message = message.message;
    h.wParam = static_cast<uint64_t>(message.wParam);
    h.lParam = static_cast<uint64_t>(message.lParam);
    h.extra = static_cast<uint32_t>(message.apply);
    std::copy(message.pos, message.pos + 5, h.pos);
    if (message.text.size() * 2 > wire::kMaxPayload) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> guard(g_postLock);
    const auto key = std::make_pair(static_cast<pid_t>(target.pid), target.processStart);
    // A kept connection may have been closed by the other side. The first failed write discards it
    // and the second round connects afresh; a failed connect ends the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = PostConnections().find(key);
        int fd = it == PostConnections().end() ? -1 : it->second;
        if (fd < 0) {
            fd = Connect(target.pid);
            if (fd < 0) break;
            PostConnections()[key] = fd;
        }
        if (WriteFrame(fd, h, message.text)) return true;
        ::close(fd);
        PostConnections().erase(key);
    }
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

// Uses a connection of its own for each call, so the only frame to expect on it is the reply. `ok`
// tells a real result of 0 from a failure.
LRESULT SendRemote(const SharedWindow& target, UINT msg, WPARAM wp, LPARAM lp, bool* ok, DWORD timeoutMs) {
    *ok = false;
    if (target.uid != ::geteuid()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    const TextArg arg = TextArgument(target, msg, wp, lp);
    if (arg == TextArg::Refused) {
        ::SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return 0;
    }
    FrameHeader h{};
    h.kind = wire::kSend;
    h.hwnd = target.handle;
    h.message = msg;
    h.wParam = static_cast<uint64_t>(wp);
    h.lParam = static_cast<uint64_t>(lp);
    std::u16string_view text;
    switch (arg) {
        case TextArg::In:
            h.extra = wire::kTextIn;
            h.lParam = 0;
            if (lp) text = std::u16string_view(reinterpret_cast<const char16_t*>(lp));
            break;
        case TextArg::OutSized:
            h.extra = wire::kTextOutSized;
            h.lParam = 0;
            // With no room for even a terminating null there is nothing to ask for; `ok` stays
            // false and no error is set.
            if (!lp || wp == 0) return 0;
            break;
        case TextArg::OutUnsized:
            h.extra = wire::kTextOutUnsized;
            h.lParam = 0;
            if (!lp) return 0;
            break;
        default:
            break;
    }
    if (text.size() * 2 > wire::kMaxPayload) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int fd = Connect(target.pid);
    if (fd < 0 || !WriteFrame(fd, h, text)) {
        if (fd >= 0) ::close(fd);
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    auto self = CurrentQueue();
    const uint64_t deadline = timeoutMs == INFINITE ? UINT64_MAX : NowMs() + timeoutMs;
    for (;;) {
        // While waiting, the thread keeps answering messages sent to its own windows. Without
        // this, two threads sending to each other would both wait forever.
        ServeSent(*self);
        const uint64_t now = NowMs();
        // Giving up doesn't withdraw the message: the window may still handle it, and its late
        // reply finds the connection closed.
        if (now >= deadline) {
            ::close(fd);
            ::SetLastError(ERROR_TIMEOUT);
            return 0;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {self->Fd(), POLLIN, 0}};
        // Capped at 2^30 ms, about 12 days, to fit poll's int; the loop then works out the rest
        // anew.
        const int wait = deadline == UINT64_MAX ? -1 : static_cast<int>(std::min<uint64_t>(deadline - now, 1u << 30));
        int r = ::poll(p, 2, wait);
        if (r < 0 && errno != EINTR) break;
        // Drained before the loop comes back to ServeSent, so messages are looked for after the
        // wake-up is consumed.
        if (p[1].revents) self->Drain();
        if (p[0].revents) {
            FrameHeader reply{};
            std::u16string out;
            if (!ReadFrame(fd, &reply, &out) || reply.kind != wire::kReply) break;
            ::close(fd);
            if (reply.status != 0) {
                ::SetLastError(reply.status);
                return 0;
            }
            if (arg == TextArg::OutSized || arg == TextArg::OutUnsized) {
                auto* buf = reinterpret_cast<char16_t*>(lp);
                size_t n = out.size();
                // Leaves room for the null: with a size of 10 and 25 units received, 9 are copied
                // and buf[9] ends them. The size is at least 1 here, as zero returned earlier. An
                // unsized buffer must hold whatever comes.
                if (arg == TextArg::OutSized) n = std::min(n, static_cast<size_t>(wp) - 1);
                std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), buf);
                buf[n] = 0;
            }
            *ok = true;
            return static_cast<LRESULT>(reply.lParam);
        }
    }
    // The connection ended before an answer: the owner is gone.
    ::close(fd);
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

}  // namespace w32::win
