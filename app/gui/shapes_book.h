#pragma once
// The book in the lower pane of the main window. It holds the log page; the grid of shapes
// joins it as its second page.

#include <wx/notebook.h>

#include "app/gui/shapes_log.h"

namespace qav::tessel {

class ShapesFrame;

class ShapesBook : public wxNotebook {
public:
    ShapesBook(wxWindow *parent, ShapesFrame *owner, const wxPoint &position, const wxSize &size);

    // Empties the grid of shapes (nothing to do while the book has none).
    void Clear() {}

    ShapesFrame *owner;
    ShapesLog *log;
};

}  // namespace qav::tessel
