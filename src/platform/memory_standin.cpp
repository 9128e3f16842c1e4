/*
 * Answers VirtualQuery from one scripted address range, its end excluded: addresses inside are
 * reported as no-access, the others as read-write. The range starts as 0 to 0, which holds no
 * address.
 */
#include "platform/memory_standin.h"

#include <cstdint>

#include "platform/standins.h"

namespace {

constexpr uintptr_t kPageSize = 0x1000;
uintptr_t UnreadableBegin = 0;
uintptr_t UnreadableEnd = 0;

}  // namespace

void ScriptUnreadable(const void* begin, size_t size) {
    UnreadableBegin = reinterpret_cast<uintptr_t>(begin);
    UnreadableEnd = UnreadableBegin + size;
}

void ClearUnreadable() {
    UnreadableBegin = UnreadableEnd = 0;
}

SIZE_T VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* info, SIZE_T size) {
    if (size < sizeof(*info)) return 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    // Rounds down to the page start: 0x12345 gives 0x12000.
    uintptr_t base = at & ~(kPageSize - 1);
    uintptr_t end = UINTPTR_MAX & ~(kPageSize - 1);  // the readable rest, to the top
    DWORD protect = PAGE_READWRITE;
    if (at >= UnreadableBegin && at < UnreadableEnd) {
        base = UnreadableBegin;
        end = UnreadableEnd;
        protect = PAGE_NOACCESS;
    } else if (at < UnreadableBegin) {
        // The region stops where the range begins, so base plus RegionSize is the first unreadable
        // byte.
        end = UnreadableBegin;
    }
    *info = {reinterpret_cast<void*>(base),
             reinterpret_cast<void*>(base),
             protect,
             end - base,
             MEM_COMMIT,
             protect,
             0};
    return sizeof(*info);
}
