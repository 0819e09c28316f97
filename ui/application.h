// Process-wide set-up of the window program, shared by the executable and by the programs that
// measure or test it.
#pragma once

#include <QApplication>
#include <span>

#include "build_settings.h"
#include "platform/module_resources.h"

namespace ui {

// The application object. Every handler of the window runs under TForm1::RunHandler
// (ui/form/Unit1.h); this is the last line behind it: an error that escapes any other event handler
// also goes to the default error report instead of ending the program.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

// The name the user sees for the running program; it captions every message box.
inline constexpr const char* kApplicationTitle = build_settings::kApplicationTitle;

// The program's own start, before the QApplication exists (main() and the start-up probe):
// termination signals caught (platform::CatchTerminationSignals), the module's resource table
// installed, and the database copy begun, so that the 33 MB copy runs on another
// core while Qt loads and connects to the display.
void StartProgram(std::span<const platform::ModuleResource> resources);

// From now until EndOnTerminationRequest: kill, Ctrl+C in the terminal and the end of the
// session, coming while the main window is being made, close the message box that start-up may
// be showing (FormCreate's failure message) and are remembered, so that the program ends
// instead of waiting for someone to press OK.
void HoldTerminationRequestsDuringStart(QApplication& app);

// kill, Ctrl+C in the terminal and the end of the session close `main_window` as its close
// button does, once the handler that may be running has finished. Call once it is made, before
// it is shown. False when a request came while it was being made: the window has been closed
// again (its closing handler ran) and is not to be shown; the program ends.
bool EndOnTerminationRequest(QWidget& main_window);

// After the QApplication exists: title, icon, the real desktop behind platform::Desktop, the
// font alias that lets the window's font name find an installed CJK font, and the toolkit's
// Chinese texts.
void InitializeApplication(QApplication& app);

// Registers the window's compiled-in resources (banner, icon, skin); safe to call again.
void EnsureResources();

// Loads the toolkit's own Chinese texts (standard buttons, the edit menu); safe to call again.
void InstallQtTranslations(QApplication& app);

// Maps the window font's name to installed CJK fonts; called by every TForm1 too, so that a
// test's window looks like the program's.
void InstallFontAliases();

}  // namespace ui
