/*
 * Creates a named auto-reset event, initially unsignalled; a null or empty name yields null.
 */
#include "monitor/FileReadyEvent.h"

HANDLE CreateFileReadyEvent(const WCHAR* name) {
    if (!name || !*name) return nullptr;
    return CreateEventW(nullptr, FALSE, FALSE, name);
}
