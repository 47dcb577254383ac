#pragma once
// The book in the lower pane of the main window: "Output", the log panel, and "Legend", the grid
// with one row per shape, from which a single shape is paused, resumed or deleted. The grid's
// rows are written once, when the shape is made, and never refreshed. GUI thread only.

#include <vector>

#include <wx/grid.h>
#include <wx/menu.h>
#include <wx/notebook.h>

#include "app/gui/shapes_log.h"

namespace qav::tessel {

class Shape;
class ShapesFrame;

class ShapesGrid : public wxGrid {
public:
    enum MenuId : int {
        ID_DISPOSE_DELETE = 6060,
        ID_UNREGISTER_DELETE = 6061,
        ID_DELETE_READER = 6062,
        ID_TOGGLE_PAUSE = 6063,
    };

    ShapesGrid(wxWindow *parent, ShapesFrame *frame);
    ~ShapesGrid() override;

    void AddShape(Shape *shape);
    void Clear();
    // The shape of the first selected row, or none.
    Shape *SelectedShape() const;
    // Removes the first selected row's shape from the model (0 dispose, 1 unregister, 2 only
    // delete) and its row; nothing without a selection.
    void RemoveSelected(int mode);
    void TogglePauseOfSelected();
    // Refills the right-click menu for the shape (what a right click shows).
    void FillPopup(const Shape &shape);

    // One node per row, in row order; the model owns the shapes.
    std::vector<Shape *> shapes;
    ShapesFrame *frame;
    wxMenu popup;
    int rowCount = 0;

private:
    void WidenColumnsToContent();
    void SelectClickedRow(wxGridEvent &event);
    void OnKeyDown(wxKeyEvent &event);
    void OnRightClick(wxGridEvent &event);
    void OnLeftClick(wxGridEvent &event);
    void OnSelectCell(wxGridEvent &event);
    void OnMenu(wxCommandEvent &event);
};

class ShapesBook : public wxNotebook {
public:
    static constexpr int OUTPUT_PAGE = 0;
    static constexpr int LEGEND_PAGE = 1;

    ShapesBook(wxWindow *parent, ShapesFrame *owner, const wxPoint &position, const wxSize &size);

    void AddShape(Shape *shape) { grid->AddShape(shape); }
    void Clear() { grid->Clear(); }

    ShapesGrid *grid;
    ShapesLog *log;
    ShapesFrame *owner;
};

}  // namespace qav::tessel
