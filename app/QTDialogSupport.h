#pragma once

#include <QString>

class QEvent;
class QUiLoader;
class QWidget;

// What the Qt dialogs share: the resource file with their forms and pictures, the loading of a
// form, and the developer trace of their checks.

// Registers the forms and the picture of the resource file "QTPrintDlg.rcc" beside the program,
// once for the life of the process. False when the file cannot be registered.
bool RegisterResources();

// Loads the form at the resource path under the parent; null when it is missing.
QWidget* LoadForm(QUiLoader& loader, const char* path, QWidget* parent);

// One line of developer trace (OutputDebugStringW).
void Trace(const QString& text);

// The event's class name, readable, for the trace.
QString EventClassName(const QEvent* event);
