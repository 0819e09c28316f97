// floor-win32-window: bare-win32-window (bare_win32.cpp, linked in beside this file) in
// kelmora.exe's clothes: the same resources (the manifest that asks for common controls 6, the
// icon, the banner, the database) and the same system DLLs loaded before the program's first
// line (common controls, shell, COM and security for the per-user folder, GDI), yet no control,
// font, folder or file of its own. What it costs over the bare window is what the system charges
// any program made as kelmora.exe is, before that program does anything; kelmora.exe's start
// cannot come nearer to the bare window than this.
#include <windows.h>
// The other Windows headers need windows.h before them.
#include <aclapi.h>
#include <commctrl.h>
#include <knownfolders.h>
#include <shlobj.h>

// Taking the functions' addresses is what makes the loader bring their DLLs in at start, as
// kelmora.exe's import table does.
extern void* const kFloorImports[];
void* const kFloorImports[] = {
    reinterpret_cast<void*>(&InitCommonControlsEx), reinterpret_cast<void*>(&SHGetKnownFolderPath),
    reinterpret_cast<void*>(&ShellExecuteW),        reinterpret_cast<void*>(&CoTaskMemFree),
    reinterpret_cast<void*>(&CreateFontW),          reinterpret_cast<void*>(&GetSecurityInfo),
};
