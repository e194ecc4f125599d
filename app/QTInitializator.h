#pragma once

#include "QMXTranslator.h"

#include <memory>
#include <string>

class QApplication;

// Qt keeps its runtime files in XDG_RUNTIME_DIR; without one it makes "/tmp/runtime-<user>", a name
// in the shared folder that another user can take first. Unless the session named a usable folder
// (a real folder of this user's, closed to others), XDG_RUNTIME_DIR is set to "runtime" in the
// user's own temporary folder of the machine root (GetTempPathW), made 0700 when missing. Answers
// the folder in force, empty when none could be given. Called before the Qt application is made.
std::string ProvideRuntimeFolder();

// The process's Qt application and its installed translator, alive for the whole run: the waits
// of the job road process Qt events through it, the dialogs need it, and the status keys
// reported to the port monitor are translated by it.
class QTInitializator {
public:
    explicit QTInitializator(const std::string& commandName);
    virtual ~QTInitializator();

    QTInitializator(const QTInitializator&) = delete;
    QTInitializator& operator=(const QTInitializator&) = delete;

    // Whether the translation of the configured language was found and installed.
    bool TranslationLoaded() const { return _translationLoaded; }

private:
    QMXTranslator<int> _translator;
    std::unique_ptr<char[]> _command;
    int _argc = 1;
    char* _argv[2] = {nullptr, nullptr};
    QApplication* _application = nullptr;
    bool _translationLoaded = false;
};
