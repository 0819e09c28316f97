#!/bin/sh
# windows7_imports.sh OBJDUMP EXE: fails if EXE needs more than Windows 7 SP1 gives. It may
# import only from the system DLLs that every Windows since 7 has, under their own names (not
# the API sets of Windows 8 and later), and none of the functions that came after Windows 7 and
# that a C++ runtime or window code is known to reach for. What such a function the runtime
# wants, it must look up with GetProcAddress and do without when it is missing.
set -eu
objdump=${1:?usage: $0 OBJDUMP EXE}
exe=${2:?usage: $0 OBJDUMP EXE}
table=$("$objdump" -p "$exe")

status=0
dlls=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || { echo "$exe: no import table found" >&2; exit 1; }
for dll in $dlls; do
  case $(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | shell32.dll | msvcrt.dll | advapi32.dll | \
    ole32.dll) ;;
    *) echo "$exe: imports from $dll, which Windows 7 does not have as such" >&2; status=1 ;;
  esac
done

# Functions of Windows 8 and later (and of 7 only with later updates).
newer='GetSystemTimePreciseAsFileTime CreateFile2 SetThreadDescription GetThreadDescription
WaitOnAddress WakeByAddressSingle WakeByAddressAll GetCurrentThreadStackLimits
SetDefaultDllDirectories AddDllDirectory RemoveDllDirectory InitializeSynchronizationBarrier
EnterSynchronizationBarrier CreateFileMappingFromApp MapViewOfFileFromApp VirtualAlloc2
MapViewOfFile3 GetDpiForWindow GetDpiForSystem GetSystemMetricsForDpi AdjustWindowRectExForDpi
SetProcessDpiAwarenessContext SetThreadDpiAwarenessContext SetProcessDpiAwareness
GetDpiForMonitor EnableNonClientDpiScaling GetPointerType RegisterPointerInputTarget
PathCchCombine PathCchAppend GetPackageFamilyName GetCurrentPackageId
SetFileInformationByHandleEx RtlGetDeviceFamilyInfoEnum'
imported=$(printf '%s\n' "$table" |
  sed -n 's/^[[:space:]]*[0-9a-f]\{1,\}[[:space:]]\{1,\}[0-9]\{1,\}[[:space:]]\{1,\}\([A-Za-z_][A-Za-z0-9_]*\)$/\1/p')
[ -n "$imported" ] || { echo "$exe: no imported functions found" >&2; exit 1; }
for name in $newer; do
  if printf '%s\n' "$imported" | grep -qx "$name"; then
    echo "$exe: imports $name, which Windows 7 does not have" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$exe: $(printf '%s\n' "$imported" | wc -l) imports from" $dlls
exit "$status"
