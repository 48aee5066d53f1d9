// PlatformForm.h: the program's own small dialog windows (text entry, login, questions, messages, the error window),
// drawn in software into an SDL window with the dialogs' font (platform/FormFont.h): static texts, edit fields and
// push buttons laid out in pixels. A button
// ends the dialog, Enter presses the default button, Escape or closing the window presses the cancel button.
//
// A dialog runs modally (PlatformForm_Run returns when it ends) or modeless (PlatformForm_Open returns at once): a
// modeless dialog lives beside the game's window, the event pump (PlatformEvents_Pump) hands it the events of its
// window, which the game never sees, and tells its owner when a button ends it. Several may be open at once.
#pragma once

#include <string>
#include <vector>

struct FormControl {
    enum Kind { Text, Edit, Button } kind = Text;
    int id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::string text;      // a text's or button's label, an edit's content (UTF-8)
    bool password = false; // an edit that shows a star per character
    bool centred = false;  // a text centred in its box
    bool framed = false;   // a text in a white framed box, its lines kept inside and scrolled by the wheel, the
                           // arrow keys and Page Up / Page Down
    int scroll = 0;        // a framed text's first line shown
};

struct FormLayout {
    std::string caption;
    int width = 0, height = 0;
    std::vector<FormControl> controls;
    int defaultButton = 1; // pressed by Enter
    int cancelButton = 2;  // pressed by Escape or by closing the window
    bool topmost = false;  // kept above other windows (message boxes)
    // A button that does its work in the dialog: called for every button pressed, true when it was such a button
    // (the dialog goes on), false when the button ends the dialog. None: every button ends it.
    bool (*action)(FormLayout& form, int button, void* user) = nullptr;
    void* actionUser = nullptr;
};

// Wraps a text into lines of at most `width` pixels of the dialogs' font. LF, CR LF and a lone CR each end a line;
// a line ends at the last blank (space or tab) before the word that would pass the width, the blanks there
// dropped; a word wider than a line is broken between characters (never inside one's UTF-8 bytes), at least one a
// line. Blanks leading a paragraph are kept (when they fit with its first word), blanks ending one are dropped. An
// empty text, like an empty paragraph, is one empty line.
std::vector<std::string> PlatformForm_WrapText(const std::string& text, int width);
// The pixel width of one line of text in the dialogs' font.
int PlatformForm_TextWidth(const std::string& text);
// The height of a line of text.
int PlatformForm_LineHeight();
// Keeps a form within a screen `screenHeight` pixels high (a title bar allowed for): its tallest text gives up what
// is too much and becomes a framed box whose lines scroll, the controls below it moving up as far.
void PlatformForm_FitToScreen(FormLayout& form, int screenHeight);
// Draws the form into a surface as its window shows it (`focus`: the index of the edit with the focus, -1 none).
struct SDL_Surface;
void PlatformForm_Paint(SDL_Surface* target, const FormLayout& form, int focus);

// Shows the form and runs it until a button ends it: the button's id, or -1 when no window could be made. The edits'
// contents are in the layout afterwards. Meanwhile the modeless forms on screen go on being served; the game's window
// gets none of the events.
int PlatformForm_Run(FormLayout& form);

// Called from the event pump when a button ended a modeless form, with the button's id and the form as it ended (the
// edits' contents); its window is already gone.
typedef void (*FormDoneFn)(int button, const FormLayout& form, void* user);
// Shows the form modeless: its handle (above 0), or 0 when no window could be made.
int PlatformForm_Open(const FormLayout& form, FormDoneFn done, void* user);
// Closes a modeless form without telling its owner (nothing for a handle that is not open).
void PlatformForm_Close(int handle);
int PlatformForm_OpenCount();
// The event pump's part: true when the event belonged to a modeless form's window (and was handled there).
union SDL_Event;
bool PlatformForm_HandleEvent(const SDL_Event& event);
