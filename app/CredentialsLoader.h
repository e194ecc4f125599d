#pragma once

#include <QUiLoader>

// Loads the credentials form with a QTCredentialsDlg for its top-level dialog, under the parent.
class CredentialsLoader : public QUiLoader {
public:
    using QUiLoader::QUiLoader;
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override;
};
