#pragma once
// A message box as wide as its window title needs in a title bar: the short texts of a small box
// give a narrow window, and the window manager then cuts the title ("Switc…ofile?").

class QMessageBox;

namespace tarnwick::boxes {

// Makes `box` wide enough for its windowTitle in a bold face beside the title bar's icon and
// buttons. Call once the title is set, before showing it.
void fitWindowTitle(QMessageBox* box);

} // namespace tarnwick::boxes
