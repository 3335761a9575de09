/*
 * Keeps one rule: the handle is nulled once deleted or given up, so a repeated Delete does
 * nothing.
 */
#include "ui/GdiObject.h"

void GdiObject::Attach(HGDIOBJ owned)
{
    Delete();
    object = owned;
}

HGDIOBJ GdiObject::Detach()
{
    HGDIOBJ released = object;
    object = nullptr;
    return released;
}

int GdiObject::Delete()
{
    if (!object)
        return 0;
    const int deleted = DeleteObject(object) ? 1 : 0;
    object = nullptr;
    return deleted;
}
