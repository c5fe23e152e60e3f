#pragma once
/* Library loading, windows and the thread's message queue with the Windows
   meaning, for the scanner exchange: the application, the source manager and
   its sources all link this one shared library, so a notification posted by a
   source (from any thread) lands in the queue the application is reading.
   Plain C, so that a source manager written in C can use it. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t LONG_PTR;

typedef struct HWND__* HWND;
typedef struct HMENU__* HMENU;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef void (*FARPROC)(void);
typedef LRESULT (*WNDPROC)(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

#define WM_NULL 0x0000u
#define WM_DESTROY 0x0002u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_USER 0x0400u

#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_BORDER 0x00800000u
#define WS_SYSMENU 0x00080000u
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define CW_USEDEFAULT ((int)0x80000000)

#define GWLP_WNDPROC (-4)

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

/* Libraries are loaded from the path as given (a name without a slash is
   searched for the usual way). Gives 0 when the library cannot be loaded. */
HMODULE LoadLibraryA(const char* lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName);
/* The program itself for a null name; 0 otherwise. */
HMODULE GetModuleHandleA(const char* lpModuleName);

/* The folder that holds the source manager: PAGORA_SYSTEM_DIR when set and
   not empty, else the folder this library was loaded from. Gives the length
   copied (without the terminating zero), or, when the buffer is too small,
   the size needed including the zero, leaving the buffer alone. */
UINT GetWindowsDirectoryA(char* lpBuffer, UINT uSize);

/* Only the class "STATIC" exists. Windows are Qt widgets: they can be made
   only on the thread of a running QApplication; 0 otherwise. */
HWND CreateWindowExA(DWORD dwExStyle, const char* lpClassName, const char* lpWindowName, DWORD dwStyle, int X,
                     int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                     void* lpParam);
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);
/* Gives nonzero when the window was disabled before. */
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
/* Only GWLP_WNDPROC: the procedure DispatchMessageA hands the window's
   messages to. Gives the previous value. */
LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

/* Waits for the next message of the calling thread (posted to one of its
   windows or to the thread itself). While it waits, Qt's event loop of the
   thread keeps running, so every other window stays alive. Gives 0 for
   WM_QUIT: posted, PostQuitMessage, or the application asked to quit while
   waiting. */
BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
/* Does not wait; nonzero when a message was there. */
BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL TranslateMessage(const MSG* lpMsg);
/* Hands the message to its window's procedure; 0 without one. */
LRESULT DispatchMessageA(const MSG* lpMsg);
/* Safe from any thread: the message goes to the queue of the thread that
   made the window (the calling thread's own queue for a null window) and
   wakes a GetMessageA waiting there. */
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int nExitCode);

#ifdef __cplusplus
}
#endif
