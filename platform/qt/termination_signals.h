// Ending the program from outside: kill (SIGTERM), Ctrl+C in its terminal (SIGINT) and the end
// of the terminal or session (SIGHUP) become a request on the UI thread's event loop, so that
// the program can end the way its close button ends it.
#pragma once

#include <QObject>
#include <functional>

namespace platform {

// From now on these three signals only note that they came: the handler writes one byte to a
// pipe, which is all it may safely do. A signal the process was started with ignored (nohup,
// a background job) stays ignored. Call early, before the program's other threads start, so
// that none of them ever sees the default action. Returns false if the pipe cannot be made;
// the signals then keep their default action.
bool CatchTerminationSignals();

// Runs `request` on the event loop of `context`'s thread after one or more of the signals came,
// also those that came before this call. Ends with `context`.
void OnTerminationRequest(QObject* context, std::function<void()> request);

}  // namespace platform
