// kelmora-window-bench: whole-process figures of kelmora.exe, taken from a second program on
// the same desktop (run_windows_bench.sh runs it under wine on a virtual X display).
//
//   kelmora-window-bench KELMORA_EXE BARE_EXE [STARTS] [LOOKUPS] [OTHER_EXE...]
//
// Start to window shown: each program is started, and the time runs until it has shown its
// window and its message loop waits for input (WaitForInputIdle), i.e. after its first paint;
// the programs (the other ones too, when given) are started in turn, so that a slow spell of
// a shared machine falls on all. Then it is closed with WM_CLOSE and waited for; kelmora.exe writes
// and removes its database file on every start, as it does for a user.
//
// Steady lookup: one kelmora.exe gets a number in its input box and the query button's click
// notification, sent as the button sends it, LOOKUPS times; each time is the round trip of
// that synchronous message, so it holds the whole handler: query, memo lines, nothing else.
// The first lookup, which opens the database, is shown apart. Then the peak working set of
// that process. Times are medians (and the slowest) in milliseconds.
#include <windows.h>
// The other Windows headers need windows.h before them.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

double Now() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1000.0 / frequency;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "kelmora-window-bench: %s (error %lu)\n", what, GetLastError());
  std::exit(1);
}

struct Started {
  PROCESS_INFORMATION process = {};
  HWND window = nullptr;
};

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindShown(HWND window, LPARAM into) {
  auto* search = reinterpret_cast<Search*>(into);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == search->pid && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Starts `exe` and returns once its window is shown and it waits for input.
Started Start(const std::wstring& exe) {
  Started s;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  std::wstring command = L"\"" + exe + L"\"";
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &s.process)) {
    Fail("cannot start the program");
  }
  if (WaitForInputIdle(s.process.hProcess, 60000) != 0) Fail("the program never waited for input");
  for (int tries = 0; tries < 60000 && s.window == nullptr; ++tries) {
    Search search = {s.process.dwProcessId, nullptr};
    EnumWindows(&FindShown, reinterpret_cast<LPARAM>(&search));
    s.window = search.found;
    if (s.window == nullptr) Sleep(1);
  }
  if (s.window == nullptr) Fail("the program showed no window");
  return s;
}

void Close(Started& s) {
  PostMessageW(s.window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(s.process.hProcess, 30000) != WAIT_OBJECT_0) Fail("no end after close");
  DWORD code = 1;
  GetExitCodeProcess(s.process.hProcess, &code);
  if (code != 0) Fail("the program ended with an error");
  CloseHandle(s.process.hThread);
  CloseHandle(s.process.hProcess);
}

struct Figures {
  double median, slowest;
};
Figures Of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  return {median, times.back()};
}

std::wstring TextOf(HWND window) {
  // WM_GETTEXT carries its buffer across processes; GetWindowTextW would not ask an edit.
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto got =
      SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(got));
  return text;
}

struct Controls {
  HWND box = nullptr, search = nullptr, clear = nullptr, memo = nullptr;
};

BOOL CALLBACK Collect(HWND child, LPARAM into) {
  reinterpret_cast<std::vector<HWND>*>(into)->push_back(child);
  return TRUE;
}

// The controls of the query page, found by what they show: the input box with its prompt,
// and the query and clear buttons and the memo beside it.
Controls FindQueryControls(HWND window) {
  std::vector<HWND> children;
  EnumChildWindows(window, &Collect, reinterpret_cast<LPARAM>(&children));
  Controls c;
  constexpr std::wstring_view kPrompt = L"请输入手机号码";
  for (HWND child : children) {
    const std::wstring text = TextOf(child);
    if (std::wstring_view(text).substr(0, kPrompt.size()) == kPrompt) c.box = child;
  }
  if (c.box == nullptr) Fail("no input box");
  for (HWND child : children) {
    if (GetParent(child) != GetParent(c.box)) continue;
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    const std::wstring text = TextOf(child);
    if (text == L"查询") c.search = child;
    if (text == L"清空") c.clear = child;
    if (lstrcmpiW(cls, L"Edit") == 0 && (GetWindowLongPtrW(child, GWL_STYLE) & ES_MULTILINE)) {
      c.memo = child;
    }
  }
  if (c.search == nullptr || c.clear == nullptr || c.memo == nullptr) Fail("no query controls");
  return c;
}

