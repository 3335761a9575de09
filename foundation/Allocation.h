// The program's operator new and delete, every form, over the process heap.
// They take the place of the C++ run-time library's own, whose nothrow forms
// would link its exception support and name demangler into the program. A
// plain new that finds no memory ends the process as a crash (there are no
// exceptions to throw); code that can go on without the memory asks with
// new (std::nothrow) and gets null.
#pragma once

#include <cstddef>
#include <new>
