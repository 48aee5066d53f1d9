// Message boxes for show_message-style dialogs and fatal errors.
//
// ShowMessageBox shows the text in a modal box with an OK button, titled with the caption
// that the window code keeps here (by default "Made with Quarvelin: Studio"). Without a
// display it writes the text to standard error and returns at once, so headless runs never
// block.
#pragma once

// Shows a UTF-8 text; returns 1 (the OK button) once dismissed.
int ShowMessageBox(const char* text);

// Unattended (the runner's "-noerrors"): no box opens, for nobody may be there to close it; the text goes to standard
// error ("<caption>: <text>") and ShowMessageBox returns 1 at once.
void MessageBox_SetUnattended(bool on);

// The caption of message boxes (Window_SetCaption keeps it current). Null restores the
// default. The text is copied (at most 1,023 bytes).
void MessageBox_SetCaption(const char* caption);
const char* MessageBox_GetCaption();

// Called before a modal dialog is shown (message boxes, the error dialog, the other dialogs): counts it.
void MessageBox_BeforeModal();
// How many modal dialogs the program has opened (without a display: written out) so far; unattended and headless
// texts that go to standard error open none.
int MessageBox_ModalCount();
