#pragma once
// The settings dialog as the end-to-end tests reach it, active only when the
// program's test hook is (MURMEL_CHAT_TEST_DIR names a folder). While the
// dialog is open it carries out the commands a test drops into that folder
// as settings-<name>.txt, answering in settings-<name>.out:
//
//   state                  key=value lines about the controls
//   click <Name>           a left click in the middle of the control (a
//                          check box: on its box), as the mouse gives it;
//                          carried out after the answer "ok", so a message
//                          box it opens does not hold up later commands
//   drag TrackBar1 <pos>   drags the slider's thumb to the position (later)
//   set <Name> <value>     changes a check box or the slider from code, as
//                          the dialog itself does when it fills them in
//   dialog                 the open message box: "<title>\n<text>", or "none"
//   dialog-click <Name>    clicks the named button of the open message box
//   page <script>          runs the script in the main window's page and
//                          answers "ok\n<result JSON>" or "timeout"
//   screenshot <file>      draws the dialog's client area into a PNG file
//
// The main window's own hook waits while the dialog is open, as its
// command that opened the dialog has not returned yet.

namespace chat {

class TSettingsForm;

namespace settingstest {

void Start(TSettingsForm& Form);

} // namespace settingstest
} // namespace chat
