#pragma once
// What the program sets once, before its first window.

namespace qm {

// The pictures, fonts that show the windows' Chinese texts where Tahoma is missing, the
// program's icon, and the translations for the system's locale.
void SetUpApplication();

}  // namespace qm
