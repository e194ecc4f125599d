#pragma once

#include "QMXTranslator.h"

#include <memory>
#include <string>

class QApplication;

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
