#include "QTDialogSupport.h"

#include "win32.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QResource>
#include <QUiLoader>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace {

const char* const kResourceFile = "/QTPrintDlg.rcc";

}  // namespace

void Trace(const QString& text)
{
    const QString line = text + "\n";
    OutputDebugStringW(reinterpret_cast<LPCWSTR>(line.utf16()));
}

QString EventClassName(const QEvent* event)
{
    const char* mangled = typeid(*event).name();
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && readable ? readable : mangled);
    std::free(readable);
    return name;
}

bool RegisterResources()
{
    static bool registered = false;
    if (!registered) {
        const QString path = QCoreApplication::applicationDirPath() + kResourceFile;
        registered = QResource::registerResource(path);
        if (registered) {
            // Qt frees a registered file's record only when it is unregistered. This holder is
            // made after Qt's list of resources, so it goes first at the process's end, while
            // the list is still there.
            struct Unregister {
                QString path;
                ~Unregister() { QResource::unregisterResource(path); }
            };
            static const Unregister unregister{path};
        }
    }
    return registered;
}

QWidget* LoadForm(QUiLoader& loader, const char* path, QWidget* parent)
{
    QFile file(path);
    if (!file.open(QFile::ReadOnly)) {
        return nullptr;
    }
    QWidget* widget = loader.load(&file, parent);
    file.close();
    return widget;
}
