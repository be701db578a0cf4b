/*
 * kavro-onelabel: the smallest client on the toolkit Kavro is built on, one
 * Xaw3d label in a shell.  The benchmark measures it as the floor: no
 * program on Xt and Xaw3d starts faster or lives in less memory than this.
 */
#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>
#include <X11/Xaw3d/Label.h>

int main(int argc, char **argv)
{
    XtAppContext app;
    Widget top = XtVaAppInitialize(&app, "Onelabel", nullptr, 0, &argc, argv, nullptr, nullptr);

    XtVaCreateManagedWidget("label", labelWidgetClass, top, XtNlabel, "Kavro", nullptr);
    XtRealizeWidget(top);
    XtAppMainLoop(app);
    return 0;
}
