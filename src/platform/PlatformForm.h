// PlatformForm.h: the program's own small dialog windows (text entry, login), drawn in software into an SDL window
// with the tiny font: static texts, edit fields and push buttons laid out in pixels. The dialog runs modally: it
// returns when a button is pressed, Enter presses the default button, Escape or closing the window cancels.
#pragma once

#include <string>
#include <vector>

struct FormControl {
    enum Kind { Text, Edit, Button } kind = Text;
    int id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::string text;        // a text's or button's label, an edit's content (UTF-8)
    bool password = false;   // an edit that shows a star per character
    bool centred = false;    // a text centred in its box
};

struct FormLayout {
    std::string caption;
    int width = 0, height = 0;
    std::vector<FormControl> controls;
    int defaultButton = 1;   // pressed by Enter
    int cancelButton = 2;    // pressed by Escape or by closing the window
};

// Wraps a text into lines of at most `width` pixels of the tiny font (at the form's scale), breaking at blanks where
// it can and at newlines.
std::vector<std::string> PlatformForm_WrapText(const std::string& text, int width);
// The pixel width of a text in the form's font.
int PlatformForm_TextWidth(const std::string& text);
constexpr int FORM_LINE_HEIGHT = 14;

// Shows the form and runs it until a button ends it: the button's id, or -1 when no window could be made. The edits'
// contents are in the layout afterwards.
int PlatformForm_Run(FormLayout& form);
