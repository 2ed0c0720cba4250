#pragma once
// The program's three windows. Each exists once, from start-up to the end of the program.
class TMainForm;
class TLinkSetForm;
class TAboutSystemForm;

extern TMainForm* MainForm;
extern TLinkSetForm* LinkSetForm;
extern TAboutSystemForm* AboutSystemForm;

namespace qm {

// What the program sets once before its first window: fonts that show the windows' Chinese
// texts where Tahoma is missing, and the program's icon.
void SetUpApplication();
// Creates MainForm, then LinkSetForm and AboutSystemForm, both hidden; the first window
// created is the main window.
void CreateForms();
// Destroys the three windows and clears the variables.
void DestroyForms();

}  // namespace qm
