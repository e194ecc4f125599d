#pragma once

#include <QTranslator>

// The application's translator. Every text of QMXPrint is a key in the empty context, whatever
// context the caller names (QObject::tr names "QObject"), so the context is dropped on look-up.
template <typename T>
class QMXTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override
    {
        (void)context;
        return QTranslator::translate("", sourceText, disambiguation, n);
    }
};
