// A chain of window subclasses kept in a control's GWLP_USERDATA: each subclassing of a window
// adds an entry in front, so that several procedures can subclass one control and each finds its
// own entry (and, for the queue link, its object) again.
#pragma once

#include "winuser.h"

class CLinkWnd;

// One subclassing of a window. Entries are allocated with the C heap and freed when removed.
struct SubclassEntry {
    HWND window;
    // The procedure that was installed before this entry's, and the link object when that
    // procedure is the link procedure (not owned here).
    WNDPROC previousProc;
    void* previousObject;
    // The window field the procedure was installed in (GWLP_WNDPROC).
    int index;
    WNDPROC newProc;
    // The link object when the new procedure is the link procedure; release deletes it when the
    // entry is removed.
    void* newObject;
    void (*release)(void* object);
    // The older entry: the GWLP_USERDATA value found when this entry was made.
    SubclassEntry* next;
};

// Installs procedure as the window's procedure and puts its entry at the head of the chain.
// Nothing (null) for a null window, a window of another process, or a window whose chain already
// has an entry with that procedure as its new procedure.
SubclassEntry* SubclassWindow(WNDPROC procedure, HWND window);

// Removes the entry from its window's chain and frees it; the release callback gets the entry's
// object first. The head entry gives the window its previous procedure back; an entry further
// down hands its previous procedure to the entry above it, so that messages still pass through
// every remaining procedure. Nothing for null, or an entry not in its window's chain.
void UnsubclassEntry(SubclassEntry* entry);

// The entry whose new procedure is procedure (what a subclass procedure looks up for itself),
// or null.
SubclassEntry* FindSubclassEntry(HWND window, WNDPROC procedure);

// Removes the entry of procedure from the window's chain, when there is one.
void UnsubclassWindow(WNDPROC procedure, HWND window);

// The message to the entry's previous procedure; 0 when it has none.
LRESULT CallPreviousProc(const SubclassEntry* entry, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The queue link of the window's chain: the first entry that names the link procedure as its
// previous procedure (its first object) or as its new procedure (its second object).
CLinkWnd* FindLinkObject(HWND window);

// Sets the link in every entry of the window's chain that names the link procedure. The entry
// that installed the link procedure owns it: removing that entry deletes the link.
void AttachLinkObject(HWND window, CLinkWnd* link);
