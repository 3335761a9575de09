/*
 * Starts without window or icons and destroys whichever icons are set at the end.
 */
#include "ui/WindowBase.h"

WindowBase::WindowBase() : window(nullptr), instance(nullptr), smallIcon(nullptr), bigIcon(nullptr) {}

WindowBase::~WindowBase()
{
    if (smallIcon)
        DestroyIcon(smallIcon);
    if (bigIcon)
        DestroyIcon(bigIcon);
}
