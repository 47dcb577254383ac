#include "app/gui/shapes_book.h"

#include <wx/intl.h>

namespace qav::tessel {

ShapesBook::ShapesBook(wxWindow *parent, ShapesFrame *owner, const wxPoint &position, const wxSize &size)
    : wxNotebook(parent, wxID_ANY, position, size), owner(owner) {
    log = new ShapesLog(this);
    AddPage(log, wxGetTranslation("Output"), true);
}

}  // namespace qav::tessel
