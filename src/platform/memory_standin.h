// Test hooks of the VirtualQuery stand-in.
#pragma once

#include <cstddef>

// From now on VirtualQuery reports [begin, begin + size) as one region of committed memory that
// cannot be read (PAGE_NOACCESS), and everything else as readable. One range at a time.
void ScriptUnreadable(const void* begin, size_t size);
// Everything readable again.
void ClearUnreadable();
