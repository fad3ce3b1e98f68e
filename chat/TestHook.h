#pragma once
// A window into the running program for the end-to-end tests, active only
// when MURMEL_CHAT_TEST_DIR names a folder. The program then appends what
// happens to <folder>/events.log (one line per event, prefixed by the
// system's monotonic clock in microseconds) and carries out the commands a
// test drops into the folder as cmd-<name>.txt, answering in
// cmd-<name>.out:
//
//   script\n<JavaScript>  runs it in the page; "ok\n<result JSON>" or "timeout"
//   state                 key=value lines about the window, tray and page
//   close                 closes the window as its close button does
//   syscommand <id>       a system menu command
//   dialog                the open message box: "<title>\n<text>", or "none"
//   dialog-click <name>   clicks the named button of the open message box
//
// Without the variable none of this exists.

#include <functional>
#include <string>
#include <string_view>

namespace chat {

class TMainForm;

namespace testhook {

bool Active();
// Starts carrying out commands for the form (no-op when not active).
void Start(TMainForm* Form);
void Event(std::string_view Line);
// Carries out, in name order, the commands <Prefix>*.txt waiting in the
// folder, each once, writing Run's answer (or "error <what>") to its .out.
void ServeCommands(std::string_view Prefix,
                   const std::function<std::string(const std::string&)>& Run);

} // namespace testhook
} // namespace chat
