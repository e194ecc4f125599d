// Ids of the plug-in's string table (resources/QMXDrvUI.rc), in nine languages.
#pragma once

#define IDS_CONFIRM_TITLE 7    // "Before you continue..."
#define IDS_CONFIRM_INTRO 8    // the introduction, with the layout's name for %s
#define IDS_CONFIRM_CHANGE 9   // one proposed change: key, current option, proposed option
#define IDS_CONFIRM_OUTRO 10   // what OK and Cancel do
