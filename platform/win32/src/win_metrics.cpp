// The system metrics of the fixed screen and frames every window is laid out with, and the
// beep, which is silent.
#include "win_table.h"
#include "winuser.h"

using namespace w32::win;

extern "C" {

BOOL WINAPI MessageBeep(UINT) { return TRUE; }

int WINAPI GetSystemMetrics(int nIndex) {
    switch (nIndex) {
        case SM_CXSCREEN: return kScreenWidth;
        case SM_CYSCREEN: return kScreenHeight;
        case SM_CXVSCROLL: case SM_CYHSCROLL: return 17;
        case SM_CYCAPTION: return 20;
        case SM_CXBORDER: case SM_CYBORDER: return 1;
        case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
        case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
        case SM_CXEDGE: case SM_CYEDGE: return 2;
        case SM_CXSMICON: case SM_CYSMICON: return 16;
        default: return 0;
    }
}

}  // extern "C"
