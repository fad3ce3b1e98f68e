#pragma once
// The library's GTK container widget (absolute positions, own window, its
// control's drawing) and the glue from GTK events to control messages.
// Internal to ui/.

#include "ui/Types.h"

typedef struct _GtkWidget GtkWidget;

namespace ui {
class TWinControl;
}

namespace ui::detail {

GtkWidget* NewContainer(TWinControl* owner);
bool IsContainer(GtkWidget* w);
void ContainerSetOwner(GtkWidget* w, TWinControl* owner);
// Puts the child widgets' windows in the order of the control list.
void RestackChildren(TWinControl* parent);
void ApplyWidgetCursor(GtkWidget* w, TCursor cursor);
// Screen position of a widget's top-left corner.
TPoint WidgetScreenOrigin(GtkWidget* w);

} // namespace ui::detail
