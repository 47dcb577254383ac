// The shapes program's entry: the toolkit's own, which creates the application object.

#include "app/gui/shapes_app.h"

wxIMPLEMENT_APP(qav::tessel::ShapesApp);
