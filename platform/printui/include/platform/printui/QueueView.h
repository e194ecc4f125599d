// The job queue of a printer, as the printer dialogs' queue command shows it.
#pragma once

namespace printui {

// Writes the queue of the printer to standard output: the printer, one line per job with its
// id, document, owner, status and pages (tab-separated), and the number of documents. 0, or 1
// with a line on standard error when there is no such printer or its queue cannot be read.
int ShowQueue(const char* name);

}  // namespace printui
