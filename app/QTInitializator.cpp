#include "QTInitializator.h"

#include "win32.h"

#include <QApplication>
#include <QDir>
#include <QtGlobal>

#include <cstring>
#include <vector>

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

}  // namespace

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
