#include "QTInitializator.h"

#include "win32.h"

#include <QApplication>
#include <QDir>
#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kDefaultLanguage = "en_us";

// The "Language" value under HKEY_LOCAL_MACHINE\Software\NOX\QMX_Printing, when it exists as text.
bool ReadLanguage(QString& language)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\NOX\\QMX_Printing", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    bool found = false;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, u"Language", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::vector<char16_t> text(size / sizeof(char16_t) + 1, u'\0');
        if (RegQueryValueExW(key, u"Language", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) ==
            ERROR_SUCCESS) {
            text.resize(size / sizeof(char16_t));
            size_t length = 0;
            while (length < text.size() && text[length] != u'\0') {
                ++length;
            }
            language = QString::fromUtf16(text.data(), static_cast<int>(length));
            found = true;
        }
    }
    RegCloseKey(key);
    return found;
}

QtMessageHandler previousHandler = nullptr;

// Qt warns on every run of a session without a runtime folder (a service, a console over ssh),
// though nothing of this program needs one: that warning is dropped, every other message goes
// where it went before.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
        return;
    }
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

// A runtime folder Qt may use: a real folder (not a link) of this process's user that nobody
// else may enter.
bool UsableRuntimeFolder(const std::string& folder)
{
    struct stat st { };
    return !folder.empty() && folder.front() == '/' && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

}  // namespace

std::string ProvideRuntimeFolder()
{
    const char* given = std::getenv("XDG_RUNTIME_DIR");
    if (given && UsableRuntimeFolder(given)) {
        return given;
    }
    WCHAR buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    std::string folder = QString::fromUtf16(buffer, static_cast<int>(length)).toStdString();
    if (folder.back() != '/') {
        folder += '/';
    }
    folder += "runtime";
    // The temporary folder is the user's alone: what stands at the name is hers or was made here.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    // Closed again whatever a umask or an older run left.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st { };
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0700) {
        ::fchmod(fd, 0700);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!UsableRuntimeFolder(folder)) {
        return {};
    }
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    return folder;
}

QTInitializator::QTInitializator(const std::string& commandName)
{
    static const bool filtering = [] {
        previousHandler = qInstallMessageHandler(FilterMessages);
        return true;
    }();
    (void)filtering;
    _command = std::make_unique<char[]>(commandName.size() + 1);
    std::memcpy(_command.get(), commandName.c_str(), commandName.size() + 1);
    _argv[0] = _command.get();
    ProvideRuntimeFolder();
    _application = new QApplication(_argc, _argv);

    QString language = kDefaultLanguage;
    ReadLanguage(language);

    // Without its translation the program still works: every key is shown as it is.
    const QString folder = QCoreApplication::applicationDirPath() + QDir::separator() + "qm";
    if (_translator.load(language, folder)) {
        _translationLoaded = QCoreApplication::installTranslator(&_translator);
    }
}

QTInitializator::~QTInitializator()
{
    delete _application;
}
