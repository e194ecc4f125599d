#pragma once

#include <QUiLoader>

// Loads the printer form with a QTPrintDlg for its top-level dialog, without a parent.
class MyLoader : public QUiLoader {
public:
    using QUiLoader::QUiLoader;
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override;
};
