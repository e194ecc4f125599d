/*
 * Substitutes QTPrintDlg wherever a form names the class QDialog, and leaves other class names to
 * QUiLoader.
 */
#include "MyLoader.h"

#include "QTPrintDlg.h"

QWidget* MyLoader::createWidget(const QString& className, QWidget* parent, const QString& name)
{
    if (className == "QDialog") {
        auto* dialog = new QTPrintDlg(nullptr);
        dialog->setObjectName(name);
        return dialog;
    }
    return QUiLoader::createWidget(className, parent, name);
}
