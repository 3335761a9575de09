#include "foundation/ComPointer.h"

void ReleaseComReference(IUnknown* object)
{
    if (object)
        object->Release();
}
