#pragma once

#include "CredentialsInterface.h"

#include <string>
#include <utility>

class QWidget;

// The credentials prompt of ContactPrinter, shown over the printer dialog.
class QTCredentialsInterface : public CredentialsInterface {
public:
    explicit QTCredentialsInterface(QWidget* parent) : m_parent(parent) {}
    bool Prompt(std::pair<std::string, std::string>& credentials) override;

private:
    QWidget* m_parent;
};
