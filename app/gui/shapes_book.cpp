// The grid consumes its own clicks, keys and cell selection so that the only selection is a
// whole row picked by a plain click: the Delete key and the menu act on that row.

#include "app/gui/shapes_book.h"

#include <wx/intl.h>
#include <wx/log.h>

#include "app/dialogs/dialog_fields.h"
#include "app/gui/shapes_frame.h"
#include "app/shapes/shape.h"

namespace qav::tessel {

ShapesBook::ShapesBook(wxWindow *parent, ShapesFrame *ownerIn, const wxPoint &position, const wxSize &size)
    : wxNotebook(parent, wxID_ANY, position, size, wxNB_BOTTOM, "Book"), owner(ownerIn) {
    grid = new ShapesGrid(this, owner);
    log = new ShapesLog(this);
    InsertPage(OUTPUT_PAGE, log, wxGetTranslation("Output"), false);
    InsertPage(LEGEND_PAGE, grid, wxGetTranslation("Legend"), true);
}

ShapesGrid::ShapesGrid(wxWindow *parent, ShapesFrame *frameIn)
    : wxGrid(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, "panel"), frame(frameIn) {
    CreateGrid(0, GRID_COLUMNS, wxGridSelectRows);
    SetRowLabelSize(0);
    SetColLabelSize(wxGRID_AUTOSIZE);
    const GridRow &labels = GridColumnLabels();
    for (int column = 0; column < GRID_COLUMNS; ++column) {
        SetColLabelValue(column, wxString::FromUTF8(labels[static_cast<size_t>(column)]));
    }
    AutoSize();
    SetCellHighlightPenWidth(0);
    AutoSizeColumns(true);
    EnableEditing(false);
    DisableDragRowSize();
    DisableDragGridSize();
    EnableDragColMove(false);
    EnableDragColSize(true);
    SetDefaultCellAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);

    Bind(wxEVT_KEY_DOWN, &ShapesGrid::OnKeyDown, this);
    Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &ShapesGrid::OnRightClick, this);
    Bind(wxEVT_GRID_CELL_LEFT_CLICK, &ShapesGrid::OnLeftClick, this);
    Bind(wxEVT_GRID_CELL_LEFT_DCLICK, &ShapesGrid::OnLeftClick, this);
    Bind(wxEVT_GRID_SELECT_CELL, &ShapesGrid::OnSelectCell, this);
    Bind(wxEVT_MENU, &ShapesGrid::OnMenu, this, ID_DISPOSE_DELETE, ID_TOGGLE_PAUSE);
}

ShapesGrid::~ShapesGrid() {
    shapes.clear();
}

void ShapesGrid::AddShape(Shape *shape) {
    shapes.push_back(shape);
    if (rowCount == 0) {
        InsertRows(0, 1, false);
    } else {
        AppendRows(1, false);
    }
    const GridRow row = GridRowOf(*shape);
    for (int column = 0; column < GRID_COLUMNS; ++column) {
        SetCellValue(rowCount, column, wxString::FromUTF8(row[static_cast<size_t>(column)]));
    }
    ++rowCount;
    WidenColumnsToContent();
}

// The columns were sized to their labels when the grid was made; a row's text may be wider
// ("TRANSIENT LOCAL" under "Durability"). A column only grows: one the user widened stays so.
// Sized in one batch: one sized alone repaints its label from its left edge to the window's
// right edge, a negative width for a column scrolled out on the right, which the drawing
// library reports on standard error as a bug.
void ShapesGrid::WidenColumnsToContent() {
    BeginBatch();
    for (int column = 0; column < GRID_COLUMNS; ++column) {
        const int width = GetColSize(column);
        AutoSizeColumn(column, false);
        if (GetColSize(column) < width) {
            SetColSize(column, width);
        }
    }
    EndBatch();
}

void ShapesGrid::Clear() {
    if (rowCount != 0) {
        DeleteRows(0, rowCount);
    }
    shapes.clear();
    rowCount = 0;
}

Shape *ShapesGrid::SelectedShape() const {
    const wxArrayInt rows = GetSelectedRows();
    if (rows.IsEmpty() || rows[0] < 0 || static_cast<size_t>(rows[0]) >= shapes.size()) {
        return nullptr;
    }
    return shapes[static_cast<size_t>(rows[0])];
}