// The click notification a button sends its parent; returns once the handler has run.
void Click(HWND button) {
  SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

// Start figures: medians and slowest of kelmora.exe, the bare window and the others, with
// their ratios.
void PrintStarts(const std::vector<std::wstring>& programs,
                 const std::vector<std::vector<double>>& times_of, int starts) {
  const Figures k = Of(times_of[0]), b = Of(times_of[1]);
  std::printf("start to window shown, %d starts each, in turn:\n", starts);
  std::printf("  kelmora.exe        median %7.1f ms  slowest %7.1f ms\n", k.median, k.slowest);
  std::printf("  bare Win32 window  median %7.1f ms  slowest %7.1f ms\n", b.median, b.slowest);
  for (std::size_t p = 2; p < programs.size(); ++p) {
    const Figures f = Of(times_of[p]);
    const std::wstring& path = programs[p];
    const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    std::printf(
        "  %-18ls median %7.1f ms  slowest %7.1f ms  (%.2f of bare; kelmora.exe %.2f of it)\n",
        name.c_str(), f.median, f.slowest, f.median / b.median, k.median / f.median);
  }
  std::printf("  ratio of medians   %.2f\n", k.median / b.median);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: kelmora-window-bench KELMORA_EXE BARE_EXE [STARTS] [LOOKUPS] [OTHER_EXE...]\n");
    return 2;
  }
  const std::wstring kelmora = argv[1], bare = argv[2];
  const int starts = argc > 3 ? _wtoi(argv[3]) : 20;
  const int lookups = argc > 4 ? _wtoi(argv[4]) : 200;
  constexpr int kWarmup = 2;

  // Further programs, when given, are started in the same rounds: the floors of
  // kelmora.exe's start (floor-win32-window, kelmora-nodata).
  std::vector<std::wstring> programs = {kelmora, bare};
  for (int a = 5; a < argc; ++a) programs.push_back(argv[a]);
  std::vector<std::vector<double>> times_of(programs.size());
  for (int i = 0; i < starts + kWarmup; ++i) {
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const double t0 = Now();
      Started s = Start(programs[p]);
      const double t1 = Now();
      Close(s);
      if (i >= kWarmup) times_of[p].push_back(t1 - t0);
    }
  }
  if (starts > 0) PrintStarts(programs, times_of, starts);

  Started s = Start(kelmora);
  const Controls c = FindQueryControls(s.window);
  std::vector<double> times;
  double first = 0;
  for (int i = 0; i <= lookups; ++i) {
    SendMessageW(c.box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"13800138000"));
    const double t0 = Now();
    Click(c.search);
    const double t1 = Now();
    if (TextOf(c.memo).find(L"归属城市:北京") == std::wstring::npos)
      Fail("the lookup showed no answer");
    Click(c.clear);
    if (i == 0) {
      first = t1 - t0;
    } else {
      times.push_back(t1 - t0);
    }
  }
  std::printf("lookup of 13800138000 in kelmora.exe (the handler, memo included):\n");
  std::printf("  first (opens the database) %7.2f ms\n", first);
  if (lookups > 0) {
    const Figures l = Of(times);
    std::printf("  steady, %d lookups          median %7.2f ms  slowest %7.2f ms\n", lookups,
                l.median, l.slowest);
  }

  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  if (!GetProcessMemoryInfo(s.process.hProcess, &memory, sizeof memory)) Fail("no memory figures");
  std::printf("peak working set of kelmora.exe after the lookups: %.1f MB\n",
              static_cast<double>(memory.PeakWorkingSetSize) / (1024.0 * 1024.0));
  Close(s);
  return 0;
}
