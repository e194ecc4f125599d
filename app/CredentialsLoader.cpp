#include "CredentialsLoader.h"

#include "QTCredentialsDlg.h"

QWidget* CredentialsLoader::createWidget(const QString& className, QWidget* parent, const QString& name)
{
    if (className == "QDialog") {
        auto* dialog = new QTCredentialsDlg(parent);
        dialog->setObjectName(name);
        return dialog;
    }
    return QUiLoader::createWidget(className, parent, name);
}