void ShapesGrid::RemoveSelected(int mode) {
    const wxArrayInt rows = GetSelectedRows();
    if (rows.IsEmpty() || rows[0] < 0 || static_cast<size_t>(rows[0]) >= shapes.size()) {
        return;
    }
    const int row = rows[0];
    Shape *shape = shapes[static_cast<size_t>(row)];
    shapes.erase(shapes.begin() + row);
    DeleteRows(row, 1);
    frame->model.RemoveShape(shape, mode);
    wxLogVerbose("<-DELETE SHAPE-> A shape has been removed from the model");
    --rowCount;
}

void ShapesGrid::TogglePauseOfSelected() {
    if (Shape *shape = SelectedShape()) {
        shape->paused = !shape->paused;
    }
}

void ShapesGrid::FillPopup(const Shape &shape) {
    while (popup.GetMenuItemCount() != 0) {
        popup.Destroy(popup.FindItemByPosition(0));
    }
    if (shape.IsPublisher()) {
        const bool paused = shape.paused;
        popup.Append(ID_TOGGLE_PAUSE, wxGetTranslation(paused ? "Resume Publishing" : "Pause Publishing"),
                     wxGetTranslation(paused ? "Resume Publishing only this DataWriter"
                                             : "Pause Publishing only this DataWriter"));
        for (auto [id, label] : {std::pair{ID_DISPOSE_DELETE, "Dispose data and Delete DataWriter"},
                                 std::pair{ID_UNREGISTER_DELETE, "Unregister data and Delete DataWriter"}}) {
            popup.Append(id, wxGetTranslation(label), wxGetTranslation(label));
        }
    } else {
        popup.Append(ID_DELETE_READER, wxGetTranslation("Delete DataReader"),
                     wxGetTranslation("Delete DataReader"));
    }
}

void ShapesGrid::SelectClickedRow(wxGridEvent &event) {
    if (!event.ShiftDown() && !event.ControlDown() && !event.AltDown()) {
        SelectRow(event.GetRow(), false);
    }
}

// Keys that belong to the menus: a character with Ctrl or Alt held (Ctrl+Q, Alt+P), F10 and
// the menu key. The arrows, Home, End, the page keys, Tab, Return, Escape and Space stay the
// grid's with any modifier (Ctrl+Down would move its cursor and clear the selection): none of
// them is a character here.
static bool IsMenuKey(const wxKeyEvent &event) {
    const int code = event.GetKeyCode();
    if (code == WXK_F10 || code == WXK_MENU || code == WXK_WINDOWS_MENU) {
        return true;
    }
    const bool character = code > WXK_SPACE && code < WXK_DELETE;
    return character && (event.ControlDown() || event.AltDown());
}

// Delete removes the selected shape; the menus' keys go on, unhandled, to the frame's menu bar;
// every other key is swallowed, as it would move the current cell or the selection, which only
// a click may choose.
void ShapesGrid::OnKeyDown(wxKeyEvent &event) {
    if (event.GetKeyCode() == WXK_DELETE) {
        RemoveSelected(2);
    } else if (IsMenuKey(event)) {
        event.Skip();
    }
}

void ShapesGrid::OnRightClick(wxGridEvent &event) {
    SelectClickedRow(event);
    Shape *shape = SelectedShape();
    if (shape == nullptr) {
        return;
    }
    FillPopup(*shape);
    PopupMenu(&popup, event.GetPosition());
}

void ShapesGrid::OnLeftClick(wxGridEvent &event) {
    SelectClickedRow(event);
}

void ShapesGrid::OnSelectCell(wxGridEvent &event) {
    event.Veto();
}

void ShapesGrid::OnMenu(wxCommandEvent &event) {
    switch (event.GetId()) {
        case ID_DISPOSE_DELETE:
            RemoveSelected(0);
            break;
        case ID_UNREGISTER_DELETE:
            RemoveSelected(1);
            break;
        case ID_DELETE_READER:
            RemoveSelected(2);
            break;
        case ID_TOGGLE_PAUSE:
            TogglePauseOfSelected();
            break;
        default:
            break;
    }
}

}  // namespace qav::tessel
