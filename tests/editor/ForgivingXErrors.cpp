// Kept apart from the tests: the X11 headers define macros that clash with the framework's names.
#include <X11/Xlib.h>

namespace WindowTestSupport
{
namespace
{
    XErrorHandler previousHandler = nullptr;
    int ignoreError (Display*, XErrorEvent*) { return 0; }
} // namespace

void setXErrorsIgnored (bool shouldIgnore)
{
    if (shouldIgnore)
        previousHandler = XSetErrorHandler (ignoreError);
    else
        XSetErrorHandler (previousHandler);
}
} // namespace WindowTestSupport
